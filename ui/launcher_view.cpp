/*
 * Shows a library of saves as two linked lists: game families on the left, the saves of the chosen
 * family on the right. set_discovery() and set_installed_families() store copies of their input
 * and call rebuild_games(), which rewrites the family rows and ends in show_family(); that filters
 * the stored slots through slot_family() and puts the result into the table model. Choosing
 * another family calls show_family() directly. Double click, Enter and the open button all end in
 * open_requested with the path kept in the row, and the owner of the view does the opening.
 */
#include "ui/launcher_view.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "core/model/releases.hpp"
#include "ui/qt_paths.hpp"
#include "ui/save_slots_view.hpp"

namespace tarvelle {

namespace {

// FAMILY_ROLE is set on the rows of the game list and PATH_ROLE is answered by the saves model.
// The row for all games carries no FAMILY_ROLE, and show_family() reads that absence as "no
// filter".
constexpr int FAMILY_ROLE = Qt::UserRole + 1;
constexpr int PATH_ROLE = Qt::UserRole + 2;

// The order is the column order on screen and the index into the header titles, so a new column
// needs a title at the same place and must stand before COLUMNS, which is the count.
enum Column { NAME, GAME, MODIFIED, SIZE, STATE, COLUMNS };

QString menu_title(std::string_view family) {
    if (family == "stalker2") {
        return QStringLiteral("S.T.A.L.K.E.R. 2");
    }
    if (family == "cop") {
        return QStringLiteral("Call of Pripyat");
    }
    if (family == "clear_sky") {
        return QStringLiteral("Clear Sky");
    }
    // Every id without a branch above ends here, so a family added to GAME_IDS needs a branch of
    // its own or it would carry this title.
    return QStringLiteral("Shadow of Chernobyl");
}

bool is_family(std::string_view id) {
    return std::find(GAME_IDS.begin(), GAME_IDS.end(), id) != GAME_IDS.end();
}

QString minutes(std::int64_t modified_ns) {
    // Whole milliseconds are enough, since only minutes are shown: 90'500'000'000'000 ns becomes
    // 90'500'000 ms, which is 25 h 8 min 20 s after the epoch, and the 20 seconds are left out.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(modified_ns / 1'000'000);
    if (!time.isValid()) {
        // A free function has no tr(), so the context is named by hand to find the text among
        // those of the view.
        return QCoreApplication::translate("LauncherView", "неизвестно");
    }
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QLabel* named_label(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton* named_button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace

std::string slot_family(const SaveSlot& slot) {
    // A candidate that is already a family id wins outright, even when a detected release would
    // lead to another family.
    if (is_family(slot.candidate_game_id)) {
        return slot.candidate_game_id;
    }
    // Pointers to the optionals are walked so that no string is copied. An id that is unset, empty
    // or not among the official releases does not end the search; the next one is tried.
    for (const auto* id : {&slot.detected_release_id, &slot.format_id, &slot.candidate_release_id}) {
        if (!*id || (*id)->empty()) {
            continue;
        }
        for (const auto& release : official_releases()) {
            if (release.id() == **id) {
                return release.family();
            }
        }
    }
    // An id that reaches this point equals no family row, so the save is listed only under the row
    // for all games.
    return slot.candidate_game_id;
}

void LauncherSavesModel::set_rows(std::vector<SaveSlot> rows) {
    // A full reset makes the view drop its selection and its current row, which would otherwise
    // point at rows of the old list. References obtained from rows() end here too.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int LauncherSavesModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell is asked for its children; a table has none, so the answer must
    // be 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LauncherSavesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant LauncherSavesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const SaveSlot& slot = rows_[static_cast<std::size_t>(index.row())];
    // The path is answered for every column, so callers may ask any cell of the row, while the
    // tooltip with the full path appears on the name only.
    if (role == PATH_ROLE || (role == Qt::ToolTipRole && index.column() == NAME)) {
        return qt_path(slot.path);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case NAME:
            return qt_path(slot.path.filename());
        case GAME:
            // Without a detected format the title is only the candidate's, the game under which
            // the file was looked for.
            return QString::fromStdString(slot.format_id ? slot.game_title() : slot.candidate_game_title);
        case MODIFIED:
            return minutes(slot.modified_ns);
        case SIZE:
            return format_size(slot.size);
        case STATE:
            return QString::fromStdString(slot.status_text());
        default:
            return {};
    }
}

QVariant LauncherSavesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // The entries follow the Column enum one by one. QT_TR_NOOP only marks the texts for
    // translation; tr() below translates them when the header is drawn, so a static table does not
    // fix the language.
    static const char* const titles[] = {QT_TR_NOOP("СОХРАНЕНИЕ"), QT_TR_NOOP("ИГРА"), QT_TR_NOOP("ИЗМЕНЁН"),
                                         QT_TR_NOOP("РАЗМЕР"), QT_TR_NOOP("СОСТОЯНИЕ")};
    // The range is tested before the table is read: section 5 equals COLUMNS and gives an empty
    // value.
    return section >= 0 && section < COLUMNS ? tr(titles[section]) : QVariant();
}

// The widgets held as members are first made as children of the view; adding them to a panel's
// layout later hands them to that panel. The rest of the constructor arranges them, connects the
// signals and fills the list once, so the view is complete before any search has ended.
LauncherView::LauncherView(QWidget* parent)
    : QFrame(parent),
      games_model_(new QStandardItemModel(this)),
      games_(new QListView(this)),
      saves_model_(new LauncherSavesModel(this)),
      saves_(new QTableView(this)),
      selection_title_(named_label(tr("ВСЕ СОХРАНЕНИЯ"), "launcherPanelHeading", this)),
      search_line_(named_label(tr("Проверяю стандартные каталоги сохранений…"), "launcherPanelHint", this)),
      status_(named_label(tr("Библиотека готова. Можно импортировать скачанный сейв напрямую."),
                          "launcherStatus", this)),
      path_count_(named_label(tr("ПУТИ: —"), "launcherPathCount", this)),
      open_button_(named_button(tr("ОТКРЫТЬ В РЕДАКТОРЕ"), "launcherOpenButton", this)) {
    setObjectName(QStringLiteral("launcher"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(34, 28, 34, 28);
    layout->setSpacing(16);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("launcherHeader"));
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(22, 18, 22, 18);
    header_layout->setSpacing(14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(named_label(QStringLiteral("S.T.A.L.K.E.R."), "launcherBrand", header));
    titles->addWidget(named_label(tr("БИБЛИОТЕКА СОХРАНЕНИЙ"), "launcherTitle", header));
    auto* subtitle = named_label(
        tr("Выбери игру и сохранение. Файл можно открыть отдельно — установленная игра не требуется."),
        "launcherSubtitle", header);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header_layout->addLayout(titles, 1);
    auto* refresh = named_button(tr("ОБНОВИТЬ ЗОНУ"), "launcherSecondaryButton", header);
    auto* cloud = named_button(tr("STEAM CLOUD"), "launcherCloudButton", header);
    cloud->setToolTip(tr("Открыть удалённые сейвы S.T.A.L.K.E.R. 2 через Steam helper"));
    auto* import = named_button(tr("ИМПОРТ СЕЙВА…"), "launcherPrimaryButton", header);
    import->setToolTip(tr("Открыть скачанный файл и проверить его содержимое без установленной игры"));
    for (auto* button : {refresh, cloud, import}) {
        header_layout->addWidget(button, 0, Qt::AlignTop);
    }
    layout->addWidget(header);

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    auto* games_panel = new QFrame(this);
    games_panel->setObjectName(QStringLiteral("launcherGamesPanel"));
    // Wide enough for a family and its status on one line at the default font.
    games_panel->setMinimumWidth(430);
    auto* games_layout = new QVBoxLayout(games_panel);
    games_layout->setContentsMargins(16, 16, 16, 16);
    games_layout->setSpacing(8);
    games_layout->addWidget(named_label(tr("ИГРЫ ЗОНЫ"), "launcherPanelHeading", games_panel));
    games_layout->addWidget(
        named_label(tr("Найденные установки и локальные сейвы"), "launcherPanelHint", games_panel));
    games_->setObjectName(QStringLiteral("launcherGameList"));
    games_->setModel(games_model_);
    games_->setWordWrap(true);
    games_->setUniformItemSizes(false);
    games_->setSelectionMode(QAbstractItemView::SingleSelection);
    games_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    games_layout->addWidget(games_, 1);
    body->addWidget(games_panel);

    auto* saves_panel = new QFrame(this);
    saves_panel->setObjectName(QStringLiteral("launcherSavesPanel"));
    auto* saves_layout = new QVBoxLayout(saves_panel);
    saves_layout->setContentsMargins(16, 16, 16, 16);
    saves_layout->setSpacing(8);
    auto* heading = new QHBoxLayout;
    auto* heading_text = new QVBoxLayout;
    heading_text->addWidget(selection_title_);
    heading_text->addWidget(search_line_);
    heading->addLayout(heading_text, 1);
    open_button_->setEnabled(false);
    heading->addWidget(open_button_, 0, Qt::AlignTop);
    saves_layout->addLayout(heading);
    saves_->setObjectName(QStringLiteral("launcherSaveTable"));
    saves_->setModel(saves_model_);
    saves_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    saves_->setSelectionBehavior(QAbstractItemView::SelectRows);
    saves_->setSelectionMode(QAbstractItemView::SingleSelection);
    saves_->setAlternatingRowColors(true);
    saves_->verticalHeader()->hide();
    QHeaderView* columns = saves_->horizontalHeader();
    columns->setSectionResizeMode(NAME, QHeaderView::Stretch);
    // STATE is missing here because it is the last section and gets its width from
    // setStretchLastSection() below.
    for (const int column : {GAME, MODIFIED, SIZE}) {
        columns->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    columns->setStretchLastSection(true);
    saves_layout->addWidget(saves_, 1);
    auto* footer = new QHBoxLayout;
    status_->setWordWrap(true);
    footer->addWidget(status_, 1);
    footer->addWidget(path_count_);
    saves_layout->addLayout(footer);
    body->addWidget(saves_panel, 1);
    layout->addLayout(body, 1);

    connect(refresh, &QPushButton::clicked, this, &LauncherView::refresh_requested);
    connect(cloud, &QPushButton::clicked, this, &LauncherView::cloud_requested);
    connect(import, &QPushButton::clicked, this, &LauncherView::import_requested);
    connect(open_button_, &QPushButton::clicked, this, &LauncherView::open_selected);
    connect(saves_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // The path comes from the clicked row itself, so this does not depend on what is selected
        // at that moment.
        Q_EMIT open_requested(saves_model_->index(index.row(), NAME).data(PATH_ROLE).toString());
    });
    // Enter opens the selected save, so the library works without a mouse.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Return is the main key and Enter the one on the keypad; Qt treats them as two keys.
        // WidgetShortcut limits both to the time when the table itself has the focus, so Enter in
        // the game list does not open a save.
        auto* enter = new QShortcut(QKeySequence(key), saves_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, [this] {
            // The keyboard's current row counts even when moving onto it selected nothing.
            if (saves_->currentIndex().isValid()) {
                saves_->selectRow(saves_->currentIndex().row());
            }
            open_selected();
        });
    }
    // setModel() gives a view a new selection model, so both connections to selectionModel() have
    // to come after the models were set above; made earlier, they would hang on an object no
    // longer in use.
    connect(saves_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { open_button_->setEnabled(saves_->selectionModel()->hasSelection()); });
    connect(games_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { show_family(current); });
    rebuild_games();
}

void LauncherView::set_installed_families(std::set<std::string> families) {
    // The counts do not change here, but each family's status text depends on this set, so the
    // rows are written again.
    installed_ = std::move(families);
    rebuild_games();
}

void LauncherView::set_discovery(const SaveDiscovery& discovery) {
    // The slots are copied, because every later change of family filters them again without a new
    // search.
    slots_ = discovery.slots;
    searched_ = discovery.searched_paths;
    search_line_->setText(
        tr("Проверено каталогов: %1 · найдено файлов: %2").arg(searched_.size()).arg(slots_.size()));
    path_count_->setText(tr("ПУТИ: %1").arg(searched_.size()));
    status_->setText(slots_.empty()
                         ? tr("Локальные сохранения не найдены. Импортируй скачанный файл — игра на "
                              "компьютере не нужна.")
                         : tr("Найдено сохранений: %1. Открытие выполняется через общий анализатор "
                              "формата.")
                               .arg(slots_.size()));
    rebuild_games();
}

void LauncherView::set_error(const QString& message) {
    // Only the status line changes: the saves of the last successful search stay listed and can
    // still be opened.
    status_->setText(tr("Поиск сохранений не выполнен: %1").arg(message));
}

void LauncherView::open_selected() {
    // selectedRows() gives one index per selected row, here in the NAME column, and single
    // selection allows at most one. With none selected the call does nothing, so the Enter
    // shortcut may call it on an empty table.
    const QModelIndexList rows = saves_->selectionModel()->selectedRows(NAME);
    if (!rows.isEmpty()) {
        Q_EMIT open_requested(rows.front().data(PATH_ROLE).toString());
    }
}

QString LauncherView::family_status(const std::string& family) const {
    // Counts with the same slot_family() that show_family() filters by, so the number shown equals
    // the rows listed. An installed game shows its count even when it is 0; a game not installed
    // with 0 saves gets the import text instead.
    const auto count = std::count_if(slots_.begin(), slots_.end(),
                                     [&](const SaveSlot& slot) { return slot_family(slot) == family; });
    if (installed_.contains(family)) {
        return tr("УСТАНОВЛЕНА · %1 СЕЙВОВ").arg(count);
    }
    if (count > 0) {
        return tr("СЕЙВОВ: %1 · ИГРА НЕ УСТАНОВЛЕНА").arg(count);
    }
    return tr("ИГРА НЕ НАЙДЕНА · ИМПОРТ");
}

void LauncherView::rebuild_games() {
    // Remembering the row number is enough because the rows have a fixed order: all games first,
    // then GAME_IDS. With no current row yet, as in the constructor, the first row is taken.
    const int remembered = games_->currentIndex().isValid() ? games_->currentIndex().row() : 0;
    {
        // Clearing the model and setting the current row would each fire currentChanged and fill
        // the table from a half-built list. The signals are held back for this block and
        // show_family() is called once after it.
        const QSignalBlocker blocker(games_->selectionModel());
        games_model_->clear();
        auto* all = new QStandardItem(tr("ВСЕ ИГРЫ"));
        all->setToolTip(tr("Показать сохранения всех поддержанных игр"));
        all->setEditable(false);
        games_model_->appendRow(all);
        for (const auto family : GAME_IDS) {
            auto* item = new QStandardItem(
                QStringLiteral("%1  ·  %2").arg(menu_title(family), family_status(std::string(family))));
            // A string_view need not end in a null character, so its length is passed along.
            item->setData(QString::fromLatin1(family.data(), static_cast<qsizetype>(family.size())),
                          FAMILY_ROLE);
            item->setToolTip(QString::fromStdString(game_title(family)));
            item->setSizeHint(QSize(0, 54));
            item->setEditable(false);
            games_model_->appendRow(item);
        }
        const int row = remembered < games_model_->rowCount() ? remembered : 0;
        games_->setCurrentIndex(games_model_->index(row, 0));
    }
    show_family(games_->currentIndex());
}

void LauncherView::show_family(const QModelIndex& row) {
    // An invalid index and the row for all games both give an empty family, and then every slot
    // passes the filter below in its original order.
    const QString family = row.isValid() ? row.data(FAMILY_ROLE).toString() : QString();
    std::vector<SaveSlot> rows;
    for (const auto& slot : slots_) {
        if (family.isEmpty() || slot_family(slot) == family.toStdString()) {
            rows.push_back(slot);
        }
    }
    selection_title_->setText(family.isEmpty() ? tr("ВСЕ СОХРАНЕНИЯ")
                                               : QString::fromStdString(game_title(family.toStdString())));
    saves_model_->set_rows(std::move(rows));
    // A model reset clears the selection without emitting selectionChanged, so the button would
    // stay enabled for a row that is gone if it were not set here.
    open_button_->setEnabled(saves_->selectionModel()->hasSelection());
}

}  // namespace tarvelle
