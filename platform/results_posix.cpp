// The result set's primitives on Linux.
#if defined(__linux__)

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/results_sys.h"
#include "platform/unicodefold.h"

namespace platform::sys {

namespace {

constexpr long fuse_magic = 0x65735546;
constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* default_acl = "system.posix_acl_default";

// ---- Folders ----------------------------------------------------------------------------

// A folder of the run, open from the moment it was first met.
struct OpenFolder {
    int fd = -1;
    bool readable = false;  // opened for reading: it can be locked and synced
    std::string path;       // as first reached ("" or ending in '/')
    std::string identity;   // equal for two descriptors of one folder
    std::string inherited;  // the default ACL that new files there take; empty for none
};

std::vector<OpenFolder> folders;
std::unordered_map<std::string, std::size_t> folder_by_path;
std::unordered_map<std::string, std::size_t> folder_by_identity;
// What the folders said about pairs of spellings: (folder, a's letters, b's letters).
std::map<std::tuple<std::size_t, std::string, std::string>, bool> case_answers;

// The run's input file, when one is open or was opened by the run.
bool input_known = false;
FileId input_id;
std::string input_name;

// Holds every signal that can be held for the object's life, so that no
// interrupt ends the process while a file exists that the handlers do not
// know of; a held signal is delivered at the end, once the file is gone.
class HoldAllSignals {
public:
    HoldAllSignals() noexcept {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~HoldAllSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    HoldAllSignals(const HoldAllSignals&) = delete;
    HoldAllSignals& operator=(const HoldAllSignals&) = delete;

private:
    sigset_t old_;
};

// The run may hold a descriptor for every folder of its results: the soft
// limit on open files is raised to the hard one, once.
void allow_many_descriptors() {
    static bool done = false;
    if (done) return;
    done = true;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The path under which the system shows the file `base` of the folder `fd`
// (the folder itself without `base`); it reaches the folder through the
// descriptor, not through its name.
std::string proc_path(int fd, const std::string& base = {}) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (!base.empty()) path += "/" + base;
    return path;
}

// The extended attribute `attribute` of `base` in the folder `fd` (of the
// folder itself without `base`), never following a link; empty when there is
// none or the file system has none.
std::string read_attribute(int fd, const std::string& base, const char* attribute) {
    const std::string path = proc_path(fd, base);
    std::string value(256, '\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The folder itself is reached through its descriptor's link.
        const ssize_t n = base.empty() ? ::getxattr(path.c_str(), attribute, value.data(), value.size())
                                       : ::lgetxattr(path.c_str(), attribute, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) return {};
        const ssize_t size = base.empty() ? ::getxattr(path.c_str(), attribute, nullptr, 0)
                                          : ::lgetxattr(path.c_str(), attribute, nullptr, 0);
        if (size < 0) return {};
        value.assign(static_cast<std::size_t>(size) + 1, '\0');
    }
    return {};
}

// Adds the open folder `fd`, reached as `path`, to the table, or gives the
// number of the folder it is when the table has it already (and closes `fd`).
int add_folder(int fd, const std::string& path, bool readable, std::size_t& folder) {
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // A file system through FUSE (exFAT on a stick) may number a folder anew
    // for each spelling of its name: there the folder is known by its path,
    // as that file system compares paths.
    std::string identity = std::to_string(st.st_dev) + ":";
    if (static_cast<long>(fs.f_type) == fuse_magic) {
        char real[PATH_MAX + 1];
        const ssize_t n = ::readlink(proc_path(fd).c_str(), real, PATH_MAX);
        identity += "path:" + fold_utf8(n > 0 ? std::string(real, static_cast<std::size_t>(n)) : path);
    } else {
        identity += std::to_string(st.st_ino);
    }
    if (const auto known = folder_by_identity.find(identity); known != folder_by_identity.end()) {
        ::close(fd);
        folder = known->second;
        return 0;
    }
    OpenFolder f;
    f.fd = fd;
    f.readable = readable;
    f.path = path;
    f.identity = identity;
    f.inherited = read_attribute(fd, {}, default_acl);
    folders.push_back(std::move(f));
    folder = folders.size() - 1;
    folder_by_identity.emplace(identity, folder);
    return 0;
}

// Whether the system would refuse to follow, for this user, the link whose
// owner is `link_owner` in the folder `dir`: in a folder with the sticky bit
// that anyone may write, only the user's own links and the folder owner's
// are followed (the rule of fs.protected_symlinks, kept whatever it is set to).
bool refused_link(int dir, uid_t link_owner) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return false;
    return (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH) && link_owner != ::geteuid() && link_owner != st.st_uid;
}

// Whether the folder `dir` lies on the proc file system, whose links
// (/proc/self/fd/1, where /dev/stdout leads) only the system can follow.
bool on_proc(int dir) {
    struct statfs fs {};
    return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Opens the folder `path` from the folder `at` (AT_FDCWD: the current one),
// one part at a time, so that a link on the way is followed only where the
// system would follow it for this user (refused_link), and `links` counts
// the links followed (at most 40). The descriptor is only for reaching the
// folder (O_PATH). -1 with errno set on failure.
int reach_folder(int at, const std::string& path, int& links) {
    int dir = ::openat(path.empty() || path[0] != '/' ? at : AT_FDCWD, path.empty() || path[0] != '/' ? "." : "/",
                       O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (dir >= 0 && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        int next = -1;
        struct statx sx {};
        if (part == ".." || on_proc(dir)) {
            // The folder above, or a part that the system alone resolves.
            next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        } else if (::statx(dir, part.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID, &sx) != 0) {
            next = -1;
        } else if (S_ISLNK(sx.stx_mode)) {
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t n = ::readlinkat(dir, part.c_str(), target.data(), target.size());
            if (++links > 40) {
                errno = ELOOP;
            } else if (refused_link(dir, sx.stx_uid)) {
                errno = EACCES;
            } else if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
                next = reach_folder(dir, std::string(target.data(), static_cast<std::size_t>(n)), links);
            } else if (n >= 0) {
                errno = n == 0 ? ENOENT : ENAMETOOLONG;
            }
        } else {
            next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int error = errno;
        ::close(dir);
        errno = error;
        dir = next;
    }
    return dir;
}

// Opens the folder `relative` from the folder `at` (AT_FDCWD: the current
// one) as reach_folder() does, for reading where the user may read it, else
// only to reach it, and adds it to the table as reached by `path`.
int open_folder_at(int at, const std::string& relative, const std::string& path, std::size_t& folder) {
    allow_many_descriptors();
    int links = 0;
    const int reached = reach_folder(at, relative, links);
    if (reached < 0) return errno;
    bool readable = true;
    int fd = ::openat(reached, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = reached;
    } else {
        const int error = errno;
        ::close(reached);
        if (fd < 0) return error;
    }
    return add_folder(fd, path, readable, folder);
}

int fd_of(std::size_t folder) { return folders[folder].fd; }

// What the system tells of `name` in the folder `dir` (of the open file `dir`
// itself where `name` is empty), a link not followed unless `follow`.
bool look(int dir, const char* name, struct statx& sx, bool follow = false) {
    const int flags = (*name == '\0' ? AT_EMPTY_PATH : 0) | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    return ::statx(dir, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
}

FileId id_of(const struct statx& sx) {
    FileId id;
    id.device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id.number = static_cast<std::uint64_t>(sx.stx_ino);
    if (sx.stx_mask & STATX_BTIME)
        id.birth = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return id;
}

// ---- Permissions ---------------------------------------------------------------------------

// The bits a new file gets where no default ACL applies: 0666 less the umask.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(077);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// The access ACL and the permission bits that a file created with mode 0666
// takes in a folder whose default ACL is `inherited` (the system's layout: a
// version word, then a tag, permissions and id per entry), as the system
// gives them: the owner's, the other users' and the mask's (or, without a
// mask, the group's) permissions narrowed by the mode, the umask not applied.
// `acl` is left empty where the entries say no more than the bits.
void acl_of_new_file(const std::string& inherited, std::string& acl, mode_t& mode) {
    constexpr std::uint16_t user_obj = 0x01, group_obj = 0x04, mask = 0x10, other = 0x20;
    constexpr std::size_t header = 4, entry = 8;
    acl = inherited;
    mode = 0666;
    if (acl.size() < header || (acl.size() - header) % entry != 0) {
        acl.clear();
        mode = new_file_mode();
        return;
    }
    const auto tag_at = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(acl[at]) |
                                          static_cast<unsigned char>(acl[at + 1]) << 8);
    };
    const auto narrow = [&](std::size_t at, unsigned shift) {
        const unsigned perm = static_cast<unsigned char>(acl[at + 2]) & ((mode >> shift) & 7u);
        acl[at + 2] = static_cast<char>(perm);
        acl[at + 3] = 0;
        mode = static_cast<mode_t>((mode & ~(7u << shift)) | (perm << shift));
    };
    std::size_t group_at = 0, mask_at = 0;
    bool extended = false;
    for (std::size_t at = header; at < acl.size(); at += entry) {
        switch (tag_at(at)) {
        case user_obj: narrow(at, 6); break;
        case other: narrow(at, 0); break;
        case group_obj: group_at = at; break;
        case mask: mask_at = at; extended = true; break;
        default: extended = true; break;
        }
    }
    if (mask_at != 0)
        narrow(mask_at, 3);
    else if (group_at != 0)
        narrow(group_at, 3);
    if (!extended) acl.clear();
}

// Sets the permission bits `mode` of the file `fd`; a file system that keeps
// bits of its own (FAT, exFAT) refuses the change by design.
int set_mode(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0 || errno == EPERM || errno == EOPNOTSUPP) return 0;
    return errno;
}

// ---- Signals ----------------------------------------------------------------------------------

// Whether `number` is a signal that the program itself raises at a fault.
bool is_fault(int number) {
    return number == SIGSEGV || number == SIGBUS || number == SIGFPE || number == SIGILL || number == SIGTRAP ||
           number == SIGSYS;
}

// Whether `number` is a signal whose default action ends the process (KILL
// and STOP aside, which cannot be caught): a request to end (INT, TERM, HUP,
// QUIT), a closed output pipe, a file or CPU-time limit, timers, the user's
// signals, aborts and the program's own faults, and the real-time signals.
bool ends_process(int number) {
    switch (number) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT: case SIGBUS:
    case SIGFPE: case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGPIPE: case SIGALRM: case SIGTERM:
    case SIGSTKFLT: case SIGXCPU: case SIGXFSZ: case SIGVTALRM: case SIGPROF: case SIGIO: case SIGPWR:
    case SIGSYS:
        return true;
    default:
        return number >= SIGRTMIN && number <= SIGRTMAX;
    }
}

// What each signal's action was before install_handlers(), for the handler
// to hand the signal on and for restore_handlers().
struct sigaction earlier[NSIG];
bool installed[NSIG];
sigset_t held_set;     // the signals that hold_interrupts() keeps back
sigset_t mask_before;  // the signal mask before the outermost hold
std::atomic<int> holds{0};
// A fault signal sent by another process while the signals were held: it
// takes its course when they are released, unless the run was committed.
std::atomic<int> held_fault{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A stack of the handler's own, so that it also runs when the fault is the
// stack that could not grow (an address-space limit); used only where the
// process has none yet.
alignas(16) char handler_stack[1 << 16];
bool own_stack = false;

extern "C" void on_signal(int number, siginfo_t* info, void*) {
    // A fault signal is the program's own when the system raised it at an
    // instruction (a positive code); one that a process sent is held back
    // like the others while the set changes.
    const bool sent = !info || info->si_code <= 0;
    if (is_fault(number) && sent && holds.load() > 0) {
        held_fault.store(number);
        return;
    }
    remove_temporaries();
    // The action from before: the default, which ends the process as the
    // signal would have, or a handler of the runtime (a sanitizer's), which
    // reports the fault.
    sigaction(number, &earlier[number], nullptr);
    // A real fault comes back when the instruction runs again; any other
    // signal is sent again, and arrives once this handler returns.
    if (is_fault(number) && !sent) return;
    ::raise(number);
}

}  // namespace

int process_id() { return static_cast<int>(::getpid()); }

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int acceptable_name(const std::string&) { return 0; }

// ---- Folders ----------------------------------------------------------------------------

int open_folder(const std::string& path, std::size_t& folder) {
    if (const auto known = folder_by_path.find(path); known != folder_by_path.end()) {
        folder = known->second;
        return 0;
    }
    if (const int error = open_folder_at(AT_FDCWD, path, path, folder); error != 0) return error;
    folder_by_path.emplace(path, folder);
    return 0;
}

const std::string& folder_path(std::size_t folder) { return folders[folder].path; }

void close_folders() noexcept {
    for (OpenFolder& f : folders)
        if (f.fd >= 0) ::close(f.fd);
    folders.clear();
    folder_by_path.clear();
    folder_by_identity.clear();
    case_answers.clear();
}

namespace {

// Writes all of `text` to `fd`.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether the regular file `name` in the folder `dir` holds exactly `text`
// (of fewer than 64 bytes). Opened without following a link and without
// waiting on a pipe.
// What the file `name` in the folder `dir` holds: 1 when exactly `text` (of
// fewer than 64 bytes), 0 when no such file or another, -1 when it cannot be
// told (the name there cannot be read). Opened without following a link and
// without waiting on a pipe.
int holds_text(int dir, const char* name, const std::string& text) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ELOOP || errno == ENXIO ? 0 : -1;
    struct stat st {};
    int answer = ::fstat(fd, &st) == 0 ? (S_ISREG(st.st_mode) ? 1 : 0) : -1;
    char buf[64];
    std::size_t got = 0;
    while (answer == 1 && got < sizeof(buf)) {
        const ssize_t n = ::read(fd, buf + got, sizeof(buf) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) answer = -1;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (answer == 1 && !(got == text.size() && text.compare(0, got, buf, got) == 0)) answer = 0;
    return answer;
}

// Whether the folder `dir` holds a name made of `a` and one made of `b` (the
// letters that differ) as one file: a probe file of the run's own (created
// exclusively, mode 0600, never through a link) receives a token that no
// other file holds, and is read back through the other spelling. The other
// spelling is looked up only after the token is in place, so no earlier
// lookup can be remembered by the system. Existence of that spelling alone
// would not do: on a case-sensitive folder it may be a file of its own, and
// some case-blind file systems give the two spellings different numbers. A
// folder that takes no new file cannot tell, and counts as one that ignores
// case, so that no two names of the run may meet there.
bool probe(int dir, const std::string& a, const std::string& b) {
    static std::uint32_t counter = 0;
    const std::string pid = std::to_string(::getpid());
    const std::string token =
        pid + " " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "\n";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string stem = ".Tuvamo-" + pid + "-case" + std::to_string(counter++) + "-";
        const std::string name = stem + a + ".tmp";
        const std::string other = stem + b + ".tmp";
        const HoldAllSignals held;
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // another file's name
            return true;
        }
        const bool written = write_all(fd, token);
        ::close(fd);
        // What cannot be told counts as one, as a folder that takes no file does.
        const bool one = !written || holds_text(dir, other.c_str(), token) != 0;
        ::unlinkat(dir, name.c_str(), 0);
        return one;
    }
    return true;
}

}  // namespace

bool holds_as_one(std::size_t folder, const std::string& a, const std::string& b) {
    const auto pairs = case_differences(a, b);
    if (!pairs) return false;
    if (pairs->empty()) return true;
    // The letters that differ, a's and b's, in probe names of a length that
    // every folder takes; many letters take several probes.
    constexpr std::size_t most = 160;
    std::string left, right;
    bool one = true;
    for (std::size_t i = 0; i <= pairs->size() && one; ++i) {
        const bool last = i == pairs->size();
        if (!last && left.size() + (*pairs)[i].first.size() <= most && right.size() + (*pairs)[i].second.size() <= most) {
            left += (*pairs)[i].first;
            right += (*pairs)[i].second;
            continue;
        }
        const auto key = std::make_tuple(folder, left, right);
        auto known = case_answers.find(key);
        if (known == case_answers.end()) known = case_answers.emplace(key, probe(fd_of(folder), left, right)).first;
        one = known->second;
        if (!last) {
            left = (*pairs)[i].first;
            right = (*pairs)[i].second;
        }
    }
    return one;
}

// ---- Result names --------------------------------------------------------------------

namespace {

// Why the file that `sx` describes, in the folder `dir`, may not be replaced
// by a rename: in a folder with the sticky bit only the file's owner, the
// folder's owner and root may replace it (EPERM); an immutable or append-only
// file no one (EPERM). 0 when it may.
int refusal(int dir, const struct statx& sx) {
    struct stat folder {};
    if (::fstat(dir, &folder) != 0) return errno;
    if (::geteuid() != 0 && (folder.st_mode & S_ISVTX) && sx.stx_uid != ::geteuid() && folder.st_uid != ::geteuid())
        return EPERM;
    if ((sx.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) return EPERM;
    return 0;
}

}  // namespace

int examine(const std::string& name, std::size_t& folder, std::string& base, Existing& found) {
    found = Existing{};
    if (const int error = open_folder(directory_of(name), folder); error != 0) return error;
    base = name.substr(directory_of(name).size());
    struct statx sx {};
    bool exists = false;
    for (int depth = 0;; ++depth) {
        if (base.empty()) {
            // A name ending in a separator names a folder.
            found.exists = found.directory = true;
            return 0;
        }
        if (!look(fd_of(folder), base.c_str(), sx)) {
            if (errno != ENOENT) return errno;
            break;
        }
        if (!S_ISLNK(sx.stx_mode)) {
            exists = true;
            break;
        }
        if (depth == 40) return ELOOP;
        if (refused_link(fd_of(folder), sx.stx_uid)) return EACCES;
        // A link that only the system can follow: the file is reached
        // through the result name itself, as a plain open would reach it.
        if (on_proc(fd_of(folder))) {
            if (!look(AT_FDCWD, name.c_str(), sx, true)) return errno;
            found.through_name = true;
            exists = true;
            break;
        }
        std::vector<char> buffer(static_cast<std::size_t>(sx.stx_size > 0 ? sx.stx_size : PATH_MAX) + 1);
        const ssize_t n = ::readlinkat(fd_of(folder), base.c_str(), buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (n == 0 || static_cast<std::size_t>(n) >= buffer.size()) return n == 0 ? ENOENT : ENAMETOOLONG;
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        const std::string link_folder = directory_of(link);
        if (!link_folder.empty()) {
            const std::string path = link[0] == '/' ? link_folder : folder_path(folder) + link_folder;
            std::size_t next = 0;
            if (const int error = open_folder_at(fd_of(folder), link_folder, path, next); error != 0) return error;
            folder = next;
        }
        base = link.substr(link_folder.size());
    }
    found.exists = exists;
    if (!exists) return 0;
    struct stat st {};
    st.st_mode = sx.stx_mode;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    if (S_ISDIR(st.st_mode)) {
        found.directory = true;
        return 0;
    }
    // A socket cannot be opened.
    if (S_ISSOCK(st.st_mode)) return ENXIO;
    found.regular = S_ISREG(st.st_mode);
    found.id = id_of(sx);
    found.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    found.owner = static_cast<std::int64_t>(st.st_uid);
    found.group = static_cast<std::int64_t>(st.st_gid);
    found.links = sx.stx_nlink;
    // A device, a pipe, or a file behind a link that only the system can
    // follow receives the results in place; it is not replaced by a file.
    found.in_place = found.through_name || !found.regular;
    if (found.in_place) {
        if (S_ISFIFO(st.st_mode)) {
            // Opening waits for a reader, which may come only later.
            const int ok = found.through_name ? ::access(name.c_str(), W_OK)
                                              : ::faccessat(fd_of(folder), base.c_str(), W_OK, AT_EACCESS);
            if (ok != 0) return errno;
        } else {
            const int fd = found.through_name
                               ? ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                               : ::openat(fd_of(folder), base.c_str(),
                                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return errno;
            ::close(fd);
        }
        return 0;
    }
    found.refused = refusal(fd_of(folder), sx);
    found.acl = read_attribute(fd_of(folder), base, access_acl);
    return 0;
}

int replaceable_now(std::size_t folder, const std::string& base) {
    struct statx sx {};
    if (!look(fd_of(folder), base.c_str(), sx)) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(sx.stx_mode)) return EISDIR;
    return refusal(fd_of(folder), sx);
}

bool writable_in_place(std::size_t folder, const std::string& base, const Existing& found) {
    const int fd = ::openat(fd_of(folder), base.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct statx sx {};
    const bool same = look(fd, "", sx) && id_of(sx) == found.id;
    ::close(fd);
    return same;
}

int takes_names(std::size_t folder, const std::vector<const std::string*>& bases, std::size_t& refused,
                std::size_t& same_as) {
    // Asked in a private folder of the run's own made inside it (the same
    // file system, and what makes a folder refuse names is passed on to the
    // folders in it), so that no other program ever sees a file at a result's
    // name; every signal is held while it exists. The names stay there until
    // all are made, so that two that the folder holds as one (letters it
    // folds, forms it normalises) meet.
    static std::uint32_t counter = 0;
    const int dir = fd_of(folder);
    const HoldAllSignals held;
    std::string probe;
    int inside = -1;
    for (int attempt = 0; attempt < 100 && inside < 0; ++attempt) {
        probe = ".Tuvamo-" + std::to_string(::getpid()) + "-names" + std::to_string(counter++) + ".tmp";
        if (::mkdirat(dir, probe.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        inside = ::openat(dir, probe.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inside < 0) {
            ::unlinkat(dir, probe.c_str(), AT_REMOVEDIR);
            break;
        }
    }
    // Where no such folder can be made there is nothing to ask in: the names
    // are taken as they are, and a name the folder refuses fails at its rename.
    if (inside < 0) return 0;
    int error = 0;
    std::vector<FileId> made;
    made.reserve(bases.size());
    for (refused = 0; refused < bases.size(); ++refused) {
        const char* base = bases[refused]->c_str();
        const int fd = ::openat(inside, base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct statx sx {};
        if (fd >= 0) {
            made.push_back(look(fd, "", sx) ? id_of(sx) : FileId{});
            ::close(fd);
            continue;
        }
        // A folder that is there (it is open) but finds no such name refuses
        // the name itself (exFAT through FUSE says so of a name with a colon).
        error = errno == ENOENT ? EINVAL : errno;
        if (error == EEXIST && look(inside, base, sx)) {
            same_as = 0;
            while (same_as < made.size() && !(made[same_as] == id_of(sx))) ++same_as;
            error = names_one_file;
        }
        break;
    }
    for (std::size_t i = 0; i < made.size(); ++i) ::unlinkat(inside, bases[i]->c_str(), 0);
    ::close(inside);
    ::unlinkat(dir, probe.c_str(), AT_REMOVEDIR);
    return error;
}

// ---- Writing ------------------------------------------------------------------------------

int create_new(std::size_t folder, const std::string& base, FileId& id) {
    const int fd = ::openat(fd_of(folder), base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct statx sx {};
    const int error = look(fd, "", sx) ? 0 : errno;
    id = id_of(sx);
    ::close(fd);
    return error;
}

namespace {

// `fd` checked to be the regular file `id` (any file where `regular` is
// false) and, where it is regular, emptied; then a stream on it. Null with an
// errno value, `fd` closed, on failure.
std::FILE* checked_stream(int fd, const FileId& id, bool regular, int& error) {
    struct statx sx {};
    if (!look(fd, "", sx)) {
        error = errno;
    } else if ((regular && !S_ISREG(sx.stx_mode)) || !(id_of(sx) == id)) {
        error = file_changed;
    } else if (S_ISREG(sx.stx_mode) && sx.stx_size != 0 && ::ftruncate(fd, 0) != 0) {
        error = errno;
    } else if (std::FILE* f = ::fdopen(fd, "wb")) {
        return f;
    } else {
        error = errno;
    }
    ::close(fd);
    return nullptr;
}

}  // namespace

std::FILE* open_temporary(std::size_t folder, const std::string& temp, const FileId& id, int& error) {
    const int fd = ::openat(fd_of(folder), temp.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP || errno == ENXIO || errno == ENOENT ? file_changed : errno;
        return nullptr;
    }
    return checked_stream(fd, id, true, error);
}

std::FILE* open_in_place(std::size_t folder, const std::string& base, const std::string& name, const Existing& found,
                         int& error) {
    // A regular file is opened without waiting, so that a pipe put in its
    // place cannot hold the run; a pipe waits for its reader, as a plain
    // open waits.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (found.regular ? O_NONBLOCK : 0);
    int fd;
    do {
        fd = found.through_name ? ::open(name.c_str(), flags) : ::openat(fd_of(folder), base.c_str(), flags | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno == ELOOP || (found.regular && errno == ENXIO) ? file_changed : errno;
        return nullptr;
    }
    return checked_stream(fd, found.id, found.regular, error);
}

int start_to_disk(std::FILE* file, bool temporary) {
    const int fd = fileno(file);
    if (temporary) {
        // The writing starts here and make_final() waits for it, so that it
        // runs beside the writing of the next files.
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    // A device or a pipe has no disk; a file system that cannot sync says
    // EINVAL.
    if (!S_ISREG(st.st_mode) || ::fdatasync(fd) == 0 || errno == EINVAL) return 0;
    return errno;
}

int make_final(std::size_t folder, const std::string& temp, const FileId& id, const Existing& replaced) {
    const int fd = ::openat(fd_of(folder), temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP || errno == ENXIO || errno == ENOENT ? file_changed : errno;
    struct statx sx {};
    int error = 0;
    if (!look(fd, "", sx))
        error = errno;
    else if (!S_ISREG(sx.stx_mode) || !(id_of(sx) == id))
        error = file_changed;
    if (error != 0) {
        ::close(fd);
        return error;
    }
    const OpenFolder& f = folders[folder];
    mode_t mode = new_file_mode();
    std::string acl;
    if (replaced.exists) {
        // Root keeps the owner and the group, a user the group where they
        // belong to it; elsewhere the system refuses by design and the file
        // stays theirs. Before the bits, which a change of owner may clear.
        const uid_t owner = ::geteuid() == 0 ? static_cast<uid_t>(replaced.owner) : static_cast<uid_t>(-1);
        if (::fchown(fd, owner, static_cast<gid_t>(replaced.group)) != 0 && errno != EPERM && errno != EOPNOTSUPP)
            error = errno;
        mode = static_cast<mode_t>(replaced.mode);
        acl = replaced.acl;
    } else if (!f.inherited.empty()) {
        acl_of_new_file(f.inherited, acl, mode);
    }
    // The access never wider on the way than at the end: the temporary holds
    // the folder's default ACL narrowed to the user alone; it takes the final
    // ACL (or loses the inherited one) before the bits, which then change
    // nothing that the ACL gives.
    if (error == 0 && acl.empty()) {
        if (!f.inherited.empty() && ::fremovexattr(fd, access_acl) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
            error = errno;
    } else if (error == 0 && ::fsetxattr(fd, access_acl, acl.data(), acl.size(), 0) != 0) {
        error = errno;
    }
    if (error == 0) error = set_mode(fd, mode);
    // The content and the attributes on the disk before the rename (a file
    // system that cannot sync says EINVAL).
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
    ::close(fd);
    return error;
}

int replace(std::size_t folder, const std::string& temp, const FileId& id, const std::string& base, const Existing&) {
    struct statx sx {};
    if (!look(fd_of(folder), temp.c_str(), sx)) return errno == ENOENT ? file_changed : errno;
    if (!S_ISREG(sx.stx_mode) || !(id_of(sx) == id)) return file_changed;
    if (::renameat(fd_of(folder), temp.c_str(), fd_of(folder), base.c_str()) != 0) return errno;
    return 0;
}

int sync_folder(std::size_t folder) {
    const OpenFolder& f = folders[folder];
    if (!f.readable) return 0;
    if (::fsync(f.fd) == 0 || errno == EINVAL) return 0;
    return errno;
}

// ---- The signal handlers' list ---------------------------------------------------------

std::intptr_t folder_handle(std::size_t folder) { return fd_of(folder); }

std::string name_for_removal(std::size_t, const std::string& base) { return base; }

void remove_file(std::intptr_t handle, const char* name, const FileId& id) noexcept {
    struct statx sx {};
    if (look(static_cast<int>(handle), name, sx) && id_of(sx) == id) ::unlinkat(static_cast<int>(handle), name, 0);
}

// ---- The input file ----------------------------------------------------------------------

void note_input(const std::string& name, std::FILE* file) {
    struct statx sx {};
    input_known = file && look(fileno(file), "", sx) && S_ISREG(sx.stx_mode);
    input_name = input_known ? name : std::string();
    if (input_known) input_id = id_of(sx);
}

bool input_identity(FileId& id) {
    id = input_id;
    return input_known;
}

bool input_place(std::size_t& folder, std::string& base) {
    if (!input_known) return false;
    char* real = ::realpath(input_name.c_str(), nullptr);
    if (!real) return false;
    const std::string path(real);
    std::free(real);
    const std::string dir = directory_of(path);
    if (open_folder(dir, folder) != 0) return false;
    base = path.substr(dir.size());
    return true;
}

// ---- Signals --------------------------------------------------------------------------------

void hold_interrupts() noexcept {
    if (holds.fetch_add(1) > 0) return;
    sigemptyset(&held_set);
    for (int s = 1; s < NSIG; ++s)
        if (ends_process(s) && !is_fault(s)) sigaddset(&held_set, s);
    sigprocmask(SIG_BLOCK, &held_set, &mask_before);
}

void release_interrupts() noexcept {
    if (holds.load() == 0) return;
    if (holds.load() > 1) {
        holds.fetch_sub(1);
        return;
    }
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    holds.store(0);
    // A fault signal that another process sent meanwhile takes its course.
    if (const int fault = held_fault.exchange(0); fault != 0) ::raise(fault);
}

void drop_held_interrupts() noexcept {
    held_fault.store(0);
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&held_set, s) != 1 || sigismember(&pending, s) != 1) continue;
        // Ignoring a pending signal discards it.
        struct sigaction ignore {}, current {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(s, &ignore, &current);
        sigaction(s, &current, nullptr);
    }
}

void install_handlers() {
    stack_t current {};
    if (!own_stack && sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t stack {};
        stack.ss_sp = handler_stack;
        stack.ss_size = sizeof(handler_stack);
        own_stack = sigaltstack(&stack, nullptr) == 0;
    }
    sigset_t mask;
    sigemptyset(&mask);
    for (int s = 1; s < NSIG; ++s)
        if (ends_process(s) && !is_fault(s)) sigaddset(&mask, s);
    for (int s = 1; s < NSIG; ++s) {
        if (!ends_process(s) || installed[s]) continue;
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // as the caller wants
        earlier[s] = old;
        struct sigaction action {};
        action.sa_sigaction = on_signal;
        action.sa_mask = mask;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        if (sigaction(s, &action, nullptr) == 0) installed[s] = true;
    }
}

void restore_handlers() noexcept {
    for (int s = 1; s < NSIG; ++s) {
        if (!installed[s]) continue;
        sigaction(s, &earlier[s], nullptr);
        installed[s] = false;
    }
    if (own_stack) {
        stack_t none {};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
        own_stack = false;
    }
}

// The lock goes with the folder's descriptor, at close_folders().
FolderLock::~FolderLock() = default;

int FolderLock::take(std::size_t folder) {
    const OpenFolder& f = folders[folder];
    // Without read access to the folder there is no lock to take, and the
    // set is put in place without it.
    if (!f.readable) return 0;
    while (::flock(f.fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    handle_ = f.fd;
    return 0;
}

}  // namespace platform::sys

#endif  // __linux__
