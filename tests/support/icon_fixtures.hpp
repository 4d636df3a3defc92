#pragma once
// Texture atlases and small installs for the icon tests: uncompressed DDS files written from known
// pixels, an atlas whose every 50-pixel cell has a colour of its own, and a loose install whose
// items point into it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/codecs/dds.hpp"

namespace tarvelle::test {

// An uncompressed 32-bit DDS (A8R8G8B8) of the image.
[[nodiscard]] Bytes dds_rgba32(const RgbaImage& image);

// An S3TC file ("DXT1", "DXT3" or "DXT5") of width × height pixels whose blocks are random bytes:
// any bytes are a valid block, so every palette mode occurs.
[[nodiscard]] Bytes random_dxt_dds(const char (&fourcc)[5], std::uint32_t width, std::uint32_t height,
                                   std::uint32_t seed);

// The colour every pixel of atlas cell (x, y) has: red x × 4, green y × 4, blue 200, opaque.
[[nodiscard]] std::array<std::uint8_t, 4> cell_colour(std::int64_t x, std::int64_t y);
// width × height pixels, cells coloured by cell_colour.
[[nodiscard]] RgbaImage cell_atlas(std::uint32_t width, std::uint32_t height);

struct IconItem {
    std::string key;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 1;
    std::int64_t height = 1;
};

// A loose install under `root`: one weapon section per item in gamedata/configs, and, when
// `atlas` is not empty, gamedata/textures/ui/ui_icon_equipment.dds. Returns root / "gamedata".
std::filesystem::path write_icon_install(const std::filesystem::path& root,
                                         const std::vector<IconItem>& items, const RgbaImage& atlas);

}  // namespace tarvelle::test
