// Whole runs on result files and folders that carry more than permission
// bits: access and default ACLs (setfacl), immutable and append-only files
// (chattr).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/resultfiles.h"

namespace {

namespace fs = std::filesystem;
using namespace resultfiles;

// Runs the shell command line `command` in `dir`; true on status 0.
bool sh(const fs::path& dir, const std::string& command) { return e2e::run_command(dir, command).status == 0; }

// The ACL of the file `name` in `dir` as getfacl shows it, without the
// header that names the file.
std::string acl_of(const fs::path& dir, const std::string& name) {
    const auto run = e2e::run_command(dir, "getfacl --omit-header -- " + e2e::shell_quote(name));
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// Why ACLs cannot be tried here ("" when they can): the tools and a file
// system under the scratch folders that takes them.
std::string no_acls() {
    if (!sh("/", "command -v setfacl && command -v getfacl"))
        return "there is no setfacl or getfacl (scripts/deps.sh installs the acl package)";
    ScratchDir dir;
    dir.write("f", "");
    if (!sh(dir.path(), "setfacl -m u:65534:rw- f && setfacl -d -m o::--- ."))
        return "the file system of " + fs::temp_directory_path().string() + " takes no ACLs";
    return "";
}

// The program under umask 022, so that a umask applied where a default ACL
// rules would show.
std::string under_umask_022(const std::string& args) { return "umask 022; exec " + e2e::shell_quote(e2e::exe()) + " " + args; }

// A folder whose default ACL gives others nothing and the user nobody
// (65534) everything; a file created there with mode 0666 gets mask rw- and
// other ---, where the umask alone would give others r--.
void give_default_acl(const fs::path& dir) {
    ASSERT_TRUE(sh(dir, "setfacl -d -m u::rwx,g::r-x,o::---,u:65534:rwx ."));
}

// A replaced result file keeps its access ACL exactly, named entries and mask
// included, and gets the new content.
TEST(ResultAcls, AReplacedFileKeepsItsAccessAcl) {
    if (const auto why = no_acls(); !why.empty()) GTEST_SKIP() << why;
    const std::string text = input("x", 10, 1, 7);
    const auto reference = complete_set(text);
    ScratchDir dir;
    dir.write("in", text);
    const std::map<std::string, std::string> acls = {
        {"x.LocusGST", "u:65534:rw-,g::---"},
        {"x.MeanGST", "u:65534:r--,g:100:rw-,m::r--,o::---"},
        {"x.Perm-L2-HS", "u:65534:rwx,g:100:--x,o::r--"},
    };
    std::map<std::string, std::string> before;
    for (const auto& [name, acl] : acls) {
        dir.write(name, "earlier\n");
        ASSERT_TRUE(sh(dir.path(), "setfacl -m " + acl + " " + name)) << name;
        before[name] = acl_of(dir.path(), name);
    }
    const auto run = e2e::run_command(dir.path(), under_umask_022("in"));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [name, acl] : before) {
        EXPECT_EQ(acl_of(dir.path(), name), acl) << name;
        EXPECT_EQ(dir.read(name), reference.at(name)) << name;
    }
}

// In a folder with a default ACL, each new result file gets what a plain
// create with mode 0666 gets there; the umask plays no part.
TEST(ResultAcls, ANewFileTakesTheFolderDefaultAcl) {
    if (const auto why = no_acls(); !why.empty()) GTEST_SKIP() << why;
    const std::string text = input("x", 10, 1, 7);
    const auto reference = complete_set(text);
    ScratchDir dir;
    give_default_acl(dir.path());
    dir.write("in", text);
    ASSERT_TRUE(sh(dir.path(), "umask 022; : > plain"));
    const std::string plain = acl_of(dir.path(), "plain");
    ASSERT_NE(plain.find("other::---"), std::string::npos) << plain;
    const auto run = e2e::run_command(dir.path(), under_umask_022("in"));
    ASSERT_EQ(run.status, 0) << run.err;
    auto files = contents(dir.path());
    files.erase("in");
    files.erase("plain");
    EXPECT_EQ(files, reference);
    for (const auto& [name, result] : reference) EXPECT_EQ(acl_of(dir.path(), name), plain) << name;
}

// The rights that the ACL lines of getfacl give the named users, the group
// class and others: entry -> effective rights ("user:65534" -> "---").
std::map<std::string, std::string> effective_rights(const std::string& acl) {
    std::map<std::string, std::string> rights;
    std::istringstream lines(acl);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.rfind("user::", 0) == 0 || line.rfind("mask::", 0) == 0) continue;
        const auto last_colon = line.rfind(':', line.find('\t'));
        std::string entry = line.substr(0, last_colon);
        std::string granted = line.substr(last_colon + 1, 3);
        if (const auto effective = line.find("#effective:"); effective != std::string::npos)
            granted = line.substr(effective + 11, 3);
        rights[entry] = granted;
    }
    return rights;
}

// While the run waits for the lock, its temporaries in a folder whose default
// ACL grants others, the group and a named user rights give those rights to
// nobody but the user: the entries of a plain new file, each granting
// nothing. The files get the default ACL once put in place.
TEST(ResultAcls, TemporariesStayPrivateUnderADefaultAcl) {
    if (const auto why = no_acls(); !why.empty()) GTEST_SKIP() << why;
    ScratchDir dir;
    ASSERT_TRUE(sh(dir.path(), "setfacl -d -m u::rwx,g::rwx,o::rw-,u:65534:rwx ."));
    dir.write("in", input("x", 20, 1, 11));
    ASSERT_TRUE(sh(dir.path(), "umask 022; : > plain"));
    const std::string plain = acl_of(dir.path(), "plain");
    auto none = effective_rights(plain);
    ASSERT_EQ(none.size(), 3u) << plain;  // the named user, the group, others
    for (auto& [entry, rights] : none) {
        EXPECT_EQ(rights, "rw-") << entry;
        rights = "---";
    }
    std::optional<HeldLock> lock(std::in_place, dir.path());
    e2e::Started program(dir.path(), e2e::Started::Command{{"/bin/sh", "-c", under_umask_022("in")}});
    ASSERT_TRUE(HeldLock::wait_for_waiters(dir.path(), 1));
    std::size_t temporaries = 0;
    for (const auto& name : e2e::files_in(dir.path())) {
        if (name.rfind(".Tuvamo-", 0) != 0) continue;
        ++temporaries;
        const std::string acl = acl_of(dir.path(), name);
        EXPECT_EQ(effective_rights(acl), none) << name << ":\n" << acl;
    }
    EXPECT_EQ(temporaries, 2u + 3u * 4u);
    lock.reset();
    const auto run = program.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"x.LocusGST", "x.MeanGST", "x.Perm-L1-GST", "x.Perm-Mean-HT"})
        EXPECT_EQ(acl_of(dir.path(), name), plain) << name;
}

// A flag set with chattr on a file, taken off again when the object ends,
// whatever the test did (the scratch folder could not be removed otherwise).
class FileFlag {
public:
    FileFlag(const fs::path& file, char flag) : file_(file), flag_(flag) {
        set_ = sh(file.parent_path(), std::string("chattr +") + flag + " -- " + e2e::shell_quote(file.filename().string()));
    }
    ~FileFlag() {
        if (set_) sh(file_.parent_path(), std::string("chattr -") + flag_ + " -- " + e2e::shell_quote(file_.filename().string()));
    }
    FileFlag(const FileFlag&) = delete;
    FileFlag& operator=(const FileFlag&) = delete;

    bool set() const { return set_; }

private:
    fs::path file_;
    char flag_;
    bool set_ = false;
};

// An immutable or append-only result file cannot be replaced: the run ends
// before the analysis and every earlier file stays as it was, with no
// temporary left.
TEST(ResultFlags, AnImmutableOrAppendOnlyFileEndsTheRunBeforeTheAnalysis) {
    for (const char flag : {'i', 'a'}) {
        SCOPED_TRACE(std::string("chattr +") + flag);
        ScratchDir dir;
        dir.write("in", input("x", 10, 1, 7));
        ASSERT_EQ(e2e::run(dir.path(), {"in"}).status, 0);
        dir.write("in", input("x", 10, 1, 8));  // another seed: a file written would show
        const auto earlier = contents(dir.path());
        ASSERT_EQ(earlier.size(), 1u + 2u + 3u * 4u);
        const FileFlag flagged(dir.path() / "x.MeanGST", flag);
        if (!flagged.set())
            GTEST_SKIP() << "chattr +" << flag << " fails here (needs root and a file system with such flags)";
        const auto run = e2e::run(dir.path(), {"in"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, e2e::kReading);
        EXPECT_EQ(run.err, "Tuvamo: cannot create result file: x.MeanGST: Operation not permitted\n");
        EXPECT_EQ(contents(dir.path()), earlier);
    }
}

// The input at a result name is told as such even where that file could be
// neither replaced nor written: the run says so (status 1) rather than
// failing on the file, and the input stays as it was.
TEST(ResultFlags, AnImmutableInputAtAResultNameIsToldAsTheInput) {
    ScratchDir dir;
    const std::string text = input("x", 10, 0, 7);
    dir.write("x.LocusGST", text);
    const FileFlag flagged(dir.path() / "x.LocusGST", 'i');
    if (!flagged.set()) GTEST_SKIP() << "chattr +i fails here (needs root and a file system with such flags)";
    const auto run = e2e::run(dir.path(), {"x.LocusGST"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, e2e::kReading + "The result file x.LocusGST is the input file!\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("x.LocusGST"), text);
    EXPECT_EQ(e2e::files_in(dir.path()), (std::set<std::string>{"x.LocusGST"}));
}

// A replaced file's ACL is put on its temporary before the bits: the bits
// alone would widen the mask of the ACL that the temporary took from the
// folder, and a user named there could read the results for that moment.
// strace makes the setting of the ACL last two seconds, while that user
// tries to read the temporary.
TEST(ResultAcls, NoUserReadsATemporaryWhileItTakesItsAcl) {
    if (const auto why = no_acls(); !why.empty()) GTEST_SKIP() << why;
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not available";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
    ScratchDir dir;
    dir.write("in", input("x", 10, 0, 7));
    // The file that the results replace gives the user 1 nothing; the folder
    // gives new files to that user.
    dir.write("x.LocusGST", "earlier\n");
    ASSERT_TRUE(sh(dir.path(), "chmod 640 x.LocusGST && setfacl -m u:2:r-- x.LocusGST"));
    ASSERT_TRUE(sh(dir.path(), "setfacl -m u:1:rwx -d -m u:1:rw-,u::rwx,g::r-x,o::--- ."));
    const std::string before = acl_of(dir.path(), "x.LocusGST");
    std::optional<HeldLock> lock(std::in_place, dir.path());
    e2e::Started program(dir.path(), e2e::Started::Command{
                                         {"/bin/sh", "-c",
                                          "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e "
                                          "inject=fsetxattr:delay_enter=2000000 " + e2e::shell_quote(e2e::exe()) +
                                              " in"}});
    ASSERT_TRUE(HeldLock::wait_for_waiters(dir.path(), 1));
    lock.reset();
    // As the user named in the folder's ACL: every temporary, again and again.
    const auto tries = e2e::run_command(
        dir.path(), "setpriv --reuid=1 --regid=1 --clear-groups sh -c "
                    "'n=0; while [ $n -lt 300 ]; do cat .Tuvamo-*.tmp 2>/dev/null | grep -q Locus && echo read; "
                    "n=$((n+1)); sleep 0.01; done'");
    EXPECT_EQ(tries.out, "");
    EXPECT_EQ(program.wait().status, 0);
    EXPECT_EQ(acl_of(dir.path(), "x.LocusGST"), before);
}

}  // namespace
