/*
 * Checks that comparing two raw patches takes offset, kind, value and note into account.
 */
#include "core/stalker2/raw_patch.hpp"

#include <gtest/gtest.h>

namespace tarvelle {
namespace {

TEST(RawPatch, EqualityCoversEveryField) {
    // The unequal cases below differ from this one in a single field, so a field dropped from the
    // comparison fails its own line.
    const RawPatch base{.offset = 16, .kind = "u32", .value = "7", .note = "x"};
    EXPECT_EQ(base, (RawPatch{.offset = 16, .kind = "u32", .value = "7", .note = "x"}));
    EXPECT_NE(base, (RawPatch{.offset = 17, .kind = "u32", .value = "7", .note = "x"}));
    EXPECT_NE(base, (RawPatch{.offset = 16, .kind = "u16", .value = "7", .note = "x"}));
    EXPECT_NE(base, (RawPatch{.offset = 16, .kind = "u32", .value = "8", .note = "x"}));
    EXPECT_NE(base, (RawPatch{.offset = 16, .kind = "u32", .value = "7", .note = ""}));
}

}  // namespace
}  // namespace tarvelle
