// Every kind of edit, driven through the window's own widgets as a user would, on a save of each
// family: what the user did must end in exactly the expected plan, and the core must accept it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <functional>

#include "tests/ui/editing_window.hpp"
#include "ui/main_window.hpp"

namespace tarvelle {

// A failed plan comparison shows the entries, not bytes.
void PrintTo(const EditPlanEdits& edits, std::ostream* out) {
    // Absent parts print nothing, so a failure message stays short: money 9000 with one stack of
    // 45 reads "money=9000 stack", the handle, then "=45".
    if (edits.money) {
        *out << "money=" << *edits.money << ' ';
    }
    for (const auto& e : edits.stacks) {
        *out << "stack " << e.handle << '=' << e.count << ' ';
    }
    for (const auto& e : edits.detach) {
        *out << "detach " << e.handle << (e.deep ? " deep " : " ");
    }
    for (const auto& e : edits.adds) {
        *out << "add " << e.item_key << '=' << e.quantity << ' ';
    }
    for (const auto& e : edits.durability) {
        *out << "durability " << e.handle << '=' << e.condition << ' ';
    }
    for (const auto& e : edits.faction_relations) {
        *out << "goodwill " << e.faction_key << '=' << e.goodwill << ' ';
    }
    if (edits.player_faction) {
        *out << "faction=" << *edits.player_faction << ' ';
    }
    // An upgrade edit prints its full key list with a comma after each key, such as
    // "up_sight,up_barrel,".
    for (const auto& e : edits.upgrades) {
        *out << "upgrades " << e.handle << '=';
        for (const auto& key : e.upgrade_keys) {
            *out << key << ',';
        }
        *out << ' ';
    }
    // A placement without a slot prints -1 for it, so the belt case ends in "belt:-1".
    for (const auto& e : edits.placements) {
        *out << "placement " << e.handle << '=' << e.type << ':' << e.slot_id.value_or(-1) << ' ';
    }
    // No plan expected in this file holds these kinds, so one marker is enough to show that they
    // turned up.
    if (!edits.moves.empty() || !edits.attach.empty() || !edits.raw.empty()) {
        *out << "(moves, attachments or raw patches)";
    }
}

namespace {

namespace fs = std::filesystem;
using namespace test::cop_sample_ids;
using test::EditingWindow;
using test::Family;
using test::User;
using ::testing::HasSubstr;

// One row of the table of edits. The family picks the save to open, act drives the widgets, and
// plan is the complete result, so an extra staged edit fails the case just as a missing one does.
struct EditCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold just
    // letters, digits and underscores, as googletest demands.
    const char* name;
    Family family;
    std::function<void(const User&)> act;
    // Empty: nothing staged at the end.
    std::optional<EditPlanEdits> plan;
    // Further checks on the widgets, run after act and before the plan is looked at. Left empty,
    // it is skipped.
    std::function<void(const User&)> also{};
};

// googletest finds this by the argument's namespace, so it has to stay in the same one as
// EditCase. It makes failures print the case name.
void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.name;
}

// The list is built when googletest registers the tests, before any window exists. The steps
// therefore capture their values by copy and touch widgets only once they are called with a User.
std::vector<EditCase> edit_cases() {
    const auto stage_money = [](const QString& value) {
        return [value](const User& user) {
            user.type(user.field<QSpinBox>("Новая сумма"), value);
            user.click("Застейджить баланс");
        };
    };
    // The item is selected before typing, because the field and its button work on the current
    // selection. The selection remains afterwards, and later steps can build on it.
    const auto stage_count = [](ItemHandle handle, const QString& value) {
        return [handle, value](const User& user) {
            user.select_item(handle);
            user.type(user.field<QSpinBox>("Новое количество"), value);
            user.click("Застейджить количество");
        };
    };
    // Takes the percent a user types, while the plan holds a fraction: "30" must end as 0.3 and
    // "100" as 1.0.
    const auto stage_condition = [](ItemHandle handle, const QString& percent) {
        return [handle, percent](const User& user) {
            user.select_item(handle);
            user.type(user.field<QDoubleSpinBox>("Прочность"), percent);
            user.click("Застейджить прочность");
        };
    };
    // The plan for a removal expects a detach with deep set, not a stack count of 0.
    const auto remove = [](ItemHandle handle) {
        return [handle](const User& user) {
            user.select_item(handle);
            user.click("Удалить из инвентаря");
        };
    };
    const auto add_medkits = [](const User& user) {
        user.section(1);
        User::choose(user.field<QComboBox>("Предмет"), "medkit");
        user.type(user.field<QSpinBox>("Количество"), "2");
        user.click("Застейджить добавление");
    };

    return {
        {"CopMoney", Family::cop, stage_money("9000"), EditPlanEdits{.money = 9000}},
        {"CopStackCount", Family::cop, stage_count(AMMO, "45"), EditPlanEdits{.stacks = {{AMMO, 45}}}},
        {"CopDurability", Family::cop, stage_condition(RIFLE, "30"),
         EditPlanEdits{.durability = {{.handle = RIFLE, .condition = 0.3}}}},
        {"CopDurabilityEditorLeftAsItWas", Family::cop,
         [](const User& user) {
             // The editor gets the focus and the button is pressed, but nothing is typed. A value
             // that was merely shown must not turn into a durability edit.
             user.select_item(RIFLE);
             user.field<QDoubleSpinBox>("Прочность")->setFocus();
             user.click("Застейджить прочность");
         },
         std::nullopt},
        {"CopPlacement", Family::cop,
         [](const User& user) {
             // The choice is made by its visible label, "Пояс", and reaches the plan as the type
             // "belt" with no slot id.
             user.select_item(OUTFIT);
             User::choose(user.field<QComboBox>("Позиция"), "Пояс");
             user.click("Застейджить позицию");
         },
         EditPlanEdits{.placements = {{.handle = OUTFIT, .type = "belt"}}}},
        {"CopUpgradesKeepTheStoredOneTheCatalogLacks", Family::cop,
         [](const User& user) {
             // Only up_barrel is checked here, yet the plan also holds up_sight. An upgrade edit
             // carries the rifle's whole list, so a stored key left out of it would be lost.
             user.select_item(RIFLE);
             user.check_upgrade("up_barrel");
             user.click("Застейджить улучшения");
         },
         EditPlanEdits{.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_sight", "up_barrel"}}}}},
        {"CopAddition", Family::cop, add_medkits,
         EditPlanEdits{.adds = {{.item_key = "medkit", .quantity = 2}}}},
        {"CopTheChosenAdditionSurvivesOtherEdits", Family::cop,
         [=](const User& user) {
             // The medkit is chosen first and not chosen again after the ammo edit. If staging a
             // count reset the box, the addition would carry another key.
             user.section(1);
             User::choose(user.field<QComboBox>("Предмет"), "medkit");
             stage_count(AMMO, "45")(user);
             user.type(user.field<QSpinBox>("Количество"), "2");
             user.click("Застейджить добавление");
         },
         EditPlanEdits{.stacks = {{AMMO, 45}}, .adds = {{.item_key = "medkit", .quantity = 2}}}},
        {"CopRemoval", Family::cop, remove(MEDKIT),
         EditPlanEdits{.detach = {{.handle = MEDKIT, .deep = true}}}},
        {"CopGoodwill", Family::cop,
         [](const User& user) {
             user.section(0);
             user.stage_goodwill("dolg", "-40");
         },
         EditPlanEdits{.faction_relations = {{.faction_key = "dolg", .goodwill = -40}}}},
        {"CopPlayerFaction", Family::cop,
         [](const User& user) {
             user.section(0);
             User::choose(user.find<QComboBox>("playerFactionCombo"), "bandit");
             user.click_named("playerFactionStageButton");
         },
         EditPlanEdits{.player_faction = "bandit"}},
        {"CopRemovalClearsTheItemsOtherEdits", Family::cop,
         [=](const User& user) {
             // stage_condition leaves the outfit selected, so the removal hits the same item. The
             // 0.25 staged just before must be gone from the plan, leaving the detach alone.
             stage_condition(OUTFIT, "25")(user);
             user.click("Удалить из инвентаря");
         },
         EditPlanEdits{.detach = {{.handle = OUTFIT, .deep = true}}}},
        {"CopARemovedItemTakesNoOtherEdit", Family::cop,
         [=](const User& user) {
             // The reverse order of the case above: the removal comes first and the count of 45
             // typed afterwards must be refused, not swapped in for it.
             remove(AMMO)(user);
             stage_count(AMMO, "45")(user);
         },
         EditPlanEdits{.detach = {{.handle = AMMO, .deep = true}}},
         [](const User& user) {
             // The refusal names the item by its key and tells the user to cancel the removal
             // first, so the cancel button has to be enabled for that to be possible.
             EXPECT_EQ(user.inventory_status().toStdString(),
                       "ammo_9x19_fmj staged для удаления; сначала отмени удаление");
             EXPECT_EQ(user.button("Отменить удаление")->isEnabled(), true);
         }},
        {"CopEveryKindAtOnce", Family::cop,
         [=](const User& user) {
             // Seven kinds of edit share one window, and none may push out another. Upgrades and
             // the player's faction are not among them; they have cases of their own above.
             stage_money("1")(user);
             stage_count(AMMO, "5")(user);
             stage_condition(OUTFIT, "100")(user);
             remove(MEDKIT)(user);
             // The same kind of ammo is added while its existing stack is set to 5. The plan keeps
             // both, an addition of 60 and a stack of 5, and doesn't merge them into 65.
             User::choose(user.field<QComboBox>("Предмет"), "ammo_9x19_fmj");
             user.type(user.field<QSpinBox>("Количество"), "60");
             user.click("Застейджить добавление");
             user.select_item(RIFLE);
             User::choose(user.field<QComboBox>("Позиция"), "Рюкзак");
             user.click("Застейджить позицию");
             user.section(0);
             // Zero is a real value here: the plan must hold a goodwill of 0, not leave the
             // relation out.
             user.stage_goodwill("stalker", "0");
         },
         EditPlanEdits{.money = 1,
                       .stacks = {{AMMO, 5}},
                       .detach = {{.handle = MEDKIT, .deep = true}},
                       .adds = {{.item_key = "ammo_9x19_fmj", .quantity = 60}},
                       .durability = {{.handle = OUTFIT, .condition = 1.0}},
                       .faction_relations = {{.faction_key = "stalker", .goodwill = 0}},
                       .placements = {{.handle = RIFLE, .type = "ruck"}}}},
        {"CopWithoutCatalogsStillCountsAndRemoves", Family::cop_without_catalogs,
         [=](const User& user) {
             // Changing a count and removing an item need no catalog, so both still reach the
             // plan. Adding, upgrades and factions do need one, and the checks below expect them
             // to be disabled with a reason shown.
             stage_count(AMMO, "45")(user);
             remove(MEDKIT)(user);
         },
         EditPlanEdits{.stacks = {{AMMO, 45}}, .detach = {{.handle = MEDKIT, .deep = true}}},
         [](const User& user) {
             EXPECT_EQ(user.find<QLabel>("catalogStatus")->text().toStdString(),
                       "Добавление доступно только для официального каталога выбранной игры");
             EXPECT_FALSE(user.find<QPushButton>("stageAddButton")->isEnabled());
             EXPECT_FALSE(user.find<QPushButton>("stageUpgradesButton")->isEnabled());
             EXPECT_EQ(user.find<QLabel>("factionStatus")->text().toStdString(),
                       "Официальный faction catalog для этого релиза недоступен.");
             EXPECT_FALSE(user.find<QPushButton>("playerFactionStageButton")->isEnabled());
         }},
        {"S2Money", Family::s2, stage_money("54321"), EditPlanEdits{.money = 54321}},
        // This release's stack edits are not verified in play, so only its money is offered.
        {"S2OnlyMoney", Family::s2, [](const User& user) { user.select_item(test::S2_AMMO); }, std::nullopt,
         [](const User& user) {
             // The ammo was selected first, so the disabled controls come from the limits of the
             // format and not from an empty selection.
             EXPECT_FALSE(user.field<QSpinBox>("Новое количество")->isEnabled());
             EXPECT_EQ(user.inventory_status().toStdString(),
                       "Только чтение: формат не разрешает редактирование количества");
             EXPECT_FALSE(user.find<QPushButton>("stageCountButton")->isEnabled());
             EXPECT_FALSE(user.find<QPushButton>("stageAddButton")->isEnabled());
             EXPECT_FALSE(user.find<QPushButton>("removeButton")->isEnabled());
             EXPECT_FALSE(user.find<QPushButton>("stageConditionButton")->isEnabled());
             EXPECT_FALSE(user.find<QPushButton>("stagePlacementButton")->isEnabled());
         }},
    };
}

// EditingWindow supplies open, core_ and path_; googletest builds a new fixture for each case, so
// no staged edit carries over.
class MainWindowEditing : public EditingWindow, public ::testing::TestWithParam<EditCase> {};

TEST_P(MainWindowEditing, EndsInExactlyTheExpectedPlanThatTheCoreAccepts) {
    // Runs one case: act on the widgets, do the extra checks, compare the plan, then hand it to
    // the core. A plan that matches but that the core rejects still fails.
    const EditCase& c = GetParam();
    const auto window = open(c.family);
    ASSERT_NE(window->snapshot(), nullptr);
    const User user(*window);

    c.act(user);
    if (c.also) {
        c.also(user);
    }
    // Cases without a plan end here, after their extra checks, and no plan is built for them.
    if (!c.plan) {
        EXPECT_FALSE(window->_has_staged_changes());
        return;
    }
    const EditPlan plan = window->_build_edit_plan();
    EXPECT_EQ(plan.edits(), *c.plan);
    // The plan is tied to the loaded bytes by their SHA256, so it can't pass for a plan made from
    // another save.
    EXPECT_EQ(plan.source().sha256(), window->snapshot()->info.sha256);
    const auto& snapshot = *window->snapshot();
    // The core gets the same catalogs the window used, because additions, upgrades and factions
    // are named by catalog keys. An exception from prepare fails the case.
    const PreparedEdit prepared = core_->prepare(
        snapshot.data, plan,
        {.source_name = path_.string(), .catalog = snapshot.catalog, .game_catalog = snapshot.game_catalog});
    // The core must carry the plan through unchanged, without dropping or adjusting an entry.
    EXPECT_EQ(prepared.plan(), plan);
}

// Case names replace the default numbers, giving names that end in "/CopMoney" and can be used in
// a test filter.
INSTANTIATE_TEST_SUITE_P(EveryEdit, MainWindowEditing, ::testing::ValuesIn(edit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// This test takes no parameter, so it has a suite apart from the table-driven one.
class MainWindowEditingOrder : public EditingWindow, public ::testing::Test {};

TEST_F(MainWindowEditingOrder, StagedValuesStayOnTheirItemsThroughSortingAndFiltering) {
    const auto window = open(Family::cop);
    ASSERT_NE(window->snapshot(), nullptr);
    const User user(*window);
    auto* view = window->findChild<InventoryView*>();
    QTableView* table = view->table();

    // Staged while the table is sorted by name, backwards.
    table->sortByColumn(InventoryTableModel::NAME_COLUMN, Qt::DescendingOrder);
    // In the reversed view an item's row differs from its place in the save, so a value staged by
    // row number would land on the wrong item.
    user.select_item(AMMO);
    user.type(user.field<QSpinBox>("Новое количество"), "45");
    user.click("Застейджить количество");
    user.select_item(OUTFIT);
    user.type(user.field<QDoubleSpinBox>("Прочность"), "25");
    user.click("Застейджить прочность");

    // Reads the visible rows into a map from handle to count and condition text. Keyed by handle,
    // the result is the same in any sort order, and a row hidden by a filter is missing from it.
    const auto shown = [&] {
        std::map<ItemHandle, std::pair<std::string, std::string>> rows;
        for (int row = 0; row < view->proxy()->rowCount(); ++row) {
            const auto cell = [&](int column) {
                return view->proxy()->index(row, column).data().toString().toStdString();
            };
            rows[view->proxy()->item_at(row)->handle] = {cell(InventoryTableModel::COUNT_COLUMN),
                                                         cell(InventoryTableModel::CONDITION_COLUMN)};
        }
        return rows;
    };
    // Only the changed rows, sorted by count: each keeps its own staged value.
    user.find<QCheckBox>("inventoryChangedOnly")->setChecked(true);
    table->sortByColumn(InventoryTableModel::COUNT_COLUMN, Qt::AscendingOrder);
    const auto changed = shown();
    // Two items were staged, so two rows remain. The test stops here otherwise, because at()
    // throws for a missing handle.
    ASSERT_EQ(changed.size(), 2U);
    EXPECT_THAT(changed.at(AMMO).first, HasSubstr("45"));
    EXPECT_THAT(changed.at(OUTFIT).second, HasSubstr("25.0%"));
    // The outfit's count must not show the ammo's 45, as it would if staged values stayed with
    // rows while the sorting moved the items.
    EXPECT_THAT(changed.at(OUTFIT).first, ::testing::Not(HasSubstr("45")));

    // A search that hides the outfit, then every row again: the plan never moved.
    user.find<QCheckBox>("inventoryChangedOnly")->setChecked(false);
    // Typed key by key with no Enter, so the filter has to follow the text as it changes.
    QTest::keyClicks(user.find<QLineEdit>("inventorySearch"), "ammo");
    EXPECT_EQ(shown().count(OUTFIT), 0U);
    user.find<QLineEdit>("inventorySearch")->clear();
    EXPECT_THAT(shown().at(AMMO).first, HasSubstr("45"));
    // Sorting and filtering change the view alone: the plan still holds 45 for the ammo and 0.25
    // for the outfit.
    EXPECT_EQ(window->_build_edit_plan().edits(),
              (EditPlanEdits{.stacks = {{AMMO, 45}}, .durability = {{.handle = OUTFIT, .condition = 0.25}}}));
}

}  // namespace
}  // namespace tarvelle
