#pragma once
// The backups tab: every journal in the backup directories with whether its backup still matches
// its recorded SHA-256, and the requests to restore one to a new file or back into its slot. The
// view only asks; the window decides, runs a RestoreWorker and reports back. Listing and checking
// hash whole backups, so both run on threads of their own.

#include <QAbstractTableModel>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTableView>
#include <QThread>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/storage/storage.hpp"
#include "ui/inspect_worker.hpp"

namespace tarvelle {

// "Проверено", "Отсутствует", "Повреждено".
[[nodiscard]] QString backup_status_text(BackupStatus status);
// What a journal's operation map changed, e.g. "replace, money=0, stack_count=2"; "без изменений".
[[nodiscard]] QString operation_summary(const nlohmann::json& operation);
// The first 12 characters and "…"; "—" for none.
[[nodiscard]] QString abbreviated_hash(const std::string& sha256);
// Whether the journal is one of a replacement of its source slot: source and output name the same
// file once "~" is expanded and links are followed. Touches the file system.
[[nodiscard]] bool qualifies_for_in_place(const BackupRecord& record);
// The modal save dialog of "Выбрать…"; none when cancelled.
[[nodiscard]] std::optional<QString> choose_restore_destination(QWidget* parent, const QString& current);

using BackupListingFunction = std::function<BackupListing(const std::vector<std::filesystem::path>&)>;
using BackupCheckFunction = std::function<BackupRecord(const std::filesystem::path& journal)>;
using DestinationChooser = std::function<std::optional<QString>(QWidget* parent, const QString& current)>;

// Empty members take the storage functions and the modal dialog.
struct BackupViewOptions {
    BackupListingFunction list_fn{};
    BackupCheckFunction check_fn{};
    DestinationChooser choose_fn{};
};

class BackupTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_records(std::vector<BackupRecord> records);
    [[nodiscard]] const std::vector<BackupRecord>& records() const noexcept { return records_; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<BackupRecord> records_;
};

class BackupView : public QWidget {
    Q_OBJECT
  public:
    enum Column { DATE_COLUMN, SOURCE_COLUMN, OPERATION_COLUMN, SHA_COLUMN, STATUS_COLUMN, COLUMN_COUNT };

    // Lists nothing until refresh() is called.
    explicit BackupView(std::vector<std::filesystem::path> backup_dirs, BackupViewOptions options = {},
                        QWidget* parent = nullptr);
    // A listing or check still running is left to end on its own (its threads have no parent and
    // delete themselves); its result is dropped.
    ~BackupView() override;

    // Lists the journals again on a worker; the result of any earlier listing is dropped.
    void refresh();
    [[nodiscard]] const std::vector<BackupRecord>& records() const noexcept { return model_->records(); }
    [[nodiscard]] std::optional<BackupRecord> selected_record() const;
    // Checks the selected record afresh on a worker; only a record that passes may be restored.
    void preview_restore();
    [[nodiscard]] bool is_listing() const noexcept { return !listing_.isNull(); }
    [[nodiscard]] bool is_checking() const noexcept { return !check_.isNull(); }
    [[nodiscard]] const std::vector<std::filesystem::path>& backup_dirs() const noexcept { return dirs_; }

    void set_busy(bool busy);
    void set_progress(const QString& text);
    void set_error(const QString& text);
    void clear_error();
    void mark_restored(const RestoreReceipt& receipt);
    void mark_in_place_restored(const RestoreReceipt& receipt);

    [[nodiscard]] QTableView* table() const noexcept { return table_; }
    [[nodiscard]] QLineEdit* destination_edit() const noexcept { return destination_; }

  Q_SIGNALS:
    void restore_requested(const tarvelle::BackupRecord& record, const QString& destination);
    void restore_in_place_requested(const tarvelle::BackupRecord& record);
    void folder_open_requested(const QString& path);

  private:
    struct Previewed {
        BackupRecord record;
        bool in_place = false;
    };
    // What a finished restore shows once the listing it started has ended.
    struct RestoreNotice {
        QString preview;
        QString progress;
    };

    void start_listing(std::optional<RestoreNotice> notice);
    void show_listing(const QVariant& result, std::optional<RestoreNotice> notice);
    void show_check(const QVariant& result, const BackupRecord& listed);
    void selection_changed();
    void show_selection_status();
    void show_directories(const std::vector<std::filesystem::path>& unreadable);
    void request_copy();
    void request_in_place();
    void request_folder();
    void choose_destination();
    void update_actions();

    std::vector<std::filesystem::path> dirs_;
    BackupListingFunction list_fn_;
    BackupCheckFunction check_fn_;
    DestinationChooser choose_fn_;
    BackupTableModel* model_;
    QPushButton* refresh_button_;
    QPushButton* folder_button_;
    QLabel* directories_;
    QTableView* table_;
    QLineEdit* destination_;
    QPushButton* choose_button_;
    QPushButton* preview_button_;
    QPushButton* copy_button_;
    QPushButton* in_place_button_;
    QLabel* preview_;
    QLabel* progress_;
    QLabel* error_;
    QPointer<QThread> listing_;
    QPointer<QThread> check_;
    // Bumped by every listing and every change of selection, so a late result is recognised.
    unsigned listing_generation_ = 0;
    unsigned check_generation_ = 0;
    std::optional<Previewed> previewed_;
    bool busy_ = false;
};

// Restores one backup, to a new file or in place, through the editor service.
class RestoreWorker : public QThread {
    Q_OBJECT
  public:
    // A copy without a destination fails; `destination` is ignored in place.
    RestoreWorker(ServicePtr service, BackupRecord record, std::optional<std::filesystem::path> destination,
                  bool in_place, QObject* parent = nullptr);

  Q_SIGNALS:
    void progress(QString text);
    void completed(tarvelle::RestoreReceipt receipt);
    // "{failure type}: {message}"
    void failed(QString text);

  protected:
    void run() override;

  private:
    ServicePtr service_;
    BackupRecord record_;
    std::optional<std::filesystem::path> destination_;
    bool in_place_;
};

}  // namespace tarvelle

Q_DECLARE_METATYPE(tarvelle::BackupRecord)
Q_DECLARE_METATYPE(tarvelle::RestoreReceipt)
