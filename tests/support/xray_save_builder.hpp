#pragma once
// Fixtures for X-Ray saves: genuine LZO1X streams from liblzo2, chunk framing and containers.

#include <cstddef>
#include <cstdint>

#include "editor/bytes.hpp"

namespace tarvelle::test {

enum class LzoLevel {
    literal_only,  // our own encoder
    lzo1x_1,       // liblzo2, fast
    lzo1x_999,     // liblzo2, best (slow on large inputs)
};

// Compresses `payload` into one raw LZO1X stream.
[[nodiscard]] Bytes lzo_compress(ByteView payload, LzoLevel level);

// liblzo2's lzo1x_decompress_safe into a buffer of `capacity` bytes.
struct LzoReference {
    int code = 0;    // 0 = success
    Bytes output{};  // the bytes produced
};
[[nodiscard]] LzoReference liblzo2_decompress_safe(ByteView stream, std::size_t capacity);

// Deterministic bytes that compress the way registry data does: names, ids, floats, small counters.
[[nodiscard]] Bytes realistic_payload(std::size_t size, std::uint32_t seed = 1);

// One chunk: u32 type, u32 size, data.
[[nodiscard]] Bytes chunk(std::uint32_t type, ByteView data);

// A complete save file: header (magic, version, payload size) and the compressed payload.
struct ContainerOptions {
    std::uint32_t version = 6;
    LzoLevel level = LzoLevel::lzo1x_1;
    std::uint32_t magic = 0xFFFFFFFF;
};
[[nodiscard]] Bytes xray_file(ByteView raw, const ContainerOptions& options = {});

}  // namespace tarvelle::test
