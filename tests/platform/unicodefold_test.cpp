/*
 * Tests the platform's case folding of UTF-8 names, `fold_utf8`, and `case_differences`, which
 * finds the characters two names differ by. Table-driven cases check chosen letters against
 * Unicode's simple case folding. They also check that each byte that starts no well-formed
 * character passes through alone and unchanged. A sweep over every scalar value encodes it with
 * the local `utf8` and checks the result against the generated table. The last test checks that
 * `case_differences` gives a value exactly when the two names fold to the same string.
 */
#include "platform/unicodefold.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The UTF-8 form of the scalar value `c`, written out here apart from the
// program's own encoder.
std::string utf8(char32_t c) {
    std::string s;
    const auto put = [&](char32_t b) { s.push_back(static_cast<char>(b)); };
    // Length follows the UTF-8 ranges: below 0x80 one byte, below 0x800 two, below 0x10000 three,
    // otherwise four. Nothing rejects surrogates or values past 0x10FFFF, so callers pass only
    // scalar values.
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        // For U+00E9, 0xE9 >> 6 is 3, giving lead byte 0xC3, and 0xE9 & 0x3F is 0x29, giving
        // continuation byte 0xA9.
        put(0xC0 | c >> 6);
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | c >> 12);
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        // For the highest value 0x10FFFF, 0x10FFFF >> 18 is 4, so the lead byte is 0xF4 and the
        // three continuation bytes are each 0xBF.
        put(0xF0 | c >> 18);
        put(0x80 | (c >> 12 & 0x3F));
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    }
    return s;
}

// One row of a fold test: `what` labels a failure, `name` is the input and `folded` is the
// expected output of `fold_utf8`.
struct FoldCase {
    const char* what;
    std::string name;
    std::string folded;
};

TEST(UnicodeFold, FoldsEveryCasedLetterToItsSimpleFolding) {
    const FoldCase cases[] = {
        {"ASCII letters, the rest kept", "Results-A_1.TXT", "results-a_1.txt"},
        {"the neighbours of A-Z and a-z", "@[`{", "@[`{"},
        {"empty", "", ""},
        {"Latin-1 E acute", "x-\xC3\x89", "x-\xC3\xA9"},
        {"Latin-1 e acute stays", "\xC3\xA9", "\xC3\xA9"},
        {"Y diaeresis, upper case outside Latin-1", "\xC5\xB8", "\xC3\xBF"},
        {"y diaeresis stays", "\xC3\xBF", "\xC3\xBF"},
        {"Greek capital sigma", "\xCE\xA3", "\xCF\x83"},
        {"Greek final sigma", "\xCF\x82", "\xCF\x83"},
        {"Greek sigma stays", "\xCF\x83", "\xCF\x83"},
        {"micro sign, the first letter beyond ASCII", "\xC2\xB5", "\xCE\xBC"},
        {"Cyrillic Zhe", "\xD0\x96", "\xD0\xB6"},
        {"Armenian Ayb", "\xD4\xB1", "\xD5\xA1"},
        {"Glagolitic Azu", "\xE2\xB0\x80", "\xE2\xB0\xB0"},
        {"fullwidth A", "\xEF\xBC\xA1", "\xEF\xBD\x81"},
        {"Deseret Long I, four bytes", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        {"Adlam Alif, the last letter that folds", "\xF0\x9E\xA4\xA1", "\xF0\x9E\xA5\x83"},
        {"Adlam small alif stays", "\xF0\x9E\xA4\xA2", "\xF0\x9E\xA4\xA2"},
        {"long s to s, two bytes to one", "\xC5\xBF", "s"},
        {"Kelvin sign to k, three bytes to one", "\xE2\x84\xAA", "k"},
        {"sharp s has only a full folding", "\xC3\x9F", "\xC3\x9F"},
        {"capital sharp s has a simple one, to sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
        {"I with dot has only full and Turkic foldings", "\xC4\xB0", "\xC4\xB0"},
        {"I folds to i, not to dotless i", "I", "i"},
        {"j with caron has only a full folding", "\xC7\xB0", "\xC7\xB0"},
        {"the highest scalar values of each length stay", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"a mixed name", "\xC3\x96" "d\xC3\xB6n-\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.TXT",
         "\xC3\xB6" "d\xC3\xB6n-\xCF\x89\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.txt"},
    };
    // Each row is checked on its own, so one wrong folding names its row and the others still run.
    for (const FoldCase& c : cases) EXPECT_EQ(platform::fold_utf8(c.name), c.folded) << c.what;
}

// The expected outputs show that a malformed sequence consumes only its first byte. The next byte
// is read afresh, as the second 0xC3 in "a bad byte takes only itself" shows.
TEST(UnicodeFold, KeepsEachByteThatStartsNoWellFormedCharacterOnItsOwn) {
    const FoldCase cases[] = {
        {"a lone lead byte", "\xC3", "\xC3"},
        {"a lead byte at the end", "A\xC3", "a\xC3"},
        {"Latin-1 e acute and E acute", "\xE9t\xC9T", "\xE9t\xC9t"},
        {"a lone continuation byte", "\x80\xBF" "A", "\x80\xBF" "a"},
        {"overlong slash", "\xC0\xAF", "\xC0\xAF"},
        {"overlong A", "\xC1\x81", "\xC1\x81"},
        {"overlong three-byte form", "\xE0\x80\xAF", "\xE0\x80\xAF"},
        {"overlong four-byte form", "\xF0\x80\x81\x81", "\xF0\x80\x81\x81"},
        {"high surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
        {"low surrogate", "\xED\xBF\xBF", "\xED\xBF\xBF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
        {"no lead byte above F4", "\xF5\x80\x80\x80\xFF", "\xF5\x80\x80\x80\xFF"},
        {"Deseret cut short, then a letter", "\xF0\x90\x90" "A", "\xF0\x90\x90" "a"},
        {"Deseret cut short at the end", "A\xF0\x90\x90", "a\xF0\x90\x90"},
        {"Kelvin sign cut short at the end", "\xE2\x84", "\xE2\x84"},
        {"a bad byte takes only itself", "\xC3\xC3\x89", "\xC3\xC3\xA9"},
        {"a bad byte before a four-byte letter", "\xF0\xF0\x90\x90\x80", "\xF0\xF0\x90\x90\xA8"},
    };
    for (const FoldCase& c : cases) EXPECT_EQ(platform::fold_utf8(c.name), c.folded) << c.what;
}

// Every scalar value folds to what the generated table says (to itself when the
// table lacks it), to one character that folds no further, and ASCII other than
// letters stays. This checks the lookup and the UTF-8 forms against the table;
// the cases above check the table against Unicode.
TEST(UnicodeFold, MatchesTheTableForEveryCharacterAndFoldsOnce) {
    struct Pair {
        char32_t from;
        char32_t to;
    };
    // The generated file fills the braced list with {from, to} pairs. The sweep below needs them
    // in ascending `from` order.
    const Pair table[] = {
#include "platform/unicodefold_table.inc"
    };
    // `next` moves through the table in step with `c`, so the whole check is a single pass.
    const Pair* next = std::begin(table);
    int failures = 0;
    // Failures stop the sweep after ten, so a broken table reports a few code points rather than a
    // million.
    for (char32_t c = 0; c <= 0x10FFFF && failures < 10; ++c) {
        // The code points 0xD800 to 0xDFFF are surrogates, not scalar values, so the loop jumps
        // past them.
        if (c == 0xD800) c = 0xE000;
        char32_t expected = c;
        // Because `c` and the table both ascend, an entry is used at most once. An entry out of
        // order or repeated is never reached.
        if (next != std::end(table) && next->from == c) expected = (next++)->to;
        const std::string name = utf8(c), once = platform::fold_utf8(name);
        // An unmapped character must come back unchanged. A mapped one must come back as its
        // encoded target, must fold no further, and must be either beyond ASCII or an ASCII
        // capital. So 'A' may map to 'a', but '@' must not appear in the table.
        const bool ok = expected == c ? once == name
                                      : once == utf8(expected) && platform::fold_utf8(once) == once &&
                                            (c >= 0x80 || (c >= 'A' && c <= 'Z'));
        if (!ok) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
            ++failures;
        }
    }
    // Entries skipped by the lockstep walk leave `next` short of the end, which this check
    // reports.
    EXPECT_EQ(next, std::end(table)) << "the table is not in ascending order";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// `pairs` holds the expected result of `case_differences`. std::nullopt means the names differ in
// more than case, including in length or in a malformed byte.
struct DifferenceCase {
    const char* what;
    std::string a;
    std::string b;
    std::optional<Pairs> pairs;
};

TEST(UnicodeFoldDifferences, GivesEachDistinctPairOfCharactersThatDifferOnlyInCase) {
    const DifferenceCase cases[] = {
        {"ASCII", "abc", "ABC", Pairs{{"a", "A"}, {"b", "B"}, {"c", "C"}}},
        {"E acute after equal bytes", "x-\xC3\xA9", "x-\xC3\x89", Pairs{{"\xC3\xA9", "\xC3\x89"}}},
        {"each pair once, in order", "aAab", "AaAb", Pairs{{"a", "A"}, {"A", "a"}}},
        {"characters of other lengths", "\xE2\x84\xAAx\xC5\xBF", "kXS", Pairs{{"\xE2\x84\xAA", "k"}, {"x", "X"}, {"\xC5\xBF", "S"}}},
        {"two sigmas to one", "\xCE\xA3\xCF\x82", "\xCF\x83\xCF\x83", Pairs{{"\xCE\xA3", "\xCF\x83"}, {"\xCF\x82", "\xCF\x83"}}},
        {"Deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", Pairs{{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}}},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F", Pairs{{"\xE1\xBA\x9E", "\xC3\x9F"}}},
        {"equal names", "same.txt", "same.txt", Pairs{}},
        {"empty names", "", "", Pairs{}},
        {"a bad byte where they agree", "\xC3X\xE9", "\xC3x\xE9", Pairs{{"X", "x"}}},
        {"a longer name", "ab", "abc", std::nullopt},
        {"a shorter name", "abc", "ab", std::nullopt},
        {"one empty", "", "a", std::nullopt},
        {"other letters", "a", "b", std::nullopt},
        {"Latin-1 e acute and E acute", "\xE9", "\xC9", std::nullopt},
        {"a cut-short E acute", "a\xC3", "a\xC3\x89", std::nullopt},
        {"overlong slash", "\xC0\xAF", "/", std::nullopt},
        {"sharp s and ss", "\xC3\x9F", "ss", std::nullopt},
        {"I with dot and i", "\xC4\xB0", "i", std::nullopt},
        {"a difference after a case pair", "Ab", "aC", std::nullopt},
    };
    for (const DifferenceCase& c : cases) {
        EXPECT_EQ(platform::case_differences(c.a, c.b), c.pairs) << c.what;
        // `case_differences` has a value exactly when the folded names are equal, so both
        // functions agree on which names count as the same.
        EXPECT_EQ(platform::case_differences(c.a, c.b).has_value(), platform::fold_utf8(c.a) == platform::fold_utf8(c.b))
            << c.what;
    }
}

}  // namespace
