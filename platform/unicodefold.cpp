// Simple case folding of UTF-8 names, from a table of Unicode's case foldings.
#include "platform/unicodefold.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

namespace platform {

namespace {

struct FoldPair {
    char32_t from;
    char32_t to;
};

// Sorted by `from`; written by scripts/casefold.pl.
constexpr FoldPair fold_table[] = {
#include "platform/unicodefold_table.inc"
};

// The character `c` folds to: itself unless the table has it. ASCII, which most
// names are made of, is folded without a look in the table.
char32_t fold_char(char32_t c) {
    if (c < 0x80) return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
    const auto it = std::lower_bound(std::begin(fold_table), std::end(fold_table), c,
                                     [](const FoldPair& p, char32_t x) { return p.from < x; });
    return it != std::end(fold_table) && it->from == c ? it->to : c;
}

// One character of a UTF-8 text: its code point and its length in bytes. A
// byte that does not start a well-formed character is a character of its own,
// one byte long, with `valid` false.
struct Char {
    char32_t code;
    std::size_t size;
    bool valid;
};

// The character that starts at byte `i` of `s` (i < s.size()). Well-formed
// means as Unicode defines it: the shortest form, no surrogate, at most U+10FFFF.
Char decode(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t size = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    char32_t code = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        size = 2;
        code = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        size = 3;
        code = b0 & 0x0Fu;
        if (b0 == 0xE0) low = 0xA0;   // overlong below U+0800
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        size = 4;
        code = b0 & 0x07u;
        if (b0 == 0xF0) low = 0x90;   // overlong below U+10000
        if (b0 == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return {b0, 1, false};
    }
    if (s.size() - i < size) return {b0, 1, false};
    for (std::size_t k = 1; k < size; ++k) {
        const unsigned char b = byte(i + k);
        if (k == 1 ? b < low || b > high : b < 0x80 || b > 0xBF) return {b0, 1, false};
        code = code << 6 | (b & 0x3Fu);
    }
    return {code, size, true};
}

// Appends the UTF-8 form of the code point `c` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t c) {
    const auto put = [&](char32_t b) { out.push_back(static_cast<char>(b)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | c >> 6);
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | c >> 12);
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | c >> 18);
        put(0x80 | (c >> 12 & 0x3F));
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string fold_utf8(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const Char ch = decode(name, i);
        if (ch.valid)
            append_utf8(folded, fold_char(ch.code));
        else
            folded.push_back(name[i]);
        i += ch.size;
    }
    return folded;
}

// Simple folding maps one character to one, so the names fold to the same text
// exactly when they have as many characters and each pair folds alike.
std::optional<std::vector<std::pair<std::string, std::string>>> case_differences(std::string_view a, std::string_view b) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const Char ca = decode(a, i), cb = decode(b, j);
        const std::string_view sa = a.substr(i, ca.size), sb = b.substr(j, cb.size);
        i += ca.size;
        j += cb.size;
        if (sa == sb) continue;
        if (!ca.valid || !cb.valid || fold_char(ca.code) != fold_char(cb.code)) return std::nullopt;
        std::pair<std::string, std::string> pair(sa, sb);
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
    }
    if (i < a.size() || j < b.size()) return std::nullopt;
    return pairs;
}

}  // namespace platform
