/*
 * Checks where locate_inventory_layout finds the owned list and the grid, and which faults stop
 * it. Both are placed relative to the money field, and the wallet anchor must occur exactly once.
 * Broken structure, such as a cut array or a count over its limit, throws SaveError. Bad content,
 * such as a stray or doubled cell, still gives a usable layout, with unresolved handles and
 * warnings that later steps can act on.
 */
#include "core/stalker2/inventory_layout.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/stalker2/save_container.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2Item;
using test::S2SaveBuilder;

std::string layout_failure(const S2SaveBuilder& builder) {
    return test::message_of<SaveError>([&] { (void)locate_inventory_layout(builder.payload()); });
}

// n player handles, none in the grid.
S2SaveBuilder with_owned(std::size_t n, std::uint32_t first = 0x30001000) {
    S2SaveBuilder builder = S2SaveBuilder::empty();
    for (std::size_t i = 0; i < n; ++i) {
        builder.owned(first + static_cast<std::uint32_t>(i));
    }
    return builder;
}

// The 4-byte money field is followed by a 4-byte flag, a 2-byte count, 4 bytes per owned handle, a
// 2-byte grid count and 8 bytes per cell. The 4 owned handles are the three grid items and the
// armor. The 10 cells belong to 3 handles, as 8 + 1 + 1.
TEST(InventoryLayout, OffsetsOfTheStandardSave) {
    const test::S2Payload built = S2SaveBuilder().build();
    const InventoryLayout layout = locate_inventory_layout(built.bytes);
    EXPECT_EQ(layout.anchor_offset, built.anchor_offset);
    EXPECT_EQ(layout.money_offset, built.money_offset);
    EXPECT_EQ(layout.owned_flag_offset, built.money_offset + 4);
    EXPECT_EQ(layout.owned_count_offset, built.money_offset + 8);
    EXPECT_EQ(layout.owned_handles_offset, built.money_offset + 10);
    EXPECT_EQ(layout.grid_count_offset, built.money_offset + 10 + 4 * 4);
    EXPECT_EQ(layout.grid_offset, built.grid_offset);
    EXPECT_EQ(layout.grid_end_offset, built.grid_offset + 8 * 10);
    EXPECT_EQ(layout.declared_grid_count, 10U);
    EXPECT_EQ(layout.grid_cells.size(), 10U);
    EXPECT_EQ(layout.grid_cells.front(), (GridCell{.handle = test::S2_RIFLE, .x = 0, .y = 0}));
    EXPECT_EQ(layout.grid_handle_count, 3U);
    EXPECT_TRUE(layout.unresolved_handles.empty());
    EXPECT_TRUE(layout.warnings.empty());
}

TEST(InventoryLayout, StructuralFaults) {
    struct Case {
        std::string name;
        S2SaveBuilder builder;
        std::string message;
    };
    // cut_after_money takes the number of bytes kept behind the money field, so 5 leaves the flag
    // and half of the owned count. 4 + 2 + 16 + 1 keeps all four handles but one byte of the grid
    // count, and the owned check already refuses that. In "half not player" 5 of 12 handles are
    // player handles, one short of half.
    const std::vector<Case> cases = {
        {"nothing after money", S2SaveBuilder().cut_after_money(0),
         "Inventory owned-handle header выходит за payload"},
        {"owned count cut", S2SaveBuilder().cut_after_money(5),
         "Inventory owned-handle header выходит за payload"},
        {"owned count 4097", with_owned(4097), "Подозрительный owned handle count: 4097"},
        {"owned handles cut", S2SaveBuilder().declared_owned_count(4).cut_after_money(4 + 2 + 16 + 1),
         "Owned handle array выходит за payload"},
        {"three player handles", with_owned(3), "Owned handle array не похож на player object handles"},
        {"half not player",
         with_owned(5)
             .owned(0x11111111)
             .owned(0x22222222)
             .owned(0x33333333)
             .owned(0x44444444)
             .owned(0x55555555)
             .owned(0x66666666)
             .owned(0x77777777),
         "Owned handle array не похож на player object handles"},
        {"grid count 8193", S2SaveBuilder().declared_grid_count(8193),
         "Подозрительный grid cell count: 8193"},
        {"grid cut", S2SaveBuilder().cut_after_money(4 + 2 + 16 + 2 + 8 * 10 - 1),
         "Inventory grid выходит за payload"},
        {"anchor twice", S2SaveBuilder().extra_anchors(1),
         "Нельзя найти inventory layout: anchor кошелька встречается 2 раз(а)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout_failure(c.builder), c.message) << c.name;
    }
}

TEST(InventoryLayout, MissingAnchor) {
    try {
        (void)locate_inventory_layout(Bytes(64, 0));
        FAIL();
    } catch (const SaveError& error) {
        EXPECT_STREQ(error.what(), "Нельзя найти inventory layout: anchor кошелька встречается 0 раз(а)");
    }
}

TEST(InventoryLayout, CountLimitsAreInclusive) {
    EXPECT_EQ(locate_inventory_layout(with_owned(4096).payload()).owned_handles.size(), 4096U);
    // The standard grid has 10 cells, so 8182 more reach the limit of 8192. All of them repeat the
    // ammo's 4,0, which leads to warnings but does not stop the read.
    S2SaveBuilder full_grid = S2SaveBuilder();
    for (int i = 10; i < 8192; ++i) {
        full_grid.cell(test::S2_AMMO, 4, 0);
    }
    const InventoryLayout layout = locate_inventory_layout(full_grid.payload());
    EXPECT_EQ(layout.declared_grid_count, 8192U);
}

// An owned list without entries is accepted, although one with three player handles is refused.
TEST(InventoryLayout, PlausibilityOfTheOwnedList) {
    const InventoryLayout empty = locate_inventory_layout(S2SaveBuilder::empty().payload());
    EXPECT_TRUE(empty.owned_handles.empty());
    EXPECT_EQ(empty.warnings,
              std::vector<std::string>{"Inventory grid пуст: отображены только owned handles"});

    // Four player handles always pass; of ten, five suffice.
    EXPECT_NO_THROW((void)locate_inventory_layout(with_owned(4).payload()));
    S2SaveBuilder half = with_owned(5);
    for (std::uint32_t i = 0; i < 5; ++i) {
        half.owned(0x11000000 + i);
    }
    EXPECT_NO_THROW((void)locate_inventory_layout(half.payload()));
}

// Columns run from 0 to 7 and rows from 0 to 127. The probe is an owned player handle, so only its
// position can get the cell refused, and a refused cell is missing from grid_cells.
TEST(InventoryLayout, CellBounds) {
    const std::uint32_t probe = 0x30000100;
    struct Case {
        std::uint16_t x;
        std::uint16_t y;
        bool accepted;
    };
    for (const Case& c : {Case{7, 127, true}, Case{8, 0, false}, Case{0, 128, false}}) {
        const InventoryLayout layout =
            locate_inventory_layout(S2SaveBuilder().owned(probe).cell(probe, c.x, c.y).payload());
        const bool kept = layout.grid_cells.back().handle == probe;
        EXPECT_EQ(kept, c.accepted) << c.x << "," << c.y;
        if (!c.accepted) {
            EXPECT_EQ(layout.unresolved_handles, std::vector<std::uint32_t>{probe});
            EXPECT_EQ(
                layout.warnings,
                std::vector<std::string>{fmt::format(
                    "Grid cell #10 вне поддерживаемых границ: handle=0x30000100, x={}, y={}", c.x, c.y)});
        }
        // Three standard handles and the probe: a handle counts even when its cell was refused.
        EXPECT_EQ(layout.grid_handle_count, 4U);
    }
}

// A cell can be refused for its handle as well. 0x30000999 is a player handle that is not in the
// owned list. 0x20000001 is owned and at a valid position but is no player handle, and it gets the
// same text as a position out of bounds. Cell numbers start at 0, so the eleventh cell is #10.
TEST(InventoryLayout, CellOfAHandleOutsideTheOwnedListOrNotAPlayerHandle) {
    const InventoryLayout stranger =
        locate_inventory_layout(S2SaveBuilder().cell(0x30000999, 7, 7).payload());
    EXPECT_EQ(stranger.grid_cells.size(), 10U);
    EXPECT_EQ(stranger.unresolved_handles, std::vector<std::uint32_t>{0x30000999});
    EXPECT_EQ(
        stranger.warnings,
        std::vector<std::string>{"Grid cell #10 ссылается на handle, которого нет в owned list: 0x30000999"});

    const InventoryLayout foreign =
        locate_inventory_layout(S2SaveBuilder().owned(0x20000001).cell(0x20000001, 7, 7).payload());
    EXPECT_EQ(foreign.unresolved_handles, std::vector<std::uint32_t>{0x20000001});
    EXPECT_EQ(foreign.warnings.at(0), "Grid cell #10 вне поддерживаемых границ: handle=0x20000001, x=7, y=7");
}

// The warning names the medkit first because it held 5,0 before the added cell, while
// unresolved_handles is in ascending order and starts with the ammo.
TEST(InventoryLayout, DuplicatePositionKeepsTheCellAndMarksBothHandles) {
    const InventoryLayout layout =
        locate_inventory_layout(S2SaveBuilder().cell(test::S2_AMMO, 5, 0).payload());
    EXPECT_EQ(layout.grid_cells.size(), 11U);
    EXPECT_EQ(layout.unresolved_handles, (std::vector<std::uint32_t>{test::S2_AMMO, test::S2_MEDKIT}));
    EXPECT_EQ(layout.warnings,
              std::vector<std::string>{"Duplicate grid position 5,0: handles 0x30000013 и 0x30000012"});
}

// With the standard entries the list holds the ammo three times and the medkit twice. Each is
// named once, in ascending order and not in list order. Repeated empty entries are unused slots,
// not duplicates.
TEST(InventoryLayout, DuplicateOwnedHandlesButNotEmptyEntries) {
    const InventoryLayout layout = locate_inventory_layout(S2SaveBuilder()
                                                               .owned(test::S2_MEDKIT)
                                                               .owned(test::S2_AMMO)
                                                               .owned(EMPTY_HANDLE)
                                                               .owned(EMPTY_HANDLE)
                                                               .owned(test::S2_AMMO)
                                                               .payload());
    EXPECT_EQ(layout.unresolved_handles, (std::vector<std::uint32_t>{test::S2_AMMO, test::S2_MEDKIT}));
    EXPECT_EQ(layout.warnings,
              std::vector<std::string>{"Owned handle list содержит дубликаты: 0x30000012, 0x30000013"});
}

}  // namespace
}  // namespace tarvelle
