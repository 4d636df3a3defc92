/*
 * Runs patch_save, patch_money and patch_stack_count on saves made by S2SaveBuilder and reads the
 * output back with inspect_save or decompress_save. Refused edits are checked by the exact text of
 * the SaveError. The tests cover the request checks, the choice of blocks to rebuild, the edit
 * kinds (money, stacks, moves, detach, attach, raw writes) and the final verification of the
 * output. A decoder has to be installed through a scoped guard before a save is patched or read;
 * the Patch fixture does this for stored blocks, while the other suites install their own.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/base/buffers.hpp"
#include "core/base/byte_reader.hpp"
#include "core/model/save_info.hpp"
#include "core/stalker2/kraken_blocks.hpp"
#include "core/stalker2/object_records.hpp"
#include "core/stalker2/patcher.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2_AMMO;
using test::S2_ARMOR;
using test::S2_MEDKIT;
using test::S2_RIFLE;
using test::S2SaveBuilder;

constexpr std::uint32_t SQUARE = 0x30000030;   // 2×2 at 0,2
constexpr std::uint32_t UNOWNED = 0x30000077;  // a grid cell only: makes the layout unresolved
constexpr std::uint32_t MISSING = 0x30009999;  // nowhere in the save

constexpr auto failure_of = &test::message_of<SaveError>;

// Returns a pointer into info.inventory, so info must outlive its use. Null means the handle is
// not among the grid items, even if it is still owned.
const InventoryItem* item_of(const SaveInfo& info, std::uint32_t handle) {
    for (const InventoryItem& item : info.inventory) {
        if (item.handle == handle) {
            return &item;
        }
    }
    return nullptr;
}

// Ownership is separate from the grid: an equipped item, or one detached without deep, is in this
// list while item_of finds nothing.
bool owns(const SaveInfo& info, std::uint32_t handle) {
    return std::find(info.owned_handles.begin(), info.owned_handles.end(), handle) !=
           info.owned_handles.end();
}

class Patch : public ::testing::Test {
  protected:
    // Declared first, so it is constructed before file_ and destroyed after it. Googletest makes a
    // new fixture for each test, so the decoder is in place whenever a test body runs.
    test::ScopedStoredDecoder decoder_;
    const Bytes file_ = S2SaveBuilder().file();
};

TEST_F(Patch, RequestChecksComeBeforeTheSourceIsRead) {
    Bytes damaged = file_;
    // One flipped bit makes the stored and computed CRC32 differ, so a request error can only show
    // if it is raised before the CRC check.
    damaged[10] ^= 1;
    const CrcCheck crc = validate_crc(damaged);
    struct Case {
        PatchRequest request;
        std::string message;
    };
    // The last request is valid and therefore gets as far as the CRC message, which proves that
    // the source used for the other cases really is damaged. The money cases sit one step outside
    // the range 0 to 2000000000.
    const std::vector<Case> cases = {
        {{}, "Нет изменений для применения"},
        {{.moves = {{.handle = S2_AMMO, .x = 7, .y = 0}}, .detach = {{.handle = S2_AMMO}}},
         "Нельзя одновременно move и detach одного handle 0x30000012"},
        {{.detach = {{.handle = S2_ARMOR, .deep = true}},
          .attach_orphans = {{.handle = S2_ARMOR, .x = 7, .y = 5, .width = 1, .height = 1}}},
         "Нельзя одновременно attach и detach одного handle 0x30000014"},
        {{.new_money = 2000000001}, "Новая сумма должна быть от 0 до 2 000 000 000"},
        {{.new_money = -1}, "Новая сумма должна быть от 0 до 2 000 000 000"},
        {{.new_money = 5},
         fmt::format("Отказ от правки: CRC32 исходника плохой ({:08x} != {:08x})", crc.stored, crc.computed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { (void)patch_save(damaged, c.request); }), c.message);
    }
}

TEST_F(Patch, MoneyIsWrittenAndReadBack) {
    const PatchResult result = patch_save(file_, {.new_money = 2000000000});
    EXPECT_EQ(result.old_money, test::S2_STANDARD_MONEY);
    EXPECT_EQ(result.new_money, 2000000000);
    EXPECT_EQ(result.rebuild_mode, "compact");
    EXPECT_EQ(result.rebuilt_blocks, 1);
    EXPECT_EQ(inspect_save(result.data).money, 2000000000);
    EXPECT_TRUE(result.changed_stacks.empty());

    const Bytes payload = decompress_save(file_);
    // The expected payload is the source with only the four money bytes replaced, so a stray write
    // anywhere else fails the comparison.
    Bytes expected = payload;
    store_le<std::uint32_t>(expected, locate_money(payload).offset, 2000000000);
    EXPECT_EQ(decompress_save(result.data), expected);

    // Zero is the lower bound and a real value; it must not be taken for "no new money".
    const MoneyPatch money = patch_money(file_, 0);
    EXPECT_EQ(money.old_money, test::S2_STANDARD_MONEY);
    EXPECT_EQ(money.new_money, 0);
    EXPECT_EQ(inspect_save(money.data).money, 0);
}

TEST_F(Patch, SameMoneyLeavesTheFileAsItWas) {
    // A request that writes the value already there is not refused as empty. It yields the source
    // file byte for byte, without a rebuild.
    const PatchResult result = patch_save(file_, {.new_money = test::S2_STANDARD_MONEY});
    EXPECT_EQ(result.rebuild_mode, "unchanged");
    EXPECT_EQ(result.rebuild_reason, "No-op: raw payload не изменился");
    EXPECT_EQ(result.data, file_);
}

// A save framed like the game writes it: only the blocks holding changes, and the blocks that
// depend on them, are stored anew.
TEST(PatchCompressed, OnlyChangedBlocksAndTheirDependentsAreRewritten) {
    // The filler sizes put the money in block 2 and the medkit record in block 5 of blocks 0 to 5.
    // The asserts below pin that layout, because the block counts expected later depend on it.
    const S2SaveBuilder builder = S2SaveBuilder().filler(2 * BLOCK_SIZE + 1000, 3 * BLOCK_SIZE, 11);
    const test::S2Payload payload = builder.build();
    ASSERT_EQ(payload.money_offset / BLOCK_SIZE, 2U);
    ASSERT_EQ(payload.record_offsets.find(S2_MEDKIT)->second / BLOCK_SIZE, 5U);
    // Division rounded up: a partly filled last block counts as a block.
    ASSERT_EQ((payload.bytes.size() + BLOCK_SIZE - 1) / BLOCK_SIZE, 6U);
    // Block 3 restarts the chain, so it can be decoded without block 2. A change in block 2
    // therefore ends there, and blocks 0, 1, 3, 4 and 5 can be kept.
    const test::S2FramedSave framed =
        test::frame_s2_payload(payload.bytes, test::s2_compressed_chain(6, {3}));
    const test::ScopedDecoder decoder(framed.decoder);

    const PatchResult money = patch_save(framed.file, {.new_money = 777});
    EXPECT_EQ(money.rebuild_mode, "compact");
    EXPECT_EQ(money.rebuilt_blocks, 1);  // block 3 restarts
    EXPECT_EQ(money.preserved_blocks, 5);
    EXPECT_EQ(inspect_save(money.data).money, 777);

    // The medkit count adds block 5. It is the last block, so nothing depends on it, and the
    // totals are two rebuilt and four kept.
    const PatchResult both =
        patch_save(framed.file, {.new_money = 777, .stack_counts = {{.handle = S2_MEDKIT, .count = 9}}});
    EXPECT_EQ(both.rebuilt_blocks, 2);
    EXPECT_EQ(both.preserved_blocks, 4);
    const SaveInfo info = inspect_save(both.data);
    EXPECT_EQ(info.money, 777);
    EXPECT_EQ(item_of(info, S2_MEDKIT)->count, 9);

    // The output is a source like any other: a second edit keeps what the first one kept.
    const PatchResult again = patch_save(both.data, {.new_money = 778});
    EXPECT_EQ(again.rebuilt_blocks, 1);
    EXPECT_EQ(again.preserved_blocks, 5);
    EXPECT_EQ(inspect_save(again.data).money, 778);
}

// The rebuild learns what changed from the writes made, not from a copy of the source payload:
// writes that undo each other leave nothing to rebuild, and one across a block border changes both.
TEST(PatchCompressed, WritesDecideWhichBlocksChanged) {
    const S2SaveBuilder builder = S2SaveBuilder().filler(2 * BLOCK_SIZE + 1000, 3 * BLOCK_SIZE, 11);
    const test::S2Payload payload = builder.build();
    // With a restart at every block after the first, no block depends on its predecessor, so
    // rebuilt_blocks counts exactly the blocks whose bytes changed.
    std::vector<std::size_t> every_block_restarts{1, 2, 3, 4, 5};
    const test::S2FramedSave framed =
        test::frame_s2_payload(payload.bytes, test::s2_compressed_chain(6, every_block_restarts));
    const test::ScopedDecoder decoder(framed.decoder);
    // Gives the source value as decimal text, since a RawPatch carries its value as a string.
    const auto u16_at = [&](std::size_t offset) {
        return fmt::format("{}", load_le<std::uint16_t>(payload.bytes, offset));
    };
    // A u16 written at border - 1 puts its low byte at the end of block 3 and its high byte at the
    // start of block 4.
    const std::int64_t border = 4 * BLOCK_SIZE;

    // 4660 is 0x1234, so the first write stores 34 in block 3 and 12 in block 4. The second sets
    // only the byte in block 3, and the third restores both source bytes.
    const PatchResult undone = patch_save(
        framed.file,
        {.raw_patches = {{.offset = border - 1, .kind = "u16", .value = "4660"},
                         {.offset = border - 1, .kind = "u8", .value = "0"},
                         {.offset = border - 1, .kind = "u16", .value = u16_at(4 * BLOCK_SIZE - 1)}}});
    EXPECT_EQ(undone.rebuild_mode, "unchanged");
    EXPECT_EQ(undone.data, framed.file);

    const Bytes& source = payload.bytes;
    // Flipping the lowest bit of both bytes guarantees that each differs from the source, whatever
    // the filler holds. The shift binds tighter than the OR, so the second byte lands in the high
    // half.
    const std::string flipped = fmt::format("{}", (source[border - 1] ^ 1) | (source[border] ^ 1) << 8);
    const PatchResult across =
        patch_save(framed.file, {.raw_patches = {{.offset = border - 1, .kind = "u16", .value = flipped}}});
    EXPECT_EQ(across.rebuild_mode, "compact");
    EXPECT_EQ(across.rebuilt_blocks, 2);
    EXPECT_EQ(across.preserved_blocks, 4);

    // Back to the source value only in the second block: the first stays changed on its own.
    const PatchResult half = patch_save(
        framed.file,
        {.raw_patches = {{.offset = border - 1, .kind = "u16", .value = flipped},
                         {.offset = border, .kind = "u8", .value = fmt::format("{}", source[border])}}});
    EXPECT_EQ(half.rebuilt_blocks, 1);
    EXPECT_EQ(half.preserved_blocks, 5);
}

TEST_F(Patch, StackCountAndWeight) {
    // The total weight follows the count: 12500 for 1000000 pieces is 0.0125 per piece. One
    // million is also the largest count allowed.
    const StackPatch ammo = patch_stack_count(file_, S2_AMMO, 1000000);
    EXPECT_EQ(ammo.old_count, 60);
    EXPECT_EQ(ammo.new_count, 1000000);
    const SaveInfo info = inspect_save(ammo.data);
    const InventoryItem* item = item_of(info, S2_AMMO);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->count, 1000000);
    EXPECT_FLOAT_EQ(static_cast<float>(*item->total_weight), 12500.0F);

    // Unit weight 20: 500000 reach the weight bound exactly, one more passes it.
    const Bytes heavy =
        S2SaveBuilder()
            .item({.handle = 0x30000020, .x = 6, .y = 0, .count = 2, .total_weight = 40, .kind = 8})
            .file();
    // The unit weight comes from the record, 40 / 2 = 20. A count of 500000 gives exactly
    // 10000000, and 500001 would give 10000020, which the first case below expects to be refused.
    EXPECT_EQ(item_of(inspect_save(patch_stack_count(heavy, 0x30000020, 500000).data), 0x30000020)->count,
              500000);
    struct Case {
        std::uint32_t handle;
        std::int64_t count;
        std::string message;
    };
    // The counts 0 and 1000001 lie just outside the allowed range. The rifle is in the grid but is
    // no stack, while the armor is owned but outside the grid, so it is reported like a handle
    // that does not exist.
    const std::vector<Case> cases = {
        {0x30000020, 500001, "Новый суммарный вес стека вышел за безопасный диапазон"},
        {S2_AMMO, 0, "Количество предмета должно быть от 1 до 1 000 000"},
        {S2_AMMO, 1000001, "Количество предмета должно быть от 1 до 1 000 000"},
        {S2_RIFLE, 2, "Handle 0x30000011 не помечен как безопасный stack (count=1, kind=0)"},
        {S2_ARMOR, 2, "Inventory handle 0x30000014 больше не найден"},
        {MISSING, 2, "Inventory handle 0x30009999 больше не найден"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { (void)patch_stack_count(heavy, c.handle, c.count); }), c.message);
    }
}

TEST_F(Patch, UnresolvedHandleBlocksMovesButNotStacks) {
    // The extra cell belongs to no owned handle. It stops a move of the unrelated ammo, because
    // occupied cells can no longer be tied to known items, while a count edit does not touch the
    // grid.
    const Bytes file = S2SaveBuilder().cell(UNOWNED, 7, 7).file();
    EXPECT_EQ(failure_of([&] { (void)patch_save(file, {.moves = {{.handle = S2_AMMO, .x = 7, .y = 0}}}); }),
              "Move остановлен: inventory содержит unresolved handles 0x30000077");
    const PatchResult result = patch_save(file, {.stack_counts = {{.handle = S2_AMMO, .count = 61}}});
    EXPECT_EQ(item_of(inspect_save(result.data), S2_AMMO)->count, 61);
}

TEST_F(Patch, LaterChangesSeeEarlierOnes) {
    // Both edits hit the same item. The move must work on the payload that already holds count 61;
    // if it started from the source again, the new count would be lost.
    const PatchResult result = patch_save(file_, {.stack_counts = {{.handle = S2_AMMO, .count = 61}},
                                                  .moves = {{.handle = S2_AMMO, .x = 7, .y = 5}}});
    ASSERT_EQ(result.changed_stacks.size(), 1U);
    EXPECT_EQ(result.changed_stacks[0], (StackChange{.handle = S2_AMMO, .old_count = 60, .new_count = 61}));
    ASSERT_EQ(result.moved_items.size(), 1U);
    EXPECT_EQ(result.moved_items[0],
              (ItemMove{.handle = S2_AMMO, .old_x = 4, .old_y = 0, .new_x = 7, .new_y = 5}));
    const SaveInfo info = inspect_save(result.data);
    const InventoryItem* ammo = item_of(info, S2_AMMO);
    EXPECT_EQ(ammo->count, 61);
    EXPECT_EQ(ammo->position(), "7,5");
}

TEST_F(Patch, MoveRewritesCellsAndRecord) {
    const Bytes file =
        S2SaveBuilder().item({.handle = SQUARE, .x = 0, .y = 2, .width = 2, .height = 2}).file();
    // The target shares cells 1,2 and 1,3 with the old position, so an item's own cells must not
    // count as occupied when it moves.
    const PatchResult result = patch_save(file, {.moves = {{.handle = SQUARE, .x = 1, .y = 2}}});
    const SaveInfo info = inspect_save(result.data);
    const InventoryItem* square = item_of(info, SQUARE);
    ASSERT_NE(square, nullptr);
    // Cells are listed row by row, with x running fastest. A moved item keeps its size, so it
    // keeps its four cells.
    EXPECT_EQ(square->cells,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 2}, {1, 3}, {2, 3}}));
    EXPECT_TRUE(info.unresolved_handles.empty());
    const Bytes payload = decompress_save(result.data);
    // The position is held twice, in the grid cells and in the object record. Both must change
    // together or the item would no longer match its cells.
    EXPECT_EQ(load_le<std::uint16_t>(payload, square->record_offset + OBJ_POS_X_OFFSET), 1);
    EXPECT_EQ(load_le<std::uint16_t>(payload, square->record_offset + OBJ_POS_Y_OFFSET), 2);
    EXPECT_EQ(payload.size(), decompress_save(file).size());

    struct Case {
        MoveEdit move;
        std::string message;
    };
    // The grid has columns 0 to 7 and rows 0 to 127. The 4×2 rifle at x=5 would need column 8, and
    // at y=127 it would need row 128. An origin that is itself outside the grid gets a different
    // message from a footprint that does not fit.
    const std::vector<Case> cases = {
        {{.handle = SQUARE, .x = 3, .y = 1}, "Ячейка 3,1 занята handle 0x30000011"},
        {{.handle = S2_RIFLE, .x = 5, .y = 0}, "Предмет 4×2 не помещается в позицию 5,0"},
        {{.handle = S2_RIFLE, .x = 0, .y = 127}, "Предмет 4×2 не помещается в позицию 0,127"},
        {{.handle = S2_AMMO, .x = 8, .y = 0}, "Новая позиция вне допустимой inventory grid"},
        {{.handle = S2_AMMO, .x = 0, .y = -1}, "Новая позиция вне допустимой inventory grid"},
        {{.handle = S2_AMMO, .x = 0, .y = 128}, "Новая позиция вне допустимой inventory grid"},
        {{.handle = S2_ARMOR, .x = 7, .y = 7}, "Inventory handle 0x30000014 не найден"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { (void)patch_save(file, {.moves = {c.move}}); }), c.message);
    }
}

TEST_F(Patch, DetachTakesItemsOutOfTheGrid) {
    const std::size_t size = decompress_save(file_).size();

    // The medkit fills one cell, and a grid cell takes 8 bytes in the payload. Without deep only
    // the cell goes; the handle stays owned, and the item is then listed as an orphan.
    const PatchResult shallow = patch_save(file_, {.detach = {{.handle = S2_MEDKIT, .deep = false}}});
    EXPECT_EQ(decompress_save(shallow.data).size(), size - 8);
    EXPECT_EQ(shallow.rebuild_mode, "full-fallback");
    EXPECT_EQ(shallow.rebuild_reason, "Raw payload length changed; compact block mapping is unsafe");
    const SaveInfo kept = inspect_save(shallow.data);
    EXPECT_EQ(item_of(kept, S2_MEDKIT), nullptr);
    ASSERT_TRUE(owns(kept, S2_MEDKIT));
    const auto orphan = std::find_if(kept.orphans.begin(), kept.orphans.end(),
                                     [](const OrphanItem& o) { return o.handle == S2_MEDKIT; });
    ASSERT_NE(orphan, kept.orphans.end());
    // Both position fields read 0xFFFF once the item has no place in the grid.
    EXPECT_EQ(orphan->x, 0xFFFF);
    EXPECT_EQ(orphan->y, 0xFFFF);

    // Four owned handles must remain for the owned list to read as the player's.
    const Bytes five_owned = S2SaveBuilder().equipped({.handle = 0x30000015}).file();
    const PatchResult deep = patch_save(five_owned, {.detach = {{.handle = S2_RIFLE, .deep = true}}});
    // A deep detach also removes the 4-byte handle from the owned list. The rifle covers 4×2 = 8
    // cells of 8 bytes, so the payload shrinks by 4 + 64 = 68 bytes.
    EXPECT_EQ(decompress_save(deep.data).size(), decompress_save(five_owned).size() - 4 - 8 * 8);
    EXPECT_EQ(deep.detached_items, (std::vector<ItemDetach>{{.handle = S2_RIFLE, .deep = true}}));
    const SaveInfo gone = inspect_save(deep.data);
    EXPECT_EQ(item_of(gone, S2_RIFLE), nullptr);
    EXPECT_FALSE(owns(gone, S2_RIFLE));
    EXPECT_EQ(gone.money, test::S2_STANDARD_MONEY);
    EXPECT_EQ(item_of(gone, S2_AMMO)->count, 60);
}

TEST_F(Patch, DetachRefusals) {
    // The L-shaped handle is unresolved in the item pass but not in the layout.
    const Bytes l_shape = S2SaveBuilder()
                              .owned(0x30000040)
                              .cell(0x30000040, 0, 2)
                              .cell(0x30000040, 0, 3)
                              .cell(0x30000040, 1, 3)
                              .record({.handle = 0x30000040, .x = 0, .y = 2})
                              .file();
    // The medkit itself is sound here; the detach is refused because another handle in the grid is
    // unresolved and the arrays would have to be rebuilt around it.
    const Bytes unowned_cell = S2SaveBuilder().cell(UNOWNED, 7, 7).file();
    struct Case {
        const Bytes* file;
        std::uint32_t handle;
        std::string message;
    };
    const std::vector<Case> cases = {
        {&l_shape, 0x30000040, "Detach запрещён для unresolved handle 0x30000040"},
        {&file_, S2_ARMOR, "Handle 0x30000014 уже отсутствует в inventory grid"},
        {&unowned_cell, S2_MEDKIT, "Нельзя пересобирать inventory при unresolved grid handles: 0x30000077"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { (void)patch_save(*c.file, {.detach = {{.handle = c.handle}}}); }),
                  c.message);
    }
}

TEST_F(Patch, AttachPutsAnOrphanIntoTheGrid) {
    const PatchResult result = patch_save(
        file_, {.attach_orphans = {{.handle = S2_ARMOR, .x = 7, .y = 5, .width = 1, .height = 1}}});
    // Only one 8-byte cell is added. The armor is already in the owned list, so that list does not
    // grow.
    EXPECT_EQ(decompress_save(result.data).size(), decompress_save(file_).size() + 8);
    const SaveInfo info = inspect_save(result.data);
    const InventoryItem* armor = item_of(info, S2_ARMOR);
    ASSERT_NE(armor, nullptr);
    EXPECT_EQ(armor->position(), "7,5");
    EXPECT_TRUE(info.orphans.empty());
    EXPECT_EQ(result.attached_items,
              (std::vector<ItemAttach>{{.handle = S2_ARMOR, .x = 7, .y = 5, .width = 1, .height = 1}}));
}

TEST_F(Patch, AttachRefusals) {
    // Two handles that are owned but cannot be attached: 0x30000050 has a record of kind 3, and
    // 0x30000051 has no record at all.
    const Bytes odd_kind =
        S2SaveBuilder().equipped({.handle = 0x30000050, .kind = 3}).owned(0x30000051).file();
    const Bytes unowned_cell = S2SaveBuilder().cell(UNOWNED, 7, 7).file();
    struct Case {
        const Bytes* file;
        AttachEdit attach;
        std::string message;
    };
    // Width 2 at x=7 needs column 8, and height 9 at y=120 needs row 128, both past the grid.
    // Width 9 would not fit either, yet it gets the message about the allowed size, so the size
    // range is checked before the fit.
    const std::vector<Case> cases = {
        {&file_,
         {.handle = S2_ARMOR, .x = 7, .y = 0, .width = 2, .height = 1},
         "Footprint attach не помещается в grid"},
        {&file_,
         {.handle = S2_ARMOR, .x = 0, .y = 120, .width = 1, .height = 9},
         "Footprint attach не помещается в grid"},
        {&file_,
         {.handle = S2_ARMOR, .x = 0, .y = 5, .width = 0, .height = 1},
         "Для experimental attach укажи width 1..8 и height 1..16"},
        {&file_,
         {.handle = S2_ARMOR, .x = 0, .y = 5, .width = 9, .height = 1},
         "Для experimental attach укажи width 1..8 и height 1..16"},
        {&file_,
         {.handle = S2_ARMOR, .x = 0, .y = 5, .width = 1, .height = 17},
         "Для experimental attach укажи width 1..8 и height 1..16"},
        {&file_, {.handle = S2_ARMOR, .x = 8, .y = 5, .width = 1, .height = 1}, "Позиция attach вне grid"},
        {&file_, {.handle = S2_ARMOR, .x = 0, .y = 128, .width = 1, .height = 1}, "Позиция attach вне grid"},
        {&file_, {.handle = S2_ARMOR, .x = -1, .y = 5, .width = 1, .height = 1}, "Позиция attach вне grid"},
        {&unowned_cell,
         {.handle = S2_ARMOR, .x = 0, .y = 5, .width = 1, .height = 1},
         "Attach остановлен: inventory содержит unresolved grid handles 0x30000077"},
        {&file_,
         {.handle = MISSING, .x = 0, .y = 5, .width = 1, .height = 1},
         "Attach допускает только handle, который уже есть в owned handle list"},
        {&file_, {.handle = S2_AMMO, .x = 0, .y = 5, .width = 1, .height = 1}, "Handle уже находится в grid"},
        {&odd_kind,
         {.handle = 0x30000050, .x = 0, .y = 5, .width = 1, .height = 1},
         "Attach запрещён для неизвестного object kind=3"},
        {&odd_kind,
         {.handle = 0x30000051, .x = 0, .y = 5, .width = 1, .height = 1},
         "Object record 0x30000051: найдено 0 кандидатов, ожидался 1"},
        {&file_,
         {.handle = S2_ARMOR, .x = 3, .y = 0, .width = 2, .height = 1},
         "Attach: ячейка 3,0 уже занята"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { (void)patch_save(*c.file, {.attach_orphans = {c.attach}}); }), c.message);
    }
}

TEST_F(Patch, RawPatchesWriteInsideThePayload) {
    const Bytes payload = decompress_save(file_);
    const auto end = static_cast<std::int64_t>(payload.size());
    // Kind and value may carry spaces, and the kind may be in upper case; hex digits may be split
    // by spaces or underscores. The second patch ends exactly at the payload end, the last place
    // where four bytes fit.
    const PatchResult result =
        patch_save(file_, {.raw_patches = {{.offset = 8, .kind = " U16 ", .value = " 0x1234 ", .note = "n"},
                                           {.offset = end - 4, .kind = "hex", .value = "de ad_be ef"}}});
    const Bytes written = decompress_save(result.data);
    EXPECT_EQ(written[8], 0x34);
    EXPECT_EQ(written[9], 0x12);
    // Hex bytes are written in the order given, DE AD BE EF, so a little-endian read returns them
    // reversed.
    EXPECT_EQ(load_le<std::uint32_t>(written, payload.size() - 4), 0xEFBEADDEU);
    ASSERT_EQ(result.raw_patches.size(), 2U);
    EXPECT_EQ(result.raw_patches[0].note, "n");

    struct Case {
        RawPatch patch;
        std::string message;
    };
    // Four bytes at end - 3 pass the end by one. A negative offset is refused as out of bounds
    // too, and its sign appears after the 0x.
    const std::vector<Case> cases = {
        {{.offset = end - 3, .kind = "u32", .value = "1"},
         fmt::format("Raw patch выходит за payload: 0x{:X}+4", end - 3)},
        {{.offset = -1, .kind = "u8", .value = "1"}, "Raw patch выходит за payload: 0x-1+1"},
        {{.offset = 8, .kind = "u16", .value = "70000"},
         "Bad raw patch RawPatch(offset=8, kind='u16', value='70000', note=''): value 70000 is outside "
         "0..65535"},
        {{.offset = 8, .kind = "u64", .value = "1"}, "Неизвестный raw patch type: u64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { (void)patch_save(file_, {.raw_patches = {c.patch}}); }), c.message);
    }
}

// The verification re-reads the inventory of the output, so a raw write that breaks the arrays
// never yields a file.
TEST_F(Patch, OutputMustStillReadAsASave) {
    // The u16 count of owned handles sits 8 bytes after the money offset. The default builder also
    // made file_, so the offset holds for that file.
    const std::size_t owned_count = test::S2SaveBuilder().build().money_offset + 8;
    const PatchRequest request{
        .raw_patches = {{.offset = static_cast<std::int64_t>(owned_count), .kind = "u16", .value = "4097"}}};
    EXPECT_EQ(failure_of([&] { (void)patch_save(file_, request); }),
              "Подозрительный owned handle count: 4097");
}

// Decodes truthfully the first time only, as a faulty decoder might.
class DriftingDecoder final : public Decoder {
  public:
    // The call is const, so the counter is mutable, and it is atomic so that concurrent calls
    // still get distinct numbers. Only the call that reads 0 is truthful; later ones flip one bit
    // of the first byte.
    Bytes decompress(ByteView stream, std::size_t size) const override {
        Bytes out = test::StoredBlockDecoder().decompress(stream, size);
        if (calls_++ > 0) {
            out[0] ^= 1;
        }
        return out;
    }

  private:
    mutable std::atomic<int> calls_{0};
};

// A payload of several large buffers: the patch maps one for its decode of the source, which it
// edits where it lies, one for the rebuilt file and one for the round trip's decode, and no more.
TEST_F(Patch, TheDecodedSourceIsEditedWithoutACopy) {
    const Bytes file = S2SaveBuilder().filler(4 * LARGE_BUFFER_BYTES, 64).file();
    ASSERT_GT(decompress_save(file).size(), 4 * LARGE_BUFFER_BYTES);
    // Resets the counters after the file is built and after the size check, whose decode needs a
    // large buffer of its own and must not be counted.
    reset_buffer_stats();
    const PatchResult result = patch_save(file, {.new_money = 31337});
    EXPECT_EQ(result.new_money, 31337);
    EXPECT_EQ(buffer_stats().maps, 3U);
}

TEST(PatchVerification, OutputIsDecodedAgainAndCompared) {
    const Bytes file = S2SaveBuilder().file();
    // The source takes the one truthful decode. The decode of the finished output then differs by
    // one bit, and the comparison with the edited payload must notice it.
    const test::ScopedDecoder decoder(std::make_shared<DriftingDecoder>());
    EXPECT_EQ(failure_of([&] { (void)patch_save(file, {.new_money = 1}); }),
              "Round-trip проверка не прошла: распакованные данные отличаются");
}

// Fails from its Nth call on, as a decoder that cannot read a stream would.
class FailingDecoder final : public Decoder {
  public:
    explicit FailingDecoder(int truthful_calls) : truthful_calls_(truthful_calls) {}
    Bytes decompress(ByteView stream, std::size_t size) const override {
        // With truthful_calls 0 the first call already throws; with 1 the source decodes and the
        // decode of the output throws.
        if (calls_++ >= truthful_calls_) {
            // Not a SaveError: the cases below expect its text inside one, behind the message for
            // a failed decode.
            throw std::runtime_error("stream unreadable");
        }
        return test::StoredBlockDecoder().decompress(stream, size);
    }

  private:
    int truthful_calls_;
    mutable std::atomic<int> calls_{0};
};

// The checks run side by side; whichever finishes first, the failure reported is the first in order.
TEST(PatchVerification, FailuresAreReportedInTheirOrderWhateverRunsBeside) {
    const Bytes file = S2SaveBuilder().file();
    Bytes damaged = file;
    damaged[10] ^= 1;
    const CrcCheck crc = validate_crc(damaged);
    const std::size_t owned_count = test::S2SaveBuilder().build().money_offset + 8;
    // The request is well formed and within the payload, so the broken count can only be found
    // when the output's inventory is read.
    const PatchRequest breaks_arrays{
        .raw_patches = {{.offset = static_cast<std::int64_t>(owned_count), .kind = "u16", .value = "4097"}}};
    struct Case {
        const char* name;
        int truthful_calls;
        bool damaged_source;
        PatchRequest request;
        std::string message;
    };
    // The first and third cases hold two faults at once and name the one that must win. In the
    // last, both decodes succeed, which leaves only the inventory reading to fail.
    const std::vector<Case> cases = {
        {"a bad source CRC wins over a failed decode", 0, true, {.new_money = 5},
         fmt::format("Отказ от правки: CRC32 исходника плохой ({:08x} != {:08x})", crc.stored, crc.computed)},
        {"a failed source decode", 0, false, {.new_money = 5},
         "Kraken/Oodle распаковка не удалась: Native decoder завершился ошибкой: stream unreadable"},
        {"a failed decode of the output wins over what the reading finds", 1, false, breaks_arrays,
         "Kraken/Oodle распаковка не удалась: Native decoder завершился ошибкой: stream unreadable"},
        {"the reading fails once the output decodes", 2, false, breaks_arrays,
         "Подозрительный owned handle count: 4097"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case starts its call counter at zero; a shared one would carry
        // over the calls of earlier cases.
        const test::ScopedDecoder decoder(std::make_shared<FailingDecoder>(c.truthful_calls));
        const Bytes& source = c.damaged_source ? damaged : file;
        EXPECT_EQ(failure_of([&] { (void)patch_save(source, c.request); }), c.message);
    }
}

}  // namespace
}  // namespace tarvelle
