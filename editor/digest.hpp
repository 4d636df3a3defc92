#pragma once
// The digests every part of the editor shares: SHA-256 identifies analysed bytes, CRC-32 (zlib's
// polynomial) closes a S.T.A.L.K.E.R. 2 save.

#include <cstdint>
#include <string>

#include "editor/bytes.hpp"

namespace tarvelle {

// SHA-256 as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string sha256_hex(ByteView data);

// CRC-32 as zlib computes it.
[[nodiscard]] std::uint32_t compute_crc32(ByteView data) noexcept;

}  // namespace tarvelle
