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

#include "core/stalker2/stalker2_format.hpp"
#include "core/xray/xray_format.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_cop_sample.hpp"
#include "tests/ui/qt_application.hpp"
#include "ui/faction_view.hpp"
#include "ui/inventory_model.hpp"
#include "ui/inventory_view.hpp"
#include "ui/main_window.hpp"

namespace tarvelle {

// A failed plan comparison shows the entries, not bytes.
void PrintTo(const EditPlanEdits& edits, std::ostream* out) {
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
    for (const auto& e : edits.upgrades) {
        *out << "upgrades " << e.handle << '=';
        for (const auto& key : e.upgrade_keys) {
            *out << key << ',';
        }
        *out << ' ';
    }
    for (const auto& e : edits.placements) {
        *out << "placement " << e.handle << '=' << e.type << ':' << e.slot_id.value_or(-1) << ' ';
    }
    if (!edits.moves.empty() || !edits.attach.empty() || !edits.raw.empty()) {
        *out << "(moves, attachments or raw patches)";
    }
}

namespace {

namespace fs = std::filesystem;
using namespace test::cop_sample_ids;
using ::testing::HasSubstr;

enum class Family { cop, cop_without_catalogs, s2 };

// The window, and what a user does in it.
class User {
  public:
    explicit User(MainWindow& window) : window_(window) {}

    template <typename T>
    T* find(const char* name) const {
        T* found = window_.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QPushButton* button(const QString& text) const {
        for (QPushButton* candidate : window_.findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisibleTo(&window_)) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // The field a caption names, as assistive technology finds it.
    template <typename T>
    T* field(const QString& caption) const {
        for (QLabel* label : window_.findChildren<QLabel*>()) {
            if (label->text() == caption && label->buddy() != nullptr) {
                return qobject_cast<T*>(label->buddy());
            }
        }
        ADD_FAILURE() << "no field captioned " << caption.toStdString();
        return nullptr;
    }

    void section(int index) const {
        window_.findChildren<QPushButton*>(QStringLiteral("navButton"))[index]->click();
    }

    void click(QPushButton* target) const {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled()) << target->text().toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    }
    void click(const QString& text) const { click(button(text)); }
    void click_named(const char* name) const { click(find<QPushButton>(name)); }

    void type(QAbstractSpinBox* target, const QString& text) const {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled());
        target->setFocus();
        target->selectAll();
        QTest::keyClicks(target, text);
    }

    // Chooses the row of an item in the inventory table by clicking it.
    void select_item(ItemHandle handle) const {
        section(1);
        auto* view = window_.findChild<InventoryView*>();
        ASSERT_NE(view, nullptr);
        const auto row = view->proxy()->row_of(handle);
        ASSERT_TRUE(row) << "handle " << handle << " is not shown";
        QTableView* table = view->table();
        const QModelIndex index = table->model()->index(*row, 0);
        table->scrollTo(index);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
        ASSERT_EQ(view->selected_handle(), handle);
    }

    static void choose(QComboBox* combo, const QString& text) {
        ASSERT_NE(combo, nullptr);
        const int at = combo->findText(text, Qt::MatchContains);
        ASSERT_GE(at, 0) << text.toStdString();
        combo->setCurrentIndex(at);
    }

    void check_upgrade(const QString& key) const {
        auto* list = find<QListWidget>("upgradeList");
        const auto found = list->findItems(key, Qt::MatchContains);
        ASSERT_EQ(found.size(), 1) << key.toStdString();
        found.front()->setCheckState(Qt::Checked);
    }

    // The goodwill field and the button of one community's row.
    void stage_goodwill(const QString& key, const QString& value) const {
        auto* table = find<QTableWidget>("factionRelationsTable");
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, FactionView::FACTION)->text().contains(key)) {
                type(qobject_cast<QSpinBox*>(table->cellWidget(row, FactionView::WANTED)), value);
                click(qobject_cast<QPushButton*>(table->cellWidget(row, FactionView::ACTION)));
                return;
            }
        }
        ADD_FAILURE() << "no row for " << key.toStdString();
    }

    [[nodiscard]] QString inventory_status() const { return find<QLabel>("inventoryStatus")->text(); }

  private:
    MainWindow& window_;
};

struct EditCase {
    const char* name;
    Family family;
    std::function<void(const User&)> act;
    // Empty: nothing staged at the end.
    std::optional<EditPlanEdits> plan;
    std::function<void(const User&)> also{};
};

void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<EditCase> edit_cases() {
    const auto stage_money = [](const QString& value) {
        return [value](const User& user) {
            user.type(user.field<QSpinBox>("Новая сумма"), value);
            user.click("Застейджить баланс");
        };
    };
    const auto stage_count = [](ItemHandle handle, const QString& value) {
        return [handle, value](const User& user) {
            user.select_item(handle);
            user.type(user.field<QSpinBox>("Новое количество"), value);
            user.click("Застейджить количество");
        };
    };
    const auto stage_condition = [](ItemHandle handle, const QString& percent) {
        return [handle, percent](const User& user) {
            user.select_item(handle);
            user.type(user.field<QDoubleSpinBox>("Прочность"), percent);
            user.click("Застейджить прочность");
        };
    };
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
             user.select_item(RIFLE);
             user.field<QDoubleSpinBox>("Прочность")->setFocus();
             user.click("Застейджить прочность");
         },
         std::nullopt},
        {"CopPlacement", Family::cop,
         [](const User& user) {
             user.select_item(OUTFIT);
             User::choose(user.field<QComboBox>("Позиция"), "Пояс");
             user.click("Застейджить позицию");
         },
         EditPlanEdits{.placements = {{.handle = OUTFIT, .type = "belt"}}}},
        {"CopUpgradesKeepTheStoredOneTheCatalogLacks", Family::cop,
         [](const User& user) {
             user.select_item(RIFLE);
             user.check_upgrade("up_barrel");
             user.click("Застейджить улучшения");
         },
         EditPlanEdits{.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_sight", "up_barrel"}}}}},
        {"CopAddition", Family::cop, add_medkits,
         EditPlanEdits{.adds = {{.item_key = "medkit", .quantity = 2}}}},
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
             stage_condition(OUTFIT, "25")(user);
             user.click("Удалить из инвентаря");
         },
         EditPlanEdits{.detach = {{.handle = OUTFIT, .deep = true}}}},
        {"CopARemovedItemTakesNoOtherEdit", Family::cop,
         [=](const User& user) {
             remove(AMMO)(user);
             stage_count(AMMO, "45")(user);
         },
         EditPlanEdits{.detach = {{.handle = AMMO, .deep = true}}},
         [](const User& user) {
             EXPECT_EQ(user.inventory_status().toStdString(),
                       "ammo_9x19_fmj staged для удаления; сначала отмени удаление");
             EXPECT_EQ(user.button("Отменить удаление")->isEnabled(), true);
         }},
        {"CopEveryKindAtOnce", Family::cop,
         [=](const User& user) {
             stage_money("1")(user);
             stage_count(AMMO, "5")(user);
             stage_condition(OUTFIT, "100")(user);
             remove(MEDKIT)(user);
             User::choose(user.field<QComboBox>("Предмет"), "ammo_9x19_fmj");
             user.type(user.field<QSpinBox>("Количество"), "60");
             user.click("Застейджить добавление");
             user.select_item(RIFLE);
             User::choose(user.field<QComboBox>("Позиция"), "Рюкзак");
             user.click("Застейджить позицию");
             user.section(0);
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

// A window over one save of the family, with the tests' own catalogs for Call of Pripyat.
class EditingWindow {
  protected:
    std::unique_ptr<MainWindow> open(Family family) {
        path_ = temp_.path() / (family == Family::s2 ? "quick.sav" : "quick.scop");
        const Bytes bytes = family == Family::s2 ? test::S2SaveBuilder().file() : test::cop_sample().file();
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const auto catalog = family == Family::cop
                                 ? std::make_shared<const GameCatalog>(test::sample_game_catalog())
                                 : nullptr;
        core_ = std::make_shared<const EditorService>(EditorServiceOptions{
            .formats = {std::make_shared<Stalker2Format>(),
                        std::make_shared<XRayFormat>(COP_FORMAT, test::fixed_catalog_readers(catalog))}});
        auto window = std::make_unique<MainWindow>(
            core_, MainWindowOptions{.slot_discovery = [] { return SaveDiscovery{}; },
                                     .settings_path = temp_.path() / "settings.json",
                                     .installed_families = [] { return std::set<std::string>{}; }});
        window->show();
        window->_start_inspect(QString::fromStdString(path_.string()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->inspecting(); }, 20000));
        EXPECT_NE(window->snapshot(), nullptr);
        return window;
    }

    test::Application app_;
    test::ScopedStoredDecoder decoder_;
    test::TempDir temp_;
    fs::path path_;
    ServicePtr core_;
};

class MainWindowEditing : public EditingWindow, public ::testing::TestWithParam<EditCase> {};

TEST_P(MainWindowEditing, EndsInExactlyTheExpectedPlanThatTheCoreAccepts) {
    const EditCase& c = GetParam();
    const auto window = open(c.family);
    ASSERT_NE(window->snapshot(), nullptr);
    const User user(*window);

    c.act(user);
    if (c.also) {
        c.also(user);
    }
    if (!c.plan) {
        EXPECT_FALSE(window->_has_staged_changes());
        return;
    }
    const EditPlan plan = window->_build_edit_plan();
    EXPECT_EQ(plan.edits(), *c.plan);
    EXPECT_EQ(plan.source().sha256(), window->snapshot()->info.sha256);
    const auto& snapshot = *window->snapshot();
    const PreparedEdit prepared = core_->prepare(
        snapshot.data, plan,
        {.source_name = path_.string(), .catalog = snapshot.catalog, .game_catalog = snapshot.game_catalog});
    EXPECT_EQ(prepared.plan(), plan);
}

INSTANTIATE_TEST_SUITE_P(EveryEdit, MainWindowEditing, ::testing::ValuesIn(edit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class MainWindowEditingOrder : public EditingWindow, public ::testing::Test {};

TEST_F(MainWindowEditingOrder, StagedValuesStayOnTheirItemsThroughSortingAndFiltering) {
    const auto window = open(Family::cop);
    ASSERT_NE(window->snapshot(), nullptr);
    const User user(*window);
    auto* view = window->findChild<InventoryView*>();
    QTableView* table = view->table();

    // Staged while the table is sorted by name, backwards.
    table->sortByColumn(InventoryTableModel::NAME_COLUMN, Qt::DescendingOrder);
    user.select_item(AMMO);
    user.type(user.field<QSpinBox>("Новое количество"), "45");
    user.click("Застейджить количество");
    user.select_item(OUTFIT);
    user.type(user.field<QDoubleSpinBox>("Прочность"), "25");
    user.click("Застейджить прочность");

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
    ASSERT_EQ(changed.size(), 2U);
    EXPECT_THAT(changed.at(AMMO).first, HasSubstr("45"));
    EXPECT_THAT(changed.at(OUTFIT).second, HasSubstr("25.0%"));
    EXPECT_THAT(changed.at(OUTFIT).first, ::testing::Not(HasSubstr("45")));

    // A search that hides the outfit, then every row again: the plan never moved.
    user.find<QCheckBox>("inventoryChangedOnly")->setChecked(false);
    QTest::keyClicks(user.find<QLineEdit>("inventorySearch"), "ammo");
    EXPECT_EQ(shown().count(OUTFIT), 0U);
    user.find<QLineEdit>("inventorySearch")->clear();
    EXPECT_THAT(shown().at(AMMO).first, HasSubstr("45"));
    EXPECT_EQ(window->_build_edit_plan().edits(),
              (EditPlanEdits{.stacks = {{AMMO, 45}}, .durability = {{.handle = OUTFIT, .condition = 0.25}}}));
}

}  // namespace
}  // namespace tarvelle
