/*
 * Lists the saves in Steam Cloud, downloads one for editing and uploads a prepared edit, keeping
 * the blocking calls off the interface thread. start_operation runs one CloudOperationWorker at a
 * time; its signals come back to the view, where on_finished ends the busy state and passes the
 * stored result to the handler for its type. The list operation creates the session, transport_
 * keeps it for later downloads and uploads, and close_session closes it on another thread.
 * last_close_ links the closes with the next connection, so a new session waits for the old one.
 * The user's path is connect, select, download, preview, upload, and a new selection drops the
 * snapshot and the accepted preview.
 */
#include "ui/cloud_view.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/platform/cloud_helper.hpp"
#include "core/platform/platforms.hpp"
#include "ui/background_task.hpp"
#include "ui/qt_paths.hpp"
#include "ui/translation.hpp"

namespace tarvelle {

namespace fs = std::filesystem;

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* wrapped_label(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

QPushButton* named_button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Consumes the bytes and the inspection result by moving them into the snapshot. Both path and
// locator hold the remote name, not a file on disk; the locator is what later ties a preview to
// its cloud file.
SnapshotPtr cloud_save(const CloudFile& file, Bytes data, FormatInspection inspection) {
    auto save = std::make_shared<LocalSnapshot>();
    save->path = file.name;
    save->data = std::move(data);
    save->info = std::move(inspection.info);
    save->source_kind = "cloud";
    save->locator = file.name;
    save->format_id = std::move(inspection.format_id);
    save->format_title = std::move(inspection.format_title);
    save->release_id = std::move(inspection.release_id);
    save->edition = std::move(inspection.edition);
    save->capabilities = std::move(inspection.capabilities);
    return save;
}

}  // namespace

// Tests the members, not the parameters, which have already been moved from. The locator check
// guarantees that the listed file and the downloaded save name the same remote path.
CloudSnapshot::CloudSnapshot(CloudFile file, SnapshotPtr save)
    : file_(std::move(file)), save_(std::move(save)) {
    if (!save_ || !save_->is_cloud() || save_->locator != file_.name) {
        throw ValueError("A cloud snapshot needs the cloud save of its own file");
    }
}

CloudOperationWorker::CloudOperationWorker(CloudOperationInputs inputs, QObject* parent)
    : QThread(parent), inputs_(std::move(inputs)) {
    // Signals that cross threads are queued, and Qt copies queued arguments through its meta-type
    // system, so these types are registered before the worker can emit them.
    qRegisterMetaType<CloudSessionPtr>();
    qRegisterMetaType<CloudResult>();
}

// Runs on the worker's own thread, so it touches no widget and speaks only through signals.
// Exceptions must end here, since one that escaped the thread would terminate the program; each
// becomes a failed signal.
void CloudOperationWorker::run() {
    try {
        switch (inputs_.mode) {
            case CloudMode::list: {
                // The future is empty until a first session has been closed, and waiting on an
                // empty shared_future is undefined, hence the check.
                if (inputs_.previous_closed.valid()) {
                    inputs_.previous_closed.wait();  // one Steam session at a time
                }
                Q_EMIT progress(tr("Steam Cloud: подключение…"));
                // The configured path is only the fallback: a path from the finder replaces it,
                // and helper_found passes that path to the view for the next connection. If the
                // finder returns nothing, the configured path stays in use.
                std::optional<fs::path> helper = inputs_.helper_path;
                if (inputs_.helper_finder) {
                    if (auto found = inputs_.helper_finder()) {
                        helper = std::move(found);
                        Q_EMIT helper_found(qt_path(*helper));
                    }
                }
                CloudSessionPtr session = inputs_.factory(helper);
                if (!session) {
                    throw SteamCloudError(tr("Steam Cloud недоступен: worker не создан").toStdString());
                }
                std::vector<CloudFile> files;
                // Until transport_ready is emitted the view does not know this session, so a
                // failed start, connect or listing has to close it here. The rethrow lets the
                // outer handlers report the cause.
                try {
                    session->start();
                    session->connect(inputs_.app_id);
                    files = session->list_files();
                } catch (...) {
                    session->close();
                    throw;
                }
                // The session goes out before the list, and queued signals arrive in order, so
                // transport_ is set by the time the files are shown.
                Q_EMIT transport_ready(session);
                Q_EMIT completed(CloudResult(std::move(files)));
                return;
            }
            case CloudMode::analyze: {
                if (!inputs_.transport) {
                    throw SteamCloudError(tr("Steam Cloud не подключён").toStdString());
                }
                const CloudFile& file = inputs_.file;
                Q_EMIT progress(tr("Cloud: скачивание %1…").arg(qt(file.name)));
                // The bytes are inspected first and moved into the snapshot afterwards; reversing
                // the two would inspect an emptied buffer. The worker's own reference to the
                // session keeps it alive during the read.
                Bytes data = inputs_.transport->read_file(file.name);
                FormatInspection inspection =
                    inputs_.service->inspect_result(data, {.with_inventory = true, .source_name = file.name});
                Q_EMIT completed(CloudResult(
                    CloudSnapshot(file, cloud_save(file, std::move(data), std::move(inspection)))));
                return;
            }
            case CloudMode::upload: {
                // Both are dereferenced below, so a missing session or preview ends as a failure
                // before the service is called.
                if (!inputs_.transport || !inputs_.prepared) {
                    throw SteamCloudError(tr("Steam Cloud не подключён или нет preview").toStdString());
                }
                Q_EMIT progress(tr("Cloud: fresh read и SHA…"));
                // Returning a receipt is not yet proof of success: an unconfirmed write also
                // arrives as a receipt, and on_receipt tells the two apart by status. Stage texts
                // leave as signals, so the callback needs no access to the view.
                CloudReceipt receipt = inputs_.service->upload_cloud(
                    *inputs_.transport, *inputs_.prepared, inputs_.backup_dir,
                    {.persisted_timeout = CLOUD_PERSISTED_TIMEOUT,
                     .on_stage = [this](const std::string& stage) { Q_EMIT progress(qt(stage)); }});
                Q_EMIT completed(CloudResult(std::move(receipt)));
                return;
            }
        }
    } catch (const FormatDetectionError& error) {
        // Stands before the std::exception handler because handlers are tried in order, and format
        // failures are worded by failure_message instead of describe.
        Q_EMIT failed(qt(failure_message(error)));
    } catch (const std::exception& error) {
        Q_EMIT failed(qt(describe(error)));
    } catch (...) {
        Q_EMIT failed(QStringLiteral("Error: unknown failure"));
    }
}

// The reset pair tells attached views that all earlier indexes are void. The swap of the list must
// happen between the two calls, or a view could read rows that no longer exist.
void CloudFileModel::set_files(std::vector<CloudFile> files) {
    beginResetModel();
    files_ = std::move(files);
    endResetModel();
}

// The table is flat: a valid parent is a cell, and cells have no children, so both counts are 0
// below the root.
int CloudFileModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

int CloudFileModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : CloudView::COLUMN_COUNT;
}

// Answers three roles. Sizes and timestamps are aligned right so their digits line up, and the
// path column repeats its text as a tooltip because the table elides long paths. An index outside
// the list gives an empty value.
QVariant CloudFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const CloudFile& file = files_[static_cast<std::size_t>(index.row())];
    if (role == Qt::TextAlignmentRole &&
        (index.column() == CloudView::SIZE_COLUMN || index.column() == CloudView::TIMESTAMP_COLUMN)) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role == Qt::ToolTipRole && index.column() == CloudView::PATH_COLUMN) {
        return qt(file.name);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case CloudView::PATH_COLUMN:
            return qt(file.name);
        case CloudView::SIZE_COLUMN:
            return QStringLiteral("%1 B").arg(file.size);
        case CloudView::TIMESTAMP_COLUMN:
            return QString::number(file.timestamp);
        case CloudView::PERSISTED_COLUMN:
            return file.is_persisted ? CloudView::tr("да") : CloudView::tr("нет");
        default:
            return {};
    }
}

// Titles exist for the horizontal header only. Each is chosen by column constant, as in data, so
// title and content stay together if the enum is reordered.
QVariant CloudFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case CloudView::PATH_COLUMN:
            return CloudView::tr("Data path");
        case CloudView::SIZE_COLUMN:
            return CloudView::tr("Размер");
        case CloudView::TIMESTAMP_COLUMN:
            return CloudView::tr("Timestamp");
        case CloudView::PERSISTED_COLUMN:
            return CloudView::tr("Persisted");
        default:
            return {};
    }
}

// A missing service, worker factory or helper finder is replaced by a default, so none of the
// three is empty later. Each option is tested before it is moved from, and options is the
// constructor's own copy.
CloudView::CloudView(ServicePtr service, CloudViewOptions options, QWidget* parent)
    : QWidget(parent),
      service_(service ? std::move(service) : std::make_shared<const EditorService>()),
      factory_(options.worker_factory ? std::move(options.worker_factory)
                                      : CloudWorkerFactory([](const std::optional<fs::path>& helper) {
                                            return make_cloud_worker(helper);
                                        })),
      helper_finder_(options.helper_finder ? std::move(options.helper_finder)
                                           : HelperFinder([] { return discover_helper(); })),
      helper_path_(std::move(options.helper_path)),
      backup_dir_(std::move(options.backup_dir)),
      app_id_(options.app_id),
      close_wait_ms_(options.close_wait_ms),
      download_(named_button(tr("Скачать выбранный сейв"), "cloudDownloadButton", this)),
      upload_(named_button(tr("Загрузить в облако"), "cloudUploadButton", this)),
      refresh_(named_button(tr("Обновить список"), "cloudRefreshButton", this)),
      status_(wrapped_label(tr("Steam Cloud: подключаюсь…"), "cloudStatus", this)),
      model_(new CloudFileModel(this)),
      table_(new QTableView(this)),
      result_label_(wrapped_label(QString(), "cloudResult", this)),
      progress_(wrapped_label(QString(), "cloudProgress", this)),
      // The theme's error colours: a dark red on these panels would not be legible.
      error_(wrapped_label(QString(), "errorLabel", this)),
      slow_connect_(new QTimer(this)) {
    qRegisterMetaType<CloudSessionPtr>();
    qRegisterMetaType<CloudResult>();
    qRegisterMetaType<CloudSnapshot>();
    qRegisterMetaType<CloudReceipt>();
    qRegisterMetaType<std::vector<CloudFile>>();
    // A directory from the options wins; otherwise the first of backup_dirs() is taken. If there
    // is neither, backup_dir_ stays empty and start_upload refuses to run.
    if (backup_dir_) {
        backup_dir_ = expand_user(*backup_dir_);
    } else if (const auto dirs = backup_dirs(); !dirs.empty()) {
        backup_dir_ = expand_user(dirs.front());
    }
    // Keeps the keyboard shortcuts reachable while the buttons are disabled.
    setFocusPolicy(Qt::ClickFocus);

    auto* intro =
        wrapped_label(tr("Облако Steam подключается само в фоне. Выбери сейв в списке, отредактируй во "
                         "вкладках и нажми «Загрузить в облако»."),
                      "cloudIntro", this);
    download_->setToolTip(tr("Скачать и проанализировать выбранный Data/*.sav (Ctrl+D, Enter в списке)"));
    upload_->setToolTip(tr("Загрузить preview выбранного сейва: backup, WriteFile и read-back SHA (Ctrl+U)"));
    refresh_->setToolTip(tr("Переподключиться к Steam Cloud и перечитать список (Ctrl+R)"));

    table_->setObjectName(QStringLiteral("cloudTable"));
    table_->setAccessibleName(tr("Сейвы в Steam Cloud"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Remote paths are long and differ at the end: room for them, elided in the middle.
    constexpr int WIDTHS[COLUMN_COUNT - 1] = {520, 120, 140};
    // Three widths serve four columns because the last one stretches over the remaining space. The
    // sections exist only once the model is set, so this has to follow setModel.
    for (int column = 0; column < COLUMN_COUNT - 1; ++column) {
        table_->horizontalHeader()->resizeSection(column, WIDTHS[column]);
    }
    table_->setTextElideMode(Qt::ElideMiddle);

    result_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->hide();

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {download_, upload_, refresh_}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(intro);
    layout->addLayout(buttons);
    layout->addWidget(status_);
    layout->addWidget(table_, 1);
    layout->addWidget(result_label_);
    layout->addWidget(progress_);
    layout->addWidget(error_);

    // Buttons and shortcuts alike go through request, which keeps the busy check in one place.
    connect(download_, &QPushButton::clicked, this, [this] { request(&CloudView::analyze_selected); });
    connect(upload_, &QPushButton::clicked, this, [this] { request(&CloudView::start_upload); });
    connect(refresh_, &QPushButton::clicked, this, [this] { request(&CloudView::start_connect); });
    const auto shortcut = [this](QKeySequence keys, QWidget* parent, Qt::ShortcutContext context,
                                 void (CloudView::*operation)()) {
        auto* made = new QShortcut(keys, parent, nullptr, nullptr, context);
        connect(made, &QShortcut::activated, this, [this, operation] { request(operation); });
    };
    // These three work while the focus is on the view or one of its children, so they depend on
    // update_buttons keeping the focus inside the view.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this, Qt::WidgetWithChildrenShortcut,
             &CloudView::analyze_selected);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_U), this, Qt::WidgetWithChildrenShortcut,
             &CloudView::start_upload);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this, Qt::WidgetWithChildrenShortcut,
             &CloudView::start_connect);
    // Qt treats the main Return key and the keypad Enter as different keys. The context is limited
    // to the table itself, so Enter on another control does not start a download.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        shortcut(QKeySequence(key), table_, Qt::WidgetShortcut, &CloudView::analyze_selected);
    }
    // setModel creates the selection model, so the connection must come after it; setting another
    // model later would leave this connection on the old selection model.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CloudView::selection_changed);

    slow_connect_->setSingleShot(true);
    // The timer only changes the status text when a connection takes long; it does not cancel
    // anything.
    slow_connect_->setInterval(options.slow_connect_ms);
    connect(slow_connect_, &QTimer::timeout, this, &CloudView::on_slow_connect);
    update_buttons();
}

// A running operation cannot be interrupted and shares the session, so in that case the view only
// lets go of its own reference. Otherwise the session has no operation using it and is closed in
// the background.
CloudView::~CloudView() {
    slow_connect_->stop();
    if (operation_ && !operation_->isFinished()) {
        // The operation keeps its own reference to the session and ends on its own.
        release_thread(operation_);
        transport_.reset();
    } else {
        release_thread(operation_);
        if (transport_) {
            close_session(std::exchange(transport_, nullptr));
        }
    }
}

// Connects on the first show only, so the view costs no connection until it is opened. The flag is
// set before the attempt, which means a failed first connection is not repeated on the next show;
// the refresh action does that.
void CloudView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (connected_once_ || shutting_down_) {
        return;
    }
    connected_once_ = true;
    if (!busy_ && !transport_) {
        start_connect();
    }
}

// Can block for as long as shut_down waits, up to close_wait_ms_, before the event goes on to the
// base class.
void CloudView::closeEvent(QCloseEvent* event) {
    shut_down();
    QWidget::closeEvent(event);
}

// Takes the operation as a member pointer, so one check serves every button and shortcut. The
// operations test busy_ again because they can also be called directly, as showEvent does with
// start_connect.
void CloudView::request(void (CloudView::*operation)()) {
    if (blocked()) {
        refuse_while_busy();
        return;
    }
    (this->*operation)();
}

void CloudView::refuse_while_busy() {
    status_->setText(tr("Steam Cloud: дождись завершения текущей операции"));
}

void CloudView::start_connect() {
    if (busy_) {
        refuse_while_busy();
        return;
    }
    // The new session is made once the previous one has closed: the Steam library is one per process.
    close_transport();
    clear_error();
    status_->setText(tr("Steam Cloud: подключение…"));
    // last_close_ is copied here, after close_transport has replaced it, so the worker waits for
    // the close that was just started. Building the inputs earlier would hand over an older
    // future.
    start_operation({.service = service_,
                     .mode = CloudMode::list,
                     .app_id = app_id_,
                     .factory = factory_,
                     .helper_finder = helper_finder_,
                     .helper_path = helper_path_,
                     .previous_closed = last_close_});
    // Started with each connection attempt; on_transport stops it on success and on_finished in
    // any case.
    slow_connect_->start();
}

void CloudView::analyze_selected() {
    if (busy_) {
        refuse_while_busy();
        return;
    }
    // The selection is read now and copied into the worker's inputs, so the download does not
    // depend on what the table shows later.
    const auto file = selected_file();
    if (!file) {
        report_failure(tr("Сначала выбери Data/*.sav в cloud списке"));
        return;
    }
    if (!transport_) {
        report_failure(tr("Steam Cloud не подключён; запись не выполнялась"));
        return;
    }
    clear_error();
    start_operation(
        {.service = service_, .mode = CloudMode::analyze, .transport = transport_, .file = *file});
}

// Accepts a preview only if its source is a cloud save with the same remote path as the selected
// row: a preview of Data/a.sav is refused while Data/b.sav is selected. The previous one is
// dropped first, so a refusal or an empty argument leaves nothing to upload.
void CloudView::set_prepared(const std::optional<PreparedEdit>& prepared) {
    accepted_.reset();
    if (prepared) {
        const SourceRef& source = prepared->plan().source();
        const auto file = selected_file();
        if (source.kind() != "cloud" || !file || source.locator() != file->name) {
            result_label_->setText(tr("Preview не относится к выбранному cloud Data path; upload запрещён"));
        } else {
            accepted_ = prepared;
            result_label_->setText(tr("Cloud preview готов для %1; SHA %2…")
                                       .arg(qt(file->name), qt(prepared->output_sha256()).left(12)));
        }
    }
    update_buttons();
}

// Repeats each condition at the moment of upload instead of relying on the button state, because a
// shortcut gets here too. The worker starts only when session, selection, preview, plan and backup
// directory have all passed.
void CloudView::start_upload() {
    if (busy_) {
        refuse_while_busy();
        return;
    }
    if (!transport_) {
        report_failure(tr("Steam Cloud не подключён; upload не выполнялся"));
        return;
    }
    const auto file = selected_file();
    if (!accepted_ || !file) {
        report_failure(tr("Сначала выбери cloud slot и создай его preview"));
        return;
    }
    const SourceRef& source = accepted_->plan().source();
    if (source.kind() != "cloud" || source.locator() != file->name) {
        report_failure(tr("Выбранный cloud slot не совпадает с preview; WriteFile не выполнялся"));
        return;
    }
    // Without a callback this check is skipped. A callback that returns no plan counts as a
    // mismatch, the same as a different plan, and the preview is dropped so the upload button
    // closes.
    if (current_plan_) {
        // A preview of another staged state must never reach the cloud.
        const auto plan = current_plan_();
        if (!plan || *plan != accepted_->plan()) {
            accepted_.reset();
            update_buttons();
            report_failure(tr("Preview устарел после изменения формы; создай его заново"));
            return;
        }
    }
    if (!backup_dir_) {
        report_failure(tr("Папка backup не задана"));
        return;
    }
    clear_error();
    start_operation({.service = service_,
                     .mode = CloudMode::upload,
                     .transport = transport_,
                     .file = *file,
                     .prepared = accepted_,
                     .backup_dir = *backup_dir_});
}

// Returns a copy, so the caller keeps the file even if the list is replaced. Row numbers index
// files() directly because the table shows the model without a sorting layer; adding one would
// require mapping the index back first.
std::optional<CloudFile> CloudView::selected_file() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.size() != 1 || rows.front().row() >= static_cast<int>(files().size())) {
        return std::nullopt;
    }
    return files()[static_cast<std::size_t>(rows.front().row())];
}

// The flag and the buttons change before the signal, so a listener that reacts to busy_changed
// sees the new state.
void CloudView::set_busy(bool busy) {
    busy_ = busy;
    update_buttons();
    Q_EMIT busy_changed(busy);
}

// Ignored during an operation of the view's own. A listener that answers busy_changed(true) by
// calling this therefore cannot leave external_busy_ set after the operation ends.
void CloudView::set_external_busy(bool busy) {
    if (busy_) {
        return;
    }
    external_busy_ = busy;
    update_buttons();
}

// For errors that come from outside the view: unlike report_failure it does not emit
// operation_failed, so the caller is not told of its own error.
void CloudView::set_error(const QString& text) {
    error_->setText(text);
    error_->show();
    progress_->setText(tr("Cloud operation остановлена"));
}

void CloudView::clear_error() {
    error_->clear();
    error_->hide();
}

// Does nothing while an operation runs, because the worker is using the same session. Otherwise
// transport_ is emptied at once and the buttons close, although the close itself still goes on in
// the background.
void CloudView::close_transport() {
    if ((operation_ && !operation_->isFinished()) || !transport_) {
        return;
    }
    close_session(std::exchange(transport_, nullptr));
    update_buttons();
}

// The flag comes first because signals handled later depend on it: on_transport then closes a
// session that arrives late, and on_finished closes the one in use. The wait blocks the calling
// thread for at most close_wait_ms_.
void CloudView::shut_down() {
    shutting_down_ = true;
    slow_connect_->stop();
    // Operations have no cancellation point; one still running closes its session when it ends.
    if (operation_ && !operation_->wait(QDeadlineTimer(close_wait_ms_))) {
        return;
    }
    // The worker has ended, but its signals may still be queued. If the session has not been
    // delivered yet this call finds nothing, and on_transport closes it on arrival.
    close_transport();
}

// Waiting for the latest task covers the earlier ones too, since each waits for the one before it.
// False means the time ran out with a close still pending.
bool CloudView::wait_closed(int timeout_ms) {
    return closer_.isNull() || closer_->wait(QDeadlineTimer(timeout_ms));
}

// Each close waits for the previous one through a chain of futures. With closes A and then B, the
// task of B waits for A, and a connection started afterwards waits for B. The calling thread is
// not blocked.
void CloudView::close_session(CloudSessionPtr session) {
    auto done = std::make_shared<std::promise<void>>();
    // Stores this close's future and takes out the previous one in a single step; that one is
    // empty for the first close.
    std::shared_future<void> previous = std::exchange(last_close_, done->get_future().share());
    auto* task = new BackgroundTask([session = std::move(session), done, previous]() mutable {
        if (previous.valid()) {
            previous.wait();
        }
        session->close();
        session.reset();  // here, not where the task is deleted
        // Set last, after the session reference is gone, so a waiting connection starts only when
        // this task has finished with the session.
        done->set_value();
        return QVariant();
    });
    closer_ = task;
    // Marks this close so that only the newest reports. If closes 1 and 2 overlap, the end of 1
    // compares 1 with 2 and stays silent, and closed() is emitted when 2 ends.
    const std::uint64_t generation = ++close_generation_;
    connect(task, &QThread::finished, task, &QObject::deleteLater);
    // Not `closer_ == task`: the deletion can come first, which clears `closer_`, and the end of
    // the last close would then go unreported.
    connect(task, &QThread::finished, this, [this, generation] {
        if (generation == close_generation_) {
            closer_ = nullptr;
            Q_EMIT closed();
        }
    });
    task->start();
}

// Expects that no operation is running; callers check busy_ first. The worker has no parent and is
// deleted through on_finished. Leftovers of the previous operation are cleared so that they cannot
// be reported as the outcome of this one.
void CloudView::start_operation(CloudOperationInputs inputs) {
    auto* worker = new CloudOperationWorker(std::move(inputs));
    operation_ = worker;
    result_.reset();
    failure_.reset();
    connect(worker, &CloudOperationWorker::progress, this, &CloudView::show_progress);
    connect(worker, &CloudOperationWorker::helper_found, this,
            [this](const QString& path) { helper_path_ = std_path(path); });
    connect(worker, &CloudOperationWorker::transport_ready, this, &CloudView::on_transport);
    // The outcome is only stored here and is handled in on_finished, once the view is no longer
    // busy. The comparison drops a result from a worker that is not the current one.
    connect(worker, &CloudOperationWorker::completed, this, [this, worker](const CloudResult& result) {
        if (operation_ == worker) {
            result_ = result;
        }
    });
    connect(worker, &CloudOperationWorker::failed, this, [this, worker](const QString& text) {
        if (operation_ == worker) {
            failure_ = core_failure_text(CoreFailure::cloud, text);
        }
    });
    // finished is queued after completed or failed, so the outcome is already stored when
    // on_finished looks for it.
    connect(worker, &QThread::finished, this, [this, worker] { on_finished(worker); });
    set_busy(true);
    worker->start();
}

void CloudView::show_progress(const QString& text) {
    progress_->setText(text);
    Q_EMIT operation_progress(text);
}

// A session that arrives during shutdown is closed at once instead of being kept. Otherwise it
// becomes the view's session, and the timer stops so its text cannot claim that the connection is
// still pending.
void CloudView::on_transport(CloudSessionPtr session) {
    if (shutting_down_) {
        close_session(std::move(session));
        return;
    }
    transport_ = std::move(session);
    slow_connect_->stop();
    update_buttons();
}

// Checks the state again because the timeout may be handled after the connection has succeeded or
// another operation has begun.
void CloudView::on_slow_connect() {
    if (operation_ && operation_->mode() == CloudMode::list && !transport_) {
        status_->setText(tr(
            "Steam Cloud: всё ещё подключаюсь… Проверь, что клиент Steam запущен и вошёл в аккаунт. Список "
            "появится, как только Steam ответит; можно закрыть вкладку и вернуться позже."));
    }
}

// The worker is scheduled for deletion even if it is no longer the current one; all other steps
// apply to the current worker only. operation_ is cleared before set_busy, so listeners find no
// operation left.
void CloudView::on_finished(CloudOperationWorker* worker) {
    worker->deleteLater();
    if (operation_ != worker) {
        return;
    }
    operation_ = nullptr;
    slow_connect_->stop();
    set_busy(false);
    // The end first, then the outcome: what the user reads last is how the operation ended.
    show_progress(tr("Cloud operation завершена"));
    // Both are taken out of the members before any handler runs. The handlers emit signals, and a
    // listener that starts a new operation would reset the members while they were still being
    // read.
    const auto failure = std::exchange(failure_, std::nullopt);
    const auto result = std::exchange(result_, std::nullopt);
    if (failure) {
        report_failure(*failure);
    } else if (result) {
        on_result(*result);
    }
    // Completes a shut_down that ran out of time: the operation has now ended, so the session can
    // be closed.
    if (shutting_down_) {
        close_transport();
    }
}

void CloudView::on_result(const CloudResult& result) {
    std::visit(
        [this](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // The type is chosen at compile time. The last branch takes whatever is left, which is
            // the upload receipt, so a new result type needs its own branch before it.
            if constexpr (std::is_same_v<T, std::vector<CloudFile>>) {
                on_files(value);
            } else if constexpr (std::is_same_v<T, CloudSnapshot>) {
                on_snapshot(value);
            } else {
                on_receipt(value);
            }
        },
        result);
}

// Taken by value because the list is filtered in place. The model gets a copy, and the same
// filtered list then goes out with files_ready.
void CloudView::on_files(std::vector<CloudFile> files) {
    std::erase_if(files, [](const CloudFile& file) { return !is_cloud_save_name(file.name); });
    // Cleared by hand because a model reset empties the selection without emitting
    // selectionChanged, so selection_changed cannot be relied on to do it.
    snapshot_.reset();
    accepted_.reset();
    model_->set_files(files);
    table_->clearSelection();
    status_->setText(files.empty() ? tr("Steam Cloud: подключено · 0 Data/*.sav (список пуст)")
                                   : tr("Steam Cloud: подключено · %1 Data/*.sav").arg(files.size()));
    update_buttons();
    Q_EMIT files_ready(files);
}

// A new download makes any accepted preview obsolete, so upload stays closed until set_prepared
// accepts one made afterwards.
void CloudView::on_snapshot(const CloudSnapshot& snapshot) {
    snapshot_ = snapshot;
    accepted_.reset();
    const SaveInfo& info = snapshot.info();
    result_label_->setText(tr("Cloud snapshot: %1; CRC=%2; SHA256 %3")
                               .arg(qt(snapshot.name()),
                                    info.crc_ok ? QStringLiteral("OK") : QStringLiteral("FAIL"),
                                    qt(info.sha256)));
    status_->setText(tr("Cloud save скачан и проанализирован; staged preview ещё не создан"));
    update_buttons();
    Q_EMIT snapshot_ready(snapshot);
}

void CloudView::on_receipt(const CloudReceipt& receipt) {
    // A second write of the same preview is impossible.
    accepted_.reset();
    update_buttons();
    const QString backup = qt_path(receipt.backup_path());
    const QString recovery = qt_path(receipt.recovery_path());
    // Only "verified" counts as success. Any other status is shown as uncertain: the write was
    // sent but not confirmed, so the user gets the reason and both recovery paths instead of a
    // retry.
    if (receipt.status() == "verified") {
        result_label_->setText(
            tr("Cloud verified: persisted=true и read-back SHA совпали. Original backup: %1; "
               "recovery: %2")
                .arg(backup, recovery));
        status_->setText(tr("Cloud: verified"));
    } else {
        result_label_->setText(
            tr("Cloud uncertain: WriteFile уже отправлен, но результат не подтверждён. "
               "Причина: %1. Original backup: %2; recovery: %3. Повторный WriteFile запрещён.")
                .arg(qt(receipt.reason().value_or(std::string())), backup, recovery));
        status_->setText(tr("Cloud: uncertain — требуется reconciliation"));
    }
    Q_EMIT upload_ready(receipt);
}

// Serves refusals made before a worker starts as well as failures of a finished one, which is why
// the status text leaves open whether a write was begun.
void CloudView::report_failure(const QString& text) {
    status_->setText(tr("Cloud operation не выполнена; WriteFile мог не запускаться"));
    error_->setText(text);
    error_->show();
    Q_EMIT operation_failed(text);
}

// Snapshot and preview belong to one remote file, so any change of selection drops both. Selecting
// the earlier row again does not bring them back.
void CloudView::selection_changed() {
    snapshot_.reset();
    accepted_.reset();
    update_buttons();
}

void CloudView::update_buttons() {
    const bool idle = !blocked();
    if (!idle) {
        // Disabling the focused control would make Qt move the focus on, possibly out of the view,
        // and the view's shortcuts would stop responding. The focus therefore moves to the view
        // itself before the controls are disabled.
        if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && isAncestorOf(focus)) {
            setFocus(Qt::OtherFocusReason);
        }
    }
    refresh_->setEnabled(idle);
    table_->setEnabled(idle);
    // Download needs a session and one selected row; upload needs a session and an accepted
    // preview, which set_prepared grants only for the selected file.
    download_->setEnabled(idle && transport_ && selected_file());
    upload_->setEnabled(idle && transport_ && accepted_);
}

}  // namespace tarvelle
