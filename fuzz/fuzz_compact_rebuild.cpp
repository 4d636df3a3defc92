// compact_rebuild_stream over fixed source streams with a mutated new payload. The input picks the
// source framing, then the new payload's size and the bytes written into it. The rebuilt stream must
// decode, with the decoder that models the source's restart chains, to exactly the new payload.

#include <vector>

#include "core/base/byte_reader.hpp"
#include "core/stalker2/kraken_blocks.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/s2_save_builder.hpp"

using namespace tarvelle;

namespace {

// Three full blocks and a 1000-byte tail make four blocks, matching the four entries in the
// framings written out below.
constexpr std::size_t ORIGINAL_SIZE = 3 * BLOCK_SIZE + 1000;

struct Source {
    Bytes payload;
    test::S2FramedSave framed;
};

// Builds the sources on first use and keeps them for the whole process. They share one payload and
// differ only in how it is framed.
const std::vector<Source>& sources() {
    static const std::vector<Source> all = [] {
        Bytes payload(ORIGINAL_SIZE);
        // The fixed seed gives the same payload in each run, so a failing input can be replayed.
        // The state wraps at 32 bits and its top byte is taken.
        std::uint32_t state = 12345;
        for (auto& byte : payload) {
            state = state * 1103515245U + 12345U;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        const std::vector<std::vector<test::S2BlockFraming>> framings{
            test::s2_compressed_chain(4),
            test::s2_compressed_chain(4, {2}),
            {{.compressed = false, .restart = true}, {.compressed = true}, {.compressed = false}, {}},
            {{.compressed = false, .restart = true},
             {.compressed = false, .restart = true},
             {.compressed = false, .restart = true},
             {.compressed = false, .restart = true}},
        };
        std::vector<Source> list;
        for (const auto& framing : framings) {
            list.push_back({payload, test::frame_s2_payload(payload, framing)});
        }
        return list;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first four bytes are the header: byte 0 picks the source (6 % 4 gives the third
    // framing), bytes 1 and 2 form the size code, and the top two bits of byte 3 choose how the
    // size is derived.
    if (size < 4) {
        return 0;
    }
    const ByteView all(data, size);
    const Source& source = sources()[data[0] % sources().size()];
    // The new size, near the original's or anywhere below it.
    const auto size_code = load_le<std::uint16_t>(all, 1);
    std::size_t new_size = ORIGINAL_SIZE;
    if ((data[3] & 0x80) != 0) {
        // The remainder stays below ORIGINAL_SIZE + BLOCK_SIZE, so the payload can outgrow the
        // original by almost a block; code 0 makes it empty.
        new_size = (static_cast<std::size_t>(size_code) * 37) % (ORIGINAL_SIZE + BLOCK_SIZE);
    } else if ((data[3] & 0x40) != 0) {
        // Code 0 gives 2048 bytes less than the original and code 4095 gives 2047 more. The sum
        // runs left to right in size_t, so it never drops below zero.
        new_size = ORIGINAL_SIZE + size_code % 4096 - 2048;
    }
    // Starts from the original's prefix, so blocks untouched by the writes below stay equal to the
    // source; growth is filled with 0x5A.
    Bytes new_raw(source.payload.begin(), source.payload.begin() + std::min(new_size, ORIGINAL_SIZE));
    new_raw.resize(new_size, 0x5A);
    // Writes: u24 offset, one byte.
    for (std::size_t at = 4; at + 4 <= size && !new_raw.empty(); at += 4) {
        // Bytes 02 01 00 read as 258, times 3 is 774, then reduced modulo the payload size, so
        // each write lands inside it. A trailing group of fewer than four bytes is ignored.
        const std::size_t offset =
            (std::size_t{data[at]} | std::size_t{data[at + 1]} << 8 | std::size_t{data[at + 2]} << 16) * 3 %
            new_raw.size();
        new_raw[offset] = data[at + 3];
    }

    const RebuildPayloads payloads{.original_raw = source.payload, .new_raw = new_raw};
    // An empty payload has no stream to rebuild, and the call must refuse it with
    // KrakenBlocksError.
    if (new_raw.empty()) {
        fuzz::expect_family<KrakenBlocksError>(
            [&] { (void)compact_rebuild_stream(source.framed.stream, payloads); });
        return 0;
    }
    const auto result = compact_rebuild_stream(source.framed.stream, payloads);
    Bytes decoded;
    try {
        // The source's own decoder is used on the rebuilt stream, and an exception from it counts
        // as a broken rebuild, not as a rejected input.
        decoded = source.framed.decoder->decompress(result.stream, new_raw.size());
    } catch (const std::exception& error) {
        fuzz::broken(std::string("the rebuilt stream does not decode: ") + error.what());
    }
    fuzz::require(decoded == new_raw, "the rebuilt stream decodes to other bytes than the new payload");
    fuzz::require(result.mode == REBUILD_UNCHANGED || result.mode == REBUILD_COMPACT ||
                      result.mode == REBUILD_FULL_FALLBACK,
                  "unknown rebuild mode");
    return 0;
}
