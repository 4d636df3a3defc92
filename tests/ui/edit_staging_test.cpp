/*
 * Exercises EditStaging, which collects wanted changes to a loaded save and turns them into one
 * EditPlan, against a small hand-built save. The tests hand a snapshot to reset(), then call the
 * stage and toggle methods, whose outcomes carry an accepted flag, a user-facing message and an
 * invalidation text. What was kept is read back through staged(), gates() or build_plan(). Staged
 * state builds up from call to call, so the order of steps matters inside a test, while nothing is
 * shared between tests. Expected messages are compared as literal text, so a change of wording in
 * the staging code shows up here.
 */
#include "ui/edit_staging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/base/errors.hpp"
#include "core/catalog/catalog.hpp"
#include "tests/support/failures.hpp"

namespace tarvelle {
namespace {

using ::testing::HasSubstr;

// Switches on the listed edits at format level, so that a refusal under these capabilities has to
// come from the item, the catalogs or the value. The set is taken by value and moved into the
// flags.
FormatCapabilities every_edit(std::set<std::string, std::less<>> experimental = {}) {
    return FormatCapabilities(CapabilityFlags{.read_inventory = true,
                                              .edit_money = true,
                                              .edit_stacks = true,
                                              .add_items = true,
                                              .remove_items = true,
                                              .edit_durability = true,
                                              .edit_upgrades = true,
                                              .catalog = true,
                                              .edit_relations = true,
                                              .edit_player_faction = true,
                                              .edit_placement = true,
                                              .experimental_fields = std::move(experimental)});
}

// Carries the durability, upgrade and placement edits. It leaves editable_count unset, so count
// edits are tried on the ammo instead. The condition, the upgrade list and slot 2 are the values
// that staging must recognise as unchanged.
InventoryItem weapon() {
    InventoryItem item;
    item.handle = 100;
    item.type_key = "wpn_ak74";
    item.count = 1;
    // Four decimals on purpose: a later step stages 0.8753004 and expects it to count as this same
    // value.
    item.condition = 0.8753;
    item.condition_editable = true;
    item.upgrades = std::vector<std::string>{"up_a"};
    item.upgrades_editable = true;
    item.placement_type = ItemPlacement::slot;
    item.placement_slot = 2;
    item.placement_editable = true;
    item.remove_editable = true;
    return item;
}

// The item for count edits, with 30 in the save and at most 60 allowed. It has no condition and no
// upgrades list, which is what the durability and upgrades refusals for handle 101 rely on.
InventoryItem ammo() {
    InventoryItem item;
    item.handle = 101;
    item.type_key = "ammo_9x19_fmj";
    item.count = 30;
    item.editable_count = true;
    item.count_max = 60;
    item.remove_editable = true;
    return item;
}

// An item that can be neither removed nor recounted. Its remove_reason is expected back word for
// word as the message of toggle_removal(102).
InventoryItem quest_item() {
    InventoryItem item;
    item.handle = 102;
    item.type_key = "quest_flash";
    item.count = 1;
    item.remove_reason = "Только чтение: квестовый предмет";
    return item;
}

// A Call of Pripyat-like save with every edit offered and the catalogs that edits need.
SnapshotPtr snapshot(bool with_catalogs = true, FormatCapabilities capabilities = every_edit()) {
    // Built as a mutable object, filled in, and handed out as a SnapshotPtr. Each call makes a new
    // one, so a test cannot disturb another through it.
    auto made = std::make_shared<LocalSnapshot>();
    made->path = "/saves/quick.scop";
    made->format_id = "stalker-cop";
    made->info.sha256 = std::string(64, 'c');
    made->info.money = 5000;
    made->info.money_anchor_count = 1;
    made->info.inventory = {weapon(), ammo(), quest_item()};
    // Relations are stored by numeric faction id. Id 1 is "dolg" in the catalog below, so the
    // save's goodwill for "dolg" is -300, while "stalker" (id 0) has no stored entry and is
    // treated as 0.
    made->info.faction_relations = {{1, -300}};
    made->info.faction_relations_editable = true;
    // Index 0 matches the numeric id of "stalker", which makes staging "stalker" as the player's
    // faction a return to the save's value.
    made->info.player_faction_index = 0;
    made->info.player_faction_editable = true;
    made->capabilities = std::move(capabilities);
    // With false, both catalog pointers stay null while the capabilities remain as given, so a
    // closed gate can be traced to the lacking catalogs alone.
    if (with_catalogs) {
        auto items = catalog_from_items(
            "stalker-cop",
            {ItemDefinition(
                 {.key = "ammo_9x19_fmj", .max_stack = 30, .source = "t", .serialization_family = "ammo"}),
             ItemDefinition(
                 {.key = "medkit", .max_stack = 30, .source = "t", .serialization_family = "eatable"}),
             // Keys are the catalog's own text; nothing in them is a placeholder of a message.
             ItemDefinition(
                 {.key = "ammo_%2_%1", .max_stack = 30, .source = "t", .serialization_family = "ammo"})});
        // The same item list backs the plain item catalog here and the game catalog below, so both
        // agree on keys and stack limits.
        made->catalog = std::make_shared<const ItemCatalog>(items);
        // The keys cover different cases: "stalker" and "dolg" tie in with the save's ids,
        // "nameless" has no numeric id and so cannot become the player's faction, and "clan_%2"
        // checks message formatting. The bounds -1000 and 1000 are what a goodwill of 1001 is
        // refused against.
        FactionCatalog factions(
            {.release_id = "stalker-cop",
             .factions =
                 {FactionDefinition(
                      {.key = "stalker", .source = "t", .release_id = "stalker-cop", .numeric_id = 0}),
                  FactionDefinition(
                      {.key = "dolg", .source = "t", .release_id = "stalker-cop", .numeric_id = 1}),
                  FactionDefinition({.key = "nameless", .source = "t", .release_id = "stalker-cop"}),
                  FactionDefinition(
                      {.key = "clan_%2", .source = "t", .release_id = "stalker-cop", .numeric_id = 5})},
             .goodwill_min = -1000,
             .goodwill_max = 1000});
        UpgradeCatalog upgrades(
            "stalker-cop", {UpgradeDefinition({.key = "up_a", .source = "t", .release_id = "stalker-cop"}),
                            UpgradeDefinition({.key = "up_b", .source = "t", .release_id = "stalker-cop"})});
        made->game_catalog = std::make_shared<const GameCatalog>("stalker-cop", items, factions, upgrades);
    }
    return made;
}

using Step = std::function<StagingOutcome(EditStaging&)>;

// Steps run in an order unlike the plan's: "medkit" is added before "ammo_9x19_fmj", yet the plan
// must list the ammo first. This pins the ordering by key rather than by time of staging.
TEST(EditStaging, EveryKindOfEditEndsUpInOnePlanInAscendingOrder) {
    EditStaging staging;
    staging.reset(snapshot());
    for (const Step& step : std::vector<Step>{
             [](EditStaging& s) { return s.stage_money(7000); },
             [](EditStaging& s) { return s.stage_count(101, 45); },
             [](EditStaging& s) { return s.stage_add("medkit", 3); },
             [](EditStaging& s) { return s.stage_add("ammo_9x19_fmj", 30); },
             [](EditStaging& s) { return s.stage_durability(100, 0.5); },
             [](EditStaging& s) {
                 // The upgrade keys are the exception to sorting: "up_b" before "up_a" must reach
                 // the plan in just that order.
                 return s.stage_upgrades(100, {"up_b", "up_a"});
             },
             [](EditStaging& s) { return s.stage_placement(100, " Ruck ", std::nullopt); },
             [](EditStaging& s) { return s.stage_relation("dolg", 250); },
             [](EditStaging& s) { return s.stage_player_faction("dolg"); },
         }) {
        const auto outcome = step(staging);
        EXPECT_TRUE(outcome.accepted) << outcome.message.toStdString();
        // A non-empty invalidation tells the caller that a preview made earlier no longer matches
        // the staged state.
        EXPECT_FALSE(outcome.invalidation.isEmpty());
    }
    // Nine steps give nine entries because the two adds have different keys and count separately;
    // the other seven steps touch one kind of edit each.
    EXPECT_EQ(staging.staged().entry_count(), 9U);
    const EditPlan plan = staging.build_plan();
    // The plan names the save it was made for by path and by digest, both taken from the snapshot.
    EXPECT_EQ(plan.source(), SourceRef("local", "/saves/quick.scop", std::string(64, 'c')));
    // " Ruck " was staged with spaces and a capital, and the plan must hold "ruck" without a slot.
    // Whole-struct equality also catches an edit that slipped in unasked, such as a removal.
    EXPECT_EQ(
        plan.edits(),
        (EditPlanEdits{
            .money = 7000,
            .stacks = {{.handle = 101, .count = 45}},
            .adds = {{.item_key = "ammo_9x19_fmj", .quantity = 30}, {.item_key = "medkit", .quantity = 3}},
            .durability = {{.handle = 100, .condition = 0.5}},
            .faction_relations = {{.faction_key = "dolg", .goodwill = 250}},
            .player_faction = "dolg",
            .upgrades = {{.handle = 100, .upgrade_keys = {"up_b", "up_a"}}},
            .placements = {{.handle = 100, .type = "ruck"}},
        }));
    EXPECT_EQ(staging.build_plan(), plan);  // the same state gives the same plan
}

// Staging is a difference from the save, not a log of calls: going back to the saved value must
// erase the entry. The first round creates eight entries, and the second returns each of them to
// its baseline. For durability, 0.8753004 is 0.0000004 away from 0.8753 and still has to count as
// equal.
TEST(EditStaging, ValuesEqualToTheSaveLeaveNothingStaged) {
    EditStaging staging;
    staging.reset(snapshot());
    // Something else first, so that going back to the save's value has an entry to take away.
    for (const Step& step : std::vector<Step>{
             [](EditStaging& s) { return s.stage_money(1); },
             [](EditStaging& s) { return s.stage_count(101, 2); },
             [](EditStaging& s) { return s.stage_durability(100, 0.1); },
             [](EditStaging& s) { return s.stage_upgrades(100, {}); },
             [](EditStaging& s) { return s.stage_placement(100, "belt", std::nullopt); },
             [](EditStaging& s) { return s.stage_relation("dolg", 10); },
             [](EditStaging& s) { return s.stage_relation("stalker", 10); },
             [](EditStaging& s) { return s.stage_player_faction("dolg"); },
         }) {
        ASSERT_TRUE(step(staging).accepted);
    }
    // Stops the test if the first round staged too little; otherwise the final empty check could
    // pass without a single entry having been taken away.
    ASSERT_EQ(staging.staged().entry_count(), 8U);
    for (const Step& step : std::vector<Step>{
             [](EditStaging& s) { return s.stage_money(5000); },
             [](EditStaging& s) { return s.stage_count(101, 30); },
             [](EditStaging& s) { return s.stage_durability(100, 0.8753004); },
             [](EditStaging& s) { return s.stage_upgrades(100, {"up_a"}); },
             [](EditStaging& s) { return s.stage_placement(100, "slot", 2); },
             [](EditStaging& s) { return s.stage_relation("dolg", -300); },
             [](EditStaging& s) { return s.stage_relation("stalker", 0); },  // not stored: 0
             [](EditStaging& s) { return s.stage_player_faction("stalker"); },
         }) {
        EXPECT_TRUE(step(staging).accepted);
    }
    EXPECT_TRUE(staging.staged().empty());
    // With a snapshot loaded but nothing staged, build_plan() throws SaveError instead of
    // returning an empty plan.
    EXPECT_EQ(test::message_of<SaveError>([&] { (void)staging.build_plan(); }), "Нет staged изменений");
}

// Bounds are probed one step outside where possible: 61 against a count limit of 60, 65536 against
// 65535, slot 14 against 13, goodwill 1001 against 1000. The ammo case uses 60, which fits the
// general 1..65535 range, so the refusal must come from the stack limit of 30. Asking for count 1
// on the quest item is refused even though it equals the saved count, so an item closed to count
// edits is not excused by an unchanged value.
TEST(EditStaging, RefusalsNameTheRuleAndChangeNothing) {
    struct Case {
        const char* what;
        Step step;
        const char* message;
    };
    // Handles appear in hexadecimal, so 101 reads as 0x65. The padding differs by message, four
    // digits for the condition refusal and eight for the others, and the expected texts fix both
    // forms.
    const std::vector<Case> cases{
        {"money range", [](EditStaging& s) { return s.stage_money(2000000001); },
         "Сумма отклонена: допустим диапазон 0..2000000000"},
        {"unknown handle", [](EditStaging& s) { return s.stage_count(0xABC, 2); },
         "Только чтение: handle 0x00000ABC не найден в текущем snapshot"},
        {"count range", [](EditStaging& s) { return s.stage_count(101, 61); },
         "Новое количество отклонено: допустимый диапазон 1..60"},
        {"count of one", [](EditStaging& s) { return s.stage_count(102, 1); }, "Только чтение: count=1"},
        {"not in catalog", [](EditStaging& s) { return s.stage_add("bfg", 1); },
         "Предмет 'bfg' отсутствует в официальном каталоге"},
        {"add quantity", [](EditStaging& s) { return s.stage_add("medkit", 65536); },
         "Количество нового предмета должно быть в диапазоне 1..65535"},
        {"ammo stack", [](EditStaging& s) { return s.stage_add("ammo_9x19_fmj", 60); },
         "Для ammo_9x19_fmj допустимо не больше 30 за стак"},
        {"quest item", [](EditStaging& s) { return s.toggle_removal(102); },
         "Только чтение: квестовый предмет"},
        {"durability range", [](EditStaging& s) { return s.stage_durability(100, 1.5); },
         "Прочность должна быть в диапазоне 0…100%"},
        {"no condition", [](EditStaging& s) { return s.stage_durability(101, 0.5); },
         "Только чтение: handle 0x0065 не имеет подтверждённого condition"},
        {"no upgrades vector", [](EditStaging& s) { return s.stage_upgrades(101, {"up_a"}); },
         "Только чтение: handle 0x00000065 не имеет подтверждённого upgrades vector"},
        {"slot out of range", [](EditStaging& s) { return s.stage_placement(100, "slot", 14); },
         "Позиция отклонена: placement slot must be in the range 1…13"},
        {"belt with a slot", [](EditStaging& s) { return s.stage_placement(100, "belt", 3); },
         "Позиция отклонена: belt/ruck placement must not include a slot id"},
        {"goodwill range", [](EditStaging& s) { return s.stage_relation("dolg", 1001); },
         "Goodwill отклонён: допустим диапазон -1000…1000"},
        {"no numeric id", [](EditStaging& s) { return s.stage_player_faction("nameless"); },
         "Только чтение: у nameless нет подтверждённого numeric community id"},
        {"repeated upgrade",
         [](EditStaging& s) {
             // Both keys are known to the catalog, so the repetition of "up_b" is the only ground
             // for refusal.
             return s.stage_upgrades(100, {"up_b", "up_a", "up_b"});
         },
         "Список улучшений отклонён: Duplicate upgrade key in one upgrade vector"},
        {"empty upgrade key",
         [](EditStaging& s) {
             // A valid key comes first, so one bad entry must reject the whole list rather than be
             // dropped from it.
             return s.stage_upgrades(100, {"up_a", ""});
         },
         "Список улучшений отклонён: upgrade key must be non-empty"},
        {"ammo stack, key with percent signs", [](EditStaging& s) { return s.stage_add("ammo_%2_%1", 31); },
         "Для ammo_%2_%1 допустимо не больше 30 за стак"},
    };
    for (const auto& [what, step, message] : cases) {
        SCOPED_TRACE(what);
        // A fresh object for each case keeps the empty check below meaningful: whatever is staged
        // afterwards could only come from this one step.
        EditStaging staging;
        staging.reset(snapshot());
        const auto outcome = step(staging);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_EQ(outcome.message.toStdString(), message);
        EXPECT_TRUE(staging.staged().empty());
    }
}

// Guards against filling a Qt message in stages. With a template such as "%1 × %2", a first
// arg(key) gives "ammo_%2_%1 × %2", and a following arg(7) would then replace the %1 inside the
// key, giving "ammo_%2_7 × %2". The keys must come through whole in the messages and in the plan.
TEST(EditStaging, StatusLinesShowKeysAsTheyStand) {
    EditStaging staging;
    staging.reset(snapshot());
    EXPECT_EQ(staging.stage_add("ammo_%2_%1", 7).message.toStdString(),
              "Добавление staged: ammo_%2_%1 × 7; bytes сейва не изменены — нужен preview");
    EXPECT_EQ(staging.stage_relation("clan_%2", -40).message.toStdString(),
              "Отношение staged: clan_%2 → -40; bytes сейва не изменены — нужен preview");
    EXPECT_EQ(staging.build_plan().edits(),
              (EditPlanEdits{.adds = {{.item_key = "ammo_%2_%1", .quantity = 7}},
                             .faction_relations = {{.faction_key = "clan_%2", .goodwill = -40}}}));
}

TEST(EditStaging, ACatalogWithoutAGoodwillRangeTakesNoRelation) {
    const SnapshotPtr base = snapshot();
    // Copies the snapshot so that only the game catalog has to be replaced; the save data, with
    // its -300 for "dolg", stays the same.
    auto unbounded = std::make_shared<LocalSnapshot>(*base);
    const FactionCatalog& factions = base->game_catalog->factions();
    // Rebuilds the faction catalog from the same factions but leaves out both goodwill bounds.
    // Items and upgrades are carried over unchanged.
    unbounded->game_catalog = std::make_shared<const GameCatalog>(
        "stalker-cop", base->game_catalog->items(),
        FactionCatalog({.release_id = "stalker-cop", .factions = factions.factions()}),
        base->game_catalog->upgrades());
    EditStaging staging;
    staging.reset(unbounded);
    // The value -300 is what the save already holds and would normally be accepted as no change.
    // Its refusal here shows that the missing range is decisive even for an unchanged value.
    for (const std::int64_t goodwill : {-300, 0, 250}) {
        SCOPED_TRACE(goodwill);
        const auto outcome = staging.stage_relation("dolg", goodwill);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_EQ(outcome.message.toStdString(), "Goodwill отклонён: допустим диапазон не задан…не задан");
    }
    EXPECT_TRUE(staging.staged().empty());
}

// Removal and other edits of one item exclude each other: toggling a removal on clears that item's
// entries, and later edits for it are refused while it stands.
TEST(EditStaging, ARemovedItemTakesNoOtherEdit) {
    EditStaging staging;
    staging.reset(snapshot());
    ASSERT_TRUE(staging.stage_durability(100, 0.2).accepted);
    ASSERT_TRUE(staging.stage_placement(100, "belt", std::nullopt).accepted);
    ASSERT_TRUE(staging.stage_count(101, 40).accepted);

    // Staging the removal drops what was staged for the item, and nothing new is taken for it.
    ASSERT_TRUE(staging.toggle_removal(100).accepted);
    EXPECT_TRUE(staging.staged().durability.empty());
    EXPECT_TRUE(staging.staged().placements.empty());
    // The remaining count belongs to handle 101, so the clearing must go by handle and not empty
    // the whole collection.
    EXPECT_EQ(staging.staged().counts.size(), 1U);
    for (const Step& step : std::vector<Step>{
             [](EditStaging& s) { return s.stage_durability(100, 0.3); },
             [](EditStaging& s) { return s.stage_upgrades(100, {}); },
             [](EditStaging& s) { return s.stage_placement(100, "ruck", std::nullopt); },
         }) {
        const auto outcome = step(staging);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_THAT(outcome.message.toStdString(), HasSubstr("wpn_ak74 staged для удаления"));
    }
    ASSERT_TRUE(staging.toggle_removal(101).accepted);
    EXPECT_TRUE(staging.staged().counts.empty());
    // Taking the removal back does not bring the dropped count back.
    ASSERT_TRUE(staging.toggle_removal(101).accepted);
    // The second toggle for 101 withdrew its own removal only; the one for 100 is still staged.
    EXPECT_EQ(staging.staged().removals, std::set<ItemHandle>{100});
    EXPECT_TRUE(staging.staged().counts.empty());
}

// Money and durability depend on the save alone and stay open, while adds, upgrades and relations
// look keys up in a catalog. Both the gates and the stage calls are checked, since a caller may
// reach a stage method without asking for the gates first.
TEST(EditStaging, WithoutCatalogsOnlyTheEditsThatNeedThemAreClosed) {
    EditStaging staging;
    staging.reset(snapshot(false));
    const EditGates gates = staging.gates();
    EXPECT_EQ(gates.add,
              (EditGate{false, "Добавление доступно только для официального каталога выбранной игры"}));
    EXPECT_EQ(
        gates.upgrades,
        (EditGate{false, "Добавление/удаление улучшений доступно только для официального каталога ЧС/ЗП"}));
    EXPECT_FALSE(gates.relations.enabled);
    EXPECT_TRUE(gates.money.enabled);
    EXPECT_TRUE(gates.durability.enabled);
    EXPECT_EQ(staging.stage_relation("dolg", 5).message,
              "Только чтение: официальный faction catalog не найден");
    EXPECT_FALSE(staging.stage_add("medkit", 1).accepted);
    EXPECT_TRUE(staging.stage_money(1).accepted);
    EXPECT_TRUE(staging.stage_durability(100, 0.1).accepted);
}

TEST(EditStaging, GatesExplainClosedAndExperimentalEdits) {
    EditStaging staging;
    // Catalogs are present this time, so the closed gates come from the capability flags. Only
    // money and durability are allowed, and durability is also listed as experimental.
    staging.reset(
        snapshot(true, FormatCapabilities(CapabilityFlags{.read_inventory = true,
                                                          .edit_money = true,
                                                          .edit_durability = true,
                                                          .experimental_fields = {"edit_durability"}})));
    const EditGates gates = staging.gates();
    EXPECT_EQ(gates.money, (EditGate{true, std::nullopt}));
    EXPECT_EQ(gates.count, (EditGate{false, "Только чтение: формат не разрешает редактирование количества"}));
    EXPECT_EQ(gates.add, (EditGate{false, "Формат не разрешает добавление предметов"}));
    // An open gate may still carry text: here it is a warning to show, not a reason for refusal.
    // Code must therefore test the enabled flag and not the presence of a message.
    EXPECT_EQ(gates.durability,
              (EditGate{true, "Экспериментально: STATE/UPDATE/client-data mirrors; backup обязателен"}));
    EXPECT_EQ(gates.relations,
              (EditGate{false, "Только чтение: отношения не подтверждены для этого релиза"}));
    // The ammo allows count edits and 2 lies within 1..60, so the format's flag alone closes this
    // call. Its wording differs from that of the count gate above.
    EXPECT_EQ(staging.stage_count(101, 2).message,
              "Только чтение: формат не разрешает редактирование stack count");
}

// Covers the state before the first reset() and after reset(nullptr), where edits are refused but
// clearing the balance is still accepted.
TEST(EditStaging, NothingIsStagedWithoutASnapshot) {
    EditStaging staging;
    EXPECT_FALSE(staging.stage_money(1).accepted);
    EXPECT_FALSE(staging.toggle_removal(100).accepted);
    // Clearing the balance still reports itself, but there is no preview it could invalidate.
    const StagingOutcome cleared = staging.clear_money();
    EXPECT_TRUE(cleared.accepted);
    EXPECT_EQ(cleared.message.toStdString(), "Staged balance очищен; bytes сейва не изменены");
    EXPECT_TRUE(cleared.invalidation.isEmpty());
    staging.reset(snapshot());
    // Nothing was staged here either, yet with a snapshot loaded the clearing does report an
    // invalidation. The difference from the first call is the snapshot, not the staged balance.
    EXPECT_EQ(staging.clear_money().invalidation.toStdString(), "staged баланс очищен");
    staging.reset(nullptr);
    // Without a snapshot, build_plan() must ask for a save to be analysed first, rather than give
    // the "no staged changes" message used when one is loaded.
    EXPECT_EQ(test::message_of<SaveError>([&] { (void)staging.build_plan(); }), "Сначала проанализируй сейв");
}

}  // namespace
}  // namespace tarvelle
