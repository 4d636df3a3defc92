#pragma once
// LZHUF, the coding of compressed X-Ray archive file tables: LZSS over a 4096-byte ring that starts
// filled with spaces, with adaptive Huffman codes for literals and match lengths (up to 60 bytes) and
// a fixed prefix code for the upper six bits of a match position.
//
// The decoder never reads outside `stream` and writes only the bytes it returns. It refuses a stream
// whose coded bits run out before the declared size is produced, and a declared size above
// LZHUF_MAX_OUTPUT_SIZE before it allocates anything. Every failure is a CodecError.

#include <cstddef>

#include "core/base/bytes.hpp"

namespace tarvelle {

inline constexpr std::size_t LZHUF_MAX_OUTPUT_SIZE = 67108864;  // 64 MiB

// The u32 little-endian output size that opens a stream, then the coded bits.
inline constexpr std::size_t LZHUF_SIZE_PREFIX = 4;

// Decodes one stream to exactly its declared size (0 to LZHUF_MAX_OUTPUT_SIZE). Bytes after the bits
// the declared size needs are ignored.
[[nodiscard]] Bytes lzhuf_decompress(ByteView stream);

}  // namespace tarvelle
