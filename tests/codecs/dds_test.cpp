/*
 * Feeds decode_dds with small images built in memory and compares the RGBA pixels with values
 * worked out by hand, then with ImageMagick's reading of the same bytes. Helpers assemble DXT
 * blocks from endpoints and packed indices, and dds_file puts a header in front of them. The first
 * groups cover compressed blocks, uncompressed pixels and header checks, with failures compared by
 * their exact message. The last group needs ImageMagick's convert: it decodes files that convert
 * wrote as well as random blocks, allowing a colour difference of one where the rounding differs.
 */
#include "core/codecs/dds.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "tests/support/dds_writer.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::dds_file;
using test::dds_fourcc;

using Pixel = std::array<std::uint8_t, 4>;

// Rows follow each other without padding, four bytes to a pixel. In an image 4 wide, pixel (1, 2)
// starts at (2 · 4 + 1) · 4 = 36. There is no range check, so x and y must lie inside the image.
Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// Only DdsError is caught; anything else, such as a failed allocation, escapes and fails the test.
// "<decoded>" marks success.
std::string failure_of(ByteView file) {
    try {
        (void)decode_dds(file);
    } catch (const DdsError& error) {
        return error.what();
    }
    return "<decoded>";
}

// One colour half: endpoints and 2-bit indices.
Bytes colour_half(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices) {
    // Two endpoints of 2 bytes and 4 bytes of indices make 8 bytes, all little-endian. That is a
    // whole DXT1 block, or the second half of a DXT3 or DXT5 block.
    Bytes out;
    append_le(out, c0);
    append_le(out, c1);
    append_le(out, indices);
    return out;
}

// Keeps the order of its parts, so the alpha half must be passed before the colour half.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Pixel i of a block takes index `index_of(i)`.
template <typename IndexOf>
std::uint64_t packed_indices(unsigned bits, IndexOf index_of) {
    // Pixel 0 lands in the lowest bits. With 2 bits and index i % 4, the first four pixels give 0
    // + 4 + 32 + 192 = 0xE4, and the pattern repeats up to 0xE4E4E4E4. Values are not masked, so
    // an index that needs more than `bits` bits would spill into its neighbour.
    std::uint64_t out = 0;
    for (unsigned i = 0; i < 16; ++i) {
        // Widened before the shift, since with 4 bits pixel 15 is moved by 60 places.
        out |= std::uint64_t{index_of(i)} << (bits * i);
    }
    return out;
}

// Sixteen indices of 3 bits are 48 bits, written as six bytes with the lowest first. With the two
// endpoints that makes the 8 bytes of the half.
Bytes dxt5_alpha_half(std::uint8_t a0, std::uint8_t a1, std::uint64_t indices) {
    Bytes out{a0, a1};
    for (int i = 0; i < 6; ++i) {
        out.push_back(static_cast<std::uint8_t>(indices >> (8 * i)));
    }
    return out;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

// Both sides round up to whole blocks: 5 × 9 pixels take 2 · 3 = 6 blocks.
std::size_t block_count(std::uint32_t width, std::uint32_t height) {
    return std::size_t{(width + 3) / 4} * ((height + 3) / 4);
}

// ---- Blocks ----

TEST(DdsBlocks, Dxt1WithC0NotAboveC1AndIndexThreeIsTransparentBlack) {
    // Equal endpoints belong to the three-colour mode as well, which the second pair covers. Index
    // bits of all ones select entry 3 for all 16 pixels.
    for (const auto& [c0, c1] : {std::pair<std::uint16_t, std::uint16_t>{0x1234, 0x5678}, {0x7777, 0x7777}}) {
        const auto image = decode_dds(dds_file(4, 4, dds_fourcc("DXT1"), colour_half(c0, c1, 0xFFFFFFFF)));
        ASSERT_EQ(image.width, 4u);
        ASSERT_EQ(image.height, 4u);
        EXPECT_EQ(PixelBytes(64, 0), image.pixels) << fmt::format("c0 {:04x}, c1 {:04x}", c0, c1);
    }
}

TEST(DdsBlocks, Dxt1PalettesOfBothModes) {
    // Pure red and pure blue endpoints; pixel i takes index i % 4.
    const auto indices = static_cast<std::uint32_t>(packed_indices(2, [](unsigned i) { return i % 4; }));
    struct Case {
        std::uint16_t c0, c1;
        std::array<Pixel, 4> palette;
    };
    // With c0 above c1, entries 2 and 3 lie at one and two thirds: (2 · 255 + 0) ÷ 3 = 170 and 255
    // ÷ 3 = 85. Otherwise entry 2 is the midpoint, 255 ÷ 2 = 127, and entry 3 is transparent
    // black. In the last row the thirds are taken from the expanded values: 2 · 131 ÷ 3 = 87 and
    // 131 ÷ 3 = 43.
    const Case cases[] = {
        {0xF800, 0x001F, {{{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}}},
        {0x001F, 0xF800, {{{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}}},
        // Middle values expand with integer division (16 → 131, 32 → 129), not by bit replication.
        {0x8400, 0x0010, {{{131, 129, 0, 255}, {0, 0, 131, 255}, {87, 86, 43, 255}, {43, 43, 87, 255}}}},
    };
    for (const auto& c : cases) {
        const auto image = decode_dds(dds_file(4, 4, dds_fourcc("DXT1"), colour_half(c.c0, c.c1, indices)));
        for (std::uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(pixel_at(image, i % 4, i / 4), c.palette[i % 4])
                << fmt::format("c0 {:04x}, c1 {:04x}, pixel {}", c.c0, c.c1, i);
        }
    }
}

TEST(DdsBlocks, Dxt3TakesNibblesTimesSeventeenAndAlwaysFourColours) {
    // c0 < c1 would be DXT1's three-colour mode; DXT3 still interpolates at index 3.
    const Bytes alpha_bits = [] {
        Bytes out;
        // Pixel i gets the nibble i, so all sixteen alpha values appear once, from 0 to 15 · 17 =
        // 255.
        append_le(out, packed_indices(4, [](unsigned i) { return i; }));
        return out;
    }();
    // The endpoints are blue and red with every index at 3, so each pixel is one third blue and
    // two thirds red: (170, 0, 85).
    const auto image =
        decode_dds(dds_file(4, 4, dds_fourcc("DXT3"), join({alpha_bits, colour_half(0x001F, 0xF800, ~0u)})));
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(pixel_at(image, i % 4, i / 4), (Pixel{170, 0, 85, static_cast<std::uint8_t>(17 * i)}))
            << "pixel " << i;
    }
}

TEST(DdsBlocks, Dxt5AlphaTablesOfBothModes) {
    struct Case {
        std::uint8_t a0, a1;
        std::array<std::uint8_t, 8> table;
    };
    // With a0 above a1 there are six steps between the endpoints, such as (6 · 255 + 0) ÷ 7 = 218.
    // Otherwise there are four, such as (4 · 10 + 200) ÷ 5 = 48, and entries 6 and 7 are fixed at
    // 0 and 255. Equal endpoints fall into the second mode.
    const Case cases[] = {
        {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {10, 200, {10, 200, 48, 86, 124, 162, 0, 255}},
        {90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},
    };
    // Pixels 0–7 and 8–15 each take indices 0–7, so every 3-bit field and the 16-bit boundary of the
    // 48-bit value are crossed.
    const auto indices = packed_indices(3, [](unsigned i) { return i % 8; });
    for (const auto& c : cases) {
        // The colour half is white at index 0 for all pixels, so only alpha varies.
        const auto image =
            decode_dds(dds_file(4, 4, dds_fourcc("DXT5"),
                                join({dxt5_alpha_half(c.a0, c.a1, indices), colour_half(0xFFFF, 0, 0)})));
        for (std::uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(pixel_at(image, i % 4, i / 4), (Pixel{255, 255, 255, c.table[i % 8]}))
                << fmt::format("a0 {}, a1 {}, pixel {}", c.a0, c.a1, i);
        }
    }
}

TEST(DdsBlocks, EdgeBlocksSkipThePixelsOutsideTheImage) {
    // Four blocks in four solid colours cover 6 × 6 pixels; blocks read left to right, top down.
    const std::array<std::uint16_t, 4> colours{0xF800, 0x07E0, 0x001F, 0xFFFF};
    const std::array<Pixel, 4> expected{
        {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}};
    for (const char* kind : {"DXT1", "DXT3", "DXT5"}) {
        Bytes blocks;
        for (const auto colour : colours) {
            // A DXT1 block has no alpha half. In DXT5 the index bits of all ones pick entry 7,
            // which is 255 when a0 is not above a1.
            if (kind[3] != '1') {
                blocks.insert(blocks.end(), 8, 0xFF);  // alpha 255 in DXT3; a0 = a1 = 255 in DXT5
            }
            // Both endpoints are the same colour and every index is 0, so the block is solid
            // whichever palette mode applies.
            const auto half = colour_half(colour, colour, 0);
            blocks.insert(blocks.end(), half.begin(), half.end());
        }
        const auto image = decode_dds(dds_file(6, 6, dds_fourcc(kind), blocks));
        // 144 bytes: the result has the size of the image and not that of the 8 × 8 pixels which
        // the blocks cover.
        ASSERT_EQ(image.pixels.size(), 6u * 6 * 4) << kind;
        for (std::uint32_t y = 0; y < 6; ++y) {
            for (std::uint32_t x = 0; x < 6; ++x) {
                // Pixel (5, 1) belongs to block (1 ÷ 4) · 2 + 5 ÷ 4 = 1, the green one.
                EXPECT_EQ(pixel_at(image, x, y), expected[(y / 4) * 2 + x / 4])
                    << kind << " " << x << "," << y;
            }
        }
    }
}

TEST(DdsBlocks, MissingBlocksAreRefusedAndTrailingDataIgnored) {
    struct Case {
        const char* kind;
        std::uint32_t width, height;
        std::size_t block_size;
    };
    for (const auto& c : {Case{"DXT1", 8, 8, 8}, Case{"DXT3", 5, 9, 16}, Case{"DXT5", 1, 1, 16}}) {
        // Gives 32 bytes for the DXT1 row, 6 · 16 = 96 for DXT3 at 5 × 9, and 16 for the single
        // pixel in DXT5.
        const std::size_t needed = block_count(c.width, c.height) * c.block_size;
        const auto data = random_bytes(needed + 40, 7);
        // One byte short is already too little: a partial last block is not decoded.
        EXPECT_EQ(
            failure_of(dds_file(c.width, c.height, dds_fourcc(c.kind), ByteView(data).first(needed - 1))),
            "DDS block data is truncated")
            << c.kind;
        EXPECT_EQ(failure_of(dds_file(c.width, c.height, dds_fourcc(c.kind), {})),
                  "DDS block data is truncated")
            << c.kind;
        // Smaller images (mipmaps) may follow the first.
        EXPECT_EQ(decode_dds(dds_file(c.width, c.height, dds_fourcc(c.kind), ByteView(data).first(needed))),
                  decode_dds(dds_file(c.width, c.height, dds_fourcc(c.kind), data)))
            << c.kind;
    }
}

// ---- Uncompressed ----

TEST(DdsUncompressed, TwentyFourBitsWithoutAlphaMaskAreOpaqueAndRowsFollowThePitch) {
    // 2 × 2 pixels, B G R bytes; a pitch of 8 leaves two padding bytes after the first row.
    const Bytes rows{10, 20, 30, 40, 50, 60, 0xEE, 0xEE, 70, 80, 90, 100, 110, 120};
    // The second row starts at byte 8, past the padding. B and R change places on the way to RGBA,
    // and alpha is filled in as 255.
    const auto image = decode_dds(dds_file(2, 2, test::dds_bgr24(), rows, 8));
    EXPECT_EQ(image.pixels,
              (PixelBytes{30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255, 120, 110, 100, 255}));

    // Without a pitch, rows are width × 3 bytes.
    const auto packed = decode_dds(dds_file(2, 1, test::dds_bgr24(), Bytes{1, 2, 3, 4, 5, 6}, 0));
    EXPECT_EQ(packed.pixels, (PixelBytes{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(DdsUncompressed, MasksOfAnyWidthScaleToFullRange) {
    struct Case {
        const char* what;
        std::array<std::uint32_t, 4> masks;
        std::uint32_t value;
        Pixel expected;
    };
    // A channel is its masked bits scaled by the highest value those bits could hold, with
    // rounding: (raw · 255 + max ÷ 2) ÷ max. For the holed mask 0x5, raw is 5 and max is 7, hence
    // (1275 + 3) ÷ 7 = 182. The 32-bit row needs a 64-bit product, since 0x80000000 · 255 does not
    // fit in 32 bits.
    const Case cases[] = {
        {"A8R8G8B8", {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 0x80C0FF01, {192, 255, 1, 128}},
        {"A8B8G8R8", {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, 0x80C0FF01, {1, 255, 192, 128}},
        // 16 of 31 → (16·255 + 15) ÷ 31 = 132; one alpha bit.
        {"A1R5G5B5", {0x7C00, 0x03E0, 0x001F, 0x8000}, 0x4210, {132, 132, 132, 0}},
        {"A1R5G5B5 full", {0x7C00, 0x03E0, 0x001F, 0x8000}, 0xFFFF, {255, 255, 255, 255}},
        // 1 of 3 → 85; 2 of 3 → 170; 5 of 15 → 85; no alpha mask: opaque.
        {"two and four bits", {0x3, 0xC, 0xF00, 0}, 0x00000506, {170, 85, 85, 255}},
        // A zero colour mask gives 0.
        {"no blue", {0x00FF0000, 0x0000FF00, 0, 0xFF000000}, 0xFFFFFFFF, {255, 255, 0, 255}},
        // A mask of all 32 bits: (raw·255 + max÷2) ÷ max without overflow.
        {"32-bit red", {0xFFFFFFFF, 0, 0, 0}, 0x80000000, {128, 0, 0, 255}},
        // A mask with a hole is scaled by its highest bit, so the result stays within 0–255.
        {"holed mask", {0x5, 0, 0, 0}, 0x5, {182, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        // The value is stored little-endian in a 32-bit pixel for every row, so the A1R5G5B5
        // layouts simply use its lower half.
        Bytes pixel;
        append_le(pixel, c.value);
        const auto image = decode_dds(dds_file(1, 1, test::dds_rgb(32, c.masks), pixel));
        EXPECT_EQ(pixel_at(image, 0, 0), c.expected) << c.what;
    }
}

TEST(DdsUncompressed, OnlyTwentyFourAndThirtyTwoBitPixelsAreRead) {
    for (const std::uint32_t bits : {0u, 8u, 15u, 16u, 48u, 64u}) {
        // 1024 bytes are more than 4 × 4 pixels need even at 64 bits, so the refusal can only come
        // from the pixel size.
        EXPECT_EQ(failure_of(dds_file(4, 4, test::dds_rgb(bits, {0xF800, 0x07E0, 0x001F, 0}), Bytes(1024))),
                  "unsupported uncompressed DDS pixel size")
            << bits;
    }
}

TEST(DdsUncompressed, MissingPixelsAreRefused) {
    // 3 × 2 pixels of 3 bytes with a pitch of 12: the last row needs only its 9 bytes.
    EXPECT_EQ(failure_of(dds_file(3, 2, test::dds_bgr24(), Bytes(20), 12)), "DDS pixel data is truncated");
    // 12 bytes up to the second row plus 9 for its pixels make 21, so the data may end without
    // padding.
    EXPECT_NO_THROW((void)decode_dds(dds_file(3, 2, test::dds_bgr24(), Bytes(21), 12)));
    // No pitch is passed here, so rows are 3 · 4 = 12 bytes and the image needs 24.
    EXPECT_EQ(failure_of(dds_file(3, 2, test::dds_bgra32(), Bytes(23))), "DDS pixel data is truncated");
    EXPECT_NO_THROW((void)decode_dds(dds_file(3, 2, test::dds_bgra32(), Bytes(24))));
    // The largest pitch over the most rows must not wrap around.
    EXPECT_EQ(failure_of(dds_file(1, 16777216, test::dds_bgra32(), Bytes(64), 0xFFFFFFFF)),
              "DDS pixel data is truncated");
}

// ---- Header ----

TEST(DdsHeader, DimensionsAreCheckedBeforeAnythingIsAllocated) {
    struct Case {
        std::uint32_t width, height;
        const char* failure;
    };
    // The limit is on the product of the sides, 16777216 pixels, and not on either side alone:
    // 4096 × 4096 and 16777216 × 1 both pass, while 4097 × 4096 does not.
    const Case cases[] = {
        {0, 4, "DDS dimensions are invalid"},
        {4, 0, "DDS dimensions are invalid"},
        {4097, 4096, "DDS dimensions are invalid"},
        {16777217, 1, "DDS dimensions are invalid"},
        // Wraps to 1 in 32 bits.
        {0xFFFFFFFF, 0xFFFFFFFF, "DDS dimensions are invalid"},
        // Exactly the limit is allowed; the blocks are what is missing then.
        {4096, 4096, "DDS block data is truncated"},
        {16777216, 1, "DDS block data is truncated"},
        {1, 16777216, "DDS block data is truncated"},
    };
    for (const auto& c : cases) {
        // The file holds only 64 bytes behind the header. Sizes within the limit therefore get as
        // far as the data check, and its message shows that the dimensions were accepted.
        EXPECT_EQ(failure_of(dds_file(c.width, c.height, dds_fourcc("DXT5"), Bytes(64))), c.failure)
            << c.width << " × " << c.height;
    }
}

TEST(DdsHeader, OnlyDdsFilesWithAKnownPixelFormatAreRead) {
    // The starting point for the broken variants below, which is why it has to decode before they
    // mean anything.
    const Bytes valid = dds_file(4, 4, dds_fourcc("DXT1"), Bytes(8));
    ASSERT_EQ(failure_of(valid), "<decoded>");
    EXPECT_EQ(failure_of({}), "not a DDS image");
    // The magic and the header together take 128 bytes, so 127 are one too few.
    EXPECT_EQ(failure_of(ByteView(valid).first(127)), "not a DDS image");
    Bytes wrong_magic = valid;
    // Changes the last of the four magic bytes, so a check of "DDS" alone would let it through.
    wrong_magic[3] = '!';
    EXPECT_EQ(failure_of(wrong_magic), "not a DDS image");

    // 16 bytes are enough for one block of either size, so it is the FourCC that is refused and
    // not the length.
    EXPECT_EQ(failure_of(dds_file(4, 4, dds_fourcc("ATI2"), Bytes(16))), "unsupported DDS compression ATI2");
    EXPECT_EQ(failure_of(dds_file(4, 4, dds_fourcc("DX10"), Bytes(16))), "unsupported DDS compression DX10");
    // Bytes from the file that are not plain text are shown escaped.
    EXPECT_EQ(failure_of(dds_file(4, 4, dds_fourcc(std::string_view("D\\\0\xFF", 4)), Bytes(16))),
              "unsupported DDS compression D\\x5C\\x00\\xFF");

    // Luminance, or no flag at all.
    for (const std::uint32_t flags : {0x0u, 0x20000u, 0x1u}) {
        // The bit count of 32 would be acceptable by itself, which leaves the flags as the only
        // reason to refuse.
        EXPECT_EQ(failure_of(dds_file(4, 4, {.flags = flags, .bit_count = 32}, Bytes(64))),
                  "unsupported DDS pixel format")
            << flags;
    }
    // The FourCC wins over the RGB flag.
    test::DdsPixelFormat both = dds_fourcc("DXT1");
    // With both flags set the two routes compete. A bit count of 16 would be refused on the
    // uncompressed one, so a successful decode shows that the block route was taken.
    both.flags |= 0x40;
    both.bit_count = 16;
    EXPECT_EQ(decode_dds(dds_file(4, 4, both, Bytes(8))), decode_dds(valid));
}

TEST(DdsHeader, FailuresAreDdsErrorsOfTheValueFamily) {
    // Catches the base type on purpose: callers that handle ValueError must get this failure too,
    // while describe() still names the concrete type.
    try {
        (void)decode_dds({});
        FAIL() << "decoded nothing";
    } catch (const ValueError& error) {
        EXPECT_EQ(describe(error), "DdsError: not a DDS image");
    }
}

// ---- Against ImageMagick ----

std::optional<fs::path> imagemagick_convert() {
    // The usual location is tried first, then the PATH directories in their order.
    std::vector<fs::path> candidates{"/usr/bin/convert"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');) {
            // An empty PATH entry means the current directory, which is not searched here.
            if (!dir.empty()) {
                candidates.push_back(fs::path(dir) / "convert");
            }
        }
    }
    for (const auto& candidate : candidates) {
        // With an error_code, is_regular_file returns false for a missing or unreadable path
        // instead of throwing, so the loop moves on to the next candidate.
        std::error_code error;
        if (!fs::is_regular_file(candidate, error) || access(candidate.c_str(), X_OK) != 0) {
            continue;
        }
        // The name alone is not enough, as other programs are called convert too. The version text
        // has to mention ImageMagick.
        const auto version = test::run_process(candidate, {"-version"});
        if (version.exit_code == 0 && version.out.find("ImageMagick") != std::string::npos) {
            return candidate;
        }
    }
    return std::nullopt;
}

// On a developer machine without ImageMagick the comparisons are skipped; in CI they must run.
#define TARVELLE_REQUIRE_IMAGEMAGICK(convert)                                                     \
    const auto convert = imagemagick_convert();                                                   \
    if (!convert) {                                                                               \
        if (std::getenv("CI") != nullptr) {                                                       \
            FAIL() << "ImageMagick's convert is missing, and CI needs it (scripts/install-deps)"; \
        }                                                                                         \
        GTEST_SKIP() << "ImageMagick's convert is not installed";                                 \
    }

// ASSERT_TRUE works only in a function that returns void. On failure it leaves this helper and not
// the calling test, which goes on with the failure recorded.
void write_file(const fs::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as empty, so callers check the size before they look inside.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixels are RGBA whatever convert wrote, so has_alpha keeps the one thing that is lost by
// this: whether the output had a fourth channel.
struct Pam {
    RgbaImage image;
    bool has_alpha = false;
};

// ImageMagick's reading of a file, as RGBA; an RGB answer is opaque.
Pam imagemagick_decode(const fs::path& convert, const fs::path& file) {
    // "-depth 8" asks for one byte per sample, and "pam:-" sends the picture to standard output,
    // so the result holds a text header followed by raw bytes.
    const auto result = test::run_process(convert, {file.string(), "-depth", "8", "pam:-"});
    if (result.exit_code != 0) {
        throw std::runtime_error("convert failed: " + result.err);
    }
    std::istringstream in(result.out);
    Pam pam;
    std::uint32_t depth = 0;
    // Header lines are read by key, in any order, and unknown keys such as TUPLTYPE are skipped.
    // Reading the ENDHDR line also consumes its newline, which leaves the stream at the first byte
    // of the pixels.
    for (std::string line; std::getline(in, line) && line != "ENDHDR";) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "WIDTH") {
            words >> pam.image.width;
        } else if (key == "HEIGHT") {
            words >> pam.image.height;
        } else if (key == "DEPTH") {
            words >> depth;
        } else if (key == "MAXVAL") {
            std::uint32_t maxval = 0;
            words >> maxval;
            if (maxval != 255) {
                throw std::runtime_error("convert wrote a PAM with another MAXVAL");
            }
        }
    }
    if (depth != 3 && depth != 4) {
        throw std::runtime_error("convert wrote a PAM of depth " + std::to_string(depth));
    }
    pam.has_alpha = depth == 4;
    const std::size_t count = std::size_t{pam.image.width} * pam.image.height;
    // The position after the header is an offset into result.out, where the pixels are then read
    // directly.
    const auto body = static_cast<std::size_t>(in.tellg());
    // An exact match is required, which keeps every pointer in the loop below inside the output.
    if (result.out.size() - body != count * depth) {
        throw std::runtime_error("convert wrote a PAM of the wrong size");
    }
    pam.image.pixels.reserve(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(result.out.data() + body + i * depth);
        pam.image.pixels.insert(pam.image.pixels.end(), p, p + 3);
        // Without a fourth channel, p[3] would be the next pixel's red, or lie past the end for
        // the last pixel.
        pam.image.pixels.push_back(depth == 4 ? p[3] : 255);
    }
    return pam;
}

// Every channel within `colour_tolerance` (alpha within `alpha_tolerance`); the first few misses
// are listed.
testing::AssertionResult close(const RgbaImage& ours, const RgbaImage& theirs, int colour_tolerance,
                               int alpha_tolerance) {
    // Sizes are compared first because the loop walks both pixel arrays by the length of ours.
    if (ours.width != theirs.width || ours.height != theirs.height) {
        return testing::AssertionFailure() << "ours " << ours.width << "×" << ours.height << ", theirs "
                                           << theirs.width << "×" << theirs.height;
    }
    std::string misses;
    std::size_t missed = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
        const int limit = i % 4 == 3 ? alpha_tolerance : colour_tolerance;
        // The counter rises only for channels beyond their limit. All of them are counted, but
        // just the first five are written out.
        if (std::abs(int{ours.pixels[i]} - int{theirs.pixels[i]}) > limit && ++missed <= 5) {
            // Turns the channel index back into a position: in an image 64 wide, i = 263 is pixel
            // 65, so (1, 1), channel 3.
            const std::size_t at = i / 4;
            misses += fmt::format(" ({},{}) channel {}: ours {}, theirs {};", at % ours.width,
                                  at / ours.width, i % 4, ours.pixels[i], theirs.pixels[i]);
        }
    }
    if (missed != 0) {
        return testing::AssertionFailure() << missed << " channels differ:" << misses;
    }
    return testing::AssertionSuccess();
}

// A picture with gradients in every channel and alpha running across it.
RgbaImage test_picture(std::uint32_t width, std::uint32_t height) {
    // Both sides must be at least 2, because the gradients divide by width - 1 and height - 1.
    // That divisor makes red and green reach 255 exactly at the far edge.
    RgbaImage image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            image.pixels.push_back(static_cast<std::uint8_t>(x * 255 / (width - 1)));
            image.pixels.push_back(static_cast<std::uint8_t>(y * 255 / (height - 1)));
            image.pixels.push_back(static_cast<std::uint8_t>((x * y) % 256));
            // Wraps at 256: at 64 × 48 the largest sum is 252 + 94 = 346, which becomes 90. The
            // picture thus holds alpha from fully transparent upwards.
            image.pixels.push_back(static_cast<std::uint8_t>((x * 4 + y * 2) % 256));
        }
    }
    return image;
}

// The header announces four channels of one byte, so the pixels can follow exactly as RgbaImage
// holds them.
Bytes pam_file(const RgbaImage& image) {
    const std::string header =
        fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", image.width,
                    image.height);
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

// ImageMagick expands RGB565 by bit replication (rounding: 16 of 31 → 132, ours 131) and then
// interpolates with the same integer divisions, so its colours differ from ours by at most 1. Its
// alpha (DXT3 nibbles × 17, DXT5 tables) follows the same formulas exactly.
constexpr int COLOUR_TOLERANCE = 1;

TEST(DdsAgainstImageMagick, FilesItsEncoderWrote) {
    TARVELLE_REQUIRE_IMAGEMAGICK(convert);
    const test::TempDir dir;
    const RgbaImage picture = test_picture(64, 48);
    write_file(dir.path() / "picture.pam", pam_file(picture));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string_view fourcc;  // what the file must be, so the case covers what it says
        std::uint32_t bit_count;
    };
    const Case cases[] = {
        {"dxt1", {"-define", "dds:compression=dxt1"}, "DXT1", 0},
        {"dxt5", {"-define", "dds:compression=dxt5"}, "DXT5", 0},
        {"rgba32", {"-define", "dds:compression=none"}, std::string_view("\0\0\0\0", 4), 32},
        {"rgb24", {"-alpha", "off", "-define", "dds:compression=none"}, std::string_view("\0\0\0\0", 4), 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / (std::string(c.name) + ".dds");
        // The input comes first and the output last, since convert applies options in the order
        // given and "-alpha off" acts on a picture that has already been read.
        std::vector<std::string> args{(dir.path() / "picture.pam").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-define", "dds:mipmaps=0", file.string()});
        const auto written = test::run_process(*convert, args);
        ASSERT_EQ(written.exit_code, 0) << written.err;
        const Bytes bytes = read_file(file);
        // Guards the two reads below: the FourCC lies at byte 84 of the file and the bit count at
        // byte 88.
        ASSERT_GE(bytes.size(), DDS_HEADER_SIZE);
        ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 84, 4), c.fourcc);
        ASSERT_EQ(load_le<std::uint32_t>(bytes, 88), c.bit_count);

        const RgbaImage ours = decode_dds(bytes);
        const Pam theirs = imagemagick_decode(*convert, file);
        if (c.bit_count == 0) {
            // Block compression loses detail, so the original picture is no reference here. The
            // two decoders are compared with each other instead.
            EXPECT_TRUE(close(ours, theirs.image, COLOUR_TOLERANCE, 0));
        } else {
            // Uncompressed pixels are the picture itself, bit for bit.
            RgbaImage expected = picture;
            // The 24-bit file has no alpha, so the expected picture becomes opaque before the
            // comparison.
            if (c.bit_count == 24) {
                for (std::size_t i = 3; i < expected.pixels.size(); i += 4) {
                    expected.pixels[i] = 255;
                }
            }
            EXPECT_EQ(ours, expected);
            EXPECT_TRUE(close(ours, theirs.image, 0, 0));
        }
    }
}

TEST(DdsAgainstImageMagick, RandomBlocksAndPixels) {
    TARVELLE_REQUIRE_IMAGEMAGICK(convert);
    const test::TempDir dir;
    struct Case {
        const char* kind;
        std::uint32_t width, height;
        std::size_t block_size;
    };
    // Random bytes are valid blocks: DXT1 gets both palette modes, DXT3 and DXT5 every alpha form.
    const Case cases[] = {
        {"DXT1", 64, 32, 8}, {"DXT1", 13, 7, 8},   {"DXT1", 1, 1, 8},   {"DXT3", 64, 32, 16},
        {"DXT3", 13, 7, 16}, {"DXT5", 64, 32, 16}, {"DXT5", 13, 7, 16}, {"DXT5", 2, 3, 16},
    };
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}×{}", c.kind, c.width, c.height));
        // Each case takes the next seed, so no two of them share their data.
        const Bytes file = dds_file(c.width, c.height, dds_fourcc(c.kind),
                                    random_bytes(block_count(c.width, c.height) * c.block_size, seed++));
        const fs::path path = dir.path() / "random.dds";
        write_file(path, file);
        const Pam theirs = imagemagick_decode(*convert, path);
        EXPECT_TRUE(close(decode_dds(file), theirs.image, COLOUR_TOLERANCE, 0));
        // The single pixel of the 1 × 1 case need not be transparent, so it is left out. The
        // comparison goes through string_view because == on two char pointers would compare
        // addresses.
        if (c.kind == std::string_view("DXT1") && c.width > 1) {
            // ImageMagick turns alpha on once it meets a transparent DXT1 pixel.
            EXPECT_TRUE(theirs.has_alpha);
        }
    }

    // DXT1 blocks all in four-colour mode (c0 > c1): ImageMagick answers without alpha, which must be
    // our opaque.
    Bytes opaque = random_bytes(block_count(20, 12) * 8, 99);
    // Endpoints are little-endian, so bytes 1 and 3 of a block are the high bytes of c0 and c1.
    // Setting the top bit of one and clearing that of the other makes c0 at least 0x8000 and c1 at
    // most 0x7FFF.
    for (std::size_t at = 0; at < opaque.size(); at += 8) {
        opaque[at + 1] |= 0x80;
        opaque[at + 3] &= 0x7F;
    }
    const Bytes opaque_file = dds_file(20, 12, dds_fourcc("DXT1"), opaque);
    write_file(dir.path() / "opaque.dds", opaque_file);
    const Pam theirs = imagemagick_decode(*convert, dir.path() / "opaque.dds");
    EXPECT_FALSE(theirs.has_alpha);
    EXPECT_TRUE(close(decode_dds(opaque_file), theirs.image, COLOUR_TOLERANCE, 0));

    // Uncompressed pixels in the usual byte orders agree exactly.
    for (const auto& [format, bytes] :
         {std::pair{test::dds_bgr24(), 3u}, std::pair{test::dds_bgra32(), 4u}}) {
        SCOPED_TRACE(bytes);
        // Nine pixels of 3 bytes make rows of 27 bytes, which is not a multiple of four. A reader
        // that assumed padded rows would drift from the second row on.
        const Bytes file = dds_file(9, 5, format, random_bytes(9 * 5 * bytes, seed++));
        write_file(dir.path() / "plain.dds", file);
        EXPECT_TRUE(
            close(decode_dds(file), imagemagick_decode(*convert, dir.path() / "plain.dds").image, 0, 0));
    }
}

}  // namespace
}  // namespace tarvelle
