#pragma once
// The one bounds-checked reader of outside bytes: little-endian values, byte ranges and strings
// over a span. A read that would leave the range throws the failure of the format being read, with
// a message that names what was being read and where, so a truncated file never reaches the user
// as a generic out-of-range error.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/bytes.hpp"

namespace tarvelle {

// Throws the failure of the format being read, with `detail` as its detail; never returns.
using ReadFailure = void (*)(std::string_view detail);

class ByteReader {
  public:
    // `label` names what is read ("OBJECT chunk"), `fail` is the format's failure, `base` the
    // range's position in the data it was cut from (added by absolute()). A string literal as the
    // label costs nothing, which counts for readers made once per registry record.
    template <std::size_t N>
    ByteReader(ByteView data, const char (&label)[N], ReadFailure fail, std::size_t base = 0) noexcept
        : data_(data), literal_(label, N - 1), fail_(fail), base_(base) {}
    ByteReader(ByteView data, std::string label, ReadFailure fail, std::size_t base = 0) noexcept
        : data_(data), owned_(std::move(label)), fail_(fail), base_(base) {}

    [[nodiscard]] std::string_view label() const noexcept { return owned_.empty() ? literal_ : owned_; }
    [[nodiscard]] std::size_t position() const noexcept { return position_; }
    [[nodiscard]] std::size_t absolute() const noexcept { return base_ + position_; }
    [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }
    [[nodiscard]] std::size_t remaining() const noexcept { return data_.size() - position_; }
    [[nodiscard]] bool at_end() const noexcept { return position_ == data_.size(); }
    [[nodiscard]] bool can_read(std::size_t length) const noexcept { return length <= remaining(); }
    [[nodiscard]] ByteView data() const noexcept { return data_; }

    // The format's failure "{label}: {detail}", for what the caller finds wrong in what it read.
    [[noreturn]] void fail(std::string_view detail) const;

    void seek(std::size_t position) {
        if (position > data_.size()) {
            outside(position, 0);
        }
        position_ = position;
    }
    void skip(std::size_t length) { (void)bytes(length); }

    [[nodiscard]] ByteView bytes(std::size_t length) {
        const ByteView out = bytes_at(position_, length);
        position_ += length;
        return out;
    }

    template <typename T>
    [[nodiscard]] T read() {
        const T value = at<T>(position_);
        position_ += sizeof(T);
        return value;
    }
    [[nodiscard]] std::uint8_t u8() { return read<std::uint8_t>(); }
    [[nodiscard]] std::uint16_t u16() { return read<std::uint16_t>(); }
    [[nodiscard]] std::uint32_t u32() { return read<std::uint32_t>(); }
    [[nodiscard]] std::uint64_t u64() { return read<std::uint64_t>(); }
    [[nodiscard]] std::int32_t s32() { return read<std::int32_t>(); }
    [[nodiscard]] float f32() { return read<float>(); }

    // Reads at an offset of the range without moving the cursor.
    template <typename T>
    [[nodiscard]] T at(std::size_t offset) const {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!fits(data_.size(), offset, sizeof(T))) {
            outside(offset, 0);
        }
        T value;
        std::memcpy(&value, data_.data() + offset, sizeof(T));
        return value;
    }
    [[nodiscard]] ByteView bytes_at(std::size_t offset, std::size_t length) const {
        if (!fits(data_.size(), offset, length)) {
            outside(offset, length);
        }
        return data_.subspan(offset, length);
    }

    // Up to `max_length` bytes and a zero terminator, which is consumed and not returned.
    [[nodiscard]] ByteView zstring_bytes(std::size_t max_length);
    // The same, decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
    [[nodiscard]] std::string zstring(std::size_t max_length);

  private:
    // "{label} обрезан на смещении 0x{offset}", with the length wanted when there is one.
    [[noreturn]] void outside(std::size_t offset, std::size_t length) const;

    ByteView data_;
    std::string_view literal_;
    std::string owned_;
    ReadFailure fail_;
    std::size_t base_;
    std::size_t position_ = 0;
};

}  // namespace tarvelle
