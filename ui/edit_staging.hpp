#pragma once
// The staged edits of one snapshot: which edits the save allows, the rules every staging request
// passes, and the one frozen EditPlan they become. No widgets: the window shows what this decides.

#include <QCoreApplication>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/model/edit_model.hpp"
#include "ui/inspect_worker.hpp"
#include "ui/staged_edits.hpp"

namespace tarvelle {

// Whether an editing control is offered, with the reason shown when not (or the warning of an
// experimental edit).
struct EditGate {
    bool enabled = false;
    std::optional<QString> reason{};

    friend bool operator==(const EditGate&, const EditGate&) = default;
};

struct EditGates {
    EditGate money;
    EditGate count;
    EditGate add;
    EditGate remove;
    EditGate durability;
    EditGate upgrades;
    EditGate placement;
    EditGate relations;
    EditGate player_faction;
};

// What a staging request did. A refusal leaves everything as it was.
struct StagingOutcome {
    bool accepted = false;
    // The refusal for the view that asked, or the window's status line after a change.
    QString message;
    // Why the preview no longer holds; empty for a refusal or a change that leaves it standing.
    QString invalidation{};
};

class EditStaging {
    Q_DECLARE_TR_FUNCTIONS(tarvelle::EditStaging)

  public:
    // Drops everything staged; a null snapshot stages nothing.
    void reset(SnapshotPtr snapshot);
    // For undo and redo: a state this staging produced before, for the same snapshot.
    void restore(StagedEdits staged) { staged_ = std::move(staged); }

    [[nodiscard]] const SnapshotPtr& snapshot() const noexcept { return snapshot_; }
    [[nodiscard]] const StagedEdits& staged() const noexcept { return staged_; }
    [[nodiscard]] bool has_staged_changes() const noexcept { return !staged_.empty(); }
    [[nodiscard]] EditGates gates() const;
    [[nodiscard]] const ItemCatalog* item_catalog() const;
    [[nodiscard]] const FactionCatalog* faction_catalog() const;
    [[nodiscard]] const UpgradeCatalog* upgrade_catalog() const;

    StagingOutcome stage_money(std::int64_t value);
    StagingOutcome clear_money();
    StagingOutcome stage_count(ItemHandle handle, std::int64_t count);
    StagingOutcome clear_count(ItemHandle handle);
    StagingOutcome clear_all();
    StagingOutcome stage_add(const std::string& key, std::int64_t quantity);
    StagingOutcome toggle_removal(ItemHandle handle);
    StagingOutcome stage_durability(ItemHandle handle, double fraction);
    StagingOutcome clear_durability(ItemHandle handle);
    StagingOutcome stage_upgrades(ItemHandle handle, const std::vector<std::string>& keys);
    StagingOutcome clear_upgrades(ItemHandle handle);
    StagingOutcome stage_placement(ItemHandle handle, const std::string& type,
                                   std::optional<std::int64_t> slot);
    StagingOutcome clear_placement(ItemHandle handle);
    StagingOutcome stage_relation(const std::string& key, std::int64_t goodwill);
    StagingOutcome stage_player_faction(const std::string& key);

    // Throws SaveError without a snapshot or staged edits, and the plan's own ValueError.
    [[nodiscard]] EditPlan build_plan() const;

  private:
    [[nodiscard]] const InventoryItem* item(ItemHandle handle) const;
    [[nodiscard]] EditPlanEdits plan_edits(const StagedEdits& staged) const;
    // Why the plan would refuse this state; none when it would accept it.
    [[nodiscard]] std::optional<QString> plan_refusal(const StagedEdits& trial) const;
    [[nodiscard]] std::optional<QString> removal_blocks(ItemHandle handle) const;
    // The catalog's community with a numeric id, or null with the refusal.
    [[nodiscard]] const FactionDefinition* numbered_faction(const std::string& key, QString& refusal) const;

    SnapshotPtr snapshot_;
    StagedEdits staged_;
};

}  // namespace tarvelle
