#pragma once
// The save library's table: every save file the search found, with the detector's verdict. The
// search runs on a worker thread; nothing is ever opened without a double click.

#include <QAbstractTableModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/platform/save_discovery.hpp"

namespace tarvelle {

using DiscoveryFunction = std::function<SaveDiscovery()>;
using DiscoveryPtr = std::shared_ptr<const SaveDiscovery>;

// "1023 B", "1.5 KB", "1.0 MB", … up to GB.
[[nodiscard]] QString format_size(std::uint64_t size);
// Local time as YYYY-MM-DD HH:MM:SS, or "неизвестно".
[[nodiscard]] QString format_modified(std::int64_t modified_ns);

// Runs one discovery function on its own thread.
class SlotDiscoveryWorker : public QThread {
    Q_OBJECT
  public:
    explicit SlotDiscoveryWorker(DiscoveryFunction discover, QObject* parent = nullptr);

  Q_SIGNALS:
    void completed(tarvelle::DiscoveryPtr discovery);
    // "{failure type}: {failure text}"
    void failed(QString text);

  protected:
    void run() override;

  private:
    DiscoveryFunction discover_;
};

class SaveSlotsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_slots(std::vector<SaveSlot> slots);
    [[nodiscard]] const std::vector<SaveSlot>& slots() const noexcept { return slots_; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<SaveSlot> slots_;
};

class SaveSlotsView : public QWidget {
    Q_OBJECT
  public:
    // Empty: every release's saves through the registry's cheap detector.
    explicit SaveSlotsView(DiscoveryFunction discover = {}, QWidget* parent = nullptr);
    ~SaveSlotsView() override;

    // Starts a search; one asked for while another runs follows it once.
    void refresh();
    // Whether no search is left running after waiting up to the time-out.
    bool wait_for_worker(int timeout_ms = 10000);
    // How long destruction waits for a running search before leaving it to end on its own.
    void set_destroy_wait(int timeout_ms) { destroy_wait_ms_ = timeout_ms; }

    [[nodiscard]] const std::vector<SaveSlot>& slots() const noexcept { return model_->slots(); }
    [[nodiscard]] const std::vector<std::filesystem::path>& searched_paths() const noexcept {
        return searched_;
    }

  Q_SIGNALS:
    void discovery_ready(tarvelle::DiscoveryPtr discovery);
    void discovery_failed(QString message);
    void open_requested(QString path);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void show_result(const DiscoveryPtr& discovery);
    void show_failure(const QString& message);
    void worker_finished();

    DiscoveryFunction discover_;
    SaveSlotsModel* model_;
    QPushButton* refresh_button_;
    QLabel* status_;
    QLabel* paths_hint_;
    QTableView* table_;
    QLabel* hint_;
    QLabel* error_;
    QPointer<SlotDiscoveryWorker> worker_;
    bool another_wanted_ = false;
    int destroy_wait_ms_ = 10000;
    std::vector<std::filesystem::path> searched_;
};

}  // namespace tarvelle

Q_DECLARE_METATYPE(tarvelle::DiscoveryPtr)
