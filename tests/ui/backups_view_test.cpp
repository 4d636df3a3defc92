// The backups tab as a user meets it: real journals written by the core's own writer, rows clicked,
// a destination typed and buttons pressed, and the restore worker run to the end.

#include "ui/backups_view.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/base/digest.hpp"
#include "core/storage/paths.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui/qstring_printer.hpp"
#include "tests/ui/qt_application.hpp"
#include "ui/qt_paths.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::Application;
using Json = nlohmann::json;

// A file that cannot be opened reads as empty instead of failing, so callers compare the result
// with contents they know.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test goes on with the failure recorded.
    ASSERT_TRUE(out.good()) << path;
}

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

// A save slot edited twice by the core's own writer: once exported to a new file, once replaced in
// place. Each write leaves a verified backup with its journal.
struct Scene {
    // Members are built in this order and destroyed in reverse, so the decoder is in place before
    // the first save is built and goes last. The paths below are derived from root and must stay
    // after it.
    test::ScopedStoredDecoder decoder;
    test::TempDir root;
    fs::path saves = root.path() / "saves";
    fs::path backups = root.path() / "backups";
    fs::path slot = saves / "quick.sav";
    fs::path edited = saves / "edited.sav";
    Bytes original = test::S2SaveBuilder().money(100).file();
    ServicePtr service = std::make_shared<const EditorService>();
    fs::path export_journal;
    fs::path replace_journal;

    // Both writes use one prepared edit, so their order matters. The export leaves the slot alone,
    // and the replacement then still finds the bytes the edit was prepared from. Both backups
    // therefore hold `original`.
    Scene() {
        fs::create_directories(saves);
        write_bytes(slot, original);
        const PreparedEdit prepared = service->prepare(
            original, EditPlan(SourceRef("local", slot.string(), sha256_hex(original)), {.money = 5000}),
            {.source_name = slot.string()});
        export_journal =
            derived_journal_path(service->export_local(slot, edited, prepared, backups).backup_path);
        replace_journal = derived_journal_path(service->replace_local(slot, prepared, backups).backup_path);
    }
    // Another export, whose backup the test then spoils.
    fs::path extra_export(const char* name) const {
        // The slot has held the edited save since the constructor ran, so the edit must be
        // prepared from its current bytes and their hash. Money 7 tells these rows apart from the
        // 5000 of the first two.
        const Bytes current = read_bytes(slot);
        const PreparedEdit prepared = service->prepare(
            current, EditPlan(SourceRef("local", slot.string(), sha256_hex(current)), {.money = 7}),
            {.source_name = slot.string()});
        return derived_journal_path(service->export_local(slot, saves / name, prepared, backups).backup_path);
    }
};

// Widgets are found by object name, so renaming one in the view makes the lookups here fail with
// the old name printed.
template <typename Widget>
Widget* child(const QWidget& view, const char* name) {
    auto* found = view.findChild<Widget*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString text(const BackupView& view, const char* label) {
    return child<QLabel>(view, label)->text();
}

bool enabled(const BackupView& view, const char* button) {
    return child<QPushButton>(view, button)->isEnabled();
}

QString cell(const BackupView& view, int row, int column) {
    // Reads the display text from the model, so a row need not be scrolled into sight.
    return view.table()->model()->index(row, column).data().toString();
}

// Takes the index in records() as the table row, which holds only while both keep the same order.
// A missing journal is recorded as a failure and gives -1; FAIL() would not compile in a function
// that returns a value.
int row_of(const BackupView& view, const fs::path& journal) {
    for (std::size_t row = 0; row < view.records().size(); ++row) {
        if (view.records()[row].journal_path == journal) {
            return static_cast<int>(row);
        }
    }
    ADD_FAILURE() << "no row for " << journal;
    return -1;
}

// Selects a row as a user would. visualRect gives viewport coordinates, so the click has to go to
// the viewport and not to the table, and the view must already be shown and laid out.
void click_row(BackupView& view, int row) {
    QTableView* table = view.table();
    const QRect cell_rect = table->visualRect(table->model()->index(row, BackupView::DATE_COLUMN));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell_rect.center());
}

// A disabled button ignores the click, and the tests rely on that: they press locked buttons to
// show that no request is emitted.
void click(BackupView& view, const char* button) {
    QTest::mouseClick(child<QPushButton>(view, button), Qt::LeftButton);
}

// Runs the event loop while it waits, so that the result of the background listing can reach the
// view. It returns at once when nothing is being listed, so call it after refresh(). False means
// that 20 seconds have passed.
[[nodiscard]] bool listed(BackupView& view) {
    return QTest::qWaitFor([&] { return !view.is_listing(); }, 20000);
}

[[nodiscard]] bool checked(BackupView& view) {
    return QTest::qWaitFor([&] { return !view.is_checking(); }, 20000);
}

// A view over the scene's backup directory, shown (so clicks reach the table) and listed once.
struct ShownView {
    // Only sizes and shows the view; each test calls refresh() itself, which lets one of them look
    // at the state before any listing. EXPECT is used because a fatal assertion cannot stand in a
    // constructor.
    explicit ShownView(std::vector<fs::path> dirs, BackupViewOptions options = {})
        : view(std::move(dirs), std::move(options)) {
        view.resize(1000, 600);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    BackupView view;
};

// Leaves the row selected and its check finished, whatever the verdict. The destination field is
// not touched.
void preview_row(BackupView& view, const fs::path& journal) {
    click_row(view, row_of(view, journal));
    click(view, "backupsPreviewButton");
    ASSERT_TRUE(checked(view));
}

TEST(BackupViewTexts, StatusSummaryAndHash) {
    Application app;
    EXPECT_EQ(backup_status_text(BackupStatus::verified), "Проверено");
    EXPECT_EQ(backup_status_text(BackupStatus::missing), "Отсутствует");
    EXPECT_EQ(backup_status_text(BackupStatus::corrupt), "Повреждено");

    // Each case pairs a journal's operation map with the line shown for it. Zero counts, nulls and
    // empty strings drop out, but money 0 stays because it is a real edit. A true or non-empty
    // player_faction appears as the bare key, without its value.
    struct Case {
        const char* name;
        Json operation;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {"empty map", Json::object(), "без изменений"},
        {"not a map", Json::array({1, 2}), "без изменений"},
        {"replace with money zero",
         {{"mode", "replace"}, {"money", 0}, {"stack_count", 2}},
         "replace, money=0, stack_count=2"},
        {"what the writer records for a money edit",
         {{"money", 5000},
          {"stack_count", 0},
          {"move_count", 0},
          {"detach_count", 0},
          {"attach_count", 0},
          {"raw_count", 0},
          {"add_count", 0},
          {"durability_count", 0},
          {"upgrade_count", 0},
          {"relation_count", 0},
          {"player_faction", false}},
         "money=5000"},
        {"null money and empty mode", {{"mode", ""}, {"money", nullptr}}, "без изменений"},
        {"counts in the fixed order, whatever the map's",
         {{"relation_count", 1},
          {"durability_count", 4},
          {"upgrade_count", 3},
          {"add_count", 2},
          {"raw_count", 9},
          {"attach_count", 1},
          {"detach_count", 1},
          {"move_count", 5},
          {"stack_count", 6}},
         "stack_count=6, move_count=5, detach_count=1, attach_count=1, raw_count=9, add_count=2, "
         "upgrade_count=3, durability_count=4, relation_count=1"},
        {"player faction true", {{"player_faction", true}}, "player_faction"},
        {"player faction as a key",
         {{"mode", "restore"}, {"player_faction", "freedom"}},
         "restore, player_faction"},
        {"player faction false, zero or empty",
         {{"player_faction", false}, {"relation_count", 0}, {"money", 12}},
         "money=12"},
        {"player faction zero", {{"player_faction", 0}}, "без изменений"},
        {"player faction empty", {{"player_faction", ""}}, "без изменений"},
        {"unknown keys are not shown", {{"restore_from", "/b/x.sav"}, {"mode", "restore"}}, "restore"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(operation_summary(c.operation), QString::fromUtf8(c.summary)) << c.name;
    }

    EXPECT_EQ(abbreviated_hash(""), "—");
    // A hash of 16 + 48 = 64 characters is cut to its first 12 and an ellipsis; an empty one
    // becomes a dash.
    EXPECT_EQ(abbreviated_hash(std::string("0123456789abcdef") + std::string(48, 'e')), "0123456789ab…");
}

TEST(BackupViewTexts, InPlaceOnlyForAJournalOfItsOwnSlot) {
    test::TempDir root;
    const auto slot = root.path() / "quick.sav";
    write_bytes(slot, {1});
    // Gives the slot a second name, so that comparing the two paths as text is not enough to match
    // them.
    fs::create_symlink(slot, root.path() / "alias.sav");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";

    struct Case {
        const char* name;
        std::string source;
        std::optional<std::string> output;
        bool qualifies;
    };
    // The directory x is never created, so the spelling with .. has to be resolved without the
    // file system's help. For gone.sav neither file exists, and equal paths must be enough. Blank
    // and empty sources never qualify, even with a valid output.
    const std::vector<Case> cases = {
        {"a replacement", slot.string(), slot.string(), true},
        {"through a link", slot.string(), (root.path() / "alias.sav").string(), true},
        {"spelled with ..", slot.string(), (root.path() / "x" / ".." / "quick.sav").string(), true},
        {"a slot that no longer exists", (root.path() / "gone.sav").string(),
         (root.path() / "gone.sav").string(), true},
        {"an export", slot.string(), (root.path() / "copy.sav").string(), false},
        {"no output", slot.string(), std::nullopt, false},
        {"blank source", "  ", slot.string(), false},
        {"unknown source", "", slot.string(), false},
    };
    for (const auto& c : cases) {
        BackupRecord record;
        record.source_path = c.source;
        record.output_path = c.output;
        EXPECT_EQ(qualifies_for_in_place(record), c.qualifies) << c.name;
    }
    // Only the source carries the tilde, so the two paths match only if it is expanded. Without
    // HOME there is nothing to compare with, and the case is skipped.
    if (!home.empty()) {
        BackupRecord record;
        record.source_path = "~/quick.sav";
        record.output_path = home + "/quick.sav";
        EXPECT_TRUE(qualifies_for_in_place(record)) << "~ expanded";
    }
}

TEST(BackupView, ListsEveryJournalWithItsStateInTheTable) {
    // Widgets need an application object that exists before them and outlives them. Declared
    // first, it is destroyed last.
    Application app;
    Scene scene;
    const auto missing = scene.extra_export("missing.sav");
    const auto corrupt = scene.extra_export("corrupt.sav");
    // Both backups are spoiled on disk while their journals stay, so the listing still finds four
    // entries: a removed file reads as missing, and two foreign bytes no longer match the recorded
    // hash.
    fs::remove(inspect_backup(missing).backup_path);
    write_bytes(inspect_backup(corrupt).backup_path, {0x01, 0x02});

    ShownView shown({scene.backups});
    BackupView& view = shown.view;
    // Until refresh() is called the view knows its directories but no journals, so every button
    // that needs a row stays locked.
    EXPECT_EQ(text(view, "backupsDirectories"), qt_path(scene.backups));
    EXPECT_FALSE(enabled(view, "backupsPreviewButton"));
    EXPECT_FALSE(enabled(view, "backupsRestoreButton"));
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton"));
    EXPECT_EQ(text(view, "backupsPreview"), "Выбери запись журнала для проверки");
    EXPECT_TRUE(view.records().empty()) << "nothing is listed before the window asks";

    view.refresh();
    ASSERT_TRUE(listed(view));
    // Two journals from the scene's constructor and two from the extra exports.
    ASSERT_EQ(view.records().size(), 4u);
    EXPECT_EQ(text(view, "backupsProgress"), "Найдено записей: 4; файлы не изменены");

    const QAbstractItemModel* model = view.table()->model();
    ASSERT_EQ(model->columnCount(), BackupView::COLUMN_COUNT);
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column) {
        headers << model->headerData(column, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headers, (QStringList{"Дата", "Источник", "Операция", "SHA256", "Статус"}));

    // Newest first: the two extra exports, then the replacement, then the first export.
    const auto& records = view.records();
    // The later export was made last, so the corrupt entry is row 0 and the missing one row 1. The
    // row numbers below depend on this order.
    EXPECT_EQ(records[0].journal_path, corrupt);
    EXPECT_EQ(records[1].journal_path, missing);
    EXPECT_EQ(records[2].journal_path, scene.replace_journal);
    EXPECT_EQ(records[3].journal_path, scene.export_journal);
    // The backup holds the slot as it was before the write, so the hash shown is that of the
    // original and not of the edited save.
    const std::string original_sha = sha256_hex(scene.original);
    const QString slot = qt_path(scene.slot);
    EXPECT_EQ(cell(view, 2, BackupView::DATE_COLUMN), qt_text(records[2].created_at));
    EXPECT_FALSE(records[2].created_at.empty());
    EXPECT_EQ(cell(view, 2, BackupView::SOURCE_COLUMN), slot);
    EXPECT_EQ(cell(view, 2, BackupView::OPERATION_COLUMN), "replace, money=5000");
    EXPECT_EQ(cell(view, 2, BackupView::SHA_COLUMN), qt_text(original_sha.substr(0, 12)) + "…");
    EXPECT_EQ(cell(view, 2, BackupView::STATUS_COLUMN), "Проверено");
    EXPECT_EQ(cell(view, 3, BackupView::OPERATION_COLUMN), "money=5000");
    EXPECT_EQ(cell(view, 3, BackupView::STATUS_COLUMN), "Проверено");
    EXPECT_EQ(cell(view, 1, BackupView::STATUS_COLUMN), "Отсутствует");
    EXPECT_EQ(cell(view, 1, BackupView::OPERATION_COLUMN), "money=7");
    EXPECT_EQ(cell(view, 0, BackupView::STATUS_COLUMN), "Повреждено");

    // A row with a missing backup can still be selected and checked again; the label gives the
    // reason.
    click_row(view, 1);
    EXPECT_EQ(view.selected_record()->journal_path, missing);
    EXPECT_EQ(text(view, "backupsPreview"), "Статус: Отсутствует — Backup-файл отсутствует");
    EXPECT_TRUE(enabled(view, "backupsPreviewButton"));
    // Verified by the listing is not enough: the restore button stays locked until this row has
    // had its own check and a destination is given.
    click_row(view, 3);
    EXPECT_EQ(text(view, "backupsPreview"), "Статус: Проверено");
    EXPECT_FALSE(enabled(view, "backupsRestoreButton"));
}

TEST(BackupView, AJournalWithoutKnownFieldsShowsPlaceholders) {
    Application app;
    test::TempDir root;
    // A backup file with no journal next to it. It still gets a row, with a placeholder in each
    // field that only a journal could fill, and counts as corrupt.
    write_bytes(root.path() / "lonely_ORIGINAL.sav", {1, 2, 3});

    ShownView shown({root.path()});
    shown.view.refresh();
    ASSERT_TRUE(listed(shown.view));
    ASSERT_EQ(shown.view.records().size(), 1u);
    EXPECT_EQ(cell(shown.view, 0, BackupView::DATE_COLUMN), "—");
    EXPECT_EQ(cell(shown.view, 0, BackupView::SOURCE_COLUMN), "Неизвестный источник");
    EXPECT_EQ(cell(shown.view, 0, BackupView::OPERATION_COLUMN), "без изменений");
    EXPECT_EQ(cell(shown.view, 0, BackupView::SHA_COLUMN), "—");
    EXPECT_EQ(cell(shown.view, 0, BackupView::STATUS_COLUMN), "Повреждено");
}

TEST(BackupView, PreviewRefusesABackupSpoiledAfterTheListing) {
    Application app;
    Scene scene;
    ShownView shown({scene.backups});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));
    // Taken while both backups are still intact, because the cases below need the backup paths to
    // spoil them.
    const BackupRecord exported = inspect_backup(scene.export_journal);
    const BackupRecord replaced = inspect_backup(scene.replace_journal);
    ASSERT_EQ(view.records()[static_cast<std::size_t>(row_of(view, scene.export_journal))].status,
              BackupStatus::verified);

    // The journal is held by reference, which works because the scene outlives the cases. The
    // spoiling is a function so that it runs inside the loop, after the listing has already called
    // the backup verified.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const fs::path& journal;
        std::string label;
    };
    // These two bytes are written over the backup, and their hash is the actual value the message
    // has to show.
    const Bytes spoiled{0xde, 0xad};
    const std::vector<Case> cases = {
        {"deleted", [&] { fs::remove(exported.backup_path); }, scene.export_journal,
         "Restore запрещён: Отсутствует — Backup-файл отсутствует"},
        {"changed", [&] { write_bytes(replaced.backup_path, spoiled); }, scene.replace_journal,
         "Restore запрещён: Повреждено — Backup SHA256 не совпал: expected=" + sha256_hex(scene.original) +
             " actual=" + sha256_hex(spoiled)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        // A destination is typed first, so the refused check is the only reason left for the copy
        // button to stay locked.
        QTest::keyClicks(view.destination_edit(), "/tmp/somewhere.sav");
        preview_row(view, c.journal);
        EXPECT_EQ(text(view, "backupsPreview"), qt_text(c.label));
        EXPECT_FALSE(enabled(view, "backupsRestoreButton"));
        EXPECT_FALSE(enabled(view, "backupsInPlaceButton"));
        QSignalSpy copy(&view, &BackupView::restore_requested);
        QSignalSpy in_place(&view, &BackupView::restore_in_place_requested);
        // The locked buttons are pressed all the same: no request may come out of them.
        click(view, "backupsRestoreButton");
        click(view, "backupsInPlaceButton");
        EXPECT_EQ(copy.count(), 0);
        EXPECT_EQ(in_place.count(), 0);
        // keyClicks adds to what the field already holds, so it must be empty before the next
        // case.
        view.destination_edit()->clear();
    }
}

TEST(BackupView, AnExportJournalRestoresOnlyAsACopyAndAsksWithTheCheckedRecord) {
    Application app;
    Scene scene;
    ShownView shown({scene.backups});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));

    preview_row(view, scene.export_journal);
    // A separate inspection of the same journal. It supplies the backup's name for the label and
    // is compared below with the record the view sends.
    const BackupRecord fresh = inspect_backup(scene.export_journal);
    EXPECT_EQ(
        text(view, "backupsPreview"),
        QStringLiteral("Restore preview готов: backup %1; SHA256 %2; размер %3 B. Можно создать новую копию "
                       "или явно откатить исходный слот.")
            .arg(qt_path(fresh.backup_path.filename()), qt_text(sha256_hex(scene.original)))
            .arg(scene.original.size()));
    EXPECT_FALSE(enabled(view, "backupsRestoreButton")) << "no destination yet";
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton")) << "an export never goes back in place";

    QTest::keyClicks(view.destination_edit(), "   ");
    EXPECT_FALSE(enabled(view, "backupsRestoreButton")) << "a blank destination";
    view.destination_edit()->clear();
    // Spaces around the path are dropped and the one inside it is kept, so the request carries
    // /tmp/restored copy.sav.
    QTest::keyClicks(view.destination_edit(), "  /tmp/restored copy.sav ");
    EXPECT_TRUE(enabled(view, "backupsRestoreButton"));

    // Ending a busy period must work out each button's state again. Simply enabling them all would
    // open the in-place button for an export.
    view.set_busy(true);
    view.set_busy(false);
    EXPECT_TRUE(enabled(view, "backupsRestoreButton"));
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton")) << "not even after a busy period";

    QSignalSpy copy(&view, &BackupView::restore_requested);
    QSignalSpy in_place(&view, &BackupView::restore_in_place_requested);
    click(view, "backupsInPlaceButton");
    click(view, "backupsRestoreButton");
    EXPECT_EQ(in_place.count(), 0);
    ASSERT_EQ(copy.count(), 1);
    // The request carries the record that the check produced, equal in every compared field to a
    // fresh inspection.
    EXPECT_EQ(copy[0][0].value<BackupRecord>(), fresh);
    EXPECT_EQ(copy[0][1].toString(), "/tmp/restored copy.sav");
}

TEST(BackupView, ADestinationWithTildeIsExpandedAndTheDialogFillsTheField) {
    Application app;
    Scene scene;
    // Captured by reference in the dialog callback, so both are declared before the view and
    // outlive it.
    int dialogs = 0;
    QString offered;
    ShownView shown({scene.backups},
                    {.choose_fn = [&](QWidget*, const QString& current) -> std::optional<QString> {
                        ++dialogs;
                        offered = current;
                        return dialogs == 1 ? std::optional<QString>("~/chosen.sav") : std::nullopt;
                    }});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));
    preview_row(view, scene.export_journal);

    QTest::keyClicks(view.destination_edit(), "start.sav");
    click(view, "backupsChooseButton");
    // The dialog is handed the text already in the field as its starting point.
    EXPECT_EQ(offered, "start.sav");
    // The field keeps the tilde as it was chosen; only the request emitted below carries the
    // expanded path.
    EXPECT_EQ(view.destination_edit()->text(), "~/chosen.sav");
    click(view, "backupsChooseButton");
    EXPECT_EQ(view.destination_edit()->text(), "~/chosen.sav") << "a cancelled dialog changes nothing";

    QSignalSpy copy(&view, &BackupView::restore_requested);
    click(view, "backupsRestoreButton");
    ASSERT_EQ(copy.count(), 1);
    EXPECT_EQ(copy[0][1].toString(), qt_path(expand_user("~/chosen.sav")));
}

TEST(BackupView, AReplacementJournalMayGoBackInPlaceOnlyAfterItsCheck) {
    Application app;
    Scene scene;
    ShownView shown({scene.backups});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));

    QSignalSpy in_place(&view, &BackupView::restore_in_place_requested);
    // Selecting the row is not enough even though the listing found it verified, so the press
    // below must emit nothing.
    click_row(view, row_of(view, scene.replace_journal));
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton")) << "verified by the listing alone";
    click(view, "backupsInPlaceButton");
    EXPECT_EQ(in_place.count(), 0);

    click(view, "backupsPreviewButton");
    ASSERT_TRUE(checked(view));
    EXPECT_TRUE(enabled(view, "backupsInPlaceButton"));
    EXPECT_FALSE(enabled(view, "backupsRestoreButton")) << "no destination";

    click(view, "backupsInPlaceButton");
    ASSERT_EQ(in_place.count(), 1);
    EXPECT_EQ(in_place[0][0].value<BackupRecord>(), inspect_backup(scene.replace_journal));

    // Another row drops the check: nothing may be restored until that row is checked.
    QTest::keyClicks(view.destination_edit(), "/tmp/x.sav");
    click_row(view, row_of(view, scene.export_journal));
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton"));
    EXPECT_FALSE(enabled(view, "backupsRestoreButton"));
    click(view, "backupsRestoreButton");
    EXPECT_EQ(in_place.count(), 1);
}

TEST(BackupView, BusyLocksEveryControlAndUnlockingFollowsTheRules) {
    Application app;
    Scene scene;
    ShownView shown({scene.backups});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));
    // Meets the condition of every button at once: a checked replacement allows the in-place
    // restore, and the destination typed next allows the copy. Only then can all six be expected
    // to unlock.
    preview_row(view, scene.replace_journal);
    QTest::keyClicks(view.destination_edit(), "/tmp/copy.sav");

    const std::vector<const char*> buttons = {"backupsRefreshButton", "backupsFolderButton",
                                              "backupsChooseButton",  "backupsPreviewButton",
                                              "backupsRestoreButton", "backupsInPlaceButton"};
    view.set_busy(true);
    for (const char* name : buttons) {
        EXPECT_FALSE(enabled(view, name)) << name;
    }
    EXPECT_FALSE(view.table()->isEnabled());
    EXPECT_FALSE(view.destination_edit()->isEnabled());

    view.set_busy(false);
    for (const char* name : buttons) {
        EXPECT_TRUE(enabled(view, name)) << name;
    }
    EXPECT_TRUE(view.table()->isEnabled());
    EXPECT_TRUE(view.destination_edit()->isEnabled());

    // A failed restore: the error line, the progress line, and the listing as it was.
    const auto before = view.records();
    view.set_busy(true);
    // The error is set while the view is still busy, as after a failed restore, and it must
    // survive the unlocking.
    view.set_error("SaveError: Output уже существует: /tmp/copy.sav");
    view.set_busy(false);
    auto* error = child<QLabel>(view, "errorLabel");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "SaveError: Output уже существует: /tmp/copy.sav");
    EXPECT_EQ(text(view, "backupsProgress"), "Восстановление остановлено");
    EXPECT_EQ(view.records(), before);
    view.clear_error();
    EXPECT_FALSE(error->isVisible());

    // With nothing selected, unlocking leaves only what needs no row.
    view.table()->clearSelection();
    view.set_busy(true);
    view.set_busy(false);
    EXPECT_TRUE(enabled(view, "backupsRefreshButton"));
    EXPECT_FALSE(enabled(view, "backupsPreviewButton"));
    EXPECT_FALSE(enabled(view, "backupsRestoreButton"));
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton"));
}

TEST(BackupView, OpenFolderAsksForTheSelectedJournalsDirectoryElseTheFirstElseTheWorkingOne) {
    Application app;
    Scene scene;
    test::TempDir other;
    // The first directory holds no backups, so each row comes from the second. That keeps the two
    // answers apart: the first directory with nothing selected, the journal's own directory once a
    // row is clicked.
    ShownView shown({other.path(), scene.backups});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));
    QSignalSpy folder(&view, &BackupView::folder_open_requested);

    click(view, "backupsFolderButton");
    click_row(view, 0);
    click(view, "backupsFolderButton");
    ASSERT_EQ(folder.count(), 2);
    EXPECT_EQ(folder[0][0].toString(), qt_path(other.path()));
    // The journal's directory is reported with links resolved, so the expected path must be
    // canonical too, in case the temporary directory lies behind a link.
    EXPECT_EQ(folder[1][0].toString(), qt_path(fs::canonical(scene.backups)));

    // With no directories at all a refresh still runs to its end with an empty table, and the
    // folder button falls back to the working directory.
    ShownView none(std::vector<fs::path>{});
    EXPECT_EQ(text(none.view, "backupsDirectories"), "Папки backup не заданы");
    none.view.refresh();
    ASSERT_TRUE(listed(none.view));
    EXPECT_TRUE(none.view.records().empty());
    EXPECT_EQ(none.view.table()->model()->rowCount(), 0);
    QSignalSpy working(&none.view, &BackupView::folder_open_requested);
    click(none.view, "backupsFolderButton");
    ASSERT_EQ(working.count(), 1);
    EXPECT_EQ(working[0][0].toString(), QDir::currentPath());
}

TEST(BackupView, ADirectoryThatCannotBeReadIsSaidToBeSo) {
    Application app;
    Scene scene;
    const auto file = scene.root.path() / "backups.txt";
    const auto not_yet = scene.root.path() / "not-yet";
    write_bytes(file, {1});
    std::vector<fs::path> dirs = {file, not_yet, scene.backups};
    // A plain file in place of a directory is marked as not accessible. A directory that does not
    // exist yet is listed without a mark, because that is no error.
    std::vector<QString> expected = {qt_path(file) + " (нет доступа)", qt_path(not_yet),
                                     qt_path(scene.backups)};
    const auto locked = scene.root.path() / "locked";
    if (::geteuid() != 0) {  // root reads every directory
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::none);
        dirs.push_back(locked);
        expected.push_back(qt_path(locked) + " (нет доступа)");
    }

    ShownView shown(dirs);
    shown.view.refresh();
    ASSERT_TRUE(listed(shown.view));
    // The permissions are given back once the listing is over. When the test runs as root the
    // directory was never created, hence the check.
    if (fs::exists(locked)) {
        fs::permissions(locked, fs::perms::owner_all);
    }
    QStringList joined(expected.begin(), expected.end());
    EXPECT_EQ(text(shown.view, "backupsDirectories"), joined.join("; "));
    // These are the export and the replacement of the scene; the unreadable directories before and
    // after do not stop them from being found.
    EXPECT_EQ(shown.view.records().size(), 2u) << "the readable directory is still listed";
}

// Blocks every call until the test opens it, and says on which thread the calls ran.
class Gate {
  public:
    // The thread is recorded and counted under the lock before it blocks, so once arrived(n) is
    // true, thread(0) to thread(n - 1) can be asked for. One condition variable serves both
    // arrivals and opening, so each waiter checks its own condition.
    void wait() {
        std::unique_lock lock(mutex_);
        threads_.push_back(QThread::currentThread());
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // The gate stays open for good: calls that come later are still counted but pass at once.
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Blocks the calling thread without running its event loop, so the awaited calls must be able
    // to arrive without it. False means that 20 seconds went by.
    [[nodiscard]] bool arrived(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
    }
    [[nodiscard]] QThread* thread(std::size_t index) {
        const std::lock_guard lock(mutex_);
        // at() throws if that many calls have not arrived yet, so wait with arrived() first.
        return threads_.at(index);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int arrived_ = 0;
    std::vector<QThread*> threads_;
};

// The paths need not exist, because the tests return these records from list_fn in place of a real
// listing. The name doubles as the creation date, by which the tests recognise a record.
BackupRecord fake_record(const std::string& name) {
    BackupRecord record;
    record.journal_path = "/backups/" + name + ".json";
    record.backup_path = "/backups/" + name + ".sav";
    record.created_at = name;
    record.status = BackupStatus::corrupt;
    record.error = "Для backup отсутствует journal";
    return record;
}

TEST(BackupView, ListingRunsOffTheInterfaceThreadWhileTheViewAnswers) {
    Application app;
    // Declared before the view, because list_fn refers to it from another thread and it has to
    // outlive that use.
    Gate gate;
    ShownView shown({"/backups"}, {.list_fn = [&](const std::vector<fs::path>& dirs) {
                        EXPECT_EQ(dirs, std::vector<fs::path>{"/backups"});
                        gate.wait();
                        return BackupListing{.records = {fake_record("b"), fake_record("a")}};
                    }});
    BackupView& view = shown.view;

    view.refresh();
    ASSERT_TRUE(gate.arrived(1));
    EXPECT_NE(gate.thread(0), QThread::currentThread());
    EXPECT_TRUE(view.is_listing());
    EXPECT_EQ(text(view, "backupsProgress"), "Проверяю backup…");
    // The worker is still held at the gate, so the typed text can only appear if the interface
    // thread is not waiting for it.
    QTest::keyClicks(view.destination_edit(), "typed while listing");
    EXPECT_EQ(view.destination_edit()->text(), "typed while listing");
    // Delivers whatever is queued, to show that no rows appear before the listing has returned.
    QApplication::processEvents();
    EXPECT_TRUE(view.records().empty());

    // An error the window reports meanwhile is newer than the listing and stays.
    view.set_error("SaveError: другая операция");
    gate.open();
    ASSERT_TRUE(listed(view));
    ASSERT_EQ(view.records().size(), 2u);
    EXPECT_EQ(view.records()[0].created_at, "b");
    EXPECT_EQ(text(view, "errorLabel"), "SaveError: другая операция");
    EXPECT_EQ(text(view, "backupsProgress"), "Восстановление остановлено");
}

TEST(BackupView, AListingOvertakenByANewerRefreshIsDropped) {
    Application app;
    Gate first;
    // Atomic because two listings run at the same time on different threads. The first is held at
    // the gate and the second returns straight away.
    std::atomic<int> calls = 0;
    ShownView shown({"/backups"}, {.list_fn = [&](const std::vector<fs::path>&) {
                        if (calls++ == 0) {
                            first.wait();
                            return BackupListing{.records = {fake_record("stale")}};
                        }
                        return BackupListing{.records = {fake_record("new1"), fake_record("new2")}};
                    }});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(first.arrived(1));
    // Taken while the thread is certain to exist. A QPointer turns null when its object is
    // deleted, so it can later tell that the thread has gone.
    QPointer<QThread> stale(first.thread(0));
    view.refresh();
    // The first call is still blocked here, so is_listing() has to follow the newest refresh and
    // not every running thread.
    ASSERT_TRUE(listed(view));
    ASSERT_EQ(view.records().size(), 2u);

    first.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stale.isNull(); }, 20000)) << "the old thread deletes itself";
    // The thread is gone, but a result it queued might still be waiting. Handling events first
    // makes sure that a stale listing would show up in the checks below.
    QApplication::processEvents();
    ASSERT_EQ(view.records().size(), 2u);
    EXPECT_EQ(view.records()[0].created_at, "new1");
    EXPECT_EQ(text(view, "backupsProgress"), "Найдено записей: 2; файлы не изменены");
}

TEST(BackupView, TheViewMayGoWhileAListingStillRuns) {
    Application app;
    Gate gate;
    // Held by pointer so that the view can be destroyed in the middle of the test.
    auto view = std::make_unique<BackupView>(std::vector<fs::path>{"/backups"},
                                             BackupViewOptions{.list_fn = [&](const std::vector<fs::path>&) {
                                                 gate.wait();
                                                 return BackupListing{.records = {fake_record("late")}};
                                             }});
    view->refresh();
    ASSERT_TRUE(gate.arrived(1));
    QPointer<QThread> thread(gate.thread(0));
    // The worker is still blocked and the gate opens only further down, on this same thread. A
    // destructor that waited for the worker would hang here.
    view.reset();
    ASSERT_FALSE(thread.isNull()) << "a running thread is never destroyed";
    gate.open();
    // The event loop has to run for the thread to be deleted once its call returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 20000));
}

TEST(BackupView, AListingThatFailsKeepsTheRowsAndSaysWhy) {
    Application app;
    std::atomic<int> calls = 0;
    ShownView shown({"/backups"}, {.list_fn = [&](const std::vector<fs::path>&) -> BackupListing {
                        if (calls++ == 0) {
                            return BackupListing{.records = {fake_record("kept")}};
                        }
                        // Thrown on the worker thread. It must come back as text with the type in
                        // front, and the listing must still count as ended, or the wait below
                        // would time out.
                        throw SaveError("диск пропал");
                    }});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));
    view.refresh();
    ASSERT_TRUE(listed(view));
    // The row from the first listing stays; a failure does not empty the table.
    ASSERT_EQ(view.records().size(), 1u);
    EXPECT_EQ(text(view, "errorLabel"), "Не удалось прочитать папки backup: SaveError: диск пропал");
    EXPECT_TRUE(child<QLabel>(view, "errorLabel")->isVisible());
    EXPECT_EQ(text(view, "backupsProgress"), "Список backup не обновлён");
}

TEST(BackupView, ThePreviewCheckRunsOffTheInterfaceThreadAndALateOneIsIgnored) {
    Application app;
    Scene scene;
    Gate gate;
    // Written by the test and read on the checking thread, hence atomic.
    std::atomic<bool> hold = true;
    ShownView shown({scene.backups}, {.check_fn = [&](const fs::path& journal) {
                        if (hold) {
                            gate.wait();
                        }
                        return inspect_backup(journal);
                    }});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));

    // A replacement goes first on purpose: if its late result were taken for the next row, the
    // in-place button would wrongly unlock for an export.
    click_row(view, row_of(view, scene.replace_journal));
    click(view, "backupsPreviewButton");
    ASSERT_TRUE(gate.arrived(1));
    EXPECT_NE(gate.thread(0), QThread::currentThread());
    EXPECT_TRUE(view.is_checking());
    EXPECT_FALSE(enabled(view, "backupsPreviewButton")) << "one check at a time";
    EXPECT_EQ(text(view, "backupsProgress"), "Проверяю выбранный backup…");

    // The user moves on before the check of the first row ends.
    click_row(view, row_of(view, scene.export_journal));
    // The old check is still blocked, yet the new row can be checked at once; the limit of one
    // check applies to the current selection.
    EXPECT_TRUE(enabled(view, "backupsPreviewButton"));
    QPointer<QThread> late(gate.thread(0));
    // Later checks skip the gate and go straight to the real inspection.
    hold = false;
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return late.isNull(); }, 20000));
    QApplication::processEvents();
    // Still the line that came with selecting the row: the late result has not replaced it.
    EXPECT_EQ(text(view, "backupsPreview"), "Статус: Проверено");
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton")) << "the late check was of the other row";

    // The second row now gets a check of its own and passes it, but as an export it may only be
    // restored as a copy.
    click(view, "backupsPreviewButton");
    ASSERT_TRUE(checked(view));
    EXPECT_TRUE(text(view, "backupsPreview").startsWith("Restore preview готов: "));
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton"));
}

// Outcome of one run: either a receipt or a failure text is filled in, and progress holds the
// messages in the order they came.
struct WorkerRun {
    QStringList progress;
    std::optional<RestoreReceipt> receipt;
    QString failure;
};

WorkerRun run_worker(RestoreWorker& worker) {
    // The spies are connected before the start, so no early signal is lost. wait() does not run
    // the event loop, so they have to record directly on the worker's thread; once it has ended
    // they can be read here.
    QSignalSpy progress(&worker, &RestoreWorker::progress);
    QSignalSpy completed(&worker, &RestoreWorker::completed);
    QSignalSpy failed(&worker, &RestoreWorker::failed);
    worker.start();
    EXPECT_TRUE(worker.wait(20000));
    WorkerRun run;
    for (const auto& arguments : progress) {
        run.progress << arguments[0].toString();
    }
    // Each run has to end in exactly one of the two signals.
    EXPECT_EQ(completed.count() + failed.count(), 1);
    if (!completed.isEmpty()) {
        run.receipt = completed[0][0].value<RestoreReceipt>();
    }
    if (!failed.isEmpty()) {
        run.failure = failed[0][0].toString();
    }
    return run;
}

TEST(RestoreWorker, RestoresACopyByteForByteAndTheViewReportsIt) {
    Application app;
    Scene scene;
    ShownView shown({scene.backups});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));
    preview_row(view, scene.export_journal);
    // Must not exist yet, because a copy is refused when its target is already there.
    const auto destination = scene.root.path() / "restored.sav";
    QTest::keyClicks(view.destination_edit(), qt_path(destination));
    QSignalSpy requested(&view, &BackupView::restore_requested);
    click(view, "backupsRestoreButton");
    ASSERT_EQ(requested.count(), 1);

    // The worker gets exactly what the view emitted, the way a window would pass it on. The last
    // argument, false, asks for a copy.
    const auto record = requested[0][0].value<BackupRecord>();
    RestoreWorker worker(scene.service, record, std_path(requested[0][1].toString()), false);
    const WorkerRun run = run_worker(worker);
    ASSERT_TRUE(run.receipt) << run.failure.toStdString();
    EXPECT_EQ(run.progress,
              (QStringList{"Восстановление: проверка backup…", "Восстановление: output проверен по SHA256"}));
    // Compared with both the backup and the original, so a backup changed along the way would not
    // go unnoticed.
    EXPECT_EQ(read_bytes(destination), read_bytes(record.backup_path));
    EXPECT_EQ(read_bytes(destination), scene.original);
    EXPECT_EQ(run.receipt->output_path, destination);
    EXPECT_EQ(run.receipt->output_sha256, sha256_hex(scene.original));
    // A copy overwrites nothing, so there is nothing to save beforehand.
    EXPECT_FALSE(run.receipt->safety_backup_path);

    // Shows the verdict at once and also starts a new listing, which is waited for below.
    view.mark_restored(*run.receipt);
    EXPECT_EQ(text(view, "backupsPreview"),
              QStringLiteral("Копия восстановлена: %1; SHA256 %2")
                  .arg(qt_path(destination), qt_text(sha256_hex(scene.original))));
    EXPECT_FALSE(enabled(view, "backupsRestoreButton"));
    ASSERT_TRUE(listed(view));
    EXPECT_EQ(text(view, "backupsProgress"), "Restore verified; backup и journal сохранены");
    EXPECT_EQ(text(view, "backupsPreview"),
              QStringLiteral("Копия восстановлена: %1; SHA256 %2")
                  .arg(qt_path(destination), qt_text(sha256_hex(scene.original))))
        << "the listing that follows keeps the verdict";
    // The destination is still filled in, but the new listing has dropped the selection, so
    // another restore needs a new choice and a new check.
    EXPECT_FALSE(view.selected_record());
    EXPECT_FALSE(enabled(view, "backupsRestoreButton"));
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton"));
}

TEST(RestoreWorker, RestoresTheSlotInPlaceWithASafetyBackupAndTheViewReportsIt) {
    Application app;
    Scene scene;
    ShownView shown({scene.backups});
    BackupView& view = shown.view;
    view.refresh();
    ASSERT_TRUE(listed(view));
    // Counted before the restore, which adds a backup of its own.
    const std::size_t before = view.records().size();
    const Bytes edited = read_bytes(scene.slot);
    // Shows that the slot really differs at the start; otherwise the comparison with the original
    // after the run would prove nothing.
    ASSERT_NE(edited, scene.original);
    preview_row(view, scene.replace_journal);
    QSignalSpy requested(&view, &BackupView::restore_in_place_requested);
    click(view, "backupsInPlaceButton");
    ASSERT_EQ(requested.count(), 1);

    // No destination is passed, because the slot to write to comes from the record; true selects
    // the in-place restore.
    RestoreWorker worker(scene.service, requested[0][0].value<BackupRecord>(), std::nullopt, true);
    const WorkerRun run = run_worker(worker);
    ASSERT_TRUE(run.receipt) << run.failure.toStdString();
    EXPECT_EQ(read_bytes(scene.slot), scene.original);
    ASSERT_TRUE(run.receipt->safety_backup_path);
    // The safety backup holds the edited save that the restore has just overwritten, so this step
    // can be undone as well.
    EXPECT_EQ(read_bytes(*run.receipt->safety_backup_path), edited);

    view.mark_in_place_restored(*run.receipt);
    const QString verdict = QStringLiteral("Исходный слот восстановлен: %1; SHA256 %2; safety backup: %3")
                                .arg(qt_path(run.receipt->output_path), qt_text(sha256_hex(scene.original)),
                                     qt_path(*run.receipt->safety_backup_path));
    EXPECT_EQ(text(view, "backupsPreview"), verdict);
    ASSERT_TRUE(listed(view));
    EXPECT_EQ(text(view, "backupsPreview"), verdict);
    EXPECT_EQ(text(view, "backupsProgress"), "In-place restore verified; backup и journal сохранены");
    EXPECT_EQ(view.records().size(), before + 1) << "the safety backup is listed too";
    EXPECT_FALSE(enabled(view, "backupsInPlaceButton"));
}

TEST(RestoreWorker, FailuresNameTheirTypeAndChangeNothing) {
    Application app;
    Scene scene;
    // An export journal suits all four cases: its backup is intact, so the first three fail only
    // because of the destination, while the last fails because the journal is not from a
    // replacement.
    const BackupRecord exported = inspect_backup(scene.export_journal);
    const auto existing = scene.root.path() / "existing.sav";
    write_bytes(existing, {7, 7, 7});

    struct Case {
        const char* name;
        std::optional<fs::path> destination;
        bool in_place;
        std::string failure;
    };
    // An empty path counts the same as none. The in-place case goes past the view, which would
    // have locked its button, and shows that the refusal does not depend on the interface.
    const std::vector<Case> cases = {
        {"a copy without a destination", std::nullopt, false,
         "SaveError: Для restore copy не задан destination"},
        {"a copy to an empty path", fs::path(), false, "SaveError: Для restore copy не задан destination"},
        {"a copy onto an existing file", existing, false,
         "SaveError: Output уже существует: " + existing.string()},
        {"an export in place", std::nullopt, true,
         "SaveError: Journal не относится к операции замены исходного слота"},
    };
    // Read before the first run, so that the checks after the loop cover all four failures
    // together.
    const Bytes slot_before = read_bytes(scene.slot);
    const Bytes journal_before = read_bytes(scene.export_journal);
    for (const auto& c : cases) {
        RestoreWorker worker(scene.service, exported, c.destination, c.in_place);
        const WorkerRun run = run_worker(worker);
        EXPECT_FALSE(run.receipt) << c.name;
        EXPECT_EQ(run.failure, qt_text(c.failure)) << c.name;
        // Only the opening message appears: the one that confirms the output must not be sent when
        // the restore fails.
        EXPECT_EQ(run.progress, QStringList{"Восстановление: проверка backup…"}) << c.name;
    }
    // The file in the way, the slot, the journal and the backup all keep their bytes.
    EXPECT_EQ(read_bytes(existing), (Bytes{7, 7, 7}));
    EXPECT_EQ(read_bytes(scene.slot), slot_before);
    EXPECT_EQ(read_bytes(scene.export_journal), journal_before);
    EXPECT_EQ(read_bytes(exported.backup_path), scene.original);
}

}  // namespace
}  // namespace tarvelle
