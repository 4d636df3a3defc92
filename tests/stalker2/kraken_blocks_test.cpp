/*
 * Checks the parser that splits a Kraken stream into blocks and the rebuild that writes a changed
 * payload back while keeping the blocks it can. A block without the restart flag depends on the
 * ones before it, so a change reaches from its own block up to the next restart. Those blocks are
 * written stored and restarting, and the others are copied byte for byte. An equal payload returns
 * the stream as it is; a payload of another length, or a changed one whose stream cannot be
 * parsed, is written entirely as stored blocks.
 */
#include "core/stalker2/kraken_blocks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/errors.hpp"
#include "core/codecs/kraken_decoder.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2BlockFraming;

// A linear congruential generator modulo 2^32, where the unsigned product wraps around. The top
// byte is taken because the low bits of such a generator repeat after short periods. The same seed
// gives the same bytes, so expected counts stay stable.
Bytes pseudo_random(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed;
    for (auto& byte : out) {
        x = x * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

std::string parse_failure(ByteView stream, std::int64_t size) {
    return test::message_of<KrakenBlocksError>([&] { (void)parse_kraken_stream(stream, size); });
}

// The decoder comes with the framed save and also decodes rebuilt streams, which mix that save's
// compressed blocks with stored ones.
Bytes decode(const test::S2FramedSave& framed, ByteView stream, std::size_t size) {
    return framed.decoder->decompress(stream, size);
}

// The first header byte is 0x0C, plus 0x80 for restart and 0x40 for stored: 0x8C, 0x0C and 0x4C in
// this stream. The second byte carries the decoder type, 6. A compressed block adds a 3-byte
// quantum header before its data; a stored block goes straight on to the raw bytes.
TEST(KrakenFraming, BlocksOfAnEncoderStream) {
    const Bytes payload = pseudo_random(2 * BLOCK_SIZE + 100, 1);
    std::vector<S2BlockFraming> framing = test::s2_compressed_chain(3);
    framing[0].compressed_size = 1000;
    framing[0].quantum_spare_bits = 0x3F;  // never read
    framing[2] = {.compressed = false, .restart = false};
    const test::S2FramedSave framed = test::frame_s2_payload(payload, framing);

    const KrakenStreamLayout layout =
        parse_kraken_stream(framed.stream, static_cast<std::int64_t>(payload.size()));
    ASSERT_EQ(layout.blocks.size(), 3U);
    const KrakenBlock& first = layout.blocks[0];
    EXPECT_EQ(framed.stream[0], 0x8C);
    EXPECT_EQ(first.offset, 0U);
    EXPECT_EQ(first.end, 2U + 3U + 1000U);
    EXPECT_EQ(first.compressed_size, 1000U);
    EXPECT_EQ(first.raw_size, BLOCK_SIZE);
    EXPECT_TRUE(first.restart_decoder);
    EXPECT_FALSE(first.uncompressed);
    EXPECT_EQ(first.decoder_type, 6);
    EXPECT_FALSE(first.uses_checksums);
    // encoded is a view into the stream, header included, so the stream must outlive the layout.
    EXPECT_EQ(first.encoded.data(), framed.stream.data());
    EXPECT_EQ(first.encoded.size(), first.end);

    const KrakenBlock& second = layout.blocks[1];
    EXPECT_EQ(framed.stream[second.offset], 0x0C);
    EXPECT_EQ(second.offset, first.end);
    EXPECT_FALSE(second.restart_decoder);
    EXPECT_EQ(second.compressed_size, 64U);

    const KrakenBlock& third = layout.blocks[2];
    EXPECT_EQ(framed.stream[third.offset], 0x4C);
    EXPECT_TRUE(third.uncompressed);
    EXPECT_FALSE(third.restart_decoder);
    EXPECT_EQ(third.raw_size, 100U);
    // A stored block has no length field of its own; both sizes are the 100 bytes left after two
    // full blocks.
    EXPECT_EQ(third.compressed_size, 100U);
    EXPECT_EQ(third.end, framed.stream.size());

    EXPECT_EQ(decode(framed, framed.stream, payload.size()), payload);
}

// A payload of exactly one block must not yield an empty second block, and one byte more must open
// a second block that holds just that byte.
TEST(KrakenFraming, LastBlockHoldsTheRemainder) {
    for (const std::size_t size : {BLOCK_SIZE, BLOCK_SIZE + 1}) {
        const Bytes stream = full_stored_stream(pseudo_random(size, 2));
        const KrakenStreamLayout layout = parse_kraken_stream(stream, static_cast<std::int64_t>(size));
        ASSERT_EQ(layout.blocks.size(), size == BLOCK_SIZE ? 1U : 2U);
        EXPECT_EQ(layout.blocks.back().raw_size, size == BLOCK_SIZE ? BLOCK_SIZE : 1U);
        EXPECT_TRUE(layout.blocks.back().restart_decoder && layout.blocks.back().uncompressed);
    }
}

// A valid compressed stream of two blocks, then one fault each.
TEST(KrakenFraming, UnsupportedFramingIsRefused) {
    const Bytes payload = pseudo_random(BLOCK_SIZE + 10, 3);
    const Bytes good = test::frame_s2_payload(payload, test::s2_compressed_chain(2)).stream;
    const auto size = static_cast<std::int64_t>(payload.size());
    // The second block starts after 2 header bytes, 3 quantum bytes and 64 data bytes, at 69. It
    // has the same length itself, so parsing with the size of the first block alone leaves 69
    // trailing bytes.
    const std::size_t second = 2 + 3 + 64;
    struct Case {
        std::string name;
        std::function<void(Bytes&)> change;
        std::int64_t size;
        std::string message;
    };
    // 536870913 is 512 MiB plus one byte. 0x9C is the valid 0x8C with the bit 0x10 set, and 0x86
    // is decoder type 6 with the top bit set for checksums. A cut to 4 bytes leaves two of the
    // three quantum bytes.
    const std::vector<Case> cases = {
        {"zero size", [](Bytes&) {}, 0, "Распакованный размер должен быть положительным"},
        {"size above 512 MiB", [](Bytes&) {}, 536870913, "Распакованный размер слишком большой"},
        {"empty stream", [](Bytes& s) { s.clear(); }, size, "Kraken block header обрезан"},
        {"one header byte", [](Bytes& s) { s.resize(1); }, size, "Kraken block header обрезан"},
        {"second header missing", [&](Bytes& s) { s.resize(second); }, size, "Kraken block header обрезан"},
        {"low nibble", [](Bytes& s) { s[0] = 0x8D; }, size, "Неподдерживаемый Kraken block header 0x8D06"},
        {"reserved bits", [](Bytes& s) { s[0] = 0x9C; }, size, "Неподдерживаемый Kraken block header 0x9C06"},
        {"decoder type", [](Bytes& s) { s[1] = 0x07; }, size, "Неподдерживаемый Kraken decoder type=7"},
        {"checksums", [](Bytes& s) { s[1] = 0x86; }, size, "Kraken blocks with checksums не поддержаны"},
        {"quantum cut", [](Bytes& s) { s.resize(4); }, size, "Kraken quantum header обрезан"},
        {"special quantum",
         [](Bytes& s) {
             // Read with the high byte first this is 0xC3FFFF, whose low 18 bits are 0x3FFFF, the
             // same value that 0x03FFFF gives in the fallback test.
             s[2] = 0xC3;  // spare bits set as well: only the low 18 bits count
             s[3] = 0xFF;
             s[4] = 0xFF;
         },
         size, "Kraken special quantum size не поддержан"},
        {"data cut", [](Bytes& s) { s.pop_back(); }, size, "Kraken block payload обрезан"},
        {"stored data cut",
         [](Bytes& s) {
             s = full_stored_stream(Bytes(20, 1));
             s.pop_back();
         },
         20, "Kraken block payload обрезан"},
        {"trailing bytes",
         [](Bytes& s) {
             s.insert(s.end(), {0, 0, 0});
         },
         size, "Kraken stream содержит trailing bytes: 3"},
        {"size of the first block only", [](Bytes&) {}, static_cast<std::int64_t>(BLOCK_SIZE),
         "Kraken stream содержит trailing bytes: 69"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = good;
        c.change(stream);
        EXPECT_EQ(parse_failure(stream, c.size), c.message);
    }
}

// Counted from 0, blocks 0 to 4 form one chain and 5 to 9 another, so a change in block i rebuilds
// i to 4 or i to 9. Tests change a copy, because original_ is the reference for what the stream
// held before.
class CompactRebuild : public ::testing::Test {
  protected:
    // Ten compressed blocks, restarting at the first and at block 6 of 10.
    void SetUp() override {
        // The last block is 1000 bytes short of a full one, so the fixture also covers a partial
        // block.
        original_ = pseudo_random(10 * BLOCK_SIZE - 1000, 4);
        framed_ = test::frame_s2_payload(original_, test::s2_compressed_chain(10, {5}));
    }
    CompactRebuildResult rebuild(ByteView updated) const {
        return compact_rebuild_stream(framed_.stream, {.original_raw = original_, .new_raw = updated});
    }
    Bytes original_;
    test::S2FramedSave framed_;
};

TEST_F(CompactRebuild, ChangedBlockAndItsDependentsUpToTheNextRestart) {
    Bytes updated = original_;
    // Counted from 0 this is still block 2, so blocks 2, 3 and 4 are rebuilt and 7 are kept. One
    // byte further would be block 3 with only 2 rebuilt, so a block edge that is off by one shows
    // up in the counts.
    updated[3 * BLOCK_SIZE - 1] ^= 0xFF;  // the last byte of block 3 of 10
    const CompactRebuildResult result = rebuild(updated);
    EXPECT_EQ(result.mode, "compact");
    EXPECT_EQ(result.preserved_blocks, 7);
    EXPECT_EQ(result.rebuilt_blocks, 3);
    EXPECT_EQ(result.reason, "Changed blocks and dependent non-restart blocks rebuilt");

    const auto source =
        parse_kraken_stream(framed_.stream, static_cast<std::int64_t>(original_.size())).blocks;
    const auto written = parse_kraken_stream(result.stream, static_cast<std::int64_t>(updated.size())).blocks;
    ASSERT_EQ(written.size(), 10U);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const bool rebuilt = i >= 2 && i <= 4;
        if (rebuilt) {
            // 0xCC is stored with restart: the block no longer needs its predecessor, and its raw
            // bytes follow right after the 2-byte header.
            EXPECT_EQ(written[i].encoded[0], 0xCC);
            EXPECT_EQ(written[i].encoded[1], 0x06);
            EXPECT_TRUE(std::equal(written[i].encoded.begin() + 2, written[i].encoded.end(),
                                   updated.begin() + static_cast<std::ptrdiff_t>(i * BLOCK_SIZE)));
        } else {
            EXPECT_TRUE(std::equal(written[i].encoded.begin(), written[i].encoded.end(),
                                   source[i].encoded.begin(), source[i].encoded.end()));
        }
    }
    EXPECT_EQ(decode(framed_, result.stream, updated.size()), updated);
}

// An edit described by its writes rebuilds exactly the blocks a compare of the two payloads would:
// a write undone by a later one changes nothing, and only the bytes some write left different count.
TEST_F(CompactRebuild, WritesRebuildWhatACompareWould) {
    struct Write {
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    struct Case {
        std::string name;
        std::vector<Write> writes;
        std::int64_t rebuilt;
    };
    // Blocks 3 and 4 depend on each other, and 6 to 9 after the restart at 5.
    const std::size_t b3 = 3 * BLOCK_SIZE;
    // A change in block 7 also takes 8 and 9, which makes 3; the write that begins two bytes
    // earlier starts in block 6 and makes 4. These counts need written values that differ from
    // original_, so another seed may need other values.
    const std::size_t b7 = 7 * BLOCK_SIZE;
    const std::vector<Case> cases = {
        {"one byte in block 3", {{b3 + 10, {0x55}}}, 2},
        {"undone by a later write",
         {{b3 + 10, {0x55, 0x66}}, {b3 + 10, {original_[b3 + 10], original_[b3 + 11]}}},
         0},
        {"undone in part", {{b3 + 10, {0x55, 0x66}}, {b3 + 10, {original_[b3 + 10]}}}, 2},
        {"both ends of block 7, one undone",
         {{b7, {0x01}}, {b7 + BLOCK_SIZE - 1, {0x02}}, {b7, {original_[b7]}}},
         3},
        {"across the boundary of blocks 6 and 7", {{b7 - 2, {1, 2, 3, 4}}}, 4},
        {"the same bytes again", {{b3 + 5, {original_[b3 + 5]}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes updated = original_;
        std::vector<detail::PayloadWrite> writes;
        for (const Write& w : c.writes) {
            // The old bytes are read from updated before the copy replaces them, and so after all
            // earlier writes. When a later write undoes 0x55, 0x66, its before holds those two
            // bytes, and the original bytes are found only in the before of the first write.
            writes.push_back(
                {.offset = w.offset,
                 .before = Bytes(updated.begin() + static_cast<std::ptrdiff_t>(w.offset),
                                 updated.begin() + static_cast<std::ptrdiff_t>(w.offset + w.bytes.size()))});
            std::copy(w.bytes.begin(), w.bytes.end(),
                      updated.begin() + static_cast<std::ptrdiff_t>(w.offset));
        }
        Bytes by_writes;
        // This call gets no original payload; what the bytes were before must come from the
        // writes, which are listed in the order they were made.
        const detail::RebuildFacts facts = detail::append_compact_rebuild(
            by_writes, framed_.stream, detail::PayloadEdits{.new_raw = updated, .writes = writes});
        Bytes by_compare;
        const detail::RebuildFacts compared = detail::append_compact_rebuild(
            by_compare, framed_.stream, RebuildPayloads{.original_raw = original_, .new_raw = updated});
        EXPECT_EQ(by_writes, by_compare);
        EXPECT_EQ(facts.rebuilt_blocks, compared.rebuilt_blocks);
        EXPECT_EQ(facts.rebuilt_blocks, c.rebuilt);
        EXPECT_EQ(decode(framed_, by_writes, updated.size()), updated);
    }
}

// The fake decoder does what makes the rebuild necessary: a dependent block kept after a changed
// one decodes to garbage.
TEST_F(CompactRebuild, KeepingADependentBlockWouldCorruptIt) {
    Bytes updated = original_;
    updated[2 * BLOCK_SIZE] ^= 0xFF;
    const auto source =
        parse_kraken_stream(framed_.stream, static_cast<std::int64_t>(original_.size())).blocks;
    // Splices by hand what a rebuild without the dependency rule would give: old blocks 0 and 1,
    // block 2 stored anew, then the old stream from block 3 on.
    Bytes stream(framed_.stream.begin(),
                 framed_.stream.begin() + static_cast<std::ptrdiff_t>(source[2].offset));
    stream.insert(stream.end(), {0xCC, 0x06});
    stream.insert(stream.end(), updated.begin() + static_cast<std::ptrdiff_t>(2 * BLOCK_SIZE),
                  updated.begin() + static_cast<std::ptrdiff_t>(3 * BLOCK_SIZE));
    stream.insert(stream.end(), framed_.stream.begin() + static_cast<std::ptrdiff_t>(source[3].offset),
                  framed_.stream.end());
    const Bytes decoded = decode(framed_, stream, updated.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(3 * BLOCK_SIZE),
                           updated.begin()));
    // Blocks 0 to 2 are right, and the check below shows 5 to 9 right again after the restart, so
    // the damage lies in blocks 3 and 4.
    EXPECT_NE(decoded, updated);
    EXPECT_TRUE(std::equal(decoded.begin() + static_cast<std::ptrdiff_t>(5 * BLOCK_SIZE), decoded.end(),
                           updated.begin() + static_cast<std::ptrdiff_t>(5 * BLOCK_SIZE)));
}

TEST(CompactRebuildRestarts, EveryBlockRestartingRebuildsOnlyTheChangedOne) {
    const Bytes original = pseudo_random(4 * BLOCK_SIZE, 5);
    // The first block restarts in any case, so with 1, 2 and 3 listed no block depends on another.
    std::vector<S2BlockFraming> framing = test::s2_compressed_chain(4, {1, 2, 3});
    const test::S2FramedSave framed = test::frame_s2_payload(original, framing);
    Bytes updated = original;
    updated[17] ^= 0x01;
    const CompactRebuildResult result =
        compact_rebuild_stream(framed.stream, {.original_raw = original, .new_raw = updated});
    EXPECT_EQ(result.mode, "compact");
    EXPECT_EQ(result.rebuilt_blocks, 1);
    EXPECT_EQ(result.preserved_blocks, 3);
    // One compressed block of 69 bytes gives way to a stored one with 2 header bytes and a full
    // block of raw data.
    EXPECT_EQ(result.stream.size(), framed.stream.size() - (2 + 3 + 64) + 2 + BLOCK_SIZE);
    EXPECT_EQ(framed.decoder->decompress(result.stream, updated.size()), updated);
}

// What this rebuild writes can be rebuilt again: stored blocks with restart are kept, one without
// restart after a change is not.
TEST(CompactRebuildRestarts, StoredBlocksOfAnEarlierRebuild) {
    const Bytes original = pseudo_random(3 * BLOCK_SIZE + 5, 6);
    std::vector<S2BlockFraming> framing(4, S2BlockFraming{.compressed = false, .restart = true});
    framing[2].restart = false;  // 4C 06
    const test::S2FramedSave framed = test::frame_s2_payload(original, framing);
    Bytes updated = original;
    // Counted from 0, block 1 changes, block 2 has no restart and goes with it, and block 3
    // restarts and is kept, so 2 are rebuilt and 2 preserved.
    updated[BLOCK_SIZE + 3] ^= 0x10;  // block 2 of 4
    const CompactRebuildResult result =
        compact_rebuild_stream(framed.stream, {.original_raw = original, .new_raw = updated});
    EXPECT_EQ(result.mode, "compact");
    EXPECT_EQ(result.rebuilt_blocks, 2);
    EXPECT_EQ(result.preserved_blocks, 2);
    // This equals the full form because blocks 0 and 3 were already stored with restart, and the
    // rebuild gives blocks 1 and 2 the same header.
    EXPECT_EQ(result.stream, full_stored_stream(updated));

    Bytes again = updated;
    again[3 * BLOCK_SIZE] ^= 0x10;  // block 4: the rest stays as the first rebuild wrote it
    const CompactRebuildResult second =
        compact_rebuild_stream(result.stream, {.original_raw = updated, .new_raw = again});
    EXPECT_EQ(second.preserved_blocks, 3);
    EXPECT_EQ(second.rebuilt_blocks, 1);
    EXPECT_EQ(test::StoredBlockDecoder().decompress(second.stream, again.size()), again);
}

TEST_F(CompactRebuild, UnchangedPayloadKeepsTheStream) {
    const CompactRebuildResult result = rebuild(original_);
    EXPECT_EQ(result.mode, "unchanged");
    EXPECT_EQ(result.stream, framed_.stream);
    EXPECT_EQ(result.preserved_blocks, 10);
    EXPECT_EQ(result.rebuilt_blocks, 0);
    EXPECT_EQ(result.reason, "No-op: raw payload не изменился");

    // Equal payloads are settled without the framing: the checksum flag would make parsing fail,
    // yet the stream comes back untouched. Its blocks are not counted, hence 0 preserved.
    Bytes unparsable = framed_.stream;
    unparsable[1] = 0x86;
    const CompactRebuildResult kept =
        compact_rebuild_stream(unparsable, {.original_raw = original_, .new_raw = original_});
    EXPECT_EQ(kept.mode, "unchanged");
    EXPECT_EQ(kept.stream, unparsable);
    EXPECT_EQ(kept.preserved_blocks, 0);
    EXPECT_EQ(kept.reason, "No-op: исходный stream сохранён без разбора");
}

TEST_F(CompactRebuild, FallsBackToTheFullStoredForm) {
    // The payload has to differ from original_; with equal payloads the damaged stream would be
    // returned as unchanged.
    Bytes changed = original_;
    changed[BLOCK_SIZE] ^= 1;
    // One more byte still fits into the tenth block, which was 1000 bytes short, so the full form
    // has 10 blocks here as well.
    Bytes longer = original_;
    longer.push_back(0);
    struct Case {
        std::string name;
        std::function<void(Bytes&)> damage;
        const Bytes* updated;
        std::string reason;
    };
    const std::size_t second = 2 + 3 + 64;
    const std::vector<Case> cases = {
        {"longer payload", [](Bytes&) {}, &longer,
         "Raw payload length changed; compact block mapping is unsafe"},
        {"checksums", [](Bytes& s) { s[1] = 0x86; }, &changed,
         "Unsupported Kraken stream: Kraken blocks with checksums не поддержаны"},
        {"decoder type", [&](Bytes& s) { s[second + 1] = 0x0A; }, &changed,
         "Unsupported Kraken stream: Неподдерживаемый Kraken decoder type=10"},
        {"special quantum",
         [](Bytes& s) {
             s[2] = 0x03;
             s[3] = 0xFF;
             s[4] = 0xFF;
         },
         &changed, "Unsupported Kraken stream: Kraken special quantum size не поддержан"},
        {"trailing byte", [](Bytes& s) { s.push_back(0); }, &changed,
         "Unsupported Kraken stream: Kraken stream содержит trailing bytes: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes source = framed_.stream;
        c.damage(source);
        const CompactRebuildResult result =
            compact_rebuild_stream(source, {.original_raw = original_, .new_raw = *c.updated});
        // A framing the parser refuses is no failure of the rebuild: the parser's message goes
        // into the reason and the whole payload is written stored, with no old block reused.
        EXPECT_EQ(result.mode, "full-fallback");
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.preserved_blocks, 0);
        EXPECT_EQ(result.rebuilt_blocks, 10);
        EXPECT_EQ(result.stream, full_stored_stream(*c.updated));
    }
}

// An empty payload has no stored form to fall back to, and the parser refuses a size of 0 as well,
// so both functions throw.
TEST(CompactRebuildLimits, EmptyPayloadCannotBeWritten) {
    const Bytes original(10, 7);
    const Bytes stream = full_stored_stream(original);
    try {
        (void)compact_rebuild_stream(stream, {.original_raw = original, .new_raw = {}});
        FAIL() << "no failure";
    } catch (const KrakenBlocksError& error) {
        EXPECT_STREQ(error.what(), "Нельзя пересобрать пустой raw payload");
    }
    EXPECT_THROW((void)full_stored_stream({}), KrakenBlocksError);
}

}  // namespace
}  // namespace tarvelle
