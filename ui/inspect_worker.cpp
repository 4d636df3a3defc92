/*
 * Reads a save and gathers the service's inspection into one snapshot, which the thread class
 * hands over by signal, or a failure text in its place. The snapshot is filled while mutable and
 * returned as a pointer to const.
 */
#include "ui/inspect_worker.hpp"

#include "core/storage/storage.hpp"

namespace tarvelle {

SnapshotPtr inspect_local_file(const EditorService& service, const std::filesystem::path& path) {
    auto snapshot = std::make_shared<LocalSnapshot>();
    snapshot->path = path;
    snapshot->data = read_save_file(path);
    auto result = service.inspect_result(
        snapshot->data,
        {.with_inventory = true, .source_name = path.filename().string(), .catalog_source = path});
    // source_kind and locator keep their defaults, so the snapshot counts as local.
    snapshot->info = std::move(result.info);
    snapshot->format_id = std::move(result.format_id);
    snapshot->format_title = std::move(result.format_title);
    snapshot->release_id = std::move(result.release_id);
    snapshot->edition = std::move(result.edition);
    snapshot->capabilities = std::move(result.capabilities);
    snapshot->catalog = std::move(result.catalog);
    snapshot->game_catalog = std::move(result.game_catalog);
    return snapshot;
}

InspectWorker::InspectWorker(ServicePtr service, std::filesystem::path path, QObject* parent)
    : QThread(parent), service_(std::move(service)), path_(std::move(path)) {
    // A queued signal can carry the pointer to another thread only if its type is registered with
    // Qt.
    qRegisterMetaType<SnapshotPtr>();
}

void InspectWorker::run() {
    try {
        Q_EMIT completed(inspect_local_file(*service_, path_));
    } catch (const std::exception& error) {
        Q_EMIT failed(QString::fromStdString(failure_text(error)));
    } catch (...) {
        Q_EMIT failed(QStringLiteral("Error: unknown failure"));
    }
}

}  // namespace tarvelle
