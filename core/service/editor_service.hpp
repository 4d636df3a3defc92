#pragma once
// The one object through which a front end reaches the editor: detection,
// inspection, verified preparation, and the hand-over of prepared edits and
// backups to safe storage and the cloud.
//
// Every outside boundary can be replaced at construction, so an embedding tool
// can run the whole flow over bytes and a cloud transport of its own:
//
//     const EditorService service({.upload_fn = my_upload});
//
// The service holds nothing that changes after construction; any thread may
// call it at any time, provided the injected operations are themselves safe to
// call from several threads.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/cloud/cloud_upload.hpp"
#include "core/formats/formats.hpp"
#include "core/model/edit_model.hpp"
#include "core/storage/storage.hpp"

namespace tarvelle {

// A backup named by its journal (inspected afresh) or an already listed record.
using BackupRef = std::variant<std::filesystem::path, BackupRecord>;

using InspectFn = std::function<SaveInfo(ByteView data, bool with_inventory)>;
using PrepareFn = std::function<PreparedEdit(ByteView data, const EditPlan& plan)>;
using ExportFn = std::function<ExportReceipt(
    const std::filesystem::path& source_path, const std::filesystem::path& output_path,
    const PreparedEdit& prepared, const std::filesystem::path& backup_dir)>;
using ReplaceFn =
    std::function<ExportReceipt(const std::filesystem::path& source_path, const PreparedEdit& prepared,
                                const std::filesystem::path& backup_dir, const ReplaceOptions& options)>;
using UploadFn = std::function<CloudReceipt(CloudTransport& worker, const PreparedEdit& prepared,
                                            const std::filesystem::path& backup_dir, double persisted_timeout,
                                            const StageCallback& on_stage)>;
using RestoreFn =
    std::function<RestoreReceipt(const BackupRef& backup, const std::filesystem::path& output_path)>;
using RestoreInPlaceFn = std::function<RestoreReceipt(const BackupRef& backup)>;

// Empty members take the defaults: the detected format's inspect and prepare,
// and the safe-storage and cloud-transaction operations.
struct EditorServiceOptions {
    InspectFn inspect_fn{};
    PrepareFn prepare_fn{};
    ExportFn export_fn{};
    ReplaceFn replace_fn{};
    UploadFn upload_fn{};
    RestoreFn restore_fn{};
    RestoreInPlaceFn restore_in_place_fn{};
    // The formats detection asks, in this order; empty: the process-wide registry. Lets a tool (or
    // a test) bring formats with catalog readers of its own.
    std::vector<SaveFormatPtr> formats{};
};

struct InspectRequest {
    bool with_inventory{true};
    // The name shown in the detection diagnostic, usually the file name.
    std::optional<std::string> source_name{};
    // Where catalogs are searched from; `source_name` when absent.
    std::optional<std::filesystem::path> catalog_source{};
};

class EditorService {
  public:
    explicit EditorService(EditorServiceOptions options = {});

    // Detects the format afresh (FormatDetectionError names `source_name`),
    // inspects, and attaches the catalogs the format finds from the catalog
    // source.
    [[nodiscard]] FormatInspection inspect_result(ByteView data, const InspectRequest& options = {}) const;
    // With an injected inspection: that operation alone, without detection or
    // catalogs.
    [[nodiscard]] SaveInfo inspect(ByteView data, const InspectRequest& options = {}) const;
    // With an injected preparation: that operation with the bytes and the plan
    // only; otherwise the format detected afresh prepares with the whole context.
    [[nodiscard]] PreparedEdit prepare(ByteView data, const EditPlan& plan,
                                       const PrepareContext& context = {}) const;

    [[nodiscard]] ExportReceipt export_local(const std::filesystem::path& source_path,
                                             const std::filesystem::path& output_path,
                                             const PreparedEdit& prepared,
                                             const std::filesystem::path& backup_dir) const;
    [[nodiscard]] ExportReceipt replace_local(const std::filesystem::path& source_path,
                                              const PreparedEdit& prepared,
                                              const std::filesystem::path& backup_dir,
                                              const ReplaceOptions& options = {}) const;
    [[nodiscard]] CloudReceipt upload_cloud(CloudTransport& worker, const PreparedEdit& prepared,
                                            const std::filesystem::path& backup_dir,
                                            const CloudUploadOptions& options = {}) const;
    [[nodiscard]] RestoreReceipt restore_local(const BackupRef& backup,
                                               const std::filesystem::path& output_path) const;
    [[nodiscard]] RestoreReceipt restore_in_place(const BackupRef& backup) const;

  private:
    const InspectFn inspect_fn_;
    const PrepareFn prepare_fn_;
    const ExportFn export_fn_;
    const ReplaceFn replace_fn_;
    const UploadFn upload_fn_;
    const RestoreFn restore_fn_;
    const RestoreInPlaceFn restore_in_place_fn_;
    const std::optional<detail::FormatRegistry> formats_;

    [[nodiscard]] SaveFormatPtr detect_or_raise(ByteView data,
                                                const std::optional<std::string>& display_name) const;
};

}  // namespace tarvelle
