#pragma once
// The block framing of a Kraken stream, and the compact rebuild that writes an edited payload
// without a Kraken encoder: blocks whose decoded bytes did not change keep their compressed bytes,
// changed blocks and the blocks that depend on them become stored blocks, which every Kraken
// decoder accepts. Parsing reads headers only; block contents are never decoded here.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

inline constexpr std::size_t BLOCK_SIZE = 262144;  // decoded bytes per block; the last holds the rest
inline constexpr std::size_t MAX_BLOCK_COUNT = 1000000;
inline constexpr std::size_t BLOCK_HEADER_SIZE = 2;
inline constexpr std::size_t QUANTUM_HEADER_SIZE = 3;
inline constexpr std::uint8_t KRAKEN_DECODER_TYPE = 6;
inline constexpr std::uint32_t QUANTUM_SIZE_MASK = 0x3FFFF;
// Uncompressed, restart, Kraken, no checksum.
inline constexpr std::array<std::uint8_t, 2> STORED_BLOCK_HEADER = {0xCC, 0x06};

inline constexpr std::string_view REBUILD_UNCHANGED = "unchanged";
inline constexpr std::string_view REBUILD_COMPACT = "compact";
inline constexpr std::string_view REBUILD_FULL_FALLBACK = "full-fallback";

// One framed block. `encoded` views the parsed stream (header included) and lives as long as it.
struct KrakenBlock {
    std::size_t offset = 0;
    std::size_t end = 0;
    ByteView encoded{};
    std::size_t raw_size = 0;
    std::size_t compressed_size = 0;  // data after the headers
    bool restart_decoder = false;
    bool uncompressed = false;
    std::uint8_t decoder_type = 0;
    bool uses_checksums = false;
};

struct KrakenStreamLayout {
    std::vector<KrakenBlock> blocks{};
};

struct CompactRebuildResult {
    Bytes stream{};
    std::string mode{REBUILD_FULL_FALLBACK};  // "unchanged", "compact" or "full-fallback"
    std::int64_t preserved_blocks = 0;
    std::int64_t rebuilt_blocks = 0;
    std::string reason{};

    friend bool operator==(const CompactRebuildResult&, const CompactRebuildResult&) = default;
};

// The payload the source stream decodes to, and the payload to write.
struct RebuildPayloads {
    ByteView original_raw{};
    ByteView new_raw{};
};

// Throws KrakenBlocksError for anything outside the supported framing.
[[nodiscard]] KrakenStreamLayout parse_kraken_stream(ByteView stream, std::int64_t unpacked_size);

// Never fails on the source stream (an unsupported one falls back to the full stored form); fails
// only when a non-empty stream cannot be written because the new payload is empty.
[[nodiscard]] CompactRebuildResult compact_rebuild_stream(ByteView source_stream, const RebuildPayloads& raw);

// The payload cut into BLOCK_SIZE pieces, each a stored block.
[[nodiscard]] Bytes full_stored_stream(ByteView raw);

namespace detail {

// The rebuild's facts; the stream itself went to the caller's buffer.
struct RebuildFacts {
    std::string mode{};
    std::int64_t preserved_blocks = 0;
    std::int64_t rebuilt_blocks = 0;
    std::string reason{};
};

// compact_rebuild_stream, appending the stream to `out` so a container needs no second copy;
// `room_after` bytes of capacity are kept for what the caller appends next (a trailer).
RebuildFacts append_compact_rebuild(Bytes& out, ByteView source_stream, const RebuildPayloads& raw,
                                    std::size_t room_after = 0);
void append_full_stored_stream(Bytes& out, ByteView raw, std::size_t room_after = 0);

// A fixed-size write made to a payload, with the bytes it replaced.
struct PayloadWrite {
    std::size_t offset = 0;
    Bytes before{};
};
// A new payload described as the original plus writes, in the order made: the rebuild compares
// only what the writes touched, and nobody has to keep a copy of the original payload.
struct PayloadEdits {
    ByteView new_raw{};
    std::span<const PayloadWrite> writes{};
};
RebuildFacts append_compact_rebuild(Bytes& out, ByteView source_stream, const PayloadEdits& edits,
                                    std::size_t room_after = 0);

}  // namespace detail

}  // namespace tarvelle
