// The command line and file names: as the program takes them, and as the
// folders that hold them compare them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// The command line as the program received it. Argument 0 is the program.
void set_command_line(int argc, const char* const* argv);
// Argument i, or an empty text when there is none.
std::string command_argument(int i);

// A file name as the program uses it: blanks at its start and end dropped; on
// Linux a leading "~/" is taken relative to $HOME.
std::string resolve_file_name(std::string_view name);

// The most characters that a file name with its folders may have: a longer one
// can never be opened.
inline constexpr std::size_t longest_file_name = sys::longest_file_name;

// A text that two file names share exactly when they name one file as far as
// the names tell: taken as resolve_file_name takes them, with "." parts and
// repeated separators dropped (".." kept: where it leads depends on the links
// before it), and letter case folded on Windows.
std::string file_name_key(std::string_view name);

// `name` with its letter case folded as the folders that ignore case fold
// it, every cased letter: two names that such a folder holds as one fold to
// one text. On Linux names are UTF-8, folded by Unicode's simple case
// folding; on Windows they are the system's ANSI names, folded as the system
// compares file names.
std::string fold_case(std::string_view name);

// Whether the folder `folder` ("." for the current one) holds `a` and `b`,
// two names that fold to the same text and differ, as one file. Always true
// on Windows. On Linux it creates a private probe file
// (".Tuvamo-<process>-case<n>-<letters>.tmp", named with a's letters that
// differ from b's) in the folder, with every signal held until the probe is
// removed, and reads it back under b's letters; a folder that takes no new
// file counts as one that holds them as one, and a folder that cannot be
// opened as one that does not.
bool folder_ignores_case(const std::string& folder, const std::string& a, const std::string& b);

}  // namespace platform
