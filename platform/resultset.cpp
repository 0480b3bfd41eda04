// The result files of a run as one set: temporary files beside the files they
// will replace, put in place together under a lock, and removed when the run
// fails or is interrupted. What each system does is in results_sys.h.
#include "platform/resultfiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/results_sys.h"

namespace platform {

namespace {

struct TempNode;

// One result file of the run.
struct Result {
    std::string name;        // as the run names it, for the diagnostics
    std::size_t folder = 0;  // the folder of the file that receives the results
    std::string base;        // that file's name there (the name with its links followed)
    std::string temp;        // the temporary's name in that folder; empty when written in place
    sys::FileId temp_id;     // the temporary as the run created it
    TempNode* node = nullptr;  // the temporary in the handlers' list
    sys::Existing found;     // what was at the name when the run checked it
    bool input = false;  // the run's input: never written
    bool written = false;
};

std::vector<Result> results;
// The positions in `results` by a hash of the name.
std::unordered_multimap<std::size_t, std::size_t> result_index;
// The results by a hash of their folder and their name there as folded: the
// ones that a folder which ignores letter case could hold as one file.
std::unordered_multimap<std::size_t, std::size_t> by_entry;
// The results at existing regular files, by file.
std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::size_t> by_file;
// The results whose names are new, not yet asked whether their folders take them.
std::vector<std::size_t> unchecked;
MemoryClaim results_claim;  // the memory of the tables above
std::size_t results_bytes = 0;
unsigned long temp_serial = 0;

std::string input_name;  // the first result name that is the input file
// Where the input file is, once a result has asked (its folder's number is
// one of the set's folders).
bool input_looked_up = false;
bool input_placed = false;
std::size_t input_folder = 0;
std::string input_base;

bool run_active = false;     // between handle_interrupts() and end_run()
bool process_ends = false;   // the run's end is the process's end
std::atomic<bool> set_committed{false};

// The temporary files of the run, for the handlers: a list that only grows at
// its head, each node complete before it is linked in, so that a handler may
// walk it at any moment. Only files that the run created are linked in, and
// a file is removed only while it is the one created; a node whose file was
// put in place has its name cleared.
struct TempNode {
    std::intptr_t folder;            // the handle of the folder that holds it
    std::atomic<const char*> name;   // its name for removal there; null once renamed
    char* owned;
    sys::FileId id;                  // the file the run created there
    TempNode* next;
};
std::atomic<TempNode*> temp_list{nullptr};
static_assert(std::atomic<TempNode*>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);

// Keeps the signals back for as long as it lives.
class Held {
public:
    Held() noexcept { sys::hold_interrupts(); }
    ~Held() { sys::release_interrupts(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// A node for the file `name` of the folder `folder`, not yet in the list:
// everything that may fail for want of memory happens before the file exists.
TempNode* new_node(std::size_t folder, const std::string& name) {
    const std::string removal = sys::name_for_removal(folder, name);
    char* copy = new char[removal.size() + 1];
    std::memcpy(copy, removal.c_str(), removal.size() + 1);
    try {
        return new TempNode{sys::folder_handle(folder), {copy}, copy, {}, nullptr};
    } catch (...) {
        delete[] copy;
        throw;
    }
}

void delete_node(TempNode* node) noexcept {
    delete[] node->owned;
    delete node;
}

// Forgets the run's temporaries; with `remove`, their files go first.
void forget_temps(bool remove) noexcept {
    TempNode* node = temp_list.exchange(nullptr);
    while (node) {
        TempNode* next = node->next;
        if (const char* name = node->name.load(); remove && name) sys::remove_file(node->folder, name, node->id);
        delete_node(node);
        node = next;
    }
}

// Creates the empty temporary file of `r` in its folder; false with the
// system's reason when the folder refuses it.
bool create_temp(Result& r, int& error) {
    const std::string stem = ".Tuvamo-" + std::to_string(sys::process_id()) + "-";
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::string candidate = stem + std::to_string(temp_serial++) + ".tmp";
        TempNode* node = new_node(r.folder, candidate);
        {
            // Known to the handlers from the moment it exists, and only if the
            // run created it: a name that another file holds is never theirs.
            Held held;
            error = sys::create_new(r.folder, candidate, r.temp_id);
            if (error == 0) {
                node->id = r.temp_id;
                node->next = temp_list.load();
                temp_list.store(node);
                r.node = node;
            }
        }
        if (error != 0) delete_node(node);
        if (error == EEXIST) continue;  // left by a run that was killed
        if (error != 0) return false;
        r.temp = candidate;
        return true;
    }
    error = EEXIST;
    return false;
}

// The folder as the diagnostics show it.
std::string shown_folder(std::size_t folder) {
    const std::string& path = sys::folder_path(folder);
    return path.empty() ? std::string(".") : path;
}

// Whether `r`, an existing regular file, is the run's input file: the same
// file, or, in a folder that ignores letter case, the input's name there
// under another spelling (some such file systems number each spelling anew).
bool is_input(const Result& r) {
    sys::FileId id;
    if (!sys::input_identity(id)) return false;
    if (r.found.id == id) return true;
    if (!input_looked_up) {
        input_looked_up = true;
        input_placed = sys::input_place(input_folder, input_base);
    }
    return input_placed && r.folder == input_folder && r.base != input_base &&
           fold_case(r.base) == fold_case(input_base) && sys::holds_as_one(r.folder, input_base, r.base);
}

// Ends the run: the result names `a` and `b` lead to one file.
[[noreturn]] void one_file(const std::string& a, const std::string& b) {
    fatal("result files " + a + " and " + b + " lead to one file");
}

// The key under which a result in `folder` whose name there folds to
// `folded` is filed in by_entry.
std::size_t entry_key(std::size_t folder, const std::string& folded) {
    return std::hash<std::string>{}(folded) ^ (folder * static_cast<std::size_t>(0x9E3779B9u));
}

// The position of the result named `name`, or results.size().
std::size_t position_of(const std::string& name) {
    const auto [first, last] = result_index.equal_range(std::hash<std::string>{}(name));
    for (auto it = first; it != last; ++it)
        if (results[it->second].name == name) return it->second;
    return results.size();
}

// Ends the run when `r` leads to a file that an earlier result leads to as
// well (through links to files or to folders, or names that its folder holds
// as one): the later one would lose the earlier one's content. Two names of
// one existing file are one name there unless the file has other names (hard
// links, which the renames split) and both are replaced. Devices and pipes
// take what comes. `folded` is r's name in its folder as folded.
void check_one_file(const Result& r, const std::string& folded) {
    if (r.found.exists && !r.found.regular) return;
    const Result* earlier = nullptr;
    if (r.found.exists) {
        const auto [first, last] = by_file.equal_range({r.found.id.device, r.found.id.number});
        for (auto it = first; it != last && !earlier; ++it) {
            const Result& other = results[it->second];
            if (r.found.in_place || other.found.in_place || r.found.links <= 1) earlier = &other;
        }
    }
    if (!earlier && !r.found.through_name) {
        const auto [first, last] = by_entry.equal_range(entry_key(r.folder, folded));
        for (auto it = first; it != last && !earlier; ++it) {
            const Result& other = results[it->second];
            if (other.folder != r.folder || (other.base != r.base && fold_case(other.base) != folded)) continue;
            if (other.base == r.base || sys::holds_as_one(r.folder, other.base, r.base)) earlier = &other;
        }
    }
    if (earlier) one_file(earlier->name, r.name);
}

// Claims the memory that one more result takes in the set's tables (the
// entry, its names, its place in the lookups, room to grow), so that a run
// that cannot hold them ends with the memory diagnostic before it uses it.
void claim_room_for(const std::string& name) {
    results_bytes += 2 * sizeof(Result) + 4 * name.size() + 256;
    results_claim.claim(results_bytes, 1);
    if (results.size() == results.capacity()) {
        results.reserve(2 * results.size() + 16);
        unchecked.reserve(results.capacity());
    }
    for (auto* index : {&result_index, &by_entry})
        if (static_cast<float>(index->size() + 1) > static_cast<float>(index->bucket_count()) * index->max_load_factor())
            index->reserve(2 * index->size() + 16);
}

Result& add(std::string_view given) {
    const std::string name = resolve_file_name(given);
    if (const std::size_t known = position_of(name); known < results.size()) return results[known];
    if (name.find('\0') != std::string::npos) {
        // A name the file system cannot take whole; show the zero bytes.
        std::string shown;
        for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        fatal("cannot create result file (its name holds a zero byte)", shown);
    }
    claim_room_for(name);
    Result r;
    r.name = name;
    // Whatever would make the file impossible to put in place is found now,
    // before the analysis: a name that cannot stand (too long, a file where a
    // folder should be, one the folder refuses), a folder in the way, a file
    // that may not be replaced.
    if (const int why = sys::acceptable_name(name); why != 0) fatal("cannot create result file", name, why);
    if (const int why = sys::examine(name, r.folder, r.base, r.found); why != 0)
        fatal("cannot create result file", name, why);
    if (r.found.directory) fatal("cannot create result file", name, EISDIR);
    // The input is never written: the run stops once every name is given.
    r.input = r.found.exists && r.found.regular && is_input(r);
    if (r.input && input_name.empty()) input_name = name;
    if (!r.input && !r.found.in_place) {
        int refused = r.found.exists ? r.found.refused : 0;  // why the file may not be replaced
        int created = 0;
        if (refused == 0 && !create_temp(r, created)) refused = created;
        if (refused != 0) {
            // Where the folder refuses the temporary, or refuses to let it
            // replace the file, but the existing file may be written, it is
            // written in place.
            const bool permission = refused == EACCES || refused == EPERM;
            if (!(permission && r.found.exists && r.found.regular &&
                  sys::writable_in_place(r.folder, r.base, r.found)))
                fatal("cannot create result file", name, refused);
            r.temp.clear();
            r.found.in_place = true;
        }
    }
    const std::string folded = fold_case(r.base);
    if (!r.input) check_one_file(r, folded);
    const std::size_t position = results.size();
    if (!r.found.exists && !r.temp.empty()) unchecked.push_back(position);
    if (r.found.exists && r.found.regular) by_file.emplace(std::pair{r.found.id.device, r.found.id.number}, position);
    if (!r.found.through_name) by_entry.emplace(entry_key(r.folder, folded), position);
    result_index.emplace(std::hash<std::string>{}(name), position);
    results.push_back(std::move(r));
    return results.back();
}

// Removes every temporary file of the set (with `remove_temps`), empties it
// and lets its folders go.
void clear_results(bool remove_temps) noexcept {
    {
        Held held;
        forget_temps(remove_temps);
    }
    results.clear();
    result_index.clear();
    by_entry.clear();
    unchecked.clear();
    by_file.clear();
    results_claim.release();
    results_bytes = 0;
    input_looked_up = input_placed = false;
    input_base.clear();
    sys::close_folders();
}

// Ends the run on `what` failing for the result file `file` with `error`, or
// on another program having changed that file under the run.
[[noreturn]] void file_failed(std::string_view what, const std::string& file, int error) {
    if (error == sys::file_changed) fatal("result file changed by another program", file);
    fatal(what, file, error);
}

// Ends the run on a failure of the commit, with the set's remaining
// temporaries removed; `holding` when the signals are held for the renames.
[[noreturn]] void commit_failed(std::string_view what, std::string file, int error, bool holding = false) {
    clear_results(true);
    if (holding && !run_active) sys::release_interrupts();
    file_failed(what, file, error);
}

// Forgets the run's input and whether its set was committed.
void forget_run() noexcept {
    input_name.clear();
    sys::note_input({}, nullptr);
    set_committed.store(false);
}

}  // namespace

namespace sys {

void remove_temporaries() noexcept {
    for (TempNode* node = temp_list.load(); node; node = node->next)
        if (const char* name = node->name.load()) remove_file(node->folder, name, node->id);
}

bool committed() noexcept { return set_committed.load(); }

}  // namespace sys

void handle_interrupts() {
    sys::install_handlers();
    run_active = true;
}

void run_ends_process() { process_ends = true; }

void add_result(std::string_view name) { add(name); }

std::string result_that_is_input() { return input_name; }

void check_result_names() {
    // Folder by folder, in the order the names were given; the first name
    // refused is the one reported.
    std::vector<std::size_t> order;  // the folders, by their first new name
    std::unordered_map<std::size_t, std::vector<std::size_t>> in_folder;
    for (std::size_t position : unchecked) {
        auto& positions = in_folder[results[position].folder];
        if (positions.empty()) order.push_back(results[position].folder);
        positions.push_back(position);
    }
    unchecked.clear();
    std::size_t first_refused = results.size();
    int why = 0;
    for (std::size_t folder : order) {
        const std::vector<std::size_t>& positions = in_folder[folder];
        std::vector<const std::string*> bases;
        bases.reserve(positions.size());
        for (std::size_t position : positions) bases.push_back(&results[position].base);
        std::size_t refused = 0, same_as = 0;
        const int error = sys::takes_names(folder, bases, refused, same_as);
        if (error == sys::names_one_file && same_as < positions.size())
            one_file(results[positions[same_as]].name, results[positions[refused]].name);
        if (error != 0 && positions[refused] < first_refused) {
            first_refused = positions[refused];
            why = error == sys::names_one_file ? EEXIST : error;
        }
    }
    if (why != 0) fatal("cannot create result file", results[first_refused].name, why);
}

void commit_results(std::string_view lock_for) {
    if (results.empty()) return;
    for (const Result& r : results)
        if (!r.written) fatal("result file not written", r.name);
    check_result_names();
    const std::string lock_name = lock_for.empty() ? results.front().name : resolve_file_name(lock_for);
    std::size_t lock_folder = 0;
    if (const int error = sys::open_folder(sys::directory_of(lock_name), lock_folder); error != 0)
        commit_failed("cannot lock the result folder", sys::directory_of(lock_name), error);
    sys::FolderLock lock;
    if (const int error = lock.take(lock_folder); error != 0)
        commit_failed("cannot lock the result folder", shown_folder(lock_folder), error);
    // Every file checked to be the run's own, on the disk and with its final
    // attributes before the first rename; a failure here still leaves every
    // earlier file as it was.
    for (const Result& r : results) {
        if (r.temp.empty()) continue;
        if (const int error = sys::make_final(r.folder, r.temp, r.temp_id, r.found); error != 0)
            commit_failed("cannot write result file", r.name, error);
    }
    // What would make a rename fail now (another user's file put at a name
    // in a folder with the sticky bit, an immutable file) ends the run here,
    // with nothing replaced.
    for (const Result& r : results) {
        if (r.temp.empty()) continue;
        if (const int error = sys::replaceable_now(r.folder, r.base); error != 0)
            commit_failed("cannot replace result file", r.name, error);
    }
    // From the first rename on the run is committed: a signal is held back
    // until the run ends and then dropped, within a run; in a test that
    // calls this alone, only while the set is put in place.
    sys::hold_interrupts();
    if (run_active) set_committed.store(true);
    std::vector<std::size_t> folders;  // that received a rename, each once
    std::unordered_set<std::size_t> seen;
    for (Result& r : results) {
        if (r.temp.empty()) continue;
        if (const int error = sys::replace(r.folder, r.temp, r.temp_id, r.base, r.found); error != 0)
            commit_failed("cannot replace result file", r.name, error, true);
        r.node->name.store(nullptr);  // no longer the run's to remove
        r.temp.clear();
        if (seen.insert(r.folder).second) folders.push_back(r.folder);
    }
    for (std::size_t folder : folders)
        if (const int error = sys::sync_folder(folder); error != 0)
            commit_failed("cannot write result folder", shown_folder(folder), error, true);
    clear_results(false);
    if (!run_active) sys::release_interrupts();
}

void discard_results() noexcept { clear_results(true); }

int end_run(int status) noexcept {
    status = finish_output(status);
    if (run_active) {
        if (set_committed.load()) {
            // The signals held since the commit are dropped; where the process
            // ends with the run they stay held until it has exited, so that
            // none can change the outcome.
            sys::drop_held_interrupts();
            if (!process_ends) {
                sys::restore_handlers();
                sys::release_interrupts();
            }
        } else {
            sys::restore_handlers();
        }
    }
    run_active = false;
    forget_run();
    return status;
}

void reset_run_state() noexcept {
    clear_results(true);
    forget_run();
}

// ---- Writing one result file -----------------------------------------------------------

OutputFile::~OutputFile() {
    // Only a run that is ending anyway gets here with the file open; its
    // temporary goes with the rest of the set.
    if (file_) std::fclose(file_);
}

void OutputFile::open(std::string_view name) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    len_ = 0;
    Result& r = add(name);
    name_ = r.name;
    index_ = position_of(r.name);
    if (r.input) fatal("cannot create result file (it is the input file)", name_);
    int error = 0;
    file_ = r.temp.empty() ? sys::open_in_place(r.folder, r.base, r.name, r.found, error)
                           : sys::open_temporary(r.folder, r.temp, r.temp_id, error);
    if (!file_) file_failed("cannot create result file", name_, error);
    results[index_].written = false;
}

void OutputFile::flush_buffer() {
    if (len_ == 0) return;
    if (std::fwrite(buf_, 1, len_, file_) != len_) fatal("cannot write result file", name_, errno);
    len_ = 0;
}

void OutputFile::write_direct(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        fatal("cannot write result file", name_, errno);
}

void OutputFile::close() {
    flush_buffer();
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fflush(f) != 0 || std::ferror(f)) {
        const int err = errno;
        std::fclose(f);
        fatal("cannot write result file", name_, err);
    }
    // The content goes to the disk before the file is put in place, so that
    // a loss of power cannot leave an empty file under a result name.
    if (const int err = sys::start_to_disk(f, !results[index_].temp.empty()); err != 0) {
        std::fclose(f);
        fatal("cannot write result file", name_, err);
    }
    if (std::fclose(f) != 0) fatal("cannot close result file", name_, errno);
    results[index_].written = true;
}

}  // namespace platform
