/*
 * Checks equal_bytes on ranges above and below SPLIT_PASS_BYTES, with single changed bytes and
 * with unequal sizes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/parallel_bytes.hpp"

namespace tarvelle {
namespace {

Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The shift adds 1 for each 64 KiB. Without it the bytes would repeat every 256 places,
        // and a piece compared at the wrong offset could look equal.
        out[i] = static_cast<std::uint8_t>(i * 131 + (i >> 16));
    }
    return out;
}

// A difference anywhere, in any piece and at every piece boundary, is found.
TEST(EqualBytes, FindsADifferenceWhereverItIs) {
    const std::size_t large = SPLIT_PASS_BYTES * 2 + 12345;  // split, with an uneven last piece
    const Bytes base = pattern(large);
    EXPECT_TRUE(equal_bytes(base, pattern(large)));
    std::vector<std::size_t> places = {0, 1, large / 2, large - 1};
    for (std::size_t pieces = 1; pieces <= 4; ++pieces) {
        for (std::size_t i = 1; i < pieces; ++i) {
            // The last byte before and the first byte after each cut into up to four equal pieces.
            places.push_back(i * (large / pieces) - 1);
            places.push_back(i * (large / pieces));
        }
    }
    for (const std::size_t place : places) {
        SCOPED_TRACE("difference at " + std::to_string(place));
        Bytes changed = base;
        // Flipping a bit changes the byte whatever its value.
        changed[place] ^= 0x40;
        EXPECT_FALSE(equal_bytes(base, changed));
        EXPECT_FALSE(equal_bytes(changed, base));
    }
}

TEST(EqualBytes, SizesAndSmallRanges) {
    const Bytes small = pattern(100);
    Bytes other = small;
    EXPECT_TRUE(equal_bytes(small, other));
    other[99] ^= 1;
    EXPECT_FALSE(equal_bytes(small, other));
    EXPECT_TRUE(equal_bytes({}, {}));
    EXPECT_FALSE(equal_bytes(small, ByteView(small).first(99)));
    const Bytes large = pattern(SPLIT_PASS_BYTES + 1);
    // The shared bytes are equal, so only the size can tell.
    EXPECT_FALSE(equal_bytes(large, ByteView(large).first(SPLIT_PASS_BYTES)));
}

}  // namespace
}  // namespace tarvelle
