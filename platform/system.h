// What each operating system gives the platform unit, apart from the result
// files (results_sys.h): one file per system, system_posix.cpp and
// system_windows.cpp, behind these declarations; the rest of the unit uses
// only them.
#pragma once

#if !defined(__linux__) && !defined(_WIN32)
#error "Tuvamo runs on Linux and on Windows only"
#endif

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform::sys {

// The end of a text line, and the most characters that a file name with its
// folders may have (a longer one can never be opened).
#if defined(_WIN32)
inline constexpr std::string_view line_end = "\r\n";
inline constexpr std::size_t longest_file_name = 259;
#else
inline constexpr std::string_view line_end = "\n";
inline constexpr std::size_t longest_file_name = 4095;
#endif

// Makes `stream` pass the program's bytes on as they are: on Windows the C
// library would add a carriage return of its own before each line feed.
void write_bytes_as_they_are(std::FILE* stream);

// The memory that the program's arrays may hold when nothing lowers it: 85 %
// of the physical memory, on Windows also no more than the process can
// address; the largest size_t when the system does not tell.
std::size_t default_memory_limit();

// The time of day in seconds since local midnight.
double seconds_since_midnight();

// `name` with a leading "~/" taken in the folder that $HOME names (Linux); as
// it is on Windows.
std::string in_home(std::string name);

// Whether the system's file names ignore letter case everywhere (Windows).
bool names_ignore_case();

// `name` with its letter case folded as the folders that ignore case fold it
// (platform::fold_case).
std::string fold_case(std::string_view name);

// The file `name` opened for reading; null with an errno value when it cannot
// be, EISDIR for a folder.
std::FILE* open_for_reading(const std::string& name, int& error);

}  // namespace platform::sys
