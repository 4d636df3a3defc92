// The window over a Call of Pripyat save with the catalog document the program ships: the game's
// names in the inventory, its items in the add box, its communities with their limits, and the
// upgrades bound to the selected weapon.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>

#include "core/catalog/xray_catalog.hpp"
#include "tests/ui/editing_window.hpp"

namespace tarvelle::test {
namespace {

// Gives the window a single format whose catalog is read from the source tree's web/catalogs.json.
// The provider is made by a callback that captures the path by value, so it can run after this
// function has returned.
std::vector<SaveFormatPtr> shipped_catalog_formats() {
    const fs::path document = fs::path(TARVELLE_TEST_SOURCE_DIR) / "web" / "catalogs.json";
    return {std::make_shared<XRayFormat>(COP_FORMAT, [document] {
        return std::make_unique<XRayCatalogProvider>(XRayCatalogOptions{.bundle_path = document});
    })};
}

class MainWindowCatalog : public ::testing::Test, protected EditingWindow {};

TEST_F(MainWindowCatalog, TheShippedCatalogNamesTheInventoryAndFillsTheEditors) {
    const auto window = open(Family::cop, {}, shipped_catalog_formats());
    // Stops the test here, because the catalog is dereferenced further down.
    ASSERT_NE(window->snapshot()->catalog, nullptr);
    User user(*window);

    user.section(1);
    auto* view = window->findChild<InventoryView*>();
    ASSERT_NE(view, nullptr);
    // Cells are looked up by item handle, so the checks don't depend on the table's sort order. A
    // handle without a row fails the expectation and yields an empty string instead of
    // dereferencing an empty optional.
    const auto cell = [&](ItemHandle handle, int column) {
        const auto row = view->proxy()->row_of(handle);
        EXPECT_TRUE(row) << handle;
        return row ? view->table()->model()->index(*row, column).data().toString() : QString();
    };
    EXPECT_EQ(cell(cop_sample_ids::RIFLE, InventoryTableModel::NAME_COLUMN), QStringLiteral("AKM-74/2"));
    EXPECT_EQ(cell(cop_sample_ids::MEDKIT, InventoryTableModel::NAME_COLUMN),
              QStringLiteral("First-aid kit"));
    EXPECT_EQ(cell(cop_sample_ids::AMMO, InventoryTableModel::NAME_COLUMN), QStringLiteral("9x19 FMJ"));
    EXPECT_EQ(cell(cop_sample_ids::MEDKIT, InventoryTableModel::CATEGORY_COLUMN),
              QStringLiteral("Расходник"));
    const QModelIndex rifle = view->table()->model()->index(*view->proxy()->row_of(cop_sample_ids::RIFLE),
                                                            InventoryTableModel::NAME_COLUMN);
    EXPECT_TRUE(rifle.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("Имя из каталога релиза.")));

    auto* add = user.find<QComboBox>("addItemList");
    // The add box offers one entry for each catalog item, so the two counts must agree.
    EXPECT_EQ(static_cast<std::size_t>(add->count()), window->snapshot()->catalog->items().size());
    // findText returns -1 when nothing matches, so 0 or more means the entry is there.
    EXPECT_GE(add->findText(QStringLiteral("First-aid kit · medkit")), 0);

    user.select_item(cop_sample_ids::RIFLE);
    auto* upgrades = user.find<QListWidget>("upgradeList");
    // Counts the rows the catalog knows; stored keys it lacks are skipped and checked no further.
    int bound = 0;
    for (int row = 0; row < upgrades->count(); ++row) {
        const QString text = upgrades->item(row)->text();
        if (text.startsWith(QStringLiteral("Неизвестный ID"))) {
            continue;  // stored in the save, unknown to the catalog
        }
        ++bound;
        // The key is the last part of the label, as "medkit" is in "First-aid kit · medkit";
        // section with -1 counts from the end.
        const QString key = text.section(QStringLiteral(" · "), -1);
        const auto* definition = window->snapshot()->game_catalog->upgrades()->resolve(key.toStdString());
        ASSERT_NE(definition, nullptr) << key.toStdString();
        EXPECT_TRUE(definition->applies_to("wpn_ak74")) << key.toStdString();
    }
    // The loop shows that each counted row fits wpn_ak74; the equal count shows that the list is
    // as long as the catalog's own.
    EXPECT_EQ(static_cast<std::size_t>(bound),
              window->snapshot()->game_catalog->upgrades()->for_item("wpn_ak74").size());
    // Without this, an empty list against an empty catalog answer would pass.
    EXPECT_GT(bound, 0);

    user.section(2);
    auto* relations = user.find<QTableWidget>("factionRelationsTable");
    // Gathered first, so a failure prints the whole list of communities.
    QStringList communities;
    for (int row = 0; row < relations->rowCount(); ++row) {
        communities << relations->item(row, FactionView::FACTION)->text();
    }
    EXPECT_TRUE(communities.contains(QStringLiteral("Bandit · bandit")))
        << communities.join(", ").toStdString();
    EXPECT_TRUE(communities.contains(QStringLiteral("Freedom · freedom")))
        << communities.join(", ").toStdString();
    EXPECT_TRUE(user.find<QLabel>("factionStatus")->text().contains(QStringLiteral("goodwill -3000…1000")))
        << user.find<QLabel>("factionStatus")->text().toStdString();
}

}  // namespace
}  // namespace tarvelle::test
