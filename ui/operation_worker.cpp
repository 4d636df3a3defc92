/*
 * Runs one editor operation on a separate thread and reports back through signals. The inputs are
 * fixed at construction, and run() picks the branch by mode: a preview emits the edit it prepared,
 * while apply and replace publish an edit that must be handed over before the thread starts.
 * Missing paths, a missing edit and service errors are all thrown and meet in one handler, which
 * turns them into the failed signal.
 */
#include "ui/operation_worker.hpp"

#include "core/base/errors.hpp"

namespace tarvelle {

OperationWorker::OperationWorker(OperationInputs inputs, QObject* parent)
    : QThread(parent), inputs_(std::move(inputs)) {
    // Signals from this thread reach interface objects through queued connections, which copy
    // their arguments, so Qt must know both types before the first signal is emitted.
    qRegisterMetaType<PreparedEdit>();
    qRegisterMetaType<ExportReceipt>();
}

const PreparedEdit& OperationWorker::plan_prepared() const {
    if (!prepared_) {
        throw SaveError(tr("Для apply отсутствует PreparedEdit").toStdString());
    }
    return *prepared_;
}

void OperationWorker::run() {
    try {
        const EditorService& service = *inputs_.service;
        switch (inputs_.mode) {
            case OperationMode::preview: {
                Q_EMIT progress(tr("Подготовка preview: проверка SHA и round-trip…"));
                PreparedEdit prepared = service.prepare(*inputs_.data, inputs_.plan,
                                                        {.source_name = inputs_.plan.source().locator(),
                                                         .catalog = inputs_.catalog,
                                                         .game_catalog = inputs_.game_catalog});
                Q_EMIT preview_ready(std::move(prepared));
                return;
            }
            case OperationMode::apply: {
                if (!inputs_.source || !inputs_.destination || !inputs_.backup_dir) {
                    throw SaveError(tr("Для apply нужны source, output и backup paths").toStdString());
                }
                const PreparedEdit& prepared = plan_prepared();
                Q_EMIT progress(tr("Создание backup, запись и read-back SHA…"));
                Q_EMIT apply_ready(
                    service.export_local(*inputs_.source, *inputs_.destination, prepared, *inputs_.backup_dir));
                return;
            }
            case OperationMode::replace: {
                // No destination is needed here, because the source itself is replaced. The paths
                // are checked before the service is asked to write anything.
                if (!inputs_.source || !inputs_.backup_dir) {
                    throw SaveError(tr("Для replace нужны source и backup paths").toStdString());
                }
                const PreparedEdit& prepared = plan_prepared();
                Q_EMIT progress(tr("Создание backup и атомарная замена исходного слота…"));
                Q_EMIT apply_ready(service.replace_local(*inputs_.source, prepared, *inputs_.backup_dir));
                return;
            }
        }
        // Each case above returns, so this is reached only by a mode value outside the enum.
        throw SaveError(tr("Неизвестный режим операции: %1").arg(static_cast<int>(inputs_.mode)).toStdString());
    } catch (const std::exception& error) {
        Q_EMIT failed(QString::fromStdString(failure_text(error)));
    } catch (...) {
        // An exception that left run() would end the process, so even one not derived from
        // std::exception is reported.
        Q_EMIT failed(QStringLiteral("Error: unknown failure"));
    }
}

}  // namespace tarvelle
