#pragma once
// An LZHUF encoder for fixtures: the coding of compressed X-Ray archive file tables, with its own
// copy of the adaptive tree and the position code so that a round trip checks the decoder against
// a second reading of the algorithm. Greedy longest matches up to 60 bytes, up to 4096 bytes back;
// leading spaces match the ring's initial fill as the packer's do.

#include "core/base/bytes.hpp"

namespace tarvelle::test {

// The u32 little-endian size of `data`, then its coded bits, the last byte padded with zero bits.
[[nodiscard]] Bytes lzhuf_compress(ByteView data);

}  // namespace tarvelle::test
