#pragma once
// Bounds-checked little-endian access to byte ranges: every parser of outside bytes reads through
// these, so that no length is used before it has been checked against the end of its range.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/base/bytes.hpp"

namespace tarvelle {

static_assert(std::endian::native == std::endian::little, "byte access assumes a little-endian host");

// Raised by the readers when a read would leave its range; parsers turn it into their own message.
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

// A cursor over a byte range.
class ByteReader {
  public:
    explicit ByteReader(ByteView data, std::size_t position = 0) : data_(data) { seek(position); }

    [[nodiscard]] std::size_t position() const noexcept { return position_; }
    [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }
    [[nodiscard]] std::size_t remaining() const noexcept { return data_.size() - position_; }
    [[nodiscard]] bool at_end() const noexcept { return position_ == data_.size(); }
    [[nodiscard]] bool can_read(std::size_t length) const noexcept { return length <= remaining(); }
    [[nodiscard]] ByteView data() const noexcept { return data_; }

    void seek(std::size_t position) {
        if (position > data_.size()) {
            throw ByteRangeError("seek past the end of the data");
        }
        position_ = position;
    }
    void skip(std::size_t length) { (void)bytes(length); }

    [[nodiscard]] ByteView bytes(std::size_t length) {
        if (!can_read(length)) {
            throw ByteRangeError("read past the end of the data");
        }
        const ByteView out = data_.subspan(position_, length);
        position_ += length;
        return out;
    }

    template <typename T>
    [[nodiscard]] T read() {
        const T value = load_le<T>(data_, position_);
        position_ += sizeof(T);
        return value;
    }
    [[nodiscard]] std::uint8_t u8() { return read<std::uint8_t>(); }
    [[nodiscard]] std::uint16_t u16() { return read<std::uint16_t>(); }
    [[nodiscard]] std::uint32_t u32() { return read<std::uint32_t>(); }
    [[nodiscard]] std::uint64_t u64() { return read<std::uint64_t>(); }
    [[nodiscard]] std::int32_t s32() { return read<std::int32_t>(); }
    [[nodiscard]] float f32() { return read<float>(); }

    // A zero-terminated string; the terminator is consumed and not returned.
    [[nodiscard]] std::string zstring() {
        const auto* begin = data_.data() + position_;
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, remaining()));
        if (nul == nullptr) {
            throw ByteRangeError("unterminated string");
        }
        std::string out(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
        position_ += out.size() + 1;
        return out;
    }

  private:
    ByteView data_;
    std::size_t position_ = 0;
};

}  // namespace tarvelle
