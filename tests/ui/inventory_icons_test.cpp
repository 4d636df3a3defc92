// The inventory's icons as a player sees them: a glyph at once, the item's own picture as soon as a
// worker has cut it out of the atlas, from a donor install when the catalog has none, and never a
// picture of a catalog that was replaced meanwhile.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QIcon>
#include <QTest>
#include <fstream>

#include "core/catalog/xray_catalog.hpp"
#include "core/model/releases.hpp"
#include "core/service/icon_donor.hpp"
#include "tests/support/fake_home.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/icon_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui/qt_application.hpp"
#include "ui/inventory_view.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::Application;

// Every field but the key is fixed. A test gives the same key to the item and to a catalog entry,
// and that shared key is what joins the two when an icon is wanted.
InventoryItem rifle(std::string key) {
    return {.handle = 0x2, .count = 1, .kind_code = 4, .category = "Оружие", .type_key = std::move(key)};
}

// The archive callback yields an empty list, so what the reader finds comes from loose files under
// root. A failed load becomes a null pointer rather than a test failure here.
ItemCatalogPtr load_install(const fs::path& root, const std::string& release = "stalker-cop") {
    XRayCatalogProvider reader({.archives = [](const fs::path&) { return std::vector<XRayPackedFile>{}; }});
    auto items = reader.load(release_by_id(release), root);
    return items ? std::make_shared<const ItemCatalog>(std::move(*items)) : nullptr;
}

// The one definition names a key and a category but no place in an atlas, so a real picture for it
// has to come from a donor.
ItemCatalogPtr bundle_catalog(const std::string& key) {
    return std::make_shared<const ItemCatalog>(
        "stalker-cop",
        std::vector<ItemDefinition>{ItemDefinition({.key = key, .category = "weapon", .source = "b"})});
}

// Reads the first visible row through the proxy, as a table would. Asking for the decoration also
// sets the icon work going, which is why some tests call this and drop the result. The fixed pixel
// format matters because QImage equality takes the format into account.
QImage name_icon(const InventoryView& view) {
    const QVariant decoration =
        view.proxy()->index(0, InventoryTableModel::NAME_COLUMN).data(Qt::DecorationRole);
    return decoration.value<QIcon>().pixmap(QSize(30, 30)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour identifies the atlas cell a picture was cut from, so one pixel is enough to tell
// which entry won.
QColor cell(std::int64_t x, std::int64_t y) {
    const auto c = test::cell_colour(x, y);
    return {c[0], c[1], c[2], c[3]};
}

std::shared_ptr<IconDonors> no_donors() {
    return std::make_shared<IconDonors>([](const std::optional<std::string>&) { return std::nullopt; });
}

TEST(InventoryIcons, AGlyphAtOnceThenTheItemsOwnPictureInTheTableAndTheAddBox) {
    const Application app;
    test::TempDir dir;
    test::write_icon_install(dir.path(), {{.key = "wpn_a", .x = 1, .y = 1}}, test::cell_atlas(100, 100));
    InventoryView view;
    view.set_icon_donors(no_donors());
    view.set_items(std::vector<InventoryItem>{rifle("wpn_a")});
    view.set_catalog(load_install(dir.path()), true);

    // No event loop turn lies between setting the catalog and this read, so a finished picture
    // could not have been delivered yet.
    const QImage first = name_icon(view);
    EXPECT_EQ(first, category_icon("weapon", 30).convertToFormat(QImage::Format_ARGB32))
        << "a glyph until ready";
    QTRY_VERIFY_WITH_TIMEOUT(view.icon_loader()->is_ready("wpn_a", 30), 10000);
    EXPECT_EQ(name_icon(view).pixelColor(15, 15), cell(1, 1));

    auto* add = view.findChild<QComboBox*>(QStringLiteral("addItemList"));
    ASSERT_NE(add, nullptr);
    // Readiness is kept per key and size: the table's 30 pixel icon being ready says nothing about
    // the 26 pixel one in the add box.
    QTRY_VERIFY_WITH_TIMEOUT(view.icon_loader()->is_ready("wpn_a", 26), 10000);
    EXPECT_EQ(add->itemIcon(0).pixmap(QSize(26, 26)).toImage().pixelColor(13, 13), cell(1, 1));
}

// The empty environment and the fake home keep the search off the games and variables of the
// machine that runs the test.
SearchContext linux_at(const test::FakeHome& fake) {
    return {.system = "Linux", .environment = Environment{}, .home = fake.home()};
}

TEST(InventoryIcons, TheShippedCatalogBorrowsFromAnotherInstalledGameFoundOffTheInterfaceThread) {
    const Application app;
    const test::FakeHome fake;
    test::write_icon_install(fake.install(fake.steam(), 4500, "STALKER Shadow of Chernobyl"),
                             {{.key = "wpn_shared", .x = 0, .y = 1}}, test::cell_atlas(100, 100));
    // The gate and the counter are captured by reference and declared before the view, so they
    // outlive it.
    test::Gate gate;
    int searches = 0;
    auto donors = std::make_shared<IconDonors>([&](const std::optional<std::string>& prefer_not) {
        ++searches;
        gate.pass();
        return discover_icon_donor_catalog(prefer_not, linux_at(fake));
    });
    InventoryView view;
    view.set_icon_donors(donors);
    view.set_items(std::vector<InventoryItem>{rifle("wpn_shared")});
    view.set_catalog(bundle_catalog("wpn_shared"), true);

    // The table paints while the donor search is held: it shows the glyph and goes on.
    (void)name_icon(view);
    // Reaching this line already shows that the search runs elsewhere: on this thread it would be
    // stuck at a gate that only a later line opens.
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered(), 10000);
    EXPECT_FALSE(view.icon_loader()->is_ready("wpn_shared", 30));
    EXPECT_EQ(name_icon(view), category_icon("weapon", 30).convertToFormat(QImage::Format_ARGB32));
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(view.icon_loader()->is_ready("wpn_shared", 30), 10000);
    EXPECT_EQ(name_icon(view).pixelColor(15, 15), cell(0, 1));

    // The donor of a release is found once for the life of the donors.
    view.set_catalog(bundle_catalog("wpn_shared"), true);
    (void)name_icon(view);
    QTRY_VERIFY_WITH_TIMEOUT(view.icon_loader()->is_ready("wpn_shared", 30), 10000);
    EXPECT_EQ(searches, 1);
}

// The same key sits in cell (0, 1) of the old install and in cell (1, 0) of the new one, so the
// final colour tells whose picture is shown.
TEST(InventoryIcons, ACatalogReplacedWhileItsIconsAreMadeNeverShowsThem) {
    const Application app;
    test::TempDir dir;
    test::write_icon_install(dir.path() / "new", {{.key = "wpn_a", .x = 1, .y = 0}},
                             test::cell_atlas(100, 100));
    const fs::path old_install = dir.path() / "old";
    test::write_icon_install(old_install, {{.key = "wpn_a", .x = 0, .y = 1}}, test::cell_atlas(100, 100));
    test::Gate gate;
    InventoryView view;
    view.set_icon_donors(std::make_shared<IconDonors>([&](const std::optional<std::string>&) {
        gate.pass();
        return load_install(old_install) ? std::optional<ItemCatalog>(*load_install(old_install))
                                         : std::nullopt;
    }));
    view.set_items(std::vector<InventoryItem>{rifle("wpn_a")});
    view.set_catalog(bundle_catalog("wpn_a"), true);
    (void)name_icon(view);
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered(), 10000);

    view.set_catalog(load_install(dir.path() / "new"), true);
    (void)name_icon(view);
    // Opened only after the new catalog is in place, so the old catalog's donor search ends late
    // on purpose.
    gate.open();
    // Readiness alone could be met by the new picture while the old work is still running. Waiting
    // for the loader to go idle as well gives a stale result its chance to do harm before the
    // colour is checked.
    QTRY_VERIFY_WITH_TIMEOUT(!view.icon_loader()->busy() && view.icon_loader()->is_ready("wpn_a", 30), 10000);
    EXPECT_EQ(name_icon(view).pixelColor(15, 15), cell(1, 0));
}

// The view is held by pointer so it can be destroyed in the middle of the test, while the gate,
// declared first, stays alive for the worker.
TEST(InventoryIcons, AViewClosedWhileAnIconIsMadeIsNotTouchedAfterwards) {
    const Application app;
    test::Gate gate;
    auto view = std::make_unique<InventoryView>();
    view->set_icon_donors(std::make_shared<IconDonors>([&](const std::optional<std::string>&) {
        gate.pass();
        return std::nullopt;
    }));
    view->set_items(std::vector<InventoryItem>{rifle("wpn_a")});
    view->set_catalog(bundle_catalog("wpn_a"), true);
    (void)name_icon(*view);
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered(), 10000);
    // The worker is still held here, so destroying the view must not wait for it: the gate is
    // opened by this same thread on the next line.
    view.reset();
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(gate.passed(), 10000);
    // The worker's late batch arrives at no one.
    QTest::qWait(100);
}

}  // namespace
}  // namespace tarvelle
