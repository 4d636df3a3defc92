#pragma once
// The only top-level window: the save library, and the workbench that shows one inspected save.
// It parses and writes nothing itself; every read goes through the editor service on a worker.

#include <QButtonGroup>
#include <QComboBox>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QUndoStack>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/platform/settings.hpp"
#include "ui/cloud_view.hpp"
#include "ui/edit_staging.hpp"
#include "ui/inspect_worker.hpp"
#include "ui/operation_worker.hpp"
#include "ui/save_slots_view.hpp"
#include "ui/settings_view.hpp"
#include "ui/xray_assets.hpp"

namespace tarvelle {

class BackupView;
class ChangesView;
class FactionView;
class InventoryView;
class LauncherView;
class SupportDialog;

// The settings the window works with, shared with the discovery running on its worker.
class SharedSettings {
  public:
    explicit SharedSettings(PathSettings settings) : settings_(std::move(settings)) {}
    [[nodiscard]] PathSettings get() const {
        const std::lock_guard lock(mutex_);
        return settings_;
    }
    void set(PathSettings settings) {
        const std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
    }

  private:
    mutable std::mutex mutex_;
    PathSettings settings_;
};

// Every official release's saves, searched where the settings say at the time of each call.
[[nodiscard]] DiscoveryFunction settings_discovery(std::shared_ptr<const SharedSettings> settings);

// The families of the installed releases, looked up on a worker; empty when the lookup fails.
using InstalledFamiliesFunction = std::function<std::set<std::string>()>;

struct MainWindowOptions {
    // Empty: every release, from the current settings.
    DiscoveryFunction slot_discovery{};
    std::optional<std::filesystem::path> settings_path{};
    // Empty: the installed releases of this machine.
    InstalledFamiliesFunction installed_families{};
    // How long closing waits for a running inspection before the window hides and waits on.
    int close_wait_ms = 10000;
    // Empty: the platform's backup directories; writes keep their backups in the first.
    std::vector<std::filesystem::path> backup_dirs{};
    // A yes/no question before something is overwritten; empty: a warning box whose default is No.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm{};
    // Empty: what the settings tab finds on this machine.
    AutomaticSearchFunction settings_search{};
    // Where the inventory borrows icons for a catalog without an install; empty: the games
    // installed on this machine, found once for the process.
    std::shared_ptr<IconDonors> icon_donors{};
    // The Steam Cloud tab's sessions; an empty backup directory is the window's first.
    CloudViewOptions cloud{};
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // A null service is the default one.
    explicit MainWindow(ServicePtr service = {}, MainWindowOptions options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    void open_local();
    // Inspects the file unless an inspection is already running.
    void _start_inspect(const QString& path);

    // Staging, through the same rules for every view that asks.
    void _stage_money();
    void _clear_money();
    void _stage_stack_change(ItemHandle handle, std::int64_t count);
    void _clear_selected_stack(ItemHandle handle);
    void _clear_all_stacks();
    void _stage_item_add(const std::string& key, std::int64_t quantity);
    void _stage_item_remove(ItemHandle handle);
    void _stage_item_durability(ItemHandle handle, double fraction);
    void _clear_item_durability(ItemHandle handle);
    void _stage_item_upgrades(ItemHandle handle, const std::vector<std::string>& keys);
    void _clear_item_upgrades(ItemHandle handle);
    void _stage_item_placement(ItemHandle handle, const std::string& type, std::optional<std::int64_t> slot);
    void _clear_item_placement(ItemHandle handle);
    void _stage_faction_relation(const std::string& key, std::int64_t goodwill);
    void _stage_player_faction(const std::string& key);
    // Throws SaveError, or the plan's ValueError.
    [[nodiscard]] EditPlan _build_edit_plan() const { return staging_.build_plan(); }
    [[nodiscard]] bool _has_staged_changes() const noexcept { return staging_.has_staged_changes(); }
    [[nodiscard]] const StagedEdits& staged() const noexcept { return staging_.staged(); }
    [[nodiscard]] QUndoStack* undo_stack() const noexcept { return undo_; }

    // Operations: nothing is written without a preview of exactly the staged state, one at a time.
    void _start_preview();
    void _save_one_click();
    void _choose_and_start_apply();
    void _confirm_and_start_replace();
    void _choose_output();
    // `backup_dir` empty: the first backup directory.
    void _start_apply(const QString& destination, const QString& backup_dir = {});
    void _start_restore(const BackupRecord& record, const QString& destination);
    // Asks first, as it overwrites the slot.
    void _start_restore_in_place(const BackupRecord& record);
    void _open_backup_folder(const QString& path);
    void _update_action_buttons();
    void _show_operation_error(const QString& message);
    [[nodiscard]] const std::optional<PreparedEdit>& prepared() const noexcept { return prepared_; }
    // An operation runs, or the cloud reports one.
    [[nodiscard]] bool busy() const noexcept { return !operation_.isNull() || cloud_busy_; }
    void _on_cloud_busy(bool busy);
    void _on_cloud_snapshot_ready(const CloudSnapshot& snapshot);
    void _on_cloud_upload_ready(const CloudReceipt& receipt);
    void _on_cloud_operation_failed(const QString& message);
    void _on_cloud_progress(const QString& message);

    [[nodiscard]] const SnapshotPtr& snapshot() const noexcept { return snapshot_; }
    [[nodiscard]] bool inspecting() const noexcept { return !inspect_worker_.isNull(); }
    [[nodiscard]] PathSettings settings() const { return settings_->get(); }
    [[nodiscard]] const SettingsLoad& settings_load() const noexcept { return settings_load_; }

  Q_SIGNALS:
    void analysis_ready(tarvelle::SnapshotPtr snapshot);
    void analysis_failed(QString message);
    void preview_ready(tarvelle::PreparedEdit prepared);
    void apply_ready(tarvelle::ExportReceipt receipt);
    void restore_ready(tarvelle::RestoreReceipt receipt);
    // After a cloud upload, whichever way it ended.
    void cloud_apply_ready(tarvelle::CloudReceipt receipt);
    void operation_failed(QString message);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    enum Tab { OVERVIEW, INVENTORY, CHANGES, BACKUPS, CLOUD, SLOTS, SETTINGS };

    QWidget* build_workbench();
    QWidget* build_title_bar();
    QWidget* build_meta_bar();
    QWidget* build_sidebar();
    QWidget* build_overview();
    QWidget* build_metric_card(const QString& caption, QLabel** value);
    void add_tab(QWidget* content, const QString& label, bool scrolls);
    void build_shortcuts();

    void show_workbench(std::optional<Tab> tab = std::nullopt);
    void on_inspect_completed(const SnapshotPtr& snapshot);
    void on_inspect_failed(const QString& message);
    void on_inspect_finished();
    void render_snapshot(const SnapshotPtr& snapshot);
    void render_metadata();
    void update_section_counters();
    void on_discovery_ready(const DiscoveryPtr& discovery);
    void fill_switcher_saves();
    void watch_save_folders(const SaveDiscovery& discovery);
    void show_support_dialog();

    // Where a refusal is shown.
    enum class Asker { money, inventory, factions };
    void stage_with(const std::function<StagingOutcome(EditStaging&)>& request, Asker asker,
                    const QString& label);
    void apply_staging(const StagingOutcome& outcome, Asker asker);
    void restore_staged(const StagedEdits& staged);
    void render_staged();
    void render_money();
    void render_factions();
    void connect_inventory_view();
    void render_inventory_items();
    void render_inventory();
    void render_changes();
    void invalidate_preview(const QString& reason);
    // Every discarded preview is discarded in the cloud tab too.
    void drop_prepared();
    friend class StagedStateCommand;
    void look_up_installed_releases();

    // The one operation slot; `kind` is what the status names.
    void start_operation(OperationWorker* worker, const QString& kind);
    void start_restore_worker(const BackupRecord& record, std::optional<std::filesystem::path> destination);
    // Takes the slot, locks the views and starts the thread.
    void occupy_slot(QThread* worker, const QString& kind);
    [[nodiscard]] std::vector<std::filesystem::path> window_backup_dirs() const;
    void on_operation_finished(QThread* worker);
    void on_preview_result(const PreparedEdit& prepared);
    void on_apply_result(const ExportReceipt& receipt, OperationMode mode);
    void on_operation_failure(const QString& message);
    void on_operation_progress(const QString& message);
    void continue_write();
    // The plan of the staged state, or an operation error shown and none.
    [[nodiscard]] std::optional<EditPlan> current_plan_or_error();
    // Whether the prepared edit still is the staged state; says why when not.
    [[nodiscard]] bool prepared_is_current();
    [[nodiscard]] OperationInputs operation_inputs(OperationMode mode, const EditPlan& plan) const;
    [[nodiscard]] std::optional<std::filesystem::path> first_backup_dir() const;
    [[nodiscard]] bool confirm(const QString& title, const QString& text);
    void refuse_while_busy();
    void start_cloud_upload();
    // Overwriting the remote file is asked first.
    void confirm_and_start_cloud_upload();
    // Closes once the inspection and the cloud tab's closing have ended.
    void close_once_idle();

    ServicePtr service_;
    SettingsLoad settings_load_;
    std::shared_ptr<SharedSettings> settings_;
    MainWindowOptions options_;

    SnapshotPtr snapshot_;
    EditStaging staging_;
    QUndoStack* undo_ = nullptr;
    bool edit_actions_ = false;
    QPointer<InspectWorker> inspect_worker_;
    QString pending_path_;
    bool close_when_idle_ = false;
    QPointer<SupportDialog> support_dialog_;
    // What the add box was last given: refilling it at every edit would drop the user's choice.
    struct AddBoxState {
        const ItemCatalog* catalog = nullptr;
        bool enabled = false;
        QString reason;
        friend bool operator==(const AddBoxState&, const AddBoxState&) = default;
    };
    std::optional<AddBoxState> shown_add_box_;

    std::optional<PreparedEdit> prepared_;
    std::optional<std::filesystem::path> pending_write_;
    bool pending_cloud_upload_ = false;
    QPointer<QThread> operation_;
    QString operation_kind_;
    bool cloud_busy_ = false;

    QStackedWidget* mode_stack_ = nullptr;
    LauncherView* launcher_ = nullptr;
    QWidget* workbench_ = nullptr;
    QLabel* version_badge_ = nullptr;
    QPushButton* back_button_ = nullptr;
    QPushButton* support_button_ = nullptr;
    QLabel* source_badge_ = nullptr;
    QLabel* meta_filename_ = nullptr;
    QLabel* meta_details_ = nullptr;
    QLabel* integrity_badge_ = nullptr;
    QLabel* format_badge_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QButtonGroup* nav_group_ = nullptr;
    QVector<QPushButton*> nav_buttons_;
    QStringList nav_labels_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* preview_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QProgressBar* busy_indicator_ = nullptr;

    QComboBox* switch_game_ = nullptr;
    QComboBox* switch_save_ = nullptr;
    QPushButton* switch_open_ = nullptr;
    std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> switch_families_;
    QLabel* location_value_ = nullptr;
    QLabel* time_value_ = nullptr;
    QLabel* money_value_ = nullptr;
    QLabel* items_value_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* support_text_ = nullptr;
    QLabel* money_status_ = nullptr;
    QSpinBox* money_field_ = nullptr;
    bool money_field_clamped_ = false;
    QPushButton* money_stage_ = nullptr;
    QPushButton* money_clear_ = nullptr;
    QTableWidget* metadata_ = nullptr;
    FactionView* factions_ = nullptr;
    InventoryView* inventory_view_ = nullptr;
    ChangesView* changes_view_ = nullptr;
    BackupView* backups_view_ = nullptr;
    CloudView* cloud_view_ = nullptr;

    SaveSlotsView* slot_list_ = nullptr;
    SettingsView* settings_view_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* watch_debounce_ = nullptr;
};

}  // namespace tarvelle
