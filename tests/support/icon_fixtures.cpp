/*
 * Builds icon test input from known pixels or a seed, so a test can work out the expected result
 * itself. A cell atlas takes each pixel's colour from its 50-pixel cell, dds_rgba32 turns such an
 * image into a DDS file, and write_icon_install stores that beside a generated item configuration.
 * The random S3TC files stand apart and depend only on their arguments.
 */
#include "tests/support/icon_fixtures.hpp"

#include <fstream>
#include <stdexcept>
#include <string_view>

#include "tests/support/dds_writer.hpp"

namespace tarvelle::test {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces an existing file. A failed open also leaves the
// stream bad, so the one check after the write covers both.
void write_file(const fs::path& path, const void* data, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

Bytes dds_rgba32(const RgbaImage& image) {
    Bytes bgra;
    bgra.reserve(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        // Swaps red and blue and keeps alpha: R, G, B, A becomes B, G, R, A.
        bgra.insert(bgra.end(),
                    {image.pixels[i + 2], image.pixels[i + 1], image.pixels[i], image.pixels[i + 3]});
    }
    return dds_file(image.width, image.height, dds_bgra32(), bgra);
}

Bytes random_dxt_dds(const char (&fourcc)[5], std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    const std::size_t block = std::string_view(fourcc) == "DXT1" ? 8 : 16;
    // Sides round up to whole 4×4 blocks: 5×5 pixels need 2×2 blocks, 32 bytes for DXT1.
    Bytes blocks(std::size_t{(width + 3) / 4} * ((height + 3) / 4) * block);
    // The + 1 keeps seed 0 from giving state 0, which the xors and shifts below could never leave.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& byte : blocks) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return dds_file(width, height, dds_fourcc(fourcc), blocks);
}

std::array<std::uint8_t, 4> cell_colour(std::int64_t x, std::int64_t y) {
    // The casts wrap at 256, so cells 64 apart in a row or column share a colour.
    return {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 200, 255};
}

RgbaImage cell_atlas(std::uint32_t width, std::uint32_t height) {
    RgbaImage out{.width = width,
                  .height = height,
                  .pixels = PixelBytes(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Integer division picks the cell: pixel (120, 49) lies in cell (2, 0) and gets 8, 0,
            // 200, 255.
            const auto colour = cell_colour(x / 50, y / 50);
            std::copy(colour.begin(), colour.end(), out.pixels.begin() + (std::size_t{y} * width + x) * 4);
        }
    }
    return out;
}

fs::path write_icon_install(const fs::path& root, const std::vector<IconItem>& items,
                            const RgbaImage& atlas) {
    std::string config;
    for (const IconItem& item : items) {
        config += "[" + item.key + "]\nclass = WP_AK74\ninv_name = " + item.key + "\ninv_weight = 1\n" +
                  "inv_grid_x = " + std::to_string(item.x) + "\ninv_grid_y = " + std::to_string(item.y) +
                  "\ninv_grid_width = " + std::to_string(item.width) +
                  "\ninv_grid_height = " + std::to_string(item.height) + "\n";
    }
    const fs::path gamedata = root / "gamedata";
    write_file(gamedata / "configs" / "weapons" / "w_items.ltx", config.data(), config.size());
    if (!atlas.empty()) {
        const Bytes dds = dds_rgba32(atlas);
        write_file(gamedata / "textures" / "ui" / "ui_icon_equipment.dds", dds.data(), dds.size());
    }
    return gamedata;
}

}  // namespace tarvelle::test
