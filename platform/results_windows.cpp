// The result set's primitives on Windows.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/results_sys.h"

namespace platform::sys {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    default:
        return EIO;
    }
}

// Held by the run while it creates, puts in place or removes temporary files,
// and by the console handler, which runs in a thread of its own.
struct Guard {
    Guard() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
};
Guard guard;

// Set once the run is committed: an event that comes then changes nothing.
std::atomic<bool> dropped{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    EnterCriticalSection(&guard.section);
    if (dropped.load()) {
        LeaveCriticalSection(&guard.section);
        return TRUE;
    }
    // Never left: the process ends here. The temporaries are opened with
    // deletion shared, so one being written goes as well, once the process's
    // handles are closed.
    remove_temporaries();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

// ---- Folders and files -------------------------------------------------------------------

// A folder of the run; Windows reaches it through its path.
struct OpenFolder {
    std::string path;      // as first reached ("" or ending in a separator)
    std::string identity;  // its volume and number
};

std::vector<OpenFolder> folders;
std::unordered_map<std::string, std::size_t> folder_by_path;
std::unordered_map<std::string, std::size_t> folder_by_identity;

// The identity of the open file `h`, and the names it has.
bool identity(HANDLE h, FileId& id, std::uint64_t* links = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    if (links) *links = info.nNumberOfLinks;
    id.device = info.dwVolumeSerialNumber;
    // On NTFS the number holds a sequence number that changes when the
    // number is used again, so a later file never has an earlier one's.
    id.number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// The identity of the file or folder `path`, without opening it for reading
// or writing; an errno value when it cannot be had.
int identity_of(const std::string& path, FileId& id, std::uint64_t* links = nullptr) {
    HANDLE h = CreateFileA(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    const bool known = identity(h, id, links);
    CloseHandle(h);
    return known ? 0 : EIO;
}

std::string full(std::size_t folder, const std::string& base) { return folders[folder].path + base; }

// `path` with the current folder's path before it; as it is when that
// cannot be had.
std::string whole_path(const std::string& path) {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof(buffer), buffer, nullptr);
    return n > 0 && n < sizeof(buffer) ? std::string(buffer, n) : path;
}

// The run's input file, when one is open or was opened by the run.
bool input_known = false;
FileId input_id;
std::string input_name;

// `h` checked to be the file `id` and emptied, then a stream on it; null
// with an errno value, `h` closed, on failure.
std::FILE* checked_stream(HANDLE h, const FileId& id, int& error) {
    FileId opened;
    if (!identity(h, opened) || !(opened == id)) {
        error = file_changed;
    } else if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h)) {
        error = errno_of(GetLastError());
    } else {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            error = errno;
        } else if (std::FILE* f = _fdopen(fd, "wb")) {
            return f;
        } else {
            error = errno;
            _close(fd);
            return nullptr;
        }
    }
    CloseHandle(h);
    return nullptr;
}

}  // namespace

int process_id() { return _getpid(); }

// A drive alone ("D:") for a name relative to that drive's folder.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return {};
}

// A file name that Windows takes as another name (a colon names a stream
// of a file) or refuses.
int acceptable_name(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    std::size_t first = slash == std::string::npos ? 0 : slash + 1;
    if (slash == std::string::npos && name.size() >= 2 && name[1] == ':') first = 2;  // "D:name"
    for (std::size_t i = first; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 32 || std::strchr("<>:\"|?*", c) != nullptr) return EINVAL;
    }
    return 0;
}

int open_folder(const std::string& path, std::size_t& folder) {
    if (const auto known = folder_by_path.find(path); known != folder_by_path.end()) {
        folder = known->second;
        return 0;
    }
    FileId id;
    if (const int error = identity_of(path.empty() ? "." : path, id); error != 0) return error;
    const std::string key = std::to_string(id.device) + ":" + std::to_string(id.number);
    if (const auto known = folder_by_identity.find(key); known != folder_by_identity.end()) {
        folder = known->second;
    } else {
        folders.push_back({path, key});
        folder = folders.size() - 1;
        folder_by_identity.emplace(key, folder);
    }
    folder_by_path.emplace(path, folder);
    return 0;
}

const std::string& folder_path(std::size_t folder) { return folders[folder].path; }

void close_folders() noexcept {
    folders.clear();
    folder_by_path.clear();
    folder_by_identity.clear();
}

// The Windows file systems ignore letter case.
bool holds_as_one(std::size_t, const std::string&, const std::string&) { return true; }

int examine(const std::string& name, std::size_t& folder, std::string& base, Existing& found) {
    found = Existing{};
    if (const int error = open_folder(directory_of(name), folder); error != 0) return error;
    base = name.substr(directory_of(name).size());
    const std::string path = full(folder, base);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    found.exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!found.exists) {
        const int why = errno_of(GetLastError());
        return why == ENOENT ? 0 : why;
    }
    found.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (found.directory) return 0;
    found.regular = true;
    if (const int error = identity_of(path, found.id, &found.links); error != 0) return error;
    // A file held open by another program without deletion shared, or a
    // read-only one, cannot be replaced.
    HANDLE h = CreateFileA(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        found.refused = errno_of(GetLastError());
    } else {
        CloseHandle(h);
        if (attributes & FILE_ATTRIBUTE_READONLY) found.refused = EACCES;
    }
    return 0;
}

bool writable_in_place(std::size_t folder, const std::string& base, const Existing& found) {
    HANDLE h = CreateFileA(full(folder, base).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileId id;
    const bool same = identity(h, id) && id == found.id;
    CloseHandle(h);
    return same;
}

// What a folder refuses beyond acceptable_name()'s characters is a name too
// long for it: told from the name, since a file made and deleted to ask
// would leave its name pending deletion, in the way of the rename, for as
// long as another program holds it open.
int takes_names(std::size_t folder, const std::vector<const std::string*>& bases, std::size_t& refused,
                std::size_t&) {
    for (refused = 0; refused < bases.size(); ++refused) {
        const std::string& base = *bases[refused];
        if (base.size() > 255) return ENAMETOOLONG;
        char path[MAX_PATH];
        const DWORD n = GetFullPathNameA(full(folder, base).c_str(), sizeof(path), path, nullptr);
        if (n == 0 || n >= sizeof(path)) return ENAMETOOLONG;
    }
    return 0;
}

int replaceable_now(std::size_t folder, const std::string& base) {
    const std::string path = full(folder, base);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
    HANDLE h = CreateFileA(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    CloseHandle(h);
    return 0;
}

int create_new(std::size_t folder, const std::string& base, FileId& id) {
    HANDLE h = CreateFileA(full(folder, base).c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    const int error = identity(h, id) ? 0 : EIO;
    CloseHandle(h);
    return error;
}

std::FILE* open_temporary(std::size_t folder, const std::string& temp, const FileId& id, int& error) {
    // Deletion shared, so that an interrupted run can remove it while it is open.
    HANDLE h = CreateFileA(full(folder, temp).c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = errno_of(GetLastError());
        if (error == ENOENT) error = file_changed;
        return nullptr;
    }
    return checked_stream(h, id, error);
}

std::FILE* open_in_place(std::size_t folder, const std::string& base, const std::string&, const Existing& found,
                         int& error) {
    HANDLE h = CreateFileA(full(folder, base).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = errno_of(GetLastError());
        return nullptr;
    }
    return checked_stream(h, found.id, error);
}

int start_to_disk(std::FILE* file, bool) {
    if (_commit(_fileno(file)) != 0 && errno != EBADF) return errno;
    return 0;
}

int make_final(std::size_t folder, const std::string& temp, const FileId& id, const Existing&) {
    FileId now;
    const int error = identity_of(full(folder, temp), now);
    if (error == ENOENT) return file_changed;
    if (error != 0) return error;
    return now == id ? 0 : file_changed;
}

int replace(std::size_t folder, const std::string& temp, const FileId& id, const std::string& base,
            const Existing& replaced) {
    if (const int error = make_final(folder, temp, id, replaced); error != 0) return error;
    const std::string from = full(folder, temp), to = full(folder, base);
    // A replaced file keeps its security descriptor, as ReplaceFile keeps it
    // (given whole paths: Wine's needs a folder in the name).
    if (replaced.exists && ReplaceFileA(whole_path(to).c_str(), whole_path(from).c_str(), nullptr,
                                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return 0;
    if (replaced.exists && GetLastError() != ERROR_FILE_NOT_FOUND) return errno_of(GetLastError());
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return errno_of(GetLastError());
}

int sync_folder(std::size_t) { return 0; }

std::intptr_t folder_handle(std::size_t) { return -1; }

std::string name_for_removal(std::size_t folder, const std::string& base) { return full(folder, base); }

void remove_file(std::intptr_t, const char* name, const FileId& id) noexcept {
    HANDLE h = CreateFileA(name, 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    FileId now;
    const bool own = identity(h, now) && now == id;
    CloseHandle(h);
    if (own) DeleteFileA(name);
}

void note_input(const std::string& name, std::FILE* file) {
    input_known = false;
    input_name.clear();
    if (!file) return;
    const intptr_t h = _get_osfhandle(_fileno(file));
    if (h != -1) input_known = identity(reinterpret_cast<HANDLE>(h), input_id);
    if (input_known) input_name = name;
}

bool input_identity(FileId& id) {
    id = input_id;
    return input_known;
}

bool input_place(std::size_t& folder, std::string& base) {
    if (!input_known) return false;
    char path[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(input_name.c_str(), sizeof(path), path, nullptr);
    if (n == 0 || n >= sizeof(path)) return false;
    const std::string whole(path, n);
    const std::string dir = directory_of(whole);
    if (open_folder(dir, folder) != 0) return false;
    base = whole.substr(dir.size());
    return true;
}

void hold_interrupts() noexcept { EnterCriticalSection(&guard.section); }
void release_interrupts() noexcept { LeaveCriticalSection(&guard.section); }
void drop_held_interrupts() noexcept { dropped.store(true); }

void install_handlers() {
    dropped.store(false);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void restore_handlers() noexcept { SetConsoleCtrlHandler(on_console_event, FALSE); }

int FolderLock::take(std::size_t folder) {
    // Named after the folder's volume and number, so that every path to the
    // folder takes one lock.
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : folders[folder].identity) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    HANDLE mutex = nullptr;
    // One lock for every session of the machine where that is allowed.
    for (const char* space : {"Global", "Local"}) {
        char mutex_name[80];
        std::snprintf(mutex_name, sizeof(mutex_name), "%s\\Tuvamo-results-%016llx", space,
                      static_cast<unsigned long long>(hash));
        mutex = CreateMutexA(nullptr, FALSE, mutex_name);
        if (mutex) break;
    }
    if (!mutex) return errno_of(GetLastError());
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);  // an abandoned lock is taken over
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const int error = errno_of(GetLastError());
        CloseHandle(mutex);
        return error;
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    return 0;
}

FolderLock::~FolderLock() {
    if (handle_ != -1) {
        HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

}  // namespace platform::sys

#endif  // _WIN32
