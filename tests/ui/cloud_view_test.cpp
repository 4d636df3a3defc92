// The Steam Cloud tab as a user works it: connecting, listing, downloading a remote save into the
// window, editing it and uploading the preview, over an in-memory cloud.

#include "ui/cloud_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>

#include "core/base/digest.hpp"
#include "tests/support/memory_cloud_session.hpp"
#include "tests/ui/editing_window.hpp"
#include "tests/ui/qstring_printer.hpp"
#include "ui/backups_view.hpp"
#include "ui/changes_view.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::CloudCall;
using test::Gate;
using test::MemoryCloudSession;
using test::MemoryCloudTransport;
using test::MemorySessions;
using test::SessionCall;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Built from the data folder prefix that the listing filters by, so this file counts as a save.
const std::string SLOT = std::string(SAVE_PREFIX) + "Slot 1.sav";
// The upper-case extension is deliberate: the file is still expected in the list, which means the
// extension is matched without regard to case.
const std::string QUICK = std::string(SAVE_PREFIX) + "Quick.SAV";

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The cloud tab inside whatever holds it, read and pressed as a user does.
class CloudUser {
  public:
    // Keeps a plain pointer and owns nothing, so it must not be used once the window holding the
    // view is gone. A window without a cloud tab is reported right here.
    explicit CloudUser(CloudView* view) : view_(view) { EXPECT_NE(view_, nullptr); }

    [[nodiscard]] CloudView* view() const { return view_; }
    // The texts are read from the labels on each call, so the same object can be asked before and
    // after an operation.
    [[nodiscard]] QString status() const { return label("cloudStatus"); }
    [[nodiscard]] QString result() const { return label("cloudResult"); }
    [[nodiscard]] QString progress() const { return label("cloudProgress"); }
    [[nodiscard]] QString error() const { return label("errorLabel"); }
    [[nodiscard]] QPushButton* download() const { return button("cloudDownloadButton"); }
    [[nodiscard]] QPushButton* upload() const { return button("cloudUploadButton"); }
    [[nodiscard]] QPushButton* refresh() const { return button("cloudRefreshButton"); }

    // A click on a disabled button would do nothing and leave a puzzling failure further on, so
    // the state is checked first. The assertion leaves only this helper; the calling test goes on.
    void click(QPushButton* target) const {
        ASSERT_TRUE(target->isEnabled()) << target->text().toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // Ctrl and the key, wherever the focus is.
    void press(Qt::Key key) const { QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier); }
    // Clicks into the list, on the selected row, so the keys reach the tab.
    void focus_list() const {
        QTableView* table = view_->table();
        // Yields an invalid index when no row is selected, so a row has to be selected before this
        // is called.
        const QModelIndex index = table->selectionModel()->selectedRows().value(0);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
        // Confirms that the focus really landed inside the tab, since press() sends its key to
        // whichever widget holds it.
        ASSERT_TRUE(view_->isAncestorOf(QApplication::focusWidget()));
    }

    // Looks the row up by its full remote path, so it keeps working when the list is sorted
    // differently, and then selects it with a real mouse click.
    void select(const std::string& name) const {
        QTableView* table = view_->table();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex index = table->model()->index(row, CloudView::PATH_COLUMN);
            if (index.data().toString() == qt(name)) {
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
                // Compares what the view itself regards as selected, not just the row that was
                // clicked.
                ASSERT_EQ(view_->selected_file()->name, name);
                return;
            }
        }
        // Reached only when no row matched, as a match returns from inside the loop.
        ADD_FAILURE() << "no row for " << name;
    }

    // The displayed text of all cells in model order, so a comparison covers the content, the
    // formatting and the sorting at once.
    [[nodiscard]] std::vector<QStringList> rows() const {
        std::vector<QStringList> out;
        const QAbstractItemModel* model = view_->table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column) {
                cells << model->index(row, column).data().toString();
            }
            out.push_back(cells);
        }
        return out;
    }

    // Keeps the event loop running while it waits, which lets results from worker threads arrive.
    // Returns at once if nothing is running and false after 20 seconds, so callers have to check
    // the result.
    [[nodiscard]] bool idle() const {
        return QTest::qWaitFor([&] { return !view_->is_busy(); }, 20000);
    }

  private:
    [[nodiscard]] QString label(const char* name) const {
        auto* found = view_->findChild<QLabel*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        // Falls back to an empty string after recording the failure, so a missing label does not
        // end the whole run.
        return found ? found->text() : QString();
    }
    [[nodiscard]] QPushButton* button(const char* name) const {
        auto* found = view_->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    CloudView* view_;
};

// Each test gets its own in-memory cloud, temporary folder and session factory. Most then open a
// real main window over them, while some build a CloudView directly to control its options.
class CloudTab : public ::testing::Test {
  protected:
    CloudTab() {
        // Newer than the quick save by one second, which puts it first in the list.
        cloud_->put(SLOT, slot_bytes_, 1700000002);
        // A balance of its own lets a test tell from the contents alone which of the two files was
        // written.
        cloud_->put(QUICK, test::S2SaveBuilder().money(777).file(), 1700000001);
        cloud_->put("Stalker2/Saved/STEAM/SaveGames/Config.sav", Bytes{1, 2, 3}, 1700000003);
        cloud_->put(std::string(SAVE_PREFIX) + "notes.json", Bytes{4}, 1700000004);
    }

    // The helper finder finds nothing, and 30 seconds before the slow-connection notice keeps that
    // notice out of tests that are not about it. Tests that need other timings change the returned
    // copy.
    [[nodiscard]] CloudViewOptions cloud_options() {
        return {.worker_factory = sessions_.factory(),
                .helper_finder = [] { return std::optional<fs::path>(); },
                .backup_dir = backups_,
                .slow_connect_ms = 30000,
                .close_wait_ms = 200};
    }

    std::unique_ptr<MainWindow> open_window(CloudViewOptions cloud, EditorServiceOptions service = {},
                                            int close_wait_ms = 10000) {
        // Replaces the formats of whatever service options the caller passed; the other options,
        // such as a prepare function, are kept.
        service.formats = test::fixture_formats(false);
        // Also kept in the fixture, so tests can inspect remote bytes with the very service the
        // window uses.
        core_ = std::make_shared<const EditorService>(std::move(service));
        // Each option that would look at the machine, such as saves, settings, installed games or
        // icon sources, is replaced by an empty answer or a path in the temporary folder. Results
        // then do not depend on where the tests run.
        auto window = std::make_unique<MainWindow>(
            core_, MainWindowOptions{.slot_discovery = [] { return SaveDiscovery{}; },
                                     .settings_path = temp_.path() / "settings.json",
                                     .installed_families = [] { return std::set<std::string>{}; },
                                     .close_wait_ms = close_wait_ms,
                                     .backup_dirs = {backups_},
                                     .confirm =
                                         [this](QWidget*, const QString& title, const QString& text) {
                                             // Records the question instead of opening a dialog,
                                             // which would wait for a user. The title and the text
                                             // share the same position in their lists.
                                             questions_.push_back(title);
                                             question_texts_.push_back(text);
                                             // Read when the question is asked, so a test can
                                             // change its answer between two saves of the same
                                             // window.
                                             return answer_;
                                         },
                                     .settings_search = [] { return AutomaticFindings{}; },
                                     .icon_donors = std::make_shared<IconDonors>(
                                         [](const std::optional<std::string>&) { return std::nullopt; }),
                                     .cloud = std::move(cloud)});
        window->show();
        // Keyboard events go to the active window's focus widget, so the key tests need the window
        // activated and not merely shown.
        QApplication::setActiveWindow(window.get());
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded and the window is returned all the same.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }

    // The window's cloud tab after its first connection.
    std::unique_ptr<MainWindow> connected_window(EditorServiceOptions service = {}) {
        auto window = open_window(cloud_options(), std::move(service));
        const test::User user(*window);
        // Opening the tab is what starts the connection; there is no separate connect step.
        user.click(user.find<QPushButton>("launcherCloudButton"));
        EXPECT_TRUE(CloudUser(window->findChild<CloudView*>()).idle());
        return window;
    }

    // Waits for the whole download, including the analysis, so the snapshot is in place when this
    // returns.
    static void download(const CloudUser& cloud, const std::string& name) {
        cloud.select(name);
        cloud.click(cloud.download());
        ASSERT_TRUE(cloud.idle());
    }
    // Goes to the section with the balance first and stays there; a caller that wants the cloud
    // tab has to switch back.
    static void stage_money(const test::User& user, const QString& money) {
        user.section(0);
        user.type(user.field<QSpinBox>("Новая сумма"), money);
        user.click("Застейджить баланс");
    }
    static void preview(MainWindow& window, const test::User& user) {
        user.click_named("previewButton");
        // The preview is a local operation of the window, so it is the window's busy flag that has
        // to clear, not the cloud tab's.
        ASSERT_TRUE(window_idle(window));
        ASSERT_TRUE(window.prepared()) << window_error(window).toStdString();
        // Returns to the cloud tab, where the upload button is read and pressed next.
        user.section(4);
    }
    // Downloads the file into the window and previews a new balance.
    static void preview_money(MainWindow& window, const test::User& user, const CloudUser& cloud,
                              const std::string& name, const QString& money) {
        // The order is fixed: staging needs a loaded save, and a preview needs something staged.
        download(cloud, name);
        stage_money(user, money);
        preview(window, user);
    }

    static QString window_status(const MainWindow& window) {
        return window.findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    }
    // The window's own error line, not a tab's.
    static QString window_error(const MainWindow& window) {
        // Several views have a label with this same object name. The direct parent tells them
        // apart, and the first label that belongs to none of the three views is the window's own.
        for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("errorLabel"))) {
            if (qobject_cast<ChangesView*>(label->parentWidget()) == nullptr &&
                qobject_cast<CloudView*>(label->parentWidget()) == nullptr &&
                qobject_cast<BackupView*>(label->parentWidget()) == nullptr) {
                return label->text();
            }
        }
        // A text no test expects, so a missing line is readable in the failure output.
        return QStringLiteral("(no error line)");
    }
    static bool window_idle(const MainWindow& window) {
        return QTest::qWaitFor([&] { return !window.busy(); }, 20000);
    }
    // Parses the bytes again from scratch, so the balance comes from the stored file and not from
    // anything the window remembers.
    static std::optional<std::int64_t> money_of(const EditorService& core, const Bytes& data) {
        return core.inspect_result(data).info.money;
    }

    // Closes the window as a user does, so every session is closed and every thread has ended.
    static void close_window(std::unique_ptr<MainWindow>& window) {
        // Closes before destroying, so the window's own closing path runs. A window that is still
        // visible afterwards has refused to close.
        window->close();
        EXPECT_FALSE(window->isVisible());
        window.reset();
    }

    // Threads that have ended are deleted by their queued deleteLater.
    void TearDown() override {
        // Queued events are handled first because they may be what schedules the deletions.
        // processEvents() does not carry out deferred deletions by itself at this level, so they
        // are sent explicitly next.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared first and so destroyed last, after the members that may still need the application.
    // The order of the members below matters as well, since some initialise from earlier ones.
    test::Application app_;
    test::ScopedStoredDecoder decoder_;
    test::TempDir temp_;
    // Only a path; the folder does not exist until something writes a backup, which one of the
    // tests checks.
    fs::path backups_ = temp_.path() / "backups";
    Bytes slot_bytes_ = test::S2SaveBuilder().file();
    std::shared_ptr<MemoryCloudTransport> cloud_ = std::make_shared<MemoryCloudTransport>();
    // Takes the transport declared just above, so all sessions of a test see the same remote
    // files.
    MemorySessions sessions_{cloud_};
    ServicePtr core_;
    // One entry for each time the window asked for confirmation; an empty list means that nothing
    // was asked.
    std::vector<QString> questions_;
    std::vector<QString> question_texts_;
    bool answer_ = true;
};

TEST_F(CloudTab, ListsTheRemoteSavesBelowTheDataFolderOnce) {
    // A file written but not yet persisted is listed as such.
    cloud_->never_persist();
    // Only this file is written after the switch, so it alone is listed as not persisted. The two
    // saves put there earlier keep their "да".
    cloud_->write_file(std::string(SAVE_PREFIX) + "Fresh.sav", Bytes(5, 0));
    auto window = open_window(cloud_options());
    const test::User user(*window);
    const CloudUser cloud(window->findChild<CloudView*>());
    EXPECT_EQ(cloud.status(), "Steam Cloud: подключаюсь…");
    EXPECT_FALSE(cloud.download()->isEnabled());
    EXPECT_FALSE(cloud.upload()->isEnabled());
    // The window is already open at this point, so this catches a connection made at start-up.
    EXPECT_TRUE(sessions_.made().empty()) << "nothing connects before the tab is shown";

    // Attached before the tab is opened, so the first listing cannot slip past it.
    QSignalSpy listed(cloud.view(), &CloudView::files_ready);
    user.click(user.find<QPushButton>("launcherCloudButton"));
    ASSERT_TRUE(cloud.idle());
    // Three of the five stored files count: the two saves of the fixture and the fresh one.
    EXPECT_EQ(cloud.status(), "Steam Cloud: подключено · 3 Data/*.sav");
    EXPECT_EQ(cloud.progress(), "Cloud operation завершена");
    const QAbstractItemModel* model = cloud.view()->table()->model();
    EXPECT_EQ((QStringList{model->headerData(0, Qt::Horizontal).toString(),
                           model->headerData(1, Qt::Horizontal).toString(),
                           model->headerData(2, Qt::Horizontal).toString(),
                           model->headerData(3, Qt::Horizontal).toString()}),
              (QStringList{"Data path", "Размер", "Timestamp", "Persisted"}));
    const QString slot_size = QStringLiteral("%1 B").arg(slot_bytes_.size());
    // Newest first by timestamp. The fresh file carries the small timestamp 1001 that the
    // in-memory cloud gives it, which is why it comes last although it was written last.
    const std::vector<QStringList> expected = {
        {qt(SLOT), slot_size, "1700000002", "да"},
        {qt(QUICK), QStringLiteral("%1 B").arg(cloud_->file(QUICK)->size()), "1700000001", "да"},
        {qt(std::string(SAVE_PREFIX) + "Fresh.sav"), "5 B", "1001", "нет"}};
    EXPECT_EQ(cloud.rows(), expected);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.front().front().value<std::vector<CloudFile>>().size(), 3U);
    const auto made = sessions_.made();
    ASSERT_EQ(made.size(), 1U);
    EXPECT_EQ(made.front()->app_id(), APP_ID);
    EXPECT_FALSE(cloud.download()->isEnabled()) << "nothing is selected yet";

    cloud.select(QUICK);
    EXPECT_TRUE(cloud.download()->isEnabled());
    // Downloading needs only a selection, while uploading also needs a preview of the selected
    // file.
    EXPECT_FALSE(cloud.upload()->isEnabled());

    // Showing the tab again does not connect again.
    user.section(0);
    user.section(4);
    EXPECT_FALSE(cloud.view()->is_busy());
    // Still the one session from the first opening, after leaving the tab and coming back.
    EXPECT_EQ(sessions_.made().size(), 1U);
    close_window(window);
    EXPECT_EQ(made.front()->count(SessionCall::close), 1) << "closing the window closes the session";
}

// Two sessions must not overlap, so the test records the state of the first one at the moment the
// second is set up.
TEST_F(CloudTab, RefreshClosesThePreviousSessionBeforeTheNextConnects) {
    auto window = connected_window();
    const CloudUser cloud(window->findChild<CloudView*>());
    const auto first = sessions_.made().front();
    ASSERT_TRUE(first->is_open());
    // The next session may only start once the previous one has closed.
    std::atomic<bool> closed_before_start = false;
    // Set from a hook that may run on another thread, hence the atomic. It becomes true only if
    // the first session had been closed exactly once by then.
    sessions_.prepare(
        [&](MemoryCloudSession&) { closed_before_start = first->count(SessionCall::close) == 1; });
    // Added after the first listing, so the count rising from two to three shows that the refresh
    // really asked the cloud again.
    cloud_->put(std::string(SAVE_PREFIX) + "Slot 2.sav", slot_bytes_, 1700000005);

    cloud.click(cloud.refresh());
    ASSERT_TRUE(cloud.idle());
    const auto made = sessions_.made();
    ASSERT_EQ(made.size(), 2U);
    EXPECT_TRUE(closed_before_start);
    EXPECT_FALSE(first->is_open());
    EXPECT_TRUE(made.back()->is_open());
    EXPECT_EQ(cloud.status(), "Steam Cloud: подключено · 3 Data/*.sav");
    close_window(window);
}

// Fails the connection at three different steps. Whichever step fails, the session must be closed
// once and a retry must stay possible.
TEST_F(CloudTab, AConnectionThatFailsClosesItsSessionAndStaysDisconnected) {
    // Either a session call fails or the listing does. With no failing call the session itself
    // opens normally and the error comes later, from the transport.
    struct Case {
        std::optional<SessionCall> failing;
        bool listing_fails;
    };
    for (const Case& c :
         {Case{SessionCall::start, false}, Case{SessionCall::connect, false}, Case{std::nullopt, true}}) {
        // The listing case has no call to name, so it is traced as -1.
        SCOPED_TRACE(c.failing ? static_cast<int>(*c.failing) : -1);
        // A transport for each case, so an injected fault cannot reach the next one.
        auto transport = std::make_shared<MemoryCloudTransport>();
        if (c.listing_fails) {
            transport->fault(CloudCall::list_files, test::CloudFault::fail);
        }
        MemorySessions sessions(transport);
        sessions.prepare([&](MemoryCloudSession& session) {
            if (c.failing) {
                session.fail(*c.failing, "no client");
            }
        });
        CloudView view(std::make_shared<const EditorService>(),
                       {.worker_factory = sessions.factory(),
                        .helper_finder = [] { return std::optional<fs::path>(); }});
        // Connected before the view is shown, because showing it starts the connection.
        QSignalSpy failed(&view, &CloudView::operation_failed);
        view.show();
        const CloudUser cloud(&view);
        ASSERT_TRUE(cloud.idle());
        const QString expected = c.listing_fails
                                     ? QStringLiteral("SteamCloudError: GetFiles failed (injected)")
                                     : QStringLiteral("SteamCloudError: no client");
        EXPECT_EQ(cloud.error(), expected);
        EXPECT_EQ(cloud.status(), "Cloud operation не выполнена; WriteFile мог не запускаться");
        ASSERT_EQ(failed.size(), 1);
        EXPECT_FALSE(view.connected());
        ASSERT_EQ(sessions.made().size(), 1U);
        // Exactly one: no session is left open after the failure, and none is closed twice.
        EXPECT_EQ(sessions.made().front()->count(SessionCall::close), 1);
        EXPECT_TRUE(cloud.refresh()->isEnabled()) << "a new attempt stays possible";
    }
}

// Runs the real worker selection with a native factory that throws and no helper to fall back on,
// so the message shown is the one this selection produces.
TEST_F(CloudTab, WithoutSteamAndWithoutHelperTheConnectionFailsWithTheBackendsReason) {
    std::vector<std::optional<fs::path>> asked;
    CloudView view(std::make_shared<const EditorService>(),
                   {.worker_factory =
                        [&](const std::optional<fs::path>& helper) {
                            // Notes what the view passes on before the real selection takes over.
                            asked.push_back(helper);
                            return make_cloud_worker(
                                helper, {.native_factory = []() -> CloudSessionPtr {
                                    // This text must reappear in brackets at the end of the shown
                                    // message, so the user learns why the native way failed.
                                    throw SteamNativeUnavailableError("libsteam_api не найдена");
                                }});
                        },
                    .helper_finder = [] { return std::optional<fs::path>(); }});
    view.show();
    const CloudUser cloud(&view);
    ASSERT_TRUE(cloud.idle());
    EXPECT_EQ(
        cloud.error(),
        "SteamCloudError: Steam Cloud недоступен: нативный worker не поднялся и SteamCloudFileManager не "
        "найден (libsteam_api не найдена)");
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("errorLabel"))->isVisible());
    EXPECT_FALSE(view.connected());
    // Asked once and without a helper, so the failure does not lead to further attempts on its
    // own.
    EXPECT_EQ(asked, std::vector<std::optional<fs::path>>{std::nullopt});
}

// Checks which helper path wins on three connections: the remembered one while the finder finds
// nothing, then the found one, and then still the found one when the finder comes back empty.
TEST_F(CloudTab, AHelperFoundLaterIsUsedForTheNextConnection) {
    // Captured by reference in the finder, so changing it here changes what the next refresh
    // finds. It is declared before the view and therefore outlives it.
    std::optional<fs::path> found;
    auto options = cloud_options();
    options.helper_path = "/opt/remembered";
    options.helper_finder = [&found] { return found; };
    CloudView view(std::make_shared<const EditorService>(), std::move(options));
    view.show();
    const CloudUser cloud(&view);
    ASSERT_TRUE(cloud.idle());
    found = "/opt/found/SteamCloudFileManager";
    cloud.click(cloud.refresh());
    ASSERT_TRUE(cloud.idle());
    // Makes the finder return nothing again. The third entry is expected to be the found path, so
    // an empty search does not bring back the older one.
    found.reset();
    cloud.click(cloud.refresh());
    ASSERT_TRUE(cloud.idle());
    const fs::path remembered = "/opt/remembered";
    const fs::path later = "/opt/found/SteamCloudFileManager";
    EXPECT_EQ(sessions_.helpers(), (std::vector<std::optional<fs::path>>{remembered, later, later}));
    // Asks for the session to be closed and then waits for it, so no thread is still working when
    // the view is destroyed.
    view.shut_down();
    EXPECT_TRUE(view.wait_closed(5000));
}

TEST_F(CloudTab, ASlowConnectionSaysWhatToCheck) {
    auto gate = std::make_shared<Gate>();
    // Holds the session in its start call until the gate opens, which makes a slow client without
    // depending on real time.
    sessions_.prepare([&](MemoryCloudSession& session) { session.hold(SessionCall::start, gate); });
    auto options = cloud_options();
    // Short enough for the notice to appear quickly; the gate makes sure the connection cannot
    // finish first.
    options.slow_connect_ms = 20;
    CloudView view(std::make_shared<const EditorService>(), std::move(options));
    view.show();
    const CloudUser cloud(&view);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return cloud.status().startsWith("Steam Cloud: всё ещё подключаюсь…"); }, 5000));
    EXPECT_EQ(cloud.status(),
              "Steam Cloud: всё ещё подключаюсь… Проверь, что клиент Steam запущен и вошёл в аккаунт. Список "
              "появится, как только Steam ответит; можно закрыть вкладку и вернуться позже.");
    // The notice is not a failure: the first attempt is still running, so no second one may be
    // started.
    EXPECT_FALSE(cloud.refresh()->isEnabled());
    gate->open();
    ASSERT_TRUE(cloud.idle());
    // The late answer is used as usual and replaces the notice.
    EXPECT_EQ(cloud.status(), "Steam Cloud: подключено · 2 Data/*.sav");
    view.shut_down();
    EXPECT_TRUE(view.wait_closed(5000));
}

// Follows the downloaded bytes into the window and checks that its snapshot, status texts and
// inventory all describe the same file.
TEST_F(CloudTab, ADownloadedSaveBecomesTheWindowsCloudSave) {
    auto window = connected_window();
    const test::User user(*window);
    const CloudUser cloud(window->findChild<CloudView*>());
    QSignalSpy analysed(window.get(), &MainWindow::analysis_ready);
    cloud.select(SLOT);
    cloud.click(cloud.download());
    ASSERT_TRUE(cloud.idle());

    ASSERT_EQ(analysed.size(), 1);
    const SnapshotPtr& snapshot = window->snapshot();
    ASSERT_NE(snapshot, nullptr);
    // Marks the save as remote, with the cloud path as its locator. Other tests rely on this
    // difference when a local save may not be uploaded.
    EXPECT_EQ(snapshot->source_kind, "cloud");
    EXPECT_EQ(snapshot->locator, SLOT);
    EXPECT_EQ(snapshot->path, fs::path(SLOT));
    EXPECT_EQ(snapshot->data, slot_bytes_);
    EXPECT_EQ(snapshot->catalog, nullptr);
    EXPECT_EQ(snapshot->info.money, test::S2_STANDARD_MONEY);
    // The hash is computed here from the fixture's bytes, so the message proves what arrived and
    // not just that something did.
    EXPECT_EQ(cloud.result(), qt("Cloud snapshot: " + SLOT + "; CRC=OK; SHA256 " + sha256_hex(slot_bytes_)));
    EXPECT_EQ(cloud.status(), "Cloud save скачан и проанализирован; staged preview ещё не создан");
    EXPECT_EQ(window_status(*window),
              qt("Cloud snapshot готов: " + SLOT + "; выбери изменения и создай preview"))
        << "the outcome, not the end of the operation";
    ASSERT_TRUE(cloud.view()->snapshot());
    EXPECT_EQ(cloud.view()->snapshot()->name(), SLOT);

    user.section(1);
    const auto* inventory = window->findChild<InventoryView*>();
    EXPECT_EQ(inventory->proxy()->rowCount(), static_cast<int>(snapshot->info.inventory.size()));
    // Without this, the comparison above would also pass with an empty inventory on both sides.
    EXPECT_GT(inventory->proxy()->rowCount(), 0);
    close_window(window);
}

TEST_F(CloudTab, AnUndetectableRemoteSaveFailsWithTheDetectionMessageAlone) {
    const std::string broken = std::string(SAVE_PREFIX) + "broken.sav";
    // A run of one repeated byte, which the service cannot recognise as any of its formats.
    const Bytes garbage(300, 0x5A);
    cloud_->put(broken, garbage, 1);
    auto window = connected_window();
    const CloudUser cloud(window->findChild<CloudView*>());
    cloud.select(broken);
    cloud.click(cloud.download());
    ASSERT_TRUE(cloud.idle());
    std::string expected;
    // Gets the expected text from the service itself, with the same bytes and source name, so the
    // test does not have to repeat the full wording.
    try {
        (void)core_->inspect_result(garbage, {.source_name = broken});
    } catch (const FormatDetectionError& error) {
        expected = error.what();
    }
    // Also stops the test if nothing was thrown: the expected text would then still be empty.
    ASSERT_THAT(expected, StartsWith("Error: Формат файла "));
    // Compared for equality, so an added prefix or a second message around the detection error
    // would be noticed.
    EXPECT_EQ(cloud.error(), qt(expected));
    EXPECT_EQ(window_error(*window), qt(expected));
    EXPECT_EQ(window_status(*window), "Операция не выполнена");
    EXPECT_EQ(cloud.progress(), "Cloud operation остановлена");
    EXPECT_EQ(window->snapshot(), nullptr);
    EXPECT_TRUE(cloud.view()->connected()) << "a failed download keeps the session";
    close_window(window);
}

// Covers a successful upload from end to end: the files kept on disk, the new remote contents, the
// texts, and the preview being used up.
TEST_F(CloudTab, AVerifiedUploadKeepsBothRecoveryFilesAndShowsItsOutcome) {
    auto window = connected_window();
    const test::User user(*window);
    const CloudUser cloud(window->findChild<CloudView*>());
    preview_money(*window, user, cloud, SLOT, "4242");
    ASSERT_TRUE(window->prepared());
    EXPECT_EQ(cloud.result(), qt("Cloud preview готов для " + SLOT + "; SHA " +
                                 window->prepared()->output_sha256().substr(0, 12) + "…"));
    ASSERT_TRUE(cloud.upload()->isEnabled());
    // The source lives in the cloud, so there is no local slot that could be replaced.
    EXPECT_FALSE(user.find<QPushButton>("changesReplaceButton")->isEnabled())
        << "no local replace for a cloud save";

    std::vector<CloudReceipt> uploaded;
    // Collects typed receipts through a plain slot, so their paths and status can be read
    // directly.
    QObject::connect(cloud.view(), &CloudView::upload_ready,
                     [&uploaded](const CloudReceipt& receipt) { uploaded.push_back(receipt); });
    QSignalSpy announced(window.get(), &MainWindow::cloud_apply_ready);
    cloud.click(cloud.upload());
    ASSERT_TRUE(cloud.idle());
    ASSERT_EQ(uploaded.size(), 1) << cloud.error().toStdString();
    ASSERT_EQ(announced.size(), 1);
    const CloudReceipt& receipt = uploaded.front();
    EXPECT_EQ(receipt.status(), "verified");
    EXPECT_EQ(receipt.backup_path().parent_path(), backups_);
    // The backup holds the bytes from before the write, and the recovery file below holds the ones
    // that were sent. Together they allow going back or repeating the change by hand.
    EXPECT_EQ(test::file_bytes(receipt.backup_path()), slot_bytes_);
    EXPECT_EQ(test::file_bytes(receipt.recovery_path()), *cloud_->file(SLOT));
    EXPECT_EQ(money_of(*core_, *cloud_->file(SLOT)), 4242);
    EXPECT_EQ(cloud.result(),
              qt("Cloud verified: persisted=true и read-back SHA совпали. Original backup: " +
                 receipt.backup_path().string() + "; recovery: " + receipt.recovery_path().string()));
    EXPECT_EQ(cloud.status(), "Cloud: verified");
    EXPECT_EQ(window_status(*window), "Cloud: verified");
    EXPECT_FALSE(cloud.upload()->isEnabled()) << "the same preview is never written twice";
    EXPECT_FALSE(window->prepared());
    // Only the preview is used up. The staged values stay, so another preview can be made from
    // them.
    EXPECT_TRUE(window->_has_staged_changes());
    close_window(window);
}

// The write is sent but its persistence is never confirmed. Sending it again could overwrite an
// unknown state, so the old preview must become unusable.
TEST_F(CloudTab, AnUncertainUploadForbidsAnotherWriteUntilANewPreview) {
    cloud_->never_persist();
    auto window = connected_window();
    const test::User user(*window);
    const CloudUser cloud(window->findChild<CloudView*>());
    preview_money(*window, user, cloud, SLOT, "5000");
    cloud.click(cloud.upload());
    ASSERT_TRUE(cloud.idle());
    EXPECT_EQ(cloud.status(), "Cloud: uncertain — требуется reconciliation");
    EXPECT_EQ(window_status(*window), "Cloud: uncertain — требуется reconciliation");
    EXPECT_THAT(
        cloud.result().toStdString(),
        StartsWith("Cloud uncertain: WriteFile уже отправлен, но результат не подтверждён. Причина: "
                   "persisted=true не подтверждён после WriteFile; результат uncertain. Original backup: "));
    EXPECT_THAT(cloud.result().toStdString(), HasSubstr(". Повторный WriteFile запрещён."));
    // Dropped just as after a verified upload, although the outcome here is unknown.
    EXPECT_FALSE(window->prepared());
    EXPECT_FALSE(cloud.upload()->isEnabled());

    // Nor does the keyboard write again.
    cloud.focus_list();
    cloud.press(Qt::Key_U);
    EXPECT_EQ(cloud.error(), "Сначала выбери cloud slot и создай его preview");
    // One write in total, the uncertain one; the shortcut got as far as the error line only.
    EXPECT_EQ(cloud_->count(CloudCall::write_file), 1);

    preview(*window, user);
    // The staged values did not change. Making the preview anew is enough to allow the next
    // attempt.
    EXPECT_TRUE(cloud.upload()->isEnabled());
    close_window(window);
}

// Saves twice without a preview made beforehand: once answered with no, once with yes.
TEST_F(CloudTab, OneClickSaveOfACloudSavePreviewsThenAsksBeforeItUploads) {
    auto window = connected_window();
    const test::User user(*window);
    const CloudUser cloud(window->findChild<CloudView*>());
    download(cloud, QUICK);
    stage_money(user, "31337");

    answer_ = false;
    user.click_named("saveButton");
    // The preview runs first and takes time, so the question is awaited instead of being expected
    // right after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions_.empty(); }, 20000))
        << window_error(*window).toStdString();
    EXPECT_EQ(questions_, std::vector<QString>{"Перезаписать сейв в Steam Cloud?"});
    ASSERT_TRUE(cloud.idle());
    EXPECT_EQ(cloud_->count(CloudCall::write_file), 0);
    // The remote file still holds the fixture's own balance, so declining left it untouched.
    EXPECT_EQ(money_of(*core_, *cloud_->file(QUICK)), 777);

    answer_ = true;
    QSignalSpy uploaded(cloud.view(), &CloudView::upload_ready);
    user.click_named("saveButton");  // the preview is kept: the question comes at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploaded.size() == 1; }, 20000))
        << window_error(*window).toStdString();
    // The second save asks again; the earlier answer is not remembered.
    EXPECT_EQ(questions_.size(), 2U);
    EXPECT_EQ(money_of(*core_, *cloud_->file(QUICK)), 31337);
    EXPECT_EQ(window_status(*window), "Cloud: verified");
    close_window(window);
}

TEST_F(CloudTab, SaveCopyOfACloudSaveOverwritesTheRemoteFileOnlyAfterYes) {
    auto window = connected_window();
    const test::User user(*window);
    const CloudUser cloud(window->findChild<CloudView*>());
    preview_money(*window, user, cloud, SLOT, "100");
    user.section(2);

    answer_ = false;
    user.click("Сохранить копию");
    // Checked without waiting, because the preview already exists and the question is asked within
    // the click itself.
    ASSERT_EQ(questions_, std::vector<QString>{"Перезаписать сейв в Steam Cloud?"});
    // The question has to name the file it would overwrite and mention the local recovery copies.
    EXPECT_THAT(question_texts_.front().toStdString(), HasSubstr(SLOT));
    EXPECT_THAT(question_texts_.front().toStdString(), HasSubstr("локальные копии для восстановления"));
    EXPECT_FALSE(cloud.view()->is_busy());
    EXPECT_EQ(cloud_->count(CloudCall::write_file), 0);
    EXPECT_EQ(*cloud_->file(SLOT), slot_bytes_);
    EXPECT_TRUE(window->prepared()) << "No keeps the preview";
    // The folder is not even created, so backups are written only once the upload has been agreed
    // to.
    EXPECT_FALSE(fs::exists(backups_));

    answer_ = true;
    user.click("Сохранить копию");
    ASSERT_TRUE(cloud.idle());
    EXPECT_EQ(questions_.size(), 2U);
    EXPECT_EQ(money_of(*core_, *cloud_->file(SLOT)), 100);
    EXPECT_EQ(window_status(*window), "Cloud: verified");
    close_window(window);
}

// Runs several ways of outdating a preview through the same steps. Afterwards neither the upload
// button nor its shortcut may work.
TEST_F(CloudTab, EveryDiscardedPreviewIsDiscardedInTheCloudTabToo) {
    using Step = std::function<void(MainWindow&, const test::User&, const CloudUser&)>;
    // stage brings the window into the state that is previewed, and discard is the one action that
    // must make that preview worthless.
    struct Case {
        const char* event;
        Step stage;  // before the preview
        Step discard;
    };
    const Step stage_five = [](MainWindow&, const test::User& user, const CloudUser&) {
        stage_money(user, "5");
    };
    // The undo goes back to before the value 5 was staged. The redo case stages 4 and then 5 and
    // undoes once, so the preview is made for 4 and the redo moves on to 5. Downloading the same
    // file again also counts, even though its bytes are unchanged. In the last case the remote
    // file changes after the analysis, and the upload finds a different hash before it writes.
    const std::vector<Case> cases = {
        {"a new staged value", stage_five,
         [](MainWindow&, const test::User& user, const CloudUser&) { stage_money(user, "6"); }},
        {"an undo", stage_five,
         [](MainWindow& window, const test::User&, const CloudUser&) { window.undo_stack()->undo(); }},
        {"a redo",
         [](MainWindow& window, const test::User& user, const CloudUser&) {
             stage_money(user, "4");
             stage_money(user, "5");
             window.undo_stack()->undo();
         },
         [](MainWindow& window, const test::User&, const CloudUser&) { window.undo_stack()->redo(); }},
        {"a new snapshot", stage_five,
         [](MainWindow&, const test::User&, const CloudUser& cloud) { download(cloud, SLOT); }},
        {"a failure naming the source's SHA", stage_five,
         [this](MainWindow&, const test::User&, const CloudUser& cloud) {
             // Replaces the remote file behind the window's back while keeping its path and
             // timestamp, so only the contents can give the change away.
             cloud_->put(SLOT, test::S2SaveBuilder().money(1).file(), 1700000002);
             cloud.click(cloud.upload());
             ASSERT_TRUE(cloud.idle());
             EXPECT_THAT(cloud.error().toStdString(),
                         StartsWith("CloudTransactionError: Cloud source изменился после анализа: SHA256"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // Restores the remote file each time, since a case may have replaced it.
        cloud_->put(SLOT, slot_bytes_, 1700000002);
        auto window = connected_window();
        const test::User user(*window);
        const CloudUser cloud(window->findChild<CloudView*>());
        download(cloud, SLOT);
        c.stage(*window, user, cloud);
        preview(*window, user);
        // Makes sure the upload was possible before the event, so finding it disabled afterwards
        // proves something.
        ASSERT_TRUE(cloud.upload()->isEnabled());

        c.discard(*window, user, cloud);
        // Some of the events leave the window on the balance section, and the list must be visible
        // to be clicked.
        user.section(4);
        EXPECT_FALSE(window->prepared());
        EXPECT_FALSE(cloud.upload()->isEnabled());
        cloud.focus_list();
        cloud.press(Qt::Key_U);
        EXPECT_EQ(cloud.error(), "Сначала выбери cloud slot и создай его preview");
        // The counter runs across all cases, so it also shows that no earlier one wrote anything.
        EXPECT_EQ(cloud_->count(CloudCall::write_file), 0);
        close_window(window);
    }
}

// Works on the view alone, because the test needs a preview and a current plan that disagree,
// which the window would normally prevent by discarding the preview.
TEST_F(CloudTab, UploadRefusesAPreviewOfAnotherStagedState) {
    std::optional<EditPlan> current;
    CloudView view(
        std::make_shared<const EditorService>(EditorServiceOptions{.formats = test::fixture_formats(false)}),
        cloud_options());
    // The view asks for the current plan through this callback, so assigning to the variable later
    // is enough to change the answer.
    view.set_current_plan([&current] { return current; });
    view.show();
    const CloudUser cloud(&view);
    ASSERT_TRUE(cloud.idle());
    download(cloud, SLOT);
    // Plans for the same file and hash that differ in the amount alone.
    const auto plan_for = [&](std::int64_t money) {
        return EditPlan(SourceRef("cloud", SLOT, sha256_hex(slot_bytes_)), EditPlanEdits{.money = money});
    };
    const EditorService core(EditorServiceOptions{.formats = test::fixture_formats(false)});
    view.set_prepared(core.prepare(slot_bytes_, plan_for(1)));
    ASSERT_TRUE(cloud.upload()->isEnabled());

    // The preview was made for an amount of 1 and the form now stands at 2, so the two plans no
    // longer match.
    current = plan_for(2);
    QSignalSpy failed(&view, &CloudView::operation_failed);
    cloud.click(cloud.upload());
    // Refused on the spot, before a worker is started.
    EXPECT_FALSE(view.is_busy());
    EXPECT_EQ(cloud.error(), "Preview устарел после изменения формы; создай его заново");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_FALSE(cloud.upload()->isEnabled());
    // An upload would read the source again first, so a single read shows that it stopped before
    // touching the cloud.
    EXPECT_EQ(cloud_->count(CloudCall::read_file), 1) << "only the download read the cloud";
    EXPECT_EQ(cloud_->count(CloudCall::write_file), 0);
    view.shut_down();
    EXPECT_TRUE(view.wait_closed(5000));
}

// Tries two mismatches: a preview of one cloud file with another one selected, and a preview of a
// local file.
TEST_F(CloudTab, APreviewOfAnotherFileIsNeverUploaded) {
    auto window = connected_window();
    const test::User user(*window);
    const CloudUser cloud(window->findChild<CloudView*>());
    preview_money(*window, user, cloud, SLOT, "77");
    ASSERT_TRUE(cloud.upload()->isEnabled());

    cloud.select(QUICK);
    EXPECT_FALSE(cloud.upload()->isEnabled());
    // Changing the selection also drops the downloaded snapshot, so it cannot be paired with the
    // wrong path.
    EXPECT_FALSE(cloud.view()->snapshot());
    user.click_named("saveButton");  // the window still holds its preview and asks for the upload
    EXPECT_EQ(cloud.error(), "Сначала выбери cloud slot и создай его preview");
    EXPECT_EQ(window_error(*window), "Сначала выбери cloud slot и создай его preview");
    EXPECT_EQ(cloud_->count(CloudCall::write_file), 0);

    // A local save's preview is refused, whatever is selected.
    const fs::path local = temp_.path() / "local.sav";
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before the window reads it.
    std::ofstream(local, std::ios::binary)
        .write(reinterpret_cast<const char*>(slot_bytes_.data()),
               static_cast<std::streamsize>(slot_bytes_.size()));
    window->_start_inspect(QString::fromStdString(local.string()));
    // Waits for the analysis of the local file, as the balance can only be staged once the save is
    // loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->inspecting(); }, 20000));
    user.section(0);
    user.type(user.field<QSpinBox>("Новая сумма"), "8");
    user.click("Застейджить баланс");
    preview(*window, user);
    // The bytes are the same as in the cloud slot, yet the upload is refused: where a save came
    // from decides, not what it contains.
    EXPECT_EQ(cloud.result(), "Preview не относится к выбранному cloud Data path; upload запрещён");
    EXPECT_FALSE(cloud.upload()->isEnabled());
    close_window(window);
}

TEST_F(CloudTab, KeysPressedDuringADownloadStartNothing) {
    auto gate = std::make_shared<Gate>();
    auto window = connected_window();
    const CloudUser cloud(window->findChild<CloudView*>());
    // Installed after the connection, and it holds only the file read, so the listing is not
    // affected.
    cloud_->on_call([gate](CloudCall call) {
        if (call == CloudCall::read_file) {
            gate->pass();
        }
    });
    cloud.select(SLOT);
    QTest::keyClick(cloud.view()->table(), Qt::Key_Return);  // Enter on a row downloads it
    // Waits until the worker is really inside the read; before that, the keys might be pressed
    // with nothing running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered(); }, 5000));
    EXPECT_FALSE(cloud.download()->isEnabled());
    EXPECT_FALSE(cloud.refresh()->isEnabled());
    EXPECT_FALSE(cloud.view()->table()->isEnabled());

    // Fixes the status before the keys are pressed, so the change seen in the loop comes from
    // them.
    ASSERT_EQ(cloud.status(), "Steam Cloud: подключено · 2 Data/*.sav");
    for (const Qt::Key key : {Qt::Key_D, Qt::Key_R, Qt::Key_U}) {
        cloud.press(key);
        EXPECT_EQ(cloud.status(), "Steam Cloud: дождись завершения текущей операции");
    }
    // Closing the window would cut the operation short.
    window->close();
    // Closing is refused outright while a transfer runs, and the status line says why.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window_status(*window),
              "Операция ещё выполняется; закрой окно после завершения, чтобы не оборвать запись");
    EXPECT_TRUE(window->busy());

    gate->open();
    ASSERT_TRUE(cloud.idle());
    // One read and, below, one session: neither the download key nor the refresh key was queued to
    // run later.
    EXPECT_EQ(cloud_->count(CloudCall::read_file), 1);
    EXPECT_EQ(sessions_.made().size(), 1U);
    EXPECT_NE(window->snapshot(), nullptr);
    close_window(window);
}

// The other direction of the lock: a preview running in the window blocks the cloud tab, and
// finishing it frees the tab.
TEST_F(CloudTab, ALocalOperationLocksTheCloudTab) {
    auto gate = std::make_shared<Gate>();
    const auto formats = test::fixture_formats(false);
    // Wraps the real prepare step with a gate. The formats are captured by value, so they stay
    // alive for as long as the service may call this.
    auto window = connected_window({.prepare_fn = [gate, formats](ByteView data, const EditPlan& plan) {
        gate->pass();
        return formats.front()->prepare(data, plan);
    }});
    const test::User user(*window);
    const CloudUser cloud(window->findChild<CloudView*>());
    download(cloud, SLOT);
    stage_money(user, "9");
    user.click_named("previewButton");
    // Once the gate has been entered the preview is certainly running, and the checks below see
    // the locked state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered(); }, 5000));
    user.section(4);
    EXPECT_FALSE(cloud.refresh()->isEnabled());
    EXPECT_FALSE(cloud.download()->isEnabled());
    EXPECT_FALSE(cloud.view()->table()->isEnabled());
    gate->open();
    ASSERT_TRUE(window_idle(*window));
    EXPECT_TRUE(cloud.refresh()->isEnabled());
    EXPECT_TRUE(cloud.upload()->isEnabled());
    close_window(window);
}

// Uses two gates, one in the read and one in the session's close, to stop time at both critical
// points.
TEST_F(CloudTab, ClosingNeverBlocksTheInterfaceAndNeverInterruptsAnOperation) {
    auto gate = std::make_shared<Gate>();
    sessions_.prepare([&](MemoryCloudSession& session) { session.hold(SessionCall::close, gate); });
    auto options = cloud_options();
    // Keeps the wait inside close() short, because the held operations would use up all of it.
    options.close_wait_ms = 20;
    CloudView view(
        std::make_shared<const EditorService>(EditorServiceOptions{.formats = test::fixture_formats(false)}),
        std::move(options));
    view.show();
    const CloudUser cloud(&view);
    ASSERT_TRUE(cloud.idle());
    const auto session = sessions_.made().front();

    // While a download runs the session stays open, even when the view is closed meanwhile.
    auto read_gate = std::make_shared<Gate>();
    cloud_->on_call([read_gate](CloudCall call) {
        if (call == CloudCall::read_file) {
            read_gate->pass();
        }
    });
    cloud.select(SLOT);
    cloud.click(cloud.download());
    ASSERT_TRUE(QTest::qWaitFor([&] { return read_gate->entered(); }, 5000));
    view.close_transport();
    view.close();  // waits briefly, then leaves the closing to the end of the download
    // Both requests to close were made while the read was blocked, and neither may reach the
    // session yet.
    EXPECT_EQ(session->count(SessionCall::close), 0);
    EXPECT_TRUE(session->is_open());
    read_gate->open();
    ASSERT_TRUE(cloud.idle());

    // The close is held at its gate, on a thread of its own: the interface goes on meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->count(SessionCall::close) == 1; }, 5000));
    EXPECT_TRUE(view.is_closing());
    // Gives up after 10 ms and reports false, since the close is still held; the same call
    // succeeds once the gate is open.
    EXPECT_FALSE(view.wait_closed(10));
    EXPECT_FALSE(view.connected());
    gate->open();
    EXPECT_TRUE(view.wait_closed(5000));
    EXPECT_FALSE(session->is_open());
}

TEST_F(CloudTab, AWindowClosedWhileItsSessionClosesGoesAwayAndEndsTheProgramOnceItHas) {
    auto gate = std::make_shared<Gate>();
    sessions_.prepare([&](MemoryCloudSession& session) { session.hold(SessionCall::close, gate); });
    // The window waits only 50 ms for its session, so the close that is held below outlasts that
    // wait.
    auto window = open_window(cloud_options(), {}, 50);
    const test::User user(*window);
    user.click(user.find<QPushButton>("launcherCloudButton"));
    ASSERT_TRUE(CloudUser(window->findChild<CloudView*>()).idle());
    const auto session = sessions_.made().front();

    // The close is reported as not accepted although the window disappears from view. It stays
    // alive, hidden, until its session has finished.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return session->count(SessionCall::close) == 1; }, 5000));
    gate->open();
    // A safety net: if the program does not end on its own, the loop stops after 20 seconds with
    // code 1 and the check below fails instead of hanging. The timer is tied to the window and
    // lapses if that is destroyed.
    QTimer::singleShot(20000, window.get(), [] { QCoreApplication::exit(1); });
    // Nothing in the test asks for exit code 0, so the loop ending with it means that the finished
    // close ended the program.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(session->is_open());
}

}  // namespace
}  // namespace tarvelle
