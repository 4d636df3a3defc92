/*
 * Reads one string value in two steps, first its size and then its data, and converts it from
 * UTF-16 to UTF-8; builds without Windows always get none.
 */
#include "core/platform/windows_registry.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#endif

namespace tarvelle {

#if defined(_WIN32)

std::optional<std::string> read_registry_steam_path() {
    DWORD bytes = 0;
    constexpr auto KEY = L"Software\\Valve\\Steam";
    if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"SteamPath", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    // One spare zeroed element keeps the buffer terminated: 10 bytes give 6 elements.
    std::vector<wchar_t> wide(bytes / sizeof(wchar_t) + 1);
    if (RegGetValueW(HKEY_CURRENT_USER, KEY, L"SteamPath", RRF_RT_REG_SZ, nullptr, wide.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    // The length includes the terminator, so 1 means a blank value and 0 a failed conversion.
    if (length <= 1) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, text.data(), length, nullptr, nullptr);
    // Drops the terminator that the conversion wrote into the string.
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

#else

std::optional<std::string> read_registry_steam_path() {
    return std::nullopt;  // no registry on this system
}

#endif

}  // namespace tarvelle
