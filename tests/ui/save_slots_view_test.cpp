// The save library's table, driven as a user does: refresh, read what is shown, double click.

#include "ui/save_slots_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/errors.hpp"
#include "tests/support/gate.hpp"
#include "tests/ui/qt_application.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

using test::Application;

// Given a format, the slot counts as recognised; without one it carries an unsupported reason
// instead, never both. The fixed size of 1536 bytes is what the table later shows as 1.5 KB.
SaveSlot slot(const char* path, std::int64_t modified_ns, std::optional<std::string> format = std::nullopt) {
    SaveSlot out{.path = path,
                 .candidate_game_id = "cop",
                 .candidate_game_title = "t",
                 .size = 1536,
                 .modified_ns = modified_ns};
    if (format) {
        out.format_id = format;
        out.format_title = "S.T.A.L.K.E.R.: Call of Pripyat";
    } else {
        out.unsupported_reason =
            UnsupportedSaveReason{"unknown_format", "Не распознано зарегистрированным форматом"};
    }
    return out;
}

// Finds the first label at any depth whose text begins this way, shown or hidden, and returns null
// when there is none. Matching a prefix lets a test ignore the variable rest of a message.
QLabel* label(const QWidget& view, const QString& text_start) {
    for (auto* found : view.findChildren<QLabel*>()) {
        if (found->text().startsWith(text_start)) {
            return found;
        }
    }
    return nullptr;
}

using test::Gate;

TEST(SlotFormatting, SizesAndTimes) {
    // Values sit on both sides of the 1024 step: 1023 stays in bytes, 1024 becomes 1.0 KB. GB is
    // the largest unit, so 2048 of them are not turned into a bigger one. The ull suffix keeps 5
    // << 30 from overflowing int.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {5ull << 30, "5.0 GB"},
        {2048ull << 30, "2048.0 GB"},
    };
    for (const auto& [size, text] : sizes) {
        EXPECT_EQ(format_size(size).toStdString(), text) << size;
    }
    EXPECT_EQ(format_modified(0).size(), 19);  // YYYY-MM-DD HH:MM:SS
    // This instant is 2023-11-14 22:13:20 UTC, which is the 14th or 15th depending on the time
    // zone; the shortened prefix accepts both.
    EXPECT_TRUE(format_modified(1'700'000'000'000'000'000).startsWith(QStringLiteral("2023-11-1")));
}

TEST(SaveSlotsView, ShowsTheSearchAndOpensOnlyOnADoubleClick) {
    const Application app;
    SaveDiscovery found{.slots = {slot("/saves/new.scop", 2'000'000'000'000'000'000, "stalker-cop"),
                                  slot("/saves/junk.sav", 1'000'000'000'000'000'000)},
                        .searched_paths = {"/saves", "/missing"}};
    SaveSlotsView view([found] { return found; });
    view.show();
    ASSERT_NE(label(view, "Список ещё не обновлялся"), nullptr);
    // The spies must exist before the click, since they record only what is emitted after their
    // creation.
    QSignalSpy ready(&view, &SaveSlotsView::discovery_ready);
    QSignalSpy open(&view, &SaveSlotsView::open_requested);

    auto* button = view.findChild<QPushButton*>();
    QTest::mouseClick(button, Qt::LeftButton);
    // qWaitFor keeps the event loop turning, which a plain sleep would not, so the result can
    // reach the view. The button is awaited separately because the signal alone doesn't promise
    // that it is enabled again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() == 1; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }));
    EXPECT_NE(label(view, "Найдено сохранений: 2"), nullptr);
    QLabel* paths = view.findChild<QLabel*>(QStringLiteral("discoveryHint"));
    ASSERT_NE(paths, nullptr);
    // The count covers each path searched, including /missing, where no slot was found.
    EXPECT_TRUE(paths->text().startsWith(QStringLiteral("Искали в 2 стандартных каталогах")));
    EXPECT_EQ(paths->toolTip(), QStringLiteral("• /saves\n• /missing"));

    auto* table = view.findChild<QTableView*>();
    const auto* model = table->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Игра / статус"));
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("new.scop"));
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("1.5 KB"));
    EXPECT_EQ(model->index(0, 3).data().toString(),
              QStringLiteral("S.T.A.L.K.E.R.: Call of Pripyat [stalker-cop]"));
    EXPECT_EQ(model->index(1, 3).data().toString(),
              QStringLiteral("Не распознано зарегистрированным форматом"));

    // A single click selects; only a double click asks to open.
    const QRect second = table->visualRect(model->index(1, 0));
    // visualRect gives viewport coordinates, so the clicks go to the viewport and not to the table
    // itself.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(open.count(), 0);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(open.count(), 1);
    // Row 1 is the unrecognised save: it too can be asked for, and the signal carries its path.
    EXPECT_EQ(open.at(0).at(0).toString(), QStringLiteral("/saves/junk.sav"));
}

TEST(SaveSlotsView, AFailedSearchKeepsThePreviousListAndNothingFoundIsNoError) {
    const Application app;
    // Atomic because the search runs on a worker thread while the test owns the counter. Run 1
    // finds one slot, run 2 throws and run 3 finds nothing.
    std::atomic<int> runs = 0;
    SaveSlotsView view([&runs]() -> SaveDiscovery {
        if (++runs == 2) {
            throw ValueError("Unsupported STALKER game id: 'anomaly'");
        }
        return runs == 1 ? SaveDiscovery{.slots = {slot("/s/a.sav", 1)}, .searched_paths = {"/s"}}
                         : SaveDiscovery{};
    });
    QSignalSpy ready(&view, &SaveSlotsView::discovery_ready);
    QSignalSpy failed(&view, &SaveSlotsView::discovery_failed);
    view.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() == 1; }));
    view.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }));
    // The error text is the exception's type name, a colon and its message.
    EXPECT_EQ(failed.at(0).at(0).toString(),
              QStringLiteral("ValueError: Unsupported STALKER game id: 'anomaly'"));
    EXPECT_NE(label(view, "Поиск не выполнен; текущий список сохранён"), nullptr);
    EXPECT_NE(label(view, "Не удалось найти сохранения: ValueError: "), nullptr);
    EXPECT_EQ(view.slots().size(), 1u);

    // The failure signal may arrive while the worker is still finishing, and a refresh made during
    // a search is held back. Waiting for the thread and then giving the event loop a turn lets the
    // third search start from rest.
    ASSERT_TRUE(view.wait_for_worker());
    QTest::qWait(10);
    view.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() == 2; }));
    // An empty result is a success and replaces the list, unlike the failure above, which left its
    // one slot in place.
    EXPECT_TRUE(view.slots().empty());
    EXPECT_NE(label(view, "Сохранения не найдены; ручной выбор доступен"), nullptr);
    EXPECT_NE(view.findChild<QLabel*>(QStringLiteral("discoveryHint")), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("discoveryHint"))->text(),
              QStringLiteral("Каталоги поиска не определены."));
}

TEST(SaveSlotsView, RefreshesAskedForDuringASearchBecomeOneMoreSearch) {
    const Application app;
    auto gate = std::make_shared<Gate>();
    std::atomic<int> runs = 0;
    // Only the first search stops at the gate, so the follow-up search can finish unaided.
    SaveSlotsView view([gate, &runs] {
        if (++runs == 1) {
            gate->pass();
        }
        return SaveDiscovery{};
    });
    QSignalSpy ready(&view, &SaveSlotsView::discovery_ready);
    // The first call starts a search; the other two arrive while it is held and merge into one
    // more, giving two runs rather than three.
    view.refresh();
    view.refresh();
    view.refresh();
    EXPECT_FALSE(view.wait_for_worker(50));  // still searching
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() == 2; }));
    ASSERT_TRUE(view.wait_for_worker());
    // Time for an unwanted third search to show up before the counts are checked.
    QTest::qWait(50);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(ready.count(), 2);
}

TEST(SaveSlotsView, DestroyedDuringASearchWaitsThenLeavesTheThreadToEndOnItsOwn) {
    const Application app;
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        // The search ends while destruction waits.
        SaveSlotsView view([gate] {
            gate->pass();
            return SaveDiscovery{};
        });
        view.refresh();
        // Opened from another thread, because this one is about to block in the view's destructor.
        // The detached thread holds its own share of the gate, so it doesn't depend on this scope.
        std::thread opener([gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate->open();
        });
        opener.detach();
    }
    // The search outlives the wait: the view goes, the thread ends later and deletes itself.
    auto late = std::make_shared<Gate>();
    // This search runs on after the view is gone, so it captures shared pointers by value and
    // touches neither the view nor references to locals.
    auto view = std::make_unique<SaveSlotsView>([late, finished] {
        late->pass();
        *finished = true;
        return SaveDiscovery{};
    });
    // The gate opens only after reset() returns, so the 20 ms wait is certain to run out. Opening
    // it earlier could let the search end in time and miss the case.
    view->set_destroy_wait(20);
    view->refresh();
    view.reset();
    late->open();
    // The flag is set just before the search returns, so the thread may still be running when this
    // wait ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished->load(); }));
    QTest::qWait(50);  // the thread's own deletion runs from the event loop
}

}  // namespace
}  // namespace tarvelle
