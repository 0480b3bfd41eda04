// The command line and file names.
#include "platform/names.h"

#include <filesystem>
#include <string>
#include <vector>

#include "platform/results_sys.h"
#include "platform/system.h"

namespace platform {

namespace {

std::vector<std::string> command_line;

}  // namespace

void set_command_line(int argc, const char* const* argv) {
    command_line.clear();
    for (int i = 0; i < argc; ++i) command_line.emplace_back(argv[i] ? argv[i] : "");
}

std::string command_argument(int i) {
    if (i < 0 || static_cast<std::size_t>(i) >= command_line.size()) return {};
    return command_line[static_cast<std::size_t>(i)];
}

std::string resolve_file_name(std::string_view name) {
    std::size_t b = 0, e = name.size();
    while (b < e && name[b] == ' ') ++b;
    while (e > b && name[e - 1] == ' ') --e;
    return sys::in_home(std::string(name.substr(b, e - b)));
}

std::string file_name_key(std::string_view name) {
    // Repeated separators and "." parts go; ".." stays, since the folder it
    // leads back to depends on the links before it.
    const std::string path = std::filesystem::path(resolve_file_name(name)).generic_string();
    std::string key(path.size() + 1, '\0');
    std::size_t length = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) key[length++] = '/';
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (length > (absolute ? 1u : 0u)) key[length++] = '/';
            part.copy(key.data() + length, part.size());
            length += part.size();
        }
        start = end + 1;
    }
    if (length == 0) key[length++] = '.';
    key.resize(length);
    return sys::names_ignore_case() ? fold_case(key) : key;
}

std::string fold_case(std::string_view name) { return sys::fold_case(name); }

bool folder_ignores_case(const std::string& folder, const std::string& a, const std::string& b) {
    std::size_t opened = 0;
    // A folder that cannot be opened holds no result: its names fail as
    // they are named.
    if (sys::open_folder(folder == "." ? std::string() : folder.back() == '/' ? folder : folder + "/", opened) != 0)
        return false;
    return sys::holds_as_one(opened, a, b);
}

}  // namespace platform
