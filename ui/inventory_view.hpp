#pragma once
// The inventory tab: the table with search and filters, the editors of the selected item and the
// box that adds an item from the release's catalog. The view decides nothing about what may be
// written: the window says which edits the format allows (and why not), the view turns the user's
// actions into requests carrying the item's handle, and the window sends the staged state back.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/catalog/catalog.hpp"
#include "ui/inventory_model.hpp"
#include "ui/item_icons.hpp"
#include "ui/xray_assets.hpp"

namespace tarvelle {

using UpgradeCatalogPtr = std::shared_ptr<const UpgradeCatalog>;

class InventoryView : public QWidget {
    Q_OBJECT
  public:
    explicit InventoryView(QWidget* parent = nullptr);

    [[nodiscard]] InventoryTableModel* model() const noexcept { return model_; }
    // What the table shows: the model above, filtered and sorted.
    [[nodiscard]] InventoryFilterModel* proxy() const noexcept { return proxy_; }
    [[nodiscard]] QTableView* table() const noexcept { return table_; }
    [[nodiscard]] std::optional<ItemHandle> selected_handle() const noexcept { return selected_; }
    [[nodiscard]] ItemIconLoader* icon_loader() const noexcept { return icons_; }
    // Where catalogs without an install of their own borrow icons; the process's own by default.
    void set_icon_donors(std::shared_ptr<IconDonors> donors);

    // A new snapshot: staged copies dropped, filters reset (the category kept when it still exists).
    void set_items(InventoryItemsPtr items);
    void set_items(std::vector<InventoryItem> items);
    // An empty reason is no reason.
    void set_editing_enabled(bool enabled, const QString& reason = {});
    void set_staged_counts(StagedCounts counts);
    void set_clear_all_enabled(bool enabled);
    void set_catalog(ItemCatalogPtr catalog, bool enabled, const QString& reason = {});
    void set_remove_enabled(bool enabled, const QString& reason = {});
    // The handles whose flag is true are staged for removal.
    void set_removed_handles(RemovedHandles handles);
    void set_durability_enabled(bool enabled, const QString& reason = {});
    void set_placement_enabled(bool enabled, const QString& reason = {});
    void set_upgrades_enabled(bool enabled, UpgradeCatalogPtr catalog, const QString& reason = {});
    void set_staged_durability(StagedDurability durability);
    void set_staged_placements(StagedPlacements placements);
    void set_staged_upgrades(StagedUpgrades upgrades);
    void show_editability_message(const QString& text);

  Q_SIGNALS:
    void stage_requested(quint32 handle, qint64 count);
    void clear_selected_requested(quint32 handle);
    void clear_all_requested();
    void add_requested(QString key, qint64 quantity);
    void remove_selected_requested(quint32 handle);
    void durability_stage_requested(quint32 handle, double fraction);
    void durability_clear_requested(quint32 handle);
    void upgrades_stage_requested(quint32 handle, QStringList keys);
    void upgrades_clear_requested(quint32 handle);
    // `type` is "slot" (with a slot number), "belt" or "ruck" (without one).
    void placement_stage_requested(quint32 handle, QString type, std::optional<qint64> slot);
    void placement_clear_requested(quint32 handle);

  private:
    struct Gate {
        bool enabled = false;
        QString reason;
    };

    void build_layout();
    void connect_actions();
    [[nodiscard]] const InventoryItem* selected_item() const;
    void current_row_changed(const QModelIndex& current);
    // Selects the table row of the selected handle when it is visible; says whether it was.
    bool reselect();
    void update_changed_handles();

    void refresh_editors();
    void refresh_remove(const InventoryItem* item);
    void refresh_durability(const InventoryItem* item);
    void refresh_placement(const InventoryItem* item);
    void refresh_upgrades(const InventoryItem* item);
    void refresh_count(const InventoryItem* item);
    void refresh_add();
    void show_icons(int size, const QStringList& keys);
    [[nodiscard]] bool removal_blocked(const InventoryItem& item) const;
    [[nodiscard]] QString removal_reason(const InventoryItem& item) const;
    [[nodiscard]] bool durability_editable(const InventoryItem* item) const;
    [[nodiscard]] bool placement_editable(const InventoryItem* item) const;
    [[nodiscard]] bool upgrades_editable(const InventoryItem* item) const;

    void stage_count();
    void request_removal();
    void stage_durability();
    void stage_placement();
    void stage_upgrades();
    void stage_add();

    InventoryTableModel* model_;
    InventoryFilterModel* proxy_;
    ItemIconLoader* icons_;
    std::shared_ptr<IconDonors> donors_ = IconDonors::process_donors();
    QLineEdit* search_ = nullptr;
    QComboBox* category_ = nullptr;
    QCheckBox* changed_only_ = nullptr;
    QTableView* table_ = nullptr;

    QLabel* details_ = nullptr;
    QLabel* status_ = nullptr;
    QSpinBox* count_ = nullptr;
    QPushButton* stage_count_ = nullptr;
    QPushButton* clear_selected_ = nullptr;
    QPushButton* clear_all_ = nullptr;
    QPushButton* remove_ = nullptr;
    QDoubleSpinBox* condition_ = nullptr;
    QPushButton* stage_condition_ = nullptr;
    QPushButton* clear_condition_ = nullptr;
    QLabel* condition_status_ = nullptr;
    QComboBox* placement_ = nullptr;
    QPushButton* stage_placement_ = nullptr;
    QPushButton* clear_placement_ = nullptr;
    QLabel* placement_status_ = nullptr;
    QListWidget* upgrades_ = nullptr;
    QPushButton* stage_upgrades_ = nullptr;
    QPushButton* clear_upgrades_ = nullptr;
    QLabel* upgrades_status_ = nullptr;

    QLabel* catalog_status_ = nullptr;
    QComboBox* add_item_ = nullptr;
    QSpinBox* add_quantity_ = nullptr;
    QPushButton* stage_add_ = nullptr;

    std::optional<ItemHandle> selected_;
    Gate counts_gate_{.enabled = true, .reason = {}};
    Gate add_gate_;
    Gate remove_gate_;
    Gate durability_gate_;
    Gate placement_gate_;
    Gate upgrades_gate_;
    ItemCatalogPtr catalog_;
    UpgradeCatalogPtr upgrade_catalog_;
    StagedCounts counts_;
    StagedDurability durability_;
    StagedPlacements placements_;
    StagedUpgrades upgrades_staged_;
    HandleSet removed_;
    // The condition field's value as the last refresh set it: staging it unchanged would turn a
    // stored 0.8753 into 0.875, so a press without a change of the field asks for nothing.
    std::optional<double> shown_condition_;
    // While the view itself moves the table selection, the selected handle stays.
    bool syncing_selection_ = false;
};

}  // namespace tarvelle
