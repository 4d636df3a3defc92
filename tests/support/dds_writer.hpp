#pragma once
// DDS files assembled from given pixel data, with a header complete enough for other readers
// (ImageMagick) as well as ours.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/bytes.hpp"

namespace tarvelle::test {

struct DdsPixelFormat {
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 4> fourcc{};
    std::uint32_t bit_count = 0;
    // Red, green, blue, alpha.
    std::array<std::uint32_t, 4> masks{};
};

// A FourCC format (flag 0x4) named by four bytes.
[[nodiscard]] DdsPixelFormat dds_fourcc(std::string_view four);
// An uncompressed format (flag 0x40, and 0x1 when the alpha mask is set).
[[nodiscard]] DdsPixelFormat dds_rgb(std::uint32_t bit_count, std::array<std::uint32_t, 4> masks);
// The usual little-endian B, G, R(, A) byte order.
[[nodiscard]] DdsPixelFormat dds_bgr24();
[[nodiscard]] DdsPixelFormat dds_bgra32();

// The 128-byte header followed by `data`. `pitch` is written at offset 20 for uncompressed formats;
// FourCC formats get their linear size there.
[[nodiscard]] Bytes dds_file(std::uint32_t width, std::uint32_t height, const DdsPixelFormat& format,
                             ByteView data, std::uint32_t pitch = 0);

}  // namespace tarvelle::test
