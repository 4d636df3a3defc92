#include "core/codecs/dds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvelle {

namespace {

constexpr std::uint32_t FLAG_FOURCC = 0x4;
constexpr std::uint32_t FLAG_RGB = 0x40;

enum class BlockKind { dxt1, dxt3, dxt5 };

std::uint32_t u32_at(ByteView data, std::size_t offset) {
    return load_le<std::uint32_t>(data, offset);
}

// The FourCC comes from an outside file: anything but plain printable ASCII is shown as \xNN.
std::string printable_fourcc(ByteView data) {
    std::string out;
    for (std::size_t i = 84; i < 88; ++i) {
        const auto c = data[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("\\x{:02X}", c);
        }
    }
    return out;
}

// Pixels as little-endian u32 values are the bytes R, G, B, A in memory.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

template <unsigned Bits>
constexpr std::array<std::uint8_t, (1u << Bits)> expansion_table() {
    std::array<std::uint8_t, (1u << Bits)> table{};
    for (std::uint32_t v = 0; v < table.size(); ++v) {
        table[v] = static_cast<std::uint8_t>(v * 255 / ((1u << Bits) - 1));
    }
    return table;
}
constexpr auto EXPAND5 = expansion_table<5>();
constexpr auto EXPAND6 = expansion_table<6>();

struct Rgb {
    std::uint32_t r, g, b;
};

Rgb expand565(std::uint32_t c) {
    return {EXPAND5[c >> 11], EXPAND6[(c >> 5) & 0x3F], EXPAND5[c & 0x1F]};
}

// The four colours of a block's colour half and its 2-bit indices. `opaque` is the alpha of every
// entry but DXT1's transparent one: 255 for DXT1, 0 where the alpha half is OR-ed in.
struct ColourPalette {
    std::uint32_t entries[4];
    std::uint32_t indices;
};

template <bool ThreeColourMode>
inline ColourPalette colour_palette(const std::uint8_t* half, std::uint32_t opaque) {
    std::uint16_t c0 = 0;
    std::uint16_t c1 = 0;
    ColourPalette palette;
    std::memcpy(&c0, half, 2);
    std::memcpy(&c1, half + 2, 2);
    std::memcpy(&palette.indices, half + 4, 4);
    const Rgb e0 = expand565(c0);
    const Rgb e1 = expand565(c1);
    palette.entries[0] = rgba(e0.r, e0.g, e0.b, opaque);
    palette.entries[1] = rgba(e1.r, e1.g, e1.b, opaque);
    if (!ThreeColourMode || c0 > c1) {
        palette.entries[2] =
            rgba((2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3, opaque);
        palette.entries[3] =
            rgba((e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3, opaque);
    } else {
        palette.entries[2] = rgba((e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2, opaque);
        palette.entries[3] = 0;
    }
    return palette;
}

// DXT5's eight alphas, already in the alpha byte's place. Both tables are computed and one is
// chosen without a branch: which one a block uses is as good as random to the processor.
inline void dxt5_alpha_table(const std::uint8_t* half, std::uint32_t* table) {
    const std::uint32_t a0 = half[0];
    const std::uint32_t a1 = half[1];
    const std::uint32_t eight = a0 > a1 ? ~0u : 0u;
    table[0] = a0 << 24;
    table[1] = a1 << 24;
    for (std::uint32_t k = 1; k < 7; ++k) {
        const std::uint32_t seven_step = ((7 - k) * a0 + k * a1) / 7;
        const std::uint32_t five_step = k < 5 ? ((5 - k) * a0 + k * a1) / 5 : (k == 5 ? 0 : 255);
        table[k + 1] = ((seven_step & eight) | (five_step & ~eight)) << 24;
    }
}

// One block's 16 pixels to four rows `stride` bytes apart. Each pixel is stored once, straight to
// its place: gathering them in a small array first and copying rows out of it stalls on the
// store-to-load forwarding of every row.
template <BlockKind Kind>
inline void decode_block(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
    constexpr bool has_alpha_half = Kind != BlockKind::dxt1;
    const ColourPalette palette =
        colour_palette<!has_alpha_half>(block + (has_alpha_half ? 8 : 0), has_alpha_half ? 0 : 255);
    std::uint64_t alpha_bits = 0;
    std::uint32_t alpha_table[8];
    if constexpr (has_alpha_half) {
        std::memcpy(&alpha_bits, block, 8);
    }
    if constexpr (Kind == BlockKind::dxt5) {
        dxt5_alpha_table(block, alpha_table);
        alpha_bits >>= 16;
    }
#pragma GCC unroll 16
    for (unsigned i = 0; i < 16; ++i) {
        std::uint32_t value = palette.entries[(palette.indices >> (2 * i)) & 3];
        if constexpr (Kind == BlockKind::dxt3) {
            value |= static_cast<std::uint32_t>((alpha_bits >> (4 * i)) & 0xF) * 17 << 24;
        } else if constexpr (Kind == BlockKind::dxt5) {
            value |= alpha_table[(alpha_bits >> (3 * i)) & 7];
        }
        std::memcpy(out + (i / 4) * stride + (i % 4) * 4, &value, 4);
    }
}

// The block rows [first_row, end_row) of the image.
template <BlockKind Kind>
void decode_blocks(const std::uint8_t* blocks, RgbaImage& image, std::size_t first_row, std::size_t end_row) {
    constexpr std::size_t block_size = Kind == BlockKind::dxt1 ? 8 : 16;
    const std::size_t width = image.width;
    const std::size_t height = image.height;
    const std::size_t stride = width * 4;
    const std::size_t blocks_x = (width + 3) / 4;
    const std::size_t full_blocks_x = width / 4;
    std::uint8_t* const pixels = image.pixels.data();
    blocks += first_row * blocks_x * block_size;
    for (std::size_t y = first_row * 4; y < std::min(height, end_row * 4); y += 4) {
        std::uint8_t* const row = pixels + y * stride;
        const std::size_t rows = std::min<std::size_t>(4, height - y);
        std::size_t bx = 0;
        if (rows == 4) {
            for (; bx < full_blocks_x; ++bx, blocks += block_size) {
                decode_block<Kind>(blocks, row + bx * 16, stride);
            }
        }
        // Edge blocks: decoded aside, and only the pixels inside the image copied.
        for (; bx < blocks_x; ++bx, blocks += block_size) {
            std::uint8_t decoded[64];
            decode_block<Kind>(blocks, decoded, 16);
            const std::size_t columns = std::min<std::size_t>(4, width - bx * 4);
            for (std::size_t r = 0; r < rows; ++r) {
                std::memcpy(row + r * stride + bx * 16, decoded + 16 * r, columns * 4);
            }
        }
    }
}

constexpr std::uint64_t PARALLEL_PIXELS = std::uint64_t{1} << 20;

RgbaImage new_image(std::uint32_t width, std::uint32_t height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t{width} * height * 4);
    return image;
}

RgbaImage decode_s3tc(ByteView data, std::uint32_t width, std::uint32_t height, BlockKind kind) {
    const std::uint64_t block_size = kind == BlockKind::dxt1 ? 8 : 16;
    const std::uint64_t blocks = ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
    if (data.size() - DDS_HEADER_SIZE < blocks * block_size) {
        throw DdsError("DDS block data is truncated");
    }
    RgbaImage image = new_image(width, height);
    const std::uint8_t* const first = data.data() + DDS_HEADER_SIZE;
    const auto decode = [&](std::size_t first_row, std::size_t end_row) {
        switch (kind) {
            case BlockKind::dxt1:
                decode_blocks<BlockKind::dxt1>(first, image, first_row, end_row);
                break;
            case BlockKind::dxt3:
                decode_blocks<BlockKind::dxt3>(first, image, first_row, end_row);
                break;
            case BlockKind::dxt5:
                decode_blocks<BlockKind::dxt5>(first, image, first_row, end_row);
                break;
        }
    };
    // A whole atlas is decoded on every core there is (up to four), each taking a band of block
    // rows; small images are not worth a thread.
    const std::size_t block_rows = (std::size_t{height} + 3) / 4;
    const std::size_t parts = std::uint64_t{width} * height >= PARALLEL_PIXELS
                                  ? std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4)
                                  : 1;
    const std::size_t band = (block_rows + parts - 1) / parts;
    std::vector<std::thread> helpers;
    std::size_t row = band;
    try {
        for (; row < block_rows; row += band) {
            helpers.emplace_back(decode, row, std::min(block_rows, row + band));
        }
    } catch (const std::system_error&) {
        // No thread to be had: the calling one does the rest.
        decode(row, block_rows);
    }
    decode(0, std::min(block_rows, band));
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return image;
}

// One channel of an uncompressed pixel: the masked bits moved down and stretched to 0–255.
class Channel {
  public:
    Channel(std::uint32_t mask, std::uint8_t absent) : mask_(mask), absent_(absent) {
        if (mask == 0) {
            return;
        }
        shift_ = static_cast<unsigned>(std::countr_zero(mask));
        // The highest set bit bounds the raw value, so a mask with holes still stays within 0–255.
        const auto bits = static_cast<unsigned>(std::bit_width(mask >> shift_));
        max_ = (std::uint64_t{1} << bits) - 1;
        if (bits <= 16) {
            table_.resize(max_ + 1);
            for (std::uint64_t raw = 0; raw <= max_; ++raw) {
                table_[raw] = scale(raw);
            }
        }
    }

    [[nodiscard]] std::uint8_t operator()(std::uint32_t value) const {
        if (mask_ == 0) {
            return absent_;
        }
        const std::uint32_t raw = (value & mask_) >> shift_;
        return table_.empty() ? scale(raw) : table_[raw];
    }

  private:
    [[nodiscard]] std::uint8_t scale(std::uint64_t raw) const {
        return static_cast<std::uint8_t>((raw * 255 + max_ / 2) / max_);
    }

    std::uint32_t mask_;
    std::uint8_t absent_;
    unsigned shift_ = 0;
    std::uint64_t max_ = 1;
    std::vector<std::uint8_t> table_{};
};

RgbaImage decode_uncompressed(ByteView data, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t bit_count = u32_at(data, 88);
    if (bit_count != 24 && bit_count != 32) {
        throw DdsError("unsupported uncompressed DDS pixel size");
    }
    const std::size_t bytes_per_pixel = bit_count / 8;
    const std::uint64_t row_bytes = std::uint64_t{width} * bytes_per_pixel;
    const std::uint32_t pitch_field = u32_at(data, 20);
    const std::uint64_t pitch = pitch_field != 0 ? pitch_field : row_bytes;
    // The last row needs only its own pixels, not a whole pitch.
    if (data.size() - DDS_HEADER_SIZE < (std::uint64_t{height} - 1) * pitch + row_bytes) {
        throw DdsError("DDS pixel data is truncated");
    }
    const Channel red(u32_at(data, 92), 0);
    const Channel green(u32_at(data, 96), 0);
    const Channel blue(u32_at(data, 100), 0);
    const Channel alpha(u32_at(data, 104), 255);
    RgbaImage image = new_image(width, height);
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = data.data() + DDS_HEADER_SIZE + y * pitch;
        for (std::uint32_t x = 0; x < width; ++x, in += bytes_per_pixel, out += 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, in, bytes_per_pixel);
            out[0] = red(value);
            out[1] = green(value);
            out[2] = blue(value);
            out[3] = alpha(value);
        }
    }
    return image;
}

}  // namespace

RgbaImage decode_dds(ByteView data) {
    if (data.size() < DDS_HEADER_SIZE || std::memcmp(data.data(), "DDS ", 4) != 0) {
        throw DdsError("not a DDS image");
    }
    const std::uint32_t height = u32_at(data, 12);
    const std::uint32_t width = u32_at(data, 16);
    if (width == 0 || height == 0 || std::uint64_t{width} * height > DDS_MAX_PIXELS) {
        throw DdsError("DDS dimensions are invalid");
    }
    const std::uint32_t flags = u32_at(data, 80);
    if ((flags & FLAG_FOURCC) != 0) {
        const ByteView fourcc = data.subspan(84, 4);
        const auto is = [&](const char* name) { return std::memcmp(fourcc.data(), name, 4) == 0; };
        if (is("DXT1")) {
            return decode_s3tc(data, width, height, BlockKind::dxt1);
        }
        if (is("DXT3")) {
            return decode_s3tc(data, width, height, BlockKind::dxt3);
        }
        if (is("DXT5")) {
            return decode_s3tc(data, width, height, BlockKind::dxt5);
        }
        throw DdsError("unsupported DDS compression " + printable_fourcc(data));
    }
    if ((flags & FLAG_RGB) != 0) {
        return decode_uncompressed(data, width, height);
    }
    throw DdsError("unsupported DDS pixel format");
}

}  // namespace tarvelle
