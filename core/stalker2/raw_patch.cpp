/*
 * Converts the text of a raw patch into the bytes to be written. encode_raw_patch normalises the
 * kind and picks a parser: integers go through parse_patch_integer and a range check, reals
 * through from_chars with explicit float limits, and hex text becomes bytes in the order written.
 * The integer parser reports bad syntax and excess size separately, so that integer_in can word
 * the two errors differently.
 */
#include "core/stalker2/raw_patch.hpp"

#include <fmt/format.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/base/text.hpp"

namespace tarvelle {
namespace {

// Yields 99 for a non-digit, which exceeds every base in use, so one comparison with the base
// rejects both foreign characters and digits too large for it, such as 8 in octal.
int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

std::string describe_patch(const RawPatch& patch) {
    return fmt::format("RawPatch(offset={}, kind='{}', value='{}', note='{}')", patch.offset, patch.kind,
                       patch.value, patch.note);
}

[[noreturn]] void bad_patch(const RawPatch& patch, std::string_view reason) {
    throw SaveError(fmt::format("Bad raw patch {}: {}", describe_patch(patch), reason));
}

std::int64_t integer_in(const RawPatch& patch, std::string_view text, std::int64_t low, std::int64_t high) {
    const PatchInteger parsed = parse_patch_integer(text);
    if (!parsed.valid) {
        bad_patch(patch, fmt::format("invalid integer literal '{}'", text));
    }
    // fits_int64 has to be tested too: a number too large for 64 bits leaves value at 0, which
    // would pass a range like 0..255.
    if (!parsed.fits_int64 || parsed.value < low || parsed.value > high) {
        bad_patch(patch, fmt::format("value {} is outside {}..{}", text, low, high));
    }
    return parsed.value;
}

template <typename T>
Bytes le_bytes(T value) {
    Bytes out;
    append_le<T>(out, value);
    return out;
}

float f32_of(const RawPatch& patch, std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // from_chars takes no leading plus, so the sign is removed by hand. It does accept a minus,
    // hence the later test that refuses a second sign as in "+-5".
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    if (digits.empty() || digits.front() == '-' || end != digits.data() + digits.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
        bad_patch(patch, fmt::format("invalid real number '{}'", text));
    }
    // Reached only for well-formed text beyond the range of double, such as 1e400.
    if (error == std::errc::result_out_of_range) {
        bad_patch(patch, fmt::format("value {} does not fit f32", text));
    }
    value = negative ? -value : value;
    // from_chars also reads "inf" and "nan"; these are passed on as float values and skip the
    // limits below.
    if (!std::isfinite(value)) {
        return static_cast<float>(value);
    }
    // Values below FLT_MAX plus half an ulp round to FLT_MAX; from there on single precision overflows.
    const double overflow_at = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    if (std::fabs(value) >= overflow_at) {
        bad_patch(patch, fmt::format("value {} does not fit f32", text));
    }
    // Clamped by hand because converting a double beyond FLT_MAX is not left to the cast.
    // 3.4028235e38 lands here and gives FLT_MAX, while 3.4028236e38 was already refused above.
    if (std::fabs(value) > static_cast<double>(FLT_MAX)) {
        return negative ? -FLT_MAX : FLT_MAX;
    }
    return static_cast<float>(value);
}

// Blanks and underscores may stand anywhere, so "DE AD_be" gives three bytes. A "0x" prefix is
// refused because x is no digit, and empty text gives no bytes.
Bytes hex_bytes(const RawPatch& patch, std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (!is_ascii_blank(c) && c != '_') {
            digits.push_back(c);
        }
    }
    // An even count is also what makes digits[i + 1] valid in the loop.
    if (digits.size() % 2 != 0) {
        bad_patch(patch, "hex needs pairs of hexadecimal digits");
    }
    Bytes out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = digit_value(digits[i]);
        const int low = digit_value(digits[i + 1]);
        if (high > 15 || low > 15) {
            bad_patch(patch, fmt::format("'{}' is not hexadecimal", digits.substr(i, 2)));
        }
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

}  // namespace

PatchInteger parse_patch_integer(std::string_view text) {
    PatchInteger out;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        const char prefix = ascii_lower(text[1]);
        // Anything but x, o or b keeps base 10 and removes nothing, so "010" is still seen with
        // its leading zero and rejected further down.
        base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
        if (base != 10) {
            text.remove_prefix(2);
        }
    }
    // After a prefix an underscore may come first ("0x_ff"); a decimal starts with a digit.
    bool after_underscore = false;
    bool any_digit = false;
    bool nonzero_digit = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            if (after_underscore || (base == 10 && i == 0)) {
                return out;
            }
            after_underscore = true;
            continue;
        }
        const int digit = digit_value(c);
        if (digit >= base) {
            return out;
        }
        after_underscore = false;
        any_digit = true;
        nonzero_digit = nonzero_digit || digit != 0;
        const auto limit = std::numeric_limits<std::uint64_t>::max();
        // Tests before multiplying, so the unsigned value cannot wrap. Scanning continues after an
        // overflow so that a bad character later on still makes the text invalid rather than
        // merely too large.
        if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            overflow = true;
        } else {
            magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        }
    }
    // Refuses empty text, a lone sign or prefix, and a trailing underscore.
    if (!any_digit || after_underscore) {
        return out;
    }
    // "007" is refused, while "00" and "0_0" are read as 0.
    if (base == 10 && text.front() == '0' && nonzero_digit) {
        return out;
    }
    out.valid = true;
    constexpr auto max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative number may reach 2^63, one more than a positive one.
    if (overflow || magnitude > max_positive + (negative ? 1 : 0)) {
        return out;
    }
    out.fits_int64 = true;
    // Negating in unsigned arithmetic lets -9223372036854775808 through, whose magnitude has no
    // positive int64 form.
    out.value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return out;
}

Bytes encode_raw_patch(const RawPatch& patch) {
    const std::string kind = ascii_lower(trim_view(patch.kind));
    const std::string_view value = trim_view(patch.value);
    if (kind == "u8") {
        return le_bytes(static_cast<std::uint8_t>(integer_in(patch, value, 0, 0xFF)));
    }
    if (kind == "u16") {
        return le_bytes(static_cast<std::uint16_t>(integer_in(patch, value, 0, 0xFFFF)));
    }
    if (kind == "u32") {
        return le_bytes(static_cast<std::uint32_t>(integer_in(patch, value, 0, 0xFFFFFFFF)));
    }
    // Negative values are written in two's complement: "-2" becomes FE FF FF FF.
    if (kind == "i32") {
        return le_bytes(
            static_cast<std::int32_t>(integer_in(patch, value, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max())));
    }
    if (kind == "f32") {
        return le_bytes(f32_of(patch, value));
    }
    if (kind == "hex") {
        return hex_bytes(patch, value);
    }
    throw SaveError(fmt::format("Неизвестный raw patch type: {}", patch.kind));
}

}  // namespace tarvelle
