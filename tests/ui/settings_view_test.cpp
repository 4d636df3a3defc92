// The settings tab as a user drives it: the Steam root typed, chosen or cleared and saved to a real
// settings file, the warnings about the file and vanished directories, and what the automatic
// search reports once it has run on its worker.

#include "ui/settings_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/model/releases.hpp"
#include "tests/support/fake_home.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui/qstring_printer.hpp"
#include "tests/ui/qt_application.hpp"
#include "ui/qt_paths.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

using test::Application;

// Both the hint and the findings label carry this text from construction until the search reports,
// and the tests compare it exactly.
const QString SCANNING = QStringLiteral("Сканирую…");
// What the warning label says when there is no load error to show and no saved directory has
// vanished.
const QString DEFAULT_WARNING =
    QStringLiteral("Автопоиск используется, если ручной путь не задан или недоступен.");

QString q(const fs::path& path) {
    return qt_path(path);
}

// Returns void because ASSERT_TRUE needs a void function. A failed assertion leaves only this
// helper, so the calling test still goes on to its next statement.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty string and no failure of its own, so a missing file
// shows up as a mismatch in the caller's comparison. Binary mode keeps the comparison byte for
// byte.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Directory iteration has no defined order, so the names are sorted before callers compare lists
// or pick one by index. "settings.json" comes before "settings.json.refused-…" because it is a
// prefix of it.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Finds a descendant by type and object name. A miss is recorded with EXPECT, since ASSERT cannot
// be used in a function that returns a value, and the caller then gets null.
template <typename Widget>
Widget* child(const QWidget& view, const char* name) {
    auto* found = view.findChild<Widget*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Buttons are looked up by their visible text, which must match in full, so "Выбрать…" needs the
// single ellipsis character and not three dots.
QPushButton* button(const QWidget& view, const QString& text) {
    for (auto* found : view.findChildren<QPushButton*>()) {
        if (found->text() == text) {
            return found;
        }
    }
    ADD_FAILURE() << text.toStdString();
    return nullptr;
}

QLineEdit* field(const SettingsView& view) {
    return child<QLineEdit>(view, "settingsSteamRoot");
}
QString status(const SettingsView& view) {
    return child<QLabel>(view, "settingsStatus")->text();
}
QString warning(const SettingsView& view) {
    return child<QLabel>(view, "settingsWarning")->text();
}
QString findings(const SettingsView& view) {
    return child<QLabel>(view, "settingsFindings")->text();
}
QString hint(const SettingsView& view) {
    return child<QLabel>(view, "discoveryHint")->text();
}

// Options whose search returns a fixed result at once, so a test does not depend on what is
// installed on the machine. The result is captured by value because the function runs later, on
// the worker, when the argument is long gone.
SettingsViewOptions finding(AutomaticFindings found = {}) {
    return {.search = [found] { return found; }};
}

// Serves events while it waits, because the result reaches the view through the event loop; a
// plain sleep would never see the search end. A timeout fails the test but returns only from this
// helper.
void wait_for_search(const SettingsView& view) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.searching(); }));
}

// Replaces the field's text as a user does.
void type_into(QLineEdit* edit, const QString& text) {
    // Key events go through the same path as real typing, which setText() would bypass. Delete
    // removes the whole selection, so typing an empty text leaves the field empty.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// A search that waits until the test lets it end, and says where it ran.
class Gate {
  public:
    // Runs on the worker as the body of the search: notes the thread, announces itself, then
    // blocks until release() and hands back the given result.
    AutomaticFindings pass(AutomaticFindings result) {
        // Stored before entered_ is raised, so whoever sees entered_ as true also reads the
        // worker's thread and not null.
        thread_ = QThread::currentThread();
        entered_ = true;
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and also a release() that came before the wait:
        // open_ is then already true and the call passes straight through.
        changed_.wait(lock, [this] { return open_; });
        return result;
    }
    // The interface thread serves its events meanwhile: the search starts from them.
    [[nodiscard]] bool wait_entered() const {
        return QTest::qWaitFor([this] { return entered_.load(); });
    }
    // Opens the gate for good, as nothing sets open_ back. The flag changes under the mutex so
    // that the worker cannot test it, find it false and then miss the notification before it
    // starts to wait.
    void release() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] QThread* thread() const { return thread_; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_, unlike the two members below, which are atomic because the interface
    // thread reads them without the lock while the worker may be writing.
    bool open_ = false;
    std::atomic<bool> entered_ = false;
    std::atomic<QThread*> thread_ = nullptr;
};

TEST(SettingsView, LaysOutTheFieldWithItsLabelButtonsAndHint) {
    // Widgets need an application object. It is declared before the view so that it is destroyed
    // after it; the other tests keep the same order.
    const Application app;
    SettingsView view(PathSettings().with_steam_root(fs::path("/games/Steam")), {}, std::nullopt, finding());

    QLineEdit* edit = field(view);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("/games/Steam"));
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Не задано — использовать автопоиск"));
    EXPECT_EQ(edit->accessibleName(), QStringLiteral("Корень Steam"));
    // The caption is found through the buddy link rather than by its text, which proves that the
    // label really belongs to the field, as keyboard and accessibility support expect.
    const QLabel* buddy_of_field = nullptr;
    for (const auto* label : view.findChildren<QLabel*>()) {
        if (label->buddy() == edit) {
            buddy_of_field = label;
        }
    }
    ASSERT_NE(buddy_of_field, nullptr);
    EXPECT_EQ(buddy_of_field->text(), QStringLiteral("Корень Steam"));

    for (const char* text : {"Выбрать…", "Очистить", "Сохранить настройки"}) {
        EXPECT_NE(button(view, QString::fromUtf8(text)), nullptr);
    }
    // These two labels are recognised by their whole text, so any change of wording leaves the
    // flag false and fails the test.
    bool intro = false;
    bool caption = false;
    for (const auto* label : view.findChildren<QLabel*>()) {
        intro |=
            label->text() == QStringLiteral(
                                 "Ручные пути имеют приоритет: папка сохранений → папка игры → корень Steam. "
                                 "Пути сохраняются локально; программа ничего не пишет в каталог игры.");
        caption |= label->text() == QStringLiteral("Автопоиск нашёл (все игры сразу — выбирать не нужно):");
    }
    EXPECT_TRUE(intro);
    EXPECT_TRUE(caption);

    for (const char* name : {"discoveryHint", "settingsFindings"}) {
        const auto* label = child<QLabel>(view, name);
        EXPECT_EQ(label->styleSheet(), QStringLiteral("color: palette(mid);")) << name;
        EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)) << name;
    }
    for (const char* name : {"settingsStatus", "settingsWarning"}) {
        EXPECT_TRUE(child<QLabel>(view, name)->textInteractionFlags().testFlag(Qt::TextSelectableByMouse))
            << name;
    }
    wait_for_search(view);
}

// The size comes from the application font when the view is built, so each case sets that font
// first and then makes a new view.
TEST(SettingsView, TheHintIsOnePointSmallerButNotBelowSeven) {
    const Application app;
    const QFont original = QApplication::font();
    // Usual size, then the hint's size: 11 gives 10 and 8 gives 7. At 7.5 the result would be 6.5
    // and is raised to 7; at 6 the floor even makes the hint larger than the usual text.
    const std::pair<double, double> cases[] = {{11.0, 10.0}, {8.0, 7.0}, {7.5, 7.0}, {6.0, 7.0}};
    for (const auto& [usual, expected] : cases) {
        QFont font = original;
        font.setPointSizeF(usual);
        QApplication::setFont(font);
        SettingsView view(PathSettings(), {}, std::nullopt, finding());
        EXPECT_DOUBLE_EQ(child<QLabel>(view, "discoveryHint")->font().pointSizeF(), expected) << usual;
        wait_for_search(view);
    }
    // The font is shared by the whole application, so it is put back once the cases are done. The
    // checks in the loop do not return early, which means this line is reached even after a
    // mismatch.
    QApplication::setFont(original);
}

TEST(SettingsView, ShowsWhatTheAutomaticSearchFound) {
    const Application app;
    // A search and the exact texts that the two labels must show once it has reported.
    struct Case {
        const char* name;
        std::function<AutomaticFindings()> search;
        QString hint;
        QString findings;
    };
    const QString nothing_hint = QStringLiteral("Автопоиск: ничего не найдено — задай путь вручную");
    const QString nothing = QStringLiteral("Корень Steam: не найден\nУстановленных игр не найдено.");
    // The hint depends on the Steam root alone: in the last case a game's saves are found, yet the
    // hint still says nothing was found because there is no root. The findings have one line for
    // the root and one for each release.
    const std::vector<Case> cases = {
        {"nothing", [] { return AutomaticFindings{}; }, nothing_hint, nothing},
        {"a failing search counts as nothing found",
         []() -> AutomaticFindings { throw std::runtime_error("broken"); }, nothing_hint, nothing},
        {"saves win over the game directory",
         [] {
             // Each release holds its title, its save directory and its game directory. Clear Sky
             // has only the game directory and gets "игра:"; Call of Pripyat has both and its line
             // names the saves alone.
             return AutomaticFindings{
                 .steam_root = fs::path("/home/u/.local/share/Steam"),
                 .releases = {
                     {"S.T.A.L.K.E.R.: Clear Sky", std::nullopt, fs::path("/lib/common/STALKER Clear Sky")},
                     {"S.T.A.L.K.E.R.: Call of Pripyat", fs::path("/docs/Stalker-COP/savedgames"),
                      fs::path("/lib/common/Stalker Call of Pripyat")}}};
         },
         QStringLiteral("Автопоиск: /home/u/.local/share/Steam"),
         QStringLiteral("Корень Steam: /home/u/.local/share/Steam\n"
                        "S.T.A.L.K.E.R.: Clear Sky — игра: /lib/common/STALKER Clear Sky\n"
                        "S.T.A.L.K.E.R.: Call of Pripyat — сейвы: /docs/Stalker-COP/savedgames")},
        {"saves without Steam",
         [] {
             return AutomaticFindings{.releases = {{"S.T.A.L.K.E.R. 2: Heart of Chornobyl",
                                                    fs::path("/s2/SaveGames"), std::nullopt}}};
         },
         nothing_hint,
         QStringLiteral(
             "Корень Steam: не найден\nS.T.A.L.K.E.R. 2: Heart of Chornobyl — сейвы: /s2/SaveGames")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsView view(PathSettings(), {}, std::nullopt, {.search = c.search});
        // No events have been served since construction, so even a search that returns at once
        // cannot have reported yet and both labels must still say that it is running.
        EXPECT_EQ(hint(view), SCANNING);
        EXPECT_EQ(findings(view), SCANNING);
        wait_for_search(view);
        EXPECT_EQ(hint(view), c.hint);
        EXPECT_EQ(findings(view), c.findings);
    }
}

// The real search over a fake home: Clear Sky installed with no saves, the Enhanced Edition of
// Clear Sky not installed, then its saves appearing.
TEST(SettingsView, FindsInstalledGamesAndSaveDirectoriesOfAFakeHome) {
    const Application app;
    const test::FakeHome fake;
    const fs::path steam = fake.make_dir(fake.steam());
    const fs::path clear_sky = fake.install(steam, 20510, "STALKER Clear Sky");
    // A manifest whose directory is gone gives no line.
    fake.install(steam, 41700, "Stalker Call of Pripyat", false);
    // The system, environment and home are all given here, so the result comes from the fake home
    // and an empty environment, whatever the test machine has.
    const SearchContext context{.system = "Linux", .environment = Environment{}, .home = fake.home()};
    // Builds a new view on each call, so that the search runs again over the directories as they
    // are at that moment. The texts are copied out because the view is gone when the lambda
    // returns.
    const auto show = [&context] {
        SettingsView view(PathSettings(), {}, std::nullopt,
                          {.search = [context] { return find_automatically(context); }});
        wait_for_search(view);
        return std::make_pair(hint(view), findings(view));
    };

    // Only Clear Sky is expected here: Call of Pripyat has a manifest without a directory, and the
    // Enhanced Edition has neither a manifest nor saves so far.
    const auto before = show();
    EXPECT_EQ(before.first, QStringLiteral("Автопоиск: ") + q(steam));
    EXPECT_EQ(
        before.second,
        QStringLiteral("Корень Steam: %1\nS.T.A.L.K.E.R.: Clear Sky — игра: %2").arg(q(steam), q(clear_sky)));

    // A save directory is enough for a release to be listed, so the Enhanced Edition gets its line
    // without being installed. The first two lines must stay as they were.
    const fs::path ee_saves =
        fake.make_dir(fake.home() / "Saved Games/STALKER Clear Sky - EE/STEAM/savedgames");
    EXPECT_EQ(show().second,
              QStringLiteral("Корень Steam: %1\nS.T.A.L.K.E.R.: Clear Sky — игра: %2\n%3 — сейвы: %4")
                  .arg(q(steam), q(clear_sky), QString::fromStdString(release_by_id("stalker-cs-ee").title()),
                       q(ee_saves)));
}

TEST(SettingsView, SearchesOnAWorkerAndShowsScanningUntilItReports) {
    const Application app;
    // The search refers to the gate, so the gate is declared before the view and outlives it.
    Gate gate;
    const AutomaticFindings found{.steam_root = fs::path("/steam")};
    SettingsView view(PathSettings(), {}, std::nullopt,
                      {.search = [&gate, found] { return gate.pass(found); }});
    // On a timeout the gate is opened before the test fails, so that a search which starts late is
    // not left blocked for ever.
    if (!gate.wait_entered()) {
        gate.release();
        FAIL() << "the search never started";
    }
    QTest::qWait(20);  // the interface thread keeps serving events meanwhile
    EXPECT_TRUE(view.searching());
    EXPECT_EQ(hint(view), SCANNING);
    EXPECT_EQ(findings(view), SCANNING);
    // The pointers are only compared. A search run on the interface thread would have blocked that
    // thread inside the gate, and the test could not have got this far.
    EXPECT_NE(gate.thread(), QThread::currentThread());
    gate.release();
    wait_for_search(view);
    EXPECT_EQ(hint(view), QStringLiteral("Автопоиск: /steam"));
}

TEST(SettingsView, CanBeDestroyedWhileTheSearchRuns) {
    const Application app;
    Gate gate;
    // Alive while anything still holds the search function: the worker, after the view is gone.
    auto alive = std::make_shared<int>(0);
    // Watches the counter without keeping it alive, so it expires exactly when the last copy of
    // the search function is destroyed.
    const std::weak_ptr<int> watch = alive;
    // Made with new so that the test can choose the moment of destruction, between the start of
    // the search and its end.
    auto* view = new SettingsView(PathSettings(), {}, std::nullopt,
                                  {.search = [&gate, alive] { return gate.pass(AutomaticFindings{}); }});
    // Drops the test's own reference; from here on only copies of the search function keep the
    // counter alive.
    alive.reset();
    const QPointer<SettingsView> guard = view;
    if (!gate.wait_entered()) {
        gate.release();
        FAIL() << "the search never started";
    }
    // The search is still blocked in the gate at this point, so a destructor that waited for the
    // worker would hang here.
    delete view;
    EXPECT_TRUE(guard.isNull());
    // Still held although the view is gone: the worker has its own hold on the search function and
    // never needs the view to finish it.
    EXPECT_FALSE(watch.expired());
    gate.release();
    // The worker's result is dropped and the worker deletes itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.expired(); }));
}

TEST(SettingsView, ChoosingAndClearingFillTheField) {
    const Application app;
    // The chooser reads this variable by reference at each click, so the test can change the
    // answer between clicks. An empty optional stands for a cancelled dialog.
    std::optional<QString> answer = QStringLiteral("/chosen/Steam");
    QString asked_title;
    QString asked_start;
    QWidget* asked_parent = nullptr;
    SettingsViewOptions options = finding();
    // Takes the place of the directory dialog, which would wait for a user, and records what the
    // view asked for.
    options.choose_directory = [&](QWidget* parent, const QString& title, const QString& start) {
        asked_parent = parent;
        asked_title = title;
        asked_start = start;
        return answer;
    };
    SettingsView view(PathSettings().with_steam_root(fs::path("/old/Steam")), {}, std::nullopt, options);
    wait_for_search(view);

    QTest::mouseClick(button(view, QStringLiteral("Выбрать…")), Qt::LeftButton);
    EXPECT_EQ(asked_parent, &view);
    EXPECT_EQ(asked_title, QStringLiteral("Выбрать каталог"));
    // The dialog is to open at the directory the field shows, so that the user starts from the
    // present choice.
    EXPECT_EQ(asked_start, QStringLiteral("/old/Steam"));
    EXPECT_EQ(field(view)->text(), QStringLiteral("/chosen/Steam"));

    answer.reset();  // cancelled
    QTest::mouseClick(button(view, QStringLiteral("Выбрать…")), Qt::LeftButton);
    // Cancelling must keep the text of the earlier choice; it neither empties the field nor brings
    // back the stored root.
    EXPECT_EQ(field(view)->text(), QStringLiteral("/chosen/Steam"));

    QTest::mouseClick(button(view, QStringLiteral("Очистить")), Qt::LeftButton);
    EXPECT_EQ(field(view)->text(), QString());
    // Nothing is saved until asked.
    EXPECT_EQ(view.settings().steam_root(), fs::path("/old/Steam"));
}

TEST(SettingsView, SavesTheSteamRootAndKeepsTheOtherDirectories) {
    const Application app;
    const test::TempDir dir;
    const fs::path game = dir.path() / "games/soc";
    const fs::path saves = dir.path() / "saves/cop";
    fs::create_directories(game);
    fs::create_directories(saves);
    const PathSettings stored(fs::path("/old/Steam"), {{"soc", game}}, {{"stalker-cop", saves}});
    // The expected paths for "~" are built from the same home lookup, so the test holds for
    // whichever user runs it.
    const fs::path home = home_directory().value_or("/");
    struct Case {
        const char* typed;
        std::optional<fs::path> expected;
    };
    // Blanks at the ends are dropped, "~" and "~/" stand for the home directory, and a text that
    // is empty or all blanks unsets the root. Nothing here creates /games/Steam: a root does not
    // have to exist to be saved.
    const Case cases[] = {
        {"  /games/Steam  ", fs::path("/games/Steam")},
        {"~/Steam", home / "Steam"},
        {"~", home},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const fs::path file = dir.path() / "settings.json";
        SettingsView view(stored, {.path = file}, std::nullopt, finding());
        wait_for_search(view);
        // The spies record only what is emitted after they are attached, so they are made before
        // the click that saves.
        QSignalSpy changed(&view, &SettingsView::settings_changed);
        QSignalSpy failed(&view, &SettingsView::save_failed);
        type_into(field(view), QString::fromUtf8(c.typed));
        QTest::mouseClick(button(view, QStringLiteral("Сохранить настройки")), Qt::LeftButton);

        EXPECT_EQ(status(view), QStringLiteral("Настройки сохранены: ") + q(file));
        EXPECT_EQ(failed.count(), 0);
        ASSERT_EQ(changed.count(), 1);
        // Only the root is replaced in a copy of the stored settings. Comparing the whole object
        // therefore also proves that the game and save directories, which have no field here,
        // survive the save.
        const PathSettings expected = stored.with_steam_root(c.expected);
        EXPECT_EQ(changed.at(0).at(0).value<PathSettings>(), expected);
        EXPECT_EQ(view.settings(), expected);
        // Read back from disk, so that the check covers what reached the file and not merely what
        // the view remembers.
        const SettingsLoad reloaded = load_settings({.path = file});
        EXPECT_EQ(reloaded.error, std::nullopt);
        EXPECT_EQ(reloaded.settings, expected);
        // After a save the field shows the stored path instead of the typed text: "  /games/Steam
        // " loses its blanks and "~/Steam" becomes the full path.
        EXPECT_EQ(field(view)->text(), c.expected ? q(*c.expected) : QString());
        // An unset root is written as an explicit null rather than left out of the file.
        if (!c.expected) {
            EXPECT_NE(read_text(file).find("\"steam_root\": null"), std::string::npos);
        }
        // The cases share one file name, so each must start without the file that the previous one
        // saved.
        fs::remove(file);
    }
}

TEST(SettingsView, ARelativeSteamRootIsNotSaved) {
    const Application app;
    const test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    write_text(file, "{\"schema_version\": 1, \"steam_root\": \"/old/Steam\"}");
    const SettingsLoad loaded = load_settings({.path = file});
    SettingsView view(loaded.settings, {.path = file}, std::nullopt, finding());
    wait_for_search(view);
    QSignalSpy changed(&view, &SettingsView::settings_changed);
    QSignalSpy failed(&view, &SettingsView::save_failed);
    // The tilde is expanded only when it stands alone or before a slash. "~user/Steam" therefore
    // stays as typed and is refused as a relative path, just like the other two.
    for (const char* typed : {"steam", "./Steam", "~user/Steam"}) {
        SCOPED_TRACE(typed);
        type_into(field(view), QString::fromUtf8(typed));
        view.save();
        const QString expected =
            QStringLiteral("Настройки не сохранены: Корень Steam: укажи абсолютный путь");
        EXPECT_EQ(status(view), expected);
        ASSERT_GE(failed.count(), 1);
        // takeLast() also removes the record, so the count check in the next round can be met only
        // by a new failure.
        EXPECT_EQ(failed.takeLast().at(0).toString(), expected);
        // The field keeps the text to be corrected; the settings and the file stay.
        EXPECT_EQ(field(view)->text(), QString::fromUtf8(typed));
        EXPECT_EQ(view.settings(), loaded.settings);
        // Compared byte for byte: rewriting the file with the same settings in another layout
        // would fail too.
        EXPECT_EQ(read_text(file), "{\"schema_version\": 1, \"steam_root\": \"/old/Steam\"}");
    }
    EXPECT_EQ(changed.count(), 0);
}

TEST(SettingsView, WarnsAboutTheLoadErrorUntilTheFirstSuccessfulSave) {
    const Application app;
    const test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    const QString load_error =
        QStringLiteral("Настройки не загружены: причина; используются пустые настройки.");
    // The error is handed to the view as plain text, so no broken file is needed to have it shown.
    SettingsView view(PathSettings(), {.path = file}, load_error, finding());
    wait_for_search(view);
    EXPECT_EQ(warning(view), load_error);

    // A relative path makes the save fail, and a failed save must leave the load error in place.
    type_into(field(view), QStringLiteral("relative"));
    view.save();
    EXPECT_EQ(warning(view), load_error);

    // The root has to exist here, or the warning about a vanished directory would appear in place
    // of the default text.
    type_into(field(view), q(dir.path()));
    view.save();
    EXPECT_EQ(status(view), QStringLiteral("Настройки сохранены: ") + q(file));
    EXPECT_EQ(warning(view), DEFAULT_WARNING);
}

TEST(SettingsView, NamesEveryVanishedManualDirectory) {
    const Application app;
    const test::TempDir dir;
    const fs::path steam = dir.path() / "Steam";
    const fs::path game = dir.path() / "games/soc";
    const fs::path saves = dir.path() / "saves/cop";
    fs::create_directories(saves);
    // Only the saves directory has been created, so the warning must name the Steam root and the
    // game directory, in that order, and leave the saves out.
    const PathSettings settings(steam, {{"soc", game}}, {{"cop", saves}});
    const QString vanished =
        QStringLiteral("Сохранённый путь исчез: %1, %2. Выбери каталог заново; автопоиск снова доступен.")
            .arg(q(steam), q(game));

    SettingsView plain(settings, {.path = dir.path() / "settings.json"}, std::nullopt, finding());
    // Checked before the search has ended, because the warning is worked out when the view is
    // built and does not depend on the findings.
    EXPECT_EQ(warning(plain), vanished);
    SettingsView with_error(settings, {.path = dir.path() / "settings.json"}, QStringLiteral("ошибка"),
                            finding());
    // The load error comes first, on its own line, and does not hide the vanished directories.
    EXPECT_EQ(warning(with_error), QStringLiteral("ошибка\n") + vanished);
    wait_for_search(plain);
    wait_for_search(with_error);

    // Saving recomputes it: the Steam root now exists, the game directory is still missing.
    fs::create_directories(steam);
    // The field still holds the stored root, so this saves the same settings again. The load error
    // goes because the save succeeded, and the root goes from the list because it now exists.
    with_error.save();
    EXPECT_EQ(warning(with_error),
              QStringLiteral("Сохранённый путь исчез: %1. Выбери каталог заново; автопоиск снова доступен.")
                  .arg(q(game)));
}

TEST(SettingsView, SavingOverARefusedFileKeepsItAndSaysWhere) {
    const Application app;
    const test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    // The version number makes load_settings refuse the file, and that refusal is asserted below
    // because the rest of the test depends on it.
    const std::string refused = "{\"schema_version\": 2, \"steam_root\": \"/from/a/later/version\"}";
    write_text(file, refused);
    const SettingsLoad loaded = load_settings({.path = file});
    ASSERT_TRUE(loaded.error.has_value());
    SettingsView view(loaded.settings, {.path = file}, QString::fromStdString(*loaded.error), finding());
    wait_for_search(view);

    // A directory of its own: the root must exist for the default warning to return, and it must
    // not add a name to the settings directory that is listed next.
    const test::TempDir steam;
    type_into(field(view), q(steam.path()));
    view.save();
    const auto names = names_in(dir.path());
    // Just the new settings file and the kept copy; a leftover temporary file would make a third
    // name.
    ASSERT_EQ(names.size(), 2U);
    const fs::path copy = dir.path() / names[1];
    // rfind with position 0 tests for a prefix. What follows it in the name is left open.
    EXPECT_EQ(names[1].rfind("settings.json.refused-", 0), 0U) << names[1];
    EXPECT_EQ(read_text(copy), refused);
    EXPECT_EQ(status(view),
              QStringLiteral("Настройки сохранены: %1 (прежний файл сохранён как %2)").arg(q(file), q(copy)));
    EXPECT_EQ(load_settings({.path = file}).settings.steam_root(), steam.path());
    EXPECT_EQ(warning(view), DEFAULT_WARNING);

    // The new file loads: the next save keeps nothing more and leaves the kept copy alone.
    view.save();
    EXPECT_EQ(status(view), QStringLiteral("Настройки сохранены: ") + q(file));
    EXPECT_EQ(names_in(dir.path()), names);
    EXPECT_EQ(read_text(copy), refused);
}

// Neither a hard link nor a copy of the refused file can be made.
class NoKeepingOps : public PosixFileOps {
  public:
    int open(const fs::path& path, int flags, mode_t mode) override {
        // Only the kept copy is refused. Other paths, the settings file among them, open as usual,
        // so a failed save can be put down to the copy and not to the writing of the new file.
        if (path.filename().string().find(".refused-") != std::string::npos) {
            throw std::system_error(EIO, std::generic_category(), path.string());
        }
        return PosixFileOps::open(path, flags, mode);
    }
    void link(const fs::path& existing, const fs::path&) override {
        throw std::system_error(EIO, std::generic_category(), existing.string());
    }
};

TEST(SettingsView, WhenTheRefusedFileCannotBeKeptNothingIsWritten) {
    const Application app;
    const test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    const std::string refused = "{\"schema_version\": 1, \"save_roots\": {\"anomaly\": \"/games/anomaly\"}}";
    write_text(file, refused);
    const SettingsLoad loaded = load_settings({.path = file});
    ASSERT_TRUE(loaded.error.has_value());
    // The view is given a pointer to this object, so it is declared first and outlives the view.
    NoKeepingOps ops;
    SettingsViewOptions options = finding();
    options.file_ops = &ops;
    SettingsView view(loaded.settings, {.path = file}, QString::fromStdString(*loaded.error), options);
    wait_for_search(view);
    QSignalSpy changed(&view, &SettingsView::settings_changed);
    QSignalSpy failed(&view, &SettingsView::save_failed);

    type_into(field(view), QStringLiteral("/games/Steam"));
    view.save();
    // Only the start of the message is fixed, enough to tell a failure to keep the old file from
    // other save errors.
    EXPECT_TRUE(status(view).startsWith(QStringLiteral("Настройки не сохранены: отвергнутый файл настроек ")))
        << status(view).toStdString();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), status(view));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(read_text(file), refused);
    // The failed attempt must leave no partial copy and no temporary file behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(view.settings(), loaded.settings);
    // The warning stays as well, since the refused file is still in place and no save has
    // succeeded.
    EXPECT_EQ(warning(view), QString::fromStdString(*loaded.error));
}

TEST(SettingsView, AFileSystemFailureIsReportedAndChangesNothing) {
    const Application app;
    const test::TempDir dir;
    // The settings file's directory cannot be made: a file stands where it would be.
    write_text(dir.path() / "blocked", "");
    const fs::path file = dir.path() / "blocked/settings.json";
    SettingsView view(PathSettings(), {.path = file}, std::nullopt, finding());
    wait_for_search(view);
    QSignalSpy failed(&view, &SettingsView::save_failed);
    type_into(field(view), QStringLiteral("/games/Steam"));
    view.save();
    EXPECT_TRUE(status(view).startsWith(QStringLiteral("Настройки не сохранены: ")))
        << status(view).toStdString();
    // Longer than the bare prefix, so some reason follows it. The wording of that reason is not
    // fixed here.
    EXPECT_GT(status(view).size(), QStringLiteral("Настройки не сохранены: ").size());
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(view.settings(), PathSettings());
    EXPECT_EQ(warning(view), DEFAULT_WARNING);
}

}  // namespace
}  // namespace tarvelle
