#pragma once
// LZO1X, the stream format of X-Ray saves and archives.
//
// The portable decoder is the reference. It never reads outside `stream`, never writes outside the
// `expected_size` bytes it returns, and accepts a stream only when it ends exactly with the end
// marker and produces exactly `expected_size` bytes. It also reads the run-length extension of the
// Linux kernel's decoder (a bitstream-version marker, then zero runs). Every failure is an XRayError.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/base/bytes.hpp"

namespace tarvelle {

inline constexpr std::int64_t XRAY_MAX_UNPACKED_SIZE = 536870912;  // 512 MiB
// A stream of n bytes decodes to at most LZO1X_MAX_EXPANSION × n + LZO1X_EXPANSION_SLACK bytes.
inline constexpr std::size_t LZO1X_MAX_EXPANSION = 256;
inline constexpr std::size_t LZO1X_EXPANSION_SLACK = 1024;

// Streams this long or longer go to liblzo2 when it is present.
inline constexpr std::size_t NATIVE_LZO_MIN_STREAM = 65536;

// Decodes one raw LZO1X stream to exactly `expected_size` bytes (0 to XRAY_MAX_UNPACKED_SIZE).
[[nodiscard]] Bytes lzo1x_decompress(ByteView stream, std::int64_t expected_size);

// The liblzo2 file long streams go to, or none when it was not found: the portable decoder then
// decodes every stream.
[[nodiscard]] std::optional<std::filesystem::path> native_lzo_library();

// A valid LZO1X stream holding `payload` as one literal run; never fails.
[[nodiscard]] Bytes lzo1x_compress(ByteView payload);
// The same stream appended to `out`, which grows once: a container writes its header first.
void lzo1x_compress_append(ByteView payload, Bytes& out);

namespace detail {

// The two paths lzo1x_decompress chooses between, reachable for tests and benchmarks.
[[nodiscard]] Bytes lzo1x_decompress_portable(ByteView stream, std::int64_t expected_size);
// The same into `out`, reusing its capacity (for measuring the decoder without the allocation).
void lzo1x_decompress_portable_into(ByteView stream, std::int64_t expected_size, Bytes& out);

// True when liblzo2 was found at first use and exports lzo1x_decompress_safe.
[[nodiscard]] bool native_lzo_available();

// liblzo2's lzo1x_decompress_safe with the result code and length checked; requires the library.
[[nodiscard]] Bytes lzo1x_decompress_native(ByteView stream, std::int64_t expected_size);

}  // namespace detail

}  // namespace tarvelle
