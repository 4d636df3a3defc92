/*
 * Answers questions about the process and the system through two sets of definitions, one on the
 * Win32 API and one on POSIX calls and /proc, of which the preprocessor keeps one. The two
 * functions after the #endif are shared and build on whichever set was compiled: expand_user asks
 * home_directory, and program_root takes the parent of executable_path. Nothing is cached, so each
 * call asks again.
 */
#include "core/base/runtime.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace tarvelle {

#ifdef _WIN32

namespace {
std::string narrow(const wchar_t* text) {
    // A length of -1 makes the count include the terminating null: "abc" gives 4, hence a string
    // of 3. A failed conversion gives 0 and an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    }
    return out;
}
}  // namespace

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A result that fills the buffer means the path was cut, so the buffer doubles and the
        // call is repeated.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::absolute(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string system_name() {
    return "Windows";
}

std::string machine_name() {
    SYSTEM_INFO info{};
    // To a 32-bit process on x64 Windows this reports AMD64, where GetSystemInfo would report
    // Intel.
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "x86";
        default:
            return "";
    }
}

std::string platform_id() {
    return "win32";
}

std::optional<std::filesystem::path> home_directory() {
    if (const wchar_t* home = _wgetenv(L"USERPROFILE"); home != nullptr && *home != L'\0') {
        return std::filesystem::path(home);
    }
    return std::nullopt;
}

std::vector<std::string> process_arguments() {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; words != nullptr && i < count; ++i) {
        out.push_back(narrow(words[i]));
    }
    // The array and its strings are one block, freed by this one call after the words were copied;
    // a null pointer is harmless here.
    LocalFree(words);
    return out;
}

#else

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path;
}

std::string system_name() {
    utsname info{};
    return uname(&info) == 0 ? std::string(info.sysname) : std::string{};
}

std::string machine_name() {
    utsname info{};
    return uname(&info) == 0 ? std::string(info.machine) : std::string{};
}

std::string platform_id() {
    return "linux";
}

std::optional<std::filesystem::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with a null `found` means that the user has no entry. The strings of `entry`
    // lie in `buffer`, so the path must be copied out before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    // Each argument ends in a null byte, and empty ones are kept: "prog\0\0x\0" gives "prog", ""
    // and "x".
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        words.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (!words.empty()) {
        words.erase(words.begin());
    }
    return words;
}

#endif

std::filesystem::path expand_user(const std::filesystem::path& path) {
    const std::string text = path.string();
    // "~name" is left alone, as only the current user's home is looked up.
    if (text.empty() || text[0] != '~' || (text.size() > 1 && text[1] != '/' && text[1] != '\\')) {
        return path;
    }
    const auto home = home_directory();
    if (!home) {
        return path;
    }
    // Both leading characters go, because operator/ would discard the home directory if the right
    // side began with a slash.
    return text.size() <= 2 ? *home : *home / text.substr(2);
}

std::filesystem::path program_root() {
    return executable_path().parent_path();
}

}  // namespace tarvelle
