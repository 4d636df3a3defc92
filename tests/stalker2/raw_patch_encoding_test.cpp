/*
 * Pins down how the text of a raw patch becomes bytes. parse_patch_integer is tested first for its
 * grammar and for telling a malformed literal from one too large for 64 bits; encode_raw_patch is
 * then tested for the bytes of its kinds and for the wording of its errors. The last test probes
 * the exact point where a real number stops fitting f32.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/stalker2/raw_patch.hpp"

namespace tarvelle {
namespace {

TEST(PatchInteger, Grammar) {
    struct Case {
        std::string text;
        std::int64_t value;
    };
    // Leading zeros pass only if the whole number is zero: "00" gives 0, but "01" is refused
    // below. An underscore may stand between digits or right after a prefix, so "0x_ff" is 255.
    // The last two rows are the int64 limits.
    const std::vector<Case> valid = {
        {"0", 0},
        {"00", 0},
        {"0_0", 0},
        {"-0", 0},
        {"+7", 7},
        {"-12", -12},
        {"1_000", 1000},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0o17", 15},
        {"0O7", 7},
        {"0b101", 5},
        {"0B1_0", 2},
        {"0x_ff", 255},
        {"-0x80000000", -2147483648},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const Case& c : valid) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_patch_integer(c.text),
                  (PatchInteger{.valid = true, .fits_int64 = true, .value = c.value}));
    }
    // Refused here are missing digits, doubled signs, misplaced or doubled underscores, digits
    // outside the base, spaces and real number notation. The last entry is an Arabic-Indic digit,
    // so a digit has to be ASCII.
    for (const std::string text : {"",    "-",   "01",  "007", "1__0", "_1",  "1_", "0x",  "0x_",  "0x1__2",
                                   "0b2", "0o8", "0xg", "1.0", "--1",  "+-1", " 1", "1e3", "0d10", "١"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_patch_integer(text).valid);
    }
    // This is 2 to the power 64: well formed, yet too large. Keeping the two flags apart lets an
    // oversized u32 below be reported as out of range and not as a bad literal.
    const PatchInteger huge = parse_patch_integer("0x1_0000_0000_0000_0000");
    EXPECT_TRUE(huge.valid);
    EXPECT_FALSE(huge.fits_int64);
    EXPECT_FALSE(parse_patch_integer("9223372036854775808").fits_int64);
}

TEST(RawPatchEncoding, EveryKind) {
    struct Case {
        std::string kind;
        std::string value;
        Bytes bytes;
    };
    // Kind and value are trimmed, and the kind ignores case. Numbers are stored with the low byte
    // first: 0x1234 becomes 34 12, and 1.5, which is 0x3FC00000 as a single, becomes 00 00 C0 3F.
    // Hex text may contain spaces, tabs and underscores between its digits.
    const std::vector<Case> cases = {
        {"u8", "255", {0xFF}},
        {" U16 ", " 0x1234 ", {0x34, 0x12}},
        {"u16", "0b1", {0x01, 0x00}},
        {"u32", "0xFFFF_FFFF", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"I32", "-1", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"i32", "-2147483648", {0x00, 0x00, 0x00, 0x80}},
        {"f32", "1.5", {0x00, 0x00, 0xC0, 0x3F}},
        {"f32", "-2", {0x00, 0x00, 0x00, 0xC0}},
        {"f32", "+1e2", {0x00, 0x00, 0xC8, 0x42}},
        {"f32", "inf", {0x00, 0x00, 0x80, 0x7F}},
        {"hex", "de ad_BE\tef", {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.value);
        EXPECT_EQ(encode_raw_patch({.offset = 0, .kind = c.kind, .value = c.value}), c.bytes);
    }
}

TEST(RawPatchEncoding, BadValuesNameThePatch) {
    struct Case {
        std::string kind;
        std::string value;
        std::string reason;
    };
    // The range messages repeat the literal as written, so 0x1_0000_0000, one past the u32
    // maximum, is not turned into decimal.
    const std::vector<Case> cases = {
        {"u8", "256", "value 256 is outside 0..255"},
        {"u8", "-1", "value -1 is outside 0..255"},
        {"u16", "70000", "value 70000 is outside 0..65535"},
        {"u32", "0x1_0000_0000", "value 0x1_0000_0000 is outside 0..4294967295"},
        {"i32", "2147483648", "value 2147483648 is outside -2147483648..2147483647"},
        {"u32", "99999999999999999999", "value 99999999999999999999 is outside 0..4294967295"},
        {"u16", "012", "invalid integer literal '012'"},
        {"u16", "", "invalid integer literal ''"},
        {"f32", "abc", "invalid real number 'abc'"},
        {"f32", "0x10", "invalid real number '0x10'"},
        {"f32", "1e39", "value 1e39 does not fit f32"},
        {"f32", "-3.5e38", "value -3.5e38 does not fit f32"},
        {"hex", "abc", "hex needs pairs of hexadecimal digits"},
        {"hex", "zz", "'zz' is not hexadecimal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            (void)encode_raw_patch({.offset = 16, .kind = c.kind, .value = c.value, .note = "why"});
            ADD_FAILURE() << "no failure";
        } catch (const SaveError& error) {
            EXPECT_EQ(std::string(error.what()), "Bad raw patch RawPatch(offset=16, kind='" + c.kind +
                                                     "', value='" + c.value + "', note='why'): " + c.reason);
        }
    }
    // An unknown kind gets a different message, without the patch description. It quotes the kind
    // untrimmed, hence the two spaces before u64.
    try {
        (void)encode_raw_patch({.offset = 0, .kind = " u64", .value = "1"});
        ADD_FAILURE() << "no failure";
    } catch (const SaveError& error) {
        EXPECT_STREQ(error.what(), "Неизвестный raw patch type:  u64");
    }
}

// The largest single rounds to itself; only beyond half an ulp does single precision overflow.
TEST(RawPatchEncoding, SingleRangeEdge) {
    EXPECT_EQ(encode_raw_patch({.kind = "f32", .value = "3.4028235e38"}), (Bytes{0xFF, 0xFF, 0x7F, 0x7F}));
    // The largest single is about 3.40282347e38 and half an ulp there is about 1.01e31, so the
    // limit lies near 3.40282357e38. This value is just below it and rounds down; the next one is
    // above it and fails.
    EXPECT_EQ(encode_raw_patch({.kind = "f32", .value = "3.40282356e38"}), (Bytes{0xFF, 0xFF, 0x7F, 0x7F}));
    EXPECT_THROW((void)encode_raw_patch({.kind = "f32", .value = "3.4028236e38"}), SaveError);
}

}  // namespace
}  // namespace tarvelle
