#pragma once
// Finding what Steam Cloud access needs on this machine: the
// SteamCloudFileManager helper program and Valve's libsteam_api. Finding runs
// no shell and reads nothing but directory listings and file status; an
// AppImage helper is unpacked once into the editor's cache so no FUSE is
// needed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/search_context.hpp"

namespace tarvelle {

inline constexpr std::string_view HELPER_ENV = "STALKER2_STEAM_HELPER";

// The helper program, or none; never fails.
[[nodiscard]] std::optional<std::filesystem::path> discover_helper(const SearchContext& context = {});

// Why discover_helper finds nothing, in one line for the diagnostic report.
[[nodiscard]] std::string helper_absence_reason(const SearchContext& context = {});

// Unpacks the AppImage into "<cache_root>/{stem}-{size}-{mtime_ns}" (once per
// file version) and returns its squashfs-root. The cache root defaults to
// "<user_data_dir>/helper-cache". Throws SteamCloudError.
[[nodiscard]] std::filesystem::path extract_appimage(
    const std::filesystem::path& appimage,
    const std::optional<std::filesystem::path>& cache_root = std::nullopt);

struct HelperCommand {
    std::filesystem::path executable;
    std::filesystem::path library_dir;  // goes on the helper's library search path
};
// Throws SteamCloudError.
[[nodiscard]] HelperCommand resolve_helper_command(
    const std::filesystem::path& helper,
    const std::optional<std::filesystem::path>& cache_root = std::nullopt);

}  // namespace tarvelle
