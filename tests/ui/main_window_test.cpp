/*
 * Drives a real main window through Qt's event loop and checks the texts, buttons, tables and
 * staged edits a user would see. The fixture builds a temporary folder with one readable and one
 * unreadable file, and makes windows whose save search, settings and installed games come from the
 * test. Tests feed the window by mouse, keyboard, dropped files or a direct start of an
 * inspection, then wait for a signal or a state, because searches and inspections end later than
 * the call that starts them. A gate can hold an inspection open while a test closes, destroys or
 * reuses the window. The last tests call the text helpers and the command line parser without a
 * window.
 */
#include "ui/main_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/service/slot_detector.hpp"
#include "tests/support/fake_home.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_save_builder.hpp"
#include "tests/ui/qt_application.hpp"
#include "ui/command_line.hpp"
#include "ui/launcher_view.hpp"
#include "ui/snapshot_text.hpp"
#include "ui/translation.hpp"

namespace tarvelle {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MetadataRow and outside the anonymous one. With it a failed comparison of rows prints their
// three texts and not raw bytes.
void PrintTo(const MetadataRow& row, std::ostream* out) {
    *out << "(" << row.parameter.toStdString() << " | " << row.value.toStdString() << " | "
         << row.status.toStdString() << ")";
}

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Longer than the library's wait for more changes in a watched folder.
constexpr int WATCH_SETTLE_MS = 1500;

// Creates the missing parent folders first, so a test can name a file in a library folder that
// does not exist yet. The stream closes on return, so the whole file is on disk before the next
// statement looks at it.
void write_bytes(const fs::path& path, ByteView bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Searches the whole widget tree below the parent for an object name. A miss is recorded as a
// failure with that name but does not stop the test: the null pointer goes back to the caller.
template <typename T>
T* child(const QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString label_text(const QWidget& parent, const char* name) {
    return child<QLabel>(parent, name)->text();
}

// A metric card's value, found by its caption.
QLabel* card_value(const QWidget& window, const QString& caption) {
    // The value labels share one object name, so the caption kept in the accessible description is
    // what tells one card from another.
    for (QLabel* value : window.findChildren<QLabel*>(QStringLiteral("metricValue"))) {
        if (value->accessibleDescription() == caption) {
            return value;
        }
    }
    ADD_FAILURE() << "no card " << caption.toStdString();
    return nullptr;
}

// Compares the whole text, so the lookup is a check in itself: a section button that reads
// "Изменения" with a count after it is not found under the bare word, and a miss fails the test.
QPushButton* button_with_text(const QWidget& parent, const QString& text) {
    for (QPushButton* button : parent.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Reads the cells of the widget itself and not the function that produces the rows, so tests
// compare what is on screen. Each row needs an item in all three columns, because the items are
// dereferenced.
std::vector<MetadataRow> table_rows(const MainWindow& window) {
    auto* table = child<QTableWidget>(window, "metadataTable");
    std::vector<MetadataRow> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        rows.push_back(
            {table->item(row, 0)->text(), table->item(row, 1)->text(), table->item(row, 2)->text()});
    }
    return rows;
}

// Gives the first row with that parameter, or nothing. Comparing the result with a MetadataRow
// fails cleanly when the row is absent, while reading a field through the arrow needs the row to
// exist.
std::optional<MetadataRow> table_row(const MainWindow& window, const QString& parameter) {
    for (auto& row : table_rows(window)) {
        if (row.parameter == parameter) {
            return row;
        }
    }
    return std::nullopt;
}

using test::Gate;

// Makes a service whose inspection stops at the gate until the test opens it, then reports an
// invented result: a good CRC and a balance of 5, whatever the file holds. The function keeps its
// own shared pointer to the gate, so the gate lives on even if the window is destroyed first.
ServicePtr gated_service(const std::shared_ptr<Gate>& gate) {
    return std::make_shared<const EditorService>(
        EditorServiceOptions{.inspect_fn = [gate](ByteView data, bool) {
            gate->pass();
            SaveInfo info;
            info.packed_size = static_cast<std::int64_t>(data.size());
            info.sha256 = std::string(64, 'a');
            info.crc_present = true;
            info.crc_ok = true;
            info.money = 5;
            return info;
        }});
}

// Members are initialised in the order they are declared, and the later paths are built from the
// earlier ones, so that order must be kept. A test's window is a local of the test body and so is
// gone before the fixture's members are.
class MainWindowTest : public ::testing::Test {
  protected:
    // Both files lie directly in the root and not in the library folder, so the default search has
    // nothing to list until a test writes there. The 64 equal bytes stand for a file whose format
    // is not recognised.
    MainWindowTest() {
        write_bytes(good_, test::S2SaveBuilder().money(777).file());
        write_bytes(garbage_, Bytes(64, 0x5A));
    }

    // A window over a tree of its own: nothing of this machine is searched.
    std::unique_ptr<MainWindow> window(ServicePtr service = {}, DiscoveryFunction discover = {},
                                       int close_wait_ms = 10000) {
        // The default search looks for each release in the same library folder and counts its
        // calls. It captures the fixture, which therefore has to outlive the window.
        if (!discover) {
            discover = [this] {
                ++discoveries_;
                return discover_save_slots(
                    {.release_ids = release_ids(),
                     .search_paths = [this](std::string_view) { return std::vector<fs::path>{library_}; },
                     .detector = slot_detector()});
            };
        }
        // The settings file, the installed families and the settings search are all replaced, so
        // the result does not depend on the games or settings of the machine running the test. The
        // closing wait is a parameter because one test needs it much shorter than the default of
        // ten seconds.
        auto made = std::make_unique<MainWindow>(
            std::move(service),
            MainWindowOptions{.slot_discovery = std::move(discover),
                              .settings_path = root_ / "settings.json",
                              .installed_families = [] { return std::set<std::string>{"cop"}; },
                              .close_wait_ms = close_wait_ms,
                              .settings_search = [] { return AutomaticFindings{}; }});
        made->show();
        return made;
    }

    // Inspects through the entry every opener uses and waits for its end.
    static bool open(MainWindow& window, const fs::path& path) {
        // True means the inspection ended within 20 seconds, not that it succeeded: a refused file
        // gives true as well. Callers look at the snapshot or the error label to tell the two
        // apart. The wait relies on inspecting() being true as soon as _start_inspect returns.
        window._start_inspect(QString::fromStdString(path.string()));
        return QTest::qWaitFor([&] { return !window.inspecting(); }, 20000);
    }

    // Comes first because Qt needs its application object before any widget is made; being first,
    // it is also destroyed last.
    test::Application app_;
    test::ScopedStoredDecoder decoder_;
    test::TempDir temp_;
    // Resolves symbolic links in the temporary path, so that paths built from it compare equal to
    // resolved ones even where the system's temporary folder is itself a link.
    fs::path root_ = fs::canonical(temp_.path());
    fs::path library_ = root_ / "library";
    fs::path good_ = root_ / "quick.sav";
    fs::path garbage_ = root_ / "garbage.sav";
    // Atomic, so the search may count on another thread while the test reads the value.
    std::atomic<int> discoveries_ = 0;
};

TEST_F(MainWindowTest, StartsOnTheLauncherWithNothingToEdit) {
    const auto made = window();
    EXPECT_EQ(made->windowTitle(), "Tarvelle");
    EXPECT_EQ(made->size(), QSize(1280, 820));
    // Asking for less than the minimum shows what the minimum is: 100 by 100 is raised to 960 by
    // 620.
    made->resize(100, 100);
    EXPECT_EQ(made->size(), QSize(960, 620));

    auto* stack = child<QStackedWidget>(*made, "modeStack");
    EXPECT_EQ(stack->currentWidget()->objectName(), "launcher");
    EXPECT_EQ(label_text(*made, "sourceBadge"), "ФАЙЛ НЕ ВЫБРАН");
    EXPECT_EQ(label_text(*made, "statusLabel"), "Готово к локальному анализу");
    // isVisibleTo asks about the label's own state relative to the window, so the answer does not
    // depend on whether the window itself is on screen.
    EXPECT_FALSE(child<QLabel>(*made, "errorLabel")->isVisibleTo(made.get()));
    EXPECT_FALSE(button_with_text(*made, "Предпросмотр")->isEnabled());
    EXPECT_FALSE(button_with_text(*made, "Сохранить")->isEnabled());
    EXPECT_FALSE(button_with_text(*made, "Застейджить баланс")->isEnabled());
    // With no save open the table is not empty: it holds three placeholder rows, which a
    // snapshot's rows later replace.
    EXPECT_EQ(table_rows(*made), (std::vector<MetadataRow>{{"Файл", "—", "не открыт"},
                                                           {"CRC-32", "—", "не проверен"},
                                                           {"SHA-256", "—", "не вычислен"}}));
    EXPECT_THAT(label_text(*made, "versionBadge").toStdString(), StartsWith("v"));
    EXPECT_TRUE(child<QTabWidget>(*made, "contentTabs")->tabBar()->isHidden());
}

TEST_F(MainWindowTest, ADoubleClickInTheLibraryOpensTheSaveAndShowsWhatItHolds) {
    // Written before the window is made, so its first search already finds the save.
    write_bytes(library_ / "quick.sav", test::S2SaveBuilder().money(777).file());
    const auto made = window();
    auto* table = made->findChild<QTableView*>(QStringLiteral("launcherSaveTable"));
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == 1; }, 20000));

    // The spy is attached before the clicks, so the signal cannot be missed however soon it comes.
    QSignalSpy ready(made.get(), &MainWindow::analysis_ready);
    const QRect cell = table->visualRect(table->model()->index(0, 0));
    // The position comes from visualRect, which is in viewport coordinates, so the events go to
    // the viewport and not to the table. The single click comes first because an item view takes a
    // double click as one only on the index that was pressed before it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ready.isEmpty(); }, 20000));

    EXPECT_EQ(child<QStackedWidget>(*made, "modeStack")->currentWidget()->objectName(), "workbench");
    EXPECT_EQ(card_value(*made, "Деньги")->text(), "777");
    // A missing value is shown as a dash and the tooltip gives the reason, so the dash is not
    // mistaken for an empty field.
    EXPECT_EQ(card_value(*made, "Локация")->text(), "—");
    EXPECT_THAT(card_value(*made, "Локация")->toolTip().toStdString(), HasSubstr("UE5 GVAS-схема"));
    EXPECT_EQ(label_text(*made, "sourceBadge"), "ЛОКАЛЬНЫЙ ФАЙЛ");
    EXPECT_EQ(label_text(*made, "metaFilename"), "quick.sav");
    EXPECT_EQ(label_text(*made, "integrityBadge"), "CRC-32: PASS");
    EXPECT_EQ(label_text(*made, "formatBadge"), "UE5 GVAS: НЕ ПОДТВЕРЖДЁН");
    EXPECT_EQ(label_text(*made, "statusLabel"), "Анализ завершён; snapshot готов");
    const SnapshotPtr snapshot = made->snapshot();
    ASSERT_NE(snapshot, nullptr);
    // The expected text is built from the snapshot: its data size and the first 12 hex digits of
    // its SHA-256, followed by an ellipsis.
    EXPECT_EQ(label_text(*made, "metaDetails"),
              format_size(snapshot->data.size()) + " • SHA " +
                  QString::fromStdString(snapshot->info.sha256.substr(0, 12)) + "…");
    EXPECT_EQ(table_row(*made, "Релиз"), (MetadataRow{"Релиз", "stalker2", "edition=s2"}));
    EXPECT_EQ(table_row(*made, "CRC-32")->status, "PASS");
    EXPECT_EQ(table_row(*made, "Баланс купонов")->value, "777");
    // The item count is taken from the snapshot, so the card and the section button are checked
    // against the same number without fixing what the builder puts in the save.
    const QString items = QString::number(snapshot->info.inventory.size());
    EXPECT_EQ(card_value(*made, "Предметы")->text(), items);
    EXPECT_TRUE(button_with_text(
        *made, counted_label("Инвентарь", static_cast<qsizetype>(snapshot->info.inventory.size()))));
    EXPECT_TRUE(button_with_text(*made, "Изменения"));
}

TEST_F(MainWindowTest, TheLibraryOpensASaveWithTheKeyboardAlone) {
    write_bytes(library_ / "quick.sav", test::S2SaveBuilder().money(777).file());
    const auto made = window();
    // Keyboard focus belongs to the active window, so the test waits for activation before it
    // gives the table focus.
    made->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(made.get()));
    auto* table = made->findChild<QTableView*>(QStringLiteral("launcherSaveTable"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == 1; }, 20000));
    table->setFocus();
    // Moves the current row into the list, so that Return has a save to open.
    QTest::keyClick(table, Qt::Key_Down);
    QSignalSpy ready(made.get(), &MainWindow::analysis_ready);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ready.isEmpty(); }, 20000));
    EXPECT_EQ(card_value(*made, "Деньги")->text(), "777");
}

TEST_F(MainWindowTest, AFailedSearchIsReportedOnTheStatusLineAndTheLauncher) {
    // The search throws in place of returning. The window has to turn the exception into text, in
    // the status line behind a fixed prefix and in the launcher as well.
    const auto made = window({}, []() -> SaveDiscovery { throw ValueError("no such selector"); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return label_text(*made, "statusLabel").startsWith("Поиск слотов не выполнен: "); }, 20000));
    EXPECT_THAT(label_text(*made, "statusLabel").toStdString(), HasSubstr("no such selector"));
    EXPECT_THAT(label_text(*made, "launcherStatus").toStdString(), HasSubstr("no such selector"));
}

TEST_F(MainWindowTest, TheSupportButtonKeepsOneDialogOpen) {
    const auto made = window();
    auto* support = child<QPushButton>(*made, "supportButton");
    QTest::mouseClick(support, Qt::LeftButton);
    // The second click comes while the first dialog is still open and must not add another one.
    QTest::mouseClick(support, Qt::LeftButton);
    const auto dialogs = made->findChildren<QDialog*>(QStringLiteral("supportDialog"));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs.front()->isVisible());
    dialogs.front()->accept();
    QTest::qWait(10);  // the closed dialog deletes itself
    EXPECT_TRUE(made->findChildren<QDialog*>(QStringLiteral("supportDialog")).isEmpty());
    // A third click shows that the window does not hold on to the deleted dialog: a new one is
    // made, and it is again the single one.
    QTest::mouseClick(support, Qt::LeftButton);
    EXPECT_EQ(made->findChildren<QDialog*>(QStringLiteral("supportDialog")).size(), 1);
}

TEST_F(MainWindowTest, MoneyIsStagedFromTheFieldAndUndoneWithTheKeyboard) {
    const auto made = window();
    ASSERT_TRUE(open(*made, good_));
    made->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(made.get()));
    QSpinBox* field = nullptr;
    // The amount field is reached through the label it is the buddy of, which also proves that the
    // label names the field for assistive technology.
    for (QLabel* label : made->findChildren<QLabel*>()) {
        if (label->text() == "Новая сумма") {
            field = qobject_cast<QSpinBox*>(label->buddy());
        }
    }
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isEnabled());
    EXPECT_EQ(field->value(), 777);

    field->setFocus();
    // Selects the 777 already there so that the typed digits replace it; without this they would
    // be added to the old number.
    field->selectAll();
    QTest::keyClicks(field, "12345");
    QTest::mouseClick(button_with_text(*made, "Застейджить баланс"), Qt::LeftButton);
    EXPECT_EQ(made->staged().money, 12345);
    EXPECT_EQ(card_value(*made, "Деньги")->text(), "12345");
    EXPECT_THAT(label_text(*made, "statusLabel").toStdString(), StartsWith("Staged: money=12345, stacks=0"));
    // One staged value raises the count on the section button to 1, and the edit plan below
    // carries the same amount as the staged state.
    EXPECT_TRUE(button_with_text(*made, counted_label("Изменения", 1)));
    EXPECT_EQ(made->_build_edit_plan().money(), 12345);

    made->setFocus();  // a focused field keeps Ctrl+Z for its own text
    QTest::keyClick(made.get(), Qt::Key_Z, Qt::ControlModifier);
    // Undo takes back everything that shows the staged amount: the staged state, the card, which
    // returns to the save's 777, and the count on the section button. Redo below then restores
    // 12345.
    EXPECT_FALSE(made->_has_staged_changes());
    EXPECT_EQ(card_value(*made, "Деньги")->text(), "777");
    EXPECT_TRUE(button_with_text(*made, "Изменения"));
    QTest::keyClick(made.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(made->staged().money, 12345);

    // Another save starts with nothing staged and nothing to undo.
    ASSERT_TRUE(open(*made, good_));
    // The path is the same as before, so it is the new inspection and not a different file that
    // clears the staged edits and the undo history.
    EXPECT_FALSE(made->_has_staged_changes());
    EXPECT_FALSE(made->undo_stack()->canUndo());
}

TEST_F(MainWindowTest, StagingBackToTheSavesValueLeavesNothingToPreview) {
    const auto made = window();
    ASSERT_TRUE(open(*made, good_));
    QSpinBox* field = nullptr;
    for (QLabel* label : made->findChildren<QLabel*>()) {
        if (label->text() == "Новая сумма") {
            field = qobject_cast<QSpinBox*>(label->buddy());
        }
    }
    ASSERT_NE(field, nullptr);
    QPushButton* window_preview = button_with_text(*made, "Предпросмотр");
    QPushButton* window_save = button_with_text(*made, "Сохранить");
    QPushButton* changes_preview = child<QPushButton>(*made, "changesPreviewButton");
    // Sets the field directly and presses the staging button, so each call goes through the same
    // path as a user's click.
    const auto stage = [&](int value) {
        field->setValue(value);
        QTest::mouseClick(button_with_text(*made, "Застейджить баланс"), Qt::LeftButton);
    };

    stage(12345);
    ASSERT_TRUE(made->_has_staged_changes());
    EXPECT_EQ(label_text(*made, "changesSummary"), "Staged changes: 1; bytes исходного сейва не изменены");
    // The changes tab offers a preview exactly when the window does.
    EXPECT_EQ(changes_preview->isEnabled(), window_preview->isEnabled());

    // 777 is what the save already holds, so staging it after 12345 amounts to no change at all,
    // and the summary returns to its empty text.
    stage(777);
    EXPECT_FALSE(made->_has_staged_changes());
    EXPECT_TRUE(button_with_text(*made, "Изменения"));
    EXPECT_EQ(label_text(*made, "changesSummary"), "Нет staged changes");
    // The preview text says why an earlier preview no longer holds, even though nothing is staged
    // any more.
    EXPECT_EQ(label_text(*made, "changesPreview"),
              "Preview недействителен: изменилось staged значение баланса");
    // All five buttons that preview, save, apply or replace must be off, in the window and in the
    // changes tab alike.
    for (QPushButton* each :
         {window_preview, window_save, changes_preview, child<QPushButton>(*made, "changesApplyButton"),
          child<QPushButton>(*made, "changesReplaceButton")}) {
        EXPECT_FALSE(each->isEnabled()) << each->text().toStdString();
    }
}

TEST_F(MainWindowTest, ABalanceAboveTheFieldsRangeIsNeverStagedAsTheClampedValue) {
    const fs::path rich = root_ / "rich.sav";
    // The balance of 3000000000 is above the field's limit of 2000000000, so the field cannot show
    // it and would hold a smaller number.
    write_bytes(rich, test::S2SaveBuilder().money(3000000000U).file());
    const auto made = window();
    ASSERT_TRUE(open(*made, rich));
    QPushButton* stage = button_with_text(*made, "Застейджить баланс");
    // Nothing was typed before this click. Staging the field's content here would silently cut the
    // player's balance, so the click must stage nothing and explain why.
    QTest::mouseClick(stage, Qt::LeftButton);
    EXPECT_FALSE(made->_has_staged_changes());
    EXPECT_EQ(label_text(*made, "moneyStatus").toStdString(),
              "Баланс 3000000000 больше, чем принимает поле (до 2000000000); введи новую сумму");
    QSpinBox* field = nullptr;
    for (QLabel* label : made->findChildren<QLabel*>()) {
        if (label->text() == "Новая сумма") {
            field = qobject_cast<QSpinBox*>(label->buddy());
        }
    }
    ASSERT_NE(field, nullptr);
    // Once a new amount has been entered it is the user's own choice, and the same button stages
    // it.
    field->setValue(5);
    QTest::mouseClick(stage, Qt::LeftButton);
    EXPECT_EQ(made->staged().money, 5);
}

// Sorting and filtering make the row on screen differ from the position in the save. After the
// search for "med" the view's row 0 is medkit, handle 101, while the first item added has handle
// 100. Using the view's row without mapping it back would stage the wrong item for removal.
TEST_F(MainWindowTest, AnItemChosenInASortedInventoryIsTheOneStagedForRemoval) {
    auto save = test::XRaySaveBuilder::for_release("stalker-cop");
    save.objects.push_back(test::item_object("wpn_ak74", 100, 0));
    save.objects.push_back(test::item_object("medkit", 101, 0));
    save.objects.push_back(test::item_object("bandage", 102, 0));
    const fs::path path = root_ / "items.scop";
    write_bytes(path, save.file());
    const auto made = window();
    ASSERT_TRUE(open(*made, path));
    ASSERT_NE(made->snapshot(), nullptr) << label_text(*made, "errorLabel").toStdString();
    // Opens the inventory section first, so that the table is on the visible page when its cells
    // are clicked.
    made->findChildren<QPushButton*>(QStringLiteral("navButton"))[1]->click();

    auto* table = child<QTableView>(*made, "inventoryTable");
    auto* search = child<QLineEdit>(*made, "inventorySearch");
    ASSERT_EQ(table->model()->rowCount(), 3);
    table->sortByColumn(0, Qt::DescendingOrder);
    QTest::keyClicks(search, "med");
    ASSERT_EQ(table->model()->rowCount(), 1);
    const QRect cell = table->visualRect(table->model()->index(0, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);

    EXPECT_EQ(made->staged().removals, std::set<ItemHandle>{101});
    // The staged removal becomes one detach edit with the same handle, marked deep.
    EXPECT_EQ(made->_build_edit_plan().edits().detach,
              (std::vector<DetachEdit>{{.handle = 101, .deep = true}}));
    EXPECT_TRUE(button_with_text(*made, counted_label("Изменения", 1)));
    // The search cleared, every row is back and the staged removal is still on medkit.
    made->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(made.get()));
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(table->model()->rowCount(), 3);
    EXPECT_EQ(made->staged().removals, std::set<ItemHandle>{101});
}

TEST_F(MainWindowTest, AFailedFileKeepsTheLastGoodSnapshotOnScreen) {
    const auto made = window();
    ASSERT_TRUE(open(*made, good_));
    // Keeps a pointer to the good snapshot. The comparison in the loop is of pointers, so it
    // proves that the very same object stays in place and not an equal one read again.
    const SnapshotPtr good = made->snapshot();
    ASSERT_NE(good, nullptr);
    const auto rows = table_rows(*made);

    // A FIFO must not hang the reader; an unknown file gets the bare detection diagnostic.
    const fs::path fifo = root_ / "pipe.sav";
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. A reader that simply opened it would keep the inspection running past the 20
    // seconds that open() allows.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = root_ / "folder.sav";
    fs::create_directories(folder);
    struct Case {
        fs::path path;
        std::string error_start;
    };
    // The four paths fail in different ways. The garbage file's message starts with "Error: " and
    // has no file name in front, while the FIFO, the folder and the missing file are reported
    // under their own names.
    for (const auto& [path, error_start] : std::vector<Case>{{garbage_, "Error: Формат файла "},
                                                             {fifo, "pipe.sav: "},
                                                             {folder, "folder.sav: "},
                                                             {root_ / "missing.sav", "missing.sav: "}}) {
        SCOPED_TRACE(path.string());
        // A new spy for each case, so that a size of 1 counts this failure alone and not those
        // before it.
        QSignalSpy failed(made.get(), &MainWindow::analysis_failed);
        ASSERT_TRUE(open(*made, path));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(label_text(*made, "statusLabel"),
                  "Анализ не выполнен; предыдущий корректный snapshot сохранён");
        auto* error = child<QLabel>(*made, "errorLabel");
        EXPECT_TRUE(error->isVisibleTo(made.get()));
        EXPECT_THAT(error->text().toStdString(), StartsWith(error_start));
        EXPECT_EQ(made->snapshot(), good);
        EXPECT_EQ(card_value(*made, "Деньги")->text(), "777");
        EXPECT_EQ(label_text(*made, "metaFilename"), "quick.sav");
        // The failed file leaves no trace in the metadata table: its rows equal those recorded
        // before the loop. The open button is enabled again, so the user can go on to another
        // file.
        EXPECT_EQ(table_rows(*made), rows);
        EXPECT_TRUE(child<QPushButton>(*made, "openButton")->isEnabled());
    }
}

TEST_F(MainWindowTest, AnInspectionFailureNamesTheFileAndTheFailure) {
    // The file itself is good, so the failure can come only from the injected function. The label
    // joins the file name, the kind of error and its message.
    const auto made = window(std::make_shared<const EditorService>(EditorServiceOptions{
        .inspect_fn = [](ByteView, bool) -> SaveInfo { throw SaveError("inventory grid is cut short"); }}));
    ASSERT_TRUE(open(*made, good_));
    EXPECT_EQ(label_text(*made, "errorLabel"), "quick.sav: SaveError: inventory grid is cut short");
}

TEST_F(MainWindowTest, AFailedFirstFileLeavesTheReadingStateAndNothingToEdit) {
    const auto made = window();
    ASSERT_TRUE(open(*made, garbage_));
    // There is no earlier snapshot to fall back on, so the badges keep the texts of the reading
    // state with the failed file's name, and the edit buttons stay off.
    EXPECT_EQ(made->snapshot(), nullptr);
    EXPECT_EQ(label_text(*made, "sourceBadge"), "ЧТЕНИЕ ФАЙЛА");
    EXPECT_EQ(label_text(*made, "metaFilename"), "garbage.sav");
    EXPECT_EQ(label_text(*made, "integrityBadge"), "CRC-32: …");
    EXPECT_EQ(label_text(*made, "formatBadge"), "ФОРМАТ: анализ…");
    EXPECT_FALSE(button_with_text(*made, "Предпросмотр")->isEnabled());
    EXPECT_FALSE(button_with_text(*made, "Сохранить")->isEnabled());
}

TEST_F(MainWindowTest, AFileLargerThanAnySaveIsRefusedWithoutBeingRead) {
    const fs::path huge = root_ / "huge.sav";
    // Creates an empty file, because resize_file changes the length of an existing file and does
    // not make one. The new length is one byte past the limit, the smallest size that has to be
    // refused.
    std::ofstream(huge).close();
    fs::resize_file(huge, MAX_SAVE_FILE_SIZE + 1);  // sparse: nothing is written
    const auto made = window();
    ASSERT_TRUE(open(*made, huge));
    EXPECT_THAT(label_text(*made, "errorLabel").toStdString(), HasSubstr("Файл слишком велик для сейва"));
}

TEST_F(MainWindowTest, AnXRaySaveWithoutALevelShowsTheDashAndTheMetadataSaysSo) {
    auto save = test::XRaySaveBuilder::for_release("stalker-cop");
    save.level_name = "";
    const fs::path path = root_ / "nolevel.scop";
    write_bytes(path, save.file());
    const auto made = window();
    ASSERT_TRUE(open(*made, path));
    ASSERT_NE(made->snapshot(), nullptr) << label_text(*made, "errorLabel").toStdString();
    // The card shows the same dash as a save of the other format, so the tooltip and the metadata
    // row have to say what the dash means here.
    EXPECT_EQ(card_value(*made, "Локация")->text(), "—");
    EXPECT_THAT(card_value(*made, "Локация")->toolTip().toStdString(), HasSubstr("не потеряно"));
    EXPECT_EQ(card_value(*made, "Время")->text(), "123456789");
    EXPECT_EQ(table_row(*made, "Уровень"), (MetadataRow{"Уровень", "неизвестно", "не найден"}));
    EXPECT_EQ(table_row(*made, "Grid cells"), (MetadataRow{"Grid cells", "0", "в X-Ray не используется"}));
    EXPECT_THAT(label_text(*made, "formatBadge").toStdString(), StartsWith("ФОРМАТ: "));
    // No catalog yet: the faction box says so, and the money can still be staged.
    EXPECT_EQ(label_text(*made, "factionStatus"), "Официальный faction catalog для этого релиза недоступен.");
    // The amount was not touched before the click, so money counts as not staged and the status
    // reads "money=нет". The line still proves that the click is handled without a faction
    // catalog.
    QTest::mouseClick(button_with_text(*made, "Застейджить баланс"), Qt::LeftButton);
    EXPECT_THAT(label_text(*made, "statusLabel").toStdString(), StartsWith("Staged: money=нет"));
}

TEST_F(MainWindowTest, AnotherSaveReplacesTheSnapshotWhoseBytesAreLetGo) {
    const fs::path xray = root_ / "b.scop";
    write_bytes(xray, test::XRaySaveBuilder::for_release("stalker-cop").file());
    const auto made = window();
    ASSERT_TRUE(open(*made, good_));
    // A weak pointer watches the snapshot without keeping it alive. The shared pointer returned by
    // snapshot() is a temporary that ends with this statement, so the test itself holds no owner.
    const std::weak_ptr<const LocalSnapshot> first = made->snapshot();
    ASSERT_FALSE(first.expired());
    ASSERT_TRUE(open(*made, xray));
    ASSERT_NE(made->snapshot(), nullptr) << label_text(*made, "errorLabel").toStdString();
    EXPECT_EQ(made->snapshot()->path, xray);
    // Waits instead of checking once, because the last owner may let go a little after the new
    // snapshot is in place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.expired(); }, 20000));
}

TEST_F(MainWindowTest, TheMetadataColumnsFitTheRowsOfEachNewSave) {
    const fs::path xray = root_ / "b.scop";
    write_bytes(xray, test::XRaySaveBuilder::for_release("stalker-cop").file());
    const auto made = window();
    ASSERT_TRUE(open(*made, good_));
    ASSERT_TRUE(open(*made, xray));
    ASSERT_NE(made->snapshot(), nullptr) << label_text(*made, "errorLabel").toStdString();
    auto* table = child<QTableWidget>(*made, "metadataTable");
    // QTableView makes sizeHintForColumn protected while QAbstractItemView has it public, so the
    // call goes through a reference to the base class.
    const QAbstractItemView& view = *table;
    // Both saves are opened before this check, so a width fitted to the first save's rows and then
    // kept would show up as too narrow for the second. Column 1 is left out.
    for (const int column : {0, 2}) {
        EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(column), QHeaderView::ResizeToContents);
        EXPECT_GE(table->columnWidth(column), view.sizeHintForColumn(column));
    }
}

TEST_F(MainWindowTest, ARequestDuringAnInspectionIsDropped) {
    auto gate = std::make_shared<Gate>();
    const auto made = window(gated_service(gate));
    QSignalSpy ready(made.get(), &MainWindow::analysis_ready);
    made->_start_inspect(QString::fromStdString(good_.string()));
    // Waits until the inspection has reached the gate, so the second request really does arrive
    // while the first one is running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered(); }, 20000));
    made->_start_inspect(QString::fromStdString(garbage_.string()));
    EXPECT_FALSE(child<QPushButton>(*made, "openButton")->isEnabled());
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !made->inspecting(); }, 20000));
    // One result, the first file's name and no error together show that the second request was
    // dropped and not queued: the garbage file would have brought up an error.
    EXPECT_EQ(ready.size(), 1);
    EXPECT_EQ(label_text(*made, "metaFilename"), "quick.sav");
    EXPECT_FALSE(child<QLabel>(*made, "errorLabel")->isVisibleTo(made.get()));
}

TEST_F(MainWindowTest, ClosingDuringASlowInspectionHidesTheWindowAndClosesWhenItEnds) {
    auto gate = std::make_shared<Gate>();
    // The window may wait just 50 milliseconds for the inspection when it closes. The gate is
    // still shut by then, so the wait has to run out.
    const auto made = window(gated_service(gate), {}, 50);
    made->_start_inspect(QString::fromStdString(good_.string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered(); }, 20000));

    // The close is refused, since the inspection is still running, yet the window disappears at
    // once and the user is not kept waiting.
    EXPECT_FALSE(made->close());
    EXPECT_FALSE(made->isVisible());
    EXPECT_TRUE(made->inspecting());
    made->_start_inspect(QString::fromStdString(garbage_.string()));  // nothing new starts now
    gate->open();
    // The program's event loop ends once the inspection has.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(made->inspecting());
    EXPECT_EQ(made->snapshot(), nullptr);  // the result came after the user left
}

TEST_F(MainWindowTest, DestroyedDuringAnInspectionLeavesTheThreadToEndOnItsOwn) {
    auto gate = std::make_shared<Gate>();
    auto made = window(gated_service(gate));
    made->_start_inspect(QString::fromStdString(good_.string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered(); }, 20000));
    // Destroys the window while the inspection stands at the gate, which opens only after reset()
    // returns. A destructor that waited without limit for the inspection would therefore never
    // finish.
    made.reset();
    gate->open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gate->passed(); }, 20000));
    QTest::qWait(100);  // lets the thread's deferred deletion run
}

TEST_F(MainWindowTest, SectionButtonsAndTabsFollowEachOther) {
    const auto made = window();
    auto* tabs = child<QTabWidget>(*made, "contentTabs");
    const auto buttons = made->findChildren<QPushButton*>(QStringLiteral("navButton"));
    ASSERT_EQ(buttons.size(), 7);
    // What assistive technology does: it toggles, it does not click.
    buttons[5]->toggle();
    EXPECT_EQ(tabs->currentIndex(), 5);
    // Checks the other direction: changing the tab checks its button and unchecks the previous
    // one, so the two do not drift apart.
    tabs->setCurrentIndex(2);
    EXPECT_TRUE(buttons[2]->isChecked());
    EXPECT_FALSE(buttons[5]->isChecked());
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(MainWindowTest, TheQuickSwitcherListsEachFamilysSaves) {
    // Each release searches its own folder, so each save is listed under its own game.
    const auto folder = [this](std::string_view release) { return library_ / std::string(release); };
    write_bytes(folder("stalker2") / "a.sav", test::S2SaveBuilder().money(1).file());
    write_bytes(folder("stalker-cop") / "b.scop", test::XRaySaveBuilder::for_release("stalker-cop").file());
    write_bytes(folder("stalker2") / "c.sav", test::S2SaveBuilder().money(2).file());
    // Replaces the fixture's search, which uses one folder for all releases. The folder function
    // is captured by value, so the search still has it whenever it runs.
    const auto made = window({}, [folder] {
        return discover_save_slots(
            {.release_ids = release_ids(),
             .search_paths =
                 [folder](std::string_view release) { return std::vector<fs::path>{folder(release)}; },
             .detector = slot_detector()});
    });
    // Found as a screen reader finds them: by the labels that name them.
    QComboBox* games = nullptr;
    QComboBox* saves = nullptr;
    for (QLabel* label : made->findChildren<QLabel*>()) {
        if (label->text() == "Игра") {
            games = qobject_cast<QComboBox*>(label->buddy());
        } else if (label->text() == "Сейв") {
            saves = qobject_cast<QComboBox*>(label->buddy());
        }
    }
    ASSERT_TRUE(games && saves);
    ASSERT_TRUE(QTest::qWaitFor([&] { return games->count() == 2; }, 20000));
    // The families come in the order the search listed their first save; the first is selected.
    const int cop = games->findText("S.T.A.L.K.E.R.: Call of Pripyat");
    // Looks the games up by name, since their positions follow the order of the search results.
    const int s2 = games->findText("S.T.A.L.K.E.R. 2: Heart of Chornobyl");
    ASSERT_TRUE(cop >= 0 && s2 >= 0);
    EXPECT_EQ(games->currentIndex(), 0);
    // Selecting a game refills the list of saves: two for this one, then a single one for the
    // other, so no entries of the game chosen before are left over.
    games->setCurrentIndex(s2);
    EXPECT_EQ(saves->count(), 2);
    games->setCurrentIndex(cop);
    ASSERT_EQ(saves->count(), 1);
    EXPECT_EQ(saves->itemText(0), "b.scop");
    // The entry shows the bare file name but carries the full path, which sets apart saves of the
    // same name in different folders.
    EXPECT_EQ(saves->itemData(0).toString().toStdString(), (folder("stalker-cop") / "b.scop").string());

    QSignalSpy ready(made.get(), &MainWindow::analysis_ready);
    QTest::mouseClick(button_with_text(*made, "Открыть"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ready.isEmpty(); }, 20000));
    EXPECT_EQ(label_text(*made, "metaFilename"), "b.scop");
}

TEST_F(MainWindowTest, ADroppedFileOpensAndTheLibraryFollowsItsFolders) {
    fs::create_directories(library_);
    const auto made = window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return discoveries_ == 1; }, 20000));
    // The counter rises when the search begins, not when its result reaches the window, so a short
    // wait follows.
    QTest::qWait(50);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(good_.string()))});
    // Both events are built by hand and sent straight to the window, with no real drag. They refer
    // to the same mime object, which has to stay alive until the drop has been handled.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(made.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QSignalSpy ready(made.get(), &MainWindow::analysis_ready);
    QCoreApplication::sendEvent(made.get(), &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ready.isEmpty(); }, 20000));

    // The game writes a save: the library searches again by itself.
    write_bytes(library_ / "new.sav", test::S2SaveBuilder().money(3).file());
    auto* table = made->findChild<QTableView*>(QStringLiteral("launcherSaveTable"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == 1; }, 20000));

    // F5 searches again as well.
    made->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(made.get()));
    // Lets the searches caused by the new file run out before the count is taken. A late one would
    // push the count past before + 1 and spoil the check on F5.
    QTest::qWait(WATCH_SETTLE_MS);
    const int before = discoveries_;
    QTest::keyClick(made.get(), Qt::Key_F5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return discoveries_ == before + 1; }, 20000));
}

TEST_F(MainWindowTest, CtrlQClosesTheWindow) {
    const auto made = window();
    made->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(made.get()));
    QTest::keyClick(made.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(made->isVisible());
}

// 1023 bytes stay in bytes, and 1024 is the first size shown as 1.0 KB. The version is read with
// the surrounding blanks removed; with no VERSION file, or one that holds blanks alone, the
// built-in 0.4.0 is used.
TEST(SnapshotText, SizesVersionAndCountedLabels) {
    EXPECT_EQ(format_size(1023), "1023 B");
    EXPECT_EQ(format_size(1024), "1.0 KB");
    EXPECT_EQ(counted_label("Инвентарь", 0), "Инвентарь  ·  0");
    const test::TempDir root;
    EXPECT_EQ(version_text(root.path()), "0.4.0");
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before version_text reads it.
    std::ofstream(root.path() / "VERSION") << "  1.2.3\n";
    EXPECT_EQ(version_text(root.path()), "1.2.3");
    std::ofstream(root.path() / "VERSION") << " \n";
    EXPECT_EQ(version_text(root.path()), "0.4.0");
}

TEST(SnapshotText, CrcFailureAndAnUneditableWallet) {
    LocalSnapshot snapshot;
    snapshot.path = "s.sav";
    snapshot.info.crc_present = true;
    snapshot.info.crc_ok = false;
    snapshot.info.stored_crc32 = 0xABCDEF01;
    // A short value shows the padding: 0x1234 is printed as eight digits, 00001234.
    snapshot.info.computed_crc32 = 0x1234;
    // With two places that could hold the money, the balance is shown but marked read-only, and
    // the row gives the number found.
    snapshot.info.money_anchor_count = 2;
    snapshot.info.money = 10;
    snapshot.info.warnings = {"one", "two"};
    EXPECT_EQ(integrity_badge_text(snapshot), "CRC-32: FAIL");
    const auto rows = metadata_rows(&snapshot);
    EXPECT_EQ(rows[2], (MetadataRow{"CRC-32", "ABCDEF01", "FAIL (вычислено 00001234)"}));
    EXPECT_EQ(rows[6], (MetadataRow{"Баланс купонов", "10", "read-only (anchor × 2)"}));
    EXPECT_EQ(summary_text(snapshot),
              "CRC: FAIL    Money: 10    Inventory: 0    Grid cells: 0    Orphans: 0");
    EXPECT_THAT(support_text(snapshot).toStdString(),
                HasSubstr("read-only. Изменение денег экспериментальное"));
    EXPECT_THAT(support_text(snapshot).toStdString(), testing::EndsWith(" Предупреждения: one two"));
}

TEST(SnapshotText, WhatTheCoreProvedOfAPreview) {
    const EditPlan plan(SourceRef("local", "/s.sav", std::string(64, 'a')), {.money = 9});
    // This PreparedEdit is made without a proof, and the text is then empty.
    EXPECT_EQ(proof_text(PreparedEdit(plan, Bytes{1})), "") << "nothing proved, nothing claimed";
    EditProof s2;
    s2.old_money = 5;
    s2.new_money = 9;
    // Two stacks are listed, so the text says 2: it gives how many stacks changed, not the sum of
    // their counts.
    s2.changed_stacks = {{.handle = 1, .old_count = 1, .new_count = 2},
                         {.handle = 2, .old_count = 3, .new_count = 4}};
    s2.rebuild_mode = "compact";
    s2.preserved_blocks = 7;
    s2.rebuilt_blocks = 1;
    EXPECT_EQ(
        proof_text(PreparedEdit(plan, Bytes{1}, std::string(64, 'b'), s2)),
        "Доказано: деньги 5 → 9; стаков изменено: 2; контейнер: compact (блоков сохранено 7, перестроено 1)");
    // No money is set in this proof, so the money part is left out of the text. Three object
    // numbers are listed and the text reports 3, not the numbers themselves. The mode is not set
    // here, and the container reads "full-fallback".
    EditProof xray;
    xray.changed_objects = {0, 3, 4};
    EXPECT_EQ(proof_text(PreparedEdit(plan, Bytes{1}, std::string(64, 'b'), xray)),
              "Доказано: объектов registry изменено: 3; контейнер: full-fallback");
}

// What a few of the window's texts read: a button, a section's tab, an action and two labels.
std::vector<QString> window_texts(const MainWindow& window) {
    QString quit;
    // Finds the action by its shortcut, because its text is what the test compares and differs
    // between languages.
    for (const QAction* action : window.actions()) {
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
            quit = action->text();
        }
    }
    return {child<QPushButton>(window, "previewButton")->text(),
            child<QTabWidget>(window, "contentTabs")->tabText(1),
            window.findChildren<QPushButton*>(QStringLiteral("navButton")).value(3)->text(),
            quit,
            label_text(window, "sourceBadge"),
            label_text(window, "statusLabel")};
}

TEST_F(MainWindowTest, TheEnglishTranslationRelabelsTheWindowAndTheSourceTextsStayWithoutIt) {
    // The texts stand in the order in which window_texts returns them, and both lists must keep to
    // it.
    const std::vector<QString> russian{"Предпросмотр", "Инвентарь",      "Резервные копии",
                                       "Закрыть",      "ФАЙЛ НЕ ВЫБРАН", "Готово к локальному анализу"};
    const std::vector<QString> english{"Preview", "Inventory",        "Backups",
                                       "Close",   "NO FILE SELECTED", "Ready to analyse a local save"};
    struct Case {
        const char* what;
        InterfaceLanguage language;
        fs::path root;
        bool installed;
        // A reference to one of the two lists above, which outlive the cases.
        const std::vector<QString>& texts;
    };
    for (const auto& [what, language, root, installed, texts] : std::vector<Case>{
             {"English from the bundle", InterfaceLanguage::english, TARVELLE_TEST_BUNDLE_DIR, true, english},
             {"Russian", InterfaceLanguage::russian, TARVELLE_TEST_BUNDLE_DIR, true, russian},
             {"English without its file", InterfaceLanguage::english, root_, false, russian}}) {
        SCOPED_TRACE(what);
        {
            // Installed before the window is made, so the window is built with the translation in
            // place. The inner block ends the translation's life before the checks that follow it.
            InterfaceTranslation translation;
            EXPECT_EQ(translation.install(language, root), installed);
            EXPECT_EQ(interface_is_english(), texts == english);
            EXPECT_EQ(window_texts(*window()), texts);
        }
        // Gone with its holder: the next window is Russian again.
        EXPECT_FALSE(interface_is_english());
        EXPECT_EQ(window_texts(*window()), russian);
    }
}

TEST_F(MainWindowTest, AnEnglishWindowLeadsTheCoresUntranslatedFailureInWithWhatFailed) {
    InterfaceTranslation english;
    ASSERT_TRUE(english.install(InterfaceLanguage::english, TARVELLE_TEST_BUNDLE_DIR));
    const auto made = window(std::make_shared<const EditorService>(EditorServiceOptions{
        .inspect_fn = [](ByteView, bool) -> SaveInfo { throw SaveError("сетка инвентаря обрезана"); }}));
    ASSERT_TRUE(open(*made, good_));
    EXPECT_EQ(label_text(*made, "statusLabel"), "Analysis failed; the previous valid snapshot is kept");
    EXPECT_EQ(label_text(*made, "errorLabel"),
              "quick.sav: Could not open the save (message from the core, not translated): SaveError: сетка "
              "инвентаря обрезана");

    // Where the window already says what failed, only the note about the text follows.
    const auto searched = window({}, []() -> SaveDiscovery { throw ValueError("нет такого селектора"); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return label_text(*searched, "statusLabel").startsWith("Slot search failed: "); }, 20000));
    EXPECT_EQ(label_text(*searched, "statusLabel"),
              "Slot search failed: (message from the core, not translated) ValueError: нет такого селектора");
}

TEST(CommandLine, TheSaveIsTheFirstArgumentThatIsNoOption) {
    struct Case {
        QStringList arguments;
        std::optional<QString> save;
    };
    // The first argument is the program's name and is skipped. "--lang" takes the next argument as
    // its value, so "--lang en" leaves no save, while "--lang=en" carries its value itself and
    // a.sav follows. After "--" nothing counts as an option, so "-odd name.sav" and even "--lang"
    // are taken as the save.
    for (const auto& [arguments, save] : std::vector<Case>{
             {{"tarvelle"}, std::nullopt},
             {{"tarvelle", "quick.sav"}, "quick.sav"},
             {{"tarvelle", "--verbose", "a.sav", "b.sav"}, "a.sav"},
             {{"tarvelle", "--", "-odd name.sav"}, "-odd name.sav"},
             {{"tarvelle", "--"}, std::nullopt},
             {{"tarvelle", "--lang", "en"}, std::nullopt},
             {{"tarvelle", "--lang", "ru", "a.sav"}, "a.sav"},
             {{"tarvelle", "--lang=en", "a.sav"}, "a.sav"},
             {{"tarvelle", "--", "--lang", "en"}, "--lang"},
         }) {
        EXPECT_EQ(save_argument(arguments), save) << arguments.join(' ').toStdString();
    }
}

}  // namespace
}  // namespace tarvelle
