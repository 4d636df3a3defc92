/*
 * Builds raw payload bytes and checks which name tables locate_s2_item_name_table accepts, which
 * one it picks and how a name reaches InventoryItem::display_name. A table is a little-endian u16
 * entry count, then a u16 length and UTF-8 text per entry, and it is recognised by its first
 * entry, GunAK74_ST. Most tests join such tables with other bytes and compare the returned list,
 * or std::nullopt. The display name test instead goes through S2SaveBuilder and locate_inventory.
 */
#include <gtest/gtest.h>

#include "core/model/save_info.hpp"
#include "core/stalker2/inventory.hpp"
#include "core/stalker2/save_container.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2Item;
using test::S2SaveBuilder;

using Names = std::optional<std::vector<std::string>>;

Bytes table(const std::vector<std::string>& entries) {
    return test::s2_name_table_bytes(entries);
}

// Type key holding the index in its last two bytes, low byte first: 299 is 0x012B and gives 01 2B
// 01.
Bytes key_for(std::uint16_t index) {
    return Bytes{0x01, static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8)};
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(NameTable, EntryValidity) {
    struct Case {
        std::string name;
        std::string entry;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"ascii", "Medkit", true},
        {"empty", "", true},
        {"tab", "a\tb", true},
        {"cyrillic", "Аптечка", true},
        {"ordinary space", "Big Medkit", true},
        {"newline", "a\nb", false},
        {"nul", std::string("a\0b", 3), false},
        {"delete", "a\x7f", false},
        {"no-break space", "a\u00a0b", false},
        {"line separator", "a\u2028b", false},
        {"zero width joiner (format)", "a\u200db", false},
        {"private use", "a\ue000b", false},
        {"unassigned", "a\U000E0080b", false},
        {"lone continuation byte", "a\x80", false},
        {"overlong", "\xc0\xaf", false},
        {"encoded surrogate", "\xed\xa0\x80", false},
        {"cut multibyte", "\xd0", false},
    };
    for (const Case& c : cases) {
        // Filler on both sides makes the search find the start itself and stop after two entries.
        // One bad entry must reject the whole table, not just drop that entry.
        const Bytes payload = joined({Bytes(8, 0), table({"GunAK74_ST", c.entry}), Bytes(8, 0xEE)});
        const Names names = locate_s2_item_name_table(payload);
        EXPECT_EQ(names.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(names, (std::vector<std::string>{"GunAK74_ST", c.entry})) << c.name;
        }
    }
}

TEST(NameTable, EntryCutByAMultibyteCharacterBoundary) {
    // The second entry claims one byte of a two-byte character; the rest would be valid text.
    Bytes payload = joined({table({"GunAK74_ST"}), Bytes{0x01, 0x00, 0xD0, 0x90, 'x'}});
    // Raises the count from 1 to 2, which turns the appended bytes into the second entry.
    payload[0] = 2;
    EXPECT_EQ(locate_s2_item_name_table(payload), std::nullopt);
}

TEST(NameTable, AcceptanceRules) {
    // The signature is present, but only as the second entry. The two bytes before it are "fe",
    // which read as a count give 0x6566 = 25958, above the limit of 8192.
    const Bytes first_not_rifle = table({"Knife", "GunAK74_ST"});
    EXPECT_EQ(locate_s2_item_name_table(joined({Bytes(4, 0), first_not_rifle})), std::nullopt);

    // A table cut by the payload end does not parse.
    Bytes cut = table({"GunAK74_ST", "Medkit"});
    cut.pop_back();
    EXPECT_EQ(locate_s2_item_name_table(cut), std::nullopt);

    // Entry counts 0 and 8193 are refused; the signature at the very start has no count before it.
    Bytes zero = table({"GunAK74_ST"});
    zero[0] = 0;
    EXPECT_EQ(locate_s2_item_name_table(joined({Bytes(4, 0), zero})), std::nullopt);
    EXPECT_EQ(locate_s2_item_name_table(Bytes(zero.begin() + 2, zero.end())), std::nullopt);
    std::vector<std::string> many(8193, "x");
    many[0] = "GunAK74_ST";
    EXPECT_EQ(locate_s2_item_name_table(table(many)), std::nullopt);
    many.pop_back();
    EXPECT_EQ(locate_s2_item_name_table(table(many))->size(), 8192U);
}

TEST(NameTable, TypeKeysChooseATableThatCoversOneIndex) {
    const Bytes payload =
        joined({table({"GunAK74_ST", "Small"}), Bytes(4, 0), table({"GunAK74_ST", "a", "b", "Big"})});
    // Without keys the first table wins. Index 3 needs the four-entry table; for 9 and 1 it is
    // enough that the first table covers 1; index 4 is past the end of both.
    EXPECT_EQ(locate_s2_item_name_table(payload)->size(), 2U);
    EXPECT_EQ(locate_s2_item_name_table(payload, std::vector<Bytes>{key_for(3)})->size(), 4U);
    EXPECT_EQ(locate_s2_item_name_table(payload, std::vector<Bytes>{key_for(9), key_for(1)})->size(), 2U);
    EXPECT_EQ(locate_s2_item_name_table(payload, std::vector<Bytes>{key_for(4)}), std::nullopt);
    // Keys of another length do not count as indexes.
    EXPECT_EQ(locate_s2_item_name_table(payload, std::vector<Bytes>{Bytes{0x01, 0x03}})->size(), 2U);
}

TEST(NameTable, DisplayNamesInTheItemPass) {
    const auto name_of = [](const S2SaveBuilder& builder,
                            std::uint32_t handle) -> std::optional<std::string> {
        for (const InventoryItem& item : locate_inventory(builder.payload()).items) {
            if (item.handle == handle) {
                return item.display_name;
            }
        }
        // A missing item also returns nullopt, so it is reported here; otherwise it would pass as
        // an item without a name.
        ADD_FAILURE() << "no item";
        return std::nullopt;
    };
    const std::uint32_t probe = 0x30000500;
    const S2Item far_index{.handle = probe, .x = 7, .y = 9, .name_index = 300};
    EXPECT_EQ(name_of(S2SaveBuilder().item(far_index), probe), std::nullopt);
    EXPECT_EQ(name_of(S2SaveBuilder().item({.handle = probe, .x = 7, .y = 9, .name_index = 2}), probe),
              "Medkit");
    // An empty entry is valid in the table, yet the item gets no display name from it.
    EXPECT_EQ(
        name_of(
            S2SaveBuilder().name_table({"GunAK74_ST", ""}).item({.handle = probe, .x = 7, .name_index = 1}),
            probe),
        std::nullopt);
    EXPECT_EQ(name_of(S2SaveBuilder().name_table({"Knife", "Ammo"}), test::S2_AMMO), std::nullopt);
    // An index of 256 or more uses both key bytes.
    std::vector<std::string> wide(300, "x");
    // Index 299 is 0x012B; its low byte alone would be 43 and give "x".
    wide[0] = "GunAK74_ST";
    wide[299] = "Far";
    EXPECT_EQ(
        name_of(S2SaveBuilder().name_table(wide).item({.handle = probe, .x = 7, .y = 9, .name_index = 299}),
                probe),
        "Far");
}

TEST(NameTable, FirstAcceptableAmongOverlappingCandidates) {
    // "xA\t" puts a plausible entry count (0x0941 = 2369) before every signature, so every entry
    // "GunAK74_ST" starts a candidate that runs over the ones after it. A broken entry spoils
    // every candidate before it; the first one after it is the table.
    std::vector<std::string> entries;
    for (int i = 0; i < 1000; ++i) {
        entries.insert(entries.end(), {"xA\t", "GunAK74_ST"});
    }
    // This is entry 2000. The first candidate spans entries 1 to 2369 and so hits it, as do the
    // later ones before it. The next candidate starts at entry 2002 and ends at 4370, inside the
    // 5001 entries.
    entries.emplace_back("a\n");
    for (int i = 0; i < 1500; ++i) {
        entries.insert(entries.end(), {"xA\t", "GunAK74_ST"});
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 2369; ++i) {
        expected.emplace_back(i % 2 == 0 ? "GunAK74_ST" : "xA\t");
    }
    EXPECT_EQ(locate_s2_item_name_table(table(entries)), expected);
}

}  // namespace
}  // namespace tarvelle
