#pragma once
// Which file becomes the window icon. Plain C++ so that it can be tested without a display.

#include <filesystem>
#include <optional>
#include <vector>

namespace tarvelle {

// The directory a single-file build (AppImage) unpacked itself into, when the program runs from one:
// `appdir` (the APPDIR variable) counts only when it really holds the running executable.
[[nodiscard]] std::optional<std::filesystem::path> single_file_resource_root(
    const std::optional<std::filesystem::path>& appdir, const std::filesystem::path& executable);

// The unpacked resources first, then the program's root directory.
[[nodiscard]] std::vector<std::filesystem::path> icon_resource_roots(
    const std::optional<std::filesystem::path>& unpacked_root, const std::filesystem::path& program_root);

// In each root, assets/app_icon.svg then assets/app_icon_256.png; the first regular file wins.
[[nodiscard]] std::optional<std::filesystem::path> find_window_icon(
    const std::vector<std::filesystem::path>& roots);

}  // namespace tarvelle
