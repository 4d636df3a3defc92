#pragma once
// Finding what Steam Cloud access needs on this machine: the
// SteamCloudFileManager helper program and Valve's libsteam_api. Finding runs
// no shell and reads nothing but directory listings and file status; an
// AppImage helper is unpacked once into the editor's cache so no FUSE is
// needed.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/search_context.hpp"

namespace tarvelle {

inline constexpr std::string_view HELPER_ENV = "STALKER2_STEAM_HELPER";

// The helper program, or none; never fails.
[[nodiscard]] std::optional<std::filesystem::path> discover_helper(const SearchContext& context = {});

// Unpacks the AppImage into "<cache_root>/{stem}-{size}-{mtime_ns}" (once per
// file version) and returns its squashfs-root. The cache root defaults to
// "<user_data_dir>/helper-cache". Throws SteamCloudError.
[[nodiscard]] std::filesystem::path extract_appimage(
    const std::filesystem::path& appimage, const std::optional<std::filesystem::path>& cache_root = std::nullopt);

struct HelperCommand {
    std::filesystem::path executable;
    std::filesystem::path library_dir;  // goes on the helper's library search path
};
// Throws SteamCloudError.
[[nodiscard]] HelperCommand resolve_helper_command(
    const std::filesystem::path& helper, const std::optional<std::filesystem::path>& cache_root = std::nullopt);

// "libsteam_api.so"; on Windows "steam_api64.dll", "steam_api.dll".
[[nodiscard]] std::vector<std::string_view> steam_library_names(bool windows);

// libsteam_api from a place whose name this program chose: an installed game's
// directory (its manifest's checked installdir) and its bin, Binaries and
// _CommonRedist folders, then the bundle's own vendor/. Never the current
// directory, a helper's directory or a path from the environment.
[[nodiscard]] std::optional<std::filesystem::path> locate_libsteam_api(
    const SearchContext& context = {}, const std::optional<std::filesystem::path>& bundle_root = std::nullopt);

}  // namespace tarvelle
