#pragma once
// Where this program is willing to load Valve's libsteam_api from.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/search_context.hpp"

namespace tarvelle {

// "libsteam_api.so"; on Windows "steam_api64.dll", "steam_api.dll".
[[nodiscard]] std::vector<std::string_view> steam_library_names(bool windows);

// libsteam_api from a place whose name this program chose: an installed game's
// directory (its manifest's checked installdir) and its bin, Binaries and
// _CommonRedist folders, then the bundle's own vendor/. Never the current
// directory, a helper's directory or a path from the environment: the library
// runs inside this process.
[[nodiscard]] std::optional<std::filesystem::path> locate_libsteam_api(
    const SearchContext& context = {},
    const std::optional<std::filesystem::path>& bundle_root = std::nullopt);

}  // namespace tarvelle
