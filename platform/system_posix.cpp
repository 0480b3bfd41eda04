// What Linux gives the platform unit, apart from the result files.
#if defined(__linux__)

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/system.h"
#include "platform/unicodefold.h"

namespace platform::sys {

void write_bytes_as_they_are(std::FILE*) {}

std::size_t default_memory_limit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    // The check keeps pages times page within size_t; dividing by 20 before multiplying by 17
    // takes 85 % without overflowing. For example, 4,000,000 pages of 4096 bytes give 200,000 × 17
    // × 4096 = 13,926,400,000 bytes.
    if (pages > 0 && page > 0 &&
        static_cast<unsigned long long>(pages) <=
            std::numeric_limits<std::size_t>::max() / static_cast<unsigned long long>(page))
        return static_cast<std::size_t>(pages) / 20 * 17 * static_cast<std::size_t>(page);
    // Reached when sysconf fails with -1 or the memory exceeds size_t.
    return std::numeric_limits<std::size_t>::max();
}

double seconds_since_midnight() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    std::time_t now = tv.tv_sec;
    struct tm local;
    localtime_r(&now, &local);
    // Microseconds add the fraction, so 13:05:07.250 gives 46800 + 300 + 7 + 0.25 = 47107.25.
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(tv.tv_usec) / 1.0e6;
}

std::string in_home(std::string name) {
    if (name.size() >= 2 && name[0] == '~' && name[1] == '/') {
        // substr(1) keeps the slash, so "~/a" with HOME "/h" becomes "/h/a"; an unset HOME leaves
        // the name unchanged.
        if (const char* home = std::getenv("HOME")) return std::string(home) + name.substr(1);
    }
    return name;
}

bool names_ignore_case() { return false; }

std::string fold_case(std::string_view name) { return fold_utf8(name); }

std::FILE* open_for_reading(const std::string& name, int& error) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) {
        // Falls back to ENOENT so that a failure always reports a nonzero error.
        error = errno != 0 ? errno : ENOENT;
        return nullptr;
    }
    // A directory opens for reading on Linux but holds no text.
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        error = EISDIR;
        return nullptr;
    }
    return file;
}

}  // namespace platform::sys

#endif  // __linux__
