// Standard output and standard error, and the way a run ends.
#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/results_sys.h"
#include "platform/system.h"

namespace platform {

namespace {

std::string* captured = nullptr;
bool stdout_failed = false;  // reported once

// A write to standard output failed with `error`: before the set is
// committed the run ends at once, with the system's reason from that write.
void output_failed(int error) {
    if (stdout_failed || sys::committed()) return;
    stdout_failed = true;
    fatal("cannot write standard output", {}, error);
}

void write_stdout(std::string_view text) {
    if (text.empty()) return;
    sys::write_bytes_as_they_are(stdout);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) output_failed(errno);
}

}  // namespace

[[noreturn]] void stop(int status) { throw RunStop{status}; }

void report(std::string_view what, std::string_view file, int errno_value) {
    std::fflush(stdout);
    sys::write_bytes_as_they_are(stderr);
    // Built without the heap, which may be what ran out: in one buffer, so
    // that the line reaches the system in one write, or piece by piece when
    // it is longer.
    const std::string_view reason = errno_value != 0 ? std::string_view(std::strerror(errno_value)) : std::string_view();
    const std::string_view pieces[] = {"Tuvamo: ", what, file.empty() ? "" : ": ", file, reason.empty() ? "" : ": ",
                                       reason, line_end};
    char line[2048];
    std::size_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    if (length <= sizeof(line)) {
        std::size_t at = 0;
        for (std::string_view piece : pieces) {
            if (piece.empty()) continue;
            std::memcpy(line + at, piece.data(), piece.size());
            at += piece.size();
        }
        std::fwrite(line, 1, length, stderr);
    } else {
        for (std::string_view piece : pieces)
            if (!piece.empty()) std::fwrite(piece.data(), 1, piece.size(), stderr);
    }
    std::fflush(stderr);
}

[[noreturn]] void fatal(std::string_view what, std::string_view file, int errno_value) {
    report(what, file, errno_value);
    stop(status_fatal);
}

[[noreturn]] void out_of_memory() { fatal("memory exhausted"); }

void out(std::string_view text) {
    if (captured)
        captured->append(text);
    else
        write_stdout(text);
}

void out_end_line() { out(line_end); }

void out_freeform_line(std::string_view text) {
    out(" ");
    out(text);
    out_end_line();
}

void out_flush() {
    if (!captured && std::fflush(stdout) != 0) output_failed(errno);
}

int finish_output(int status) noexcept {
    const bool failed = stdout_failed;
    stdout_failed = false;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    std::clearerr(stdout);
    if (failed || sys::committed()) return status;
    report("cannot write standard output", {}, error);
    return status_fatal;
}

void capture_output(std::string* sink) { captured = sink; }

}  // namespace platform
