/*
 * Lists backup journals in a table, checks a chosen one again on request and asks the owner to
 * restore it. Data moves from a listing task through show_listing() into the table model. A
 * selected row then goes through preview_restore() and show_check(), which fills previewed_ when
 * the backup passes, and the two restore requests are sent only from that state. A change of
 * selection or a new list empties previewed_, so a pass counts only for the row it was made on.
 * Background results come back to the view's own thread and are matched against a generation
 * counter. RestoreWorker does the restore itself on another thread and reports by signals, after
 * which the owner calls the mark or error methods here.
 */
#include "ui/backups_view.hpp"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <system_error>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/formats/formats.hpp"
#include "core/storage/paths.hpp"
#include "ui/background_task.hpp"
#include "ui/qt_paths.hpp"
#include "ui/translation.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What a listing task hands back inside a QVariant. When failure is set, listing is still
// default-constructed and must not be shown.
struct ListingResult {
    BackupListing listing;
    std::optional<QString> failure;
};

// What a check task hands back. The size stays empty when the file system cannot give it, and
// in_place is worked out only for a verified record, so false also covers "not looked at".
struct CheckResult {
    BackupRecord record;
    std::optional<std::uintmax_t> size;
    bool in_place = false;
};

}  // namespace
}  // namespace tarvelle

// QVariant::fromValue and value need these declarations. They must stand at global scope, after
// the types are complete and before the first use, which is why the namespaces are closed and
// reopened around them.
Q_DECLARE_METATYPE(tarvelle::ListingResult)
Q_DECLARE_METATYPE(tarvelle::CheckResult)

namespace tarvelle {
namespace {

QString text_of(const std::string& text) {
    return QString::fromStdString(text);
}

// Strings come out bare, other values as compact JSON: "replace" gives replace without quotes,
// 1200 gives 1200 and [1,2] gives [1,2].
QString value_text(const Json& value) {
    if (value.is_string()) {
        return text_of(value.get_ref<const std::string&>());
    }
    // The replace handler puts a substitute character in place of invalid UTF-8 inside nested
    // strings; the default handler would throw while the table is being painted.
    return text_of(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// True for null, "", [] and {}. Numbers and booleans are not blank, so 0 and false have to be
// caught by is_zero().
bool is_blank(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           (value.is_structured() && value.empty());
}

// True for null, false, 0 and 0.0. An empty string is not zero, so a field that may hold either
// kind needs both tests.
bool is_zero(const Json& value) {
    return value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
           (value.is_number() && value.get<double>() == 0.0);
}

// A missing backup without an error text reads "Restore запрещён: Отсутствует — Backup
// недоступен". Both values go into one arg() call, so a "%1" inside the error text is not taken
// for a placeholder.
QString restore_refusal(const BackupRecord& record) {
    return BackupView::tr("Restore запрещён: %1 — %2")
        .arg(backup_status_text(record.status),
             record.error ? text_of(*record.error) : BackupView::tr("Backup недоступен"));
}

QPushButton* named_button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// The text can be selected with the mouse, so that a path or a full hash can be copied from the
// label.
QLabel* wrapped_label(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// A corrupt status leaves the switch and shares the last return with values outside the enum, so
// an unknown status reads as damaged and not as verified.
QString backup_status_text(BackupStatus status) {
    switch (status) {
        case BackupStatus::verified:
            return BackupView::tr("Проверено");
        case BackupStatus::missing:
            return BackupView::tr("Отсутствует");
        case BackupStatus::corrupt:
            break;
    }
    return BackupView::tr("Повреждено");
}

// Collects the parts in a fixed order and joins them with commas. A value that is not an object,
// or one with nothing worth showing, gives "без изменений".
QString operation_summary(const Json& operation) {
    QStringList parts;
    if (operation.is_object()) {
        if (const auto mode = operation.find("mode"); mode != operation.end() && !is_blank(*mode)) {
            parts << value_text(*mode);
        }
        // Only null is left out here: money=0 is a real change, while a count of 0 below means
        // that nothing was done.
        if (const auto money = operation.find("money"); money != operation.end() && !money->is_null()) {
            parts << QStringLiteral("money=%1").arg(value_text(*money));
        }
        for (const char* key : {"stack_count", "move_count", "detach_count", "attach_count", "raw_count",
                                "add_count", "upgrade_count", "durability_count", "relation_count"}) {
            if (const auto count = operation.find(key); count != operation.end() && !is_zero(*count)) {
                parts << QStringLiteral("%1=%2").arg(QLatin1String(key), value_text(*count));
            }
        }
        // Only the key is shown, without its value. The value may be a number or a string, hence
        // both the zero and the blank test.
        if (const auto faction = operation.find("player_faction");
            faction != operation.end() && !is_zero(*faction) && !is_blank(*faction)) {
            parts << QStringLiteral("player_faction");
        }
    }
    return parts.isEmpty() ? BackupView::tr("без изменений") : parts.join(QStringLiteral(", "));
}

QString abbreviated_hash(const std::string& sha256) {
    if (sha256.empty()) {
        return BackupView::tr("—");
    }
    // substr() stops at the end of the text, so a hash shorter than 12 characters is shown whole,
    // still followed by the ellipsis.
    return text_of(sha256.substr(0, 12)) + QStringLiteral("…");
}

// Paths that are empty or only white space are turned down before the file system is asked.
// preview_restore() calls this inside its task, which keeps the file access off the interface
// thread.
bool qualifies_for_in_place(const BackupRecord& record) {
    const auto blank = [](const std::string& text) {
        return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    };
    if (blank(record.source_path) || !record.output_path || blank(*record.output_path)) {
        return false;
    }
    try {
        // An exception from the comparison counts as "not the same file", so in-place restore
        // stays unavailable when the paths cannot be resolved.
        return same_canonical_path(fs::path(record.source_path), fs::path(*record.output_path));
    } catch (const std::exception&) {
        return false;
    }
}

// The dialog returns an empty string when cancelled. That becomes nullopt, so that
// choose_destination() keeps the text already in the field.
std::optional<QString> choose_restore_destination(QWidget* parent, const QString& current) {
    const QString path = QFileDialog::getSaveFileName(
        parent, BackupView::tr("Путь восстановленной копии"), current,
        BackupView::tr("S.T.A.L.K.E.R. save (*.sav *.scop *.scs);;Все файлы (*)"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// The swap must happen between the begin and end calls: views drop their indexes and selection on
// a reset, and would otherwise keep rows that may no longer exist.
void BackupTableModel::set_records(std::vector<BackupRecord> records) {
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

// A table has no child rows, so a valid parent gets 0; Qt expects this of flat models.
int BackupTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int BackupTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : BackupView::COLUMN_COUNT;
}

// Serves display text and tooltips; other roles get an empty QVariant, which leaves them to the
// view's defaults.
QVariant BackupTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const BackupRecord& record = records_[static_cast<std::size_t>(index.row())];
    // The tooltip carries what the cell cannot: the full hash, the error behind the status, or, on
    // the remaining columns, the path of the journal. A record without an error gives no tooltip
    // on its status.
    if (role == Qt::ToolTipRole) {
        switch (index.column()) {
            case BackupView::SHA_COLUMN:
                return text_of(record.source_sha256);
            case BackupView::STATUS_COLUMN:
                return record.error ? text_of(*record.error) : QVariant();
            default:
                return qt_path(record.journal_path);
        }
    }
    switch (index.column()) {
        case BackupView::DATE_COLUMN:
            return record.created_at.empty() ? BackupView::tr("—") : text_of(record.created_at);
        case BackupView::SOURCE_COLUMN:
            return record.source_path.empty() ? BackupView::tr("Неизвестный источник")
                                              : text_of(record.source_path);
        case BackupView::OPERATION_COLUMN:
            return operation_summary(record.operation);
        case BackupView::SHA_COLUMN:
            return abbreviated_hash(record.source_sha256);
        case BackupView::STATUS_COLUMN:
            return backup_status_text(record.status);
        default:
            return {};
    }
}

QVariant BackupTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case BackupView::DATE_COLUMN:
            return BackupView::tr("Дата");
        case BackupView::SOURCE_COLUMN:
            return BackupView::tr("Источник");
        case BackupView::OPERATION_COLUMN:
            return BackupView::tr("Операция");
        case BackupView::SHA_COLUMN:
            return BackupView::tr("SHA256");
        case BackupView::STATUS_COLUMN:
            return BackupView::tr("Статус");
        default:
            return {};
    }
}

// Widgets and model take the view as parent and are deleted with it. The two threads are not its
// children, so the destructor has to deal with them separately.
BackupView::BackupView(std::vector<fs::path> backup_dirs, BackupViewOptions options, QWidget* parent)
    : QWidget(parent),
      list_fn_(options.list_fn ? std::move(options.list_fn) : BackupListingFunction([](const auto& dirs) {
          return list_backup_directories(dirs);
      })),
      check_fn_(options.check_fn
                    ? std::move(options.check_fn)
                    : BackupCheckFunction([](const fs::path& journal) { return inspect_backup(journal); })),
      choose_fn_(options.choose_fn ? std::move(options.choose_fn)
                                   : DestinationChooser(&choose_restore_destination)),
      model_(new BackupTableModel(this)),
      refresh_button_(named_button(tr("Обновить"), "backupsRefreshButton", this)),
      folder_button_(named_button(tr("Открыть папку"), "backupsFolderButton", this)),
      directories_(wrapped_label(QString(), "backupsDirectories", this)),
      table_(new QTableView(this)),
      destination_(new QLineEdit(this)),
      choose_button_(named_button(tr("Выбрать…"), "backupsChooseButton", this)),
      preview_button_(named_button(tr("Предпросмотр restore"), "backupsPreviewButton", this)),
      copy_button_(named_button(tr("Восстановить копию"), "backupsRestoreButton", this)),
      in_place_button_(named_button(tr("Откатить исходный слот"), "backupsInPlaceButton", this)),
      preview_(wrapped_label(tr("Выбери запись журнала для проверки"), "backupsPreview", this)),
      progress_(wrapped_label(QString(), "backupsProgress", this)),
      // The theme's error colours: a dark red on these panels would not be legible.
      error_(wrapped_label(QString(), "errorLabel", this)) {
    // Arguments of a signal that crosses threads are copied through the meta-type system, so the
    // types are registered before a task or worker can deliver one.
    qRegisterMetaType<BackupRecord>();
    qRegisterMetaType<RestoreReceipt>();
    qRegisterMetaType<ListingResult>();
    qRegisterMetaType<CheckResult>();
    dirs_.reserve(backup_dirs.size());
    for (const auto& dir : backup_dirs) {
        // Expanded once here, since show_directories() later compares these paths with the
        // unreadable ones as they are written.
        dirs_.push_back(expand_user(dir));
    }
    show_directories({});

    table_->setObjectName(QStringLiteral("backupsTable"));
    // The model must be set before the selection model is connected below, because setModel()
    // installs a new selection model and a connection to the old one would go quiet.
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Room for what a user reads (when and from where); the stretched status takes the rest.
    constexpr int WIDTHS[COLUMN_COUNT - 1] = {250, 360, 240, 120};
    // The last column is skipped because it stretches; a width set for it would have no effect.
    for (int column = 0; column < COLUMN_COUNT - 1; ++column) {
        table_->horizontalHeader()->resizeSection(column, WIDTHS[column]);
    }
    // Eliding in the middle keeps both the start of a long path and its file name readable.
    table_->setTextElideMode(Qt::ElideMiddle);

    destination_->setObjectName(QStringLiteral("backupsDestination"));
    destination_->setPlaceholderText(tr("Новый путь для восстановленной копии сохранения"));
    auto* destination_label = new QLabel(tr("Восстановить в"), this);
    destination_label->setBuddy(destination_);
    destination_->setAccessibleName(destination_label->text());
    in_place_button_->setToolTip(tr("Явно вернуть backup в исходный слот после проверки текущего SHA"));
    error_->hide();

    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(refresh_button_);
    toolbar->addWidget(folder_button_);
    toolbar->addWidget(directories_, 1);

    auto* destination_row = new QHBoxLayout;
    destination_row->addWidget(destination_label);
    destination_row->addWidget(destination_, 1);
    destination_row->addWidget(choose_button_);

    auto* actions = new QHBoxLayout;
    for (QPushButton* button : {preview_button_, copy_button_, in_place_button_}) {
        actions->addWidget(button);
    }
    actions->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(toolbar);
    layout->addWidget(table_, 1);
    layout->addLayout(destination_row);
    layout->addLayout(actions);
    layout->addWidget(preview_);
    layout->addWidget(progress_);
    layout->addWidget(error_);

    connect(refresh_button_, &QPushButton::clicked, this, &BackupView::refresh);
    connect(folder_button_, &QPushButton::clicked, this, &BackupView::request_folder);
    connect(choose_button_, &QPushButton::clicked, this, &BackupView::choose_destination);
    connect(preview_button_, &QPushButton::clicked, this, &BackupView::preview_restore);
    connect(copy_button_, &QPushButton::clicked, this, &BackupView::request_copy);
    connect(in_place_button_, &QPushButton::clicked, this, &BackupView::request_in_place);
    connect(destination_, &QLineEdit::textChanged, this, &BackupView::update_actions);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &BackupView::selection_changed);
    // Nothing is selected or previewed yet, so this disables the preview and both restore buttons.
    update_actions();
}

// A pointer is null when no task is running, which release_thread() accepts. Tasks hold copies of
// their function and paths, so one that outlives the view does not reach back into it.
BackupView::~BackupView() {
    release_thread(listing_);
    release_thread(check_);
}

void BackupView::refresh() {
    start_listing(std::nullopt);
}

// Replaces a running listing with a new one. The optional notice travels with the task and is
// shown after the new records are in place.
void BackupView::start_listing(std::optional<RestoreNotice> notice) {
    // A listing already running may have read the directories before the newest change.
    release_thread(listing_);
    // Releasing a thread cuts its connections, but a done call already queued can still arrive. It
    // carries the older number and is ignored: a result numbered 3 is dropped once the counter
    // stands at 4.
    const unsigned generation = ++listing_generation_;
    // Function and directories are captured by copy, so the thread shares no members with the
    // view.
    auto* task = new BackgroundTask([list = list_fn_, dirs = dirs_]() -> QVariant {
        ListingResult result;
        try {
            result.listing = list(dirs);
        } catch (const std::exception& error) {
            // The failure is kept as text, so that show_listing() can tell the reason; an
            // exception that left the task would arrive only as an invalid result.
            result.failure = QString::fromStdString(failure_text(error));
        }
        return QVariant::fromValue(std::move(result));
    });
    listing_ = task;
    // The signal is sent from the worker thread while the view belongs to the interface thread, so
    // the lambda runs queued in the latter and may touch widgets.
    connect(task, &BackgroundTask::done, this, [this, generation, notice](const QVariant& result) {
        if (generation == listing_generation_) {
            // Cleared first, so that is_listing() is already false while the result is shown. The
            // thread object does not depend on this pointer, as it deletes itself on finished.
            listing_ = nullptr;
            show_listing(result, notice);
        }
    });
    connect(task, &QThread::finished, task, &QObject::deleteLater);
    // The old error goes before the task starts, so an error visible when the result arrives must
    // have been reported meanwhile.
    clear_error();
    progress_->setText(tr("Проверяю backup…"));
    task->start();
}

// On failure the old rows, selection and preview stay as they were and only the messages change.
// On success the order matters: records, then selection, then the notice.
void BackupView::show_listing(const QVariant& result, std::optional<RestoreNotice> notice) {
    const auto outcome = result.value<ListingResult>();
    // An error reported while the listing ran is newer than the listing and stays.
    const bool error_shown = !error_->isHidden();
    if (!result.isValid() || outcome.failure) {
        error_->setText(tr("Не удалось прочитать папки backup: %1")
                            .arg(outcome.failure ? core_failure_text(CoreFailure::detail, *outcome.failure)
                                                 : tr("неизвестная ошибка")));
        error_->show();
        progress_->setText(tr("Список backup не обновлён"));
        return;
    }
    model_->set_records(outcome.listing.records);
    table_->clearSelection();
    // A model reset does not emit selectionChanged, so this is called by hand. Without it
    // previewed_ would outlive the records it was checked against.
    selection_changed();
    show_directories(outcome.listing.unreadable_dirs);
    // The flag comes from isHidden() because isVisible() is also false when the whole tab is out
    // of view, and a reported error would then be missed.
    if (!error_shown) {
        progress_->setText(tr("Найдено записей: %1; файлы не изменены").arg(outcome.listing.records.size()));
    }
    // This has to follow selection_changed(), which has just overwritten the preview text with the
    // prompt to select a record.
    if (notice) {
        preview_->setText(notice->preview);
        if (!error_shown) {
            progress_->setText(notice->progress);
        }
    }
}

void BackupView::show_directories(const std::vector<fs::path>& unreadable) {
    if (dirs_.empty()) {
        directories_->setText(tr("Папки backup не заданы"));
        return;
    }
    QStringList shown;
    for (const auto& dir : dirs_) {
        // Paths are compared as written, without following links, so the listing has to report a
        // directory in the same form it was given.
        const bool denied = std::find(unreadable.begin(), unreadable.end(), dir) != unreadable.end();
        shown << (denied ? tr("%1 (нет доступа)").arg(qt_path(dir)) : qt_path(dir));
    }
    directories_->setText(shown.join(QStringLiteral("; ")));
}

// Returns a copy, so the caller's record stays valid when a new listing replaces the model's
// vector. The row is checked against the record count before use.
std::optional<BackupRecord> BackupView::selected_record() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty() || static_cast<std::size_t>(rows.first().row()) >= records().size()) {
        return std::nullopt;
    }
    return records()[static_cast<std::size_t>(rows.first().row())];
}

// Withdraws permission to restore until the new row has been checked. It runs both on a user's
// selection and after a new listing.
void BackupView::selection_changed() {
    previewed_.reset();
    // A check of the row left behind no longer matters.
    ++check_generation_;
    release_thread(check_);
    // release_thread() does not clear the pointer. Left set, it would keep the preview button
    // disabled in the update_actions() call below.
    check_ = nullptr;
    show_selection_status();
    update_actions();
}

void BackupView::show_selection_status() {
    const auto record = selected_record();
    if (!record) {
        preview_->setText(tr("Выбери запись журнала для проверки"));
        return;
    }
    QString text = tr("Статус: %1").arg(backup_status_text(record->status));
    if (record->error) {
        text += tr(" — %1").arg(text_of(*record->error));
    }
    preview_->setText(text);
}

// Starts a new check of the selected journal and drops an earlier one. The earlier pass is
// withdrawn at once, so the restore buttons stay off while the check runs.
void BackupView::preview_restore() {
    const auto record = selected_record();
    if (!record) {
        return;
    }
    previewed_.reset();
    release_thread(check_);
    const unsigned generation = ++check_generation_;
    // The listing's verdict is not trusted: the journal and its backup are read again.
    auto* task = new BackgroundTask([check = check_fn_, journal = record->journal_path]() -> QVariant {
        CheckResult result;
        // An exception here is caught by BackgroundTask and arrives as an invalid QVariant, which
        // show_check() treats as a refusal.
        result.record = check(journal);
        if (result.record.status == BackupStatus::verified) {
            std::error_code error;
            // The error_code form does not throw on a file system error. The size is only for
            // display, so failing to read it must not turn a verified backup into a refused one.
            const auto size = fs::file_size(result.record.backup_path, error);
            if (!error) {
                result.size = size;
            }
            result.in_place = qualifies_for_in_place(result.record);
        }
        return QVariant::fromValue(std::move(result));
    });
    check_ = task;
    // The listed record is captured too, because an invalid result carries no record from which to
    // build the refusal.
    connect(task, &BackgroundTask::done, this, [this, generation, record = *record](const QVariant& result) {
        if (generation == check_generation_) {
            check_ = nullptr;
            show_check(result, record);
        }
    });
    connect(task, &QThread::finished, task, &QObject::deleteLater);
    progress_->setText(tr("Проверяю выбранный backup…"));
    // Called after check_ is set, so that the preview button is disabled for the length of the
    // check.
    update_actions();
    task->start();
}

void BackupView::show_check(const QVariant& result, const BackupRecord& listed) {
    // Clears the line only if it still holds this check's own message, so that text from a listing
    // or a restore survives. The literal must stay identical to the one in preview_restore().
    if (progress_->text() == tr("Проверяю выбранный backup…")) {
        progress_->clear();
    }
    if (!result.isValid()) {
        // The check itself failed: nothing vouches for the backup.
        auto refused = listed;
        refused.status = BackupStatus::corrupt;
        // The listed error belongs to the earlier reading. Without it the refusal falls back to
        // "Повреждено — Backup недоступен".
        refused.error.reset();
        preview_->setText(restore_refusal(refused));
        update_actions();
        return;
    }
    const auto checked = result.value<CheckResult>();
    if (checked.record.status != BackupStatus::verified) {
        preview_->setText(restore_refusal(checked.record));
        update_actions();
        return;
    }
    // Keeps the record just read, not the listed one, so a restore request carries what was
    // actually verified.
    previewed_ = Previewed{.record = checked.record, .in_place = checked.in_place};
    preview_->setText(
        tr("Restore preview готов: backup %1; SHA256 %2; размер %3 B. Можно создать новую копию "
           "или явно откатить исходный слот.")
            .arg(qt_path(checked.record.backup_path.filename()), text_of(checked.record.source_sha256),
                 checked.size ? QString::number(*checked.size) : tr("—")));
    update_actions();
}

// Repeats the conditions that enable the button, so the request is also refused when the method is
// reached another way. The destination is trimmed and its "~" expanded before it is sent.
void BackupView::request_copy() {
    const QString destination = destination_->text().trimmed();
    if (!previewed_ || destination.isEmpty()) {
        return;
    }
    Q_EMIT restore_requested(previewed_->record, qt_path(expand_user(std_path(destination))));
}

void BackupView::request_in_place() {
    if (!previewed_ || !previewed_->in_place) {
        return;
    }
    Q_EMIT restore_in_place_requested(previewed_->record);
}

// Takes the folder of the selected journal, else the first configured directory, else the current
// working directory, so some path is always sent.
void BackupView::request_folder() {
    if (const auto record = selected_record()) {
        Q_EMIT folder_open_requested(qt_path(directory_of(record->journal_path)));
    } else if (!dirs_.empty()) {
        Q_EMIT folder_open_requested(qt_path(dirs_.front()));
    } else {
        Q_EMIT folder_open_requested(QDir::currentPath());
    }
}

void BackupView::choose_destination() {
    if (const auto chosen = choose_fn_(this, destination_->text())) {
        // Setting the text fires textChanged, which runs update_actions() and may enable the copy
        // button.
        destination_->setText(*chosen);
    }
}

// Derives the enabled state of the controls from busy_, check_, previewed_, the selection and the
// destination text. Code that changes one of the first three must call this afterwards, or the
// buttons show an old state.
void BackupView::update_actions() {
    const bool idle = !busy_;
    // The list type is spelled out because the pointers have different widget types and no common
    // type could be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{refresh_button_, folder_button_, table_,
                                                           destination_, choose_button_}) {
        widget->setEnabled(idle);
    }
    preview_button_->setEnabled(idle && selected_record().has_value() && check_.isNull());
    copy_button_->setEnabled(idle && previewed_.has_value() && !destination_->text().trimmed().isEmpty());
    in_place_button_->setEnabled(idle && previewed_.has_value() && previewed_->in_place);
}

void BackupView::set_busy(bool busy) {
    busy_ = busy;
    update_actions();
}

void BackupView::set_progress(const QString& text) {
    progress_->setText(text);
}

// The error stays until clear_error() runs, which the next listing also does at its start.
void BackupView::set_error(const QString& text) {
    error_->setText(text);
    error_->show();
    progress_->setText(tr("Восстановление остановлено"));
}

void BackupView::clear_error() {
    error_->clear();
    error_->hide();
}

// start_listing() comes first because it clears the error and sets its own progress text. The
// preview is set now, as the listing ends later, and again from the notice once the new records
// have replaced it.
void BackupView::mark_restored(const RestoreReceipt& receipt) {
    const RestoreNotice notice{
        .preview = tr("Копия восстановлена: %1; SHA256 %2")
                       .arg(qt_path(receipt.output_path), text_of(receipt.output_sha256)),
        .progress = tr("Restore verified; backup и journal сохранены")};
    start_listing(notice);
    // The pass is used up: restoring again needs a new check.
    previewed_.reset();
    preview_->setText(notice.preview);
    update_actions();
}

void BackupView::mark_in_place_restored(const RestoreReceipt& receipt) {
    QString preview = tr("Исходный слот восстановлен: %1; SHA256 %2")
                          .arg(qt_path(receipt.output_path), text_of(receipt.output_sha256));
    // Named only when the receipt has one, so the message does not promise a safety backup that
    // was not reported.
    if (receipt.safety_backup_path) {
        preview += tr("; safety backup: %1").arg(qt_path(*receipt.safety_backup_path));
    }
    const RestoreNotice notice{.preview = preview,
                               .progress = tr("In-place restore verified; backup и journal сохранены")};
    start_listing(notice);
    previewed_.reset();
    preview_->setText(notice.preview);
    update_actions();
}

// The thread works on its own members, so the caller's record may change or go away meanwhile.
// Nothing runs until the caller starts the thread.
RestoreWorker::RestoreWorker(ServicePtr service, BackupRecord record, std::optional<fs::path> destination,
                             bool in_place, QObject* parent)
    : QThread(parent),
      service_(std::move(service)),
      record_(std::move(record)),
      destination_(std::move(destination)),
      in_place_(in_place) {
    qRegisterMetaType<RestoreReceipt>();
}

// Runs on the worker thread and ends by emitting completed or failed, so the owner can wait for
// either one before unlocking the view.
void RestoreWorker::run() {
    try {
        Q_EMIT progress(tr("Восстановление: проверка backup…"));
        RestoreReceipt receipt;
        if (in_place_) {
            receipt = service_->restore_in_place(record_);
        } else {
            if (!destination_ || destination_->empty()) {
                // Thrown inside the try block, so a missing destination is reported through failed
                // like an error from the service.
                throw SaveError(tr("Для restore copy не задан destination").toStdString());
            }
            receipt = service_->restore_local(record_, *destination_);
        }
        Q_EMIT progress(tr("Восстановление: output проверен по SHA256"));
        Q_EMIT completed(receipt);
    } catch (const std::exception& error) {
        Q_EMIT failed(QString::fromStdString(failure_text(error)));
    } catch (...) {
        // An exception leaving run() would end the program, so types outside std::exception are
        // caught too and given the same "type: message" form.
        Q_EMIT failed(QStringLiteral("Error: unknown failure"));
    }
}

}  // namespace tarvelle
