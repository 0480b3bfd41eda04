// Standard output and standard error, and the way a run ends.
//
// A run ends early by throwing RunStop, which the entry point catches (and then
// removes the temporaries of the run's result files); so tests can run the
// program's steps inside one process.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// The end of a text line: LF on Linux, CR LF on Windows.
inline constexpr std::string_view line_end = sys::line_end;

// Exit statuses: a completed run, a stop on an error the program reports on
// standard output, and a failure of the environment (memory, files).
inline constexpr int status_ok = 0;
inline constexpr int status_data_error = 1;
inline constexpr int status_fatal = 2;

// Thrown to end the run; caught only by the entry point, which returns `status`.
struct RunStop {
    int status;
};

// Ends the run with `status`, unwinding to the entry point.
[[noreturn]] void stop(int status);

// Writes one line on standard error: "Tuvamo: <what>", then ": <file>" when a
// file is named and ": <reason>" when errno_value is not 0. Standard output is
// flushed first so the two streams keep their order.
void report(std::string_view what, std::string_view file = {}, int errno_value = 0);

// Ends the run after report()'s line.
[[noreturn]] void fatal(std::string_view what, std::string_view file = {}, int errno_value = 0);

// Ends the run with the diagnostic for exhausted memory.
[[noreturn]] void out_of_memory();

// Writes text without a line end.
void out(std::string_view text);
// Ends the current line.
void out_end_line();
// Writes one free-form line: a blank, the text, the line end.
void out_freeform_line(std::string_view text);
// Hands buffered output to the system (used after progress marks).
void out_flush();
// While `sink` is not null, standard output is appended to *sink instead
// (tests only).
void capture_output(std::string* sink);

// Hands what standard output still holds to the system at the end of the run;
// a failure to write it, before the result set is committed, is reported and
// turns `status` into the fatal one.
int finish_output(int status) noexcept;

}  // namespace platform
