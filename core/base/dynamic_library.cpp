/*
 * Loads a shared library and looks up its symbols, with one of two implementations of the same
 * members compiled in: the Windows loader or dlopen. open() turns a loader failure into
 * LibraryLoadError, asks the loader which file it took and hands handle and path to a shared_ptr.
 * The destructor gives the handle back, so a pointer from symbol() may be used only while an owner
 * of the library remains.
 */
#include "core/base/dynamic_library.hpp"

#include "core/base/errors.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace tarvelle {

#ifdef _WIN32

std::shared_ptr<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& file) {
    HMODULE handle = LoadLibraryW(file.c_str());
    if (handle == nullptr) {
        throw LibraryLoadError(file.string() + ": LoadLibrary error " + std::to_string(GetLastError()));
    }
    // Room for the longest path Windows allows. On failure the call returns 0, which leaves the
    // path empty.
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(handle, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return std::shared_ptr<DynamicLibrary>(new DynamicLibrary(handle, std::filesystem::path(buffer)));
}

DynamicLibrary::~DynamicLibrary() {
    FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const char* name) const noexcept {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string library_file_name(std::string_view module) {
    return std::string(module) + ".dll";
}

#else

std::shared_ptr<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& file) {
    // Clears an error left by an earlier call, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw LibraryLoadError(reason != nullptr ? reason : file.string() + ": cannot be loaded");
    }
    std::filesystem::path actual;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        actual = map->l_name;
    }
    return std::shared_ptr<DynamicLibrary>(new DynamicLibrary(handle, std::move(actual)));
}

DynamicLibrary::~DynamicLibrary() {
    dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const noexcept {
    return dlsym(handle_, name);
}

std::string library_file_name(std::string_view module) {
    return "lib" + std::string(module) + ".so";
}

#endif

}  // namespace tarvelle
