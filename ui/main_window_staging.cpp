// The staging half of the main window: every request passes the same rules (EditStaging), lands
// on the undo stack as one command, and is mirrored in every view that shows staged values.

#include <QUndoCommand>

#include "ui/changes_view.hpp"
#include "ui/faction_view.hpp"
#include "ui/inventory_view.hpp"
#include "ui/main_window.hpp"
#include "ui/snapshot_text.hpp"

namespace tarvelle {

// One accepted staging: the whole staged state before and after it.
class StagedStateCommand : public QUndoCommand {
  public:
    // Each command holds two full copies of the staged state rather than a description of one
    // edit, so a request that changes several edits at once still goes back in one step. The
    // window pointer is not owned, and both undo() and later redos call through it, so the window
    // has to outlive the commands on its stack.
    StagedStateCommand(MainWindow* window, StagedEdits before, StagedEdits after, const QString& text)
        : QUndoCommand(text), window_(window), before_(std::move(before)), after_(std::move(after)) {}

    void undo() override { window_->restore_staged(before_); }
    // QUndoStack::push() calls redo() at once, when the staging already holds after_. Restoring at
    // that point would drop the preview and replace the status text with the one for returned
    // edits, even for a fresh staging. done_ stays true from then on, so a redo that follows an
    // undo does restore.
    void redo() override {
        // The first redo is the staging that was just done.
        if (done_) {
            window_->restore_staged(after_);
        }
        done_ = true;
    }

  private:
    MainWindow* window_;
    StagedEdits before_;
    StagedEdits after_;
    bool done_ = false;
};

// Shows the result of a request that stage_with() has already run; it changes no staged value
// itself. A refusal is written beside the control group that asked and nothing is redrawn, while
// an accepted request redraws the staged views and reports in the common status line.
void MainWindow::apply_staging(const StagingOutcome& outcome, Asker asker) {
    if (!outcome.accepted) {
        // A refusal without a message is silent and leaves whatever text the asker's status showed
        // before.
        if (outcome.message.isEmpty()) {
            return;
        }
        switch (asker) {
            case Asker::money:
                money_status_->setText(outcome.message);
                break;
            case Asker::inventory:
                inventory_view_->show_editability_message(outcome.message);
                break;
            case Asker::factions:
                factions_->status_label()->setText(outcome.message);
                break;
        }
        return;
    }
    render_staged();
    // An empty invalidation text means the prepared preview still holds and is kept. Any other
    // text drops it and is shown as the reason.
    if (!outcome.invalidation.isEmpty()) {
        invalidate_preview(outcome.invalidation);
    }
    status_->setText(outcome.message);
}

// The path for undo and redo. It writes to the staging directly instead of going through
// stage_with(), because pushing a new command while the stack is undoing or redoing would disturb
// its history. The preview is dropped unconditionally, since it was prepared for the state being
// left.
void MainWindow::restore_staged(const StagedEdits& staged) {
    staging_.restore(staged);
    render_staged();
    invalidate_preview(tr("staged-правки возвращены"));
    status_->setText(tr("Staged-правки возвращены; bytes сейва не изменены — нужен preview"));
}

void MainWindow::render_staged() {
    render_money();
    render_inventory();
    render_factions();
    render_changes();
    update_section_counters();
    _update_action_buttons();
}

// Signals whose arguments already fit are connected to the staging methods directly. The lambdas
// exist where Qt strings must become std::string first. Each lambda has the window as its context
// object, so Qt disconnects it when the window is destroyed.
void MainWindow::connect_inventory_view() {
    InventoryView* view = inventory_view_;
    connect(view, &InventoryView::stage_requested, this, &MainWindow::_stage_stack_change);
    connect(view, &InventoryView::clear_selected_requested, this, &MainWindow::_clear_selected_stack);
    connect(view, &InventoryView::clear_all_requested, this, &MainWindow::_clear_all_stacks);
    connect(view, &InventoryView::add_requested, this,
            [this](const QString& key, qint64 quantity) { _stage_item_add(key.toStdString(), quantity); });
    connect(view, &InventoryView::remove_selected_requested, this, &MainWindow::_stage_item_remove);
    connect(view, &InventoryView::durability_stage_requested, this, &MainWindow::_stage_item_durability);
    connect(view, &InventoryView::durability_clear_requested, this, &MainWindow::_clear_item_durability);
    connect(view, &InventoryView::upgrades_stage_requested, this,
            [this](quint32 handle, const QStringList& keys) {
                std::vector<std::string> texts;
                for (const QString& key : keys) {
                    texts.push_back(key.toStdString());
                }
                _stage_item_upgrades(handle, texts);
            });
    connect(view, &InventoryView::upgrades_clear_requested, this, &MainWindow::_clear_item_upgrades);
    connect(view, &InventoryView::placement_stage_requested, this,
            [this](quint32 handle, const QString& type, std::optional<qint64> slot) {
                _stage_item_placement(handle, type.toStdString(), slot);
            });
    connect(view, &InventoryView::placement_clear_requested, this, &MainWindow::_clear_item_placement);
}

// Kept apart from render_inventory(), and not called by render_staged(), because staging leaves
// the items read from the save as they are. Redrawing after an edit therefore does not hand the
// whole item list over again.
void MainWindow::render_inventory_items() {
    if (snapshot_) {
        // Shares the snapshot instead of copying tens of thousands of items.
        inventory_view_->set_items(InventoryItemsPtr(snapshot_, &snapshot_->info.inventory));
    }
}

void MainWindow::render_inventory() {
    if (!snapshot_) {
        return;
    }
    // The gates are read once, so all the switches set below reflect the same staging state.
    const EditGates gates = staging_.gates();
    const StagedEdits& staged = staging_.staged();
    const auto reason = [](const EditGate& gate) { return gate.reason.value_or(QString()); };
    InventoryView* view = inventory_view_;
    view->set_editing_enabled(gates.count.enabled, reason(gates.count));
    view->set_staged_counts(staged.counts);
    // The add box is refreshed only when the catalog pointer, the enabled flag or the reason
    // differs from what was last shown. The catalog is compared by address, not by content, so a
    // change made inside the same catalog object would not be noticed here.
    const AddBoxState add_box{snapshot_->catalog.get(), gates.add.enabled, reason(gates.add)};
    if (add_box != shown_add_box_) {
        view->set_catalog(snapshot_->catalog, gates.add.enabled, reason(gates.add));
        shown_add_box_ = add_box;
    }
    view->set_remove_enabled(gates.remove.enabled, reason(gates.remove));
    RemovedHandles removed;
    for (const ItemHandle handle : staged.removals) {
        removed.emplace(handle, true);
    }
    view->set_removed_handles(std::move(removed));
    view->set_durability_enabled(gates.durability.enabled, reason(gates.durability));
    view->set_staged_durability(staged.durability);
    // Stays null when the staging offers no upgrade catalog, and the view is then given that null
    // pointer along with the gate.
    UpgradeCatalogPtr upgrades;
    if (const UpgradeCatalog* catalog = staging_.upgrade_catalog()) {
        // Shares the snapshot's ownership: the catalog lives as long as the game catalog.
        upgrades = UpgradeCatalogPtr(snapshot_->game_catalog, catalog);
    }
    view->set_upgrades_enabled(gates.upgrades.enabled, upgrades, reason(gates.upgrades));
    view->set_staged_upgrades(staged.upgrades);
    view->set_placement_enabled(gates.placement.enabled, reason(gates.placement));
    view->set_staged_placements(staged.placements);
    // This follows the staging as a whole and not an inventory gate, matching _clear_all_stacks(),
    // which calls clear_all() on the entire staging.
    view->set_clear_all_enabled(staging_.has_staged_changes());
    // Counts the items read from the save; staged additions and removals do not change this
    // number.
    items_value_->setText(QString::number(snapshot_->info.inventory.size()));
}

void MainWindow::render_factions() {
    if (!snapshot_) {
        return;
    }
    const EditGates gates = staging_.gates();
    factions_->set_catalog(staging_.faction_catalog(), gates.relations.enabled, gates.player_faction.enabled,
                           gates.relations.reason.value_or(QString()));
    factions_->set_state(&snapshot_->info, staging_.staged().relations, staging_.staged().player_faction);
}

void MainWindow::render_changes() {
    if (!snapshot_) {
        return;
    }
    changes_view_->set_staged(snapshot_->info, staging_.staged(), staging_.faction_catalog(),
                              staging_.upgrade_catalog(), snapshot_->capabilities);
}

// The prepared edit goes first, so that by the time the action buttons are updated there is no
// longer one to act on.
void MainWindow::invalidate_preview(const QString& reason) {
    // A preview of another staged state must never be written.
    drop_prepared();
    changes_view_->invalidate_preview(reason);
    _update_action_buttons();
}

// The prepared edit is held in two places, here and in the cloud view. Both must be emptied
// together, or one of them would keep an edit made for an older staged state.
void MainWindow::drop_prepared() {
    prepared_.reset();
    cloud_view_->set_prepared(std::nullopt);
}

void MainWindow::render_money() {
    if (!snapshot_) {
        return;
    }
    const EditGate gate = staging_.gates().money;
    const SaveInfo& info = snapshot_->info;
    if (!gate.enabled) {
        money_value_->setText(money_text(*snapshot_));
        money_status_->setText(gate.reason.value_or(QString()));
        for (QWidget* control : {static_cast<QWidget*>(money_field_), static_cast<QWidget*>(money_stage_),
                                 static_cast<QWidget*>(money_clear_)}) {
            control->setEnabled(false);
        }
        return;
    }
    // Relies on an enabled money gate meaning that the save has a balance: value_or() evaluates
    // its argument first, so *info.money is read even when a staged amount exists.
    const std::int64_t effective = staging_.staged().money.value_or(*info.money);
    const QString suffix = gate.reason.value_or(QString());
    money_value_->setText(QString::number(effective));
    // With 5000 in the save and 7500 staged this reads "5000 → 7500"; with nothing staged it reads
    // "5000 → 5000". An enabled gate may still carry a reason, which is appended without a
    // separator.
    money_status_->setText(QStringLiteral("%1 → %2%3").arg(*info.money).arg(effective).arg(suffix));
    {
        // Keeps setValue() from emitting change signals, so a redraw is not taken for input by the
        // user.
        const QSignalBlocker quiet(money_field_);
        // A balance the field cannot hold shows as its maximum, which must never be staged as is.
        money_field_clamped_ = effective > money_field_->maximum();
        // The smaller value is chosen in 64 bits before the cast to int. If the field's maximum
        // were 2000000000, a balance of 3000000000 would show as 2000000000 instead of being cut
        // to a wrong number.
        money_field_->setValue(static_cast<int>(std::min<std::int64_t>(effective, money_field_->maximum())));
    }
    money_field_->setEnabled(true);
    money_stage_->setEnabled(true);
    money_clear_->setEnabled(staging_.staged().money.has_value());
}

// The common route for the staging requests in this file. It runs the request, records an undo
// command if the state really changed, then passes the outcome to apply_staging(). An accepted
// request that leaves the state equal, such as staging the same count twice, still updates the
// views but adds no undo step.
void MainWindow::stage_with(const std::function<StagingOutcome(EditStaging&)>& request, Asker asker,
                            const QString& label) {
    // This copy has to be taken before the request, which changes the staging in place.
    StagedEdits before = staging_.staged();
    const StagingOutcome outcome = request(staging_);
    if (outcome.accepted && !(before == staging_.staged())) {
        undo_->push(new StagedStateCommand(this, std::move(before), staging_.staged(), label));
    }
    apply_staging(outcome, asker);
}

void MainWindow::_stage_money() {
    // A clamped field still at its maximum holds a number put there by render_money(), not the
    // real balance, so staging it would silently lower the money. Once the user enters a smaller
    // value the test no longer matches and staging goes ahead.
    if (money_field_clamped_ && money_field_->value() == money_field_->maximum()) {
        money_status_->setText(tr("Баланс %1 больше, чем принимает поле (до %2); введи новую сумму")
                                   .arg(QString::number(staging_.staged().money.value_or(
                                            snapshot_ && snapshot_->info.money ? *snapshot_->info.money : 0)),
                                        QString::number(money_field_->maximum())));
        return;
    }
    stage_with([&](EditStaging& s) { return s.stage_money(money_field_->value()); }, Asker::money,
               tr("Баланс"));
}
void MainWindow::_clear_money() {
    stage_with([&](EditStaging& s) { return s.clear_money(); }, Asker::money, tr("Очистка баланса"));
}
void MainWindow::_stage_stack_change(ItemHandle handle, std::int64_t count) {
    // Capturing by reference works because stage_with() runs the request before it returns and
    // does not keep it. The same holds for the other requests below.
    stage_with([&](EditStaging& s) { return s.stage_count(handle, count); }, Asker::inventory,
               tr("Количество"));
}
void MainWindow::_clear_selected_stack(ItemHandle handle) {
    stage_with([&](EditStaging& s) { return s.clear_count(handle); }, Asker::inventory,
               tr("Очистка количества"));
}
void MainWindow::_clear_all_stacks() {
    stage_with([&](EditStaging& s) { return s.clear_all(); }, Asker::inventory, tr("Очистка всего"));
}
void MainWindow::_stage_item_add(const std::string& key, std::int64_t quantity) {
    stage_with([&](EditStaging& s) { return s.stage_add(key, quantity); }, Asker::inventory,
               tr("Добавление"));
}
void MainWindow::_stage_item_remove(ItemHandle handle) {
    // Removal is a toggle, unlike durability, upgrades and placement, which have separate clear
    // requests, so both directions carry the same undo label.
    stage_with([&](EditStaging& s) { return s.toggle_removal(handle); }, Asker::inventory, tr("Удаление"));
}
void MainWindow::_stage_item_durability(ItemHandle handle, double fraction) {
    stage_with([&](EditStaging& s) { return s.stage_durability(handle, fraction); }, Asker::inventory,
               tr("Прочность"));
}
void MainWindow::_clear_item_durability(ItemHandle handle) {
    stage_with([&](EditStaging& s) { return s.clear_durability(handle); }, Asker::inventory,
               tr("Очистка прочности"));
}
void MainWindow::_stage_item_upgrades(ItemHandle handle, const std::vector<std::string>& keys) {
    stage_with([&](EditStaging& s) { return s.stage_upgrades(handle, keys); }, Asker::inventory,
               tr("Улучшения"));
}
void MainWindow::_clear_item_upgrades(ItemHandle handle) {
    stage_with([&](EditStaging& s) { return s.clear_upgrades(handle); }, Asker::inventory,
               tr("Очистка улучшений"));
}
void MainWindow::_stage_item_placement(ItemHandle handle, const std::string& type,
                                       std::optional<std::int64_t> slot) {
    // A missing slot is passed on as it is; this method does not choose a position itself.
    stage_with([&](EditStaging& s) { return s.stage_placement(handle, type, slot); }, Asker::inventory,
               tr("Позиция"));
}
void MainWindow::_clear_item_placement(ItemHandle handle) {
    stage_with([&](EditStaging& s) { return s.clear_placement(handle); }, Asker::inventory,
               tr("Очистка позиции"));
}
void MainWindow::_stage_faction_relation(const std::string& key, std::int64_t goodwill) {
    stage_with([&](EditStaging& s) { return s.stage_relation(key, goodwill); }, Asker::factions,
               tr("Отношение"));
}
void MainWindow::_stage_player_faction(const std::string& key) {
    stage_with([&](EditStaging& s) { return s.stage_player_faction(key); }, Asker::factions,
               tr("Группировка игрока"));
}

}  // namespace tarvelle
