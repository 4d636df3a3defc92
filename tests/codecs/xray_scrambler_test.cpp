/*
 * Checks the table scrambler under its two keys. Fixed check values pin the substitution table and
 * the first stream draws, a round trip shows that descrambling restores the body, and crossing the
 * keys shows that they are not interchangeable. KEYS pairs each key with its counterpart in the
 * test fixture writer, so one loop covers both.
 */
#include "core/codecs/xray_scrambler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/base/text.hpp"
#include "tests/support/xray_archive_writer.hpp"

namespace tarvelle {
namespace {

// The hex strings hold eight table entries and four stream draws, two digits a byte.
struct KeyCase {
    std::string name;
    TableScrambleKey key;
    test::XRayScrambleKey writer_key;
    std::string first_entries;  // substitution[0..7]
    std::string first_draws;
};

const KeyCase KEYS[] = {
    {"worldwide", TableScrambleKey::worldwide, test::XRayScrambleKey::worldwide, "a8ed5732a58441c7",
     "0aaaaddd"},
    {"russian", TableScrambleKey::russian, test::XRayScrambleKey::russian, "bed67d5bc576f666", "88a47df7"},
};

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

TEST(XRayScrambler, MatchesTheEngineCheckValues) {
    for (const auto& c : KEYS) {
        SCOPED_TRACE(c.name);
        const auto table = detail::scrambler_substitution(c.key);
        EXPECT_EQ(hex_lower(ByteView(table.data(), 8)), c.first_entries);
        EXPECT_EQ(hex_lower(detail::scrambler_stream_draws(c.key, 4)), c.first_draws);
        // A permutation, or descrambling could not be exact.
        Bytes sorted(table.begin(), table.end());
        std::sort(sorted.begin(), sorted.end());
        // Sorting a permutation of byte values gives 0, 1, 2 and so on; a duplicate entry would
        // break the sequence and make two inputs scramble alike.
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            ASSERT_EQ(sorted[i], i);
        }
    }
}

TEST(XRayScrambler, DescramblingUndoesScramblingAndAgreesWithTheFixtureWriter) {
    const Bytes body = random_bytes(5000, 7);
    for (const auto& c : KEYS) {
        SCOPED_TRACE(c.name);
        const Bytes scrambled = scramble_table(body, c.key);
        ASSERT_EQ(scrambled.size(), body.size());
        EXPECT_NE(scrambled, body);
        // Compares with the fixture writer, since a round trip alone would also pass if scrambling
        // and descrambling shared the same mistake.
        EXPECT_EQ(scrambled, test::xray_scramble(body, c.writer_key));
        EXPECT_EQ(descramble_table(scrambled, c.key), body);
    }
    EXPECT_TRUE(scramble_table({}, TableScrambleKey::worldwide).empty());
}

TEST(XRayScrambler, TheOtherKeyDoesNotUndoIt) {
    const Bytes body = random_bytes(64, 11);
    EXPECT_NE(descramble_table(scramble_table(body, TableScrambleKey::worldwide), TableScrambleKey::russian),
              body);
    EXPECT_NE(descramble_table(scramble_table(body, TableScrambleKey::russian), TableScrambleKey::worldwide),
              body);
}

}  // namespace
}  // namespace tarvelle
