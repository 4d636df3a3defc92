/*
 * Turns staged edits into a five-column text table and runs the labels and buttons around it.
 * set_staged builds a short-lived RowBuilder, which looks up the save's present value for each
 * edit, and the rows it returns replace the whole table. The other setters follow one cycle that
 * the caller drives: set_preview opens the copy button, while invalidate_preview, mark_applied and
 * mark_replaced close both write buttons again. Clicks only emit request signals, so the receiver
 * does the work and reports back through these setters.
 */
#include "ui/changes_view.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStringList>
#include <QVBoxLayout>
#include <array>
#include <unordered_map>
#include <vector>

#include "ui/faction_view.hpp"
#include "ui/inventory_model.hpp"
#include "ui/qt_paths.hpp"
#include "ui/snapshot_text.hpp"

namespace tarvelle {

namespace {

using Row = std::array<QString, ChangesView::COLUMNS>;

QString text_of(const std::string& text) {
    return QString::fromStdString(text);
}

// Twelve characters identify a digest on screen only; comparisons need the full string. A shorter
// or empty digest comes back whole, since substr clips the length.
QString digest_prefix(const std::string& sha256) {
    return text_of(sha256.substr(0, 12));
}

QString risk(const QString& text) {
    return ChangesView::tr("ОПАСНО: %1; backup обязателен").arg(text);
}

// The input is a fraction, so 0.756 becomes "75.6%". Nothing is clamped: 1.2 would show as
// "120.0%".
QString condition_text(double condition) {
    return QString::number(condition * 100.0, 'f', 1) + QLatin1Char('%');
}

// An empty list is a known "none". Callers print their own "unknown" when the save gave no list at
// all, so the two cases stay distinct in the table.
QString keys_text(const std::vector<std::string>& keys) {
    if (keys.empty()) {
        return ChangesView::tr("нет");
    }
    QStringList parts;
    for (const auto& key : keys) {
        parts << text_of(key);
    }
    return parts.join(QStringLiteral(", "));
}

// A slot placement with number 3 reads "экипировано (слот 3)", and one without a number falls back
// to the bare word. A type outside the three known ones is shown as it stands, so the row is never
// blank because of it.
QString placement_text(const StagedPlacement& placement) {
    if (placement.type == "slot") {
        return placement.slot ? ChangesView::tr("экипировано (слот %1)").arg(*placement.slot)
                              : ChangesView::tr("слот");
    }
    if (placement.type == "belt") {
        return ChangesView::tr("пояс");
    }
    if (placement.type == "ruck") {
        return ChangesView::tr("рюкзак");
    }
    return text_of(placement.type);
}

// Exact key match, as every catalog lookup is; a key the release lacks is shown as it stands.
const FactionDefinition* faction_by_key(const FactionCatalog* catalog, const std::string& key) {
    // A missing catalog gives the same answer as a missing key, which lets callers use one
    // fallback for both: the raw key.
    if (catalog == nullptr) {
        return nullptr;
    }
    for (const auto& faction : catalog->factions()) {
        if (faction.key() == key) {
            return &faction;
        }
    }
    return nullptr;
}

// The first entry with the id wins. No entry is reported as nullopt rather than 0, because a
// stored 0 and an absent relation are printed differently.
std::optional<std::int64_t> stored_goodwill(const SaveInfo& info, std::int64_t numeric_id) {
    for (const auto& [id, goodwill] : info.faction_relations) {
        if (id == numeric_id) {
            return goodwill;
        }
    }
    return std::nullopt;
}

// Holds references to its arguments and pointers into info.inventory, so it must not outlive them,
// and the inventory must not change while it exists. The rows it returns are plain strings and
// carry none of these pointers.
class RowBuilder {
  public:
    RowBuilder(const SaveInfo& info, const FactionCatalog* factions, const UpgradeCatalog* upgrades,
               const FormatCapabilities& capabilities)
        : info_(info), factions_(factions), upgrades_(upgrades), capabilities_(capabilities) {
        // Indexed by handle because most staged maps are keyed that way. With a duplicate handle
        // emplace keeps the first item and ignores the later one.
        for (const auto& item : info.inventory) {
            items_.emplace(item.handle, &item);
        }
    }

    // Row order is fixed by the order of the blocks below; inside a block it is that of the staged
    // container. Each row lists its cells in the order of the Column enum, and a list that is too
    // short still compiles and leaves blank cells, so a new column must be added in every block.
    std::vector<Row> rows(const StagedEdits& staged) const {
        std::vector<Row> rows;
        const QString unknown = ChangesView::tr("unknown");
        if (staged.money) {
            rows.push_back({ChangesView::tr("Баланс"), QStringLiteral("money"),
                            info_.money ? QString::number(*info_.money) : unknown,
                            QString::number(*staged.money),
                            capabilities_.is_experimental("edit_money")
                                ? ChangesView::tr("Экспериментально: игровая загрузка не подтверждена")
                                : ChangesView::tr("Подтверждено")});
        }
        // A lost handle and an item whose count is not editable get different texts in the last
        // column. The old value needs both the item and its count; with either absent it reads
        // "unknown".
        for (const auto& [handle, count] : staged.counts) {
            const InventoryItem* item = find(handle);
            rows.push_back({ChangesView::tr("Стак"), handle_text(handle),
                            item && item->count ? QString::number(*item->count) : unknown,
                            QString::number(count),
                            item == nullptr ? ChangesView::tr("Только чтение: handle не найден")
                            : item->editable_count ? ChangesView::tr("Количество можно изменить")
                                                   : ChangesView::tr("Только чтение")});
        }
        // An addition has no handle and no earlier value, so the row is named by its key and shows
        // a dash. A quantity of 3 reads "× 3".
        for (const auto& [key, quantity] : staged.adds) {
            rows.push_back({ChangesView::tr("Добавление"), text_of(key), ChangesView::tr("—"),
                            ChangesView::tr("× %1").arg(quantity),
                            risk(ChangesView::tr("Официальный serializer family"))});
        }
        // A staged removal is always a deep detach.
        for (const ItemHandle handle : staged.removals) {
            // There is no old number to show here, so the item's type key stands in the "before"
            // cell to tell the user what the handle refers to.
            const InventoryItem* item = find(handle);
            rows.push_back({ChangesView::tr("Удаление"), handle_text(handle),
                            item ? text_of(item->type_key) : unknown, ChangesView::tr("удалить"),
                            risk(ChangesView::tr("registry deep detach"))});
        }
        // Both cells go through condition_text and are rounded alike, so 0.5 to 0.8 reads "50.0%"
        // and "80.0%". A change below the first decimal is not visible: 0.5001 also prints as
        // "50.0%".
        for (const auto& [handle, condition] : staged.durability) {
            const InventoryItem* item = find(handle);
            rows.push_back({ChangesView::tr("Прочность"), handle_text(handle),
                            item && item->condition ? condition_text(*item->condition) : unknown,
                            condition_text(condition),
                            item && item->condition_editable
                                ? ChangesView::tr("STATE f32 + UPDATE q8 + client-data mirror")
                                : ChangesView::tr("Только чтение")});
        }
        for (const auto& [key, goodwill] : staged.relations) {
            const FactionDefinition* faction = faction_by_key(factions_, key);
            // The old value takes three steps: staged key to definition, definition to numeric id,
            // id to the save's relation entry. If a step yields nothing, this stays empty and the
            // row prints "0 (default)".
            std::optional<std::int64_t> before;
            if (faction != nullptr && faction->numeric_id()) {
                before = stored_goodwill(info_, *faction->numeric_id());
            }
            rows.push_back(
                {ChangesView::tr("Отношение"), faction ? faction_label(*faction) : text_of(key),
                 before ? QString::number(*before) : ChangesView::tr("0 (default)"),
                 QString::number(goodwill),
                 ChangesView::tr("С риском: Relation registry; round-trip проверка; backup обязателен")});
        }
        if (staged.player_faction) {
            // The lookup runs the other way from relations: the save holds an index, which the
            // catalog turns into a faction. Without a catalog or a match, index 5 reads "community
            // id 5"; without an index the first text stays.
            QString before = ChangesView::tr("неизвестно");
            if (const auto index = info_.player_faction_index) {
                const FactionDefinition* current = factions_ ? factions_->resolve_numeric(*index) : nullptr;
                before = current ? faction_label(*current) : ChangesView::tr("community id %1").arg(*index);
            }
            const FactionDefinition* wanted = faction_by_key(factions_, *staged.player_faction);
            rows.push_back(
                {ChangesView::tr("Группировка игрока"), QStringLiteral("actor community"), before,
                 wanted ? faction_label(*wanted) : text_of(*staged.player_faction),
                 ChangesView::tr(
                     "ОПАСНО: actor STATE community; сюжет может перезаписать; backup обязателен")});
        }
        // A staged empty list still makes a row, whose new value reads "нет". The upgrade catalog
        // affects only the wording of the last cell; the keys are printed without a lookup.
        for (const auto& [handle, keys] : staged.upgrades) {
            const InventoryItem* item = find(handle);
            rows.push_back({ChangesView::tr("Улучшения"), handle_text(handle),
                            item && item->upgrades ? keys_text(*item->upgrades) : unknown, keys_text(keys),
                            upgrades_ ? risk(ChangesView::tr("STATE m_upgrades vector; официальный catalog"))
                                      : risk(ChangesView::tr("STATE m_upgrades vector"))});
        }
        // The old position is worded by inventory_position_text and the new one by placement_text.
        // An unknown handle is treated like an item whose placement is not editable.
        for (const auto& [handle, placement] : staged.placements) {
            const InventoryItem* item = find(handle);
            rows.push_back({ChangesView::tr("Позиция"), handle_text(handle),
                            item ? inventory_position_text(*item) : unknown, placement_text(placement),
                            item && item->placement_editable
                                ? risk(ChangesView::tr("client-data SInvItemPlace"))
                                : ChangesView::tr("Только чтение")});
        }
        return rows;
    }

  private:
    // Null means the handle is not in the save's inventory. Staged edits can name such a handle,
    // so each caller checks before it reads the item.
    const InventoryItem* find(ItemHandle handle) const {
        const auto found = items_.find(handle);
        return found == items_.end() ? nullptr : found->second;
    }

    // A handle with no item is formatted from its number, so the row still names what was staged.
    QString handle_text(ItemHandle handle) const {
        const InventoryItem* item = find(handle);
        return text_of(item ? item->handle_hex() : handle_hex(handle));
    }

    const SaveInfo& info_;
    const FactionCatalog* factions_;
    const UpgradeCatalog* upgrades_;
    const FormatCapabilities& capabilities_;
    std::unordered_map<ItemHandle, const InventoryItem*> items_;
};

// The object name is how style sheets and findChild reach the label. The parent owns it, so it is
// not deleted by hand.
QLabel* wrapped_label(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

// Buttons start disabled because nothing is staged yet: set_staged opens the preview button,
// set_preview the copy button, and the replace button is opened only through set_actions_enabled.
QPushButton* named_button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setEnabled(false);
    return button;
}

}  // namespace

ChangesView::ChangesView(QWidget* parent)
    : QWidget(parent),
      summary_(wrapped_label(tr("Нет staged changes"), "changesSummary", this)),
      table_(new QTableWidget(0, COLUMNS, this)),
      destination_(new QLineEdit(this)),
      choose_button_(new QPushButton(tr("Выбрать…"), this)),
      preview_button_(named_button(tr("Проверить preview"), "changesPreviewButton", this)),
      apply_button_(named_button(tr("Сохранить копию"), "changesApplyButton", this)),
      replace_button_(named_button(tr("Заменить исходный слот…"), "changesReplaceButton", this)),
      cloud_button_(named_button(tr("Загрузить в Steam"), "changesCloudButton", this)),
      preview_(wrapped_label(tr("Preview ещё не создан"), "changesPreview", this)),
      progress_(wrapped_label(QString(), "changesProgress", this)),
      proof_(wrapped_label(QString(), "changesProof", this)),
      // The theme's error colours: a dark red on these panels would not be legible.
      error_(wrapped_label(QString(), "errorLabel", this)) {
    table_->setObjectName(QStringLiteral("changesTable"));
    // The labels must follow the order of the Column enum, since set_staged fills cells by index.
    // The table was created with COLUMNS columns, so each label has a section to go to.
    table_->setHorizontalHeaderLabels(
        {tr("Операция"), tr("Handle/поле"), tr("До"), tr("После"), tr("Поддержка")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setAlternatingRowColors(true);
    table_->horizontalHeader()->setStretchLastSection(true);

    destination_->setObjectName(QStringLiteral("changesDestination"));
    destination_->setPlaceholderText(tr("Путь новой копии сохранения"));
    auto* destination_label = new QLabel(tr("Копия"), this);
    destination_label->setBuddy(destination_);
    // Reuses the visible label's text, so assistive tools and the screen name the field alike.
    destination_->setAccessibleName(destination_label->text());
    choose_button_->setObjectName(QStringLiteral("changesChooseButton"));

    replace_button_->setToolTip(tr("Явно заменить выбранный слот после backup и preview"));
    cloud_button_->setToolTip(tr("Cloud UI подключается в U06"));

    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden labels take no room in the layout, so the error and proof areas appear only once they
    // have text.
    error_->hide();
    proof_->hide();

    // The inner layouts are created without a parent; addLayout below passes them to the main
    // layout, which then owns them.
    auto* destination_row = new QHBoxLayout;
    destination_row->addWidget(destination_label);
    destination_row->addWidget(destination_, 1);
    destination_row->addWidget(choose_button_);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {preview_button_, apply_button_, replace_button_, cloud_button_}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(summary_);
    layout->addWidget(table_, 1);
    layout->addLayout(destination_row);
    layout->addLayout(buttons);
    layout->addWidget(preview_);
    layout->addWidget(proof_);
    layout->addWidget(progress_);
    layout->addWidget(error_);

    // Each click is forwarded signal to signal and changes nothing here. The button stays enabled
    // until the receiver calls set_busy or set_actions_enabled, so a long operation has to do that
    // itself.
    connect(preview_button_, &QPushButton::clicked, this, &ChangesView::preview_requested);
    connect(apply_button_, &QPushButton::clicked, this, &ChangesView::apply_requested);
    connect(replace_button_, &QPushButton::clicked, this, &ChangesView::replace_requested);
    connect(choose_button_, &QPushButton::clicked, this, &ChangesView::choose_output_requested);
}

void ChangesView::set_staged(const SaveInfo& info, const StagedEdits& staged, const FactionCatalog* factions,
                             const UpgradeCatalog* upgrades, const FormatCapabilities& capabilities) {
    // The builder is a temporary that ends with this statement, so its pointers into the save are
    // gone before the table is touched.
    const std::vector<Row> rows = RowBuilder(info, factions, upgrades, capabilities).rows(staged);
    table_->clearContents();
    // setItem ignores cells outside the table, so the rows must exist before the loop. The table
    // owns each cell passed to it.
    table_->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            auto* cell = new QTableWidgetItem(rows[row][static_cast<std::size_t>(column)]);
            // The edit triggers stop edits that the user starts; clearing the flag makes the cell
            // itself refuse an editor, also when code asks for one.
            cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
            table_->setItem(static_cast<int>(row), column, cell);
        }
    }
    table_->resizeColumnsToContents();

    summary_->setText(rows.empty()
                          ? tr("Нет staged changes")
                          : tr("Staged changes: %1; bytes исходного сейва не изменены").arg(rows.size()));
    // Only the row count decides here, not a running operation. While rows remain, the write
    // buttons keep their state, so a caller whose earlier preview no longer fits must also call
    // invalidate_preview.
    preview_button_->setEnabled(!rows.empty());
    if (rows.empty()) {
        // Nothing left to write, whatever an earlier preview produced.
        apply_button_->setEnabled(false);
        replace_button_->setEnabled(false);
    }
    clear_error();
}

// Takes the source digest from the plan and the size and digest from the prepared output, so the
// label ties the new bytes to the save they came from.
void ChangesView::set_preview(const PreparedEdit& prepared) {
    preview_->setText(tr("Preview готов: input SHA %1… → output %2 B, SHA %3…")
                          .arg(digest_prefix(prepared.plan().source().sha256()),
                               QString::number(prepared.data().size()),
                               digest_prefix(prepared.output_sha256())));
    proof_->setText(proof_text(prepared));
    // An empty proof hides the label, which also removes one left by an earlier preview.
    proof_->setVisible(!proof_->text().isEmpty());
    progress_->setText(tr("Preview проверен: CRC/round-trip прошли"));
    apply_button_->setEnabled(true);
    // A fresh preview opens only the copy. Replacing the original slot needs a separate
    // set_actions_enabled call.
    replace_button_->setEnabled(false);
    clear_error();
}

// Leaves the preview button alone so that a new preview can be made at once. The proof goes too,
// as it described the output that no longer counts.
void ChangesView::invalidate_preview(const QString& reason) {
    preview_->setText(tr("Preview недействителен: %1").arg(reason));
    proof_->clear();
    proof_->hide();
    apply_button_->setEnabled(false);
    replace_button_->setEnabled(false);
}

// Sets the state of the three action buttons in one call. busy overrides each permission, while
// the destination controls depend on busy alone.
void ChangesView::set_actions_enabled(bool preview, bool apply, bool replace, bool busy) {
    preview_button_->setEnabled(preview && !busy);
    apply_button_->setEnabled(apply && !busy);
    replace_button_->setEnabled(replace && !busy);
    destination_->setEnabled(!busy);
    choose_button_->setEnabled(!busy);
}

// Not symmetric: true closes the action buttons, but false cannot know which of them were allowed
// and leaves them closed. Follow the end of an operation with set_actions_enabled.
void ChangesView::set_busy(bool busy) {
    if (busy) {
        preview_button_->setEnabled(false);
        apply_button_->setEnabled(false);
        replace_button_->setEnabled(false);
    }
    destination_->setEnabled(!busy);
    choose_button_->setEnabled(!busy);
}

void ChangesView::set_progress(const QString& text) {
    progress_->setText(text);
}

// Replaces the progress text as well, so that an earlier success message does not stand beside the
// error. Button states are left to the caller.
void ChangesView::set_error(const QString& text) {
    error_->setText(text);
    error_->show();
    progress_->setText(tr("Операция остановлена"));
}

void ChangesView::clear_error() {
    error_->clear();
    error_->hide();
}

// Closes both write buttons, so the same preview cannot be written again until the caller opens
// them.
void ChangesView::mark_applied(const ExportReceipt& receipt) {
    // All three values go into one arg call, which fills the places in a single pass. With chained
    // calls, a path containing "%2" would be taken for a place to fill.
    preview_->setText(tr("Сохранено: %1 • backup: %2 • SHA %3…")
                          .arg(qt_path(receipt.output_path), qt_path(receipt.backup_path),
                               digest_prefix(receipt.output_sha256)));
    progress_->setText(tr("Local export подтверждён read-back SHA"));
    apply_button_->setEnabled(false);
    replace_button_->setEnabled(false);
}

// Same end state as mark_applied; the texts differ because here the original slot itself was
// overwritten, which makes the backup path the way back to the old save.
void ChangesView::mark_replaced(const ExportReceipt& receipt) {
    preview_->setText(tr("Исходный слот заменён: %1 • backup: %2 • SHA %3…")
                          .arg(qt_path(receipt.output_path), qt_path(receipt.backup_path),
                               digest_prefix(receipt.output_sha256)));
    progress_->setText(tr("Local replace подтверждён read-back SHA"));
    apply_button_->setEnabled(false);
    replace_button_->setEnabled(false);
}

// Opens at the current destination but does not change it: the caller decides whether to pass the
// result to set_destination. Qt returns an empty path on cancel, which becomes nullopt here.
std::optional<QString> ChangesView::choose_output() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Сохранить копию S.T.A.L.K.E.R."), destination_->text(),
                                     tr("S.T.A.L.K.E.R. saves (*.sav *.scop *.scs);;Все файлы (*)"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// setText emits textChanged but not textEdited, so a listener on destination_edit() can tell this
// call from typing by the signal it chooses.
void ChangesView::set_destination(const QString& path) {
    destination_->setText(path);
}

}  // namespace tarvelle
