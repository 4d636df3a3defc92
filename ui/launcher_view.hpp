#pragma once
// The first screen: the four games with their install state and save counts, and the saves of the
// chosen game. A view over the last save search: it never searches, opens or writes anything
// itself, only asks the main window to.

#include <QAbstractTableModel>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <set>
#include <string>

#include "core/platform/save_discovery.hpp"

namespace tarvelle {

// The family a slot is listed under: its candidate family, else the family of the first official
// release it names (detected, format, candidate), else the candidate id as it is.
[[nodiscard]] std::string slot_family(const SaveSlot& slot);

class LauncherSavesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(std::vector<SaveSlot> rows);
    [[nodiscard]] const std::vector<SaveSlot>& rows() const noexcept { return rows_; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<SaveSlot> rows_;
};

class LauncherView : public QFrame {
    Q_OBJECT
  public:
    explicit LauncherView(QWidget* parent = nullptr);

    void set_installed_families(std::set<std::string> families);
    void set_discovery(const SaveDiscovery& discovery);
    void set_error(const QString& message);
    // Asks to open the selected row's save, if a row is selected.
    void open_selected();

  Q_SIGNALS:
    void open_requested(QString path);
    void import_requested();
    void cloud_requested();
    void refresh_requested();

  private:
    void rebuild_games();
    void show_family(const QModelIndex& row);
    [[nodiscard]] QString family_status(const std::string& family) const;

    std::set<std::string> installed_;
    std::vector<SaveSlot> slots_;
    std::vector<std::filesystem::path> searched_;
    QStandardItemModel* games_model_;
    QListView* games_;
    LauncherSavesModel* saves_model_;
    QTableView* saves_;
    QLabel* selection_title_;
    QLabel* search_line_;
    QLabel* status_;
    QLabel* path_count_;
    QPushButton* open_button_;
};

}  // namespace tarvelle
