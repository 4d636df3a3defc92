/*
 * Finds an item's icon atlas, decodes it and cuts the icon out. The texture name from
 * icon_texture_name leads to a loose file or to the asset archives, and both ways end in the same
 * DDS decoding. icon_cell turns the item's grid numbers into pixels, which crop_atlas then applies
 * to the decoded image. The functions share no state, and what cannot be found or used comes back
 * as an empty optional.
 */
#include "core/catalog/xray_icons.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/base/small_files.hpp"
#include "core/base/text.hpp"
#include "core/catalog/xray_archive.hpp"
#include "core/catalog/xray_log.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

bool ends_with_dds(std::string_view name) {
    return name.size() >= 4 && ascii_iequals(name.substr(name.size() - 4), ".dds");
}

// Turns a decoding exception into a logged empty result, so one broken atlas does not stop the
// caller. The second argument only names the atlas in the log.
std::optional<RgbaImage> decode(ByteView bytes, const std::string& what) {
    try {
        return decode_dds(bytes);
    } catch (const std::exception& error) {
        detail::xray_catalog_log().info("atlas {} is not usable: {}", what, error.what());
        return std::nullopt;
    }
}

}  // namespace

std::string icon_texture_name(const ItemDefinition& definition) {
    std::string name = definition.icon_texture().value_or(std::string(DEFAULT_ICON_TEXTURE));
    std::replace(name.begin(), name.end(), '\\', '/');
    return trimmed(name);
}

std::optional<fs::path> find_atlas_file(const fs::path& source_root, std::string_view texture) {
    // The last path component is compared, so a root written with a trailing slash has an empty
    // file name and does not match.
    if (!ascii_iequals(source_root.filename().string(), "gamedata")) {
        return std::nullopt;
    }
    std::string name(trim_view(texture));
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!ends_with_dds(name)) {
        name += ".dds";
    }
    // Dropping the root matters because joining an absolute path with "/" would replace the source
    // root instead of extending it.
    const fs::path relative = fs::path(name).relative_path();
    // A name from a configuration file never leads out of the install.
    for (const fs::path& part : relative) {
        if (part == "..") {
            return std::nullopt;
        }
    }
    // For "a/b" the order is textures/a/b.dds, a/b.dds, then textures/ui/b.dds, all under the
    // source root.
    for (const fs::path& candidate : {source_root / "textures" / relative, source_root / relative,
                                      source_root / "textures" / "ui" / relative.filename()}) {
        // With an error code the status query does not throw for a missing or unreadable
        // candidate; the loop just moves on to the next one.
        std::error_code error;
        // Only regular files, and never a link out of the install.
        if (fs::is_regular_file(fs::symlink_status(candidate, error))) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<RgbaImage> read_atlas_file(const fs::path& path) {
    const auto bytes = read_small_file(path, MAX_ATLAS_FILE_SIZE);
    if (!bytes) {
        detail::xray_catalog_log().info("atlas {} cannot be read", path.string());
        return std::nullopt;
    }
    // The view borrows the buffer read above, which stays alive until decoding has returned.
    return decode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                  path.string());
}

std::optional<RgbaImage> read_archive_atlas(const fs::path& source_root, std::string_view texture) {
    const auto bytes = read_xray_asset(source_root, trim_view(texture));
    // An absent texture is not logged here, unlike an unreadable loose file.
    if (!bytes) {
        return std::nullopt;
    }
    return decode(*bytes, std::string(texture) + " in " + source_root.string());
}

std::optional<IconCell> icon_cell(const ItemDefinition& definition) {
    if (!definition.icon_x() || !definition.icon_y()) {
        return std::nullopt;
    }
    // Cell counts come from outside files: anything beyond the largest decodable image cannot be
    // inside an atlas, so it is held there instead of overflowing.
    static constexpr std::int64_t limit = 1 << 24;
    const auto cells = [](std::int64_t value) { return std::clamp<std::int64_t>(value, -limit, limit); };
    // A cell at 3, 2 that is two wide and has no height gives x 150, y 100, width 100 and height
    // 50. Zero or negative sizes also count as one cell.
    return IconCell{
        .x = cells(*definition.icon_x()) * ICON_CELL_SIZE,
        .y = cells(*definition.icon_y()) * ICON_CELL_SIZE,
        .width = std::max<std::int64_t>(1, cells(definition.width().value_or(1))) * ICON_CELL_SIZE,
        .height = std::max<std::int64_t>(1, cells(definition.height().value_or(1))) * ICON_CELL_SIZE};
}

std::optional<RgbaImage> crop_atlas(const RgbaImage& atlas, const IconCell& cell) {
    const auto atlas_width = static_cast<std::int64_t>(atlas.width);
    const auto atlas_height = static_cast<std::int64_t>(atlas.height);
    if (atlas.empty() || cell.x >= atlas_width || cell.y >= atlas_height) {
        return std::nullopt;
    }
    // These four edges are the part of the rectangle inside the atlas. A cell at x -50 with width
    // 100 keeps the columns 0 to 50.
    const std::int64_t left = std::max<std::int64_t>(cell.x, 0);
    const std::int64_t top = std::max<std::int64_t>(cell.y, 0);
    const std::int64_t right = std::min(cell.x + cell.width, atlas_width);
    const std::int64_t bottom = std::min(cell.y + cell.height, atlas_height);
    if (left >= right || top >= bottom) {
        return std::nullopt;
    }
    // No real icon is larger than its atlas; a larger rectangle would only allocate transparency.
    const std::int64_t width = std::min(cell.width, atlas_width);
    // The output keeps the cell's own size, not that of the visible part, so an icon that
    // overhangs the atlas keeps its proportions.
    const std::int64_t height = std::min(cell.height, atlas_height);
    RgbaImage out{.width = static_cast<std::uint32_t>(width),
                  .height = static_cast<std::uint32_t>(height),
                  .pixels = PixelBytes(static_cast<std::size_t>(width * height * 4), 0)};
    const std::int64_t copy_right = std::min(right, cell.x + width);
    const std::int64_t copy_bottom = std::min(bottom, cell.y + height);
    for (std::int64_t y = top; y < copy_bottom; ++y) {
        const auto* from = atlas.pixels.data() + static_cast<std::size_t>((y * atlas_width + left) * 4);
        // Rows are placed relative to the cell, four bytes a pixel. With the cell at x -50, atlas
        // column 0 lands in output column 50 and the columns before it stay transparent.
        auto* to = out.pixels.data() + static_cast<std::size_t>(((y - cell.y) * width + (left - cell.x)) * 4);
        std::memcpy(to, from, static_cast<std::size_t>((copy_right - left) * 4));
    }
    return out;
}

}  // namespace tarvelle
