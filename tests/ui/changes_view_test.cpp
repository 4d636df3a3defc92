// The changes tab as a user reads it: one row per staged value beside the save's own value, and the
// buttons and lines around the table as the window drives them.

#include "ui/changes_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <cmath>
#include <functional>

#include "tests/ui/qt_application.hpp"
#include "ui/theme.hpp"

namespace tarvelle {
namespace {

using test::Application;
using Cells = std::array<const char*, ChangesView::COLUMNS>;

// Twelve telling characters followed by 52 fillers make 64, the length of a SHA-256 in hex. The
// view prints only the first twelve and an ellipsis, so a longer cut would let a "c" into the
// expected text.
const std::string SOURCE_SHA = "0123456789ab" + std::string(52, 'c');
// Starts differently from SOURCE_SHA, so a text that swapped the input and output hashes would
// fail its comparison.
const std::string OUTPUT_SHA = "fedcba987654" + std::string(52, 'd');

// The three items differ in what they allow. 0x10 has editable count, condition, upgrades and
// placement; 0x20 has no condition and an empty upgrade list; 0x30 has a condition that is not
// marked editable and no upgrade list. The expected cells of the row cases quote these values
// directly, so a change here must be carried over there.
SaveInfo fixture_save() {
    SaveInfo info;
    info.sha256 = SOURCE_SHA;
    info.money = 1500;
    // Keyed by the numeric faction id, not by the faction key. Id 1 is "freedom" in the fixture
    // catalog, which gives the stored value -300; id 2, "dolg", is left out on purpose so that its
    // row shows "0 (default)".
    info.faction_relations = {{1, -300}, {0, 250}};
    // Index 0 matches the numeric id of "stalker", which is how the player faction row arrives at
    // "Сталкеры · stalker".
    info.player_faction_index = 0;
    // An upgrade list that is present but empty and one that is unset are different states: the
    // view shows "нет" for item 0x20 and "unknown" for item 0x30.
    info.inventory = {
        InventoryItem{.handle = 0x10,
                      .x = 2,
                      .y = 3,
                      .count = 5,
                      .type_key = "wpn_ak74",
                      .editable_count = true,
                      .condition = 0.5,
                      .condition_editable = true,
                      .upgrades = std::vector<std::string>{"up_sight", "up_stock"},
                      .upgrades_editable = true,
                      .placement_type = ItemPlacement::ruck,
                      .placement_editable = true},
        InventoryItem{.handle = 0x20,
                      .count = 1,
                      .type_key = "bolt",
                      .position_label = "пояс",
                      .upgrades = std::vector<std::string>{}},
        InventoryItem{.handle = 0x30, .type_key = "medkit", .condition = 0.25},
    };
    return info;
}

// Both the name and the numeric id are optional, so a catalog entry can exist without a readable
// name or without a link to the ids stored in a save.
FactionDefinition faction(const char* key, std::optional<std::string> name, std::optional<std::int64_t> id) {
    return FactionDefinition(FactionFields{.key = key,
                                           .display_name = std::move(name),
                                           .source = "test",
                                           .release_id = "stalker-cop",
                                           .numeric_id = id});
}

// The entries cover different label forms: two names that differ from their keys, one name equal
// to its key, which is shown once instead of as "dolg · dolg", and one entry with neither name nor
// id.
FactionCatalog fixture_factions() {
    return FactionCatalog(FactionCatalogFields{
        .release_id = "stalker-cop",
        .factions = {faction("stalker", "Сталкеры", 0), faction("freedom", "Свобода", 1),
                     faction("dolg", "dolg", 2), faction("monolith", std::nullopt, std::nullopt)},
        .goodwill_min = -5000,
        .goodwill_max = 5000});
}

// Holds a single upgrade although the cases also stage "up_a" and "up_b". Those rows still carry
// the official catalog wording, so the wording depends on a catalog being passed and not on the
// key being listed in it.
UpgradeCatalog fixture_upgrades() {
    return UpgradeCatalog(
        "stalker-cop",
        {UpgradeDefinition(UpgradeFields{.key = "up_sight", .source = "test", .release_id = "stalker-cop"})});
}

// Editing money stays allowed in both variants. The experimental one only adds the flag's own name
// to the experimental fields, which changes the support text of the money row.
FormatCapabilities money_capabilities(bool experimental) {
    CapabilityFlags flags{.edit_money = true};
    if (experimental) {
        flags.experimental_fields = {"edit_money"};
    }
    return FormatCapabilities(flags);
}

// Finds the button by its object name, at any depth below the view. The names are therefore part
// of what these tests rely on, and renaming an object in the view has to be repeated here.
QPushButton* button(const ChangesView& view, const char* name) {
    auto* found = view.findChild<QPushButton*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QLabel* label(const ChangesView& view, const char* name) {
    auto* found = view.findChild<QLabel*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// An absent item yields a marker text, so a missing cell shows up as an ordinary mismatch naming
// its column instead of a null dereference.
QString cell(const ChangesView& view, int row, int column) {
    const QTableWidgetItem* item = view.table()->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// One staged edit and the single row it must produce. The defaults describe the usual setting,
// with both catalogs present and money not experimental, so a case only spells out where it
// departs from that.
struct RowCase {
    const char* name;
    StagedEdits staged;
    // Plain pointers to UTF-8 text that own nothing. A string built at run time must be kept in a
    // variable that lives as long as the cases.
    Cells expected;
    // Changes the case's own copy of the fixture save before it is shown, for example to remove
    // the balance. Left empty when the fixture fits as it is.
    std::function<void(SaveInfo&)> adjust = {};
    // False hands the view a null catalog, which is how a release without faction data is
    // represented.
    bool with_factions = true;
    bool with_upgrades = true;
    bool experimental_money = false;
};

// Each case gets a fresh save and a fresh view, so a row can only come from that case's own edit
// and the order of the cases does not matter.
TEST(ChangesView, ShowsOneRowPerStagedKindWithTheSaveValueBesideTheWantedOne) {
    Application app;
    // Builds the repeated frame of the dangerous operations. The results are stored in named
    // strings below because the rows keep only their c_str() pointers, which would dangle if they
    // came from temporaries.
    const auto risk = [](const char* text) { return std::string("ОПАСНО: ") + text + "; backup обязателен"; };
    const std::string add_risk = risk("Официальный serializer family");
    const std::string detach_risk = risk("registry deep detach");
    const std::string place_risk = risk("client-data SInvItemPlace");
    // The two upgrade texts differ only in the mention of the official catalog; which one applies
    // follows the with_upgrades flag of the case.
    const std::string upgrade_official = risk("STATE m_upgrades vector; официальный catalog");
    const std::string upgrade_plain = risk("STATE m_upgrades vector");
    const char* relation_risk = "С риском: Relation registry; round-trip проверка; backup обязателен";
    const char* player_risk = "ОПАСНО: actor STATE community; сюжет может перезаписать; backup обязателен";
    const char* durability_support = "STATE f32 + UPDATE q8 + client-data mirror";

    // The cells run: operation, field, value in the save, wanted value, support. Handles are
    // printed as eight uppercase hex digits, so 0xBEEF becomes 0x0000BEEF. Conditions are
    // fractions shown as percentages with one decimal, so 0.123 becomes 12.3%. An edit whose
    // handle is not in the save still gets its row, with "unknown" as the old value. A relation
    // missing from the save reads "0 (default)" instead, because zero is the value assumed there.
    const std::vector<RowCase> cases = {
        {"money", {.money = 2500}, {"Баланс", "money", "1500", "2500", "Подтверждено"}},
        {"money unknown, experimental",
         {.money = 0},
         {"Баланс", "money", "unknown", "0", "Экспериментально: игровая загрузка не подтверждена"},
         [](SaveInfo& info) { info.money.reset(); },
         true,
         true,
         true},
        {"count, editable",
         {.counts = {{0x10, 7}}},
         {"Стак", "0x00000010", "5", "7", "Количество можно изменить"}},
        {"count, read-only", {.counts = {{0x20, 3}}}, {"Стак", "0x00000020", "1", "3", "Только чтение"}},
        {"count, no such handle",
         {.counts = {{0xBEEF, 9}}},
         {"Стак", "0x0000BEEF", "unknown", "9", "Только чтение: handle не найден"}},
        {"add",
         {.adds = {{"ammo_5.45x39_fmj", 30}}},
         {"Добавление", "ammo_5.45x39_fmj", "—", "× 30", add_risk.c_str()}},
        {"removal", {.removals = {0x20}}, {"Удаление", "0x00000020", "bolt", "удалить", detach_risk.c_str()}},
        {"removal, no such handle",
         {.removals = {0x99}},
         {"Удаление", "0x00000099", "unknown", "удалить", detach_risk.c_str()}},
        {"durability, editable",
         {.durability = {{0x10, 0.75}}},
         {"Прочность", "0x00000010", "50.0%", "75.0%", durability_support}},
        {"durability, no condition",
         {.durability = {{0x20, 0.123}}},
         {"Прочность", "0x00000020", "unknown", "12.3%", "Только чтение"}},
        {"durability, condition not editable",
         {.durability = {{0x30, 1.0}}},
         {"Прочность", "0x00000030", "25.0%", "100.0%", "Только чтение"}},
        {"relation, stored",
         {.relations = {{"freedom", 500}}},
         {"Отношение", "Свобода · freedom", "-300", "500", relation_risk}},
        {"relation, not stored, name equals key",
         {.relations = {{"dolg", 100}}},
         {"Отношение", "dolg", "0 (default)", "100", relation_risk}},
        {"relation, key the release lacks",
         {.relations = {{"ecolog", 100}}},
         {"Отношение", "ecolog", "0 (default)", "100", relation_risk}},
        {"relation, no catalog",
         {.relations = {{"freedom", 500}}},
         {"Отношение", "freedom", "0 (default)", "500", relation_risk},
         {},
         false},
        {"player faction",
         {.player_faction = "freedom"},
         {"Группировка игрока", "actor community", "Сталкеры · stalker", "Свобода · freedom", player_risk}},
        {"player faction, index not in catalog",
         {.player_faction = "freedom"},
         {"Группировка игрока", "actor community", "community id 7", "Свобода · freedom", player_risk},
         [](SaveInfo& info) { info.player_faction_index = 7; }},
        {"player faction, no index",
         {.player_faction = "freedom"},
         {"Группировка игрока", "actor community", "неизвестно", "Свобода · freedom", player_risk},
         [](SaveInfo& info) { info.player_faction_index.reset(); }},
        {"player faction, no catalog",
         {.player_faction = "freedom"},
         {"Группировка игрока", "actor community", "community id 0", "freedom", player_risk},
         {},
         false},
        {"upgrades emptied",
         {.upgrades = {{0x10, {}}}},
         {"Улучшения", "0x00000010", "up_sight, up_stock", "нет", upgrade_official.c_str()}},
        {"upgrades on an empty list, no upgrade catalog",
         {.upgrades = {{0x20, {"up_sight"}}}},
         {"Улучшения", "0x00000020", "нет", "up_sight", upgrade_plain.c_str()},
         {},
         true,
         false},
        {"upgrades, item without a list",
         {.upgrades = {{0x30, {"up_b", "up_a"}}}},
         {"Улучшения", "0x00000030", "unknown", "up_b, up_a", upgrade_official.c_str()}},
        {"placement in a numbered slot",
         {.placements = {{0x10, {"slot", 3}}}},
         {"Позиция", "0x00000010", "2,3", "экипировано (слот 3)", place_risk.c_str()}},
        {"placement on the belt, not editable",
         {.placements = {{0x20, {"belt", std::nullopt}}}},
         {"Позиция", "0x00000020", "пояс", "пояс", "Только чтение"}},
        {"placement in the backpack",
         {.placements = {{0x10, {"ruck", std::nullopt}}}},
         {"Позиция", "0x00000010", "2,3", "рюкзак", place_risk.c_str()}},
        {"placement in a slot without number",
         {.placements = {{0x10, {"slot", std::nullopt}}}},
         {"Позиция", "0x00000010", "2,3", "слот", place_risk.c_str()}},
        {"placement of another type, no such handle",
         {.placements = {{0x77, {"hand", std::nullopt}}}},
         {"Позиция", "0x00000077", "unknown", "hand", "Только чтение"}},
    };

    // set_staged() takes the catalogs by pointer, so they are declared outside the loop and
    // outlive each view built in it.
    const FactionCatalog factions = fixture_factions();
    const UpgradeCatalog upgrades = fixture_upgrades();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, because adjust() changes it in place and a removed balance
        // must not carry over to the next case.
        SaveInfo info = fixture_save();
        // Calling an empty std::function throws std::bad_function_call, and most cases leave this
        // one empty.
        if (c.adjust) {
            c.adjust(info);
        }
        ChangesView view;
        view.set_staged(info, c.staged, c.with_factions ? &factions : nullptr,
                        c.with_upgrades ? &upgrades : nullptr, money_capabilities(c.experimental_money));
        // Stops here on a wrong row count, since comparing the cells of a wrong or absent row
        // would only bury the real cause.
        ASSERT_EQ(view.table()->rowCount(), 1);
        for (int column = 0; column < ChangesView::COLUMNS; ++column) {
            EXPECT_EQ(cell(view, 0, column), QString::fromUtf8(c.expected[static_cast<std::size_t>(column)]))
                << "column " << column;
        }
        // The count in the summary is that of staged entries, and each case stages exactly one.
        EXPECT_EQ(label(view, "changesSummary")->text(),
                  "Staged changes: 1; bytes исходного сейва не изменены");
    }
}

// One view goes through three states of different size. That checks the order within a state and
// also that nothing of the previous state survives the next call.
TEST(ChangesView, ListsTheGroupsInOrderAndEachGroupByHandleOrKey) {
    Application app;
    const FactionCatalog factions = fixture_factions();
    ChangesView view;

    // The handles are written as 0x30, 0x10, 0x20 and are expected back in ascending order, so the
    // order of staging does not reach the table.
    view.set_staged(fixture_save(),
                    {.money = 2500, .counts = {{0x30, 2}, {0x10, 7}, {0x20, 3}}, .adds = {{"ammo_9x19", 10}}},
                    &factions, nullptr, FormatCapabilities{});
    // One balance, three counts and one added item make five rows.
    ASSERT_EQ(view.table()->rowCount(), 5);
    const std::vector<std::pair<const char*, const char*>> expected = {{"Баланс", "money"},
                                                                       {"Стак", "0x00000010"},
                                                                       {"Стак", "0x00000020"},
                                                                       {"Стак", "0x00000030"},
                                                                       {"Добавление", "ammo_9x19"}};
    for (int row = 0; row < 5; ++row) {
        // Only the first two columns are compared here; they are enough to identify a row and its
        // position.
        EXPECT_EQ(cell(view, row, ChangesView::OPERATION),
                  QString::fromUtf8(expected[std::size_t(row)].first));
        EXPECT_EQ(cell(view, row, ChangesView::FIELD), QString::fromUtf8(expected[std::size_t(row)].second));
    }
    EXPECT_EQ(label(view, "changesSummary")->text(), "Staged changes: 5; bytes исходного сейва не изменены");

    // One entry in each group, so the table must show each operation exactly once. The empty
    // upgrade list is deliberate: taking all upgrades off an item is an edit too.
    const StagedEdits every_kind{.money = 1,
                                 .counts = {{0x10, 2}},
                                 .adds = {{"ammo_9x19", 1}},
                                 .removals = {0x20},
                                 .durability = {{0x10, 0.1}},
                                 .relations = {{"freedom", 1}},
                                 .player_faction = "dolg",
                                 .upgrades = {{0x10, {}}},
                                 .placements = {{0x10, {"belt", std::nullopt}}}};
    view.set_staged(fixture_save(), every_kind, &factions, nullptr, FormatCapabilities{});
    // The order in which the groups follow each other in the table, independent of the order in
    // which a user staged them.
    const std::vector<const char*> operations = {"Баланс",    "Стак",      "Добавление",         "Удаление",
                                                 "Прочность", "Отношение", "Группировка игрока", "Улучшения",
                                                 "Позиция"};
    ASSERT_EQ(view.table()->rowCount(), static_cast<int>(operations.size()));
    // Ties the table to the model: entry_count() has to agree with the number of rows, nine here,
    // or the summary would contradict what is listed below it.
    EXPECT_EQ(every_kind.entry_count(), operations.size());
    for (std::size_t row = 0; row < operations.size(); ++row) {
        EXPECT_EQ(cell(view, static_cast<int>(row), ChangesView::OPERATION),
                  QString::fromUtf8(operations[row]));
    }

    // A smaller state replaces every earlier row.
    view.set_staged(fixture_save(), {.removals = {0x10}}, &factions, nullptr, FormatCapabilities{});
    // Down from nine rows to one, which would fail if the table only overwrote cells without
    // shrinking.
    ASSERT_EQ(view.table()->rowCount(), 1);
    EXPECT_EQ(cell(view, 0, ChangesView::OPERATION), "Удаление");
}

// Needs no application object, since only the staged data is examined and no widget is created.
TEST(ChangesView, StagedEntryCountCountsMoneyAndPlayerFactionOnceEach) {
    struct Case {
        const char* name;
        StagedEdits staged;
        std::size_t count;
    };
    // Grouped edits count once per handle or key, money and player faction once when set. Money,
    // three counts and one add give 1 + 3 + 1 = 5; two removals, one durability, two relations and
    // one placement give 2 + 1 + 2 + 1 = 6. A balance of zero counts because it is a value that
    // was set, not an absent one.
    const std::vector<Case> cases = {
        {"nothing", {}, 0},
        {"money zero is still staged", {.money = 0}, 1},
        {"player faction only", {.player_faction = "stalker"}, 1},
        {"three counts, an add and money",
         {.money = 5, .counts = {{1, 2}, {2, 2}, {3, 2}}, .adds = {{"a", 1}}},
         5},
        {"an empty upgrade list is an entry", {.upgrades = {{4, {}}}}, 1},
        {"removals, durability, relations, placements",
         {.removals = {1, 2},
          .durability = {{1, 0.5}},
          .relations = {{"a", 1}, {"b", 2}},
          .placements = {{1, {"ruck", std::nullopt}}}},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.staged.entry_count(), c.count);
        // empty() and a count of zero must mean the same thing, whichever of the two a caller
        // asks.
        EXPECT_EQ(c.staged.empty(), c.count == 0);
    }
}

// Goes from an untouched view to one staged edit and back to none, checking that the way back
// closes the actions again.
TEST(ChangesView, NothingStagedLeavesEveryActionDisabled) {
    Application app;
    ChangesView view;
    // The pointers are fetched once and used across later calls, so the view has to keep its
    // button objects and only change their state.
    QPushButton* preview = button(view, "changesPreviewButton");
    QPushButton* apply = button(view, "changesApplyButton");
    QPushButton* replace = button(view, "changesReplaceButton");

    EXPECT_EQ(label(view, "changesSummary")->text(), "Нет staged changes");
    EXPECT_EQ(label(view, "changesPreview")->text(), "Preview ещё не создан");
    EXPECT_TRUE(label(view, "changesProgress")->text().isEmpty());
    for (QPushButton* each : {preview, apply, replace, button(view, "changesCloudButton")}) {
        EXPECT_FALSE(each->isEnabled()) << each->text().toStdString();
    }

    // A staged count is enough to allow a preview, even without catalogs and with default
    // capabilities.
    view.set_staged(fixture_save(), {.counts = {{0x10, 7}}}, nullptr, nullptr, FormatCapabilities{});
    EXPECT_TRUE(preview->isEnabled());

    // Staging back to the save's values empties the table; a preview of the old state cannot be written.
    view.set_actions_enabled(true, true, true, false);
    // The window had just allowed all three actions, and the empty state must still win over that
    // permission.
    view.set_staged(fixture_save(), {}, nullptr, nullptr, FormatCapabilities{});
    EXPECT_EQ(view.table()->rowCount(), 0);
    EXPECT_EQ(label(view, "changesSummary")->text(), "Нет staged changes");
    // The spies are attached after the state changes, so they record nothing but the clicks below.
    QSignalSpy previews(&view, &ChangesView::preview_requested);
    QSignalSpy applies(&view, &ChangesView::apply_requested);
    QSignalSpy replaces(&view, &ChangesView::replace_requested);
    for (QPushButton* each : {preview, apply, replace}) {
        EXPECT_FALSE(each->isEnabled()) << each->text().toStdString();
        // Clicks as well as reading the flag, which also covers a button whose signal might be
        // sent some other way.
        QTest::mouseClick(each, Qt::LeftButton);
    }
    // Counts cannot be negative, so a sum of zero means that none of the three signals was sent.
    EXPECT_EQ(previews.count() + applies.count() + replaces.count(), 0);
}

// Follows one preview from its arrival to its invalidation. The buttons are checked both by their
// enabled state and by what a click really sends.
TEST(ChangesView, APreviewEnablesTheCopyUntilItIsInvalidated) {
    Application app;
    ChangesView view;
    view.show();
    // Waits until the window is on screen, so the clicks that follow reach a shown widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QPushButton* apply = button(view, "changesApplyButton");
    QPushButton* replace = button(view, "changesReplaceButton");
    QSignalSpy applies(&view, &ChangesView::apply_requested);

    view.set_staged(fixture_save(), {.money = 2500}, nullptr, nullptr, FormatCapabilities{});
    // Puts an old error on display first; otherwise the later check that the error line is hidden
    // would hold without set_preview() doing anything.
    view.set_error(QStringLiteral("SaveError: earlier failure"));
    // The payload is 1234 zero bytes because only its size is shown. The hash is passed in
    // separately, so the expected text can use the readable fixture value.
    const PreparedEdit prepared(EditPlan(SourceRef("local", "/saves/a.sav", SOURCE_SHA), {.money = 2500}),
                                Bytes(1234, 0), OUTPUT_SHA);
    view.set_preview(prepared);

    EXPECT_EQ(label(view, "changesPreview")->text(),
              "Preview готов: input SHA 0123456789ab… → output 1234 B, SHA fedcba987654…");
    EXPECT_EQ(label(view, "changesProgress")->text(), "Preview проверен: CRC/round-trip прошли");
    EXPECT_TRUE(label(view, "errorLabel")->isHidden());
    EXPECT_TRUE(apply->isEnabled());
    // A preview on its own allows writing a copy, not replacing the source. In these tests
    // replacing opens only through set_actions_enabled().
    EXPECT_FALSE(replace->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(applies.count(), 1);

    // The reason is shown after a fixed prefix, so the caller passes only the part that says what
    // changed.
    view.invalidate_preview(QStringLiteral("изменилось staged значение баланса"));
    EXPECT_EQ(label(view, "changesPreview")->text(),
              "Preview недействителен: изменилось staged значение баланса");
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(replace->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    // Still one from the earlier click: the second one landed on a disabled button and sent
    // nothing.
    EXPECT_EQ(applies.count(), 1);
}

// First walks through a sequence of states, then clicks each button to see which signal it sends.
TEST(ChangesView, ButtonsFollowTheWindowAndTheSteamButtonNeverWakes) {
    Application app;
    ChangesView view;
    QPushButton* preview = button(view, "changesPreviewButton");
    QPushButton* apply = button(view, "changesApplyButton");
    QPushButton* replace = button(view, "changesReplaceButton");
    QPushButton* cloud = button(view, "changesCloudButton");
    QPushButton* choose = button(view, "changesChooseButton");
    EXPECT_EQ(cloud->toolTip(), "Cloud UI подключается в U06");
    EXPECT_EQ(replace->toolTip(), "Явно заменить выбранный слот после backup и preview");

    // apply_state makes the change and the four flags say what must be enabled afterwards. The
    // destination flag covers both the path field and the button that chooses a path.
    struct State {
        const char* name;
        std::function<void()> apply_state;
        bool preview, apply, replace, destination;
    };
    // The order matters, as each state starts from what the one before it left. After "busy
    // overrides", ending the busy state brings back the destination but not the three actions, so
    // the window has to allow them again. Reordering the entries would change what "busy ends"
    // proves.
    const std::vector<State> states = {
        {"all allowed", [&] { view.set_actions_enabled(true, true, true, false); }, true, true, true, true},
        {"only preview", [&] { view.set_actions_enabled(true, false, false, false); }, true, false, false,
         true},
        {"busy overrides", [&] { view.set_actions_enabled(true, true, true, true); }, false, false, false,
         false},
        {"busy ends", [&] { view.set_busy(false); }, false, false, false, true},
        {"allowed again", [&] { view.set_actions_enabled(false, true, true, false); }, false, true, true,
         true},
        {"busy starts", [&] { view.set_busy(true); }, false, false, false, false},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        state.apply_state();
        EXPECT_EQ(preview->isEnabled(), state.preview);
        EXPECT_EQ(apply->isEnabled(), state.apply);
        EXPECT_EQ(replace->isEnabled(), state.replace);
        EXPECT_EQ(view.destination_edit()->isEnabled(), state.destination);
        EXPECT_EQ(choose->isEnabled(), state.destination);
        // Checked in each state, including the one where all actions are allowed.
        EXPECT_FALSE(cloud->isEnabled());
    }

    // Each button asks for its own operation and nothing else.
    view.set_actions_enabled(true, true, true, false);
    QSignalSpy previews(&view, &ChangesView::preview_requested);
    QSignalSpy applies(&view, &ChangesView::apply_requested);
    QSignalSpy replaces(&view, &ChangesView::replace_requested);
    QSignalSpy chooses(&view, &ChangesView::choose_output_requested);
    // Reads all four counters anew on each call, in the order preview, apply, replace, choose, so
    // a stray signal from the wrong button shows up in the same comparison.
    const auto counts = [&] {
        return std::array<qsizetype, 4>{previews.count(), applies.count(), replaces.count(), chooses.count()};
    };
    QTest::mouseClick(preview, Qt::LeftButton);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(counts(), (std::array<qsizetype, 4>{1, 0, 0, 0}));
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(counts(), (std::array<qsizetype, 4>{1, 1, 0, 0}));
    QTest::mouseClick(replace, Qt::LeftButton);
    EXPECT_EQ(counts(), (std::array<qsizetype, 4>{1, 1, 1, 0}));
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(counts(), (std::array<qsizetype, 4>{1, 1, 1, 1}));
    QTest::mouseClick(cloud, Qt::LeftButton);
    // Unchanged from the previous comparison, because the cloud button stays disabled.
    EXPECT_EQ(counts(), (std::array<qsizetype, 4>{1, 1, 1, 1}));
}

// The error line and the progress line share one story: an error overwrites the running progress,
// and a new staged state removes the error.
TEST(ChangesView, ErrorsStopTheProgressAndANewStateClearsThem) {
    Application app;
    ChangesView view;
    QLabel* error = label(view, "errorLabel");
    QLabel* progress = label(view, "changesProgress");
    EXPECT_TRUE(error->isHidden());
    EXPECT_TRUE(error->wordWrap());

    view.set_progress(QStringLiteral("Создание backup, запись и read-back SHA…"));
    EXPECT_EQ(progress->text(), "Создание backup, запись и read-back SHA…");
    view.set_error(QStringLiteral("SaveError: backup directory missing"));
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), "SaveError: backup directory missing");
    // set_error() replaces the progress text itself, so a failed operation does not go on looking
    // as if it were running.
    EXPECT_EQ(progress->text(), "Операция остановлена");

    view.clear_error();
    EXPECT_TRUE(error->isHidden());
    // Hiding is not enough; the text has to go too, or a later reader of the label would find the
    // old message.
    EXPECT_TRUE(error->text().isEmpty());

    view.set_error(QStringLiteral("SaveError: again"));
    // Sets the error again first, so that this call and not clear_error() is what hides it.
    view.set_staged(fixture_save(), {.money = 1}, nullptr, nullptr, FormatCapabilities{});
    EXPECT_TRUE(error->isHidden());
}

// Covers both receipts with the same data, since they differ only in their opening words and in
// the progress line.
TEST(ChangesView, ReceiptsNameTheirFilesWhateverTheFileNamesHold) {
    Application app;
    ChangesView view;
    view.set_actions_enabled(true, true, true, false);
    // Percent signs in a path must not be taken for placeholders of the text.
    const ExportReceipt receipt{.output_path = "/saves/copy %2 of %1.sav",
                                .backup_path = "/backups/a %3.sav.bak",
                                .output_sha256 = OUTPUT_SHA};

    // If the text were filled by chained arg() calls, the "%2" inside the output path would be
    // replaced by a later argument. The expected text therefore keeps "%2", "%1" and "%3" exactly
    // as they stand in the paths.
    view.mark_applied(receipt);
    EXPECT_EQ(label(view, "changesPreview")->text(),
              "Сохранено: /saves/copy %2 of %1.sav • backup: /backups/a %3.sav.bak • SHA fedcba987654…");
    EXPECT_EQ(label(view, "changesProgress")->text(), "Local export подтверждён read-back SHA");
    EXPECT_FALSE(button(view, "changesApplyButton")->isEnabled());
    EXPECT_FALSE(button(view, "changesReplaceButton")->isEnabled());

    // Allows the actions once more, because mark_applied() switched them off and the last two
    // checks would otherwise hold without mark_replaced() doing anything.
    view.set_actions_enabled(true, true, true, false);
    view.mark_replaced(receipt);
    EXPECT_EQ(label(view, "changesPreview")->text(),
              "Исходный слот заменён: /saves/copy %2 of %1.sav • backup: /backups/a %3.sav.bak • SHA "
              "fedcba987654…");
    EXPECT_EQ(label(view, "changesProgress")->text(), "Local replace подтверждён read-back SHA");
    EXPECT_FALSE(button(view, "changesApplyButton")->isEnabled());
    EXPECT_FALSE(button(view, "changesReplaceButton")->isEnabled());
}

// Ties the visible label, the keyboard buddy and the accessible name to the same field, so a
// screen reader announces what the eye sees.
TEST(ChangesView, TheDestinationFieldIsNamedByItsLabel) {
    Application app;
    ChangesView view;
    QLineEdit* destination = view.destination_edit();
    EXPECT_EQ(destination->placeholderText(), "Путь новой копии сохранения");

    // The label is found through its buddy instead of by name, which proves the link between the
    // two as well as the text.
    QLabel* buddy_label = nullptr;
    for (QLabel* each : view.findChildren<QLabel*>()) {
        if (each->buddy() == destination) {
            buddy_label = each;
        }
    }
    ASSERT_NE(buddy_label, nullptr);
    EXPECT_EQ(buddy_label->text(), "Копия");
    EXPECT_EQ(destination->accessibleName(), "Копия");

    view.set_destination(QStringLiteral("/saves/новая копия.sav"));
    EXPECT_EQ(destination->text(), "/saves/новая копия.sav");
}

// Relative luminance, from 0 for black to 1 for white. The three weights add up to 1, and green
// counts most because the eye is most sensitive to it.
double luminance(const QColor& color) {
    // Undoes the sRGB gamma curve, which is linear near black and a power above that. The weights
    // are only valid on linear values.
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

TEST(ChangesView, TheErrorLineReadsOnTheDarkTheme) {
    Application app;
    // The theme goes onto the application before the view exists, so the view is built and styled
    // under it.
    apply_theme(qApp);
    ChangesView view;
    view.set_error(QStringLiteral("SaveError: x"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QLabel* error = label(view, "errorLabel");
    // Makes Qt apply the style now; before that the palette read below might still hold the
    // unstyled colours.
    error->ensurePolished();

    const QColor text = error->palette().color(error->foregroundRole());
    // The panel behind the tab when the line paints no background of its own.
    for (const QColor& background :
         {error->palette().color(error->backgroundRole()), QColor(QLatin1String(theme_color("bg_panel")))}) {
        // Sorting the two makes the ratio at least 1 whether the text is lighter or darker than
        // its background.
        const double lighter = std::max(luminance(text), luminance(background));
        const double darker = std::min(luminance(text), luminance(background));
        // The small constant keeps the ratio finite on pure black: white on black gives 1.05 /
        // 0.05 = 21. The line must reach 4.5, the usual minimum for normal-sized text, against
        // both candidate backgrounds.
        EXPECT_GE((lighter + 0.05) / (darker + 0.05), 4.5)
            << text.name().toStdString() << " on " << background.name().toStdString();
    }
}

}  // namespace
}  // namespace tarvelle
