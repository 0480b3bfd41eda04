#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/exfatmount.h"
#include "tests/files.h"

namespace {

// Every name in `dir`, links and hidden files included.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// Each test asks with the run's folders and answers forgotten, and forgets
// them again afterwards.
class FolderIgnoresCase : public ::testing::Test {
protected:
    FolderIgnoresCase() { platform::reset_run_state(); }
    ~FolderIgnoresCase() override { platform::reset_run_state(); }
};

// Pairs of spellings that every case-blind folder holds as one file.
const std::vector<std::pair<std::string, std::string>> spellings = {
    {"abc", "ABC"}, {"x.Perm-q-GST", "x.Perm-Q-GST"}, {"\xC3\xA9", "\xC3\x89"} /* é, É */,
    {"\xCF\x83", "\xCE\xA3"} /* σ, Σ */, {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"} /* да, ДА */};

TEST_F(FolderIgnoresCase, CaseSensitiveFolderSaysNoAndKeepsNothing) {
    ScratchDir dir;
    // Files at the names the probe tries (an earlier probe of this process
    // advanced its count by a few): the first names are taken, and every
    // other spelling is a file of its own or a pipe that nobody writes.
    // None may be taken for the probe, block it or be changed.
    const std::string pid = std::to_string(::getpid());
    for (int n = 0; n < 200; ++n) {
        const std::string stem = ".Tuvamo-" + pid + "-case" + std::to_string(n) + "-";
        if (n < 5) dir.write(stem + "abc.tmp", "taken");
        if (n % 2 == 0)
            dir.write(stem + "ABC.tmp", "other");
        else
            ASSERT_EQ(::mkfifo((dir.path() / (stem + "ABC.tmp")).c_str(), 0600), 0);
    }
    const std::vector<std::string> before = names_in(dir.path());
    for (const auto& [a, b] : spellings) {
        SCOPED_TRACE(a);
        EXPECT_FALSE(platform::folder_ignores_case(dir.path().string(), a, b));
    }
    platform::reset_run_state();
    {
        ChangeDir cd(dir.path());
        EXPECT_FALSE(platform::folder_ignores_case(".", "abc", "ABC"));
    }
    EXPECT_EQ(names_in(dir.path()).size(), before.size());
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(dir.read(".Tuvamo-" + pid + "-case" + std::to_string(n) + "-abc.tmp"), "taken");
    EXPECT_EQ(dir.read(".Tuvamo-" + pid + "-case0-ABC.tmp"), "other");
}

// A folder that takes no new file cannot be asked, and counts as one that
// ignores case, so that two names of the run never meet in it; a folder that
// cannot be opened holds no result, and its names fail when they are named.
TEST_F(FolderIgnoresCase, FolderThatTakesNoNewFileCountsAsCaseBlind) {
    EXPECT_FALSE(platform::folder_ignores_case("/nonexistent-folder-of-tuvamo", "abc", "ABC"));
    ScratchDir dir;
    EXPECT_FALSE(platform::folder_ignores_case((dir.path() / "missing").string(), "abc", "ABC"));

    // An immutable folder refuses new files even to root.
    const std::filesystem::path locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    if (std::system(("chattr +i " + locked.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    EXPECT_TRUE(platform::folder_ignores_case(locked.string(), "abc", "ABC"));
    EXPECT_TRUE(platform::folder_ignores_case(locked.string(), "\xC3\xA9", "\xC3\x89"));
    EXPECT_EQ(std::system(("chattr -i " + locked.string()).c_str()), 0);
    EXPECT_TRUE(names_in(locked).empty());
}

// exFAT holds every pair as one, the letters beyond ASCII included, and the
// probe leaves nothing behind.
TEST_F(FolderIgnoresCase, ExfatFolderSaysYesAndKeepsNothing) {
    ExfatMount fat;
    if (!fat.mounted()) GTEST_SKIP() << fat.why_not();
    std::filesystem::create_directory(fat.path() / "sub");
    for (const auto& [a, b] : spellings) {
        SCOPED_TRACE(a);
        EXPECT_TRUE(platform::folder_ignores_case(fat.path().string(), a, b));
        EXPECT_TRUE(platform::folder_ignores_case((fat.path() / "sub").string(), b, a));
    }
    platform::reset_run_state();  // lets the mount go
    EXPECT_EQ(names_in(fat.path()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(names_in(fat.path() / "sub").empty());
}

}  // namespace
