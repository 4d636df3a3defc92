// parse_kraken_stream: an s64 unpacked size, then the stream. Failures are KrakenBlocksError; a
// parsed layout covers the stream exactly and decodes to the declared size.

#include "core/base/byte_reader.hpp"
#include "core/stalker2/kraken_blocks.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

// Reads the first eight bytes as the declared size and the rest as the stream, then walks the
// parsed blocks with two running values: at, where the next block must start, and raw, the sum of
// decoded sizes. The checks follow the parse inside the same callback, so a refused stream skips
// them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    const ByteView all(data, size);
    // The size is signed and passed on unfiltered, so negative and huge values reach the parser
    // too.
    const auto unpacked = load_le<std::int64_t>(all, 0);
    const ByteView stream = all.subspan(8);
    fuzz::expect_family<KrakenBlocksError>([&] {
        const auto layout = parse_kraken_stream(stream, unpacked);
        std::size_t at = 0;
        std::int64_t raw = 0;
        for (const auto& block : layout.blocks) {
            fuzz::require(block.offset == at && block.end > block.offset && block.end <= stream.size(),
                          "blocks do not follow each other inside the stream");
            // Comparing the pointers shows that encoded is a view into stream and not a copy.
            fuzz::require(block.encoded.data() == stream.data() + block.offset &&
                              block.encoded.size() == block.end - block.offset,
                          "a block's bytes are not its range of the stream");
            at = block.end;
            raw += static_cast<std::int64_t>(block.raw_size);
        }
        fuzz::require(at == stream.size(), "the blocks leave bytes of the stream over");
        fuzz::require(raw == unpacked, "the blocks decode to another size than declared");
    });
    return 0;
}
