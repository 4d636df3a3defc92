#pragma once
// Writing a payload back into a S.T.A.L.K.E.R. 2 container: the size header, a Kraken stream in
// which only changed blocks (and those depending on them) are stored anew, and the CRC-32 trailer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/bytes.hpp"
#include "core/stalker2/kraken_blocks.hpp"

namespace tarvelle {

// A rebuilt file and how its stream was made. The stream is the middle of `data`, not a second
// copy of it.
struct RebuiltSave {
    Bytes data{};
    std::string mode{REBUILD_FULL_FALLBACK};
    std::int64_t preserved_blocks = 0;
    std::int64_t rebuilt_blocks = 0;
    std::string reason{};

    [[nodiscard]] ByteView stream() const;

    friend bool operator==(const RebuiltSave&, const RebuiltSave&) = default;
};

struct RebuildCompactOptions {
    // The payload the source decodes to, when the caller has it; otherwise the source is decoded.
    std::optional<ByteView> original_raw{};
};

// Refuses a source whose CRC does not match, and an original payload of another length than the
// source's size header. Throws SaveError.
[[nodiscard]] RebuiltSave rebuild_compact(ByteView source_data, ByteView raw,
                                          const RebuildCompactOptions& options = {});

// A complete file whose stream is all stored blocks.
[[nodiscard]] Bytes rebuild_uncompressed(ByteView raw);

namespace detail {
// rebuild_compact for a caller that has already checked the source CRC and holds its payload.
[[nodiscard]] RebuiltSave rebuild_compact_checked_source(ByteView source_data, ByteView raw,
                                                         ByteView original_raw);
// The same, for a payload that differs from the source's only by these fixed-size writes.
[[nodiscard]] RebuiltSave rebuild_compact_from_writes(ByteView source_data, ByteView raw,
                                                      std::span<const PayloadWrite> writes);
}  // namespace detail

}  // namespace tarvelle
