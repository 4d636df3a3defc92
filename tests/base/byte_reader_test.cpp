#include "core/base/byte_reader.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarvelle {
namespace {

TEST(ByteReader, ReadsLittleEndianValuesInOrder) {
    const Bytes data{0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF,
                     0xFF, 0x00, 0x00, 0x80, 0x3F, 'a',  'b',  0x00, 0x09};
    ByteReader reader(data);
    EXPECT_EQ(reader.u8(), 0x01);
    EXPECT_EQ(reader.u16(), 0x1234);
    EXPECT_EQ(reader.u32(), 0x12345678u);
    EXPECT_EQ(reader.s32(), -1);
    EXPECT_EQ(reader.f32(), 1.0f);
    EXPECT_EQ(reader.zstring(), "ab");
    EXPECT_EQ(reader.remaining(), 1u);
    EXPECT_EQ(reader.u8(), 0x09);
    EXPECT_TRUE(reader.at_end());
}

TEST(ByteReader, RefusesEveryReadThatWouldLeaveTheRange) {
    const Bytes data{1, 2, 3};
    ByteReader reader(data, 1);
    EXPECT_THROW((void)reader.u32(), ByteRangeError);
    EXPECT_EQ(reader.position(), 1u) << "a failed read must not move the cursor";
    EXPECT_THROW((void)reader.bytes(3), ByteRangeError);
    EXPECT_THROW(reader.seek(4), ByteRangeError);
    EXPECT_THROW((void)ByteReader(data, 4), ByteRangeError);
    EXPECT_THROW((void)ByteReader(data).zstring(), ByteRangeError);
    EXPECT_THROW((void)load_le<std::uint16_t>(data, 2), ByteRangeError);
    EXPECT_THROW((void)load_le<std::uint16_t>(data, std::numeric_limits<std::size_t>::max()), ByteRangeError);
    EXPECT_FALSE(fits(3, 2, std::numeric_limits<std::size_t>::max()));
    EXPECT_TRUE(fits(3, 3, 0));
}

TEST(ByteReader, StoresAndAppendsLittleEndian) {
    Bytes data(6, 0);
    store_le<std::uint32_t>(data, 1, 0xAABBCCDDu);
    EXPECT_EQ(data, (Bytes{0, 0xDD, 0xCC, 0xBB, 0xAA, 0}));
    EXPECT_THROW(store_le<std::uint32_t>(data, 3, 1u), ByteRangeError);
    append_le<std::uint16_t>(data, 0x0102);
    EXPECT_EQ(data.back(), 0x01);
    EXPECT_EQ(data.size(), 8u);
}

}  // namespace
}  // namespace tarvelle
