#pragma once
// Byte strings and little-endian access to bytes whose bounds are already proven: builders,
// writers and tests. Parsers of outside bytes read through ByteReader instead, which fails with
// the failure of the format being read.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/base/buffers.hpp"

namespace tarvelle {

static_assert(std::endian::native == std::endian::little, "byte access assumes a little-endian host");

using Bytes = std::vector<std::uint8_t, BufferAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;

// A read or write outside its range: a programming error, since every bound is checked first.
class ByteRangeError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

// True when [offset, offset + length) lies inside a range of `size` bytes (no overflow).
[[nodiscard]] constexpr bool fits(std::size_t size, std::size_t offset, std::size_t length) noexcept {
    return offset <= size && length <= size - offset;
}

template <typename T>
[[nodiscard]] T load_le(ByteView data, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits(data.size(), offset, sizeof(T))) {
        throw ByteRangeError("read past the end of the data");
    }
    T value;
    std::memcpy(&value, data.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void store_le(std::span<std::uint8_t> data, std::size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits(data.size(), offset, sizeof(T))) {
        throw ByteRangeError("write past the end of the data");
    }
    std::memcpy(data.data() + offset, &value, sizeof(T));
}

template <typename T>
void append_le(Bytes& out, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

}  // namespace tarvelle
