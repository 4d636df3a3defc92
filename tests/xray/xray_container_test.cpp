/*
 * Checks the X-Ray save container from header to chunks and back. A file is a 12-byte header
 * followed by an LZO stream, and the unpacked payload must split into chunks that cover it
 * completely. The tests compress small payloads with known offsets, read them through from_bytes
 * and then edit them through build or build_patched. They also pin down which error is reported
 * first, when a decode may be shared and when the original bytes must be returned unchanged.
 */
#include "core/xray/xray_container.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/byte_reader.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::chunk;
using test::ContainerOptions;
using test::LzoLevel;
using test::xray_file;

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Builds runs of little-endian 32-bit values, used for container headers, chunk headers and chunk
// contents alike.
Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (const auto value : values) {
        append_le(out, value);
    }
    return out;
}

// A payload shaped like a save: ALIFE header, GAME_TIME and a large registry chunk.
Bytes sample_payload() {
    // Each chunk has an 8-byte header. Chunk 0 therefore fills bytes 0 to 11, chunk 5 fills 12 to
    // 35, and chunk 2 starts at 36 with its data at 44. The offsets in the tests below rely on
    // this layout.
    return join({chunk(0, u32s({6})), chunk(5, Bytes(16, 0x3F)), chunk(2, test::realistic_payload(200000))});
}

// Names the helper that gives the text of an XRayError raised by a callable, so that tests compare
// whole messages and not just the exception type.
constexpr auto failure = &test::message_of<XRayError>;

TEST(XRayContainer, DecodesTheStreamAndSplitsTheChunks) {
    const Bytes raw = sample_payload();
    // The payload is the same at each level and only the stream differs, so every check below has
    // to hold however the file was compressed.
    for (const auto level : {LzoLevel::literal_only, LzoLevel::lzo1x_1, LzoLevel::lzo1x_999}) {
        SCOPED_TRACE(static_cast<int>(level));
        const Bytes file = xray_file(raw, {.version = 5, .level = level});
        const auto container = XRayContainer::from_bytes(file);
        EXPECT_EQ(container.original(), file);
        EXPECT_EQ(container.magic(), XRAY_MAGIC);
        EXPECT_EQ(container.version(), 5u);
        EXPECT_EQ(container.unpacked_size(), raw.size());
        EXPECT_EQ(container.raw(), raw);
        EXPECT_EQ(container.chunk_types(), (std::vector<std::uint32_t>{0, 5, 2}));
        const auto& chunks = container.chunks();
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[1].offset(), 12u);
        EXPECT_EQ(chunks[1].size(), 16u);
        EXPECT_EQ(chunks[1].end(), 36u);
        EXPECT_EQ(chunks[2].end(), raw.size());
        EXPECT_EQ(chunks[2], XRayChunk(2, 36, test::realistic_payload(200000)));
        // The registry chunk is a view of the payload, not a second copy of it.
        EXPECT_EQ(chunks[2].data().data(), container.raw().data() + 44);
    }
}

TEST(XRayDecodeScope, TheSameBytesAreDecodedOnceWhileAScopeIsOpen) {
    const Bytes file = xray_file(sample_payload(), {.version = 6});
    const Bytes copy = file;  // equal bytes in another buffer
    Bytes changed = file;
    changed.back() ^= 0x01;

    // Without a scope every call decodes afresh.
    EXPECT_NE(XRayContainer::from_bytes(file).raw().data(), XRayContainer::from_bytes(copy).raw().data());
    // Declared outside the scope so that this container outlives it. Its payload then still
    // occupies its address when a later decode is compared with it.
    std::optional<XRayContainer> kept;
    {
        const XRayDecodeScope outer;
        const auto first = XRayContainer::from_bytes(ByteView(file));
        {
            const XRayDecodeScope inner;
            const auto again = XRayContainer::from_bytes(ByteView(copy));
            // The containers were read from two different buffers, so the match is found by the
            // bytes and not by the buffer's address. Equal addresses of raw() mean that the
            // payload is one shared object.
            EXPECT_EQ(&again.raw(), &first.raw());
            EXPECT_EQ(again.original(), file);
        }
        // A nested scope closing keeps the memory; other bytes are decoded, and replace it.
        EXPECT_EQ(&XRayContainer::from_bytes(Bytes(copy)).raw(), &first.raw());
        // The changed file differs only in its last byte. It must be decoded, and refused, instead
        // of being answered from the remembered file.
        EXPECT_THROW((void)XRayContainer::from_bytes(changed), XRayError);
        const auto other = XRayContainer::from_bytes(xray_file(sample_payload(), {.version = 5}));
        EXPECT_NE(&other.raw(), &first.raw());
        EXPECT_EQ(other.version(), 5u);
        // Decoding the version 5 file pushed this one out, so it is decoded again although the
        // scope is still open: only the latest decode is remembered. The container "first" is
        // still alive with the old payload, which makes the addresses comparable.
        kept = XRayContainer::from_bytes(file);
        EXPECT_NE(&kept->raw(), &first.raw());
    }
    // The memory went with the outermost scope.
    const XRayDecodeScope later;
    EXPECT_NE(&XRayContainer::from_bytes(file).raw(), &kept->raw());
}

TEST(XRayContainer, RefusesABadHeaderBeforeDecoding) {
    struct Case {
        std::string name;
        Bytes file;
        std::string message;
    };
    // Several rows are wrong in more than one way and so fix the order of the checks: 11 zero
    // bytes are reported as too short, not as a bad magic, and size 0 is reported before the
    // missing stream. 536870913 is one more than 512 MiB. In the last row 71680 bytes times 256 is
    // 18350080, far below the 536870912 claimed.
    const std::vector<Case> cases{
        {"11 bytes with a bad magic too", Bytes(11, 0x00), "заголовок короче 12 байт"},
        {"zero magic", Bytes(12, 0x00), "неверная сигнатура 0x00000000, ожидалось 0xFFFFFFFF"},
        {"other magic", u32s({0x0000ABCD, 6, 1}), "неверная сигнатура 0x0000ABCD, ожидалось 0xFFFFFFFF"},
        {"version 4", u32s({XRAY_MAGIC, 4, 1}),
         "неподдерживаемая версия контейнера 4; поддерживаются 3, 5, 6"},
        {"unpacked size 0 (stream missing too)", u32s({XRAY_MAGIC, 6, 0}),
         "недопустимый распакованный размер: 0"},
        {"unpacked size above 512 MiB", u32s({XRAY_MAGIC, 3, 536870913}),
         "недопустимый распакованный размер: 536870913"},
        {"stream missing", u32s({XRAY_MAGIC, 3, 8}), "поток LZO слишком короткий"},
        // Refused before 512 MiB are allocated for it: no LZO1X stream grows more than 256-fold.
        {"more than the stream can hold", join({u32s({XRAY_MAGIC, 6, 536870912}), Bytes(70 * 1024, 0x11)}),
         "распакованный размер 536870912 больше, чем может дать поток из 71680 байт"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { (void)XRayContainer::from_bytes(c.file); }), "X-Ray: " + c.message);
    }
    // EXPECT_THROW also accepts a derived type, so this shows that code which catches only
    // SaveError still sees a container failure.
    EXPECT_THROW((void)XRayContainer::from_bytes(Bytes(3, 0)), SaveError);
}

TEST(XRayContainer, RefusesAPayloadOfAnotherSizeOrFraming) {
    // The payload is (8 + 4) + (8 + 30) = 50 bytes. The headers below claim 51 and 49 for the same
    // stream, one too many and one too few, and the two get different messages.
    const Bytes raw = join({chunk(0, u32s({3})), chunk(7, Bytes(30, 1))});
    const Bytes stream = lzo1x_compress(raw);
    const auto with_size = [&](std::uint32_t size) { return join({u32s({XRAY_MAGIC, 3, size}), stream}); };
    EXPECT_EQ(failure([&] { (void)XRayContainer::from_bytes(with_size(51)); }),
              "X-Ray: неверный размер после распаковки: 50 вместо 51");
    EXPECT_EQ(failure([&] { (void)XRayContainer::from_bytes(with_size(49)); }),
              "X-Ray: распакованный размер превышает заголовок");
    // Here the header and stream agree on 53 bytes, so decoding succeeds. It is the chunk split
    // that fails, on the 3 bytes left at 50, which is 0x32.
    const Bytes unframed = xray_file(join({raw, Bytes(3, 0)}), {.version = 3});
    EXPECT_EQ(failure([&] { (void)XRayContainer::from_bytes(unframed); }),
              "X-Ray: chunk header обрезан на смещении 0x32");
}

TEST(ParseChunks, EveryByteBelongsToExactlyOneChunk) {
    struct Case {
        std::string name;
        Bytes raw;
        std::string message;  // empty: parses
    };
    // The ends in the messages are offset + 8 + size: 8 + 100 = 108 = 0x6C against a payload of 18
    // = 0x12. The row near the limit needs a sum wider than 32 bits, since 8 + 0xFFFFFFFF would
    // wrap to 7 and pass as lying inside the payload. Two chunks of the same type are allowed.
    const std::vector<Case> cases{
        {"one empty chunk", u32s({9, 0}), ""},
        {"two chunks back to back", join({chunk(1, Bytes(5, 1)), chunk(1, {})}), ""},
        {"seven bytes", Bytes(7, 0), "chunk header обрезан на смещении 0x0"},
        {"short header after a chunk", join({chunk(1, Bytes(4, 1)), Bytes(5, 0)}),
         "chunk header обрезан на смещении 0xC"},
        {"data past the end", join({u32s({7, 100}), Bytes(10, 0)}),
         "chunk type=7 обрезан: конец 0x6C, payload заканчивается на 0x12"},
        {"size near the u32 limit", u32s({4294967295u, 0xFFFFFFFF}),
         "chunk type=4294967295 обрезан: конец 0x100000007, payload заканчивается на 0x8"},
        {"empty payload", {}, "payload не содержит chunks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message.empty()) {
            const auto chunks = parse_chunks(c.raw);
            ASSERT_FALSE(chunks.empty());
            EXPECT_EQ(chunks.front().offset(), 0u);
            EXPECT_EQ(chunks.back().end(), c.raw.size());
            // With the first chunk at 0 and the last ending at the payload's size, equal
            // neighbouring ends and offsets leave no gap and no overlap.
            for (std::size_t i = 1; i < chunks.size(); ++i) {
                EXPECT_EQ(chunks[i].offset(), chunks[i - 1].end());
            }
        } else {
            EXPECT_EQ(failure([&] { (void)parse_chunks(c.raw); }), "X-Ray: " + c.message);
        }
    }
    const auto chunks = parse_chunks(join({chunk(1, Bytes(5, 1)), chunk(3, {})}));
    EXPECT_EQ(chunks[0], XRayChunk(1, 0, Bytes(5, 1)));
    // The second chunk begins at 13, after the 8-byte header and 5 data bytes of the first. A
    // chunk without data is still a chunk.
    EXPECT_EQ(chunks[1], XRayChunk(3, 13, {}));
}

TEST(XRayContainer, BuildKeepsTheOriginalUnlessThePayloadChanged) {
    const Bytes raw = sample_payload();
    const Bytes file = xray_file(raw, {.version = 6, .level = LzoLevel::lzo1x_999});
    const auto container = XRayContainer::from_bytes(file);
    // Without an edit the stored file is returned byte for byte. Compressing again need not give
    // the same stream, as the file may have been packed at another level.
    EXPECT_EQ(container.build(), file);
    EXPECT_EQ(container.build(Bytes(raw)), file) << "an equal payload is not re-encoded";

    Bytes edited = raw;
    // Byte 20 is the first data byte of chunk 5 (offset 12 plus 8), so the framing stays valid and
    // only content changes.
    edited[20] ^= 0xFF;
    const Bytes rebuilt = container.build(edited);
    // The rebuilt header keeps the magic and version of the file that was read and carries the
    // payload's size. The stream begins at byte 12.
    EXPECT_EQ(Bytes(rebuilt.begin(), rebuilt.begin() + 12),
              u32s({XRAY_MAGIC, 6, static_cast<std::uint32_t>(raw.size())}));
    EXPECT_EQ(Bytes(rebuilt.begin() + 12, rebuilt.end()), lzo1x_compress(edited));
    const auto reread = XRayContainer::from_bytes(rebuilt);
    EXPECT_EQ(reread.raw(), edited);
    EXPECT_EQ(reread.version(), 6u);

    EXPECT_EQ(failure([&] { (void)container.build(Bytes{}); }),
              "X-Ray: изменённый payload имеет недопустимый размер 0");
    // A new payload has to split into chunks before anything is built from it, so 7 bytes, less
    // than one chunk header, are refused.
    EXPECT_EQ(failure([&] { (void)container.build(Bytes(7, 0)); }),
              "X-Ray: chunk header обрезан на смещении 0x0");
}

TEST(XRayContainer, BuildPatchedEqualsBuildingThePatchedPayload) {
    const Bytes raw = sample_payload();
    const Bytes file = xray_file(raw, {.version = 6, .level = LzoLevel::lzo1x_999});
    const auto container = XRayContainer::from_bytes(file);
    // The patch edits a span in place, so it can change bytes but not the payload's length. If
    // nothing changed, the result is the original file, as with build.
    EXPECT_EQ(container.build_patched([](std::span<std::uint8_t>) {}), file);
    EXPECT_EQ(container.build_patched([](std::span<std::uint8_t> payload) { payload[20] ^= 0; }), file)
        << "a patch that changes nothing keeps the original";

    // Every byte of the payload, the first and the last too, lands where the decoder finds it.
    for (const std::size_t at : {std::size_t{8}, std::size_t{20}, raw.size() - 1}) {
        // Position 8 is the first data byte of chunk 0, 20 the first of chunk 5, and the last one
        // ends chunk 2. Chunk headers are left alone here, because changing one could break the
        // framing.
        Bytes edited = raw;
        edited[at] ^= 0x5A;
        const Bytes patched = container.build_patched([&](std::span<std::uint8_t> payload) {
            ASSERT_EQ(payload.size(), raw.size());
            EXPECT_TRUE(std::ranges::equal(payload, raw)) << "the patch starts from the payload";
            payload[at] ^= 0x5A;
        });
        // The outcome must match build on an edited copy byte for byte, so the two ways of saving
        // are interchangeable.
        EXPECT_EQ(patched, container.build(edited)) << at;
        EXPECT_EQ(XRayContainer::from_bytes(patched).raw(), edited) << at;
    }

    // A patch that breaks the chunk framing builds nothing, refused as building its payload would be.
    Bytes broken = raw;
    // Byte 4 is the low byte of chunk 0's size. Flipping 0x80 turns 4 into 132, so the chunk would
    // end at 140, in the middle of chunk 2's data, and what lies there would be read as the next
    // header.
    broken[4] ^= 0x80;
    EXPECT_EQ(failure([&] {
                  (void)container.build_patched([](std::span<std::uint8_t> payload) { payload[4] ^= 0x80; });
              }),
              failure([&] { (void)container.build(broken); }));
}

}  // namespace
}  // namespace tarvelle
