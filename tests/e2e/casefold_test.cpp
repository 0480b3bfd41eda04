// Whole runs on a real case-insensitive folder: an exFAT image mounted
// through FUSE, where names that differ only in letter case are one file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/exfatmount.h"

namespace {

namespace fs = std::filesystem;

// Three usable loci with the IDs `ids` (one line of the input); each locus's
// permuted values differ from the others', so every file shows whose values
// it holds.
std::string input(const std::string& ids, int seed = 99, const std::string& prefix = "cf", int files = 1) {
    return prefix + "\n10\n" + std::to_string(files) + "\n" + std::to_string(seed) + "\n0\n-9\n2\n3\n" + ids +
           "\n"
           "3\n1 2  1 1  2 3\n2 2  1 2  3 3\n1 1  2 2  2 2\n"
           "3\n2 2  1 2  2 3\n1 2  2 2  3 3\n2 1  1 1  3 2\n";
}

std::string note(int locus, const std::string& id, const std::string& base) {
    return "Tuvamo: locus " + std::to_string(locus) + ", ID \"" + id +
           "\": its per-permutation files would take names already used; they are named " + base + "GST, " + base +
           "HS and " + base + "HT\n";
}

// The names in `dir` as the folder lists them, files and folders alike.
std::set<std::string> listed(const fs::path& dir) {
    std::set<std::string> all;
    for (const auto& e : fs::directory_iterator(dir)) all.insert(e.path().filename().string());
    return all;
}

// The files in `dir` under the names it lists, with their contents.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (const auto& name : listed(dir)) all[name] = read_file(dir / name);
    return all;
}

// Every locus keeps its own files on the case-insensitive folder: the later
// locus of a pair that the folder holds as one takes the numbered name, with
// its note, and each file holds what the same run writes on a case-sensitive
// folder under the plain name. Nothing else of the run is left there. The
// pairs: letters of ASCII, an ID beside the mean files' name, a letter with an
// accent, and a Greek letter whose two small forms have one capital.
TEST(CaseInsensitiveFolder, EveryLocusKeepsItsFiles) {
    struct Renamed {
        int locus;
        std::string id, numbered;  // the ID, and what stands for it in the numbered names
    };
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        std::vector<Renamed> renamed;
    };
    const Case cases[] = {
        {"ASCII letters and the mean files", {"abc", "ABC", "mean"}, {{2, "ABC", "ABC_2"}, {3, "mean", "mean_3"}}},
        {"a letter with an accent", {"\xC3\xA9", "\xC3\x89", "e"}, {{2, "\xC3\x89", "\xC3\x89_2"}}},  // é É e
        {"sigma, small, capital and final",
         {"\xCF\x83", "\xCE\xA3", "\xCF\x82"},  // σ Σ ς
         {{2, "\xCE\xA3", "\xCE\xA3_2"}, {3, "\xCF\x82", "\xCF\x82_3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExfatMount fat;
        if (!fat.mounted()) GTEST_SKIP() << fat.why_not();
        const std::string text = input(c.ids[0] + " " + c.ids[1] + " " + c.ids[2]);

        ScratchDir plain;
        plain.write("in", text);
        const e2e::Run reference = e2e::run(plain.path(), {"in"});
        ASSERT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(reference.err, "");

        write_file(fat.path() / "in", text);
        const e2e::Run run = e2e::run(fat.path(), {"in"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, reference.out);
        std::string notes;
        for (const auto& r : c.renamed) notes += note(r.locus, r.id, "cf.Perm-" + r.numbered + "-");
        EXPECT_EQ(run.err, notes);

        // Name on the exFAT folder -> name of the same content on the plain one.
        std::map<std::string, std::string> same{{"in", "in"}, {"cf.LocusGST", "cf.LocusGST"}, {"cf.MeanGST", "cf.MeanGST"}};
        for (const char* q : {"GST", "HS", "HT"}) {
            for (const auto& id : c.ids) same["cf.Perm-" + id + "-" + q] = "cf.Perm-" + id + "-" + q;
            for (const auto& r : c.renamed) {
                same.erase("cf.Perm-" + r.id + "-" + q);
                same["cf.Perm-" + r.numbered + "-" + q] = "cf.Perm-" + r.id + "-" + q;
            }
            same[std::string("cf.Perm-Mean-") + q] = std::string("cf.Perm-Mean-") + q;
        }
        ASSERT_EQ(same.size(), 3u + 3u * 4u);
        std::set<std::string> expected;
        for (const auto& [name, reference_name] : same) {
            expected.insert(name);
            EXPECT_EQ(read_file(fat.path() / name), plain.read(reference_name)) << name;
        }
        // Every name spelled as written, no temporary or probe file left.
        EXPECT_EQ(listed(fat.path()), expected);
        EXPECT_EQ(e2e::files_in(plain.path()).size(), 15u);

        // A second run over the first one's files gives the same set again.
        const e2e::Run again = e2e::run(fat.path(), {"in"});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, run.err);
        EXPECT_EQ(listed(fat.path()), expected);
        for (const auto& [name, reference_name] : same)
            EXPECT_EQ(read_file(fat.path() / name), plain.read(reference_name)) << name;
    }
}

// The input file under another spelling of one of the run's result names is
// that result file on this folder: the run says so and writes nothing.
TEST(CaseInsensitiveFolder, TheInputUnderAnotherSpellingOfAResultName) {
    struct Case {
        std::string input_name, text, result_name;
    };
    const Case cases[] = {
        {"example.locusgst", input("L1 L2 L3", 99, "example", 0), "example.LocusGST"},
        {"EXAMPLE.MEANGST", input("L1 L2 L3", 99, "example", 0), "example.MeanGST"},
        {"x.Perm-abc-GST", input("L1 ABC L3", 99, "x"), "x.Perm-ABC-GST"},
        {"x.perm-MEAN-ht", input("L1 L2 L3", 99, "x"), "x.Perm-Mean-HT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input_name);
        ExfatMount fat;
        if (!fat.mounted()) GTEST_SKIP() << fat.why_not();
        write_file(fat.path() / c.input_name, c.text);
        const e2e::Run run = e2e::run(fat.path(), {c.input_name});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, e2e::kReading + "The result file " + c.result_name + " is the input file!\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(contents(fat.path()), (std::map<std::string, std::string>{{c.input_name, c.text}}));
    }
}

// A name that the folder refuses (exFAT takes none of these characters) ends
// the run before the analysis, and the earlier complete set stays as it was.
TEST(CaseInsensitiveFolder, ANameTheFolderRefusesEndsTheRunBeforeTheAnalysis) {
    ExfatMount fat;
    if (!fat.mounted()) GTEST_SKIP() << fat.why_not();
    write_file(fat.path() / "in", input("L1 L2 L3", 7));
    const e2e::Run first = e2e::run(fat.path(), {"in"});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto earlier = contents(fat.path());
    ASSERT_EQ(earlier.size(), 1u + 2u + 3u * 4u);

    for (const std::string id : {"a:b", "a*b", "a?b", "a\\b", "a\"b", "a|b"}) {
        SCOPED_TRACE(id);
        // Another seed, so that a file written here would show.
        write_file(fat.path() / "next", input("L1 '" + id + "' L3", 8));
        const e2e::Run run = e2e::run(fat.path(), {"next"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, e2e::kReading);
        EXPECT_EQ(run.err, "Tuvamo: cannot create result file: cf.Perm-" + id + "-GST: Invalid argument\n");
        auto after = contents(fat.path());
        after.erase("next");
        EXPECT_EQ(after, earlier);
    }
}

// A folder where the user may write the existing files but create none (the
// mount's folders are root's, 0755, its files 0777): a run as that user
// writes every file of the set in place, under the names that a complete run
// gave them, the numbered ones included; where one of them is missing, the
// run ends before the analysis and changes no file.
TEST(CaseInsensitiveFolder, AFolderWhereOnlyExistingFilesMayBeWritten) {
    ExfatMount fat("allow_other,uid=0,gid=0,dmask=022,fmask=0");
    if (!fat.mounted()) GTEST_SKIP() << fat.why_not();
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setpriv is not available to run as an unprivileged user";
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The user must reach the mount through the folder that holds it.
    fs::permissions(fat.path().parent_path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const fs::path& dir = fat.path();
    const std::string renamed = note(2, "ABC", "x.Perm-ABC_2-");

    write_file(dir / "in", input("abc ABC L3", 7, "x"));
    const e2e::Run root = e2e::run(dir, {"in"});
    ASSERT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(root.err, renamed);
    const auto complete = contents(dir);
    ASSERT_EQ(complete.size(), 1u + 2u + 3u * 4u);
    ASSERT_EQ(complete.count("x.Perm-ABC_2-GST"), 1u);
    ASSERT_NE(e2e::run_command(dir, as_user + "/bin/sh -c ': > new'").status, 0)
        << "the user may create files on the mount";

    // Every file but the input emptied of its results, so that each one the
    // run writes shows.
    const auto empty_results = [&] {
        for (const auto& name : listed(dir))
            if (name != "in") write_file(dir / name, "earlier\n");
    };
    empty_results();
    const e2e::Run run = e2e::run(dir, {"in"}, as_user);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, root.out);
    EXPECT_EQ(run.err, renamed);
    EXPECT_EQ(contents(dir), complete);

    for (const char* q : {"GST", "HS", "HT"}) fs::remove(dir / (std::string("x.Perm-ABC_2-") + q));
    empty_results();
    const auto before = contents(dir);
    ASSERT_EQ(before.size(), 1u + 2u + 3u * 3u);
    const e2e::Run missing = e2e::run(dir, {"in"}, as_user);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, e2e::kReading);
    EXPECT_EQ(missing.err, renamed + "Tuvamo: cannot create result file: x.Perm-ABC_2-GST: Permission denied\n");
    EXPECT_EQ(contents(dir), before);
}

// The folder asked about letter case is the one the results go to, reached as
// the system reaches it: with a prefix `lnk/../p` where lnk leads into the
// case-insensitive folder, the results lie in that folder's parent, which is
// case-insensitive too, while a lexical reading would ask the case-sensitive
// folder the run starts in.
TEST(CaseInsensitiveFolder, TheFolderAskedIsTheOneReachedThroughLinks) {
    ExfatMount fat;
    if (!fat.mounted()) GTEST_SKIP() << fat.why_not();
    fs::create_directory(fat.path() / "sub");
    ScratchDir dir;
    fs::create_symlink(fat.path() / "sub", dir.path() / "lnk");
    write_file(dir.path() / "in", input("abc ABC L3", 99, "'lnk/../p'"));
    const e2e::Run run = e2e::run(dir.path(), {"in"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, note(2, "ABC", "lnk/../p.Perm-ABC_2-"));
    std::set<std::string> expected{"sub", "p.LocusGST", "p.MeanGST"};
    for (const char* q : {"GST", "HS", "HT"}) {
        for (const char* base : {"p.Perm-abc-", "p.Perm-ABC_2-", "p.Perm-L3-", "p.Perm-Mean-"})
            expected.insert(std::string(base) + q);
    }
    EXPECT_EQ(listed(fat.path()), expected);
}

}  // namespace
