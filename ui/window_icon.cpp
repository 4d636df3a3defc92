/*
 * Picks the first existing icon file from an ordered list of roots. The AppImage root, if
 * accepted, is meant to be passed on as the unpacked root and so searched before the program's own
 * directory.
 */
#include "ui/window_icon.hpp"

#include <algorithm>
#include <system_error>

namespace tarvelle {

std::optional<std::filesystem::path> single_file_resource_root(
    const std::optional<std::filesystem::path>& appdir, const std::filesystem::path& executable) {
    if (!appdir || appdir->empty()) {
        return std::nullopt;
    }
    std::error_code error;
    const auto root = std::filesystem::weakly_canonical(*appdir, error);
    if (error) {
        return std::nullopt;
    }
    const auto exe = std::filesystem::weakly_canonical(executable, error);
    if (error) {
        return std::nullopt;
    }
    // Compares whole path components, so /opt/app holds /opt/app/bin/x but not /opt/app2/x. Both
    // paths are canonical by now, so symlinks can't hide a match; an executable equal to the root
    // is refused.
    const auto [root_end, exe_at] = std::mismatch(root.begin(), root.end(), exe.begin(), exe.end());
    if (root_end != root.end() || exe_at == exe.end()) {
        return std::nullopt;
    }
    return root;
}

std::vector<std::filesystem::path> icon_resource_roots(
    const std::optional<std::filesystem::path>& unpacked_root, const std::filesystem::path& program_root) {
    std::vector<std::filesystem::path> roots;
    if (unpacked_root) {
        roots.push_back(*unpacked_root);
    }
    roots.push_back(program_root);
    return roots;
}

std::optional<std::filesystem::path> find_window_icon(const std::vector<std::filesystem::path>& roots) {
    for (const auto& root : roots) {
        // Roots outrank formats: a PNG in the first root beats an SVG in the second.
        for (const char* name : {"app_icon.svg", "app_icon_256.png"}) {
            const auto candidate = root / "assets" / name;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

}  // namespace tarvelle
