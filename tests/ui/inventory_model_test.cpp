// The inventory table under the filters and sorts a user applies: what each cell says, which rows
// are visible in which order, and that staged values stay on their handles throughout.

#include "ui/inventory_model.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSignalSpy>
#include <cmath>
#include <functional>

#include "tests/ui/qstring_printer.hpp"
#include "tests/ui/qt_application.hpp"
#include "ui/theme.hpp"
#include "ui/translation.hpp"

namespace tarvelle {
namespace {

using test::Application;
using Model = InventoryTableModel;

// S.T.A.L.K.E.R. 2-like stacks on the grid and X-Ray-like named items without a grid cell.
std::vector<InventoryItem> fixture() {
    // The items are added neither in grid order nor in handle order, so a test that sees a sorted
    // table knows that the model or proxy sorted it. Fields left out matter as much as those
    // given: a missing count, weight, size or condition shows as a dash or a reason and sorts
    // after the known values in ascending order.
    std::vector<InventoryItem> items;
    // The one stack whose count may be edited. Its unit weight lets a staged count change the
    // weight too, and its empty display name gives the "unknown object" text.
    items.push_back({.handle = 0x30,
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
                     .count_max = 120});
    // Shares count 2 with 0x30, which makes a tie for the count sort, and shares row y = 1 with
    // it, so x decides their grid order.
    items.push_back({.handle = 0x10,
                     .x = 0,
                     .y = 1,
                     .width = 2,
                     .height = 3,
                     .count = 2,
                     .total_weight = 2.5,
                     .kind_code = 2,
                     .category = "Оружие",
                     .type_key = "0B7"});
    // Stands in the top grid row, so it comes first by default although its x is 3. It has a size
    // but no weight.
    items.push_back({.handle = 0x20,
                     .x = 3,
                     .y = 0,
                     .width = 1,
                     .height = 2,
                     .count = 1,
                     .kind_code = 4,
                     .category = "Медицина",
                     .type_key = "C02"});
    // Has a count but no grid cell, label, weight or condition. The lower-case key shows that type
    // keys sort without regard to case, as "d11" comes after "C02" and before "wpn_ak74".
    items.push_back({.handle = 0x5, .count = 7, .kind_code = 9, .category = "Артефакты", .type_key = "d11"});
    // Has no count at all, unlike a stack of one, and is the only item whose condition may be
    // edited. The condition 0.875 shows as 87.5%.
    items.push_back({.handle = 0x2,
                     .category = "Оружие",
                     .type_key = "wpn_ak74",
                     .display_name = "wpn_ak74",
                     .position_label = "экипировано (слот 2)",
                     .size_label = "неизвестно",
                     .condition = 0.875,
                     .condition_editable = true,
                     .upgrades = std::vector<std::string>{"up_a"},
                     .upgrades_editable = true,
                     .placement_type = ItemPlacement::slot,
                     .placement_slot = 2,
                     .placement_editable = true,
                     .remove_editable = true});
    // Its condition can be read but not edited, while its placement can be edited, so the two
    // permissions are seen to be independent.
    items.push_back({.handle = 0x3,
                     .count = 30,
                     .total_weight = 0.3,
                     .unit_weight = 0.01,
                     .kind_code = 7,
                     .category = "Патроны",
                     .type_key = "ammo_5.45x39_fmj",
                     .display_name = "Ammo 5.45",
                     .position_label = "рюкзак",
                     .condition = 0.5,
                     .placement_type = ItemPlacement::ruck,
                     .placement_editable = true});
    return items;
}

// The proxy is declared after the model it points to and so is destroyed before it.
struct Table {
    Model model;
    InventoryFilterModel proxy;

    // The proxy is attached before the items arrive, so it has to pick them up from the model's
    // own signals, as it must again whenever a test calls set_items later.
    explicit Table(std::vector<InventoryItem> items = fixture()) {
        proxy.setSourceModel(&model);
        model.set_items(std::move(items));
    }

    // Handles as the user would see them from top to bottom, after filtering and sorting. Most
    // tests compare this list instead of row numbers.
    [[nodiscard]] std::vector<ItemHandle> order() const {
        std::vector<ItemHandle> out;
        for (const InventoryItem* item : proxy.visible_items()) {
            out.push_back(item->handle);
        }
        return out;
    }
    // Looks the row up by handle each time, so a check holds under any sort. A row that is
    // filtered out gives an invalid QVariant, just as a visible cell without data for the role
    // does; a test that expects "invalid" must first know that the row is visible.
    [[nodiscard]] QVariant cell(ItemHandle handle, int column, int role = Qt::DisplayRole) const {
        const auto row = proxy.row_of(handle);
        return row ? proxy.index(*row, column).data(role) : QVariant();
    }
};

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. Black
// gives 0 and white gives 1, so their contrast is (1 + 0.05) / (0 + 0.05) = 21.
double luminance(const QColor& color) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

TEST(InventoryModel, ShapeHeadersAndFlags) {
    const Application app;
    Table table;
    EXPECT_EQ(table.model.columnCount(), 10);
    // A cell has no children: a valid parent index must give zero rows, or views would take the
    // table for a tree.
    EXPECT_EQ(table.model.rowCount(table.model.index(0, 0)), 0);
    // The position in this list is the column number, so moving a column in the model means moving
    // it here too.
    const char* headers[] = {"Имя",        "Категория", "Позиция",   "Размер",    "Type-key",
                             "Количество", "Вес",       "Прочность", "Поддержка", "Handle"};
    for (int column = 0; column < 10; ++column) {
        EXPECT_EQ(table.model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QString::fromUtf8(headers[column]));
        EXPECT_FALSE(table.model.headerData(column, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    EXPECT_FALSE(table.model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    // Cells can be selected but not edited in place; changes reach the table through the staged
    // setters.
    EXPECT_EQ(table.model.flags(table.model.index(0, 3)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    EXPECT_EQ(table.model.flags({}), Qt::NoItemFlags);
    EXPECT_EQ(table.cell(0x30, Model::COUNT_COLUMN, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_FALSE(table.cell(0x30, Model::NAME_COLUMN, Qt::TextAlignmentRole).isValid());
    // No icon provider has been set on this table, so even the name cell has no decoration.
    EXPECT_FALSE(table.cell(0x30, Model::NAME_COLUMN, Qt::DecorationRole).isValid());
}

TEST(InventoryModel, CellTextsAndTooltips) {
    const Application app;
    Table table;
    // Staged 5 at a unit weight of 0.5 makes 2.5, hence "1.000 → 2.500" in the weight cell beside
    // "2 → 5" in the count cell.
    table.model.set_staged_counts({{0x30, 5}});
    table.model.set_staged_durability({{0x2, 0.5}});
    // A staged placement replaces the position text outright, with no arrow from the old one,
    // unlike counts, weights and conditions.
    table.model.set_staged_placements({{0x3, {.type = "slot", .slot = 3}}});
    struct Case {
        ItemHandle handle;
        int column;
        int role;
        const char* expected;
    };
    // The cases cover each reason an item can be read-only: an unknown kind, a count of one, no
    // count at all, or a stack whose writing is not confirmed. A hexadecimal key such as "A1F"
    // gains a 0x prefix while a section name stays as it is. Tooltips repeat the cell text where
    // there is a value and explain the dash where there is none, except for name, handle and
    // condition, which have wording of their own.
    const Case cases[] = {
        {0x30, Model::NAME_COLUMN, Qt::DisplayRole, "Неизвестный объект"},
        {0x30, Model::TYPE_KEY_COLUMN, Qt::DisplayRole, "0xA1F"},
        {0x30, Model::POSITION_COLUMN, Qt::DisplayRole, "4,1"},
        {0x30, Model::SIZE_COLUMN, Qt::DisplayRole, "1×1"},
        {0x30, Model::COUNT_COLUMN, Qt::DisplayRole, "2 → 5"},
        {0x30, Model::WEIGHT_COLUMN, Qt::DisplayRole, "1.000 → 2.500"},
        {0x30, Model::CONDITION_COLUMN, Qt::DisplayRole, "—"},
        {0x30, Model::SUPPORT_COLUMN, Qt::DisplayRole, "Количество можно изменить"},
        {0x30, Model::HANDLE_COLUMN, Qt::DisplayRole, "0x00000030"},
        {0x10, Model::WEIGHT_COLUMN, Qt::DisplayRole, "2.500"},
        {0x10, Model::SUPPORT_COLUMN, Qt::DisplayRole, "Только чтение: неизвестный kind=2"},
        {0x20, Model::SUPPORT_COLUMN, Qt::DisplayRole, "Только чтение: count=1"},
        {0x5, Model::POSITION_COLUMN, Qt::DisplayRole, "—"},
        {0x5, Model::SIZE_COLUMN, Qt::DisplayRole, "—"},
        {0x5, Model::WEIGHT_COLUMN, Qt::DisplayRole, "—"},
        {0x2, Model::NAME_COLUMN, Qt::DisplayRole, "wpn_ak74"},
        {0x2, Model::TYPE_KEY_COLUMN, Qt::DisplayRole, "wpn_ak74"},
        {0x2, Model::COUNT_COLUMN, Qt::DisplayRole, "—"},
        {0x2, Model::SUPPORT_COLUMN, Qt::DisplayRole, "Только чтение: count не извлечён"},
        {0x2, Model::CONDITION_COLUMN, Qt::DisplayRole, "87.5% → 50.0%"},
        {0x2, Model::POSITION_COLUMN, Qt::DisplayRole, "экипировано (слот 2)"},
        {0x3, Model::POSITION_COLUMN, Qt::DisplayRole, "экипировано (слот 3)"},
        {0x3, Model::SUPPORT_COLUMN, Qt::DisplayRole, "Только чтение: запись не подтверждена"},
        {0x3, Model::CONDITION_COLUMN, Qt::DisplayRole, "50.0%"},
        {0x30, Model::NAME_COLUMN, Qt::ToolTipRole,
         "Имя не определено: каталог SID/type-key ещё не подтверждён. Type-key: 0xA1F"},
        {0x2, Model::NAME_COLUMN, Qt::ToolTipRole,
         "Сериализованное имя section key; каталог/перевод не загружен. Type-key: wpn_ak74"},
        {0x30, Model::HANDLE_COLUMN, Qt::ToolTipRole, "Стабильный идентификатор: 0x00000030"},
        {0x20, Model::SUPPORT_COLUMN, Qt::ToolTipRole, "Только чтение: count=1"},
        {0x30, Model::CONDITION_COLUMN, Qt::ToolTipRole,
         "— : формат сейва не хранит прочность для этого предмета"},
        {0x2, Model::CONDITION_COLUMN, Qt::ToolTipRole, "STATE condition f32; UPDATE q8 mirror подтверждён"},
        {0x3, Model::CONDITION_COLUMN, Qt::ToolTipRole, "Condition прочитан; writer не подтверждён"},
        {0x2, Model::COUNT_COLUMN, Qt::ToolTipRole, "— : это не стек, количество в сейве не хранится"},
        {0x30, Model::COUNT_COLUMN, Qt::ToolTipRole, "2 → 5"},
        {0x20, Model::WEIGHT_COLUMN, Qt::ToolTipRole,
         "— : вес не хранится в этом формате сейва (только в конфигах игры)"},
        {0x2, Model::SIZE_COLUMN, Qt::ToolTipRole, "— : размер в ячейках не хранится в этом формате сейва"},
        {0x10, Model::SIZE_COLUMN, Qt::ToolTipRole, "2×3"},
        {0x10, Model::CATEGORY_COLUMN, Qt::ToolTipRole, "Оружие"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.cell(c.handle, c.column, c.role).toString(), QString::fromUtf8(c.expected))
            << "handle " << c.handle << ", column " << c.column << ", role " << c.role;
    }
}

TEST(InventoryModel, StagedPlacementsOfEveryType) {
    const Application app;
    Table table;
    // The last two cannot be put into words, one being a slot without a number and the other an
    // unknown type, so the cell falls back to the item's own grid position 4,1.
    const std::pair<StagedPlacement, const char*> cases[] = {
        {{.type = "slot", .slot = 3}, "экипировано (слот 3)"},
        {{.type = "belt"}, "пояс"},
        {{.type = "ruck"}, "рюкзак"},
        {{.type = "slot"}, "4,1"},
        {{.type = "hand"}, "4,1"},
    };
    for (const auto& [placement, expected] : cases) {
        // Each call replaces the staged placements of the one before, so no case inherits the
        // previous text.
        table.model.set_staged_placements({{0x30, placement}});
        EXPECT_EQ(table.cell(0x30, Model::POSITION_COLUMN).toString(), QString::fromUtf8(expected))
            << placement.type;
    }
}

TEST(InventoryModel, APlacementTheCoreNamedIsShownInTheInterfacesWords) {
    const Application app;
    struct Case {
        InventoryItem item;
        const char* russian;
        const char* english;
    };
    // The words are translated only where the label agrees with the placement. "инвентарь actor"
    // on a slot item does not, so it reads the same in both languages. Grid coordinates have no
    // words to translate, and an item with neither label nor cell still gets a translated
    // "unknown".
    const std::vector<Case> cases = {
        {{.position_label = "экипировано (слот 2)",
          .placement_type = ItemPlacement::slot,
          .placement_slot = 2},
         "экипировано (слот 2)",
         "equipped (slot 2)"},
        {{.position_label = "пояс", .placement_type = ItemPlacement::belt}, "пояс", "belt"},
        {{.position_label = "рюкзак", .placement_type = ItemPlacement::ruck}, "рюкзак", "backpack"},
        // A label the core took from elsewhere than the placement stays its own.
        {{.position_label = "инвентарь actor", .placement_type = ItemPlacement::slot},
         "инвентарь actor",
         "инвентарь actor"},
        {{.x = 4, .y = 1}, "4,1", "4,1"},
        {{}, "неизвестно", "unknown"},
    };
    for (const auto& [item, russian, english] : cases) {
        EXPECT_EQ(inventory_position_text(item), QString::fromUtf8(russian)) << russian;
        // The Russian words are the core's own.
        EXPECT_EQ(inventory_position_text(item), QString::fromStdString(item.position())) << russian;
        // Lives for one pass of the loop. The next item is first checked in Russian again, so the
        // translation must be gone by then.
        InterfaceTranslation translation;
        // Stops the test if the bundle cannot be installed, since the English checks below would
        // then fail for the wrong reason.
        ASSERT_TRUE(translation.install(InterfaceLanguage::english, TARVELLE_TEST_BUNDLE_DIR));
        EXPECT_EQ(inventory_position_text(item), QString::fromUtf8(english)) << russian;
    }
}

TEST(InventoryModel, SortsByEveryColumnWithTheHandleBreakingTies) {
    const Application app;
    Table table;
    // The order before any sort is by grid row, then by grid column: 0x20 at y = 0, then 0x10 and
    // 0x30 at y = 1 with x = 0 and 4. Items without a cell follow by handle.
    EXPECT_EQ(table.order(), (std::vector<ItemHandle>{0x20, 0x10, 0x30, 0x2, 0x3, 0x5}));
    struct Case {
        int column;
        std::vector<ItemHandle> ascending;
    };
    // Sizes compare by value, not as listed text: 1×1, 1×2, 2×3, then the items without one. For
    // counts, 0x10 and 0x30 both hold 2, so the lower handle goes first, and 0x2 without a count
    // ends the list. The four nameless items share one name and are ordered by handle alone.
    const Case cases[] = {
        {Model::NAME_COLUMN, {0x3, 0x2, 0x5, 0x10, 0x20, 0x30}},
        {Model::CATEGORY_COLUMN, {0x5, 0x20, 0x2, 0x10, 0x3, 0x30}},
        {Model::SIZE_COLUMN, {0x30, 0x20, 0x10, 0x2, 0x3, 0x5}},
        {Model::TYPE_KEY_COLUMN, {0x10, 0x30, 0x3, 0x20, 0x5, 0x2}},
        {Model::COUNT_COLUMN, {0x20, 0x10, 0x30, 0x5, 0x3, 0x2}},
        {Model::WEIGHT_COLUMN, {0x3, 0x30, 0x10, 0x2, 0x5, 0x20}},
        {Model::CONDITION_COLUMN, {0x3, 0x2, 0x5, 0x10, 0x20, 0x30}},
        {Model::HANDLE_COLUMN, {0x2, 0x3, 0x5, 0x10, 0x20, 0x30}},
    };
    for (const Case& c : cases) {
        table.proxy.sort(c.column, Qt::AscendingOrder);
        EXPECT_EQ(table.order(), c.ascending) << "column " << c.column;
        table.proxy.sort(c.column, Qt::DescendingOrder);
        // Descending is the exact mirror of ascending, ties and missing values included. Sorted by
        // count downwards, 0x2 with no count comes first and 0x30 stands before 0x10.
        EXPECT_EQ(table.order(), std::vector<ItemHandle>(c.ascending.rbegin(), c.ascending.rend()))
            << "column " << c.column;
    }
    // Supports sort among themselves by text: "количество…" before the read-only ones.
    table.proxy.sort(Model::SUPPORT_COLUMN, Qt::AscendingOrder);
    EXPECT_EQ(table.order().front(), 0x30u);

    // A descending handle sort differs from the default grid order, so a fall back to the default
    // would show in the checks below.
    table.proxy.sort(Model::HANDLE_COLUMN, Qt::DescendingOrder);
    const auto before = table.order();
    // Columns run from 0 to 9, so 10 is one past the end. An out-of-range column is ignored and
    // the current sort stays; -1 does not bring back the source order.
    for (const int column : {10, -1, 42}) {
        table.proxy.sort(column, Qt::AscendingOrder);
        EXPECT_EQ(table.order(), before) << column;
    }
}

TEST(InventoryModel, SortingUsesStagedValues) {
    const Application app;
    Table table;
    table.proxy.sort(Model::COUNT_COLUMN, Qt::AscendingOrder);
    // Two stacks of 2: the lower handle first.
    EXPECT_EQ(table.order(), (std::vector<ItemHandle>{0x20, 0x10, 0x30, 0x5, 0x3, 0x2}));
    // No new sort call follows: staging alone must move the row. 0x10 goes from 2 to 40, past the
    // stack of 30 but still ahead of 0x2, which has no count.
    table.model.set_staged_counts({{0x10, 40}});
    EXPECT_EQ(table.order(), (std::vector<ItemHandle>{0x20, 0x30, 0x5, 0x3, 0x10, 0x2}));
    table.proxy.sort(Model::WEIGHT_COLUMN, Qt::AscendingOrder);
    // The new map replaces the old one, so 0x10 is back to its stored count.
    table.model.set_staged_counts({{0x30, 100}});  // 100 × 0.5 outweighs everything
    // 0.3, then 2.5, then 50. The three items without a weight still come after the heaviest one.
    EXPECT_EQ(table.order(), (std::vector<ItemHandle>{0x3, 0x10, 0x30, 0x2, 0x5, 0x20}));
    table.proxy.sort(Model::CONDITION_COLUMN, Qt::AscendingOrder);
    // 0.1 falls below the stored 0.5 of 0x3, so the row moves from second place to first.
    table.model.set_staged_durability({{0x2, 0.1}});
    EXPECT_EQ(table.order().front(), 0x2u);
}

TEST(InventoryModel, ManyStagedValuesAtOnceStillResort) {
    const Application app;
    std::vector<InventoryItem> items;
    for (ItemHandle handle = 1; handle <= 600; ++handle) {
        // All counts are equal, so at first only the handle orders the rows, and a descending sort
        // puts 600 on top.
        items.push_back({.handle = handle, .count = 10, .category = "Патроны", .type_key = "A"});
    }
    Table table(items);
    table.proxy.sort(Model::COUNT_COLUMN, Qt::DescendingOrder);
    StagedCounts counts;
    for (ItemHandle handle = 1; handle <= 600; ++handle) {
        counts[handle] = 1000 - handle;  // reverses the order of the handles
    }
    table.model.set_staged_counts(counts);
    const auto order = table.order();
    ASSERT_EQ(order.size(), 600u);
    // Handle 1 now has 999 and handle 600 has 400, so the descending count sort runs from the
    // lowest handle to the highest.
    EXPECT_EQ(order.front(), 1u);
    EXPECT_EQ(order.back(), 600u);
    EXPECT_EQ(table.cell(7, Model::COUNT_COLUMN).toString(), "10 → 993");
    // An empty map clears every overlay. All counts are 10 again, and the tie puts the highest
    // handle back on top.
    table.model.set_staged_counts({});
    EXPECT_EQ(table.order().front(), 600u);
    EXPECT_EQ(table.cell(7, Model::COUNT_COLUMN).toString(), "10");
}

TEST(InventoryModel, FiltersBySearchCategoryAndChangedOnly) {
    const Application app;
    Table table;
    // Staged so that the cases can show what the search looks at: the table displays slot 3 for
    // this item, yet it is found by its stored position.
    table.model.set_staged_placements({{0x3, {.type = "slot", .slot = 3}}});
    struct Case {
        const char* search;
        const char* category;
        bool changed_only;
        std::vector<ItemHandle> visible;
    };
    // The search ignores case and surrounding blanks and looks for one continuous piece of text,
    // so words from several fields match only when those fields are neighbours in the joined text.
    // The type key is joined in its raw form, "a1f" without the 0x that the cell displays. "Все"
    // stands for no category filter.
    const Case cases[] = {
        {"", "Все", false, {0x20, 0x10, 0x30, 0x2, 0x3, 0x5}},
        {"  НЕИЗВЕСТНЫЙ ", "Все", false, {0x20, 0x10, 0x30, 0x5}},
        {"неизвестный", "Патроны", false, {0x30}},
        {"0x00000020", "Все", false, {0x20}},
        {"рюкзак", "Все", false, {0x3}},  // the parser's position, not the staged slot
        {"экипировано (слот 3)", "Все", false, {}},
        {"87.5%", "Все", false, {0x2}},
        {"kind=2", "Все", false, {0x10}},
        {"2×3", "Все", false, {0x10}},
        {"объект патроны 4,1", "Все", false, {0x30}},  // across fields, joined by blanks
        {"1×1 a1f 0x00000030 количество", "Все", false, {0x30}},
        {"рюкзак неизвестно ammo", "Все", false, {0x3}},
        {"kind=9 неизвестно", "Все", false, {0x5}},
        {"50.0%", "Все", false, {0x3}},
        {"4,1 1", "Все", false, {0x30}},
        {"4,1 a1f", "Все", false, {}},  // the size stands between them
        {"", "оружие", false, {}},      // categories match exactly
        {"", "Оружие", false, {0x10, 0x2}},
        {"", "Все", true, {0x2, 0x3}},
        {"ammo", "Все", true, {0x3}},
    };
    // Set once for all cases, because the list has an effect only where changed_only is true. The
    // handles are given in a different order from the expected rows: the list selects rows and
    // does not sort them.
    table.proxy.set_changed_handles({0x3, 0x2});
    for (const Case& c : cases) {
        // All three filters are set on every pass, so nothing is left over from the case before,
        // and a row must satisfy all of them to stay visible.
        table.proxy.set_search(QString::fromUtf8(c.search));
        table.proxy.set_category(QString::fromUtf8(c.category));
        table.proxy.set_changed_only(c.changed_only);
        EXPECT_EQ(table.order(), c.visible) << c.search << " / " << c.category << " / " << c.changed_only;
    }
}

TEST(InventoryModel, OnlyStagedCountsDurabilityAndPlacementsColourARow) {
    const Application app;
    Table table;
    table.model.set_staged_counts({{0x30, 5}});
    table.model.set_staged_durability({{0x3, 0.2}});
    table.model.set_staged_placements({{0x10, {.type = "belt"}}});
    // 0x2 has a staged upgrade only: listed under changed-only, plainly painted.
    table.proxy.set_changed_handles({0x30, 0x3, 0x10, 0x2});
    table.proxy.set_changed_only(true);
    // Puts the rows in an order unlike both the grid and the handles, so a colour or value tied to
    // a row number would land on the wrong item.
    table.proxy.sort(Model::NAME_COLUMN, Qt::DescendingOrder);
    const QColor background(QString::fromLatin1(CHANGED_ROW_BACKGROUND.data()));
    for (const ItemHandle handle : {0x30u, 0x3u, 0x10u}) {
        // The whole row is painted, not just the cell whose value is staged.
        for (int column = 0; column < Model::COLUMN_COUNT; ++column) {
            EXPECT_EQ(table.cell(handle, column, Qt::BackgroundRole).value<QColor>(), background) << handle;
        }
        // QColor writes its hex digits in lower case, so the name is raised to upper case to match
        // the theme's spelling.
        EXPECT_EQ(table.cell(handle, 0, Qt::ForegroundRole).value<QColor>().name(QColor::HexRgb).toUpper(),
                  QString::fromLatin1(theme_color("text").data()));
    }
    // Checked first because cell() gives an invalid value for a hidden row too, which would let
    // the next line pass without proving anything.
    ASSERT_TRUE(table.proxy.row_of(0x2));
    EXPECT_FALSE(table.cell(0x2, 0, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(table.proxy.row_of(0x20));

    // The staged count stays on its handle in whatever row it lands.
    for (int row = 0; row < table.proxy.rowCount(); ++row) {
        // Compared in both directions: the row of 0x30 must show the arrow, and no other row may.
        const bool staged = table.proxy.item_at(row)->handle == 0x30;
        EXPECT_EQ(table.proxy.index(row, Model::COUNT_COLUMN).data().toString() == "2 → 5", staged);
    }
}

TEST(InventoryModel, TheChangedRowColourReadsAtWcagAaBehindTheThemeText) {
    const Application app;
    const QColor text(QString::fromLatin1(theme_color("text").data()));
    const QColor background(QString::fromLatin1(CHANGED_ROW_BACKGROUND.data()));
    // An invalid QColor reads as black, which could give a fine contrast ratio below for a colour
    // that was never parsed.
    ASSERT_TRUE(background.isValid());
    // The text stands on top as the lighter of the two. With a background lighter than the text
    // the ratio would drop below 1 and fail.
    const double ratio = (luminance(text) + 0.05) / (luminance(background) + 0.05);
    EXPECT_GE(ratio, 4.5);
    // Tighter than the 4.5 that AA asks of normal text: it pins the present pair of colours, so
    // changing either one means working out this number again.
    EXPECT_NEAR(ratio, 6.10, 0.01);
    // A changed row must also stand apart from these theme colours, or its mark could not be told
    // from them.
    for (const char* row : {"bg_base", "bg_panel", "olive_dim"}) {
        EXPECT_NE(background, QColor(QString::fromLatin1(theme_color(row).data()))) << row;
    }
}

TEST(InventoryModel, NewItemsDropTheOverlaysAndKeepTheFilters) {
    const Application app;
    Table table;
    table.model.set_staged_counts({{0x30, 5}});
    table.model.set_staged_durability({{0x2, 0.5}});
    table.model.set_staged_placements({{0x3, {.type = "belt"}}});
    table.proxy.set_category("Патроны");
    // The new items carry the same handles as the old ones, so the overlays would still match if
    // they were kept. They have to be dropped explicitly, while the category filter, which belongs
    // to the proxy, stays.
    table.model.set_items(fixture());
    EXPECT_FALSE(table.model.staged_count(0x30));
    EXPECT_FALSE(table.model.staged_condition(0x2));
    EXPECT_EQ(table.model.staged_placement(0x3), nullptr);
    EXPECT_EQ(table.order(), (std::vector<ItemHandle>{0x30, 0x3}));
    EXPECT_EQ(table.cell(0x30, Model::COUNT_COLUMN).toString(), "2");
    EXPECT_FALSE(table.cell(0x30, 0, Qt::BackgroundRole).isValid());
    // Two rows are visible, so row 2 is one past the end. Out-of-range rows and unknown handles
    // give null, and callers must check for it.
    EXPECT_EQ(table.proxy.item_at(2), nullptr);
    EXPECT_EQ(table.proxy.item_at(-1), nullptr);
    EXPECT_EQ(table.model.item_by_handle(0x999), nullptr);
}

TEST(InventoryModel, SettersThatChangeNothingRebuildNothing) {
    const Application app;
    Table table;
    // Set before the spy is attached, so this first real change is not counted.
    table.proxy.set_search("ammo");
    QSignalSpy layouts(&table.proxy, &QAbstractItemModel::layoutChanged);
    // Trimmed and compared without case, this is the search already in force. The next two calls
    // likewise repeat values the proxy has, here its defaults.
    table.proxy.set_search(" AMMO ");
    table.proxy.set_category("Все");
    table.proxy.set_changed_only(false);
    table.proxy.set_changed_handles({0x3});  // only filters under changed-only
    EXPECT_EQ(layouts.count(), 0);
    table.proxy.set_changed_only(true);
    // One real change gives exactly one rebuild, and the handles set earlier without any signal
    // are already in use by it.
    EXPECT_EQ(layouts.count(), 1);
    EXPECT_EQ(table.order(), (std::vector<ItemHandle>{0x3}));
}

TEST(InventoryModel, TheIconProviderIsAskedOnlyForNameCells) {
    const Application app;
    Table table;
    std::vector<ItemHandle> asked;
    // A QPixmap needs a running GUI application, so the Application object has to come first.
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    table.model.set_icon_provider([&](const InventoryItem& item) {
        asked.push_back(item.handle);
        return QIcon(pixmap);
    });
    // Setting the provider asks for nothing; icons are requested only when a cell's decoration is
    // read.
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(table.cell(0x2, Model::NAME_COLUMN, Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(table.cell(0x2, Model::COUNT_COLUMN, Qt::DecorationRole).isValid());
    // One read of a name cell is one request, and the count cell did not reach the provider.
    // Reading the same cell again may ask again, so a provider should be cheap to call.
    EXPECT_EQ(asked, std::vector<ItemHandle>{0x2});
    // An empty function takes the provider away, and the name cell returns to having no decoration
    // instead of calling an empty target.
    table.model.set_icon_provider({});
    EXPECT_FALSE(table.cell(0x2, Model::NAME_COLUMN, Qt::DecorationRole).isValid());
}

}  // namespace
}  // namespace tarvelle
