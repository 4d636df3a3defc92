/*
 * Checks how little-endian values, raw byte runs and zero-terminated strings are read from a
 * bounded buffer, stored back into one, and how invalid UTF-8 is replaced. A reader carries a
 * cursor, a label and a failure callback, so the label and the callback's exception type are what
 * a failed read shows. The exact messages are compared, offsets included, so rewording one breaks
 * these tests.
 */
#include "core/base/byte_reader.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/base/errors.hpp"
#include "core/base/utf8.hpp"
#include "tests/support/failures.hpp"

namespace tarvelle {
namespace {

ByteReader reader_of(const Bytes& data, std::size_t base = 0) {
    return ByteReader(data, "OBJECT chunk", &raise<SaveError>, base);
}

// Cursor reads take 1 + 2 + 4 + 4 + 4 = 15 bytes, and the base 0x100 plus 15 gives 0x10F. The
// string read then takes its terminator too, moving to 18 of 19 bytes, which is why one byte
// remains.
TEST(ByteReader, ReadsLittleEndianValuesInOrder) {
    const Bytes data{0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF,
                     0xFF, 0x00, 0x00, 0x80, 0x3F, 'a',  'b',  0x00, 0x09};
    ByteReader reader = reader_of(data, 0x100);
    EXPECT_EQ(reader.u8(), 0x01);
    EXPECT_EQ(reader.u16(), 0x1234);
    EXPECT_EQ(reader.u32(), 0x12345678u);
    EXPECT_EQ(reader.s32(), -1);
    EXPECT_EQ(reader.f32(), 1.0f);
    EXPECT_EQ(reader.absolute(), 0x10Fu) << "the range's own position is added";
    EXPECT_EQ(reader.zstring(16), "ab");
    EXPECT_EQ(reader.remaining(), 1u);
    EXPECT_EQ(reader.at<std::uint16_t>(1), 0x1234) << "random access does not move the cursor";
    EXPECT_EQ(reader.bytes_at(15, 2).size(), 2u);
    EXPECT_EQ(reader.u8(), 0x09);
    EXPECT_TRUE(reader.at_end());
}

TEST(ByteReader, AReadPastTheEndIsTheFormatsOwnFailureNamingWhatWasRead) {
    const Bytes data{1, 2, 3};
    ByteReader reader = reader_of(data);
    reader.seek(1);
    const auto failure = [&](auto action) { return test::message_of<SaveError>(action); };
    EXPECT_EQ(failure([&] { (void)reader.u32(); }), "OBJECT chunk обрезан на смещении 0x1");
    EXPECT_EQ(reader.position(), 1u) << "a failed read must not move the cursor";
    EXPECT_EQ(failure([&] { (void)reader.bytes(3); }), "OBJECT chunk обрезан на смещении 0x1 (нужно 3 байт)");
    EXPECT_EQ(failure([&] { reader.seek(4); }), "OBJECT chunk обрезан на смещении 0x4");
    EXPECT_EQ(failure([&] { (void)reader.at<std::uint16_t>(2); }), "OBJECT chunk обрезан на смещении 0x2");
    // An offset this large would wrap if the width were added to it, so the check has to hold
    // without that sum.
    EXPECT_EQ(failure([&] { (void)reader.at<std::uint16_t>(std::numeric_limits<std::size_t>::max()); }),
              "OBJECT chunk обрезан на смещении 0xFFFFFFFFFFFFFFFF");
    EXPECT_EQ(failure([&] { (void)reader.zstring_bytes(16); }),
              "OBJECT chunk: stringZ не найден или слишком длинный");
    EXPECT_EQ(failure([&] { reader.fail("count=7 слишком велик"); }), "OBJECT chunk: count=7 слишком велик");

    // The limit counts the text without its terminator: three letters pass with 3 and fail with 2.
    const Bytes text{'a', 'b', 'c', 0};
    EXPECT_EQ(failure([&] { (void)reader_of(text).zstring(2); }),
              "OBJECT chunk: stringZ не найден или слишком длинный")
        << "longer than allowed";
    EXPECT_EQ(reader_of(text).zstring(3), "abc");
    EXPECT_EQ(failure([&] { (void)reader_of({}).zstring(3); }),
              "OBJECT chunk: stringZ не найден или слишком длинный");
    EXPECT_EQ(test::message_of<XRaySaveError>(
                  [&] { (void)ByteReader(data, "actor STATE", &fail_xray_save).u64(); }),
              "X-Ray save: actor STATE обрезан на смещении 0x0");
}

TEST(ByteReader, StoresAndAppendsLittleEndian) {
    Bytes data(6, 0);
    store_le<std::uint32_t>(data, 1, 0xAABBCCDDu);
    EXPECT_EQ(data, (Bytes{0, 0xDD, 0xCC, 0xBB, 0xAA, 0}));
    // Four bytes from offset 3 would end at 7, past the six available.
    EXPECT_THROW(store_le<std::uint32_t>(data, 3, 1u), ByteRangeError);
    append_le<std::uint16_t>(data, 0x0102);
    EXPECT_EQ(data.back(), 0x01);
    EXPECT_EQ(data.size(), 8u);
    // 2 plus the largest size wraps to 1, which a plain sum would accept as within 3. An empty
    // range at the very end does fit.
    EXPECT_FALSE(fits(3, 2, std::numeric_limits<std::size_t>::max()));
    EXPECT_TRUE(fits(3, 3, 0));
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The count follows where a sequence first becomes impossible. E0 cannot be followed by 80, so E0
// 80 80 gives three replacements, while F0 9F 98 is a correct beginning that merely stops, and
// gives one.
TEST(Utf8, EveryMaximalInvalidSubpartBecomesOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},  // Cyrillic
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // four bytes
        {"a\x80"
         "b",
         "a" + r + "b"},                      // a lone continuation byte
        {"\xC0\xAF", r + r},                  // overlong
        {"\xE0\x80\x80", r + r + r},          // overlong, three bytes
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98", r},                  // cut short at the end
        {"\xE2\x82x", r + "x"},               // cut short before ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_replaced(bytes_of(c.in)), c.out) << testing::PrintToString(std::string(c.in));
    }
    const Bytes euro = bytes_of("\xE2\x82\xAC");
    const Utf8Step step = utf8_step(euro, 0);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code, U'€');
    EXPECT_EQ(step.length, 3u);
}

}  // namespace
}  // namespace tarvelle
