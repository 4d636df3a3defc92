// Placeholder until helper discovery lands.
#include "core/platform/cloud_helper.hpp"

#include "core/base/errors.hpp"

namespace tarvelle {

std::optional<std::filesystem::path> discover_helper(const SearchContext&) {
    return std::nullopt;
}
std::filesystem::path extract_appimage(const std::filesystem::path& appimage,
                                       const std::optional<std::filesystem::path>&) {
    throw SteamCloudError("AppImage не найден: " + appimage.string());
}
HelperCommand resolve_helper_command(const std::filesystem::path& helper,
                                     const std::optional<std::filesystem::path>&) {
    return {helper, helper.parent_path()};
}

}  // namespace tarvelle
