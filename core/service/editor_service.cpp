/*
 * Routes each editor operation either to a function injected at construction or to a default.
 * Inspection and preparation have no fixed default, because theirs is a method of the format
 * detected from the bytes, so those two members may stay empty and are tested on each call. The
 * storage, cloud and restore members are filled with a default when nothing is injected, so their
 * methods simply forward. Detection asks the service's own format list if it was given one,
 * otherwise the process-wide registry.
 */
#include "core/service/editor_service.hpp"

#include <utility>

#include "core/service/default_registry.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/xray/xray_container.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

// Callers name Fn explicitly: the injected std::function and the plain default function would
// otherwise deduce two different types.
template <typename Fn>
Fn or_default(Fn injected, Fn fallback) {
    return injected ? std::move(injected) : std::move(fallback);
}

ExportReceipt default_export(const fs::path& source, const fs::path& output, const PreparedEdit& prepared,
                             const fs::path& backup_dir) {
    return tarvelle::export_local(source, output, prepared, backup_dir);
}

ExportReceipt default_replace(const fs::path& source, const PreparedEdit& prepared,
                              const fs::path& backup_dir, const ReplaceOptions& options) {
    return tarvelle::replace_local(source, prepared, backup_dir, options);
}

// Packs the two loose arguments of UploadFn back into the options struct that the cloud
// transaction takes.
CloudReceipt default_upload(CloudTransport& worker, const PreparedEdit& prepared, const fs::path& backup_dir,
                            double persisted_timeout, const StageCallback& on_stage) {
    return tarvelle::upload_cloud(worker, prepared, backup_dir,
                                  {.persisted_timeout = persisted_timeout, .on_stage = on_stage});
}

// The visit picks the restore_backup overload for whichever alternative is held, a journal path or
// a listed record.
RestoreReceipt default_restore(const BackupRef& backup, const fs::path& output) {
    return std::visit([&](const auto& ref) { return tarvelle::restore_backup(ref, output); }, backup);
}

RestoreReceipt default_restore_in_place(const BackupRef& backup) {
    return std::visit([](const auto& ref) { return tarvelle::restore_in_place(ref); }, backup);
}

// None, not an empty registry, stands for "use the process-wide one". The given order becomes the
// detection order, and a repeated id makes add throw, so constructing the service fails.
std::optional<detail::FormatRegistry> own_formats(std::vector<SaveFormatPtr> formats) {
    if (formats.empty()) {
        return std::nullopt;
    }
    detail::FormatRegistry registry;
    for (auto& format : formats) {
        registry.add(std::move(format));
    }
    return registry;
}

}  // namespace

// inspect_fn_ and prepare_fn_ are stored as given, possibly empty; the other operations go through
// or_default and need no test before a call.
EditorService::EditorService(EditorServiceOptions options)
    : inspect_fn_(std::move(options.inspect_fn)),
      prepare_fn_(std::move(options.prepare_fn)),
      export_fn_(or_default<ExportFn>(std::move(options.export_fn), default_export)),
      replace_fn_(or_default<ReplaceFn>(std::move(options.replace_fn), default_replace)),
      upload_fn_(or_default<UploadFn>(std::move(options.upload_fn), default_upload)),
      restore_fn_(or_default<RestoreFn>(std::move(options.restore_fn), default_restore)),
      restore_in_place_fn_(
          or_default<RestoreInPlaceFn>(std::move(options.restore_in_place_fn), default_restore_in_place)),
      formats_(own_formats(std::move(options.formats))) {}

// The process-wide registry is consulted at call time, so a format registered after this service
// was built is still found. A list of the service's own is fixed at construction and never falls
// back to the global one.
SaveFormatPtr EditorService::detect_or_raise(ByteView data,
                                             const std::optional<std::string>& display_name) const {
    if (!formats_) {
        return tarvelle::detect_or_raise(data, display_name);
    }
    if (auto format = formats_->detect(data)) {
        return format;
    }
    throw formats_->error(data, display_name);
}

// Detection runs even with an injected inspection, because the format still supplies the id,
// title, capabilities and catalogs. Bytes that no format accepts therefore throw here in either
// case.
FormatInspection EditorService::inspect_result(ByteView data, const InspectRequest& options) const {
    // Detection and inspection decode the file once.
    const XRayDecodeScope decoded(options.with_inventory);
    // Both decode scopes must be open before detection and stay open through inspection, or the
    // two steps could not share one decode.
    const S2DecodeScope s2_decoded(data);
    const auto format = detect_or_raise(data, options.source_name);
    auto info = inspect_fn_ ? inspect_fn_(data, options.with_inventory)
                            : format->inspect(data, options.with_inventory);

    // With source_name "a.sav" and catalog_source "/games/a.sav" the search starts from the
    // second; with neither, the format is asked with no source at all.
    const std::optional<std::string> from = options.catalog_source
                                                ? std::optional<std::string>(options.catalog_source->string())
                                                : options.source_name;
    // Naming changes info in place and reads the catalog, so it has to come before both are moved
    // into the result.
    auto [catalog, game_catalog] = format->catalogs_for_source(from);
    if (catalog) {
        format->name_from_catalog(info, *catalog);
    }
    return FormatInspection{.format_id = format->id(),
                            .format_title = format->title(),
                            .info = std::move(info),
                            .release_id = format->release_id(),
                            .edition = format->edition(),
                            .capabilities = format->capabilities(),
                            .catalog = std::move(catalog),
                            .game_catalog = std::move(game_catalog)};
}

// Without an injected function this does the full work of inspect_result, catalog search and item
// naming included, and keeps only the info.
SaveInfo EditorService::inspect(ByteView data, const InspectRequest& options) const {
    if (inspect_fn_) {
        return inspect_fn_(data, options.with_inventory);
    }
    return inspect_result(data, options).info;
}

PreparedEdit EditorService::prepare(ByteView data, const EditPlan& plan,
                                    const PrepareContext& context) const {
    const BufferScope buffers;
    // Detection and preparation decode the source once.
    const XRayDecodeScope decoded(true);
    const S2DecodeScope s2_decoded(data);
    // An injected preparation skips detection, so it also receives bytes that no format would
    // accept; the context is not passed to it.
    if (prepare_fn_) {
        return prepare_fn_(data, plan);
    }
    return detect_or_raise(data, context.source_name)->prepare(data, plan, context);
}

ExportReceipt EditorService::export_local(const fs::path& source_path, const fs::path& output_path,
                                          const PreparedEdit& prepared, const fs::path& backup_dir) const {
    const BufferScope buffers;
    return export_fn_(source_path, output_path, prepared, backup_dir);
}

ExportReceipt EditorService::replace_local(const fs::path& source_path, const PreparedEdit& prepared,
                                           const fs::path& backup_dir, const ReplaceOptions& options) const {
    const BufferScope buffers;
    return replace_fn_(source_path, prepared, backup_dir, options);
}

CloudReceipt EditorService::upload_cloud(CloudTransport& worker, const PreparedEdit& prepared,
                                         const fs::path& backup_dir,
                                         const CloudUploadOptions& options) const {
    // Only the timeout and the stage callback reach the upload function; a new field in
    // CloudUploadOptions would need a wider UploadFn to get through.
    return upload_fn_(worker, prepared, backup_dir, options.persisted_timeout, options.on_stage);
}

RestoreReceipt EditorService::restore_local(const BackupRef& backup, const fs::path& output_path) const {
    return restore_fn_(backup, output_path);
}

RestoreReceipt EditorService::restore_in_place(const BackupRef& backup) const {
    return restore_in_place_fn_(backup);
}

}  // namespace tarvelle
