#pragma once
// One save read and inspected off the interface thread, handed back as an immutable snapshot.

#include <QMetaType>
#include <QString>
#include <QThread>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/formats/formats.hpp"
#include "core/service/editor_service.hpp"

namespace tarvelle {

struct LocalSnapshot {
    // For a cloud save, the remote file name alone.
    std::filesystem::path path;
    Bytes data;
    SaveInfo info;
    std::string source_kind{"local"};
    std::optional<std::string> locator{};
    std::string format_id{"stalker2"};
    std::string format_title{"S.T.A.L.K.E.R. 2: Heart of Chornobyl"};
    std::string release_id{};
    std::string edition{};
    FormatCapabilities capabilities{CapabilityFlags{.read_inventory = true,
                                                    .edit_money = true,
                                                    .edit_stacks = true,
                                                    .experimental_fields = {"edit_money"}}};
    ItemCatalogPtr catalog{};
    GameCatalogPtr game_catalog{};

    [[nodiscard]] bool is_cloud() const noexcept { return source_kind == "cloud"; }
};
using SnapshotPtr = std::shared_ptr<const LocalSnapshot>;
using ServicePtr = std::shared_ptr<const EditorService>;

// Reads the whole file (a regular file up to the largest save the formats accept) and inspects it
// with the inventory; the failure text is the one the window shows.
[[nodiscard]] SnapshotPtr inspect_local_file(const EditorService& service, const std::filesystem::path& path);

class InspectWorker : public QThread {
    Q_OBJECT
  public:
    InspectWorker(ServicePtr service, std::filesystem::path path, QObject* parent = nullptr);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  Q_SIGNALS:
    void completed(tarvelle::SnapshotPtr snapshot);
    // The detection diagnostic as it is, anything else "{type}: {message}".
    void failed(QString message);

  protected:
    void run() override;

  private:
    ServicePtr service_;
    std::filesystem::path path_;
};

}  // namespace tarvelle

Q_DECLARE_METATYPE(tarvelle::SnapshotPtr)
