#pragma once
// The Steam Cloud tab: connects to S.T.A.L.K.E.R. 2's cloud storage, lists the remote saves,
// downloads and inspects the selected one, and uploads a preview of exactly that file through the
// fail-closed cloud transaction. Every cloud call runs on a CloudOperationWorker, one at a time;
// closing a session runs on a thread of its own too, as the helper's close can take seconds.

#include <QAbstractTableModel>
#include <QLabel>
#include <QMetaType>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cloud/steam_backend.hpp"
#include "core/model/edit_model.hpp"
#include "ui/inspect_worker.hpp"

namespace tarvelle {

// One downloaded and inspected remote save. It holds the save as the window opens it (kind
// "cloud", path and locator the remote name, no catalogs), so handing it over copies no bytes.
class CloudSnapshot {
  public:
    // Throws ValueError unless `save` is this file's cloud save.
    CloudSnapshot(CloudFile file, SnapshotPtr save);

    [[nodiscard]] const std::string& name() const noexcept { return file_.name; }
    [[nodiscard]] const Bytes& data() const noexcept { return save_->data; }
    [[nodiscard]] const SaveInfo& info() const noexcept { return save_->info; }
    [[nodiscard]] const CloudFile& file() const noexcept { return file_; }
    [[nodiscard]] const std::string& format_id() const noexcept { return save_->format_id; }
    [[nodiscard]] const std::string& format_title() const noexcept { return save_->format_title; }
    [[nodiscard]] const std::string& release_id() const noexcept { return save_->release_id; }
    [[nodiscard]] const std::string& edition() const noexcept { return save_->edition; }
    [[nodiscard]] const FormatCapabilities& capabilities() const noexcept { return save_->capabilities; }
    [[nodiscard]] const SnapshotPtr& local() const noexcept { return save_; }

  private:
    CloudFile file_;
    SnapshotPtr save_;
};

using CloudWorkerFactory = std::function<CloudSessionPtr(const std::optional<std::filesystem::path>& helper)>;
using HelperFinder = std::function<std::optional<std::filesystem::path>()>;
// The plan of the window's staged state now, or none when it has none.
using CurrentPlanFunction = std::function<std::optional<EditPlan>()>;

enum class CloudMode { list, analyze, upload };

struct CloudOperationInputs {
    ServicePtr service;
    CloudMode mode = CloudMode::list;
    std::int64_t app_id = APP_ID;
    // list: the session is made after the previous one has closed.
    CloudWorkerFactory factory{};
    HelperFinder helper_finder{};
    std::optional<std::filesystem::path> helper_path{};
    std::shared_future<void> previous_closed{};
    // analyze and upload
    CloudSessionPtr transport{};
    CloudFile file{};
    std::optional<PreparedEdit> prepared{};
    std::filesystem::path backup_dir{};
};

using CloudResult = std::variant<std::vector<CloudFile>, CloudSnapshot, CloudReceipt>;

inline constexpr double CLOUD_PERSISTED_TIMEOUT = 180.0;  // seconds

class CloudOperationWorker : public QThread {
    Q_OBJECT
  public:
    explicit CloudOperationWorker(CloudOperationInputs inputs, QObject* parent = nullptr);

    [[nodiscard]] CloudMode mode() const noexcept { return inputs_.mode; }

  Q_SIGNALS:
    void progress(QString text);
    void helper_found(QString path);
    void transport_ready(tarvelle::CloudSessionPtr session);
    void completed(tarvelle::CloudResult result);
    // The detection diagnostic as it is, anything else "{failure type}: {failure text}".
    void failed(QString text);

  protected:
    void run() override;

  private:
    CloudOperationInputs inputs_;
};

class CloudFileModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_files(std::vector<CloudFile> files);
    [[nodiscard]] const std::vector<CloudFile>& files() const noexcept { return files_; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<CloudFile> files_;
};

struct CloudViewOptions {
    // Empty: make_cloud_worker with the helper path.
    CloudWorkerFactory worker_factory{};
    // Empty: discover_helper. Asked on the worker of every connection, as it searches folders.
    HelperFinder helper_finder{};
    std::optional<std::filesystem::path> helper_path{};
    // Empty: the first of the platform's backup directories.
    std::optional<std::filesystem::path> backup_dir{};
    std::int64_t app_id = APP_ID;
    // How long a connection may take before the view suggests checking the Steam client.
    int slow_connect_ms = 30000;
    // How long closing the view waits for a running operation.
    int close_wait_ms = 10000;
};

class CloudView : public QWidget {
    Q_OBJECT
  public:
    enum Column { PATH_COLUMN, SIZE_COLUMN, TIMESTAMP_COLUMN, PERSISTED_COLUMN, COLUMN_COUNT };

    // A null service is the default one.
    explicit CloudView(ServicePtr service, CloudViewOptions options = {}, QWidget* parent = nullptr);
    // A running thread is left to end on its own; an idle session is closed on a thread of its own.
    ~CloudView() override;

    void start_connect();
    void analyze_selected();
    void set_prepared(const std::optional<PreparedEdit>& prepared);
    void start_upload();
    [[nodiscard]] std::optional<CloudFile> selected_file() const;
    void set_busy(bool busy);
    void set_external_busy(bool busy);
    void set_error(const QString& text);
    void clear_error();
    // Closes the session on a worker, unless an operation runs.
    void close_transport();
    // Waits for a running operation (up to the close wait), then closes the session; a session that
    // arrives afterwards is closed as it arrives.
    void shut_down();
    // Whether no session is closing any more, after waiting up to `timeout_ms` for it.
    [[nodiscard]] bool wait_closed(int timeout_ms);
    [[nodiscard]] bool is_closing() const noexcept { return !closer_.isNull(); }
    // Upload refuses a preview that is no longer the plan this gives.
    void set_current_plan(CurrentPlanFunction current_plan) { current_plan_ = std::move(current_plan); }

    [[nodiscard]] const std::vector<CloudFile>& files() const noexcept { return model_->files(); }
    [[nodiscard]] const std::optional<CloudSnapshot>& snapshot() const noexcept { return snapshot_; }
    [[nodiscard]] bool is_busy() const noexcept { return !operation_.isNull(); }
    [[nodiscard]] bool connected() const noexcept { return transport_ != nullptr; }
    [[nodiscard]] QTableView* table() const noexcept { return table_; }

  Q_SIGNALS:
    void files_ready(std::vector<tarvelle::CloudFile> files);
    void snapshot_ready(tarvelle::CloudSnapshot snapshot);
    void upload_ready(tarvelle::CloudReceipt receipt);
    void operation_failed(QString text);
    void operation_progress(QString text);
    void busy_changed(bool busy);
    // A closing session has closed.
    void closed();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // What the buttons ask for; refused with the busy text while anything runs.
    void request(void (CloudView::*operation)());
    void start_operation(CloudOperationInputs inputs);
    void on_result(const CloudResult& result);
    void on_files(std::vector<CloudFile> files);
    void on_snapshot(const CloudSnapshot& snapshot);
    void on_receipt(const CloudReceipt& receipt);
    void on_transport(CloudSessionPtr session);
    void on_finished(CloudOperationWorker* worker);
    void on_slow_connect();
    void report_failure(const QString& text);
    void refuse_while_busy();
    void selection_changed();
    void update_buttons();
    void close_session(CloudSessionPtr session);
    void show_progress(const QString& text);
    [[nodiscard]] bool blocked() const noexcept { return busy_ || external_busy_; }

    ServicePtr service_;
    CloudWorkerFactory factory_;
    HelperFinder helper_finder_;
    std::optional<std::filesystem::path> helper_path_;
    std::optional<std::filesystem::path> backup_dir_;
    std::int64_t app_id_;
    int close_wait_ms_;
    CurrentPlanFunction current_plan_;

    CloudSessionPtr transport_;
    std::optional<CloudSnapshot> snapshot_;
    std::optional<PreparedEdit> accepted_;
    QPointer<CloudOperationWorker> operation_;
    // The outcome of the running operation, shown once its thread has ended.
    std::optional<CloudResult> result_;
    std::optional<QString> failure_;
    QPointer<QThread> closer_;
    // Which close is the latest: its thread may be deleted before the slot that reports its end runs.
    std::uint64_t close_generation_ = 0;
    std::shared_future<void> last_close_;
    bool busy_ = false;
    bool external_busy_ = false;
    bool connected_once_ = false;
    bool shutting_down_ = false;

    QPushButton* download_;
    QPushButton* upload_;
    QPushButton* refresh_;
    QLabel* status_;
    CloudFileModel* model_;
    QTableView* table_;
    QLabel* result_label_;
    QLabel* progress_;
    QLabel* error_;
    QTimer* slow_connect_;
};

}  // namespace tarvelle

Q_DECLARE_METATYPE(tarvelle::CloudSessionPtr)
Q_DECLARE_METATYPE(tarvelle::CloudResult)
Q_DECLARE_METATYPE(tarvelle::CloudSnapshot)
Q_DECLARE_METATYPE(tarvelle::CloudReceipt)
Q_DECLARE_METATYPE(std::vector<tarvelle::CloudFile>)
