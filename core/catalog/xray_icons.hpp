#pragma once
// Where an X-Ray item's inventory icon is: the texture atlas of the install its catalog came from
// (a loose DDS file under gamedata, else the install's asset archives) and the item's rectangle of
// 50-pixel grid cells in it. Read only; no game file is written or copied.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/catalog.hpp"
#include "core/catalog/xray_items.hpp"
#include "core/codecs/dds.hpp"

namespace tarvelle {

inline constexpr std::int64_t ICON_CELL_SIZE = 50;
// The largest decodable uncompressed image with its header and a full chain of smaller images.
inline constexpr std::size_t MAX_ATLAS_FILE_SIZE = std::size_t{96} << 20;

// The definition's texture, or the default one; "\" turned into "/" and trimmed.
[[nodiscard]] std::string icon_texture_name(const ItemDefinition& definition);

// A loose atlas exists only under a source root named gamedata (any case): textures/{name},
// {name}, then textures/ui/{file name}, ".dds" appended unless the name ends so. The first regular
// file wins.
[[nodiscard]] std::optional<std::filesystem::path> find_atlas_file(const std::filesystem::path& source_root,
                                                                   std::string_view texture);
// None when the file cannot be read or is no decodable image (logged).
[[nodiscard]] std::optional<RgbaImage> read_atlas_file(const std::filesystem::path& path);
// The texture from the install's asset archives, decoded; none when no archive has it.
[[nodiscard]] std::optional<RgbaImage> read_archive_atlas(const std::filesystem::path& source_root,
                                                          std::string_view texture);

// The item's rectangle in pixels; none without both cell coordinates.
struct IconCell {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const IconCell&, const IconCell&) = default;
};
[[nodiscard]] std::optional<IconCell> icon_cell(const ItemDefinition& definition);

// The rectangle copied out of the atlas, parts outside it transparent; none when it starts right
// of or below the atlas, or lies wholly outside it.
[[nodiscard]] std::optional<RgbaImage> crop_atlas(const RgbaImage& atlas, const IconCell& cell);

}  // namespace tarvelle
