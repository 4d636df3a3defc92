/*
 * Gives widget tests a real main window loaded with a generated save, and a driver that works it
 * through mouse clicks, keystrokes and widget lookups. EditingWindow::open writes the fixture
 * bytes to a temporary directory, builds a service over the chosen formats, shows the window and
 * waits for the inspection to end; a test then wraps that window in a User. The window's callbacks
 * write into the fixture's counter and question list, so the fixture must outlive the window. A
 * fatal assertion in a User helper leaves just that helper, and the calling test runs on unless it
 * checks for the failure.
 */
#pragma once
// A window over one fixture save of either family, with the tests' own catalogs for Call of
// Pripyat, and a user who works it through its widgets.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/stalker2/stalker2_format.hpp"
#include "core/xray/xray_format.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_cop_sample.hpp"
#include "tests/ui/qt_application.hpp"
#include "ui/faction_view.hpp"
#include "ui/inventory_model.hpp"
#include "ui/inventory_view.hpp"
#include "ui/main_window.hpp"

namespace tarvelle::test {

namespace fs = std::filesystem;

// Both cop values write the same save bytes; they differ in whether fixture_formats hands the
// X-Ray format the sample catalogs.
enum class Family { cop, cop_without_catalogs, s2 };

// The window, and what a user does in it.
class User {
  public:
    // Holds a reference, so the window must outlive the User.
    explicit User(MainWindow& window) : window_(window) {}

    template <typename T>
    T* find(const char* name) const {
        // Searches the whole child tree by object name and type. A miss is a non-fatal failure and
        // yields null, which click and type turn into a fatal one of their own.
        T* found = window_.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QPushButton* button(const QString& text) const {
        // isVisibleTo asks about visibility within the window, so a button with the same text on a
        // hidden page is passed over.
        for (QPushButton* candidate : window_.findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisibleTo(&window_)) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // The field a caption names, as assistive technology finds it.
    template <typename T>
    T* field(const QString& caption) const {
        for (QLabel* label : window_.findChildren<QLabel*>()) {
            if (label->text() == caption && label->buddy() != nullptr) {
                // A buddy of another type comes back as null without a failure here; it surfaces
                // when the result is passed on to type or click.
                return qobject_cast<T*>(label->buddy());
            }
        }
        ADD_FAILURE() << "no field captioned " << caption.toStdString();
        return nullptr;
    }

    void section(int index) const {
        // The navigation buttons share one object name, so the index is their place among the
        // matches and must be in range. select_item relies on 1 being the inventory.
        window_.findChildren<QPushButton*>(QStringLiteral("navButton"))[index]->click();
    }

    // A mouse click on a disabled button does nothing, so the enabled check makes the test fail
    // here rather than at some later expectation.
    void click(QPushButton* target) const {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled()) << target->text().toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    }
    void click(const QString& text) const { click(button(text)); }
    void click_named(const char* name) const { click(find<QPushButton>(name)); }

    // Selecting the old text first makes the keys replace it: a field at -300 typed with 750 reads
    // 750, not a mix of both. No Enter is sent.
    void type(QAbstractSpinBox* target, const QString& text) const {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled());
        target->setFocus();
        target->selectAll();
        QTest::keyClicks(target, text);
    }

    // Chooses the row of an item in the inventory table by clicking it.
    void select_item(ItemHandle handle) const {
        section(1);
        auto* view = window_.findChild<InventoryView*>();
        ASSERT_NE(view, nullptr);
        // The row is one of the proxy model, so an item that is filtered out has none and fails
        // here.
        const auto row = view->proxy()->row_of(handle);
        ASSERT_TRUE(row) << "handle " << handle << " is not shown";
        QTableView* table = view->table();
        const QModelIndex index = table->model()->index(*row, 0);
        // Scrolling comes first because visualRect is measured in viewport coordinates, and a row
        // outside the viewport could not be hit by the click below.
        table->scrollTo(index);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
        ASSERT_EQ(view->selected_handle(), handle);
    }

    static void choose(QComboBox* combo, const QString& text) {
        ASSERT_NE(combo, nullptr);
        // Takes the first entry containing the text, ignoring case. setCurrentIndex then reports
        // an index change but does not emit activated, as a user's own choice would.
        const int at = combo->findText(text, Qt::MatchContains);
        ASSERT_GE(at, 0) << text.toStdString();
        combo->setCurrentIndex(at);
    }

    void check_upgrade(const QString& key) const {
        auto* list = find<QListWidget>("upgradeList");
        const auto found = list->findItems(key, Qt::MatchContains);
        // Demands a single match, so a key that is part of another upgrade's text fails instead of
        // ticking the wrong one.
        ASSERT_EQ(found.size(), 1) << key.toStdString();
        found.front()->setCheckState(Qt::Checked);
    }

    // The goodwill field and the button of one community's row.
    void stage_goodwill(const QString& key, const QString& value) const {
        auto* table = find<QTableWidget>("factionRelationsTable");
        for (int row = 0; row < table->rowCount(); ++row) {
            // The key may be any part of the label: "freedom" finds "Свобода · freedom". The value
            // is typed before the click because the row's button sends what its field holds at
            // that moment.
            if (table->item(row, FactionView::FACTION)->text().contains(key)) {
                type(qobject_cast<QSpinBox*>(table->cellWidget(row, FactionView::WANTED)), value);
                click(qobject_cast<QPushButton*>(table->cellWidget(row, FactionView::ACTION)));
                return;
            }
        }
        ADD_FAILURE() << "no row for " << key.toStdString();
    }

    [[nodiscard]] QString inventory_status() const { return find<QLabel>("inventoryStatus")->text(); }

  private:
    MainWindow& window_;
};

// The formats of a service that finds the tests' catalogs for a Call of Pripyat save when `catalogs`.
inline std::vector<SaveFormatPtr> fixture_formats(bool catalogs) {
    const auto catalog = catalogs ? std::make_shared<const GameCatalog>(sample_game_catalog()) : nullptr;
    return {std::make_shared<Stalker2Format>(),
            std::make_shared<XRayFormat>(COP_FORMAT, fixed_catalog_readers(catalog))};
}

inline Bytes fixture_bytes(Family family) {
    return family == Family::s2 ? S2SaveBuilder().file() : cop_sample().file();
}

inline Bytes file_bytes(const fs::path& path) {
    // Binary mode keeps the bytes untranslated for comparison with original_. A path that cannot
    // be opened gives empty bytes, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A window over one save of the family, with the tests' own catalogs for Call of Pripyat.
class EditingWindow {
  protected:
    // `service` brings the operations a test replaces; the formats are the fixture's unless
    // `formats` names others.
    std::unique_ptr<MainWindow> open(Family family, EditorServiceOptions service = {},
                                     std::vector<SaveFormatPtr> formats = {}) {
        path_ = temp_.path() / "saves" / (family == Family::s2 ? "quick.sav" : "quick.scop");
        fs::create_directories(path_.parent_path());
        original_ = fixture_bytes(family);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the window reads it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(original_.data()),
                   static_cast<std::streamsize>(original_.size()));
        // Formats passed by the caller replace the fixture's whole list. They are set before the
        // options move into a const service.
        service.formats = formats.empty() ? fixture_formats(family == Family::cop) : std::move(formats);
        core_ = std::make_shared<const EditorService>(std::move(service));
        auto window = std::make_unique<MainWindow>(
            core_, MainWindowOptions{.slot_discovery =
                                         [this] {
                                             ++discoveries_;
                                             return SaveDiscovery{};
                                         },
                                     .settings_path = temp_.path() / "settings.json",
                                     .installed_families = [] { return std::set<std::string>{}; },
                                     .backup_dirs = {backups_},
                                     .confirm =
                                         [this](QWidget*, const QString& title, const QString&) {
                                             // Records the title alone and replies with answer_ as
                                             // it stands at that moment, so a test can set it to
                                             // false just before an action to refuse it.
                                             questions_.push_back(title.toStdString());
                                             return answer_;
                                         },
                                     .settings_search = [] { return AutomaticFindings{}; },
                                     .icon_donors = std::make_shared<IconDonors>(
                                         [](const std::optional<std::string>&) { return std::nullopt; })});
        window->show();
        window->_start_inspect(QString::fromStdString(path_.string()));
        // Runs the event loop for up to 20 seconds while inspection is under way. A timeout is
        // recorded but the window is still returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->inspecting(); }, 20000));
        EXPECT_NE(window->snapshot(), nullptr);
        return window;
    }

    // Declared first so that it is constructed before the other members and destroyed after them;
    // widgets need a live application.
    Application app_;
    ScopedStoredDecoder decoder_;
    TempDir temp_;
    fs::path path_;
    // Its initializer reads temp_, so it must stay declared below it.
    fs::path backups_ = temp_.path() / "backups";
    Bytes original_;
    ServicePtr core_;
    std::atomic<int> discoveries_ = 0;
    // What the window asked before overwriting, and the answer it gets.
    std::vector<std::string> questions_;
    bool answer_ = true;
};

}  // namespace tarvelle::test
