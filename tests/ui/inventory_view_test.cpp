// The inventory tab driven as a user does: sort by a header, type a search, click a row, type a value,
// press a button; and what the window's flags, reasons and staged maps make it show.

#include "ui/inventory_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "tests/ui/qstring_printer.hpp"
#include "tests/ui/qt_application.hpp"

namespace tarvelle {
namespace {

using test::Application;
using Model = InventoryTableModel;

// The handles are the identity that ties everything together: the staged maps, the expected
// signals and the row lookups are all keyed by them. The numbers follow neither the order in which
// fixture() lists the items nor their place in the grid, so a test that mixed up a row number with
// a handle would fail. A new item needs a handle of its own, since shown_row() returns the first
// match.
constexpr ItemHandle STACK = 0x30;      // a S.T.A.L.K.E.R. 2 stack whose count can change
constexpr ItemHandle SINGLE = 0x20;     // count 1
constexpr ItemHandle ODD_KIND = 0x10;   // a stack of an unconfirmed kind
constexpr ItemHandle RIFLE = 0x2;       // X-Ray: condition, upgrades, slot 2, removable
constexpr ItemHandle PISTOL = 0x4;      // X-Ray: condition, belt, removable
constexpr ItemHandle CARTRIDGES = 0x3;  // X-Ray: in the rucksack, not removable

// The row counts and sort positions in the tests are worked out from these six items. Three are in
// the category Патроны and two in Оружие, so the search "wpn" leaves two rows. Adding an item, or
// changing a count, a category or a key here, shifts those numbers.
std::vector<InventoryItem> fixture() {
    std::vector<InventoryItem> items;
    // The one item with an editable count. Its limit of 120 appears in the status text, and its
    // type key is hexadecimal, which the details line shows as 0xA1F.
    items.push_back({.handle = STACK,
                     .x = 4,
                     .y = 1,
                     .width = 1,
                     .height = 1,
                     .count = 2,
                     .total_weight = 1.0,
                     .unit_weight = 0.5,
                     .kind_code = 5,
                     .category = "Патроны",
                     .type_key = "A1F",
                     .editable_count = true,
                     .count_max = 120,
                     .remove_editable = true});
    // With a count of 1 and no editable_count this item is the read-only case whose reason is the
    // count itself.
    items.push_back({.handle = SINGLE,
                     .x = 3,
                     .y = 0,
                     .count = 1,
                     .kind_code = 4,
                     .category = "Медицина",
                     .type_key = "C02",
                     .remove_editable = true});
    // It holds the same count, 2, as STACK, but without editable_count, so the reason shown for it
    // has to come from its kind code. It also shares STACK's category, so a search by category
    // keeps both rows.
    items.push_back({.handle = ODD_KIND,
                     .x = 0,
                     .y = 1,
                     .count = 2,
                     .kind_code = 2,
                     .category = "Патроны",
                     .type_key = "0B7",
                     .remove_editable = true});
    // The condition 0.8753 has more digits than the table and the field show: 87.53% appears as
    // 87.5%. The tests on unchanged values rest on that lost digit. The upgrade up_gone is left
    // out of upgrade_catalog() on purpose, to give the list an unknown ID.
    items.push_back({.handle = RIFLE,
                     .category = "Оружие",
                     .type_key = "wpn_ak74",
                     .display_name = "wpn_ak74",
                     .position_label = "экипировано (слот 2)",
                     .condition = 0.8753,
                     .condition_editable = true,
                     .upgrades = std::vector<std::string>{"up_scope", "up_gone"},
                     .upgrades_editable = true,
                     .placement_type = ItemPlacement::slot,
                     .placement_slot = 2,
                     .placement_editable = true,
                     .remove_editable = true});
    // It has no count and no upgrade vector, so it serves for the texts about values that were not
    // extracted. Its key wpn_pm is also in the item catalog, where it has a separate display name.
    items.push_back({.handle = PISTOL,
                     .category = "Оружие",
                     .type_key = "wpn_pm",
                     .display_name = "wpn_pm",
                     .position_label = "пояс",
                     .condition = 0.3,
                     .condition_editable = true,
                     .placement_type = ItemPlacement::belt,
                     .placement_editable = true,
                     .remove_editable = true});
    // It can be moved but not removed, and it brings its own reason for that. The placement is
    // already the rucksack, which lets a test choose the placement an item has now.
    items.push_back({.handle = CARTRIDGES,
                     .count = 30,
                     .kind_code = 7,
                     .category = "Патроны",
                     .type_key = "ammo_9x18_fmj",
                     .display_name = "ammo_9x18_fmj",
                     .position_label = "рюкзак",
                     .placement_type = ItemPlacement::ruck,
                     .placement_editable = true,
                     .remove_editable = false,
                     .remove_reason = "Только чтение: патроны внутри оружия"});
    return items;
}

// The weapon is put in before the ammunition although its key sorts later, so a list that kept the
// catalog's order would fail the check for ammo_9x18_fmj at index 0. Only wpn_pm has a display
// name, which gives one entry with a name, "ПМ · wpn_pm", and one with the bare key.
ItemCatalogPtr item_catalog() {
    std::vector<ItemDefinition> items;
    items.emplace_back(ItemFields{.key = "wpn_pm", .display_name = "ПМ", .source = "test"});
    items.emplace_back(ItemFields{.key = "ammo_9x18_fmj", .source = "test", .serialization_family = "ammo"});
    return std::make_shared<const ItemCatalog>("cop", std::move(items));
}

// Two upgrades apply to wpn_ak74 and one to wpn_pm. The status text for the rifle must therefore
// say 2, not 3, which shows that the catalog is filtered by the item's key.
UpgradeCatalogPtr upgrade_catalog() {
    std::vector<UpgradeDefinition> upgrades;
    for (const char* key : {"up_scope", "up_barrel"}) {
        // For up_barrel the display name equals the key, and the list then shows just "up_barrel";
        // up_scope gets a name that differs.
        upgrades.emplace_back(UpgradeFields{.key = key,
                                            .display_name = std::string(key) == "up_scope" ? "Прицел" : key,
                                            .source = "test",
                                            .release_id = "cop",
                                            .applicable_item_keys = {"wpn_ak74"}});
    }
    upgrades.emplace_back(UpgradeFields{
        .key = "up_pm_grip", .source = "test", .release_id = "cop", .applicable_item_keys = {"wpn_pm"}});
    return std::make_shared<const UpgradeCatalog>("cop", std::move(upgrades));
}

// Public, as the case tables drive it from lambdas.
class Inventory : public ::testing::Test {
  public:
    // GoogleTest calls this before each test, and two of the case tables call it again for each
    // case. The assignment then replaces the whole view, so sort, search, selection and staged
    // maps start afresh, and pointers to children found earlier are dead.
    void SetUp() override {
        view_ = std::make_unique<InventoryView>();
        view_->resize(1300, 1000);
        view_->set_items(fixture());
        view_->set_editing_enabled(true);
        view_->set_catalog(item_catalog(), true);
        view_->set_remove_enabled(true);
        view_->set_durability_enabled(true);
        view_->set_upgrades_enabled(true, upgrade_catalog());
        view_->set_placement_enabled(true);
        view_->show();
        // Clicks are aimed at positions inside the table and its header, so the window has to be
        // on screen first. A failed ASSERT_ leaves only the function it stands in; called by hand
        // from a loop, this one does not stop the loop.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }

    // Looks a child up by object name and type at any depth. ASSERT_ macros need a function that
    // returns void, so a missing child is recorded with EXPECT_NE and null is returned. Renaming
    // an object in the view therefore breaks these tests at run time, not when compiling.
    template <typename T>
    T* find(const char* name) const {
        auto* found = view_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    [[nodiscard]] QString text_of(const char* label) const { return find<QLabel>(label)->text(); }

    // The row a user finds by the handle the table shows.
    [[nodiscard]] int shown_row(ItemHandle handle) const {
        // The table's model is the sorted and filtered one, so the row found is the one on screen
        // and goes stale with the next sort or filter. An item that is filtered out gives -1.
        const QString hex = QString::fromStdString(handle_hex(handle));
        const QAbstractItemModel* shown = view_->table()->model();
        for (int row = 0; row < shown->rowCount(); ++row) {
            if (shown->index(row, Model::HANDLE_COLUMN).data().toString() == hex) {
                return row;
            }
        }
        return -1;
    }
    // Selects by a real mouse click, and then checks that the view reports the same handle. This
    // is the step that would catch a view that takes a row of the shown table for a row of the
    // unsorted items.
    void click_row(ItemHandle handle) const {
        QTableView* table = view_->table();
        const int row = shown_row(handle);
        ASSERT_GE(row, 0) << handle;
        const QModelIndex index = table->model()->index(row, Model::NAME_COLUMN);
        // visualRect() is relative to the viewport, so a row outside it must be scrolled in before
        // its centre is taken, or the click would miss it.
        table->scrollTo(index);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
        ASSERT_EQ(view_->selected_handle(), handle);
    }
    // The middle of the section is used because the edges are grips for resizing.
    // sectionViewportPosition() already allows for horizontal scrolling. One click sorts by the
    // column, and a second on the same column turns the order round.
    void click_header(int column) const {
        QHeaderView* header = view_->table()->horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }
    // Key by key; QTest's own typing knows only Latin-1 keys.
    static void keys(QWidget* widget, const QString& text) {
        // Each QChar is one UTF-16 unit, which is a whole letter for the Cyrillic and Latin text
        // used here. The key code is unknown and the widget takes the character from the event's
        // text.
        for (const QChar c : text) {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    // Typing replaces the selected old text. With an empty string no key is sent, so the old text
    // stays; to empty the field a test calls clear() or presses Escape.
    void search(const QString& text) const {
        QLineEdit* field = find<QLineEdit>("inventorySearch");
        field->selectAll();
        keys(field, text);
    }
    // selectAll() on a spin box leaves out prefix and suffix, so only the number is replaced. No
    // Enter is sent: what was typed must count as soon as a button is pressed.
    void type(const char* field, const QString& text) const {
        auto* box = find<QAbstractSpinBox>(field);
        box->setFocus();
        box->selectAll();
        keys(box, text);
    }
    // A click on a disabled button does nothing, and the test would then only report a missing
    // signal. Asserting the state first names the real cause. Where a disabled button is to be
    // clicked on purpose, the test calls mouseClick itself.
    void press(const char* name) const {
        auto* button = find<QPushButton>(name);
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Picks the entry by its full text, so the wording of the list is checked as well. findText()
    // gives -1 for a text that is not there.
    void choose(const char* combo, const QString& entry) const {
        auto* box = find<QComboBox>(combo);
        const int at = box->findText(entry);
        ASSERT_GE(at, 0) << entry.toStdString();
        box->setCurrentIndex(at);
    }
    // Space flips the check mark of the current item, so the same call ticks or unticks depending
    // on the state before. Requiring exactly one match also catches an upgrade that is listed
    // twice.
    void toggle_upgrade(const QString& label) const {
        auto* list = find<QListWidget>("upgradeList");
        const auto found = list->findItems(label, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << label.toStdString();
        list->setFocus();
        list->setCurrentItem(found.front());
        QTest::keyClick(list, Qt::Key_Space);
    }
    // Spin boxes read numbers in the locale's form, so "87" and "5" must become 87.5 or 87,5
    // depending on where the test runs.
    static QString decimal(const char* whole, const char* fraction) {
        return QString::fromLatin1(whole) + QLocale().decimalPoint() + QString::fromLatin1(fraction);
    }

    // Declared before view_, so it is destroyed after it. Qt widgets must not outlive the
    // application object.
    Application app_;
    std::unique_ptr<InventoryView> view_;
};

// Uses TEST and a view of its own, because the fixture's SetUp() would already have filled the
// view and allowed editing. The view is neither shown nor given any items here.
TEST(InventoryView, BeforeTheFirstSnapshotEveryEditorIsShutAndSaysWhatItIsFor) {
    const Application app;
    const InventoryView view;
    const std::pair<const char*, const char*> labels[] = {
        {"inventoryDetails", "Строка не выбрана"},
        {"inventoryStatus", "Выбери строку; неподтверждённые записи остаются read-only."},
        {"conditionStatus", "Для оружия и экипировки с подтверждённым condition доступно изменение 0…100%."},
        {"placementStatus",
         "Для оригинальной трилогии позиция доступна только при точном client-data anchor."},
        {"upgradesStatus", "Для ЧН вектора улучшений нет; для ЧС/ЗП нужен официальный каталог."},
        {"catalogStatus", "Открой оригинальный игровой сейв, чтобы загрузить каталог."},
    };
    for (const auto& [name, expected] : labels) {
        const auto* label = view.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QString::fromUtf8(expected)) << name;
    }
    for (const char* name :
         {"countField", "stageCountButton", "clearSelectedButton", "clearAllButton", "removeButton",
          "conditionField", "stageConditionButton", "clearConditionButton", "placementList",
          "stagePlacementButton", "clearPlacementButton", "upgradeList", "stageUpgradesButton",
          "clearUpgradesButton", "addQuantityField", "stageAddButton"}) {
        const auto* widget = view.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_FALSE(widget->isEnabled()) << name;
    }
    EXPECT_EQ(view.findChild<QPushButton*>(QStringLiteral("removeButton"))->text(), "Удалить из инвентаря");
    EXPECT_EQ(view.findChild<QSpinBox*>(QStringLiteral("countField"))->value(), 1);
    EXPECT_EQ(view.table()->model()->rowCount(), 0);
}

TEST_F(Inventory, EveryRequestCarriesTheHandleOfTheClickedRowUnderAnySortAndFilter) {
    using Signal = std::function<std::unique_ptr<QSignalSpy>(InventoryView*)>;
    // Each signal has its own member pointer type, so the spy is made by a function whose type is
    // the same for all cases. It cannot be made in the table itself, because the view it must
    // watch is created later, by SetUp() inside the loop.
    const auto spy = [](auto signal) -> Signal {
        return [signal](InventoryView* view) { return std::make_unique<QSignalSpy>(view, signal); };
    };
    // One request of the view: narrow the table with search, click the row of handle, do act, then
    // compare the arguments of signal with expected. Clear all and add carry no handle; their rows
    // are clicked just the same, to show that the selection does not leak into the request.
    struct Case {
        const char* name;
        const char* search;
        ItemHandle handle;
        std::function<void(Inventory&)> act;
        Signal signal;
        QVariantList expected;
    };
    const Case cases[] = {
        {"stage count",
         "патр",
         STACK,
         [](Inventory& t) {
             t.type("countField", "7");
             t.press("stageCountButton");
         },
         spy(&InventoryView::stage_requested),
         {STACK, qint64{7}}},
        {"clear count",
         "патр",
         STACK,
         [](Inventory& t) {
             // Something has to be staged for the item first, as press() insists on an enabled
             // button.
             t.view_->set_staged_counts({{STACK, 5}});
             t.press("clearSelectedButton");
         },
         spy(&InventoryView::clear_selected_requested),
         {STACK}},
        {"clear all",
         "",
         PISTOL,
         [](Inventory& t) {
             t.view_->set_clear_all_enabled(true);
             t.press("clearAllButton");
         },
         spy(&InventoryView::clear_all_requested),
         {}},
        {"remove",
         "wpn",
         PISTOL,
         [](Inventory& t) { t.press("removeButton"); },
         spy(&InventoryView::remove_selected_requested),
         {PISTOL}},
        {"stage durability",
         "wpn",
         PISTOL,
         [](Inventory& t) {
             // The field holds percent and the signal a fraction: 45 typed gives 0.45.
             t.type("conditionField", "45");
             t.press("stageConditionButton");
         },
         spy(&InventoryView::durability_stage_requested),
         {PISTOL, 0.45}},
        {"clear durability",
         "wpn",
         PISTOL,
         [](Inventory& t) {
             t.view_->set_staged_durability({{PISTOL, 0.6}});
             t.press("clearConditionButton");
         },
         spy(&InventoryView::durability_clear_requested),
         {PISTOL}},
        {"stage a slot",
         "wpn",
         PISTOL,
         [](Inventory& t) {
             // A slot request carries its number as an optional, here 5. The rucksack case below
             // expects the same argument without a value, so the receiver can tell a place without
             // a slot number from a slot.
             t.choose("placementList", "Слот 5");
             t.press("stagePlacementButton");
         },
         spy(&InventoryView::placement_stage_requested),
         {PISTOL, QString("slot"), QVariant::fromValue(std::optional<qint64>(5))}},
        {"stage the rucksack",
         "wpn",
         RIFLE,
         [](Inventory& t) {
             t.choose("placementList", "Рюкзак");
             t.press("stagePlacementButton");
         },
         spy(&InventoryView::placement_stage_requested),
         {RIFLE, QString("ruck"), QVariant::fromValue(std::optional<qint64>())}},
        {"stage the own placement",
         "патр",
         CARTRIDGES,
         [](Inventory& t) {
             // The cartridges already lie in the rucksack. Staging the place an item has now would
             // be no change, so the view asks to clear the staged placement instead of staging
             // one.
             t.choose("placementList", "Рюкзак");
             t.press("stagePlacementButton");
         },
         spy(&InventoryView::placement_clear_requested),
         {CARTRIDGES}},
        {"clear placement",
         "wpn",
         RIFLE,
         [](Inventory& t) {
             t.view_->set_staged_placements({{RIFLE, {.type = "belt"}}});
             t.press("clearPlacementButton");
         },
         spy(&InventoryView::placement_clear_requested),
         {RIFLE}},
        {"stage upgrades",
         "wpn",
         RIFLE,
         [](Inventory& t) {
             // The rifle starts with up_scope and up_gone ticked. Unticking up_gone and ticking
             // up_barrel leaves up_scope and up_barrel, and the request carries that whole new
             // list, not the two changes.
             t.toggle_upgrade("Неизвестный ID · up_gone");
             t.toggle_upgrade("up_barrel");
             t.press("stageUpgradesButton");
         },
         spy(&InventoryView::upgrades_stage_requested),
         {RIFLE, QStringList{"up_scope", "up_barrel"}}},
        {"clear upgrades",
         "wpn",
         RIFLE,
         [](Inventory& t) {
             t.view_->set_staged_upgrades({{RIFLE, {"up_scope"}}});
             t.press("clearUpgradesButton");
         },
         spy(&InventoryView::upgrades_clear_requested),
         {RIFLE}},
        {"add",
         "",
         PISTOL,
         [](Inventory& t) {
             // The entry shows name and key, but the request carries the key alone, wpn_pm.
             t.choose("addItemList", "ПМ · wpn_pm");
             t.type("addQuantityField", "3");
             t.press("stageAddButton");
         },
         spy(&InventoryView::add_requested),
         {QString("wpn_pm"), qint64{3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Name, descending: the parser's order and the default order both differ from it.
        click_header(Model::NAME_COLUMN);
        click_header(Model::NAME_COLUMN);
        // Asserted so that the case cannot pass with the table in its default order, where a wrong
        // mapping from row to item might go unseen.
        ASSERT_EQ(view_->proxy()->sortColumn(), Model::NAME_COLUMN);
        ASSERT_EQ(view_->proxy()->sortOrder(), Qt::DescendingOrder);
        search(QString::fromUtf8(c.search));
        click_row(c.handle);
        // The spy starts after the row click and before the action, so the count of exactly one
        // covers what the button press causes.
        const auto signal = c.signal(view_.get());
        c.act(*this);
        ASSERT_EQ(signal->count(), 1);
        const QVariantList got = signal->takeFirst();
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype at = 0; at < got.size(); ++at) {
            // The type of the expected value picks the comparison, because toString() would hide
            // differences: an optional has no text form and a list of two strings gives an empty
            // one, so unequal values would compare as equal.
            if (c.expected[at].metaType() == QMetaType::fromType<std::optional<qint64>>()) {
                EXPECT_EQ(got[at].value<std::optional<qint64>>(),
                          c.expected[at].value<std::optional<qint64>>());
            } else if (c.expected[at].metaType() == QMetaType::fromType<QStringList>()) {
                EXPECT_EQ(got[at].toStringList(), c.expected[at].toStringList());
            } else if (c.expected[at].metaType() == QMetaType::fromType<double>()) {
                EXPECT_DOUBLE_EQ(got[at].toDouble(), c.expected[at].toDouble());
            } else {
                // Handles and quantities are compared as text, so it does not matter which integer
                // type the signal uses.
                EXPECT_EQ(got[at].toString(), c.expected[at].toString()) << at;
            }
        }
    }
}

TEST_F(Inventory, StagedValuesShowOnTheirOwnRowsAfterSortingAndFiltering) {
    // Three kinds of staged value go to three different items, so a value drawn on the wrong row
    // would show up in one of the cells below.
    view_->set_staged_counts({{STACK, 5}});
    view_->set_staged_durability({{RIFLE, 0.5}});
    view_->set_staged_placements({{CARTRIDGES, {.type = "slot", .slot = 3}}});
    click_header(Model::COUNT_COLUMN);
    click_header(Model::COUNT_COLUMN);
    const QAbstractItemModel* shown = view_->table()->model();
    const auto cell = [&](ItemHandle handle, int column, int role = Qt::DisplayRole) {
        return shown->index(shown_row(handle), column).data(role);
    };
    // Descending by the staged 5: after the two without a count and the 30 cartridges.
    EXPECT_EQ(shown_row(STACK), 3);
    // Sorting goes by the staged value: descending gives the rifle and the pistol without a count,
    // then 30, 5, 2 and 1, which puts STACK at row 3. By its stored 2 it would tie with ODD_KIND.
    EXPECT_EQ(cell(STACK, Model::COUNT_COLUMN).toString(), "2 → 5");
    EXPECT_EQ(cell(ODD_KIND, Model::COUNT_COLUMN).toString(), "2");
    EXPECT_EQ(cell(RIFLE, Model::CONDITION_COLUMN).toString(), "87.5% → 50.0%");
    EXPECT_EQ(cell(CARTRIDGES, Model::POSITION_COLUMN).toString(), "экипировано (слот 3)");

    // The three items with something staged remain: STACK, RIFLE and CARTRIDGES.
    find<QCheckBox>("inventoryChangedOnly")->click();
    EXPECT_EQ(shown->rowCount(), 3);
    // The filter is already on, so the fourth row must appear from the new map alone, without
    // another click.
    view_->set_staged_upgrades({{PISTOL, {"up_pm_grip"}}});
    EXPECT_EQ(shown->rowCount(), 4);
    EXPECT_TRUE(cell(STACK, 0, Qt::BackgroundRole).isValid());
    // Staged upgrades make the pistol count as changed for the filter, yet its first column gets
    // no background, unlike that of STACK with its staged count.
    EXPECT_FALSE(cell(PISTOL, 0, Qt::BackgroundRole).isValid());
    // Search and filter work together: of the four changed rows only the rifle and the pistol
    // match. The pistol's condition shows one value without an arrow, as only its upgrades are
    // staged.
    search("wpn");
    EXPECT_EQ(shown->rowCount(), 2);
    EXPECT_EQ(cell(RIFLE, Model::CONDITION_COLUMN).toString(), "87.5% → 50.0%");
    EXPECT_EQ(cell(PISTOL, Model::CONDITION_COLUMN).toString(), "30.0%");
}

TEST_F(Inventory, TheEditorsShowWhatTheWindowAllowsAndWhy) {
    struct Case {
        const char* name;
        std::function<void(InventoryView&)> setup;
        ItemHandle handle;
        const char* label;
        const char* expected;
        const char* field;  // disabled for this item
    };
    const Case cases[] = {
        {"counts off",
         [](InventoryView& v) {
             // The window's refusal outranks the item's own permission: STACK has an editable
             // count, but the field is shut and the window's reason replaces the usual text. The
             // next case shows that the details line is not affected.
             v.set_editing_enabled(false, "Только чтение: формат не разрешает редактирование количества");
         },
         STACK, "inventoryStatus", "Только чтение: формат не разрешает редактирование количества",
         "countField"},
        {"counts off, details still shown",
         [](InventoryView& v) {
             v.set_editing_enabled(false, "Только чтение: формат не разрешает редактирование количества");
         },
         STACK, "inventoryDetails", "0x00000030 • type-key 0xA1F • позиция 4,1 • Патроны", "countField"},
        {"count 1", [](InventoryView&) {}, SINGLE, "inventoryStatus", "Только чтение: count=1", "countField"},
        {"odd kind", [](InventoryView&) {}, ODD_KIND, "inventoryStatus", "Только чтение: неизвестный kind=2",
         "countField"},
        {"no count", [](InventoryView&) {}, PISTOL, "inventoryStatus", "Только чтение: count не извлечён",
         "countField"},
        {"editable count", [](InventoryView&) {}, STACK, "inventoryStatus",
         "Можно изменить количество: 2 → 2 (допустимо 1..120; bytes пока не изменены)", nullptr},
        {"not removable", [](InventoryView&) {}, CARTRIDGES, "inventoryStatus",
         "Только чтение: патроны внутри оружия", "removeButton"},
        {"details", [](InventoryView&) {}, STACK, "inventoryDetails",
         "0x00000030 • type-key 0xA1F • позиция 4,1 • Патроны", nullptr},
        // A section name is no hexadecimal key.
        {"details of an X-Ray item", [](InventoryView&) {}, PISTOL, "inventoryDetails",
         "0x00000004 • type-key wpn_pm • позиция пояс • Оружие", nullptr},
        {"durability off",
         [](InventoryView& v) {
             v.set_durability_enabled(false,
                                      "Только чтение: правка прочности не подтверждена для этого релиза");
         },
         PISTOL, "conditionStatus", "Только чтение: правка прочности не подтверждена для этого релиза",
         "conditionField"},
        {"durability experimental",
         [](InventoryView& v) {
             // A reason passed together with true is a note and no refusal: it stands in front of
             // the usual status text, and the field stays open.
             v.set_durability_enabled(
                 true, "Экспериментально: STATE/UPDATE/client-data mirrors; backup обязателен");
         },
         PISTOL, "conditionStatus",
         "Экспериментально: STATE/UPDATE/client-data mirrors; backup обязателен; STATE f32 + UPDATE q8 + "
         "client-data mirror; bytes пока не изменены.",
         nullptr},
        {"no condition", [](InventoryView&) {}, STACK, "conditionStatus",
         "Только чтение: condition для этого объекта не разобран.", "conditionField"},
        {"placement off",
         [](InventoryView& v) {
             v.set_placement_enabled(false, "Только чтение: правка позиции не подтверждена для этого релиза");
         },
         PISTOL, "placementStatus", "Только чтение: правка позиции не подтверждена для этого релиза",
         "placementList"},
        {"placement on", [](InventoryView&) {}, RIFLE, "placementStatus",
         "Экспериментально: client-data SInvItemPlace; backup обязателен. Текущее: Слот 2; bytes пока не "
         "изменены.",
         nullptr},
        {"no placement", [](InventoryView&) {}, STACK, "placementStatus",
         "Только чтение: точный client-data place для этого предмета не разобран.", "placementList"},
        {"no upgrade catalog",
         [](InventoryView& v) {
             // The flag alone is not enough. Without a catalog the list stays shut although
             // editing is allowed, and the reason passed along is shown.
             v.set_upgrades_enabled(
                 true, nullptr,
                 "Добавление/удаление улучшений доступно только для официального каталога ЧС/ЗП");
         },
         RIFLE, "upgradesStatus",
         "Добавление/удаление улучшений доступно только для официального каталога ЧС/ЗП", "upgradeList"},
        {"upgrades on", [](InventoryView&) {}, RIFLE, "upgradesStatus",
         "Экспериментально: STATE m_upgrades vector; backup обязателен. Официальных вариантов для wpn_ak74: "
         "2; "
         "bytes пока не изменены.",
         nullptr},
        {"no upgrade vector", [](InventoryView&) {}, PISTOL, "upgradesStatus",
         "Только чтение: m_upgrades отсутствует или не разобран для этого объекта.", "upgradeList"},
        {"refused request",
         [](InventoryView& v) {
             // The message takes the place of the status text for the selected item.
             v.show_editability_message("Новое количество отклонено: допустимый диапазон 1..120");
         },
         STACK, "inventoryStatus", "Новое количество отклонено: допустимый диапазон 1..120", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        click_row(c.handle);
        // Runs after the click on purpose: a change of permissions must reach the editors of an
        // item that is already selected, without selecting it again.
        c.setup(*view_);
        EXPECT_EQ(text_of(c.label), QString::fromUtf8(c.expected));
        if (c.field != nullptr) {
            EXPECT_FALSE(find<QWidget>(c.field)->isEnabled());
        }
    }
}

TEST_F(Inventory, TheCountFieldShowsTheCountOfAReadOnlyItemAndTheStagedOneOfAnEditableItem) {
    click_row(SINGLE);
    EXPECT_EQ(find<QSpinBox>("countField")->value(), 1);
    // Staged while SINGLE is selected, so the 9 has to be picked up when STACK is clicked. The
    // status then shows the stored and the staged count, 2 → 9.
    view_->set_staged_counts({{STACK, 9}});
    click_row(STACK);
    EXPECT_EQ(find<QSpinBox>("countField")->value(), 9);
    EXPECT_EQ(text_of("inventoryStatus"),
              "Можно изменить количество: 2 → 9 (допустимо 1..120; bytes пока не изменены)");
    // The field can thus hold more than the 120 that STACK allows; the item's own range stands in
    // the status text.
    EXPECT_EQ(find<QSpinBox>("countField")->maximum(), 1000000);  // the largest count_max of all items
    EXPECT_TRUE(find<QPushButton>("clearSelectedButton")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("clearAllButton")->isEnabled());
    // The map passed in replaces the old one, so an empty map means that no count is staged and
    // the button shuts.
    view_->set_staged_counts({});
    EXPECT_FALSE(find<QPushButton>("clearAllButton")->isEnabled());
    // The window's own enabling covers what the count map cannot know.
    view_->set_clear_all_enabled(true);
    EXPECT_TRUE(find<QPushButton>("clearAllButton")->isEnabled());
}

TEST_F(Inventory, TheRemoveButtonFollowsTheRemovedHandles) {
    click_row(RIFLE);
    auto* remove = find<QPushButton>("removeButton");
    EXPECT_EQ(remove->text(), "Удалить из инвентаря");
    // The button must follow the map at once for the row already selected. The pistol is in the
    // map with false, which shows that the value decides and not the mere presence of a handle.
    view_->set_removed_handles({{RIFLE, true}, {PISTOL, false}});
    EXPECT_EQ(remove->text(), "Отменить удаление");
    click_row(PISTOL);
    EXPECT_EQ(remove->text(), "Удалить из инвентаря");
    view_->set_remove_enabled(false, "Формат не разрешает удаление предметов");
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(remove->toolTip(), "Формат не разрешает удаление предметов");
}

// The field shows 87.5 for a stored 87.53%. If the view compared or sent the shown number, just
// pressing the button would stage 0.875 and change the item without the user having asked for it.
TEST_F(Inventory, LeavingTheConditionUnchangedStagesNothingAndGoingBackSendsTheStoredValue) {
    QSignalSpy staged(view_.get(), &InventoryView::durability_stage_requested);
    click_row(RIFLE);
    auto* field = find<QDoubleSpinBox>("conditionField");
    EXPECT_DOUBLE_EQ(field->value(), 87.5);
    // Into the field and out again, Enter included, then the button: nothing changed, nothing asked.
    field->setFocus();
    // Enter and the loss of focus both make a spin box read its own text again, which is where the
    // rounded 87.5 could take the place of the stored value.
    QTest::keyClick(field, Qt::Key_Return);
    view_->table()->setFocus();
    press("stageConditionButton");
    EXPECT_EQ(staged.count(), 0);

    type("conditionField", "50");
    press("stageConditionButton");
    ASSERT_EQ(staged.count(), 1);
    EXPECT_DOUBLE_EQ(staged.takeFirst().at(1).toDouble(), 0.5);

    // The view only asks; the staged value comes back through this setter, which the test calls in
    // place of the window. With the field now at the staged 50%, pressing again changes nothing
    // and must send nothing.
    view_->set_staged_durability({{RIFLE, 0.5}});
    EXPECT_DOUBLE_EQ(field->value(), 50.0);
    press("stageConditionButton");
    EXPECT_EQ(staged.count(), 0);

    // Typing the shown form of the stored value asks for the stored value itself.
    type("conditionField", decimal("87", "5"));
    press("stageConditionButton");
    ASSERT_EQ(staged.count(), 1);
    // Compared exactly and not with EXPECT_DOUBLE_EQ: going back must give the stored 0.8753
    // itself, not 0.875 worked out from the typed 87.5.
    EXPECT_EQ(staged.takeFirst().at(1).toDouble(), 0.8753);
}

TEST_F(Inventory, KeyboardShortcuts) {
    // hasFocus() is true only in the active window, and shortcuts need one as well, so being shown
    // is not enough for this test.
    view_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    QSignalSpy removed(view_.get(), &InventoryView::remove_selected_requested);
    auto* field = find<QLineEdit>("inventorySearch");
    QTableView* table = view_->table();

    table->setFocus();
    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClicks(field, "wpn");
    EXPECT_EQ(table->model()->rowCount(), 2);
    // With the cursor at the start, Delete takes the "w" away and leaves "pn". Were the key taken
    // as a removal instead, the text would stay whole.
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Delete);  // edits the text, removes nothing
    EXPECT_EQ(field->text(), "pn");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(table->model()->rowCount(), 6);

    struct Case {
        ItemHandle handle;
        bool removal_allowed;
        int requests;
    };
    // A removable item, an item that cannot be removed, and a removable item while the window
    // forbids removal. The first case expects exactly one request, so one sent by the Delete key
    // in the search field above would be counted here too.
    for (const Case& c : {Case{PISTOL, true, 1}, Case{CARTRIDGES, true, 0}, Case{RIFLE, false, 0}}) {
        view_->set_remove_enabled(c.removal_allowed);
        click_row(c.handle);
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Delete);
        EXPECT_EQ(removed.count(), c.requests) << c.handle;
        if (c.requests > 0) {
            // Taking the signal out empties the spy, so the next case counts from zero again.
            EXPECT_EQ(removed.takeFirst().at(0).toUInt(), c.handle);
        }
    }
}

TEST_F(Inventory, EveryEditorFieldIsNamedByItsLabel) {
    const std::pair<const char*, const char*> fields[] = {
        {"countField", "Новое количество"}, {"conditionField", "Прочность"},
        {"placementList", "Позиция"},       {"upgradeList", "Улучшения"},
        {"addItemList", "Предмет"},         {"addQuantityField", "Количество"},
    };
    for (const auto& [name, label] : fields) {
        // Each field is checked twice: a label must have it as its buddy, and its accessible name,
        // the one a screen reader speaks, must be the same text. The label's text is compared as
        // it stands, so a mnemonic "&" in it would fail the check.
        auto* field = find<QWidget>(name);
        const auto labels = view_->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) {
            return l->buddy() == field && l->text() == QString::fromUtf8(label);
        })) << name;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(accessible, nullptr) << name;
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(label)) << name;
    }
}

TEST_F(Inventory, TheAddBoxWithoutACatalogShowsTheReasonAndStaysShut) {
    struct Case {
        ItemCatalogPtr catalog;
        bool enabled;
        const char* reason;
        const char* status;
        int entries;
        bool can_add;
    };
    // The cases run on one view without a new SetUp(), so each also shows that set_catalog()
    // replaces what the case before it left. The third fills the list with two entries but keeps
    // adding shut.
    const Case cases[] = {
        {nullptr, true, "Добавление доступно только для официального каталога выбранной игры",
         "Добавление доступно только для официального каталога выбранной игры", 0, false},
        {nullptr, false, "", "Официальный каталог выбранной игры не найден; добавление отключено.", 0, false},
        {item_catalog(), false, "Формат не разрешает добавление предметов",
         "Формат не разрешает добавление предметов", 2, false},
        {item_catalog(), true, "", "Загружено определений: 2", 2, true},
    };
    QSignalSpy added(view_.get(), &InventoryView::add_requested);
    auto* list = find<QComboBox>("addItemList");
    auto* button = find<QPushButton>("stageAddButton");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        view_->set_catalog(c.catalog, c.enabled, QString::fromUtf8(c.reason));
        EXPECT_EQ(text_of("catalogStatus"), QString::fromUtf8(c.status));
        EXPECT_EQ(list->count(), c.entries);
        // The case before the last leaves index 1 chosen. The button must still be shut after the
        // next set_catalog(), so a choice does not carry over to a newly set catalog.
        EXPECT_FALSE(button->isEnabled());  // nothing chosen yet
        if (c.entries > 0) {
            EXPECT_EQ(list->itemText(0), "ammo_9x18_fmj");  // by key, the name added only when it differs
            list->setCurrentIndex(1);
        }
        EXPECT_EQ(button->isEnabled(), c.can_add);
        EXPECT_EQ(find<QSpinBox>("addQuantityField")->isEnabled(), c.can_add);
        // Clicked in every case, enabled or not, and not through press(), which would assert. Only
        // the last case may add, hence the single signal after the loop, carrying the key of index
        // 1.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.takeFirst().at(0).toString(), "wpn_pm");
}

TEST_F(Inventory, TheSelectionFollowsTheHandle) {
    click_row(PISTOL);
    // The pistol is a weapon and its key is Latin, so this search hides its row. The editors stay
    // with it all the same, as the details line shows.
    search("патр");
    // Hidden by the search, still the item being edited.
    EXPECT_EQ(shown_row(PISTOL), -1);
    EXPECT_EQ(view_->selected_handle(), PISTOL);
    EXPECT_TRUE(text_of("inventoryDetails").startsWith("0x00000004"));
    find<QLineEdit>("inventorySearch")->clear();
    // When the row comes back, the table must mark it again, at whatever row the sort gives it
    // now.
    EXPECT_EQ(view_->table()->selectionModel()->currentIndex().row(), shown_row(PISTOL));
    click_header(Model::HANDLE_COLUMN);
    EXPECT_EQ(view_->selected_handle(), PISTOL);

    // A staged count change drops a selection whose row it hides.
    view_->set_staged_counts({{STACK, 5}});
    find<QCheckBox>("inventoryChangedOnly")->click();
    click_row(STACK);
    // Going from 5 to 6 leaves the item changed, so its row and the selection stay.
    view_->set_staged_counts({{STACK, 6}});
    EXPECT_EQ(view_->selected_handle(), STACK);
    // With no staged count STACK is no longer changed and the filter hides it. Unlike the search
    // above, this ends the selection, and the details go back to the text for no row.
    view_->set_staged_counts({});
    EXPECT_EQ(view_->selected_handle(), std::nullopt);
    EXPECT_EQ(text_of("inventoryDetails"), "Строка не выбрана");
}

TEST_F(Inventory, ANewSnapshotKeepsAnExistingCategoryAndResetsTheRest) {
    auto* category = find<QComboBox>("inventoryCategory");
    EXPECT_EQ(category->itemText(0), "Все");
    EXPECT_EQ(category->count(), 4);  // Все, Медицина, Оружие, Патроны
    choose("inventoryCategory", "Оружие");
    search("wpn_pm");
    click_row(PISTOL);
    // Nothing is staged, so the table is empty now. The two rows expected after the new snapshot
    // prove that this filter and the search were both reset.
    find<QCheckBox>("inventoryChangedOnly")->click();

    auto items = fixture();
    // Only STACK goes. The pistol is still in the new list, yet its selection must not survive the
    // snapshot.
    items.erase(items.begin());
    view_->set_items(items);
    EXPECT_EQ(category->currentText(), "Оружие");
    EXPECT_EQ(find<QLineEdit>("inventorySearch")->text(), "");
    EXPECT_FALSE(find<QCheckBox>("inventoryChangedOnly")->isChecked());
    EXPECT_EQ(view_->selected_handle(), std::nullopt);
    EXPECT_EQ(view_->table()->model()->rowCount(), 2);

    // Now no weapon is left, so the chosen category no longer exists and the list falls back to
    // Все. The remaining three items all show.
    std::erase_if(items, [](const InventoryItem& item) { return item.category == "Оружие"; });
    view_->set_items(items);
    EXPECT_EQ(category->currentText(), "Все");
    EXPECT_EQ(view_->table()->model()->rowCount(), static_cast<int>(items.size()));
}

}  // namespace
}  // namespace tarvelle
