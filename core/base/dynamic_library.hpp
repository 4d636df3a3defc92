#pragma once
// A shared library opened through the platform loader (dlopen / LoadLibrary).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelle {

class DynamicLibrary {
  public:
    // Opens `file` (a bare name goes through the system's library search); throws LibraryLoadError.
    [[nodiscard]] static std::shared_ptr<DynamicLibrary> open(const std::filesystem::path& file);

    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // The exported symbol, or nullptr.
    [[nodiscard]] void* symbol(const char* name) const noexcept;

    // The file the loader actually opened (empty when the system does not tell).
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  private:
    DynamicLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::filesystem::path path_;
};

// The platform's file name for a library module: "libooz.so" on Linux, "ooz.dll" on Windows.
[[nodiscard]] std::string library_file_name(std::string_view module);

}  // namespace tarvelle
