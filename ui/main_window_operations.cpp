// The operation half of the window: previews, writes and replaces, each on its own worker, one at a
// time. The window decides; the workers only call the editor service.

#include <QCloseEvent>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/platform/platforms.hpp"
#include "ui/background_task.hpp"
#include "ui/backups_view.hpp"
#include "ui/changes_view.hpp"
#include "ui/main_window.hpp"
#include "ui/qt_paths.hpp"
#include "ui/translation.hpp"

namespace tarvelle {

namespace fs = std::filesystem;

namespace {

// "{name without suffix}-edited{suffix}" beside the source; ".sav" when the source has no suffix.
fs::path default_destination(const fs::path& source) {
    // The last suffix alone is split off: "/saves/slot1.sav" becomes "/saves/slot1-edited.sav",
    // "/saves/a.b.sav" becomes "/saves/a.b-edited.sav", and "/saves/slot" becomes
    // "/saves/slot-edited.sav".
    const fs::path suffix = source.has_extension() ? source.extension() : fs::path(".sav");
    return source.parent_path() / (source.stem().string() + "-edited" + suffix.string());
}

}  // namespace

// Derives each button and view state anew from the staged edits, the prepared edit, the snapshot
// and busy(). Nothing here is remembered between calls, so whoever changes one of those has to
// call it again, and calling it twice does no harm.
void MainWindow::_update_action_buttons() {
    const bool can_preview = edit_actions_ && staging_.has_staged_changes();
    const bool can_write = prepared_.has_value();
    const bool can_replace = can_write && snapshot_ && snapshot_->source_kind == "local";
    const bool running = busy();
    preview_button_->setEnabled(can_preview && !running);
    // Saving needs less than previewing: a prepared edit is enough, and with only staged changes
    // _save_one_click runs the preview itself.
    save_button_->setEnabled((can_preview || can_write) && !running);
    changes_view_->set_actions_enabled(can_preview, can_write, can_replace, running);
    backups_view_->set_busy(running);
    // The cloud tab is locked from outside only for a worker in the window's own slot. Its own
    // work reaches the window through cloud_busy_ and must not come back to it as somebody else's.
    cloud_view_->set_external_busy(!operation_.isNull() && !cloud_view_->is_busy());
    busy_indicator_->setVisible(running);
}

// Sets the half of busy() that has no worker in operation_. While it is true, previews, writes and
// restores are refused as well.
void MainWindow::_on_cloud_busy(bool busy) {
    cloud_busy_ = busy;
    _update_action_buttons();
}

// The common end of refusals and failures: the message goes to the window and to three views, and
// operation_failed is emitted. The slot, the prepared edit and a pending write stay as they are,
// so callers clean up and return themselves.
void MainWindow::_show_operation_error(const QString& message) {
    status_->setText(tr("Операция не выполнена"));
    error_->setText(message);
    error_->show();
    changes_view_->set_error(message);
    backups_view_->set_error(message);
    cloud_view_->set_error(message);
    Q_EMIT operation_failed(message);
}

// Touches the status line only and emits no operation_failed, because the running operation goes
// on and its views should not show an error.
void MainWindow::refuse_while_busy() {
    status_->setText(tr("Дождись завершения текущей операции"));
}

// The message box runs its own event loop, so workers can finish and the staged state can change
// before it returns. Callers therefore repeat their checks after a yes. Any answer but Yes counts
// as a refusal.
bool MainWindow::confirm(const QString& title, const QString& text) {
    if (options_.confirm) {
        return options_.confirm(this, title, text);
    }
    return QMessageBox::warning(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// An empty result means the error is already on screen, so callers just return. The catch is wide
// because building the plan can throw more than one kind of exception.
std::optional<EditPlan> MainWindow::current_plan_or_error() {
    try {
        return staging_.build_plan();
    } catch (const std::exception& error) {
        _show_operation_error(core_failure_text(CoreFailure::edit, QString::fromUtf8(error.what())));
        return std::nullopt;
    }
}

// Requires prepared_ to be set, as it is dereferenced without a check. The two ways to fail
// differ: a plan that cannot be built leaves the preview in place, while a plan that differs
// discards it.
bool MainWindow::prepared_is_current() {
    const auto plan = current_plan_or_error();
    if (!plan) {
        return false;
    }
    // The plan is rebuilt and compared by content, so an edit that was staged and then undone
    // still matches its preview.
    if (prepared_->plan() != *plan) {
        invalidate_preview(tr("staged форма изменилась после preview"));
        _show_operation_error(tr("Preview устарел после изменения формы; создай его заново"));
        return false;
    }
    return true;
}

// The option replaces the platform's directories as a whole; the two lists are not merged. The
// call without a prefix is the free function, not the option field.
std::vector<fs::path> MainWindow::window_backup_dirs() const {
    return options_.backup_dirs.empty() ? backup_dirs() : options_.backup_dirs;
}

// Empty when no directory is configured. The writes turn that into an error before they create a
// worker, so none starts without a place for its backup.
std::optional<fs::path> MainWindow::first_backup_dir() const {
    const std::vector<fs::path> dirs = window_backup_dirs();
    if (dirs.empty()) {
        return std::nullopt;
    }
    return expand_user(dirs.front());
}

// Requires a snapshot, which is dereferenced here. Destination and backup directory are left unset
// for the caller to fill in where the mode needs them.
OperationInputs MainWindow::operation_inputs(OperationMode mode, const EditPlan& plan) const {
    return OperationInputs{.service = service_,
                           .mode = mode,
                           .data = std::shared_ptr<const Bytes>(snapshot_, &snapshot_->data),
                           .plan = plan,
                           .source = snapshot_->path,
                           .catalog = snapshot_->catalog,
                           .game_catalog = snapshot_->game_catalog};
}

// Callers connect their result signals before this, since the thread runs when it returns. The
// slot is filled before the start, so busy() is already true for the caller; _save_one_click
// relies on that to learn whether a preview began.
void MainWindow::occupy_slot(QThread* worker, const QString& kind) {
    worker->setParent(this);
    operation_ = worker;
    operation_kind_ = kind;
    // The handler gets the worker's own pointer, because by the time the thread ends the slot may
    // belong to another one.
    connect(worker, &QThread::finished, this, [this, worker] { on_operation_finished(worker); });
    changes_view_->set_busy(true);
    _update_action_buttons();
    worker->start();
}

void MainWindow::start_operation(OperationWorker* worker, const QString& kind) {
    // Apply and replace report through the same signal, so the mode is captured by value to tell
    // on_apply_result which of the two has ended.
    const OperationMode mode = worker->mode();
    connect(worker, &OperationWorker::preview_ready, this, &MainWindow::on_preview_result);
    connect(worker, &OperationWorker::apply_ready, this,
            [this, mode](const ExportReceipt& receipt) { on_apply_result(receipt, mode); });
    connect(worker, &OperationWorker::failed, this, [this](const QString& message) {
        on_operation_failure(core_failure_text(CoreFailure::operation, message));
    });
    connect(worker, &OperationWorker::progress, this, &MainWindow::on_operation_progress);
    occupy_slot(worker, kind);
}

// Runs for each worker, including one that has already lost the slot. When a preview hands over to
// its write, operation_ is the write's worker by the time the preview's thread ends, so the slot
// stays taken and only the old worker is deleted.
void MainWindow::on_operation_finished(QThread* worker) {
    // A preview that handed over to its write no longer holds the slot.
    if (operation_ == worker) {
        operation_ = nullptr;
        operation_kind_.clear();
    }
    worker->deleteLater();
    // Passes busy() rather than false, as a following write or the cloud may still be running.
    changes_view_->set_busy(busy());
    backups_view_->set_busy(busy());
    _update_action_buttons();
}

void MainWindow::on_operation_progress(const QString& message) {
    status_->setText(message);
    changes_view_->set_progress(message);
    backups_view_->set_progress(message);
}

// Drops whatever was to follow the preview. Otherwise a write or upload requested before the
// failure would start after some later, unrelated preview.
void MainWindow::on_operation_failure(const QString& message) {
    pending_write_.reset();
    pending_cloud_upload_ = false;
    // The kind of failure is recognised by its text, case-sensitively, so rewording those messages
    // changes which failures discard the preview. Other failures keep it, and the write can be
    // tried again.
    if (message.contains(QLatin1String("SHA256")) || message.contains(QStringLiteral("Источник изменился"))) {
        invalidate_preview(tr("source SHA изменился"));
    }
    _show_operation_error(message);
}

// Returns no result: on success the slot is taken when it returns, on a refusal it is not. Callers
// that need to know ask busy() afterwards.
void MainWindow::_start_preview() {
    if (busy()) {
        refuse_while_busy();
        return;
    }
    const auto plan = current_plan_or_error();
    if (!plan) {
        return;
    }
    // Dropped only once the new plan exists, so a plan that cannot be built leaves the earlier
    // preview usable.
    drop_prepared();
    changes_view_->clear_error();
    changes_view_->set_progress(tr("Запуск preview…"));
    status_->setText(tr("Preview: подготовка…"));
    start_operation(new OperationWorker(operation_inputs(OperationMode::preview, *plan)),
                    QStringLiteral("preview"));
}

// Accepts the result only if the staged state is still what the worker was given, then either
// stops there or goes on to the upload or write that _save_one_click asked for. The preview's
// thread may still hold the slot at this point.
void MainWindow::on_preview_result(const PreparedEdit& prepared) {
    std::optional<EditPlan> plan;
    try {
        plan = staging_.build_plan();
    } catch (const std::exception& error) {
        on_operation_failure(core_failure_text(CoreFailure::edit, QString::fromUtf8(error.what())));
        return;
    }
    if (prepared.plan() != *plan) {
        // Goes through on_operation_failure rather than only showing the error, so that a pending
        // write or upload is cancelled too.
        on_operation_failure(tr("Staged форма изменилась во время preview; повтори preview"));
        return;
    }
    prepared_ = prepared;
    changes_view_->set_preview(prepared);
    cloud_view_->set_prepared(prepared);
    error_->clear();
    error_->hide();
    Q_EMIT preview_ready(prepared);
    if (pending_cloud_upload_) {
        // Cleared before the question is asked, so a declined upload is not offered again by the
        // next preview.
        pending_cloud_upload_ = false;
        // The upload takes over from the preview, which gives up its slot first.
        operation_ = nullptr;
        _update_action_buttons();
        confirm_and_start_cloud_upload();
        return;
    }
    if (pending_write_) {
        // The write takes the slot over at once, so the window never looks idle in between.
        operation_ = nullptr;
        // _start_apply refuses while busy() is true, which is why the slot had to be emptied
        // first. It also needs prepared_, set above.
        continue_write();
        return;
    }
    status_->setText(tr("Проверено; можно сохранить"));
    _update_action_buttons();
}

// One button for the whole chain: with a prepared edit it goes straight to the write or upload,
// otherwise it starts a preview and leaves a note of what on_preview_result should do next.
void MainWindow::_save_one_click() {
    if (busy()) {
        refuse_while_busy();
        return;
    }
    if (!snapshot_) {
        _show_operation_error(tr("Сначала открой сейв"));
        return;
    }
    if (snapshot_->is_cloud()) {
        // A cloud save is never written to a local destination from here, so a destination left
        // from before must not be picked up after the preview.
        pending_write_.reset();
        // Here "Сохранить" overwrites the remote file rather than writing a copy: it asks first.
        if (prepared_) {
            confirm_and_start_cloud_upload();
            return;
        }
        _start_preview();
        // True only if the preview really started. Setting it after the start is early enough,
        // because the worker's result arrives through the event loop and cannot be handled before
        // this function returns.
        pending_cloud_upload_ = busy();
        return;
    }
    QString text = changes_view_->destination_edit()->text().trimmed();
    if (text.isEmpty()) {
        text = qt_path(default_destination(snapshot_->path));
        // Put into the field so the user sees where the copy goes; a later save then reads it from
        // there.
        changes_view_->set_destination(text);
    }
    const fs::path destination = expand_user(std_path(text));
    if (destination.is_relative()) {
        _show_operation_error(tr("Путь копии должен быть абсолютным: %1").arg(text));
        return;
    }
    // Set before the branch because both paths use it: continue_write takes it at once, or
    // on_preview_result finds it later.
    pending_write_ = destination;
    status_->setText(tr("Сохраняю…"));
    if (prepared_) {
        continue_write();
        return;
    }
    _start_preview();
    if (!busy()) {
        // The preview did not start; its refusal is on screen.
        pending_write_.reset();
    }
}

// Empties the pending destination before using it, so a refusal in _start_apply leaves nothing
// behind for a later preview to write. Without a pending destination it does nothing.
void MainWindow::continue_write() {
    const auto destination = std::exchange(pending_write_, std::nullopt);
    if (destination) {
        _start_apply(qt_path(*destination));
    }
}

// Takes the destination from the field, or asks when the field is blank; cancelling that dialog
// ends the call without an error. Whether the preview is still current is left to _start_apply.
void MainWindow::_choose_and_start_apply() {
    if (!prepared_) {
        _show_operation_error(tr("Сначала создай preview; запись без него запрещена"));
        return;
    }
    if (snapshot_ && snapshot_->is_cloud()) {
        confirm_and_start_cloud_upload();
        return;
    }
    QString destination = changes_view_->destination_edit()->text().trimmed();
    if (destination.isEmpty()) {
        const auto chosen = changes_view_->choose_output();
        if (!chosen) {
            return;
        }
        destination = *chosen;
    }
    _start_apply(destination);
}

// Repeats checks its callers may have made, as it can also be called directly. All of them come
// before the worker is created, so a refusal never takes the slot.
void MainWindow::_start_apply(const QString& destination_text, const QString& backup_dir_text) {
    if (busy()) {
        refuse_while_busy();
        return;
    }
    if (!prepared_) {
        _show_operation_error(tr("Сначала создай preview; запись без него запрещена"));
        return;
    }
    if (!snapshot_) {
        _show_operation_error(tr("Нет текущего snapshot для apply"));
        return;
    }
    if (snapshot_->is_cloud()) {
        confirm_and_start_cloud_upload();
        return;
    }
    if (!prepared_is_current()) {
        return;
    }
    const QString trimmed = destination_text.trimmed();
    const fs::path destination = expand_user(std_path(trimmed));
    // Relative to the working directory of the process, which the user never sees.
    if (trimmed.isEmpty() || destination.is_relative()) {
        _show_operation_error(tr("Путь копии должен быть абсолютным: %1").arg(trimmed));
        return;
    }
    // A blank argument falls back to the first backup directory; anything else is used instead of
    // it.
    const auto backup_dir = backup_dir_text.trimmed().isEmpty()
                                ? first_backup_dir()
                                : std::optional(expand_user(std_path(backup_dir_text.trimmed())));
    if (!backup_dir) {
        _show_operation_error(tr("Папка backup не задана"));
        return;
    }
    // The plan comes from the prepared edit, which prepared_is_current has just found equal to the
    // staged one.
    OperationInputs inputs = operation_inputs(OperationMode::apply, prepared_->plan());
    inputs.destination = destination;
    inputs.backup_dir = backup_dir;
    auto* worker = new OperationWorker(std::move(inputs));
    worker->set_prepared(*prepared_);
    changes_view_->set_destination(qt_path(destination));
    changes_view_->set_progress(tr("Запуск local export…"));
    status_->setText(tr("Сохранение копии…"));
    start_operation(worker, QStringLiteral("apply"));
}

void MainWindow::_confirm_and_start_replace() {
    // Shows its own reason and returns true when the replace must not go on. It is kept as a
    // lambda because the same checks run before and after the question.
    const auto refused = [this]() -> bool {
        if (busy()) {
            refuse_while_busy();
            return true;
        }
        if (!prepared_) {
            _show_operation_error(tr("Сначала создай preview; запись без него запрещена"));
            return true;
        }
        if (!snapshot_) {
            _show_operation_error(tr("Нет текущего snapshot для replace"));
            return true;
        }
        if (snapshot_->source_kind != "local") {
            _show_operation_error(tr("Замена исходного слота доступна только для desktop local save"));
            return true;
        }
        return !prepared_is_current();
    };
    if (refused()) {
        return;
    }
    const QString text = QStringList{tr("Файл будет заменён напрямую:"), qt_path(snapshot_->path), QString(),
                                     tr("Перед заменой создаётся проверяемый backup. Закрой игру и Steam "
                                        "Cloud, затем подтверди действие.")}
                             .join(QLatin1Char('\n'));
    if (!confirm(tr("Заменить исходный слот?"), text)) {
        return;
    }
    // The question may have been open for a while.
    if (refused()) {
        return;
    }
    const auto backup_dir = first_backup_dir();
    if (!backup_dir) {
        _show_operation_error(tr("Папка backup не задана"));
        return;
    }
    // No destination is set: a replace writes to the source path that operation_inputs has already
    // filled in.
    OperationInputs inputs = operation_inputs(OperationMode::replace, prepared_->plan());
    inputs.backup_dir = backup_dir;
    auto* worker = new OperationWorker(std::move(inputs));
    worker->set_prepared(*prepared_);
    changes_view_->set_progress(tr("Запуск замены исходного слота…"));
    status_->setText(tr("Замена исходного слота…"));
    start_operation(worker, QStringLiteral("replace"));
}

void MainWindow::on_apply_result(const ExportReceipt& receipt, OperationMode mode) {
    // A preview serves for one write. The next save has to start with a new one, as prepared_ is
    // empty from here on.
    drop_prepared();
    if (mode == OperationMode::replace) {
        changes_view_->mark_replaced(receipt);
        status_->setText(tr("Исходный слот заменён: %1").arg(qt_path(receipt.output_path)));
    } else {
        changes_view_->mark_applied(receipt);
        status_->setText(tr("Сохранено: %1 · бэкап исходного сделан").arg(qt_path(receipt.output_path)));
    }
    error_->clear();
    error_->hide();
    // The new file belongs in the library now, not at the next search; so does its backup.
    slot_list_->refresh();
    backups_view_->refresh();
    Q_EMIT apply_ready(receipt);
    // The worker still holds the slot while its result is handled, so the buttons stay locked
    // until on_operation_finished releases it.
    _update_action_buttons();
}

// The upload runs inside the cloud tab and never enters operation_. The window counts as busy
// during it only through _on_cloud_busy.
void MainWindow::start_cloud_upload() {
    if (busy()) {
        refuse_while_busy();
        return;
    }
    if (!prepared_) {
        _show_operation_error(tr("Сначала создай preview cloud-сейва"));
        return;
    }
    if (!prepared_is_current()) {
        return;
    }
    status_->setText(tr("Cloud upload: подготовка…"));
    cloud_view_->start_upload();
}

// The way to an upload for a one-click save, the apply button and a direct _start_apply on a cloud
// snapshot, so each of them asks before overwriting. The checks before the question spare the user
// a confirmation that would lead nowhere.
void MainWindow::confirm_and_start_cloud_upload() {
    const auto refused = [this] {
        if (busy()) {
            refuse_while_busy();
            return true;
        }
        if (!prepared_ || !snapshot_) {
            _show_operation_error(tr("Сначала создай preview; запись без него запрещена"));
            return true;
        }
        return !prepared_is_current();
    };
    if (refused()) {
        return;
    }
    // Names the remote file by its locator; without one, the snapshot's path is shown instead.
    const QString remote = QString::fromStdString(snapshot_->locator.value_or(snapshot_->path.string()));
    const QString text =
        QStringList{tr("Сейв в Steam Cloud будет перезаписан:"), remote, QString(),
                    tr("Перед записью создаются локальные копии для восстановления: прежний сейв "
                       "из облака и загружаемый. Закрой игру, затем подтверди действие.")}
            .join(QLatin1Char('\n'));
    // The question may have been open for a while.
    if (!confirm(tr("Перезаписать сейв в Steam Cloud?"), text) || refused()) {
        return;
    }
    start_cloud_upload();
}

void MainWindow::_on_cloud_snapshot_ready(const CloudSnapshot& snapshot) {
    // The window is only waiting to close, so a snapshot that arrives late is not shown.
    if (close_when_idle_) {
        return;
    }
    render_snapshot(snapshot.local());
    // Sends snapshot_ and not the argument, so it has to come after the rendering.
    Q_EMIT analysis_ready(snapshot_);
    status_->setText(tr("Cloud snapshot готов: %1; выбери изменения и создай preview")
                         .arg(QString::fromStdString(snapshot.name())));
}

void MainWindow::_on_cloud_upload_ready(const CloudReceipt& receipt) {
    // Any status other than "verified" is treated as uncertain. Both outcomes discard the preview,
    // so the same prepared edit is not uploaded a second time without a new one.
    const bool verified = receipt.status() == "verified";
    invalidate_preview(verified ? tr("preview уже загружен в Steam Cloud")
                                : tr("загрузка в Steam Cloud не подтверждена; нужен новый preview"));
    status_->setText(verified ? tr("Cloud: verified") : tr("Cloud: uncertain — требуется reconciliation"));
    error_->clear();
    error_->hide();
    // The previous cloud bytes are kept as a backup now.
    backups_view_->refresh();
    Q_EMIT cloud_apply_ready(receipt);
    _update_action_buttons();
}

// Shares the workers' failure path, so a source mismatch reported by the cloud discards the
// preview as well.
void MainWindow::_on_cloud_operation_failed(const QString& message) {
    on_operation_failure(message);
}

void MainWindow::_on_cloud_progress(const QString& message) {
    status_->setText(message);
}

void MainWindow::_choose_output() {
    if (const auto chosen = changes_view_->choose_output()) {
        changes_view_->set_destination(*chosen);
    }
}

// Depends on neither a snapshot nor a preview, since the record brings its own data source. Only a
// record with verified status is accepted.
void MainWindow::_start_restore(const BackupRecord& record, const QString& destination_text) {
    if (busy()) {
        refuse_while_busy();
        return;
    }
    if (record.status != BackupStatus::verified) {
        _show_operation_error(tr("Выбранный backup не прошёл проверку SHA256"));
        return;
    }
    const QString trimmed = destination_text.trimmed();
    const fs::path destination = expand_user(std_path(trimmed));
    if (trimmed.isEmpty() || destination.is_relative()) {
        _show_operation_error(tr("Путь копии должен быть абсолютным: %1").arg(trimmed));
        return;
    }
    backups_view_->set_progress(tr("Запуск restore…"));
    status_->setText(tr("Восстановление копии…"));
    start_restore_worker(record, destination);
}

void MainWindow::_start_restore_in_place(const BackupRecord& record) {
    // Captures by reference, which holds because it is called only inside this function. The
    // record cannot become busy or free by itself, but the slot can while the question is open,
    // hence the second call.
    const auto refused = [&] {
        if (busy()) {
            refuse_while_busy();
            return true;
        }
        if (record.status != BackupStatus::verified) {
            _show_operation_error(tr("Выбранный backup не прошёл проверку SHA256"));
            return true;
        }
        return false;
    };
    if (refused()) {
        return;
    }
    const QString text =
        QStringList{
            tr("Файл будет заменён копией из backup:"), QString::fromStdString(record.source_path), QString(),
            tr("Текущий файл сначала сохраняется в отдельный backup. Закрой игру и Steam Cloud, затем "
               "подтверди действие.")}
            .join(QLatin1Char('\n'));
    if (!confirm(tr("Откатить исходный слот?"), text) || refused()) {
        return;
    }
    backups_view_->set_progress(tr("Запуск отката исходного слота…"));
    status_->setText(tr("Восстановление исходного слота…"));
    // The missing destination is what makes the restore go back to the original slot;
    // start_restore_worker derives in_place from it.
    start_restore_worker(record, std::nullopt);
}

void MainWindow::start_restore_worker(const BackupRecord& record, std::optional<fs::path> destination) {
    // Taken before destination is moved into the worker, and captured by value because the receipt
    // arrives long after this function has returned.
    const bool in_place = !destination.has_value();
    auto* worker = new RestoreWorker(service_, record, std::move(destination), in_place);
    connect(worker, &RestoreWorker::progress, this, &MainWindow::on_operation_progress);
    connect(worker, &RestoreWorker::failed, this, [this](const QString& message) {
        on_operation_failure(core_failure_text(CoreFailure::restore, message));
    });
    connect(worker, &RestoreWorker::completed, this, [this, in_place](const RestoreReceipt& receipt) {
        if (in_place) {
            backups_view_->mark_in_place_restored(receipt);
            status_->setText(tr("Исходный слот восстановлен: %1").arg(qt_path(receipt.output_path)));
        } else {
            backups_view_->mark_restored(receipt);
            status_->setText(tr("Копия восстановлена: %1").arg(qt_path(receipt.output_path)));
        }
        error_->clear();
        error_->hide();
        // Either kind of restore leaves a file that the library should list now. The prepared edit
        // is not touched here.
        slot_list_->refresh();
        Q_EMIT restore_ready(receipt);
    });
    occupy_slot(worker, in_place ? QStringLiteral("restore_in_place") : QStringLiteral("restore"));
}

void MainWindow::_open_backup_folder(const QString& path) {
    const fs::path folder = expand_user(std_path(path));
    std::error_code error;
    // The overload with an error code returns false instead of throwing when the path cannot be
    // examined. A path to an ordinary file is refused as well.
    if (!fs::is_directory(folder, error)) {
        _show_operation_error(tr("Папка backup не существует: %1").arg(qt_path(folder)));
        return;
    }
    // False means the desktop could not be asked to open the folder, although the folder itself
    // exists.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qt_path(folder)))) {
        _show_operation_error(tr("Не удалось открыть папку backup: %1").arg(qt_path(folder)));
    }
}

}  // namespace tarvelle
