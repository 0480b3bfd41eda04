// What the run's set of result files needs from the system: one file of
// primitives per system (results_posix.cpp, results_windows.cpp) behind these
// declarations; the set's policy (resultset.cpp) uses only them.
//
// Once a name is checked, the run acts only on what it created or opened
// itself: each folder that holds a result file is opened when it is first met
// and reached through that handle from then on, and each file is checked,
// after it is opened, to be the one that was checked or created.
#pragma once

#if !defined(__linux__) && !defined(_WIN32)
#error "the result files are written on Linux and on Windows only"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform::sys {

// The error of a step that found, at a name it had checked or created, a file
// other than the one it checked or created: another program changed it.
inline constexpr int file_changed = -1;

// Which file a name leads to: its file system, its number there and, where
// the file system records it, the moment it was made, which tells a file from
// a later one that took its freed number.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::int64_t birth = 0;  // in nanoseconds; 0 where not recorded
    bool operator==(const FileId&) const = default;
};

// What is found at a result name before the run writes it.
struct Existing {
    bool exists = false;
    bool directory = false;
    bool regular = false;
    // A device, a pipe, or a file reached through a link that only the system
    // can follow: it receives the results in place, never replaced.
    bool in_place = false;
    // Reached through the result name itself, its links followed by the
    // system (a link that only the system can follow, such as /dev/stdout).
    bool through_name = false;
    FileId id;
    std::uint32_t mode = 0;  // permission bits of a regular file
    std::int64_t owner = -1, group = -1;
    std::string acl;  // the file's access ACL as the system stores it; empty for none
    // Why the file may not be replaced by a rename (an errno value: the
    // sticky folder's rule, an immutable or append-only file); 0 if it may.
    int refused = 0;
    std::uint64_t links = 0;  // the names the file has (hard links)
};

// This process's number, for the temporaries' names.
int process_id();

// The folder part of `path`, ending in its separator; empty for a name in the
// current folder.
std::string directory_of(const std::string& path);

// Whether `name` can stand as a file name at all; an errno value when not.
int acceptable_name(const std::string& name);

// ---- Folders -----------------------------------------------------------------------

// Opens the folder `path` ("" for the current one) unless that path is open
// already, and gives its number in the run's table of folders: one number for
// every path that leads to one folder. 0, or the errno value that ends the run.
int open_folder(const std::string& path, std::size_t& folder);

// The folder's path as it was first reached, for the diagnostics: empty for
// the current folder, else ending in its separator.
const std::string& folder_path(std::size_t folder);

// Closes every folder of the table (once the set is put in place or given up).
void close_folders() noexcept;

// Why the existing file `base` of `folder` may not be replaced by a rename now
// (an errno value: a folder there, the sticky folder's rule, an immutable or
// append-only file); 0 if it may or nothing is there.
int replaceable_now(std::size_t folder, const std::string& base);

// Whether `folder` holds the names `a` and `b`, which fold to the same text
// and differ, as one file. On Linux a private probe file named with a's
// letters is created there (every signal held while it exists) and read back
// under b's; a folder that takes no new file answers yes. Windows: yes.
bool holds_as_one(std::size_t folder, const std::string& a, const std::string& b);

// ---- Result names --------------------------------------------------------------------

// Where a result name leads: the folder that holds the file that receives the
// results (links at the name followed, where the system would follow them for
// this user), the file's name there and what is found there. 0, or the errno
// value that ends the run. A link in a folder with the sticky bit that anyone
// may write, owned neither by the user nor by the folder's owner, is refused
// with EACCES.
int examine(const std::string& name, std::size_t& folder, std::string& base, Existing& found);

// Whether the existing regular file `base` of `folder` may be written in place
// as a plain open for writing would write it; it is not changed.
bool writable_in_place(std::size_t folder, const std::string& base, const Existing& found);

// Whether `folder` takes new files named `bases` (names not there yet): they
// are created and removed again, every signal held meanwhile. 0, or the errno
// value for the first one refused, whose position is then `refused`; or
// names_one_file where the folder holds that name and the one at `same_as`
// as one file.
int takes_names(std::size_t folder, const std::vector<const std::string*>& bases, std::size_t& refused,
                std::size_t& same_as);

// The error of takes_names() for two names that a folder holds as one.
inline constexpr int names_one_file = -2;

// ---- Writing ------------------------------------------------------------------------------

// Creates the empty file `base` in `folder`, which must not exist (not even as
// a link), with no access for others than the user, and gives its identity.
// 0 or an errno value.
int create_new(std::size_t folder, const std::string& base, FileId& id);

// The temporary `temp` of `folder`, opened for writing and emptied; it must be
// the file the run created (`id`): file_changed when it is not. Null with an errno
// value on failure.
std::FILE* open_temporary(std::size_t folder, const std::string& temp, const FileId& id, int& error);

// The existing file that receives the results in place (`base` of `folder`,
// or the result name `name` itself where `found.through_name`), opened for
// writing and emptied as a plain open for writing would; it must be the file
// that was checked: file_changed when it is not. Null with an errno value on failure.
std::FILE* open_in_place(std::size_t folder, const std::string& base, const std::string& name,
                         const Existing& found, int& error);

// Sends a written file on its way to the disk: a temporary's writing starts
// (make_final() waits for it), a file written in place is on the disk when
// this returns. 0 or an errno value. The file stays open.
int start_to_disk(std::FILE* file, bool temporary);

// Makes the temporary `temp` of `folder` ready to take its name `base`: checks
// that it is the file the run created (`id`; file_changed when it is not), waits
// until it is on the disk, and gives it the owner, group, permission bits and
// ACL of the file it replaces (`replaced`) where the system allows, else what
// a plain new file gets in that folder. 0 or an errno value.
int make_final(std::size_t folder, const std::string& temp, const FileId& id, const Existing& replaced);

// Renames the temporary `temp` of `folder` to `base` there, replacing the file
// that `replaced` describes. The temporary must still be the file the run
// created (`id`; file_changed when it is not). 0 or an errno value.
int replace(std::size_t folder, const std::string& temp, const FileId& id, const std::string& base,
            const Existing& replaced);

// Makes the renames into `folder` survive a loss of power. 0 or an errno
// value; a folder the user may not read is not synced.
int sync_folder(std::size_t folder);

// ---- The signal handlers' list ---------------------------------------------------------

// How a signal handler reaches the file `base` of `folder`: a handle and a
// name that stay valid until close_folders().
std::intptr_t folder_handle(std::size_t folder);
std::string name_for_removal(std::size_t folder, const std::string& base);

// Removes the file `name` of the folder `handle` if it is still the file `id`
// (the run's own); safe inside a signal handler.
void remove_file(std::intptr_t handle, const char* name, const FileId& id) noexcept;

// ---- The input file ----------------------------------------------------------------------

// Records the run's input file, opened by `name` as `file`, so that a result
// name can be told to be it; null forgets it.
void note_input(const std::string& name, std::FILE* file);

// The input file's identity; false when no input is known or it is not a
// regular file.
bool input_identity(FileId& id);

// Where the input file is: its folder (opened) and its name there, its links
// followed. False when no input is known or its folder cannot be opened.
bool input_place(std::size_t& folder, std::string& base);

// ---- Signals --------------------------------------------------------------------------------

// Keeps back the signals that end the run (on Windows, the console's events)
// while the set changes; holds nest. A fault signal that another process sends
// is kept back too; the program's own faults never are.
void hold_interrupts() noexcept;
void release_interrupts() noexcept;

// Installs the handlers that remove the temporaries when a signal ends the
// process, and puts back what was there before.
void install_handlers();
void restore_handlers() noexcept;

// Drops the signals held back since hold_interrupts(): the run is then
// committed and they no longer change its outcome.
void drop_held_interrupts() noexcept;

// The lock that lets one run at a time put results in place in a folder; the
// system releases it when the process ends, however it ends.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Waits for the lock of `folder`. Without the access that the lock needs
    // (Linux: reading the folder) there is no lock to take, and that is no
    // failure. 0 or an errno value. On Linux the lock goes with the folder's
    // handle, at close_folders().
    int take(std::size_t folder);

private:
    std::intptr_t handle_ = -1;
};

// Called by the handlers: removes every temporary of the run that exists.
// Safe inside a signal handler.
void remove_temporaries() noexcept;

// Whether the run's set is being put in place or is in place.
bool committed() noexcept;

}  // namespace platform::sys
