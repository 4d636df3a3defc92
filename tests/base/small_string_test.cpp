/*
 * Checks two value types, SmallString and Boxed, and the is_ascii helper. SmallString keeps its
 * text in one of two forms depending on length, so its tests run over LENGTHS, and over pairs of
 * them where one text replaces another. Copies must own their bytes and a moved-from string must
 * be empty in both forms. Boxed is tested with the small Anchors struct: an absent value reads as
 * a default one, and only make() brings one into being.
 */
#include "core/base/small_string.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/boxed.hpp"
#include "core/base/utf8.hpp"

namespace tarvelle {
namespace {

// Lengths on both sides of the inline capacity, where the two forms meet.
const std::vector<std::size_t> LENGTHS{0, 1, 15, 16, 30, 31, 32, 33, 200};

// Cycles through 26 consecutive characters, so a shifted or cut copy shows up. From 'a' that is
// the alphabet; from 'k' the run passes 'z' and reaches 0x80 at index 21, so only the default
// start gives the pure ASCII text the is_ascii test needs.
std::string text_of(std::size_t length, char first = 'a') {
    std::string text(length, first);
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(first + static_cast<char>(i % 26));
    }
    return text;
}

TEST(SmallString, KeepsEveryLengthAndCopiesAndMovesIt) {
    for (const std::size_t length : LENGTHS) {
        SCOPED_TRACE(length);
        const std::string text = text_of(length);
        SmallString small(text);
        EXPECT_EQ(small.view(), text);
        EXPECT_EQ(small.size(), length);
        EXPECT_EQ(small.empty(), length == 0);

        SmallString copy(small);
        EXPECT_EQ(copy, text);
        // Holds for the empty string too: its data pointer also has to be its own.
        EXPECT_NE(copy.data(), small.data()) << "a copy owns its bytes";

        SmallString moved(std::move(copy));
        EXPECT_EQ(moved, text);
        // std::string promises only a valid state after a move; SmallString promises an empty one,
        // whichever form it had.
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty

        // Starts from a one-letter text, so the longer lengths replace a short text with a long
        // one.
        SmallString assigned("x");
        assigned = moved;
        EXPECT_EQ(assigned, text);
        assigned = std::move(moved);
        EXPECT_EQ(assigned, text);
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    }
}

TEST(SmallString, ReassignsBetweenFormsAndFromItsOwnBytes) {
    for (const std::size_t from : LENGTHS) {
        for (const std::size_t to : LENGTHS) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            SmallString small(text_of(from));
            small = text_of(to, 'k');
            EXPECT_EQ(small.view(), text_of(to, 'k'));

            // A view into the string itself: its own tail, kept or moved to the front.
            SmallString self(text_of(from));
            const std::string tail = text_of(from).substr(from / 2);
            // The source overlaps the target. With 200 letters the last 100 replace the whole; if
            // the old bytes were released or overwritten before the tail was copied, the view
            // would read garbage.
            self = self.view().substr(from / 2);
            EXPECT_EQ(self.view(), tail);
            SmallString whole(text_of(from));
            whole = whole.view();
            EXPECT_EQ(whole.view(), text_of(from));
            // Copying a string onto itself must not clear it before reading it.
            whole = whole;  // NOLINT(misc-redundant-expression)
            EXPECT_EQ(whole.view(), text_of(from));
        }
    }
}

TEST(SmallString, ComparesFormatsAndJoinsLikeAString) {
    const SmallString inline_name("wpn_ak74");
    const SmallString long_name(text_of(40));
    EXPECT_EQ(inline_name, "wpn_ak74");
    EXPECT_EQ("wpn_ak74", inline_name);
    EXPECT_EQ(inline_name, std::string("wpn_ak74"));
    EXPECT_NE(inline_name, "wpn_ak7");
    EXPECT_EQ(long_name, SmallString(text_of(40)));
    EXPECT_LT(inline_name, SmallString("wpn_ak75"));
    EXPECT_TRUE(inline_name.starts_with("wpn_"));
    EXPECT_TRUE(inline_name.ends_with("ak74"));
    EXPECT_EQ(inline_name + " STATE", "wpn_ak74 STATE");
    EXPECT_EQ("actor " + inline_name, "actor wpn_ak74");
    // The width applies as it does to a string: "a" is padded with nine spaces, which follow the
    // one in the format.
    EXPECT_EQ(fmt::format("'{}' {:>10}", inline_name, SmallString("a")), "'wpn_ak74'          a");
    std::string assigned;
    // Assigns to a std::string without a call to str().
    assigned = inline_name;
    EXPECT_EQ(assigned, "wpn_ak74");
    EXPECT_EQ(inline_name.str(), "wpn_ak74");
}

TEST(SmallString, AsciiCheckSeesAHighBitAtEveryPosition) {
    for (const std::size_t length : LENGTHS) {
        std::string text = text_of(length);
        // Builds the view anew on each call, so it always shows the current bytes of text.
        const auto bytes = [&] {
            return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        };
        EXPECT_TRUE(is_ascii(bytes())) << length;
        for (std::size_t at = 0; at < length; ++at) {
            const char kept = text[at];
            // 0x80 has the high bit and nothing else. One position is marked at a time and then
            // restored, so a check that skips the odd bytes at the end of a long text cannot pass
            // thanks to another mark.
            text[at] = static_cast<char>(0x80);
            EXPECT_FALSE(is_ascii(bytes())) << length << " at " << at;
            text[at] = kept;
        }
    }
}

struct Anchors {
    std::optional<int> count{};
    std::vector<std::string> keys{};
    bool operator==(const Anchors&) const = default;
};

// Reading through an empty box yields a default value and leaves the box empty, so has_value() is
// asked again after the read.
TEST(Boxed, ReadsEmptyAsDefaultAndCopiesDeeply) {
    Boxed<Anchors> empty;
    EXPECT_FALSE(empty.has_value());
    EXPECT_FALSE(empty->count);
    EXPECT_FALSE(empty.has_value()) << "reading makes nothing";
    EXPECT_EQ(empty, Boxed<Anchors>{});

    Boxed<Anchors> full;
    full.make().count = 5;
    // The second make() has to return the value that is already there: count is still 5
    // afterwards.
    full.make().keys.push_back("up_a");
    EXPECT_TRUE(full.has_value());
    EXPECT_EQ(full->count, 5);
    EXPECT_NE(full, empty);

    Boxed<Anchors> copy(full);
    // The new key goes into the copy alone; with shared storage full would show two keys.
    copy.make().keys.push_back("up_b");
    EXPECT_EQ(full->keys.size(), 1u) << "a copy owns its value";
    EXPECT_NE(copy, full);
    copy = full;
    EXPECT_EQ(copy, full);
    // Assigning an empty box drops the value held before.
    copy = empty;
    EXPECT_FALSE(copy.has_value());

    // Present but default compares equal to absent: both read the same.
    Boxed<Anchors> made;
    (void)made.make();
    EXPECT_EQ(made, empty);

    Boxed<Anchors> moved(std::move(full));
    EXPECT_EQ(moved->count, 5);
    // The value leaves with the move, so the source is absent again and not merely default.
    EXPECT_FALSE(full.has_value());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tarvelle
