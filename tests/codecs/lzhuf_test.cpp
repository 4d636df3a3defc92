#include "core/codecs/lzhuf.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/lzhuf_encoder.hpp"

namespace tarvelle {
namespace {

constexpr auto message_of = &test::message_of<CodecError>;
constexpr std::string_view TRUNCATED = "LZ-Huffman stream is truncated";
constexpr std::string_view TOO_LARGE = "LZ-Huffman output is too large";

Bytes text(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

// A stream: the declared size, then the given coded bytes.
Bytes stream_of(std::uint32_t size, std::initializer_list<std::uint8_t> bits) {
    Bytes out;
    append_le<std::uint32_t>(out, size);
    out.insert(out.end(), bits);
    return out;
}

// What a file table holds: folder and file names with their sizes, CRCs and offsets.
Bytes file_table(std::size_t records) {
    std::mt19937 random(7);
    static const std::vector<std::string> folders{"configs\\", "configs\\weapons\\", "configs\\misc\\",
                                                  "config\\text\\rus\\", "scripts\\"};
    Bytes out;
    for (std::size_t i = 0; i < records; ++i) {
        const std::string name = fmt::format("{}item_{}_{}.ltx", folders[i % folders.size()], i % 37, i);
        append_le<std::uint16_t>(out, static_cast<std::uint16_t>(name.size() + 16));
        const auto size = static_cast<std::uint32_t>(random() % 40000);
        append_le<std::uint32_t>(out, size);
        append_le<std::uint32_t>(out, size - size / 3);
        append_le<std::uint32_t>(out, static_cast<std::uint32_t>(random()));
        out.insert(out.end(), name.begin(), name.end());
        append_le<std::uint32_t>(out, static_cast<std::uint32_t>(8 + i * 20000));
    }
    return out;
}

Bytes ltx_text(std::size_t size) {
    Bytes out;
    for (int i = 0; out.size() < size; ++i) {
        const auto section = fmt::format(
            "[wpn_{0}]:identity_immunities\nGroupControlSection = spawn_group\ncost = {1}\n"
            "inv_weight = {2}.{3}\ninv_name = st_wpn_{0}\n; {4}\n\n",
            i % 61, i * 37 % 9000, i % 7, i % 10, std::string(static_cast<std::size_t>(i % 13), '-'));
        out.insert(out.end(), section.begin(), section.end());
    }
    out.resize(size);
    return out;
}

// Every match length from 3 to 60, each copied from earlier random bytes and cut off by a literal.
Bytes every_match_length() {
    Bytes out = random_bytes(300, 11);
    const Bytes source = out;
    for (std::size_t length = 3; length <= 60; ++length) {
        out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(length),
                   source.begin() + static_cast<std::ptrdiff_t>(2 * length));
        out.push_back(static_cast<std::uint8_t>(0xA5 ^ length));
    }
    return out;
}

// A repeat exactly 4096 bytes back: the longest distance the ring holds.
Bytes repeat_at_ring_distance() {
    Bytes out = random_bytes(4096, 12);
    out.insert(out.end(), out.begin(), out.begin() + 100);
    return out;
}

struct Input {
    std::string name;
    Bytes data;
};

TEST(Lzhuf, RoundTripsRealisticAndEdgeInputs) {
    Bytes every_value;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value) {
            every_value.push_back(static_cast<std::uint8_t>(value));
        }
    }
    Bytes spaces_then_text(5000, ' ');
    spaces_then_text.insert(spaces_then_text.end(), {'e', 'n', 'd'});
    // Random bytes are mostly literals; 200000 symbols pass the tree's rebuild point many times.
    const std::vector<Input> inputs{
        {"empty", {}},
        {"one byte", {0x42}},
        {"every byte value, twice", every_value},
        {"leading spaces match the ring's fill", spaces_then_text},
        {"long run", Bytes(100000, 'a')},
        {"every match length", every_match_length()},
        {"repeat at the ring's distance", repeat_at_ring_distance()},
        {"file table", file_table(3000)},
        {"configuration text", ltx_text(300000)},
        {"random bytes", random_bytes(200000, 5)},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        const Bytes stream = test::lzhuf_compress(input.data);
        EXPECT_EQ(lzhuf_decompress(stream), input.data);
    }
}

TEST(Lzhuf, LongRunsTravelAsMatchesOfSixtyBytes) {
    // 100000 bytes in 60-byte matches take about 1700 symbols of a dozen bits; shorter matches or
    // literals would need several times that.
    const Bytes stream = test::lzhuf_compress(Bytes(100000, 0));
    EXPECT_LT(stream.size(), 3500u);
    EXPECT_EQ(lzhuf_decompress(stream), Bytes(100000, 0));
}

// Streams worked out by hand from the published initial tree, where the leaf at tree position p
// hangs below position 314 + p / 2 and a position's last bit is the branch taken. Literals
// 116..255 and every match symbol sit eight bits deep.
TEST(Lzhuf, DecodesHandMadeStreamsAgainstTheInitialTree) {
    struct Case {
        std::string name;
        Bytes stream;
        Bytes expected;
    };
    const std::vector<Case> cases{
        {"eight zero bits lead to literal 116", stream_of(1, {0x00}), text("t")},
        {"match of 3 (symbol 256, code 10001100) at distance 1 (nine zero bits) copies the fill",
         stream_of(3, {0x8C, 0x00, 0x00}), text("   ")},
        {"match of 60 (symbol 313, code 11000101) from 4096 back (position code 11111111 111111)",
         stream_of(60, {0xC5, 0xFF, 0xFC}), Bytes(60, ' ')},
        {"the declared size ends the output inside a match", stream_of(2, {0xC5, 0xFF, 0xFC}), text("  ")},
        {"bytes after the needed bits are ignored", stream_of(1, {0x00, 0xDE, 0xAD}), text("t")},
        {"a declared size of 0 needs no bits", stream_of(0, {}), {}},
        {"a declared size of 0 ignores what follows", stream_of(0, {0xFF, 0xFF}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lzhuf_decompress(c.stream), c.expected);
    }
}

TEST(Lzhuf, RefusesStreamsThatEndBeforeTheDeclaredSize) {
    const Bytes table = file_table(200);
    const Bytes whole = test::lzhuf_compress(table);
    Bytes longer_than_stated = whole;
    store_le<std::uint32_t>(longer_than_stated, 0, static_cast<std::uint32_t>(table.size() + 1));
    struct Case {
        std::string name;
        Bytes stream;
    };
    const std::vector<Case> cases{
        {"no bytes", {}},
        {"a size prefix of three bytes", {0x01, 0x00, 0x00}},
        {"a size and no bits", stream_of(1, {})},
        {"a position one bit short", stream_of(3, {0x8C, 0x00})},
        {"a code cut inside its first byte's worth", stream_of(2, {0x00})},
        {"a table without its last byte", Bytes(whole.begin(), whole.end() - 1)},
        {"a table cut in half",
         Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
        {"a table whose size prefix claims one byte more", longer_than_stated},
        {"the largest allowed size with one byte of bits", stream_of(67108864, {0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of([&] { (void)lzhuf_decompress(c.stream); }), TRUNCATED);
    }
}

TEST(Lzhuf, RefusesADeclaredSizeAboveTheCapBeforeDecoding) {
    for (const std::uint32_t size : {67108865u, 0x49000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(message_of([&] { (void)lzhuf_decompress(stream_of(size, {0x00})); }), TOO_LARGE);
    }
}

TEST(Lzhuf, CorruptBitsGiveTheDeclaredSizeOrARefusalNeverMore) {
    // Every code decodes to some symbol and every position lies in the ring, so damage shows as other
    // bytes of the declared size or as bits that run out; nothing else may happen.
    const Bytes original = ltx_text(2000);
    const Bytes stream = test::lzhuf_compress(original);
    std::size_t refused = 0;
    std::size_t changed = 0;
    for (std::size_t bit = 8 * LZHUF_SIZE_PREFIX; bit < 8 * stream.size(); ++bit) {
        Bytes damaged = stream;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        try {
            const Bytes out = lzhuf_decompress(damaged);
            ASSERT_EQ(out.size(), original.size()) << "bit " << bit;
            changed += out != original ? 1 : 0;
        } catch (const CodecError& error) {
            ASSERT_EQ(error.what(), TRUNCATED) << "bit " << bit;
            ++refused;
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace tarvelle
