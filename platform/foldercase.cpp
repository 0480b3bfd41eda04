// Letter case folded as the folders that ignore it fold it.
#include "platform/platform.h"

#if defined(_WIN32)

#include <windows.h>

#include <string>

namespace platform {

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

}  // namespace platform

#else

#include "platform/unicodefold.h"

namespace platform {

std::string fold_case(std::string_view name) { return fold_utf8(name); }

}  // namespace platform

#endif
