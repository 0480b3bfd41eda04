// Letter case folded as the case-insensitive folders (exFAT, NTFS, SMB shares)
// fold it, over every cased letter of Unicode and not only ASCII, so that result
// file names can be compared on Linux as such a folder compares them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// `name` with every character replaced by its simple case folding (one
// character for one, as Unicode's CaseFolding.txt gives with status C and
// S), so that two names that a case-blind folder holds as one fold to the
// same text. `name` is UTF-8; a byte that does not start a well-formed
// character (overlong forms, surrogates, beyond U+10FFFF, cut short)
// is kept as it is, on its own.
std::string fold_utf8(std::string_view name);

// The characters at which `a` and `b` differ, when they fold to the same text
// and both are well-formed UTF-8 wherever they differ: each pair as the two
// byte sequences (from a, from b), in order, each distinct pair once. Empty when the
// names are equal; std::nullopt when they do not fold to the same text.
std::optional<std::vector<std::pair<std::string, std::string>>> case_differences(std::string_view a, std::string_view b);

}  // namespace platform
