// Previews, copies and replaces as a user makes them in the window, checked afterwards with the core.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <condition_variable>
#include <mutex>

#include "core/base/digest.hpp"
#include "tests/support/gate.hpp"
#include "tests/ui/editing_window.hpp"
#include "ui/backups_view.hpp"
#include "ui/changes_view.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using namespace test::cop_sample_ids;
using test::Family;
using test::User;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::Gate;

// Drives whole operations and then looks at the disk. From the base, path_ is the opened save,
// original_ its first bytes and backups_ the backup folder. answer_ is the reply given to a
// confirmation, questions_ lists the titles asked, and discoveries_ counts the searches of the
// library.
class MainWindowOperations : public test::EditingWindow, public ::testing::Test {
  protected:
    // Waits while the event loop keeps running, which the window needs to learn that its
    // background work has ended. It returns false after 30 seconds, so callers wrap it in
    // ASSERT_TRUE.
    static bool idle(MainWindow& window) {
        return QTest::qWaitFor([&] { return !window.busy(); }, 30000);
    }

    // Money and one item edit, staged through the widgets.
    static void stage_money_and_count(const User& user) {
        // Ends with 9000 as the money and 45 as the ammo count, the numbers later read back from
        // the written copy.
        user.section(0);
        user.type(user.field<QSpinBox>("Новая сумма"), "9000");
        user.click("Застейджить баланс");
        user.select_item(AMMO);
        user.type(user.field<QSpinBox>("Новое количество"), "45");
        user.click("Застейджить количество");
    }

    // Reads the file anew and parses it with the core, so the checks rest on what is on disk and
    // not on what the window believes.
    SaveInfo inspect(const fs::path& path) const {
        return core_->inspect_result(test::file_bytes(path), {.source_name = path.string()}).info;
    }

    // An unknown handle gives an empty result, which equals no number, so the comparison fails
    // instead of crashing.
    static std::optional<std::int64_t> count_of(const SaveInfo& info, ItemHandle handle) {
        for (const auto& item : info.inventory) {
            if (item.handle == handle) {
                return item.count;
            }
        }
        return std::nullopt;
    }

    static QString status(const MainWindow& window) {
        return window.findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    }
    // The window's own error line, not the changes tab's.
    static QString error(const MainWindow& window) {
        // Two labels share this object name, so the parent tells them apart: the one sitting
        // directly in a ChangesView is skipped.
        for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("errorLabel"))) {
            if (qobject_cast<ChangesView*>(label->parentWidget()) == nullptr) {
                return label->text();
            }
        }
        // A readable text instead of an empty one, so a missing label is not taken for "no error".
        return QStringLiteral("(no error line)");
    }
    static QString changes_error(const MainWindow& window) {
        return window.findChild<ChangesView*>()->findChild<QLabel*>(QStringLiteral("errorLabel"))->text();
    }
    static QLineEdit* destination(const MainWindow& window) {
        return window.findChild<QLineEdit*>(QStringLiteral("changesDestination"));
    }
};

TEST_F(MainWindowOperations, OneClickSaveWritesAVerifiedCopyBesideTheSourceOnce) {
    const auto window = open(Family::cop);
    const User user(*window);
    stage_money_and_count(user);
    QSignalSpy written(window.get(), &MainWindow::apply_ready);
    // Opening the window may already have searched, so the later check asks for more than this
    // number and not for a fixed one.
    const int searches = discoveries_;

    // One press runs the preview and the write in turn, and idle waits for both.
    user.click_named("saveButton");
    ASSERT_TRUE(idle(*window));
    ASSERT_EQ(written.size(), 1) << error(*window).toStdString();
    // With no destination given, the copy goes into the source's folder with "-edited" in its name
    // and the source's extension.
    const fs::path copy = path_.parent_path() / "quick-edited.scop";
    EXPECT_EQ(written.front().front().value<ExportReceipt>().output_path, copy);
    EXPECT_EQ(destination(*window)->text().toStdString(), copy.string());
    EXPECT_EQ(status(*window).toStdString(), "Сохранено: " + copy.string() + " · бэкап исходного сделан");
    const SaveInfo saved = inspect(copy);
    EXPECT_EQ(saved.money, 9000);
    EXPECT_EQ(count_of(saved, AMMO), 45);
    EXPECT_EQ(test::file_bytes(path_), original_) << "the source is never touched by a copy";
    EXPECT_FALSE(fs::is_empty(backups_)) << "the copy keeps a backup of its source";
    EXPECT_TRUE(QTest::qWaitFor([&] { return discoveries_ > searches; }, 20000))
        << "the library is searched again, so the copy shows at once";
    EXPECT_TRUE(window->_has_staged_changes()) << "the staged edits stay";
    // The write uses up the prepared result, while the staged edits stay for another round.
    EXPECT_FALSE(window->prepared());

    // The same press again: the writer refuses to overwrite the copy it made.
    user.click_named("saveButton");
    ASSERT_TRUE(idle(*window));
    EXPECT_EQ(status(*window), "Операция не выполнена");
    // The edits are still staged and the destination still names the copy, so the second press
    // reaches the writer and fails there.
    EXPECT_THAT(error(*window).toStdString(), HasSubstr("Output уже существует: " + copy.string()));
    EXPECT_EQ(written.size(), 1);
    // The refused write must leave the first copy readable and with its values.
    EXPECT_EQ(inspect(copy).money, 9000);
}

TEST_F(MainWindowOperations, PreviewThenReplaceAfterConfirmationKeepsAVerifiedBackup) {
    const auto window = open(Family::s2);
    const User user(*window);
    user.type(user.field<QSpinBox>("Новая сумма"), "4242");
    user.click("Застейджить баланс");

    user.click_named("previewButton");
    ASSERT_TRUE(idle(*window));
    ASSERT_TRUE(window->prepared()) << error(*window).toStdString();
    EXPECT_EQ(status(*window), "Проверено; можно сохранить");
    // isVisible is true only when the label and its parents are shown, so the changes tab must be
    // brought to the front first.
    user.section(2);
    // The core's own account of what it changed, beside the preview.
    const QLabel* proof = user.find<QLabel>("changesProof");
    EXPECT_TRUE(proof->isVisible());
    // Only the start is compared, since what follows about the container is free to vary.
    EXPECT_THAT(proof->text().toStdString(), StartsWith("Доказано: деньги 12345 → 4242; контейнер: "));

    // No keeps everything as it was, the preview included.
    answer_ = false;
    user.click("Заменить исходный слот…");
    EXPECT_EQ(questions_, std::vector<std::string>{"Заменить исходный слот?"});
    EXPECT_TRUE(window->prepared());
    EXPECT_EQ(test::file_bytes(path_), original_);
    // Neither the preview nor the declined question makes a backup, so the folder doesn't exist
    // yet.
    EXPECT_FALSE(fs::exists(backups_));

    answer_ = true;
    // No second preview is made: the prepared result that survived the No is the one written.
    user.click("Заменить исходный слот…");
    ASSERT_TRUE(idle(*window));
    EXPECT_EQ(status(*window).toStdString(), "Исходный слот заменён: " + path_.string());
    EXPECT_EQ(inspect(path_).money, 4242);
    EXPECT_FALSE(window->prepared());
    // The backup holds the original bytes, proven by its journal's digest.
    const auto backups = list_backups({backups_});
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(backups.front().status, BackupStatus::verified);
    EXPECT_EQ(test::file_bytes(backups.front().backup_path), original_);

    // The same edits again: the file on disk is no longer the one the plan was made from.
    user.click_named("previewButton");
    ASSERT_TRUE(idle(*window));
    answer_ = true;
    user.click("Заменить исходный слот…");
    ASSERT_TRUE(idle(*window));
    // The window still holds the save with 12345 while the disk has 4242, so the replace is
    // refused. The prepared result is dropped as well, and another attempt needs a new preview.
    EXPECT_EQ(status(*window), "Операция не выполнена");
    EXPECT_FALSE(window->prepared()) << error(*window).toStdString();
}

TEST_F(MainWindowOperations, DestinationsThatWouldGoAstrayAreRefused) {
    const auto window = open(Family::s2);
    const User user(*window);
    user.type(user.field<QSpinBox>("Новая сумма"), "1");
    user.click("Застейджить баланс");

    // A relative path would land under the program's working directory.
    user.section(2);
    QLineEdit* field = destination(*window);
    // Ties the visible label "Копия" to the field that the helper finds by object name.
    ASSERT_EQ(user.field<QLineEdit>("Копия"), field);
    field->setText(QStringLiteral("copy.sav"));
    user.click_named("saveButton");
    EXPECT_EQ(error(*window), "Путь копии должен быть абсолютным: copy.sav");
    // The path is refused before any work starts, so there is nothing to wait for. The relative
    // name is then looked up in the working directory, where the copy would have landed.
    EXPECT_FALSE(window->busy());
    EXPECT_FALSE(fs::exists("copy.sav"));

    // Another save clears the destination: its edits never go where the previous save's went.
    const QString previous = QString::fromStdString((temp_.path() / "first-copy.sav").string());
    field->setText(previous);
    // Loads the same file again, which counts as opening another save. Loading has its own flag,
    // inspecting, so it is waited for separately from busy.
    window->_start_inspect(QString::fromStdString(path_.string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->inspecting(); }, 20000));
    EXPECT_EQ(field->text(), "");
    user.section(0);
    user.type(user.field<QSpinBox>("Новая сумма"), "2");
    user.click("Застейджить баланс");
    user.click_named("saveButton");
    ASSERT_TRUE(idle(*window));
    // With the field cleared, the write goes to the default name beside the source and nothing
    // appears at the earlier destination.
    EXPECT_FALSE(fs::exists(previous.toStdString()));
    EXPECT_TRUE(fs::exists(path_.parent_path() / "quick-edited.sav")) << error(*window).toStdString();
}

TEST_F(MainWindowOperations, OneOperationAtATimeFromThePreviewToTheEndOfItsWrite) {
    // Each gate holds a background step in place until the test opens it, and entered tells when
    // the step has got there. They are shared pointers because the callbacks and the test both
    // keep them.
    auto preview_gate = std::make_shared<Gate>();
    auto write_gate = std::make_shared<Gate>();
    const auto formats = test::fixture_formats(false);
    // Both callbacks pass their gate and then do the real work, so the timing is controlled and
    // the outcome is not faked.
    const auto window =
        open(Family::s2, {.prepare_fn =
                              [preview_gate, formats](ByteView data, const EditPlan& plan) {
                                  preview_gate->pass();
                                  return formats.front()->prepare(data, plan);
                              },
                          .export_fn =
                              [write_gate](const fs::path& source, const fs::path& output,
                                           const PreparedEdit& prepared, const fs::path& backups) {
                                  write_gate->pass();
                                  return export_local(source, output, prepared, backups);
                              }});
    const User user(*window);
    user.type(user.field<QSpinBox>("Новая сумма"), "77");
    user.click("Застейджить баланс");
    // Checks two layers: the controls are disabled, and the window's own methods refuse even when
    // called directly, past the disabled buttons. It runs once during the preview and once during
    // the write.
    const auto refuses_everything = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(window->busy());
        EXPECT_FALSE(user.find<QPushButton>("saveButton")->isEnabled());
        EXPECT_FALSE(user.find<QPushButton>("previewButton")->isEnabled());
        EXPECT_FALSE(destination(*window)->isEnabled());
        EXPECT_TRUE(user.find<QProgressBar>("busyIndicator")->isVisibleTo(window.get()));
        window->_start_preview();
        EXPECT_EQ(status(*window), "Дождись завершения текущей операции");
        window->_save_one_click();
        EXPECT_EQ(status(*window), "Дождись завершения текущей операции");
        // The record is marked verified, so the refusal can only come from the running operation
        // and not from the check of the backup.
        const BackupRecord verified{.status = BackupStatus::verified};
        window->_start_restore(verified, QString::fromStdString((temp_.path() / "restored.sav").string()));
        EXPECT_EQ(status(*window), "Дождись завершения текущей операции");
        window->_start_restore_in_place(verified);
        EXPECT_EQ(status(*window), "Дождись завершения текущей операции");
        EXPECT_TRUE(questions_.empty());
        QCloseEvent close;
        // A new event counts as accepted until a handler ignores it, so a false here shows that
        // the window refused to close.
        QApplication::sendEvent(window.get(), &close);
        EXPECT_FALSE(close.isAccepted());
        EXPECT_EQ(status(*window),
                  "Операция ещё выполняется; закрой окно после завершения, чтобы не оборвать запись");
    };

    user.click_named("saveButton");
    // Waits until the worker is inside the preview; a check made earlier could pass before the
    // work had begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview_gate->entered(); }, 20000));
    refuses_everything("during the preview");
    // The preview's own end, after it handed over to the write, must not unlock the window.
    preview_gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return write_gate->entered(); }, 20000));
    // Gives a late signal from the finished preview 200 ms to arrive while the write is still
    // held. If that signal cleared the busy state, the second round of checks would fail.
    QTest::qWait(200);
    refuses_everything("during the write");

    // Attached while the write is held at its gate, so the signal can't be missed.
    QSignalSpy written(window.get(), &MainWindow::apply_ready);
    write_gate->open();
    ASSERT_TRUE(idle(*window));
    EXPECT_EQ(written.size(), 1) << error(*window).toStdString();
    EXPECT_FALSE(user.find<QProgressBar>("busyIndicator")->isVisibleTo(window.get()));
    EXPECT_TRUE(destination(*window)->isEnabled());
}

TEST_F(MainWindowOperations, AStagingChangeDuringAPreviewMakesItFail) {
    // Holds the preview so that the form can be changed while it runs with 77.
    auto gate = std::make_shared<Gate>();
    const auto formats = test::fixture_formats(false);
    const auto window = open(Family::s2, {.prepare_fn = [gate, formats](ByteView data, const EditPlan& plan) {
                                 gate->pass();
                                 return formats.front()->prepare(data, plan);
                             }});
    const User user(*window);
    user.type(user.field<QSpinBox>("Новая сумма"), "77");
    user.click("Застейджить баланс");
    user.click_named("previewButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered(); }, 20000));
    window->_stage_money();  // the field still says 77: a new value is needed
    user.type(user.field<QSpinBox>("Новая сумма"), "78");
    user.click("Застейджить баланс");
    gate->open();
    ASSERT_TRUE(idle(*window));
    // The result for 77 no longer matches the form, which says 78, so it is thrown away with a
    // request to preview again and is not offered for saving.
    EXPECT_EQ(error(*window), "Staged форма изменилась во время preview; повтори preview");
    EXPECT_FALSE(window->prepared());
}

TEST_F(MainWindowOperations, AFailingWriteLeavesTheSourceAndTheSnapshotAndSaysWhy) {
    // Real file operations except for write, which fails as a disk with no space left would. The
    // exporter therefore runs its normal course up to the first write.
    class FullDisk : public PosixFileOps {
      public:
        std::size_t write(int, ByteView) override {
            throw std::system_error(ENOSPC, std::generic_category(), "write");
        }
    };
    const auto window =
        open(Family::cop, {.export_fn = [](const fs::path& source, const fs::path& output,
                                           const PreparedEdit& prepared, const fs::path& backups) {
                 FullDisk ops;
                 return export_local(source, output, prepared, backups, ops);
             }});
    const User user(*window);
    stage_money_and_count(user);
    // Kept to compare the pointer afterwards: a failed write must not reload or replace the
    // snapshot.
    const SnapshotPtr before = window->snapshot();
    QSignalSpy failed(window.get(), &MainWindow::operation_failed);

    user.click_named("saveButton");
    ASSERT_TRUE(idle(*window));
    ASSERT_EQ(failed.size(), 1);
    // The system error reaches the user as a SaveError, with the type's name in front of the text.
    EXPECT_THAT(error(*window).toStdString(), StartsWith("SaveError: "));
    EXPECT_EQ(changes_error(*window), error(*window));
    EXPECT_EQ(test::file_bytes(path_), original_);
    // No half-written copy may remain under the final name, or the next attempt would be refused
    // as already existing.
    EXPECT_FALSE(fs::exists(path_.parent_path() / "quick-edited.scop"));
    EXPECT_EQ(window->snapshot(), before);
    EXPECT_TRUE(window->_has_staged_changes());
}

TEST_F(MainWindowOperations, AReplacedSlotIsRestoredInPlaceFromTheBackupsTabAfterConfirmation) {
    const auto window = open(Family::s2);
    const User user(*window);
    user.type(user.field<QSpinBox>("Новая сумма"), "4242");
    user.click("Застейджить баланс");
    user.click_named("previewButton");
    ASSERT_TRUE(idle(*window));
    // Called directly instead of through the button; answer_ is left as the fixture set it, and
    // the replace has to go through for the rest of the test to mean anything.
    window->_confirm_and_start_replace();
    ASSERT_TRUE(idle(*window));
    ASSERT_EQ(inspect(path_).money, 4242) << error(*window).toStdString();
    // The bytes after the replace, used below to show that declining the restore changes nothing.
    const Bytes replaced = test::file_bytes(path_);

    user.section(3);
    auto* view = window->findChild<BackupView*>();
    // The list is filled in the background, so wait until it is complete and holds the one backup
    // the replace made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->is_listing() && view->records().size() == 1; }, 20000));
    QTableView* table = view->table();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(0, 0)).center());
    // The restore has to be previewed first: the button for restoring in place is waited for until
    // the check is over and it becomes enabled.
    user.click("Предпросмотр restore");
    QPushButton* in_place = user.button("Откатить исходный слот");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->is_checking() && in_place->isEnabled(); }, 20000));

    QSignalSpy restored(window.get(), &MainWindow::restore_ready);
    answer_ = false;
    user.click(in_place);
    EXPECT_EQ(questions_.back(), "Откатить исходный слот?");
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(test::file_bytes(path_), replaced) << "No restores nothing";

    answer_ = true;
    user.click(in_place);
    ASSERT_TRUE(idle(*window));
    ASSERT_EQ(restored.size(), 1) << error(*window).toStdString();
    // Compares every byte with the first state of the file and not just the money, so the restore
    // must bring the slot back whole.
    EXPECT_EQ(test::file_bytes(path_), original_);
    EXPECT_EQ(status(*window).toStdString(), "Исходный слот восстановлен: " + path_.string());
}

TEST_F(MainWindowOperations, OnlyAVerifiedBackupIsRestoredAndOnlyToAnAbsolutePath) {
    const auto window = open(Family::s2);
    // The record has a status and nothing else, and the destination is absolute, so it is the
    // status that stops the restore.
    window->_start_restore(BackupRecord{.status = BackupStatus::corrupt}, QStringLiteral("/tmp/never.sav"));
    EXPECT_EQ(error(*window), "Выбранный backup не прошёл проверку SHA256");
    window->_start_restore_in_place(BackupRecord{.status = BackupStatus::missing});
    EXPECT_EQ(error(*window), "Выбранный backup не прошёл проверку SHA256");
    // An unverified backup is turned down before the confirmation, so the user isn't asked about
    // something that can't be done.
    EXPECT_TRUE(questions_.empty());
    // Now the status is good and the path is relative, which reaches the second check and shows
    // that the two are independent.
    window->_start_restore(BackupRecord{.status = BackupStatus::verified}, QStringLiteral("restored.sav"));
    EXPECT_EQ(error(*window), "Путь копии должен быть абсолютным: restored.sav");
    EXPECT_FALSE(window->busy());
    EXPECT_FALSE(fs::exists("/tmp/never.sav"));
}

}  // namespace
}  // namespace tarvelle
