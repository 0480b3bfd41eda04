// What Windows gives the platform unit, apart from the result files.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/system.h"

namespace platform::sys {

// Line ends are written by the program itself; the C library must not add a
// second carriage return to a stream in text mode.
void write_bytes_as_they_are(std::FILE* stream) {
    static bool out_done = false, err_done = false;
    bool& done = stream == stderr ? err_done : out_done;
    if (done) return;
    _setmode(_fileno(stream), _O_BINARY);
    done = true;
}

std::size_t default_memory_limit() {
    // 85 % of the physical memory, and no more than the process can address.
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) {
        const unsigned long long limit = std::min(status.ullTotalPhys / 20 * 17, status.ullTotalVirtual);
        if (limit < std::numeric_limits<std::size_t>::max()) return static_cast<std::size_t>(limit);
    }
    return std::numeric_limits<std::size_t>::max();
}

double seconds_since_midnight() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond + st.wMilliseconds / 1000.0;
}

std::string in_home(std::string name) { return name; }

bool names_ignore_case() { return true; }

// The system's ANSI name in UTF-16, each character upper-cased by the
// system's own invariant table (one for one, as NTFS compares names), then
// written as UTF-8: a key, never a name to open.
std::string fold_case(std::string_view name) {
    if (name.empty()) return {};
    const int size = static_cast<int>(name.size());
    const int wide_size = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
    if (wide_size <= 0) return std::string(name);
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), size, wide.data(), wide_size);
    std::wstring upper(wide.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), wide_size, upper.data(), wide_size,
                      nullptr, nullptr, 0) != wide_size)
        upper = wide;
    const int key_size = WideCharToMultiByte(CP_UTF8, 0, upper.data(), wide_size, nullptr, 0, nullptr, nullptr);
    if (key_size <= 0) return std::string(name);
    std::string key(static_cast<std::size_t>(key_size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, upper.data(), wide_size, key.data(), key_size, nullptr, nullptr);
    return key;
}

std::FILE* open_for_reading(const std::string& name, int& error) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = EISDIR;
        return nullptr;
    }
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) error = errno != 0 ? errno : ENOENT;
    return file;
}

}  // namespace platform::sys

#endif  // _WIN32
