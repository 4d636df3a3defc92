/*
 * Checks how a payload becomes a list of inventory items, a list of orphans and the warnings
 * beside them. Tests build a payload with S2SaveBuilder, add or alter handles, grid cells and
 * records, and scan the result. Grid cells give an item its footprint, the object record gives
 * count, weight and kind, and an owned handle with one record but no cell becomes an orphan.
 * Doubtful data does not make the scans here throw: the handle becomes unresolved, a warning names
 * the reason and count editing is blocked. Warnings are compared as whole texts, so their wording
 * matters.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/model/handles.hpp"
#include "core/model/save_info.hpp"
#include "core/stalker2/inventory.hpp"
#include "core/stalker2/object_records.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2_AMMO;
using test::S2_ARMOR;
using test::S2_MEDKIT;
using test::S2_RIFLE;
using test::S2Item;
using test::S2Record;
using test::S2SaveBuilder;

// A player handle outside the standard items, which use 0x30000011 to 0x30000014, so a test that
// adds it decides alone on its cells and record.
constexpr std::uint32_t PROBE = 0x30000200;

// The result points into scan.items and dies with the scan. Calls on a temporary scan therefore
// use the pointer within the same full expression.
const InventoryItem* find_item(const InventoryScan& scan, std::uint32_t handle) {
    for (const InventoryItem& item : scan.items) {
        if (item.handle == handle) {
            return &item;
        }
    }
    return nullptr;
}

bool has_warning(const InventoryScan& scan, const std::string& warning) {
    return std::find(scan.warnings.begin(), scan.warnings.end(), warning) != scan.warnings.end();
}

// The standard grid holds 10 cells: 8 of the rifle, ammo at 4,0 and medkit at 5,0. The armor is
// owned but has no cell, so only three items appear.
TEST(InventoryItems, StandardItemsInGridOrder) {
    const test::S2Payload built = S2SaveBuilder().build();
    const InventoryScan scan = locate_inventory(built.bytes);
    ASSERT_EQ(scan.items.size(), 3U);
    EXPECT_EQ(scan.items[0].handle, S2_RIFLE);
    EXPECT_EQ(scan.items[1].handle, S2_AMMO);
    EXPECT_EQ(scan.items[2].handle, S2_MEDKIT);
    EXPECT_TRUE(scan.unresolved_handles.empty());
    EXPECT_TRUE(scan.warnings.empty());

    const InventoryItem& rifle = scan.items[0];
    EXPECT_EQ(rifle.handle_hex(), "0x30000011");
    EXPECT_EQ(rifle.position(), "0,0");
    EXPECT_EQ(rifle.size_text(), "4×2");
    EXPECT_EQ(rifle.cells.size(), 8U);
    // Cells run row by row: with a width of 4, index 3 is 3,0 and index 4 starts the next row at
    // 0,1.
    EXPECT_EQ(rifle.cells[3], (std::pair<std::int64_t, std::int64_t>{3, 0}));
    EXPECT_EQ(rifle.cells[4], (std::pair<std::int64_t, std::int64_t>{0, 1}));
    EXPECT_EQ(rifle.count, 1);
    EXPECT_EQ(rifle.total_weight, 3.5);
    EXPECT_EQ(rifle.unit_weight, 3.5);
    EXPECT_EQ(rifle.kind_code, 0);
    EXPECT_EQ(rifle.category, "Оружие");
    EXPECT_EQ(rifle.record_offset, static_cast<std::int64_t>(built.record_offsets.find(S2_RIFLE)->second));
    EXPECT_EQ(rifle.record_end_guess, static_cast<std::int64_t>(built.record_offsets.find(S2_AMMO)->second));
    // The fingerprint is 28 hex digits, 14 bytes; type_key is the six digits after the first
    // eight.
    EXPECT_EQ(rifle.fingerprint,
              "a1a2a3a4"
              "010000"
              "0000"
              "0000"
              "b1b2b3");
    EXPECT_EQ(rifle.type_key, "010000");
    EXPECT_EQ(rifle.display_name, "GunAK74_ST");
    EXPECT_FALSE(rifle.editable_count);
    // Lower than the count of 10000000 that a record may hold and still be accepted, see
    // CandidateRules.
    EXPECT_EQ(rifle.count_max, 1000000);
    EXPECT_EQ(rifle.position_label, std::nullopt);
    EXPECT_EQ(rifle.storage, std::nullopt);
    EXPECT_FALSE(rifle.remove_editable);

    const InventoryItem& ammo = scan.items[1];
    EXPECT_EQ(ammo.count, 60);
    // The record stores the weight of the whole stack, 0.75 for 60 pieces, so one weighs 0.0125.
    EXPECT_DOUBLE_EQ(*ammo.unit_weight, 0.75 / 60);
    EXPECT_EQ(ammo.category, "Патроны");
    EXPECT_EQ(ammo.display_name, "Ammo_545x39_FMJ");
    EXPECT_TRUE(ammo.editable_count);
    EXPECT_EQ(ammo.fingerprint.substr(8, 14),
              "010100"
              "0400"
              "0000");
}

TEST(InventoryItems, DerivedTextsWithoutPosition) {
    InventoryItem item;
    EXPECT_EQ(item.position(), "неизвестно");
    EXPECT_EQ(item.size_text(), "неизвестно");
    // With both coordinates set the label still wins; position() does not fall back to 1,2.
    item.x = 1;
    item.y = 2;
    item.position_label = "пояс";
    item.size_label = "—";
    EXPECT_EQ(item.position(), "пояс");
    EXPECT_EQ(item.size_text(), "—");
}

// The added items tell the sort keys apart: 0x30000300 has the lower handle and the lower column
// but sits in row 2, so it must follow 0x30000301 in row 1.
TEST(InventoryItems, ItemsSortByRowThenColumnThenHandle) {
    const InventoryScan scan = locate_inventory(S2SaveBuilder()
                                                    .item({.handle = 0x30000300, .x = 0, .y = 2})
                                                    .item({.handle = 0x30000301, .x = 7, .y = 1})
                                                    .payload());
    std::vector<std::uint32_t> order;
    for (const auto& item : scan.items) {
        order.push_back(item.handle);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{S2_RIFLE, S2_AMMO, S2_MEDKIT, 0x30000301, 0x30000300}));
}

// The cells 0,5 and 1,5 and 0,6 span a 2 by 2 box that needs four cells. The size text gives the
// box, while cells holds only the three present. Kind 5 with a count of 10 would be editable, so
// the footprint alone blocks it.
TEST(InventoryItems, LShapedFootprintIsListedButUnresolved) {
    const InventoryScan scan =
        locate_inventory(S2SaveBuilder()
                             .owned(PROBE)
                             .cell(PROBE, 0, 5)
                             .cell(PROBE, 1, 5)
                             .cell(PROBE, 0, 6)
                             .record({.handle = PROBE, .x = 0, .y = 5, .count = 10, .kind = 5})
                             .payload());
    const InventoryItem* item = find_item(scan, PROBE);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->size_text(), "2×2");
    EXPECT_EQ(item->cells.size(), 3U);
    EXPECT_FALSE(item->editable_count);
    EXPECT_EQ(scan.unresolved_handles, std::vector<std::uint32_t>{PROBE});
    EXPECT_EQ(scan.warnings,
              std::vector<std::string>{
                  "Handle 0x30000200: footprint/коллизия grid cells не образует полный прямоугольник"});
}

// The standard ammo already sits on 4,0, so this cell comes twice. It is kept once in cells, yet
// the repeat still counts as a collision and a broken footprint, although a single cell is a full
// rectangle.
TEST(InventoryItems, RepeatedCellOfOneHandle) {
    const InventoryScan scan = locate_inventory(S2SaveBuilder().cell(S2_AMMO, 4, 0).payload());
    const InventoryItem* ammo = find_item(scan, S2_AMMO);
    ASSERT_NE(ammo, nullptr);
    EXPECT_EQ(ammo->cells.size(), 1U);
    EXPECT_FALSE(ammo->editable_count);
    EXPECT_EQ(scan.warnings,
              (std::vector<std::string>{
                  "Duplicate grid position 4,0: handles 0x30000012 и 0x30000012",
                  "Handle 0x30000012: footprint/коллизия grid cells не образует полный прямоугольник"}));
}

// The clash does not show which item really holds the cell, so neither is dropped and neither may
// have its count edited.
TEST(InventoryItems, TwoItemsOnOneCellAreBothListedAndBothUnresolved) {
    const InventoryScan scan = locate_inventory(S2SaveBuilder().cell(S2_MEDKIT, 4, 0).payload());
    EXPECT_EQ(scan.items.size(), 3U);
    EXPECT_EQ(scan.unresolved_handles, (std::vector<std::uint32_t>{S2_AMMO, S2_MEDKIT}));
    EXPECT_FALSE(find_item(scan, S2_AMMO)->editable_count);
    EXPECT_FALSE(find_item(scan, S2_MEDKIT)->editable_count);
    EXPECT_TRUE(find_item(scan, S2_RIFLE) != nullptr);
}

// The medkit claims the ammo's cell twice, and both clashes name the ammo as first holder, so the
// text is the same and is kept once. The standard cells are #0 to #9, which makes the third added
// cell #12. Layout warnings come before the footprint warning.
TEST(InventoryItems, WarningsKeepTheirFirstOccurrenceInOrder) {
    const InventoryScan scan = locate_inventory(
        S2SaveBuilder().cell(S2_MEDKIT, 4, 0).cell(S2_MEDKIT, 4, 0).cell(0x30000999, 7, 7).payload());
    EXPECT_EQ(scan.warnings,
              (std::vector<std::string>{
                  "Duplicate grid position 4,0: handles 0x30000012 и 0x30000013",
                  "Grid cell #12 ссылается на handle, которого нет в owned list: 0x30000999",
                  "Handle 0x30000013: footprint/коллизия grid cells не образует полный прямоугольник"}));
}

// The second ammo record lies before the wallet, so the search is not limited to the bytes after
// the grid. With two candidates the item is left out instead of picking one.
TEST(InventoryItems, AmbiguousOrMissingRecordGivesNoItem) {
    const InventoryScan twice =
        locate_inventory(S2SaveBuilder()
                             .record({.handle = S2_AMMO, .count = 5, .where = test::S2Where::before_wallet})
                             .payload());
    EXPECT_EQ(find_item(twice, S2_AMMO), nullptr);
    EXPECT_EQ(twice.unresolved_handles, std::vector<std::uint32_t>{S2_AMMO});
    EXPECT_EQ(twice.warnings,
              std::vector<std::string>{"Inventory handle 0x30000012: object record candidates=2"});

    // A grid handle without a record gives one warning; it is not reported again as an owned
    // handle.
    const InventoryScan none = locate_inventory(S2SaveBuilder().owned(PROBE).cell(PROBE, 7, 7).payload());
    EXPECT_EQ(none.warnings,
              std::vector<std::string>{"Inventory handle 0x30000200: object record candidates=0"});
}

// Marker, count and weight decide whether bytes pass as a record. Counts run from 1 and weights
// from 0, both up to and including 10000000. A float still holds 10000001 exactly, so the case
// above the limit does not round down onto it. NaN makes every ordered comparison false, so a
// check written as "below 0 or above the limit" would let it through; -0 passes because it equals
// 0.
TEST(InventoryItems, CandidateRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::function<void(S2Record&)> change;
        bool candidate;
    };
    const std::vector<Case> cases = {
        {"as built", [](S2Record&) {}, true},
        {"other marker", [](S2Record& r) { r.marker = 0x39; }, false},
        {"count 0", [](S2Record& r) { r.count = 0; }, false},
        {"count 10000000", [](S2Record& r) { r.count = 10000000; }, true},
        {"count 10000001", [](S2Record& r) { r.count = 10000001; }, false},
        {"weight 0", [](S2Record& r) { r.total_weight = 0.0F; }, true},
        {"weight -0", [](S2Record& r) { r.total_weight = -0.0F; }, true},
        {"weight negative", [](S2Record& r) { r.total_weight = -0.5F; }, false},
        {"weight 10000000", [](S2Record& r) { r.total_weight = 10000000.0F; }, true},
        {"weight above", [](S2Record& r) { r.total_weight = 10000001.0F; }, false},
        {"weight NaN", [nan](S2Record& r) { r.total_weight = nan; }, false},
        {"weight infinite", [inf](S2Record& r) { r.total_weight = inf; }, false},
    };
    for (const Case& c : cases) {
        const Bytes payload = S2SaveBuilder().edit_record(S2_AMMO, c.change).payload();
        const ObjectRecordIndex index(payload, std::vector<std::uint32_t>{S2_AMMO});
        EXPECT_EQ(index.candidate_count(S2_AMMO), c.candidate ? 1U : 0U) << c.name;
        EXPECT_EQ(find_item(locate_inventory(payload), S2_AMMO) != nullptr, c.candidate) << c.name;
    }
}

// With gap_after 0 the last record ends exactly at the end of the payload. tail counts the bytes
// behind the 4-byte money field, so keeping tail - 1 leaves that record 35 bytes and it must not
// be found. Four items are used because a list of three player handles is refused.
TEST(InventoryItems, RecordMustHave36BytesInsideThePayload) {
    const auto builder = [](std::size_t cut) {
        return S2SaveBuilder::empty()
            .item({.handle = 0x30000001})
            .item({.handle = 0x30000002, .x = 1})
            .item({.handle = 0x30000003, .x = 2})
            .item({.handle = 0x30000004, .x = 3})
            .edit_record(0x30000004, [](S2Record& r) { r.gap_after = 0; })
            .cut_after_money(cut);
    };
    const test::S2Payload full = builder(std::numeric_limits<std::size_t>::max()).build();
    const std::size_t tail = full.bytes.size() - full.money_offset - 4;
    ASSERT_EQ(full.record_offsets.find(0x30000004)->second + 36, full.bytes.size());
    EXPECT_NE(find_item(locate_inventory(full.bytes), 0x30000004), nullptr);
    EXPECT_EQ(find_item(locate_inventory(builder(tail - 1).payload()), 0x30000004), nullptr);
}

// Kinds 4, 5, 7 and 8 become editable when the count is above 1, with 1 and 2 of kind 5 marking
// the edge. Kinds 0, 1 and 2 stay fixed even at a count of 5.
TEST(InventoryItems, CountEditability) {
    struct Case {
        std::uint8_t kind;
        std::uint32_t count;
        bool editable;
    };
    for (const Case& c : {Case{5, 1, false}, Case{5, 2, true}, Case{4, 2, true}, Case{7, 2, true},
                          Case{8, 2, true}, Case{0, 5, false}, Case{1, 5, false}, Case{2, 5, false}}) {
        const InventoryScan scan =
            locate_inventory(S2SaveBuilder()
                                 .item({.handle = PROBE, .x = 7, .y = 7, .count = c.count, .kind = c.kind})
                                 .payload());
        EXPECT_EQ(find_item(scan, PROBE)->editable_count, c.editable) << int{c.kind} << " x" << c.count;
    }
}

// A count of 9 would pass the count rule, so the unknown kind alone blocks editing. The item is
// still listed, with the kind number as its category text.
TEST(InventoryItems, UnknownKindIsReadOnly) {
    const InventoryScan scan = locate_inventory(
        S2SaveBuilder().item({.handle = PROBE, .x = 7, .y = 7, .count = 9, .kind = 3}).payload());
    const InventoryItem* item = find_item(scan, PROBE);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->category, "Тип 3");
    EXPECT_FALSE(item->editable_count);
    EXPECT_EQ(scan.unresolved_handles, std::vector<std::uint32_t>{PROBE});
    EXPECT_EQ(scan.warnings,
              std::vector<std::string>{"Handle 0x30000200: неизвестный object kind=3, только read-only"});
}

// The standard list already owns the ammo, so this entry is a duplicate that the layout step marks
// unresolved. The mark carries over to the item but blocks only that handle.
TEST(InventoryItems, UnresolvedFromTheLayoutBlocksCountEditing) {
    const InventoryScan scan = locate_inventory(S2SaveBuilder().owned(S2_AMMO).payload());
    EXPECT_FALSE(find_item(scan, S2_AMMO)->editable_count);
    EXPECT_TRUE(find_item(scan, S2_MEDKIT)->editable_count);
}

// Four owned handles are the fewest player handles the layout check is shown to accept. None has a
// record here, so the item list is empty, and all four end up unresolved whether or not they are
// in the grid.
TEST(InventoryItems, NoGridCellMatched) {
    const InventoryScan scan = locate_inventory(S2SaveBuilder::empty()
                                                    .owned(0x30000001)
                                                    .owned(0x30000002)
                                                    .owned(0x30000003)
                                                    .owned(0x30000004)
                                                    .cell(0x30000001, 0, 0)
                                                    .payload());
    EXPECT_TRUE(scan.items.empty());
    EXPECT_TRUE(has_warning(scan, "Не удалось сопоставить ни одной grid cell с object record"));
    // Owned handles outside the grid without a record are reported; the one in the grid is not again.
    EXPECT_TRUE(has_warning(scan, "Owned handle 0x30000002: отсутствует однозначный object record"));
    EXPECT_FALSE(has_warning(scan, "Owned handle 0x30000001: отсутствует однозначный object record"));
    EXPECT_EQ(scan.unresolved_handles,
              (std::vector<std::uint32_t>{0x30000001, 0x30000002, 0x30000003, 0x30000004}));
}

// An empty entry is an unused slot: two of them are neither duplicates nor objects that lack a
// record.
TEST(InventoryItems, EmptyOwnedEntriesAreNotChecked) {
    const InventoryScan scan =
        locate_inventory(S2SaveBuilder().owned(EMPTY_HANDLE).owned(EMPTY_HANDLE).payload());
    EXPECT_TRUE(scan.warnings.empty());
    EXPECT_TRUE(scan.unresolved_handles.empty());
}

// A guess ends at the next record but at most 65536 bytes after its own start. With a gap of 70000
// the ammo record lies beyond that, so the cap applies to the rifle.
TEST(InventoryItems, RecordEndGuesses) {
    const test::S2Payload built =
        S2SaveBuilder().edit_record(S2_RIFLE, [](S2Record& r) { r.gap_after = 70000; }).build();
    const InventoryScan scan = locate_inventory(built.bytes);
    const auto offset = [&](std::uint32_t h) {
        return static_cast<std::int64_t>(built.record_offsets.find(h)->second);
    };
    EXPECT_EQ(find_item(scan, S2_RIFLE)->record_end_guess, offset(S2_RIFLE) + 65536);
    EXPECT_EQ(find_item(scan, S2_AMMO)->record_end_guess, offset(S2_MEDKIT));
    // The last record runs 4096 bytes or to the end of the payload.
    EXPECT_EQ(
        find_item(scan, S2_MEDKIT)->record_end_guess,
        std::min<std::int64_t>(offset(S2_MEDKIT) + 4096, static_cast<std::int64_t>(built.bytes.size())));
    // With 5000 more bytes at the end, the 4096 limit is reached before the payload ends.
    const Bytes roomy = S2SaveBuilder().append(Bytes(5000, 0)).payload();
    const std::int64_t medkit = find_item(locate_inventory(roomy), S2_MEDKIT)->record_offset;
    EXPECT_EQ(find_item(locate_inventory(roomy), S2_MEDKIT)->record_end_guess, medkit + 4096);
}

TEST(Orphans, EquippedItemOfTheStandardSave) {
    const test::S2Payload built = S2SaveBuilder().build();
    const std::vector<OrphanItem> orphans = locate_orphans(built.bytes);
    ASSERT_EQ(orphans.size(), 1U);
    const OrphanItem& armor = orphans[0];
    EXPECT_EQ(armor.handle, S2_ARMOR);
    EXPECT_EQ(armor.handle_hex(), "0x30000014");
    EXPECT_EQ(armor.record_offset, static_cast<std::int64_t>(built.record_offsets.find(S2_ARMOR)->second));
    EXPECT_EQ(armor.x, 0xFFFF);
    EXPECT_EQ(armor.y, 0xFFFF);
    EXPECT_EQ(armor.count, 1);
    EXPECT_EQ(armor.total_weight, 8.0);
    EXPECT_EQ(armor.kind_code, 1);
    EXPECT_EQ(armor.category, "Броня/экипировка");
    EXPECT_EQ(armor.type_key, "010300");
}

// 0x30000401 is owned twice and so unresolved, 0x30000402 has two records, and the empty entry is
// no object, so these are skipped. An unknown kind does not exclude an item: 0x30000403 with kind
// 6 stays in the list.
TEST(Orphans, SkipsEmptyUnresolvedAndAmbiguousHandles) {
    const std::vector<OrphanItem> orphans = locate_orphans(S2SaveBuilder()
                                                               .equipped({.handle = 0x30000400, .kind = 8})
                                                               .equipped({.handle = 0x30000401})
                                                               .owned(0x30000401)
                                                               .equipped({.handle = 0x30000402})
                                                               .record({.handle = 0x30000402})
                                                               .owned(EMPTY_HANDLE)
                                                               .equipped({.handle = 0x30000403, .kind = 6})
                                                               .payload());
    std::vector<std::uint32_t> handles;
    for (const auto& orphan : orphans) {
        handles.push_back(orphan.handle);
    }
    EXPECT_EQ(handles, (std::vector<std::uint32_t>{S2_ARMOR, 0x30000400, 0x30000403}));
}

// locate_orphans returns only the list, so the unresolved mark and the warning for an unknown kind
// are checked on the snapshot.
TEST(Orphans, UnknownKindIsUnresolvedInTheSnapshot) {
    // inspect_save gets a whole file and has to decode it, so the decoder is set up first and
    // outlives the call.
    const test::ScopedStoredDecoder decoder;
    const SaveInfo info = inspect_save(S2SaveBuilder().equipped({.handle = 0x30000403, .kind = 6}).file());
    EXPECT_EQ(info.orphans.size(), 2U);
    EXPECT_EQ(info.unresolved_handles, std::vector<std::uint32_t>{0x30000403});
    EXPECT_EQ(info.warnings, std::vector<std::string>{
                                 "Handle 0x30000403: неизвестный orphan object kind=6, только read-only"});
}

// Unlike the scans, this lookup has no place for a warning, so it throws when a handle has two
// candidates.
TEST(ObjectRecord, LocateNamesTheCandidateCount) {
    const test::S2Payload built = S2SaveBuilder().build();
    const ObjectRecord record = locate_object_record(built.bytes, S2_AMMO);
    EXPECT_EQ(record, (ObjectRecord{.offset = built.record_offsets.find(S2_AMMO)->second,
                                    .count = 60,
                                    .total_weight = 0.75F,
                                    .kind = 5}));
    try {
        (void)locate_object_record(S2SaveBuilder().record({.handle = S2_AMMO}).payload(), S2_AMMO);
        FAIL();
    } catch (const SaveError& error) {
        EXPECT_STREQ(error.what(), "Object record 0x30000012: найдено 2 кандидатов, ожидался 1");
    }
}

}  // namespace
}  // namespace tarvelle
