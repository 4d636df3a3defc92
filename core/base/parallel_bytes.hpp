#pragma once
// Passes over whole saves split across a few cores. One core reads fresh memory at well under the
// machine's bandwidth, so a compare of two 64 MiB payloads on four threads ends in about a third of
// the time; small ranges stay on the calling thread.

#include "core/base/bytes.hpp"

namespace tarvelle {

// From this size on a pass is split.
inline constexpr std::size_t SPLIT_PASS_BYTES = std::size_t{8} << 20;

// The same as std::ranges::equal on the two ranges.
[[nodiscard]] bool equal_bytes(ByteView a, ByteView b);

}  // namespace tarvelle
