/*
 * Builds a window with two pages, the save library and the workbench, and carries a save from
 * choice to display. Each way of choosing a file leads to _start_inspect(), which runs one
 * InspectWorker at a time; success goes to render_snapshot(), which replaces the snapshot, the
 * staged edits and the undo stack together, and failure leaves them alone. Searches run through
 * slot_list_, and their results fill the library, the overview switcher and the folder watcher,
 * which in turn starts new searches. closeEvent() refuses to close during a write and puts the
 * close off while a read or a cloud session ends.
 */
#include "ui/main_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollArea>
#include <QVBoxLayout>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/runtime.hpp"
#include "core/platform/platforms.hpp"
#include "core/service/slot_detector.hpp"
#include "ui/background_task.hpp"
#include "ui/backups_view.hpp"
#include "ui/changes_view.hpp"
#include "ui/faction_view.hpp"
#include "ui/inventory_view.hpp"
#include "ui/launcher_view.hpp"
#include "ui/qt_paths.hpp"
#include "ui/snapshot_text.hpp"
#include "ui/support_dialog.hpp"
#include "ui/theme.hpp"
#include "ui/translation.hpp"

namespace tarvelle {

namespace {

// The timer is single-shot and each folder change starts it again, so a burst gives one search:
// changes at 0, 300 and 600 ms lead to a refresh at 1350 ms.
constexpr int WATCH_DEBOUNCE_MS = 750;
// inotify watches are a shared per-user resource; a library never needs more than this.
constexpr int MAX_WATCHED_FOLDERS = 256;

QLabel* named_label(const QString& text, const char* name, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Made without a parent, so the button has to be added to a layout, whose widget then owns it.
QPushButton* named_button(const QString& text, const char* name, const QString& tooltip = {}) {
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    if (!tooltip.isEmpty()) {
        button->setToolTip(tooltip);
    }
    return button;
}

// A column sized to its contents is measured over every row again after each item set into its
// table; while a table is filled its columns keep their widths, and are measured once afterwards.
std::vector<int> pause_content_sizing(QHeaderView* header) {
    std::vector<int> paused;
    for (int column = 0; column < header->count(); ++column) {
        // Only the columns switched here are returned, so a stretched column is left alone: for
        // the metadata table the result is 0 and 2.
        if (header->sectionResizeMode(column) == QHeaderView::ResizeToContents) {
            header->setSectionResizeMode(column, QHeaderView::Interactive);
            paused.push_back(column);
        }
    }
    return paused;
}

// Expects the list that pause_content_sizing() returned for the same header, with its columns
// unchanged in between.
void resume_content_sizing(QHeaderView* header, const std::vector<int>& paused) {
    for (const int column : paused) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

// The last reference to a replaced snapshot can hold a whole save, and unmapping tens of
// megabytes takes the interface thread milliseconds: it lets go on a thread of its own, or here
// when no thread can be started.
void release_elsewhere(SnapshotPtr snapshot) {
    if (!snapshot) {
        return;
    }
    try {
        // The reference is moved into the lambda, so this function keeps none that could outlast
        // the thread's. If the thread cannot start, the lambda is destroyed while the exception
        // passes, which releases the snapshot here; that is why the handler has nothing to do.
        std::thread([released = std::move(snapshot)]() mutable { released.reset(); }).detach();
    } catch (const std::system_error&) {
    }
}

// The one local file a drag carries, if it carries exactly one.
std::optional<QString> dropped_file(const QMimeData* mime) {
    // Both drag handlers ask this function, so a drag that was accepted on entering is also the
    // one that opens. Two files, or one remote address, give no value.
    if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1 ||
        !mime->urls().front().isLocalFile()) {
        return std::nullopt;
    }
    return mime->urls().front().toLocalFile();
}

}  // namespace

// The returned function keeps the shared settings and not their values, so each search reads what
// is set at its start. Within one search the copy in current is used for every selector, so a
// change made meanwhile cannot mix old and new folders.
DiscoveryFunction settings_discovery(std::shared_ptr<const SharedSettings> settings) {
    return [settings = std::move(settings)] {
        const PathSettings current = settings->get();
        return discover_save_slots({
            .release_ids = release_ids(),
            .search_paths =
                [current](std::string_view selector) { return search_paths_for_settings(selector, current); },
            .detector = slot_detector(),
        });
    };
}

// A null service is replaced by a plain EditorService. The settings are loaded from
// options.settings_path before options is moved into options_; members are initialised in the
// order of their declaration, so options_ has to stay declared after settings_load_.
MainWindow::MainWindow(ServicePtr service, MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent),
      service_(service ? std::move(service) : std::make_shared<const EditorService>()),
      settings_load_(load_settings({.path = options.settings_path})),
      settings_(std::make_shared<SharedSettings>(settings_load_.settings)),
      options_(std::move(options)) {
    // These types travel as signal arguments, and a queued connection between threads can copy
    // only registered types, so this comes before any worker is started.
    qRegisterMetaType<SnapshotPtr>();
    qRegisterMetaType<DiscoveryPtr>();
    // A discovery passed in by the caller is kept; the default one follows the settings that the
    // settings tab changes.
    if (!options_.slot_discovery) {
        options_.slot_discovery = settings_discovery(settings_);
    }
    apply_theme(qobject_cast<QApplication*>(QCoreApplication::instance()));
    setWindowTitle(tr("Tarvelle"));
    resize(1280, 820);
    setMinimumSize(960, 620);
    setAcceptDrops(true);
    // build_shortcuts() takes the undo and redo actions from this stack, so it has to exist before
    // that call.
    undo_ = new QUndoStack(this);

    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("appRoot"));
    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    mode_stack_ = new QStackedWidget;
    mode_stack_->setObjectName(QStringLiteral("modeStack"));
    launcher_ = new LauncherView;
    mode_stack_->addWidget(launcher_);
    // Creates slot_list_, status_ and the other members that build_shortcuts() and the connections
    // below use, so it must run before them.
    mode_stack_->addWidget(build_workbench());
    root_layout->addWidget(mode_stack_);
    setCentralWidget(root);
    build_shortcuts();

    connect(launcher_, &LauncherView::import_requested, this, &MainWindow::open_local);
    connect(launcher_, &LauncherView::open_requested, this, &MainWindow::_start_inspect);
    connect(launcher_, &LauncherView::cloud_requested, this, [this] { show_workbench(CLOUD); });
    // The library has no search of its own: its refresh button runs the search of the slot list,
    // and one result then serves both.
    connect(launcher_, &LauncherView::refresh_requested, slot_list_, &SaveSlotsView::refresh);
    connect(slot_list_, &SaveSlotsView::open_requested, this, &MainWindow::_start_inspect);
    connect(slot_list_, &SaveSlotsView::discovery_ready, this, &MainWindow::on_discovery_ready);
    connect(slot_list_, &SaveSlotsView::discovery_failed, this, [this](const QString& message) {
        status_->setText(tr("Поиск слотов не выполнен: %1").arg(message));
        launcher_->set_error(message);
    });

    watcher_ = new QFileSystemWatcher(this);
    watch_debounce_ = new QTimer(this);
    watch_debounce_->setSingleShot(true);
    watch_debounce_->setInterval(WATCH_DEBOUNCE_MS);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, watch_debounce_, qOverload<>(&QTimer::start));
    connect(watch_debounce_, &QTimer::timeout, slot_list_, &SaveSlotsView::refresh);

    mode_stack_->setCurrentWidget(launcher_);
    // The first search starts only after its result and failure signals are connected above, so
    // neither can be missed.
    slot_list_->refresh();
    look_up_installed_releases();
}

MainWindow::~MainWindow() {
    // Every worker of the window ends on its own: the inspection, a write (closing is refused while
    // one runs, but a window can also be destroyed), and a preview that has handed its slot to its
    // write and is still returning. They hold only copies and shared immutable inputs.
    for (QThread* worker : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) {
        // An InspectWorker is found here because it is created with the window as its parent. The
        // task that looks up installed games has no parent and is let go through its own
        // connection to the destroyed signal.
        release_thread(worker);
    }
}

// Builds the page from top to bottom. The number of a tab, of its sidebar button and of its label
// is the same, so the add_tab() calls have to keep the order in which build_sidebar() lists
// nav_labels_.
QWidget* MainWindow::build_workbench() {
    workbench_ = new QWidget;
    workbench_->setObjectName(QStringLiteral("workbench"));
    auto* layout = new QVBoxLayout(workbench_);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(6);
    layout->addWidget(build_title_bar());
    layout->addWidget(build_meta_bar());

    status_ = named_label(tr("Готово к локальному анализу"), "statusLabel");
    error_ = named_label(QString(), "errorLabel");
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->hide();
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(10, 0, 10, 0);
    auto* status_row = new QHBoxLayout;
    status_row->addWidget(status_, 1);
    lines->addLayout(status_row);
    lines->addWidget(error_);
    busy_indicator_ = new QProgressBar;
    busy_indicator_->setObjectName(QStringLiteral("busyIndicator"));
    busy_indicator_->setRange(0, 0);  // no measure of its own: the status line says what runs
    busy_indicator_->setMaximumWidth(160);
    busy_indicator_->setTextVisible(false);
    busy_indicator_->setAccessibleName(tr("Операция выполняется"));
    busy_indicator_->hide();
    status_row->addWidget(busy_indicator_);
    layout->addLayout(lines);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(10, 0, 10, 0);
    // The sidebar fills nav_labels_, which the add_tab() calls below read, so it is built first.
    body->addWidget(build_sidebar());
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("contentPanel"));
    auto* panel_layout = new QVBoxLayout(panel);
    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("contentTabs"));
    // The sidebar buttons do the switching, so the tabs' own bar would only repeat them.
    tabs_->tabBar()->hide();
    panel_layout->addWidget(tabs_);
    body->addWidget(panel, 1);
    layout->addLayout(body, 1);

    add_tab(build_overview(), nav_labels_[OVERVIEW], true);
    inventory_view_ = new InventoryView;
    inventory_view_->set_icon_donors(options_.icon_donors);
    add_tab(inventory_view_, nav_labels_[INVENTORY], false);
    connect_inventory_view();
    changes_view_ = new ChangesView;
    add_tab(changes_view_, nav_labels_[CHANGES], false);
    backups_view_ = new BackupView(window_backup_dirs());
    connect(backups_view_, &BackupView::restore_requested, this, &MainWindow::_start_restore);
    connect(backups_view_, &BackupView::restore_in_place_requested, this,
            &MainWindow::_start_restore_in_place);
    connect(backups_view_, &BackupView::folder_open_requested, this, &MainWindow::_open_backup_folder);
    add_tab(backups_view_, nav_labels_[BACKUPS], false);
    backups_view_->refresh();
    CloudViewOptions cloud = options_.cloud;
    // A folder given for the cloud view stays; without one it shares the first backup folder of
    // the window.
    if (!cloud.backup_dir) {
        cloud.backup_dir = first_backup_dir();
    }
    cloud_view_ = new CloudView(service_, std::move(cloud));
    // The cloud view gets a function and not a plan, so it sees the edits as they are when it
    // asks. Having nothing staged and having edits that cannot form a plan look the same to it: no
    // plan.
    cloud_view_->set_current_plan([this]() -> std::optional<EditPlan> {
        if (!staging_.has_staged_changes()) {
            return std::nullopt;
        }
        try {
            return staging_.build_plan();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    connect(cloud_view_, &CloudView::snapshot_ready, this, &MainWindow::_on_cloud_snapshot_ready);
    connect(cloud_view_, &CloudView::upload_ready, this, &MainWindow::_on_cloud_upload_ready);
    connect(cloud_view_, &CloudView::operation_failed, this, &MainWindow::_on_cloud_operation_failed);
    connect(cloud_view_, &CloudView::operation_progress, this, &MainWindow::_on_cloud_progress);
    connect(cloud_view_, &CloudView::busy_changed, this, &MainWindow::_on_cloud_busy);
    connect(cloud_view_, &CloudView::closed, this, &MainWindow::close_once_idle);
    add_tab(cloud_view_, nav_labels_[CLOUD], false);
    slot_list_ = new SaveSlotsView(options_.slot_discovery);
    add_tab(slot_list_, nav_labels_[SLOTS], false);
    settings_view_ = new SettingsView(
        settings_load_.settings, SettingsLocation{.path = options_.settings_path},
        settings_load_.error ? std::optional(core_failure_text(CoreFailure::settings,
                                                               QString::fromStdString(*settings_load_.error)))
                             : std::nullopt,
        SettingsViewOptions{.search = options_.settings_search});
    // The shared settings are updated before the refresh, because the default discovery reads them
    // when the search begins.
    connect(settings_view_, &SettingsView::settings_changed, this, [this](const PathSettings& settings) {
        settings_->set(settings);
        status_->setText(tr("Настройки обновлены; обновляю список сохранений…"));
        slot_list_->refresh();
    });
    add_tab(settings_view_, nav_labels_[SETTINGS], true);
    // Covers tab changes that did not come from the sidebar, such as show_workbench(CLOUD).
    // Checking the button fires its toggled handler, which sets the same tab again; that is no
    // change for the tab widget, so the two handlers do not call each other for ever.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < nav_buttons_.size()) {
            nav_buttons_[index]->setChecked(true);
        }
    });
    // Done only now that the tabs exist, because checking a button makes its handler call tabs_.
    nav_buttons_.front()->setChecked(true);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(10, 0, 10, 0);
    actions->addStretch();
    preview_button_ = named_button(tr("Предпросмотр"), "previewButton",
                                   tr("Подготовить immutable preview из staged edits"));
    save_button_ =
        named_button(tr("Сохранить"), "saveButton",
                     tr("Проверяет и сохраняет одним нажатием; бэкап исходного файла делается сам"));
    // Both stay off until a save has been read; from then on _update_action_buttons() sets their
    // state.
    preview_button_->setEnabled(false);
    save_button_->setEnabled(false);
    connect(preview_button_, &QPushButton::clicked, this, &MainWindow::_start_preview);
    connect(save_button_, &QPushButton::clicked, this, &MainWindow::_save_one_click);
    connect(changes_view_, &ChangesView::preview_requested, this, &MainWindow::_start_preview);
    connect(changes_view_, &ChangesView::apply_requested, this, &MainWindow::_choose_and_start_apply);
    connect(changes_view_, &ChangesView::replace_requested, this, &MainWindow::_confirm_and_start_replace);
    connect(changes_view_, &ChangesView::choose_output_requested, this, &MainWindow::_choose_output);
    actions->addWidget(preview_button_);
    actions->addWidget(save_button_);
    layout->addLayout(actions);

    // Qt orders the focus only among widgets of one window. By now the layouts have placed all of
    // these under workbench_, which would not yet hold when each was created.
    setTabOrder(open_button_, nav_buttons_.front());
    // Links each button to the one before it, so the Tab key walks the sidebar from top to bottom
    // and then goes on to the content.
    for (qsizetype i = 1; i < nav_buttons_.size(); ++i) {
        setTabOrder(nav_buttons_[i - 1], nav_buttons_[i]);
    }
    setTabOrder(nav_buttons_.back(), tabs_);
    setTabOrder(tabs_, preview_button_);
    setTabOrder(preview_button_, save_button_);
    return workbench_;
}

QWidget* MainWindow::build_title_bar() {
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("titleBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(named_label(tr("Tarvelle"), "appTitle"));
    version_badge_ = named_label(QStringLiteral("v") + version_text(program_root()), "versionBadge");
    layout->addWidget(version_badge_);
    layout->addStretch();
    layout->addWidget(named_label(tr("ZONE / SAVE WORKBENCH"), "sidebarStatus"));
    back_button_ =
        named_button(tr("← ЗОНА"), "launcherBackButton", tr("Вернуться к библиотеке игр и сохранений"));
    support_button_ = named_button(tr("♡ Support project"), "supportButton", tr("Поддержать проект"));
    layout->addWidget(back_button_);
    layout->addWidget(support_button_);
    // Only the visible page changes; the snapshot and the staged edits stay as they are.
    connect(back_button_, &QPushButton::clicked, this, [this] { mode_stack_->setCurrentWidget(launcher_); });
    connect(support_button_, &QPushButton::clicked, this, &MainWindow::show_support_dialog);
    return bar;
}

QWidget* MainWindow::build_meta_bar() {
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("metaBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 8, 12, 8);
    // The texts set in this bar are those of a window without a save. _start_inspect() overwrites
    // them for the first file and render_snapshot() for every file that was read.
    source_badge_ = named_label(tr("ФАЙЛ НЕ ВЫБРАН"), "sourceBadge");
    layout->addWidget(source_badge_);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    meta_filename_ = named_label(tr("Сейв не выбран"), "metaFilename");
    meta_details_ = named_label(tr("Открой локальный сейв для проверки формата и структуры"), "metaDetails");
    meta_details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(meta_filename_);
    names->addWidget(meta_details_);
    layout->addLayout(names, 1);
    integrity_badge_ = named_label(QStringLiteral("CRC-32: —"), "integrityBadge");
    format_badge_ = named_label(tr("ФОРМАТ: —"), "formatBadge");
    open_button_ = named_button(tr("Открыть сейв…"), "openButton", tr("Открыть файл сохранения (Ctrl+O)"));
    layout->addWidget(integrity_badge_);
    layout->addWidget(format_badge_);
    layout->addWidget(open_button_);
    connect(open_button_, &QPushButton::clicked, this, &MainWindow::open_local);
    return bar;
}

QWidget* MainWindow::build_sidebar() {
    auto* sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(218);
    auto* layout = new QVBoxLayout(sidebar);
    layout->addWidget(named_label(tr("РАЗДЕЛЫ"), "sidebarHeading"));
    // The position of a label is its section number, used for the button id, the tab and the
    // counters. A section added in the middle therefore moves all three.
    nav_labels_ = {tr("Обзор"),       tr("Инвентарь"),       tr("Изменения"), tr("Резервные копии"),
                   tr("Steam Cloud"), tr("Найденные сейвы"), tr("Настройки")};
    nav_group_ = new QButtonGroup(this);
    nav_group_->setExclusive(true);
    for (qsizetype index = 0; index < nav_labels_.size(); ++index) {
        auto* button = named_button(nav_labels_[index], "navButton");
        button->setCheckable(true);
        nav_group_->addButton(button, static_cast<int>(index));
        nav_buttons_.append(button);
        layout->addWidget(button);
        // Assistive technology toggles a checkable button without clicking it.
        connect(button, &QPushButton::toggled, this, [this, index](bool checked) {
            // In an exclusive group the button that loses its check fires this signal too, with
            // false. Only the newly checked one may move the tabs, or the old section would be
            // chosen again.
            if (checked) {
                tabs_->setCurrentIndex(static_cast<int>(index));
            }
        });
    }
    layout->addStretch();
    auto* core_status = named_label(tr("CORE: READY") + QLatin1Char('\n') + tr("CRC / SHA / BACKUP включены"),
                                    "sidebarStatus");
    core_status->setWordWrap(true);
    layout->addWidget(core_status);
    return sidebar;
}

// The card is returned for the layout, and the label that shows the value is written through the
// second argument, so the caller keeps a pointer for later updates. It shows a dash until then.
QWidget* MainWindow::build_metric_card(const QString& caption, QLabel** value) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("metricCard"));
    auto* layout = new QVBoxLayout(card);
    auto* caption_label = named_label(caption, "metricCaption");
    *value = named_label(QStringLiteral("—"), "metricValue");
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    (*value)->setWordWrap(true);
    // Screen readers announce the value with what it is.
    (*value)->setAccessibleDescription(caption);
    layout->addWidget(caption_label);
    layout->addWidget(*value);
    return card;
}

QWidget* MainWindow::build_overview() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* switcher = new QFrame;
    switcher->setObjectName(QStringLiteral("metricCard"));
    auto* switcher_layout = new QHBoxLayout(switcher);
    auto* game_label = new QLabel(tr("Игра"));
    switch_game_ = new QComboBox;
    switch_game_->setMinimumWidth(200);
    switch_game_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    game_label->setBuddy(switch_game_);
    auto* save_label = new QLabel(tr("Сейв"));
    switch_save_ = new QComboBox;
    switch_save_->setMinimumWidth(260);
    switch_save_->setPlaceholderText(tr("Сохранения не найдены"));
    save_label->setBuddy(switch_save_);
    switch_open_ = new QPushButton(tr("Открыть"));
    switch_open_->setEnabled(false);
    switcher_layout->addWidget(game_label);
    switcher_layout->addWidget(switch_game_);
    switcher_layout->addWidget(save_label);
    switcher_layout->addWidget(switch_save_, 1);
    switcher_layout->addWidget(switch_open_);
    layout->addWidget(switcher);
    connect(switch_game_, &QComboBox::currentIndexChanged, this, &MainWindow::fill_switcher_saves);
    connect(switch_open_, &QPushButton::clicked, this, [this] {
        // The item's data holds the full path, while its text is only the file name. With nothing
        // selected the data is empty and no read is started.
        const QString path = switch_save_->currentData().toString();
        if (!path.isEmpty()) {
            _start_inspect(path);
        }
    });

    auto* cards = new QHBoxLayout;
    // Each pair carries the address of a member pointer, which build_metric_card() fills.
    // render_snapshot() later writes through these members, so all four have to be set before a
    // save is shown.
    for (const auto& [caption, value] :
         {std::pair{tr("Локация"), &location_value_}, std::pair{tr("Время"), &time_value_},
          std::pair{tr("Деньги"), &money_value_}, std::pair{tr("Предметы"), &items_value_}}) {
        cards->addWidget(build_metric_card(caption, value), 1);
    }
    layout->addLayout(cards);

    auto* summary_card = new QFrame;
    summary_card->setObjectName(QStringLiteral("metricCard"));
    auto* summary_layout = new QVBoxLayout(summary_card);
    summary_layout->addWidget(named_label(tr("Сводка"), "metricCaption"));
    summary_ = new QLabel(tr("Открой локальный сейв для проверки формата и структуры."));
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    support_text_ = new QLabel(tr("Редактирование отключено до успешного анализа."));
    support_text_->setWordWrap(true);
    summary_layout->addWidget(summary_);
    summary_layout->addWidget(support_text_);
    layout->addWidget(summary_card);

    auto* money_box = new QGroupBox(tr("Баланс (staged до preview)"));
    auto* money_layout = new QVBoxLayout(money_box);
    money_status_ = named_label(tr("Баланс не определён"), "moneyStatus");
    money_layout->addWidget(money_status_);
    auto* money_row = new QHBoxLayout;
    auto* money_label = new QLabel(tr("Новая сумма"));
    money_field_ = new QSpinBox;
    // The upper end stays below 2 147 483 647, the largest value of the int that a QSpinBox works
    // with.
    money_field_->setRange(0, 2000000000);
    money_label->setBuddy(money_field_);
    money_stage_ = new QPushButton(tr("Застейджить баланс"));
    money_clear_ = new QPushButton(tr("Очистить"));
    // A braced list needs one common type, so the field and the buttons are cast to QWidget for
    // the loop.
    for (QWidget* control : {static_cast<QWidget*>(money_field_), static_cast<QWidget*>(money_stage_),
                             static_cast<QWidget*>(money_clear_)}) {
        control->setEnabled(false);
    }
    money_row->addWidget(money_label);
    money_row->addWidget(money_field_, 1);
    money_row->addWidget(money_stage_);
    money_row->addWidget(money_clear_);
    money_layout->addLayout(money_row);
    layout->addWidget(money_box);
    connect(money_stage_, &QPushButton::clicked, this, &MainWindow::_stage_money);
    connect(money_clear_, &QPushButton::clicked, this, &MainWindow::_clear_money);
    connect(money_field_, &QSpinBox::valueChanged, this, [this](int value) {
        // The status follows the field until the value is staged.
        const EditGate gate = staging_.gates().money;
        // The balance is an optional that is read without a check below, so the money gate may be
        // enabled only for a save whose balance is known. With 5000 in the save and 7500 in the
        // field the line reads "5000 → 7500", followed by the gate's reason if it has one.
        if (snapshot_ && gate.enabled) {
            money_status_->setText(QStringLiteral("%1 → %2%3")
                                       .arg(*snapshot_->info.money)
                                       .arg(value)
                                       .arg(gate.reason.value_or(QString())));
        }
    });

    factions_ = new FactionView;
    layout->addWidget(factions_);
    connect(factions_, &FactionView::relation_stage_requested, this,
            [this](const QString& key, qint64 goodwill) {
                _stage_faction_relation(key.toStdString(), goodwill);
            });
    connect(factions_, &FactionView::player_faction_stage_requested, this,
            [this](const QString& key) { _stage_player_faction(key.toStdString()); });

    auto* metadata_box = new QGroupBox(tr("Технические метаданные контейнера"));
    auto* metadata_layout = new QVBoxLayout(metadata_box);
    metadata_ = new QTableWidget(0, 3);
    metadata_->setObjectName(QStringLiteral("metadataTable"));
    metadata_->setHorizontalHeaderLabels({tr("Параметр"), tr("Значение в сохранении"), tr("Статус")});
    metadata_->verticalHeader()->hide();
    metadata_->setSelectionMode(QAbstractItemView::NoSelection);
    metadata_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No scroll bar is needed, because render_metadata() sets the table's height to the sum of its
    // rows and the page around it scrolls instead.
    metadata_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    metadata_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    metadata_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    metadata_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    metadata_layout->addWidget(metadata_);
    layout->addWidget(metadata_box);
    layout->addStretch();
    // No save is open yet, so metadata_rows() gets a null pointer here and decides what the table
    // shows at first.
    render_metadata();
    return page;
}

void MainWindow::add_tab(QWidget* content, const QString& label, bool scrolls) {
    // The scroll area becomes the owner of the content and takes its place in the tab. Pages added
    // with false go in directly and have to fit the space or scroll by themselves.
    if (scrolls) {
        auto* area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setWidget(content);
        content = area;
    }
    tabs_->addTab(content, label);
}

void MainWindow::build_shortcuts() {
    auto* open = new QAction(tr("Открыть сейв…"), this);
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, &MainWindow::open_local);
    auto* refresh = new QAction(tr("Обновить список сохранений"), this);
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    connect(refresh, &QAction::triggered, slot_list_, &SaveSlotsView::refresh);
    auto* quit = new QAction(tr("Закрыть"), this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Goes through close(), so the checks of closeEvent() apply to the shortcut as well.
    connect(quit, &QAction::triggered, this, &QWidget::close);
    // Actions made by the undo stack enable and disable themselves as it changes, so nothing here
    // has to keep them up to date.
    QAction* undo = undo_->createUndoAction(this, tr("Отменить"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = undo_->createRedoAction(this, tr("Повторить"));
    redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence::Redo});
    // The window has no menu for these actions; adding them to the window itself is what makes
    // their shortcuts work.
    addActions({open, refresh, quit, undo, redo});
}

void MainWindow::show_workbench(std::optional<Tab> tab) {
    mode_stack_->setCurrentWidget(workbench_);
    // Without a tab the section last used stays in front, as when a new file is opened from the
    // inventory.
    if (tab) {
        tabs_->setCurrentIndex(*tab);
    }
}

void MainWindow::open_local() {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Открыть сохранение S.T.A.L.K.E.R."), QString(),
                                     tr("S.T.A.L.K.E.R. saves (*.sav *.scop *.scs);;Все файлы (*)"));
    // A cancelled dialog returns an empty path, and then nothing changes.
    if (!path.isEmpty()) {
        _start_inspect(path);
    }
}

void MainWindow::_start_inspect(const QString& requested) {
    // One read at a time: a request that comes while another runs is ignored, not queued. The
    // second condition stops new work in a window that is hidden and only waits to close.
    if (inspect_worker_ || close_when_idle_) {
        return;
    }
    const std::filesystem::path path = expand_user(std_path(requested));
    show_workbench();
    pending_path_ = qt_path(path);
    open_button_->setEnabled(false);
    const QString name = qt_path(path.filename());
    // With a save already open the bar goes on describing it, because it stays the current one if
    // this read fails. Only a window without a save shows that a file is being read.
    if (!snapshot_) {
        source_badge_->setText(tr("ЧТЕНИЕ ФАЙЛА"));
        meta_filename_->setText(name);
        meta_details_->setText(tr("Проверка формата, SHA и структуры…"));
        integrity_badge_->setText(QStringLiteral("CRC-32: …"));
        format_badge_->setText(tr("ФОРМАТ: анализ…"));
    }
    status_->setText(tr("Анализ: %1…").arg(name));
    error_->clear();
    error_->hide();

    // The window is the parent, so the destructor finds the worker if the window goes first. The
    // worker gets its own copy of the path; pending_path_ serves only the error text.
    auto* worker = new InspectWorker(service_, path, this);
    inspect_worker_ = worker;
    connect(worker, &InspectWorker::completed, this, &MainWindow::on_inspect_completed);
    connect(worker, &InspectWorker::failed, this, &MainWindow::on_inspect_failed);
    connect(worker, &QThread::finished, this, &MainWindow::on_inspect_finished);
    worker->start();
}

void MainWindow::on_inspect_completed(const SnapshotPtr& snapshot) {
    // The window was told to close while this read ran, so its result is dropped and
    // on_inspect_finished() goes on with the closing.
    if (close_when_idle_) {
        return;
    }
    render_snapshot(snapshot);
    show_workbench();
    // Comes last, so a listener finds the window already showing this snapshot.
    Q_EMIT analysis_ready(snapshot);
}

void MainWindow::on_inspect_failed(const QString& message) {
    if (close_when_idle_) {
        return;
    }
    status_->setText(tr("Анализ не выполнен; предыдущий корректный snapshot сохранён"));
    const QString shown = core_failure_text(CoreFailure::open, message);
    // A message that starts with the detection lead is shown without a file name; any other gets
    // the name in front, as in "quick.sav: text". pending_path_ can still be read here because
    // only on_inspect_finished() clears it.
    if (message.startsWith(QString::fromUtf8(DETECTION_DIAGNOSTIC_LEAD.data(),
                                             static_cast<qsizetype>(DETECTION_DIAGNOSTIC_LEAD.size())))) {
        error_->setText(shown);
    } else {
        const QString name =
            pending_path_.isEmpty() ? tr("Сейв") : qt_path(std_path(pending_path_).filename());
        error_->setText(QStringLiteral("%1: %2").arg(name, shown));
    }
    error_->show();
    Q_EMIT analysis_failed(message);
}

void MainWindow::on_inspect_finished() {
    if (inspect_worker_) {
        // This slot runs for a signal of the worker itself, so the object is left to the event
        // loop to delete. Setting the pointer to null lets the next _start_inspect() through and
        // is also what close_once_idle() looks for, hence the order.
        inspect_worker_->deleteLater();
        inspect_worker_ = nullptr;
    }
    pending_path_.clear();
    open_button_->setEnabled(true);
    close_once_idle();
}

void MainWindow::close_once_idle() {
    // Called whenever the read or the cloud view ends. If both were still running, the first call
    // stops here and the second goes on, so the order in which they end does not matter.
    if (!close_when_idle_ || inspect_worker_ || cloud_view_->is_closing()) {
        return;
    }
    // The window was hidden on close while these ran; now it can really close.
    QTimer::singleShot(0, this, [this] {
        // Waiting for the event loop lets the calling slot finish before the window closes. The
        // flag is cleared first, because close() runs closeEvent() again with all its checks, and
        // that may have to set it anew.
        close_when_idle_ = false;
        close();
        // A hidden window's close does not count as the last window closing.
        const auto widgets = QApplication::topLevelWidgets();
        const bool none_shown = std::none_of(widgets.begin(), widgets.end(),
                                             [](const QWidget* widget) { return widget->isVisible(); });
        // The program is ended by hand only if it is set to end with its last window and no other
        // top-level window is visible; another open window keeps it running.
        if (QGuiApplication::quitOnLastWindowClosed() && none_shown) {
            QCoreApplication::quit();
        }
    });
}

void MainWindow::render_snapshot(const SnapshotPtr& snapshot) {
    // The staging and the inventory view hold the old snapshot too: `previous` lets go of it last,
    // once every view shows the new one.
    SnapshotPtr previous = std::exchange(snapshot_, snapshot);
    // The staging has to hold the new snapshot before render_staged() reads it below. The undo
    // commands belong to edits of the old save, so they are dropped at the same time.
    staging_.reset(snapshot);
    undo_->clear();
    const SaveInfo& info = snapshot->info;
    source_badge_->setText(source_badge_text(*snapshot));
    meta_filename_->setText(qt_path(snapshot->path.filename()));
    meta_details_->setText(details_text(*snapshot));
    integrity_badge_->setText(integrity_badge_text(*snapshot));
    format_badge_->setText(format_badge_text(*snapshot));

    const QString unparsed =
        tr("UE5 GVAS-схема S.T.A.L.K.E.R. 2 в этом релизе не разбирается — поле недоступно (не потеряно).");
    // A missing value is shown as a dash, and its tooltip then gives the reason instead of the
    // place the value was read from.
    const auto card = [&](QLabel* label, const std::optional<QString>& value, const QString& tooltip) {
        label->setText(value.value_or(QStringLiteral("—")));
        label->setToolTip(value ? tooltip : unparsed);
    };
    card(location_value_, level_text(info), tr("Уровень прочитан из сейва"));
    card(time_value_, info.game_time ? std::optional(QString::number(*info.game_time)) : std::nullopt,
         tr("Игровое время прочитано из сейва"));
    money_value_->setText(money_text(*snapshot));
    items_value_->setText(QString::number(info.inventory.size()));
    summary_->setText(summary_text(*snapshot));
    support_text_->setText(support_text(*snapshot));
    render_metadata();
    render_inventory_items();
    shown_add_box_.reset();
    render_staged();
    changes_view_->invalidate_preview(tr("изменений ещё нет"));
    // The previous save's destination must never receive this one's edits.
    drop_prepared();
    // A write or upload still waiting for its turn was meant for the previous save, so these marks
    // are cleared along with the destination.
    pending_write_.reset();
    pending_cloud_upload_ = false;
    changes_view_->set_destination(QString());

    status_->setText(tr("Анализ завершён; snapshot готов"));
    error_->clear();
    error_->hide();
    edit_actions_ = true;
    // Comes after the staging, the prepared write and edit_actions_ have their new values, since
    // the buttons are to reflect all of them.
    _update_action_buttons();
    show_workbench();
    // For the first save of the window there is no previous snapshot, and the call returns at
    // once.
    release_elsewhere(std::move(previous));
}

void MainWindow::render_metadata() {
    const auto rows = metadata_rows(snapshot_.get());
    const std::vector<int> paused = pause_content_sizing(metadata_->horizontalHeader());
    metadata_->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        const auto& entry = rows[row];
        int column = 0;
        for (const QString& text : {entry.parameter, entry.value, entry.status}) {
            auto* item = new QTableWidgetItem(text);
            // Enabled without the selectable and editable flags: the cells are only read.
            item->setFlags(Qt::ItemIsEnabled);
            metadata_->setItem(row, column++, item);
        }
    }
    // The column widths have to be final before the rows are measured, because a wrapped text
    // needs more lines in a narrow column.
    resume_content_sizing(metadata_->horizontalHeader(), paused);
    metadata_->resizeRowsToContents();
    // Adds up the header, the frame on both sides and every row. With a header of 24, a frame of 1
    // and three rows of 30 the table is fixed at 24 + 2 + 90 = 116 pixels.
    int height = metadata_->horizontalHeader()->height() + 2 * metadata_->frameWidth();
    for (int row = 0; row < metadata_->rowCount(); ++row) {
        height += metadata_->rowHeight(row);
    }
    metadata_->setMinimumHeight(height);
    metadata_->setMaximumHeight(height);
}

void MainWindow::update_section_counters() {
    for (qsizetype index = 0; index < nav_buttons_.size(); ++index) {
        // All labels go back to their plain text first, so a count that no longer applies
        // disappears; with nothing staged the changes section keeps the plain label.
        nav_buttons_[index]->setText(nav_labels_[index]);
    }
    if (snapshot_) {
        nav_buttons_[INVENTORY]->setText(
            counted_label(nav_labels_[INVENTORY], static_cast<qsizetype>(snapshot_->info.inventory.size())));
    }
    if (const std::size_t staged = staging_.staged().entry_count(); staged > 0) {
        nav_buttons_[CHANGES]->setText(counted_label(nav_labels_[CHANGES], static_cast<qsizetype>(staged)));
    }
}

void MainWindow::on_discovery_ready(const DiscoveryPtr& discovery) {
    launcher_->set_discovery(*discovery);
    switch_families_.clear();
    // Groups the slots by family in the order in which the families first appear. Slots of cop,
    // clear_sky and cop again give two entries, cop with two paths and clear_sky with one.
    for (const auto& slot : discovery->slots) {
        const std::string family = slot_family(slot);
        auto found = std::find_if(switch_families_.begin(), switch_families_.end(),
                                  [&](const auto& entry) { return entry.first == family; });
        if (found == switch_families_.end()) {
            switch_families_.emplace_back(family, std::vector<std::filesystem::path>{});
            // Growing the vector may move its entries, so the iterator is taken anew and points at
            // the entry just added.
            found = std::prev(switch_families_.end());
        }
        found->second.push_back(slot.path);
    }
    {
        // Clearing and filling the box would fire its index signal several times and list saves
        // for a half-filled box. It is silent here, and fill_switcher_saves() is called once
        // afterwards.
        const QSignalBlocker quiet(switch_game_);
        switch_game_->clear();
        // The box gets one item per entry in the same order, since fill_switcher_saves() uses the
        // box index directly as an index into switch_families_.
        for (const auto& [family, paths] : switch_families_) {
            switch_game_->addItem(QString::fromStdString(game_title(family)), QString::fromStdString(family));
        }
        if (!switch_families_.empty()) {
            switch_game_->setCurrentIndex(0);
        }
    }
    fill_switcher_saves();
    watch_save_folders(*discovery);
}

void MainWindow::fill_switcher_saves() {
    switch_save_->clear();
    const int index = switch_game_->currentIndex();
    // An empty box has index -1, which must be ruled out before the cast to an unsigned type. The
    // list then stays empty and the open button is disabled below.
    if (index >= 0 && static_cast<std::size_t>(index) < switch_families_.size()) {
        for (const auto& path : switch_families_[static_cast<std::size_t>(index)].second) {
            switch_save_->addItem(qt_path(path.filename()), qt_path(path));
        }
    }
    // With a placeholder the box selects nothing on its own.
    if (switch_save_->count() > 0) {
        switch_save_->setCurrentIndex(0);
    }
    switch_open_->setEnabled(switch_save_->count() > 0);
}

void MainWindow::watch_save_folders(const SaveDiscovery& discovery) {
    // The searched folders and those that hold a save: a new save lands in one of them.
    QStringList wanted;
    const auto want = [&](const std::filesystem::path& folder) {
        const QString text = qt_path(folder);
        // Folders are taken once each until the limit is reached. The searched folders are offered
        // first, so with 250 of them only 6 places are left for folders known only from a save.
        if (!text.isEmpty() && !wanted.contains(text) && wanted.size() < MAX_WATCHED_FOLDERS) {
            wanted << text;
        }
    };
    for (const auto& folder : discovery.searched_paths) {
        want(folder);
    }
    for (const auto& slot : discovery.slots) {
        want(slot.path.parent_path());
    }
    // Only the difference is applied: folders still wanted keep their watch without a gap, and a
    // change during the update is not missed there.
    QStringList stale;
    for (const QString& folder : watcher_->directories()) {
        if (!wanted.contains(folder)) {
            stale << folder;
        }
    }
    if (!stale.isEmpty()) {
        watcher_->removePaths(stale);
    }
    QStringList fresh;
    for (const QString& folder : wanted) {
        // A folder that does not exist cannot be watched, so it is skipped; it gets its watch
        // after a later search, once it is there.
        if (!watcher_->directories().contains(folder) && QFileInfo(folder).isDir()) {
            fresh << folder;
        }
    }
    // Qt prints a warning for an empty list, so both calls are made only when there is something
    // to change.
    if (!fresh.isEmpty()) {
        watcher_->addPaths(fresh);
    }
}

void MainWindow::look_up_installed_releases() {
    InstalledFamiliesFunction lookup = options_.installed_families;
    if (!lookup) {
        lookup = [] {
            std::set<std::string> families;
            for (const auto& game : installed_releases()) {
                families.insert(game.game_id());
            }
            return families;
        };
    }
    // The task runs on a thread of its own and captures only a copy of the lookup function, not
    // the window, which may be destroyed while the lookup still runs. The names travel as a
    // QStringList because the result is a QVariant.
    auto* task = new BackgroundTask([lookup] {
        QStringList families;
        for (const auto& family : lookup()) {
            families << QString::fromStdString(family);
        }
        return QVariant(families);
    });
    // The window is the context of this connection, so a result that comes after its end is not
    // delivered.
    connect(task, &BackgroundTask::done, this, [this](const QVariant& result) {
        std::set<std::string> families;
        for (const QString& family : result.toStringList()) {
            families.insert(family.toStdString());
        }
        launcher_->set_installed_families(std::move(families));
    });
    // The task has no parent, so the window's destructor does not find it; this hands over a
    // lookup still running when the window ends. With the task as context, the connection vanishes
    // once the finished task has been deleted.
    connect(this, &QObject::destroyed, task, [task] { release_thread(task); });
    connect(task, &QThread::finished, task, &QObject::deleteLater);
    task->start();
}

void MainWindow::show_support_dialog() {
    // A second request brings the open dialog to the front instead of making another.
    if (support_dialog_ && support_dialog_->isVisible()) {
        support_dialog_->raise();
        support_dialog_->activateWindow();
        return;
    }
    auto* dialog = new SupportDialog(load_support_details(program_root()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    support_dialog_ = dialog;
    // The dialog deletes itself on closing, so the pointer is cleared as soon as it finishes;
    // otherwise the next call would ask a deleted object whether it is visible.
    connect(dialog, &QDialog::finished, this, [this] { support_dialog_ = nullptr; });
    // open() returns at once, so the window's signals go on being handled while the dialog is
    // shown.
    dialog->open();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A cloud upload cut short leaves the remote file in an unknown state.
    if (!operation_.isNull() || cloud_view_->is_busy()) {
        // This refusal and the next come before shut_down(), so a refused close leaves the cloud
        // session as it was and the window can still be used.
        status_->setText(
            tr("Операция ещё выполняется; закрой окно после завершения, чтобы не оборвать запись"));
        event->ignore();
        return;
    }
    // A search has no deferred close as the read below does: if it has not ended after this wait,
    // the window stays open and the user tries again.
    if (!slot_list_->wait_for_worker()) {
        status_->setText(tr("Поиск сохранений ещё выполняется; закрой окно после завершения"));
        event->ignore();
        return;
    }
    // The cloud view is told to end before it is waited for. Its wait and that for the read each
    // get close_wait_ms, one after the other, so with 500 the window may stand still for about a
    // second.
    cloud_view_->shut_down();
    const bool cloud_closed = cloud_view_->wait_closed(options_.close_wait_ms);
    // With no read running this holds at once. It is worked out even when the cloud view was too
    // slow, so a read about to end is not left open needlessly.
    const bool inspected = !inspect_worker_ || inspect_worker_->wait(QDeadlineTimer(options_.close_wait_ms));
    if (!cloud_closed || !inspected) {
        // Reading a large file and closing a Steam session have no cancellation point: the window
        // goes away now and the program ends once they have.
        close_when_idle_ = true;
        // The event is refused although the window disappears: the object has to live until
        // close_once_idle() closes it for good.
        event->ignore();
        hide();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt sends no drop event, so a drag that carries anything else is
    // turned away on entering.
    if (dropped_file(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (const auto path = dropped_file(event->mimeData())) {
        event->acceptProposedAction();
        // Takes the same way as every other choice of a file, so a drop during a running read is
        // ignored there.
        _start_inspect(*path);
    }
}

}  // namespace tarvelle
