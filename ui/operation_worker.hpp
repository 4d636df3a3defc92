#pragma once
// One preview, one write of a new copy or one replace of the source, run through the editor service
// on its own thread, so that the interface thread never parses, patches or writes a save.

#include <QMetaType>
#include <QString>
#include <QThread>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/model/edit_model.hpp"
#include "core/storage/storage.hpp"
#include "ui/inspect_worker.hpp"

namespace tarvelle {

enum class OperationMode { preview, apply, replace };

struct OperationInputs {
    ServicePtr service;
    OperationMode mode = OperationMode::preview;
    // The snapshot's bytes: immutable, so shared with the snapshot rather than copied.
    std::shared_ptr<const Bytes> data;
    EditPlan plan;
    std::optional<std::filesystem::path> source{};
    std::optional<std::filesystem::path> destination{};
    std::optional<std::filesystem::path> backup_dir{};
    ItemCatalogPtr catalog{};
    GameCatalogPtr game_catalog{};
};

class OperationWorker : public QThread {
    Q_OBJECT
  public:
    explicit OperationWorker(OperationInputs inputs, QObject* parent = nullptr);

    [[nodiscard]] OperationMode mode() const noexcept { return inputs_.mode; }
    // Before the start: the preview that a write or replace publishes.
    void set_prepared(PreparedEdit prepared) { prepared_ = std::move(prepared); }
    // Throws SaveError when nothing was handed over.
    [[nodiscard]] const PreparedEdit& plan_prepared() const;

  Q_SIGNALS:
    void preview_ready(tarvelle::PreparedEdit prepared);
    void apply_ready(tarvelle::ExportReceipt receipt);
    void failed(QString message);
    void progress(QString message);

  protected:
    void run() override;

  private:
    OperationInputs inputs_;
    std::optional<PreparedEdit> prepared_;
};

}  // namespace tarvelle

Q_DECLARE_METATYPE(tarvelle::PreparedEdit)
Q_DECLARE_METATYPE(tarvelle::ExportReceipt)
