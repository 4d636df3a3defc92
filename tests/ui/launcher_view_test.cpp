// The save library's first screen, read as a user reads it.

#include "ui/launcher_view.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "tests/ui/qt_application.hpp"

namespace tarvelle {
namespace {

using test::Application;

// The detected flag picks between two shapes of slot: a recognised one carries format and release
// ids, the other carries a reason instead. Both keep the candidate family, which is how an
// unreadable file can still be counted for a game. The recognised shape is Call of Pripyat
// whatever family is passed, so combine true with "cop".
SaveSlot slot(const char* path, const char* family, std::int64_t modified_ns, bool detected) {
    SaveSlot out{.path = path,
                 .candidate_game_id = family,
                 .candidate_game_title = game_title(family),
                 .size = 2048,
                 .modified_ns = modified_ns};
    if (detected) {
        out.format_id = "stalker-cop";
        out.format_title = "S.T.A.L.K.E.R.: Call of Pripyat";
        out.detected_release_id = "stalker-cop";
    } else {
        out.unsupported_reason =
            UnsupportedSaveReason{"unknown_format", "Не распознано зарегистрированным форматом"};
    }
    return out;
}

// Labels come from the list's model in row order, and the tests rely on those row numbers: row 0
// is all games, row 1 S.T.A.L.K.E.R. 2, row 2 Call of Pripyat.
QStringList games(const LauncherView& view) {
    QStringList out;
    const auto* model = view.findChild<QListView*>(QStringLiteral("launcherGameList"))->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        out << model->index(row, 0).data().toString();
    }
    return out;
}

QString text_of(const LauncherView& view, const char* name) {
    return view.findChild<QLabel*>(QLatin1String(name))->text();
}

TEST(SlotFamily, CandidateFamilyThenTheFirstOfficialReleaseNamed) {
    SaveSlot slot;
    slot.candidate_game_id = "cop";
    EXPECT_EQ(slot_family(slot), "cop");
    slot.candidate_game_id = "stalker-cs-ee";
    // A release id maps to its family, so stalker-cs-ee comes back as clear_sky and not as the id
    // itself.
    slot.candidate_release_id = "stalker-cs-ee";
    EXPECT_EQ(slot_family(slot), "clear_sky");
    slot.detected_release_id = "";
    // The candidate release from the step above is still set, yet the format's soc wins over it.
    slot.format_id = "stalker-soc";
    EXPECT_EQ(slot_family(slot), "soc");
    // Start from a fresh slot, since the ids left above would still name a family. With a format
    // id that names no release, the candidate family is returned unchanged.
    slot = SaveSlot();
    slot.candidate_game_id = "anomaly";
    slot.format_id = "nope";
    EXPECT_EQ(slot_family(slot), "anomaly");
}

TEST(LauncherView, FamiliesCountTheirSavesAndTheChosenOneStaysChosen) {
    // Declared before the view, so it is built first and destroyed last; Qt widgets need a living
    // application object.
    const Application app;
    LauncherView view;
    EXPECT_EQ(games(view), (QStringList{"ВСЕ ИГРЫ", "S.T.A.L.K.E.R. 2  ·  ИГРА НЕ НАЙДЕНА · ИМПОРТ",
                                        "Call of Pripyat  ·  ИГРА НЕ НАЙДЕНА · ИМПОРТ",
                                        "Clear Sky  ·  ИГРА НЕ НАЙДЕНА · ИМПОРТ",
                                        "Shadow of Chernobyl  ·  ИГРА НЕ НАЙДЕНА · ИМПОРТ"}));
    // Being installed changes the label even with no saves: the offer to import gives way to a
    // count of 0.
    view.set_installed_families({"stalker2"});
    EXPECT_EQ(games(view)[1], "S.T.A.L.K.E.R. 2  ·  УСТАНОВЛЕНА · 0 СЕЙВОВ");

    // The times 3, 2 and 1 times 10^18 ns fix the newest-first order as new, mid, junk. Two of the
    // three belong to cop, one of them unrecognised. All three searched paths count towards the
    // label.
    view.set_discovery({.slots = {slot("/cop/new.sav", "cop", 3'000'000'000'000'000'000, true),
                                  slot("/soc/mid.sav", "soc", 2'000'000'000'000'000'000, false),
                                  slot("/cop/junk.sav", "cop", 1'000'000'000'000'000'000, false)},
                        .searched_paths = {"/cop", "/soc", "/missing"}});
    EXPECT_EQ(games(view)[2], "Call of Pripyat  ·  СЕЙВОВ: 2 · ИГРА НЕ УСТАНОВЛЕНА");
    EXPECT_EQ(text_of(view, "launcherPathCount"), "ПУТИ: 3");
    EXPECT_EQ(text_of(view, "launcherStatus"),
              "Найдено сохранений: 3. Открытие выполняется через общий анализатор формата.");

    auto* table = view.findChild<QTableView*>(QStringLiteral("launcherSaveTable"));
    auto* list = view.findChild<QListView*>(QStringLiteral("launcherGameList"));
    EXPECT_EQ(table->model()->rowCount(), 3);  // all games, newest first
    EXPECT_EQ(table->model()->index(1, 0).data().toString(), "mid.sav");

    // Choosing a family filters the table: mid.sav drops out and junk.sav moves up from row 2 to
    // row 1.
    list->setCurrentIndex(list->model()->index(2, 0));  // Call of Pripyat
    ASSERT_EQ(table->model()->rowCount(), 2);
    // Accepted by no format: counted for its folder's game, with that game's title and the reason.
    EXPECT_EQ(table->model()->index(1, 1).data().toString(), "S.T.A.L.K.E.R.: Call of Pripyat");
    EXPECT_EQ(table->model()->index(1, 4).data().toString(), "Не распознано зарегистрированным форматом");
    // The helper's fixed size of 2048 bytes, divided by 1024.
    EXPECT_EQ(table->model()->index(0, 3).data().toString(), "2.0 KB");

    // A new discovery replaces the earlier slots but must not throw the user back to all games.
    view.set_discovery({.slots = {slot("/cop/only.sav", "cop", 5, true)}, .searched_paths = {"/cop"}});
    EXPECT_EQ(list->currentIndex().row(), 2);
    EXPECT_EQ(table->model()->rowCount(), 1);

    // A failed search changes the status line and leaves the rows of the last good one.
    view.set_error("ValueError: x");
    EXPECT_EQ(text_of(view, "launcherStatus"), "Поиск сохранений не выполнен: ValueError: x");
    EXPECT_EQ(table->model()->rowCount(), 1);
}

TEST(LauncherView, OpensTheSelectedRowOnlyWhenAsked) {
    const Application app;
    LauncherView view;
    // Shown so that the table is laid out and visualRect gives a place that can be clicked.
    view.show();
    // Times 2 and 1 put b.sav in row 1, so opening it proves that the selected row is used and not
    // simply the first.
    view.set_discovery({.slots = {slot("/cop/a.sav", "cop", 2, true), slot("/cop/b.sav", "cop", 1, true)},
                        .searched_paths = {"/cop"}});
    QSignalSpy open(&view, &LauncherView::open_requested);
    auto* button = view.findChild<QPushButton*>(QStringLiteral("launcherOpenButton"));
    auto* table = view.findChild<QTableView*>(QStringLiteral("launcherSaveTable"));
    EXPECT_FALSE(button->isEnabled());
    const QRect second = table->visualRect(table->model()->index(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(open.count(), 0);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.at(0).at(0).toString(), "/cop/b.sav");
    // The double click opens without the button and adds one request, from 1 to 2, although it
    // contains an ordinary press as well.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(open.count(), 2);

    QSignalSpy imports(&view, &LauncherView::import_requested);
    QSignalSpy refreshes(&view, &LauncherView::refresh_requested);
    QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("launcherPrimaryButton")), Qt::LeftButton);
    QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("launcherSecondaryButton")),
                      Qt::LeftButton);
    EXPECT_EQ(imports.count(), 1);
    EXPECT_EQ(refreshes.count(), 1);
}

}  // namespace
}  // namespace tarvelle
