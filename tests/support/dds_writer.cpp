/*
 * Builds DDS files in memory: a pixel format comes from dds_fourcc or dds_rgb, and dds_file writes
 * it into a fixed-size header in front of the caller's data. The format's flags decide which
 * meaning the header's size field gets. Nothing compares the data with the width and height, so a
 * test can also describe an image that its data does not fill.
 */
#include "tests/support/dds_writer.hpp"

#include <stdexcept>

namespace tarvelle::test {

namespace {
constexpr std::uint32_t DDSD_CAPS = 0x1;
constexpr std::uint32_t DDSD_HEIGHT = 0x2;
constexpr std::uint32_t DDSD_WIDTH = 0x4;
constexpr std::uint32_t DDSD_PITCH = 0x8;
constexpr std::uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr std::uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr std::uint32_t DDPF_FOURCC = 0x4;
constexpr std::uint32_t DDPF_RGB = 0x40;
constexpr std::uint32_t DDSCAPS_TEXTURE = 0x1000;
}  // namespace

DdsPixelFormat dds_fourcc(std::string_view four) {
    if (four.size() != 4) {
        throw std::invalid_argument("a FourCC has four bytes");
    }
    DdsPixelFormat format;
    format.flags = DDPF_FOURCC;
    for (std::size_t i = 0; i < 4; ++i) {
        format.fourcc[i] = static_cast<std::uint8_t>(four[i]);
    }
    return format;
}

DdsPixelFormat dds_rgb(std::uint32_t bit_count, std::array<std::uint32_t, 4> masks) {
    // A zero alpha mask means no alpha: dds_bgr24 ends up with flags 0x40, dds_bgra32 with 0x41.
    return {.flags = DDPF_RGB | (masks[3] != 0 ? DDPF_ALPHAPIXELS : 0),
            .fourcc = {},
            .bit_count = bit_count,
            .masks = masks};
}

DdsPixelFormat dds_bgr24() {
    // Masks apply to the pixel read as a little-endian number, so red at 0xFF0000 is the third
    // byte in memory.
    return dds_rgb(24, {0xFF0000, 0x00FF00, 0x0000FF, 0});
}

DdsPixelFormat dds_bgra32() {
    return dds_rgb(32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
}

Bytes dds_file(std::uint32_t width, std::uint32_t height, const DdsPixelFormat& format, ByteView data,
               std::uint32_t pitch) {
    const bool compressed = (format.flags & DDPF_FOURCC) != 0;
    // Four magic bytes plus the 124-byte header; fields not stored below stay zero.
    Bytes out(128, 0);
    out[0] = 'D';
    out[1] = 'D';
    out[2] = 'S';
    out[3] = ' ';
    store_le<std::uint32_t>(out, 4, 124);
    store_le<std::uint32_t>(out, 8,
                            DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT |
                                (compressed ? DDSD_LINEARSIZE : DDSD_PITCH));
    store_le<std::uint32_t>(out, 12, height);
    store_le<std::uint32_t>(out, 16, width);
    // The pitch is written as given, not worked out from width and bit count.
    store_le<std::uint32_t>(out, 20, compressed ? static_cast<std::uint32_t>(data.size()) : pitch);
    // The pixel format block gives its own size: it starts at 76 and ends at 76 + 32 = 108, where
    // the caps follow.
    store_le<std::uint32_t>(out, 76, 32);
    store_le<std::uint32_t>(out, 80, format.flags);
    for (std::size_t i = 0; i < 4; ++i) {
        out[84 + i] = format.fourcc[i];
    }
    store_le<std::uint32_t>(out, 88, format.bit_count);
    for (std::size_t i = 0; i < 4; ++i) {
        store_le<std::uint32_t>(out, 92 + 4 * i, format.masks[i]);
    }
    store_le<std::uint32_t>(out, 108, DDSCAPS_TEXTURE);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace tarvelle::test
