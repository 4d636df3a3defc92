#pragma once
// The overview's box of community relations: the goodwill a X-Ray save stores towards each
// community of the release's official catalog, and the player's own community. Every choice goes to
// the window as a request; the window validates it and sends the staged state back, so the view
// never stages anything itself.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/model/save_info.hpp"

namespace tarvelle {

// The key, or "{display name} · {key}" when the community has a name of its own.
[[nodiscard]] QString faction_label(const FactionDefinition& faction);

class FactionView : public QGroupBox {
    Q_OBJECT
  public:
    enum Column { FACTION, CURRENT, WANTED, ACTION, COLUMNS };

    explicit FactionView(QWidget* parent = nullptr);

    // The catalog is copied; a null one is a release without an official faction catalog, and then
    // both flags are off whatever is passed.
    void set_catalog(const FactionCatalog* catalog, bool relation_enabled, bool player_enabled = false,
                     const QString& reason = {});
    // A null info is no snapshot yet.
    void set_state(const SaveInfo* info,
                   const std::map<std::string, std::int64_t, std::less<>>& staged_relations,
                   const std::optional<std::string>& staged_player_faction);

    // Where the window shows why it refused a request.
    [[nodiscard]] QLabel* status_label() const noexcept { return status_; }
    [[nodiscard]] QTableWidget* table() const noexcept { return table_; }

  Q_SIGNALS:
    void relation_stage_requested(QString key, qint64 goodwill);
    void player_faction_stage_requested(QString key);

  private:
    // The part of a snapshot this view reads.
    struct SaveFactions {
        std::vector<std::pair<std::int64_t, std::int64_t>> relations;
        std::optional<std::int64_t> player_index;
        bool player_editable = false;
    };

    void render();
    void show_unavailable(const QString& status, const QString& table_message);
    void show_table_message(const QString& message);
    void render_player_row(const std::vector<const FactionDefinition*>& rows);
    void render_relation_rows(const std::vector<const FactionDefinition*>& rows);
    [[nodiscard]] QString warning_text() const;

    std::optional<FactionCatalog> catalog_;
    std::optional<SaveFactions> save_;
    bool relation_enabled_ = false;
    bool player_enabled_ = false;
    QString reason_;
    std::map<std::string, std::int64_t, std::less<>> staged_relations_;
    std::optional<std::string> staged_player_;

    QLabel* status_;
    QLabel* warning_;
    QLabel* player_current_;
    QComboBox* player_combo_;
    QPushButton* player_stage_;
    QTableWidget* table_;
};

}  // namespace tarvelle
