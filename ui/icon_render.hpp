#pragma once
// The icon the inventory shows for one item key, made at once on the calling thread: what the
// command line's icon command writes, so an install can be checked without opening a save.

#include <filesystem>
#include <optional>
#include <string>

#include "ui/xray_assets.hpp"

namespace tarvelle {

inline constexpr int MAX_RENDERED_ICON_SIZE = 1024;

struct IconRenderRequest {
    std::string release_id;
    // The install alone; none: the catalog shipped with the program and the installed games' donors.
    std::optional<std::filesystem::path> game_dir;
    std::string key;
    int size = ITEM_ICON_SIZE;
};

struct RenderedIcon {
    ResolvedIcon icon;
    // "install", "archives", "bundle", or empty without a catalog.
    std::string catalog_origin;
};

// Throws SaveError (no such install, size out of range) or the release lookup's LookupError.
[[nodiscard]] RenderedIcon render_item_icon(const IconRenderRequest& request, IconDonors& donors);

}  // namespace tarvelle
