// The run's result files, written as one set, and the run's start and end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace platform {

// The result files of a run form one set. Each is written to a temporary file
// (".Tuvamo-<process>-<n>.tmp", readable by the user alone until it takes its
// final owner, group and permission bits just before it is put in place)
// beside the file it will replace, and only commit_results() puts them in
// place, all of them, one after another; a run that fails or is interrupted
// before that leaves every earlier file as it was. A name that is a symbolic
// link stands for the file it leads to, where the system would follow that
// link for this user; that file is replaced. Written in place instead: an
// existing device or pipe at a result name, a link that leads to one or that
// only the system can follow (such as /dev/stdout), and an existing file
// that may be written in a folder that refuses new files.

// Makes `name` (used as resolve_file_name gives it) a result file of the run
// and creates its temporary file now, so that a name or a folder that cannot
// be written ends the run with the file diagnostic before the work is done.
// A name given again is the same file.
void add_result(std::string_view name);

// Asks the folders of the result files named since the last call whether
// they take those names (the ones not there yet), and ends the run with the
// file diagnostic for the first one refused (an exFAT stick refuses a colon),
// so that no rename fails on it later. commit_results() asks for any left.
void check_result_names();

// The first result name of the set that leads to the run's input file (the
// same file, under whatever name); empty when none does.
std::string result_that_is_input();

// Puts every written result file of the run in place under a lock on the
// folder that holds `lock_for` (the first result's folder when empty), so
// that two runs never mix their sets; then the set is empty. Ends the run
// with the file diagnostic when a file of the set was not written or cannot
// be put in place. Within a run, from the first rename on the run is
// committed: a signal is held back until end_run(), which drops it, and a
// standard output that fails no longer ends the run.
void commit_results(std::string_view lock_for = {});

// Removes the temporary files of the set and empties it: the run ends
// without its results.
void discard_results() noexcept;

// Says that the process ends when the run ends (the program's entry point):
// the signals held once the set is committed then stay held until the process
// has exited, so that none can change the outcome.
void run_ends_process();

// Starts a run: from here on every signal whose default action ends the
// process (on Windows Ctrl-C, Ctrl-Break and closing the console) removes
// the run's temporary files and then takes its course as it would have; a
// signal the caller ignores stays ignored.
void handle_interrupts();

// Ends the run that ended with `status`: hands standard output's last text to
// the system (a failure there, before the set is committed, is reported and
// gives the fatal status), drops the signals held since the commit and puts
// back the signal handling found at handle_interrupts(). The run's status.
int end_run(int status) noexcept;

// Puts the run's state back as a process starts it: the result set is given
// up (its temporaries removed) and the input file forgotten. For the tests,
// which run many steps in one process.
void reset_run_state() noexcept;

// One result file of the run, written through a buffer. Every failure ends
// the run with the fatal file diagnostic.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts writing the result file `name` (adding it to the run's set when
    // it is not there yet), from its start.
    void open(std::string_view name);
    void write(std::string_view text) {
        if (text.empty()) return;
        if (text.size() > sizeof(buf_) - len_) flush_buffer();
        if (text.size() > sizeof(buf_)) {
            write_direct(text);
            return;
        }
        std::memcpy(buf_ + len_, text.data(), text.size());
        len_ += text.size();
    }
    void end_line() { write(line_end); }
    // Room for `size` bytes (at most room_limit) at the end of the buffered
    // text; the caller fills the first n of them and then calls added(n),
    // which has the same effect as write() of those n bytes.
    static constexpr std::size_t room_limit = std::size_t{1} << 16;
    char* room(std::size_t size) {
        if (size > sizeof(buf_) - len_) flush_buffer();
        return buf_ + len_;
    }
    void added(std::size_t n) { len_ += n; }
    // Completes the file; commit_results() puts it in place.
    void close();

private:
    void flush_buffer();
    void write_direct(std::string_view text);
    std::FILE* file_ = nullptr;
    std::string name_;
    std::size_t index_ = 0;  // in the run's set
    char buf_[room_limit];
    std::size_t len_ = 0;
};

}  // namespace platform
