/*
 * Checks the archive writer used by other tests by taking its output apart with small readers kept
 * here. chunks_of splits the file, descramble undoes the scrambling where there is any,
 * lzhuf_decompress unpacks the table and parse_table turns it into records, in that order. The
 * results are compared with the layout, table and records that the writer reports, and the entry
 * data is unpacked and compared with the input.
 */
#include "tests/support/xray_archive_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/codecs/lzhuf.hpp"
#include "core/codecs/lzo1x.hpp"
#include "tests/support/failures.hpp"

namespace tarvelle {
namespace {

using test::XRayArchive;
using test::XRayArchiveEntry;
using test::XRayEntryCoding;
using test::XRayScrambleKey;
using test::XRayTableCoding;
using test::XRayTableRecord;

Bytes text(const std::string& value) {
    return Bytes(value.begin(), value.end());
}

struct Chunk {
    std::uint32_t type;
    // The position in the file of the first byte after the 8-byte chunk header, so it can be
    // compared directly with the offsets in the archive's layout.
    std::size_t body;
    Bytes bytes;
};

// Walks the file from header to header: a 4-byte type, a 4-byte size, both little-endian, then the
// body. A chunk at 0 with a 4-byte body puts the next one at 12. The sizes are taken at their
// word, so this is meant for well-formed files.
std::vector<Chunk> chunks_of(const Bytes& file) {
    std::vector<Chunk> out;
    for (std::size_t at = 0; at < file.size();) {
        const auto type = load_le<std::uint32_t>(file, at);
        const auto size = load_le<std::uint32_t>(file, at + 4);
        const auto first = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
        out.push_back({type, at + 8, Bytes(first, first + size)});
        at += 8 + size;
    }
    return out;
}

// The scrambled byte is table[plain] ^ draw, so the steps are undone in reverse: XOR with the draw
// first, then look up the inverse. Swapping them would give other bytes.
Bytes descramble(ByteView body, XRayScrambleKey key) {
    const auto scrambler = test::xray_scrambler(key);
    std::array<std::uint8_t, 256> inverse{};
    for (std::size_t i = 0; i < 256; ++i) {
        // This fills all 256 places only because the table is a permutation, which the first test
        // verifies.
        inverse[scrambler.table[i]] = static_cast<std::uint8_t>(i);
    }
    // The draws restart from the seed for each body and there is one per byte, so a body has to be
    // descrambled whole, from its first byte.
    const Bytes draws = test::xray_scramble_draws(scrambler.stream_seed, body.size());
    Bytes out(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        out[i] = inverse[body[i] ^ draws[i]];
    }
    return out;
}

// A record is a 2-byte length, three 4-byte numbers, the name and a 4-byte offset. The length
// counts everything after itself, which is 16 bytes plus the name: for the 8 characters of
// "configs\" it is 24, and the next record starts 26 bytes on.
std::vector<XRayTableRecord> parse_table(const Bytes& table) {
    std::vector<XRayTableRecord> out;
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t name_length = load_le<std::uint16_t>(table, at) - 16u;
        XRayTableRecord record;
        record.real_size = load_le<std::uint32_t>(table, at + 2);
        record.compressed_size = load_le<std::uint32_t>(table, at + 6);
        record.crc = load_le<std::uint32_t>(table, at + 10);
        EXPECT_LE(at + 14 + name_length + 4, table.size());
        record.name.assign(table.begin() + static_cast<std::ptrdiff_t>(at + 14),
                           table.begin() + static_cast<std::ptrdiff_t>(at + 14 + name_length));
        record.offset = load_le<std::uint32_t>(table, at + 14 + name_length);
        out.push_back(record);
        at += 18 + name_length;
    }
    return out;
}

std::vector<XRayArchiveEntry> sample_entries() {
    std::string ltx;
    for (int i = 0; i < 40; ++i) {
        ltx += "[wpn_ak74_" + std::to_string(i) + "]\ncost = " + std::to_string(1000 + i) +
               "\ninv_weight = 3.4\n";
    }
    // Tests refer to these by position: 0 and 1 are folders, 2 is packed, 3 and 5 are stored, 4 is
    // an empty file.
    return {
        {.name = "configs\\"},
        {.name = "configs\\weapons\\"},
        {.name = "configs\\weapons\\w_ak74.ltx", .content = text(ltx), .coding = XRayEntryCoding::lzo1x},
        {.name = "configs\\text\\rus\\st_items.xml", .content = text("<string_table/>")},
        {.name = "configs\\empty.ltx"},
        {.name = "textures\\ui\\ui_icon_equipment.dds", .content = Bytes(300, 0xDD)},
    };
}

TEST(XRayArchiveWriter, ScramblerMatchesTheEngineCheckValues) {
    struct Case {
        XRayScrambleKey key;
        Bytes table_start;
        Bytes first_draws;
    };
    const std::vector<Case> cases{
        {XRayScrambleKey::worldwide,
         {0xA8, 0xED, 0x57, 0x32, 0xA5, 0x84, 0x41, 0xC7},
         {0x0A, 0xAA, 0xAD, 0xDD}},
        {XRayScrambleKey::russian,
         {0xBE, 0xD6, 0x7D, 0x5B, 0xC5, 0x76, 0xF6, 0x66},
         {0x88, 0xA4, 0x7D, 0xF7}},
    };
    for (const auto& c : cases) {
        const auto scrambler = test::xray_scrambler(c.key);
        EXPECT_EQ(Bytes(scrambler.table.begin(), scrambler.table.begin() + 8), c.table_start);
        EXPECT_EQ(test::xray_scramble_draws(scrambler.stream_seed, 4), c.first_draws);
        // The table has 256 entries, so if all 256 values have been seen, none can occur twice.
        std::array<bool, 256> seen{};
        for (const auto value : scrambler.table) {
            seen[value] = true;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << "the substitution is a permutation";
    }
}

TEST(XRayArchiveWriter, LaysOutDataThenTableWithEveryTableCoding) {
    struct Case {
        std::string name;
        XRayTableCoding coding;
        std::uint32_t chunk_type;
    };
    // Every compressed table has type 1 with the top bit set, scrambled or not, so the chunk type
    // alone cannot tell the last three codings apart.
    const std::vector<Case> cases{
        {"stored", XRayTableCoding::stored, 1},
        {"LZHUF", XRayTableCoding::lzhuf, 0x80000001u},
        {"scrambled, worldwide", XRayTableCoding::scrambled_worldwide, 0x80000001u},
        {"scrambled, Russian", XRayTableCoding::scrambled_russian, 0x80000001u},
    };
    const auto entries = sample_entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XRayArchive archive = test::build_xray_archive(entries, {.table = c.coding});
        const auto chunks = chunks_of(archive.file);
        // No header text was given, so the file holds just the data and the table. The assertion
        // is fatal because both chunks are indexed below.
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].type, 0u);
        EXPECT_EQ(chunks[0].body, archive.layout.data_begin);
        EXPECT_EQ(chunks[0].body + chunks[0].bytes.size(), archive.layout.data_end);
        EXPECT_EQ(chunks[1].type, c.chunk_type);
        EXPECT_EQ(chunks[1].body, archive.layout.table_body);

        // Scrambling is applied to the compressed bytes, so it has to be undone before
        // decompression.
        Bytes body = chunks[1].bytes;
        if (c.coding == XRayTableCoding::scrambled_worldwide) {
            body = descramble(body, XRayScrambleKey::worldwide);
        } else if (c.coding == XRayTableCoding::scrambled_russian) {
            body = descramble(body, XRayScrambleKey::russian);
        }
        const Bytes table = c.coding == XRayTableCoding::stored ? body : lzhuf_decompress(body);
        EXPECT_EQ(table, archive.table);
        const auto records = parse_table(table);
        ASSERT_EQ(records, archive.records);
        ASSERT_EQ(records.size(), entries.size());

        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(entries[i].name);
            const auto& record = records[i];
            EXPECT_EQ(record.name, entries[i].name);
            if (i < 2) {
                EXPECT_EQ(record.offset, 0u) << "a folder has no data";
                EXPECT_EQ(record.real_size + record.compressed_size + record.crc, 0u);
                continue;
            }
            // Offsets count from the start of the file and not from the start of the data chunk,
            // so they can be used on archive.file directly.
            ASSERT_GE(record.offset, archive.layout.data_begin);
            ASSERT_LE(record.offset + record.compressed_size, archive.layout.data_end);
            const auto first = archive.file.begin() + record.offset;
            const Bytes stored(first, first + record.compressed_size);
            const Bytes content = entries[i].coding == XRayEntryCoding::lzo1x
                                      ? lzo1x_decompress(stored, record.real_size)
                                      : stored;
            EXPECT_EQ(content, entries[i].content);
            EXPECT_EQ(record.real_size, content.size());
            // The checksum covers the unpacked content, also for an LZO1X entry whose stored bytes
            // are different.
            EXPECT_EQ(record.crc, compute_crc32(content));
        }
        EXPECT_LT(records[2].compressed_size, records[2].real_size) << "the LZO1X entry is packed";
        // The nonzero offset is what sets an empty file apart from a folder, since both have sizes
        // of 0.
        EXPECT_NE(records[4].offset, 0u) << "an empty file keeps a position";
        EXPECT_EQ(records[5].compressed_size, records[5].real_size);
    }
}

// The top size byte of a real table is 0; read plainly or with the other key it lands far above the
// LZHUF cap, which is what lets a reader tell the variants apart.
TEST(XRayArchiveWriter, AScrambledTableIsRefusedUnlessDescrambledWithItsOwnKey) {
    struct Case {
        XRayTableCoding coding;
        XRayScrambleKey own;
        XRayScrambleKey other;
        // The expected byte at index 3, the top byte of the little-endian size at the start of the
        // table body, when it is read as it stands. With 0x75 there the claimed size is at least
        // 0x75000000, close to 2 billion bytes.
        std::uint8_t plain_top;
        std::uint8_t other_top;
    };
    const std::vector<Case> cases{
        {XRayTableCoding::scrambled_worldwide, XRayScrambleKey::worldwide, XRayScrambleKey::russian, 0x75,
         0xBB},
        {XRayTableCoding::scrambled_russian, XRayScrambleKey::russian, XRayScrambleKey::worldwide, 0x49,
         0xD9},
    };
    for (const auto& c : cases) {
        const XRayArchive archive = test::build_xray_archive(sample_entries(), {.table = c.coding});
        const Bytes body = chunks_of(archive.file)[1].bytes;
        const Bytes other = descramble(body, c.other);
        EXPECT_EQ(body[3], c.plain_top);
        EXPECT_EQ(other[3], c.other_top);
        // Neither the raw bytes nor those descrambled with the wrong key may get past the size
        // check; both must fail with the same message.
        for (const Bytes& wrong : {body, other}) {
            EXPECT_EQ(test::message_of<CodecError>([&] { (void)lzhuf_decompress(wrong); }),
                      "LZ-Huffman output is too large");
        }
        EXPECT_EQ(lzhuf_decompress(descramble(body, c.own)), archive.table);
    }
}

TEST(XRayArchiveWriter, WritesWhatATestChangesAndTheChunksItAdds) {
    auto entries = sample_entries();
    // A checksum set on an entry goes into its record unchanged, even when it is wrong or 0. The
    // offset has no such field and is changed through edit_records, which is given the finished
    // layout.
    entries[3].crc = 0xDEADBEEF;
    entries[5].crc = 0;
    const XRayArchive archive = test::build_xray_archive(
        entries, {.table = XRayTableCoding::lzhuf,
                  .header = "[header]\nauto_load = true\nentry_point = $fs_root$\\gamedata\\\n",
                  .edit_records =
                      [](std::vector<XRayTableRecord>& records, const test::XRayArchiveLayout& layout) {
                          records[2].offset = static_cast<std::uint32_t>(layout.table_body);
                      },
                  .trailing_chunks = {{1, Bytes(18, 0)}, {7, text("other")}}});
    const auto chunks = chunks_of(archive.file);
    // The order is fixed: header, data, table, then the added chunks as listed. The second chunk
    // of type 1 is written as asked, which lets a test build an archive with two tables.
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].type, 666u);
    EXPECT_EQ(chunks[0].bytes, text("[header]\nauto_load = true\nentry_point = $fs_root$\\gamedata\\\n"));
    // The header chunk moves the data further back, and the layout must report the moved
    // positions.
    EXPECT_EQ(chunks[1].body, archive.layout.data_begin);
    EXPECT_EQ(chunks[2].body, archive.layout.table_body);
    EXPECT_EQ(chunks[3].type, 1u);
    EXPECT_EQ(chunks[4].type, 7u);

    // This table is compressed but not scrambled, so it can be unpacked directly.
    const auto records = parse_table(lzhuf_decompress(chunks[2].bytes));
    ASSERT_EQ(records.size(), entries.size());
    EXPECT_EQ(records[2].offset, archive.layout.table_body) << "an offset aimed into the table";
    EXPECT_EQ(records[3].crc, 0xDEADBEEFu) << "a wrong CRC";
    EXPECT_EQ(records[5].crc, 0u) << "no CRC";
    EXPECT_EQ(records[4].crc, compute_crc32({})) << "untouched entries keep their own";
}

}  // namespace
}  // namespace tarvelle
