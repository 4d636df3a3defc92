#pragma once
// The changes tab: a read-only table of everything staged, with the save's value beside the wanted
// one and the risk of each, the destination of a new copy, and the buttons that ask the window for
// a preview, a write or a replace. It holds no staged state: the window hands it the whole state
// after every change and says which buttons may be enabled.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QWidget>
#include <optional>

#include "core/catalog/catalog.hpp"
#include "core/model/capabilities.hpp"
#include "core/model/edit_model.hpp"
#include "core/model/save_info.hpp"
#include "core/storage/storage.hpp"
#include "ui/staged_edits.hpp"

namespace tarvelle {

class ChangesView : public QWidget {
    Q_OBJECT
  public:
    enum Column { OPERATION, FIELD, BEFORE, AFTER, SUPPORT, COLUMNS };

    explicit ChangesView(QWidget* parent = nullptr);

    // Rebuilds the table. A null catalog is one the game catalog does not have; nothing is kept.
    void set_staged(const SaveInfo& info, const StagedEdits& staged, const FactionCatalog* factions,
                    const UpgradeCatalog* upgrades, const FormatCapabilities& capabilities);
    void set_preview(const PreparedEdit& prepared);
    void invalidate_preview(const QString& reason);
    void set_actions_enabled(bool preview, bool apply, bool replace, bool busy);
    void set_busy(bool busy);
    void set_progress(const QString& text);
    void set_error(const QString& text);
    void clear_error();
    void mark_applied(const ExportReceipt& receipt);
    void mark_replaced(const ExportReceipt& receipt);
    // A modal save dialog; none when cancelled.
    [[nodiscard]] std::optional<QString> choose_output();
    void set_destination(const QString& path);

    [[nodiscard]] QLineEdit* destination_edit() const noexcept { return destination_; }
    [[nodiscard]] QTableWidget* table() const noexcept { return table_; }

  Q_SIGNALS:
    void preview_requested();
    void apply_requested();
    void replace_requested();
    void choose_output_requested();

  private:
    QLabel* summary_;
    QTableWidget* table_;
    QLineEdit* destination_;
    QPushButton* choose_button_;
    QPushButton* preview_button_;
    QPushButton* apply_button_;
    QPushButton* replace_button_;
    QPushButton* cloud_button_;
    QLabel* preview_;
    QLabel* progress_;
    // What the core proved of the shown preview; hidden without one.
    QLabel* proof_;
    QLabel* error_;
};

}  // namespace tarvelle
