// Helpers of the whole-run tests on the result files: inputs, the files a
// run leaves, the result folder's lock held by the test, another user.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace resultfiles {

namespace fs = std::filesystem;

// The lock that runs take on a folder before they put their set in place,
// held by the test for as long as the object lives.
class HeldLock {
public:
    explicit HeldLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Waits (up to about a minute) until `count` processes wait for the lock,
    // as the system's table of locks shows them.
    static bool wait_for_waiters(const fs::path& dir, std::size_t count) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return false;
        const std::string inode = ":" + std::to_string(st.st_ino) + " ";
        for (int i = 0; i < 60000; ++i) {
            std::istringstream locks(read_file("/proc/locks"));
            std::size_t waiting = 0;
            for (std::string line; std::getline(locks, line);)
                waiting += line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos;
            if (waiting >= count) return true;
            ::usleep(1000);
        }
        return false;
    }

private:
    int fd_;
};

// Two populations of four at three loci with several alleles, then `fixed`
// loci with a single allele (they take no part in the correlation test but
// have their per-permutation files). IDs are given one per locus; blank ones
// become L<n>.
inline std::string input(const std::string& prefix, int permutations, int files, int seed, int fixed = 0,
                  std::vector<std::string> ids = {}) {
    const int loci = 3 + fixed;
    ids.resize(static_cast<std::size_t>(loci));
    std::ostringstream in;
    in << prefix << "\n" << permutations << "\n" << files << "\n" << seed << "\n0\n0\n2\n" << loci << "\n";
    for (int l = 0; l < loci; ++l) {
        const std::string& id = ids[static_cast<std::size_t>(l)];
        in << (id.empty() ? std::string("L") + std::to_string(l + 1) : id) << (l + 1 == loci ? "\n" : " ");
    }
    const char* records[2][4] = {{"101 103 7 9 21 21", "103 103 7 7 21 23", "101 105 9 9 23 25", "105 105 7 11 21 21"},
                                 {"103 107 9 11 25 25", "107 107 11 11 23 25", "101 107 7 11 25 27", "103 105 9 9 21 27"}};
    for (const auto& pop : records) {
        in << "4\n";
        for (const char* r : pop) {
            in << r;
            for (int l = 0; l < fixed; ++l) in << " 5 5";
            in << "\n";
        }
    }
    return in.str();
}

// The regular files of `dir` (and of its folder "sub", prefixed "sub/") with
// their contents.
inline std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (const auto& name : e2e::files_in(dir)) all[name] = read_file(dir / name);
    if (fs::is_directory(dir / "sub"))
        for (const auto& name : e2e::files_in(dir / "sub")) all["sub/" + name] = read_file(dir / "sub" / name);
    return all;
}

// The files that a complete run of `text` leaves, apart from its input.
inline std::map<std::string, std::string> complete_set(const std::string& text) {
    ScratchDir dir;
    dir.write("in", text);
    const auto run = e2e::run(dir.path(), {"in"});
    EXPECT_EQ(run.status, 0) << run.err;
    auto files = contents(dir.path());
    files.erase("in");
    return files;
}

// The command prefix that runs the program as a user without root's rights
// (root passes every permission check): "" when the tests do not run as root,
// the user nobody otherwise; false when that is not possible here.
inline bool unprivileged(std::string& as_user) {
    as_user.clear();
    if (::geteuid() != 0) return true;
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return false;
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    return true;
}

inline struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace resultfiles
