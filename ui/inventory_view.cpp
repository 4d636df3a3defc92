/*
 * Builds the inventory tab and keeps its table, filters and editors in step with the current
 * snapshot. The view edits nothing itself: a button emits a request signal, and the staged state
 * comes back through the set_staged_* and set_removed_handles setters, which refresh what is
 * shown. The selection is held as a handle rather than a row, so it outlives sorting and
 * filtering, and reselect puts it back on the table after a change. Editors open when a
 * per-feature gate set from outside and the item's own flags both allow it. A new snapshot through
 * set_items drops staged values, search and selection.
 */
#include "ui/inventory_view.hpp"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <set>

#include "core/formats/catalog_names.hpp"
#include "core/stalker2/object_records.hpp"

namespace tarvelle {

namespace {

// TYPE_ROLE and SLOT_ROLE belong to the placement box, KEY_ROLE to the upgrade list and the add
// box, so sharing a number does no harm. KEY_ROLE has to stay Qt::UserRole, because addItem stores
// its data there and findData looks there by default.
constexpr int TYPE_ROLE = Qt::UserRole;
constexpr int SLOT_ROLE = Qt::UserRole + 1;
constexpr int KEY_ROLE = Qt::UserRole;
// Last slot number the placement box offers, inclusive: the entries run from slot 1 to slot 13.
constexpr int MAX_SLOT = 13;
// The add box's entries are a little smaller than the table's rows.
constexpr int ADD_ICON_SIZE = 26;
// Half of the condition field's display step (0.1 %), as a fraction.
constexpr double HALF_CONDITION_STEP = 0.0005;

// Spin boxes hold int while counts are 64-bit; a value out of range sticks to the nearest limit
// instead of wrapping, so 5000000000 becomes 2147483647.
int clamp_to_int(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The item's own placement as the editor compares it: the slot number only for a slot.
std::optional<StagedPlacement> own_placement(const InventoryItem& item) {
    // Without a placement read from the item there is nothing to compare with: the placement box
    // then stays closed, because placement_editable asks for the same field.
    if (!item.placement_type) {
        return std::nullopt;
    }
    switch (*item.placement_type) {
        case ItemPlacement::slot:
            // The slot number may itself be absent; such a placement equals none of the numbered
            // entries.
            return StagedPlacement{.type = "slot", .slot = item.placement_slot};
        case ItemPlacement::belt:
            return StagedPlacement{.type = "belt", .slot = std::nullopt};
        case ItemPlacement::ruck:
            return StagedPlacement{.type = "ruck", .slot = std::nullopt};
    }
    return std::nullopt;
}

QLabel* wrapping_label(const QString& value, const char* name, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

// Buttons start disabled, and the refresh methods or the gate setters open them once there is
// something to act on.
QPushButton* button(const QString& value, const char* name, QWidget* parent) {
    auto* out = new QPushButton(value, parent);
    out->setObjectName(QLatin1String(name));
    out->setEnabled(false);
    return out;
}

// A field's caption, its buddy; item views read no buddy, so the name is also set outright.
QLabel* caption(const QString& value, QWidget* field, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setBuddy(field);
    field->setAccessibleName(value);
    return label;
}

// The layout is made without a parent and passes to the form or layout it is added to. The
// trailing stretch keeps the widgets together on the left.
QHBoxLayout* row_of(std::initializer_list<QWidget*> widgets) {
    auto* layout = new QHBoxLayout;
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
    }
    layout->addStretch();
    return layout;
}

}  // namespace

// Model, proxy and icon loader are children of the view, so Qt deletes them with it and the
// lambdas that capture this do not outlive their owner. build_layout has to run before
// connect_actions, which connects the widgets it creates.
InventoryView::InventoryView(QWidget* parent)
    : QWidget(parent),
      model_(new InventoryTableModel(this)),
      proxy_(new InventoryFilterModel(this)),
      icons_(new ItemIconLoader(this)) {
    // The proxy needs its source before build_layout hands it to the table, since switching on
    // sorting there sorts at once.
    proxy_->setSourceModel(model_);
    // Glyphs only until a catalog arrives.
    icons_->set_source({});
    // Called while the table paints, so it asks the loader at that moment; an icon that arrives
    // later reaches the table through icons_ready and show_icons.
    model_->set_icon_provider([this](const InventoryItem& item) {
        return icons_->icon(item.type_key, category_word(item.category), ITEM_ICON_SIZE, true);
    });
    connect(icons_, &ItemIconLoader::icons_ready, this, &InventoryView::show_icons);
    build_layout();
    // Not refreshed for no item yet: until the first snapshot the editors keep the texts that say
    // what each of them is for, and build_layout leaves every one of them disabled.
    connect_actions();
}

// Creates the widgets and their layout without connecting a signal, so filling them here triggers
// none of the view's handlers. The explanatory texts set here stay until the first refresh
// replaces them.
void InventoryView::build_layout() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("inventoryScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // Has no parent until setWidget at the end of this method gives it to the scroll area.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);

    search_ = new QLineEdit(content);
    search_->setObjectName(QStringLiteral("inventorySearch"));
    search_->setPlaceholderText(tr("Поиск по type-key, handle, категории…"));
    search_->setClearButtonEnabled(true);
    search_->setAccessibleName(tr("Поиск"));
    category_ = new QComboBox(content);
    category_->setObjectName(QStringLiteral("inventoryCategory"));
    category_->setAccessibleName(tr("Категория"));
    category_->addItem(InventoryFilterModel::all_categories());
    changed_only_ = new QCheckBox(tr("Только изменённые"), content);
    changed_only_->setObjectName(QStringLiteral("inventoryChangedOnly"));
    auto* filters = new QHBoxLayout;
    filters->addWidget(search_, 2);
    filters->addWidget(category_, 1);
    filters->addWidget(changed_only_);
    layout->addLayout(filters);

    table_ = new QTableView(content);
    table_->setObjectName(QStringLiteral("inventoryTable"));
    // Gives the table its selection model, which connect_actions connects to. Setting a model
    // again would create a new selection model and leave that connection on the old one.
    table_->setModel(proxy_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setIconSize(QSize(30, 30));
    table_->setMinimumSize(1100, 220);
    table_->setTextElideMode(Qt::ElideRight);
    table_->verticalHeader()->hide();
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(72);
    header->setStretchLastSection(false);
    // Starting widths in the order of InventoryTableModel::Column. They add up to 1372 pixels,
    // more than the table's minimum width of 1100, so a narrow table scrolls sideways. No section
    // can be dragged below 72, which is where the size column starts.
    constexpr int WIDTHS[InventoryTableModel::COLUMN_COUNT] = {300, 115, 125, 72,  120,
                                                               105, 95,  105, 210, 125};
    for (int column = 0; column < InventoryTableModel::COLUMN_COUNT; ++column) {
        header->resizeSection(column, WIDTHS[column]);
    }
    // Has to come before setSortingEnabled, which sorts at once by whatever the indicator shows.
    header->setSortIndicator(InventoryTableModel::POSITION_COLUMN, Qt::AscendingOrder);
    table_->setSortingEnabled(true);
    layout->addWidget(table_, 1);

    auto* selected = new QGroupBox(tr("Выбранный предмет"), content);
    selected->setObjectName(QStringLiteral("selectedItemBox"));
    auto* form = new QFormLayout(selected);
    details_ = wrapping_label(tr("Строка не выбрана"), "inventoryDetails", selected);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("Детали"), details_);
    status_ = wrapping_label(tr("Выбери строку; неподтверждённые записи остаются read-only."),
                             "inventoryStatus", selected);
    form->addRow(tr("Статус"), status_);

    count_ = new QSpinBox(selected);
    count_->setObjectName(QStringLiteral("countField"));
    // Only a starting range: set_items puts the snapshot's largest count_max in place of the upper
    // bound.
    count_->setRange(1, 1000000);
    count_->setEnabled(false);
    form->addRow(caption(tr("Новое количество"), count_, selected), count_);
    stage_count_ = button(tr("Застейджить количество"), "stageCountButton", selected);
    clear_selected_ = button(tr("Очистить выбранное"), "clearSelectedButton", selected);
    clear_all_ = button(tr("Очистить всё"), "clearAllButton", selected);
    remove_ = button(tr("Удалить из инвентаря"), "removeButton", selected);
    auto* count_buttons = new QGridLayout;
    count_buttons->addWidget(stage_count_, 0, 0);
    count_buttons->addWidget(clear_selected_, 0, 1);
    count_buttons->addWidget(clear_all_, 1, 0);
    count_buttons->addWidget(remove_, 1, 1);
    form->addRow(QString(), count_buttons);

    condition_ = new QDoubleSpinBox(selected);
    condition_->setObjectName(QStringLiteral("conditionField"));
    condition_->setRange(0.0, 100.0);
    condition_->setDecimals(1);
    condition_->setSingleStep(1.0);
    condition_->setSuffix(QStringLiteral(" %"));
    condition_->setEnabled(false);
    stage_condition_ = button(tr("Застейджить прочность"), "stageConditionButton", selected);
    clear_condition_ = button(tr("Очистить прочность"), "clearConditionButton", selected);
    form->addRow(caption(tr("Прочность"), condition_, selected),
                 row_of({condition_, stage_condition_, clear_condition_}));
    condition_status_ =
        wrapping_label(tr("Для оружия и экипировки с подтверждённым condition доступно изменение 0…100%."),
                       "conditionStatus", selected);
    form->addRow(tr("Состояние"), condition_status_);

    placement_ = new QComboBox(selected);
    placement_->setObjectName(QStringLiteral("placementList"));
    placement_->setEnabled(false);
    placement_->setToolTip(
        tr("Позиция предмета в client-data; writer принимает только подтверждённый X-Ray place."));
    stage_placement_ = button(tr("Застейджить позицию"), "stagePlacementButton", selected);
    clear_placement_ = button(tr("Очистить позицию"), "clearPlacementButton", selected);
    form->addRow(caption(tr("Позиция"), placement_, selected),
                 row_of({placement_, stage_placement_, clear_placement_}));
    placement_status_ =
        wrapping_label(tr("Для оригинальной трилогии позиция доступна только при точном client-data anchor."),
                       "placementStatus", selected);
    form->addRow(tr("Размещение"), placement_status_);

    upgrades_ = new QListWidget(selected);
    upgrades_->setObjectName(QStringLiteral("upgradeList"));
    upgrades_->setMaximumHeight(150);
    upgrades_->setEnabled(false);
    upgrades_->setToolTip(
        tr("Только официальные upgrades выбранного релиза; неизвестные уже записанные ID сохраняются."));
    stage_upgrades_ = button(tr("Застейджить улучшения"), "stageUpgradesButton", selected);
    clear_upgrades_ = button(tr("Очистить улучшения"), "clearUpgradesButton", selected);
    upgrades_status_ = wrapping_label(
        tr("Для ЧН вектора улучшений нет; для ЧС/ЗП нужен официальный каталог."), "upgradesStatus", selected);
    auto* upgrade_column = new QVBoxLayout;
    upgrade_column->addWidget(upgrades_);
    upgrade_column->addLayout(row_of({stage_upgrades_, clear_upgrades_}));
    upgrade_column->addWidget(upgrades_status_);
    form->addRow(caption(tr("Улучшения"), upgrades_, selected), upgrade_column);
    layout->addWidget(selected);

    auto* add = new QGroupBox(tr("Добавить предмет из официального каталога"), content);
    add->setObjectName(QStringLiteral("addItemBox"));
    auto* add_form = new QFormLayout(add);
    catalog_status_ = wrapping_label(tr("Открой оригинальный игровой сейв, чтобы загрузить каталог."),
                                     "catalogStatus", add);
    add_form->addRow(tr("Каталог"), catalog_status_);
    add_item_ = new QComboBox(add);
    add_item_->setObjectName(QStringLiteral("addItemList"));
    add_item_->setMinimumContentsLength(28);
    // Keeps the box's width at 28 characters plus the icon, whatever the longest catalog entry is,
    // so that loading a catalog does not stretch the form.
    add_item_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    add_item_->setIconSize(QSize(26, 26));
    add_item_->setPlaceholderText(tr("Выбери предмет…"));
    add_form->addRow(caption(tr("Предмет"), add_item_, add), add_item_);
    add_quantity_ = new QSpinBox(add);
    add_quantity_->setObjectName(QStringLiteral("addQuantityField"));
    add_quantity_->setRange(1, 65535);
    add_quantity_->setEnabled(false);
    stage_add_ = button(tr("Застейджить добавление"), "stageAddButton", add);
    add_form->addRow(caption(tr("Количество"), add_quantity_, add), row_of({add_quantity_, stage_add_}));
    layout->addWidget(add);

    // The scroll area takes ownership here. The call comes after the content has its layout, as
    // QScrollArea requires.
    scroll->setWidget(content);
}

void InventoryView::connect_actions() {
    // A filter change can hide or move the selected row. reselect then finds it again by handle;
    // if it is hidden, selected_ is kept, so the item is selected again once the filter lets it
    // through.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& value) {
        proxy_->set_search(value);
        reselect();
    });
    connect(category_, &QComboBox::currentTextChanged, this, [this](const QString& value) {
        proxy_->set_category(value);
        reselect();
    });
    connect(changed_only_, &QCheckBox::toggled, this, [this](bool checked) {
        proxy_->set_changed_only(checked);
        reselect();
    });
    // Fires for keyboard, mouse and programmatic changes alike; current_row_changed ignores those
    // that reselect makes.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { current_row_changed(current); });

    // Only a change by the user arrives here, because refresh_count and set_items block the
    // field's signals while they set it. The gate and the item are checked again, since the field
    // alone does not know them.
    connect(count_, &QSpinBox::valueChanged, this, [this] {
        const InventoryItem* item = selected_item();
        stage_count_->setEnabled(item != nullptr && counts_gate_.enabled && item->editable_count);
    });
    connect(stage_count_, &QPushButton::clicked, this, &InventoryView::stage_count);
    // The clear buttons send just the handle, which is enough to drop a staged value even where
    // the item cannot be edited.
    connect(clear_selected_, &QPushButton::clicked, this, [this] {
        if (selected_) {
            Q_EMIT clear_selected_requested(*selected_);
        }
    });
    connect(clear_all_, &QPushButton::clicked, this, [this] { Q_EMIT clear_all_requested(); });
    connect(remove_, &QPushButton::clicked, this, &InventoryView::request_removal);

    connect(condition_, &QDoubleSpinBox::valueChanged, this,
            [this] { stage_condition_->setEnabled(durability_editable(selected_item())); });
    connect(stage_condition_, &QPushButton::clicked, this, &InventoryView::stage_durability);
    connect(clear_condition_, &QPushButton::clicked, this, [this] {
        if (selected_) {
            Q_EMIT durability_clear_requested(*selected_);
        }
    });
    connect(stage_placement_, &QPushButton::clicked, this, &InventoryView::stage_placement);
    connect(clear_placement_, &QPushButton::clicked, this, [this] {
        if (selected_) {
            Q_EMIT placement_clear_requested(*selected_);
        }
    });
    connect(stage_upgrades_, &QPushButton::clicked, this, &InventoryView::stage_upgrades);
    connect(clear_upgrades_, &QPushButton::clicked, this, [this] {
        if (selected_) {
            Q_EMIT upgrades_clear_requested(*selected_);
        }
    });
    // Choosing an entry is what opens the quantity field and the add button.
    connect(add_item_, &QComboBox::currentIndexChanged, this, &InventoryView::refresh_add);
    connect(stage_add_, &QPushButton::clicked, this, &InventoryView::stage_add);

    // Only while the tab is shown: a hidden view's window shortcut does not match.
    auto* find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), search_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, search_, &QLineEdit::clear);
    // On the table only, so that Delete keeps editing text in the fields.
    auto* remove = new QShortcut(QKeySequence::Delete, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &InventoryView::request_removal);
}

// Looked up afresh on each call. The pointer leads into the model's current items, so it must not
// be kept across set_items; keep the handle instead.
const InventoryItem* InventoryView::selected_item() const {
    return selected_ ? model_->item_by_handle(*selected_) : nullptr;
}

// Takes the row the user moved to as the new selection. An invalid index, as when the current row
// goes away, empties the selection and the editors.
void InventoryView::current_row_changed(const QModelIndex& current) {
    if (syncing_selection_) {
        return;
    }
    const InventoryItem* item = current.isValid() ? proxy_->item_at(current.row()) : nullptr;
    selected_ = item ? std::make_optional(item->handle) : std::nullopt;
    refresh_editors();
}

// Brings the table's selection in line with selected_, and returns whether that item has a visible
// row. It leaves selected_ and the editors alone; the caller decides what a hidden item means.
bool InventoryView::reselect() {
    // Makes current_row_changed ignore the signals caused below. Without it, clearing the table
    // for a hidden row would also forget the handle. The old value comes back on both returns.
    const QScopedValueRollback guard(syncing_selection_, true);
    QItemSelectionModel* selection = table_->selectionModel();
    const auto row = selected_ ? proxy_->row_of(*selected_) : std::nullopt;
    if (!row) {
        selection->clear();
        return false;
    }
    const QModelIndex index = proxy_->index(*row, 0);
    // A row that is already current and selected is left as it is. Both are checked because a row
    // can be current without being selected.
    if (selection->currentIndex().row() != *row || !selection->isRowSelected(*row, {})) {
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    return true;
}

// Collects the handles with a staged count, durability, placement or upgrade list, each once even
// if several are staged. Upgrades are not handed to the table model, so this set is how they reach
// the filter. Handles in removed_ are not included.
void InventoryView::update_changed_handles() {
    HandleSet handles;
    for (const auto& [handle, _] : counts_) {
        handles.insert(handle);
    }
    for (const auto& [handle, _] : durability_) {
        handles.insert(handle);
    }
    for (const auto& [handle, _] : placements_) {
        handles.insert(handle);
    }
    for (const auto& [handle, _] : upgrades_staged_) {
        handles.insert(handle);
    }
    proxy_->set_changed_handles(std::move(handles));
}

// Takes the vector over without copying the items and shares it read-only with the model.
void InventoryView::set_items(std::vector<InventoryItem> items) {
    set_items(std::make_shared<const std::vector<InventoryItem>>(std::move(items)));
}

// Starts a new snapshot. Old staged values go first, since their handles belong to the previous
// items. The filters are then reset with their widgets' signals blocked and passed to the proxy by
// hand, so no handler runs while widgets, model and proxy disagree. A null pointer counts as an
// empty inventory.
void InventoryView::set_items(InventoryItemsPtr items) {
    if (!items) {
        items = std::make_shared<const std::vector<InventoryItem>>();
    }
    counts_.clear();
    durability_.clear();
    placements_.clear();
    upgrades_staged_.clear();
    removed_.clear();

    // One upper bound serves the count field for the whole snapshot: with count_max values of 30
    // and 600 it becomes 600. If all are zero it is 1, so the maximum does not fall below the
    // field's minimum; an empty inventory gets 1000000.
    std::int64_t largest = 0;
    std::set<std::string> categories;
    for (const InventoryItem& item : *items) {
        largest = std::max(largest, item.count_max);
        categories.insert(item.category);
    }
    {
        // Lowering the maximum can change the value and emit valueChanged, whose handler would
        // look up the selected item while the model still holds the old items.
        const QSignalBlocker block(count_);
        count_->setMaximum(items->empty() ? 1000000 : std::max(1, clamp_to_int(largest)));
    }
    model_->set_items(items);

    QStringList names;
    for (const std::string& name : categories) {
        names.push_back(text(name));
    }
    // Sorted without regard to case for display. Names that differ only in case compare equal and
    // keep the order the set gave them.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // Read before the box is cleared, so that the chosen category survives into the new snapshot
    // if it still exists there.
    const QString previous = category_->currentText();
    {
        const QSignalBlocker block(category_);
        category_->clear();
        category_->addItem(InventoryFilterModel::all_categories());
        category_->addItems(names);
        // Index 0 is the entry for all categories and -1 means the old name is gone; both end at
        // 0.
        const int kept = category_->findText(previous, Qt::MatchExactly);
        category_->setCurrentIndex(kept > 0 ? kept : 0);
    }
    // The box's signal was blocked, so the proxy is told here. The same goes for the search and
    // the check box below.
    proxy_->set_category(category_->currentText());
    {
        const QSignalBlocker block(search_);
        search_->clear();
    }
    proxy_->set_search({});
    {
        const QSignalBlocker block(changed_only_);
        changed_only_->setChecked(false);
    }
    proxy_->set_changed_only(false);
    update_changed_handles();
    // Reset before reselect, which then finds no handle and clears the table's selection.
    selected_.reset();
    reselect();
    refresh_editors();
}

void InventoryView::set_editing_enabled(bool enabled, const QString& reason) {
    counts_gate_ = {.enabled = enabled, .reason = reason};
    if (!enabled && !reason.isEmpty()) {
        status_->setText(reason);
    }
    refresh_editors();
}

// Unlike the other staged setters, this one gives up a selection that is no longer visible: with
// changed-only on, clearing the selected item's last staged value drops its row, and the editors
// go empty.
void InventoryView::set_staged_counts(StagedCounts counts) {
    counts_ = std::move(counts);
    model_->set_staged_counts(counts_);
    update_changed_handles();
    if (!reselect()) {
        selected_.reset();
    }
    refresh_editors();
    // Judged by the counts alone. A caller that wants the button open for other staged edits has
    // to call set_clear_all_enabled after this setter, or this line overwrites it.
    clear_all_->setEnabled(!counts_.empty());
}

void InventoryView::set_clear_all_enabled(bool enabled) {
    clear_all_->setEnabled(enabled);
}

// The donors are read when set_catalog builds the icon source, so a change takes effect with the
// next catalog, not at once.
void InventoryView::set_icon_donors(std::shared_ptr<IconDonors> donors) {
    donors_ = donors ? std::move(donors) : IconDonors::process_donors();
}

// Receives the keys whose icons have arrived in one size. The table is simply repainted and asks
// its provider again; the add box stores icons in its entries, so each of those has to be
// replaced.
void InventoryView::show_icons(int size, const QStringList& keys) {
    if (size == ITEM_ICON_SIZE) {
        model_->icons_changed();
    }
    if (size != ADD_ICON_SIZE || !catalog_) {
        return;
    }
    for (const QString& key : keys) {
        // A key can arrive after the catalog has changed, so one missing from the box or the
        // catalog is passed over.
        const int index = add_item_->findData(key);
        const ItemDefinition* definition = catalog_->resolve(key.toStdString());
        if (index >= 0 && definition != nullptr) {
            add_item_->setItemIcon(index,
                                   icons_->icon(definition->key(), definition->category(), ADD_ICON_SIZE));
        }
    }
}

void InventoryView::set_catalog(ItemCatalogPtr catalog, bool enabled, const QString& reason) {
    catalog_ = std::move(catalog);
    // A new resolver for the new catalog, made on the icon worker: finding a donor reads another
    // game's catalog.
    icons_->set_source(
        [catalog = catalog_, donors = donors_] { return make_icon_resolver(catalog, *donors); });
    model_->icons_changed();
    // Adding needs a catalog whatever the caller says; with a null one the gate stays shut.
    add_gate_ = {.enabled = enabled && catalog_ != nullptr, .reason = reason};
    {
        // Clearing and filling move the current index; with signals blocked, refresh_add runs once
        // at the end, on the finished list.
        const QSignalBlocker block(add_item_);
        add_item_->clear();
        if (catalog_) {
            // The pointers lead into catalog_->items() and last no longer than this method. The
            // converted key is kept beside them so that sorting does not convert it for every
            // comparison.
            std::vector<std::pair<QString, const ItemDefinition*>> definitions;
            definitions.reserve(catalog_->items().size());
            for (const ItemDefinition& definition : catalog_->items()) {
                definitions.emplace_back(text(definition.key()), &definition);
            }
            std::stable_sort(definitions.begin(), definitions.end(), [](const auto& a, const auto& b) {
                return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
            });
            for (const auto& [key, definition] : definitions) {
                const QString name = definition->display_name() ? text(*definition->display_name()) : key;
                // Shows "name · key", or the key alone if there is no other name. The bare key
                // goes into the entry's data, where show_icons finds the entry and stage_add reads
                // what to request.
                add_item_->addItem(icons_->icon(definition->key(), definition->category(), ADD_ICON_SIZE),
                                   name == key ? key : QStringLiteral("%1 · %2").arg(name, key), key);
            }
        }
        // Nothing is preselected: the placeholder shows and adding stays closed until the user
        // picks an entry.
        add_item_->setCurrentIndex(-1);
    }
    // A reason given by the caller wins over both standard texts, even when a catalog was loaded.
    if (!reason.isEmpty()) {
        catalog_status_->setText(reason);
    } else if (catalog_) {
        catalog_status_->setText(tr("Загружено определений: %1").arg(catalog_->items().size()));
    } else {
        catalog_status_->setText(tr("Официальный каталог выбранной игры не найден; добавление отключено."));
    }
    refresh_add();
}

// Refreshes the removal button alone, as the other editors do not depend on this gate.
void InventoryView::set_remove_enabled(bool enabled, const QString& reason) {
    remove_gate_ = {.enabled = enabled, .reason = reason};
    refresh_remove(selected_item());
}

// Keeps only the handles mapped to true: {7: true, 9: false} leaves 7. An entry with false means
// the same as no entry.
void InventoryView::set_removed_handles(RemovedHandles handles) {
    removed_.clear();
    for (const auto& [handle, removed] : handles) {
        if (removed) {
            removed_.insert(handle);
        }
    }
    refresh_remove(selected_item());
}

void InventoryView::set_durability_enabled(bool enabled, const QString& reason) {
    durability_gate_ = {.enabled = enabled, .reason = reason};
    refresh_editors();
}

void InventoryView::set_placement_enabled(bool enabled, const QString& reason) {
    placement_gate_ = {.enabled = enabled, .reason = reason};
    refresh_editors();
}

// The catalog may be null. upgrades_editable then refuses, even with the gate open.
void InventoryView::set_upgrades_enabled(bool enabled, UpgradeCatalogPtr catalog, const QString& reason) {
    upgrades_gate_ = {.enabled = enabled, .reason = reason};
    upgrade_catalog_ = std::move(catalog);
    refresh_editors();
}

// The model gets its copy before the refresh, because refresh_durability reads the staged value
// back from the model. The copy kept here feeds update_changed_handles. Placements work the same
// way.
void InventoryView::set_staged_durability(StagedDurability durability) {
    durability_ = std::move(durability);
    model_->set_staged_durability(durability_);
    update_changed_handles();
    reselect();
    refresh_editors();
}

void InventoryView::set_staged_placements(StagedPlacements placements) {
    placements_ = std::move(placements);
    model_->set_staged_placements(placements_);
    update_changed_handles();
    reselect();
    refresh_editors();
}

// The model has no overlay for upgrades; refresh_upgrades reads them straight from this map.
void InventoryView::set_staged_upgrades(StagedUpgrades upgrades) {
    upgrades_staged_ = std::move(upgrades);
    update_changed_handles();
    reselect();
    refresh_editors();
}

// The message lasts until the next refresh of the editors, which writes the status again.
void InventoryView::show_editability_message(const QString& message) {
    status_->setText(message);
}

// The count comes last on purpose: both it and refresh_remove write the status line, and the later
// text stands. refresh_count puts the removal reason back on top when the item itself blocks
// removal.
void InventoryView::refresh_editors() {
    const InventoryItem* item = selected_item();
    refresh_remove(item);
    refresh_durability(item);
    refresh_placement(item);
    refresh_upgrades(item);
    refresh_count(item);
}

QString InventoryView::removal_reason(const InventoryItem& item) const {
    return item.remove_reason ? text(*item.remove_reason)
                              : tr("Только чтение: удаление этого объекта заблокировано");
}

// True when removal is allowed in general but not for this item. With the gate closed the obstacle
// is the gate, not the item, so this is false.
bool InventoryView::removal_blocked(const InventoryItem& item) const {
    return remove_gate_.enabled && !item.remove_editable;
}

// Resets the button first, so that each early return leaves it disabled with its plain caption and
// no old tooltip.
void InventoryView::refresh_remove(const InventoryItem* item) {
    remove_->setEnabled(false);
    remove_->setText(tr("Удалить из инвентаря"));
    remove_->setToolTip({});
    if (item == nullptr) {
        return;
    }
    if (!remove_gate_.enabled) {
        if (!remove_gate_.reason.isEmpty()) {
            status_->setText(remove_gate_.reason);
            remove_->setToolTip(remove_gate_.reason);
        }
        return;
    }
    if (!item->remove_editable) {
        status_->setText(removal_reason(*item));
        remove_->setToolTip(removal_reason(*item));
        return;
    }
    remove_->setEnabled(true);
    // Only the caption changes for an item already marked. The click emits the same signal, so the
    // receiver has to tell removing from undoing by its own state.
    if (removed_.contains(item->handle)) {
        remove_->setText(tr("Отменить удаление"));
    }
}

void InventoryView::refresh_count(const InventoryItem* item) {
    const QString off = tr("Только чтение: формат не разрешает редактирование количества");
    // Blocked so that showing a value is not taken for an edit, which would let the field's
    // handler decide on the staging button.
    const auto show = [this](std::int64_t value, bool enabled) {
        const QSignalBlocker block(count_);
        count_->setValue(clamp_to_int(value));
        count_->setEnabled(enabled);
    };
    stage_count_->setEnabled(false);
    clear_selected_->setEnabled(false);
    if (item == nullptr) {
        details_->setText(tr("Строка не выбрана"));
        status_->setText(
            counts_gate_.enabled ? tr("Выбери строку; неподтверждённые записи остаются read-only.") : off);
        show(1, false);
        return;
    }
    // A S.T.A.L.K.E.R. 2 type key is hexadecimal bytes; an X-Ray one is a section name, which "0x"
    // would turn into nonsense ("0xmedkit").
    const bool hex_key =
        !item->type_key.empty() && std::all_of(item->type_key.begin(), item->type_key.end(), [](char c) {
            // isxdigit is undefined for negative values, which a plain char above 0x7F can be;
            // hence the cast.
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        });
    // All four texts go into one arg call, which substitutes them in a single pass. Chained calls
    // would treat a "%2" inside an item's own text as a placeholder.
    details_->setText(tr("%1 • type-key %2 • позиция %3 • %4")
                          .arg(text(handle_hex(item->handle)),
                               (hex_key ? QStringLiteral("0x") : QString()) + text(item->type_key),
                               inventory_position_text(*item), text(item->category)));
    const auto staged = model_->staged_count(item->handle);
    if (!counts_gate_.enabled) {
        status_->setText(off);
        show(item->count.value_or(1), false);
    } else if (!item->editable_count) {
        // Names the first reason that applies, so the order decides: an item with count 1 and an
        // unknown kind is reported as count=1. The last text covers an item that passes these
        // checks and is still not editable.
        if (!item->count) {
            status_->setText(tr("Только чтение: count не извлечён"));
        } else if (*item->count <= 1) {
            status_->setText(tr("Только чтение: count=1"));
        } else if (!is_editable_stack_kind(item->kind_code)) {
            status_->setText(tr("Только чтение: неизвестный kind=%1").arg(item->kind_code));
        } else {
            status_->setText(tr("Только чтение: запись не подтверждена"));
        }
        show(item->count.value_or(1), false);
        // A count that is already staged can still be dropped, even though no new one can be
        // staged for this item.
        clear_selected_->setEnabled(staged.has_value());
    } else {
        const std::int64_t count = item->count.value_or(1);
        // The field shows the staged count if there is one, while the status names both: stored 30
        // and staged 45 give "30 → 45", nothing staged gives "30 → 30".
        const std::int64_t effective = staged.value_or(count);
        status_->setText(tr("Можно изменить количество: %1 → %2 (допустимо 1..%3; bytes пока не изменены)")
                             .arg(count)
                             .arg(effective)
                             .arg(item->count_max));
        show(effective, true);
        stage_count_->setEnabled(true);
        clear_selected_->setEnabled(staged.has_value());
    }
    // Replaces the count's status, whichever branch wrote it, so that the reason a removal is
    // refused stays readable.
    if (removal_blocked(*item)) {
        status_->setText(removal_reason(*item));
    }
}

// Accepts a null item. When it returns true, item->condition holds a value, which
// refresh_durability and stage_durability rely on when they dereference it.
bool InventoryView::durability_editable(const InventoryItem* item) const {
    return item != nullptr && durability_gate_.enabled && item->condition && item->condition_editable;
}

void InventoryView::refresh_durability(const InventoryItem* item) {
    stage_condition_->setEnabled(false);
    clear_condition_->setEnabled(false);
    // Stays empty unless the field is open for editing, so stage_durability never compares with
    // the value of an item shown earlier.
    shown_condition_.reset();
    const auto show = [this](double fraction, bool enabled) {
        const QSignalBlocker block(condition_);
        // Stored as a fraction, shown in percent: 0.875 becomes 87.5.
        condition_->setValue(fraction * 100.0);
        condition_->setEnabled(enabled);
    };
    const QString& reason = durability_gate_.reason;
    if (item == nullptr) {
        show(0.0, false);
        condition_status_->setText(reason.isEmpty() ? tr("Выбери оружие или экипировку.") : reason);
        return;
    }
    if (!durability_gate_.enabled) {
        show(item->condition.value_or(0.0), false);
        condition_status_->setText(
            reason.isEmpty() ? tr("Только чтение: правка прочности не подтверждена для этого релиза.")
                             : reason);
        return;
    }
    if (!durability_editable(item)) {
        show(item->condition.value_or(0.0), false);
        condition_status_->setText(tr("Только чтение: condition для этого объекта не разобран."));
        return;
    }
    const auto staged = model_->staged_condition(item->handle);
    show(staged.value_or(*item->condition), true);
    // Read back from the field, not computed, because the field rounds to one decimal: a stored
    // 0.87654 is shown as 87.7. stage_durability compares with exactly this number to see whether
    // the user changed anything.
    shown_condition_ = condition_->value();
    stage_condition_->setEnabled(true);
    clear_condition_->setEnabled(staged.has_value());
    condition_status_->setText((reason.isEmpty() ? tr("Подтверждено: ") : reason + QStringLiteral("; ")) +
                               tr("STATE f32 + UPDATE q8 + client-data mirror") +
                               tr("; bytes пока не изменены."));
}

// Also demands a known placement_type: without one there is no current place to compare a choice
// with.
bool InventoryView::placement_editable(const InventoryItem* item) const {
    return item != nullptr && placement_gate_.enabled && item->placement_editable && item->placement_type;
}

// Empties and locks the box first, so the early returns leave no entries from the previous item.
// It is filled again only for an item whose placement can be edited.
void InventoryView::refresh_placement(const InventoryItem* item) {
    {
        const QSignalBlocker block(placement_);
        placement_->clear();
    }
    placement_->setEnabled(false);
    stage_placement_->setEnabled(false);
    clear_placement_->setEnabled(false);
    const QString& reason = placement_gate_.reason;
    if (item == nullptr) {
        placement_status_->setText(reason.isEmpty() ? tr("Выбери предмет с подтверждённым client-data place.")
                                                    : reason);
        return;
    }
    if (!placement_gate_.enabled) {
        placement_status_->setText(reason.isEmpty()
                                       ? tr("Только чтение: правка позиции не подтверждена для этого релиза.")
                                       : reason);
        return;
    }
    if (!placement_editable(item)) {
        placement_status_->setText(
            tr("Только чтение: точный client-data place для этого предмета не разобран."));
        return;
    }
    const StagedPlacement* staged = model_->staged_placement(item->handle);
    const auto own = own_placement(*item);
    // The staged placement, if there is one, decides the chosen entry; the item's own one is still
    // needed for the status text below.
    const auto effective = staged ? std::make_optional(*staged) : own;
    {
        const QSignalBlocker block(placement_);
        int chosen = -1;
        // Appends one entry and remembers it if both type and slot match. Backpack and belt take
        // rows 0 and 1 and slot n takes row n + 1, so an item in slot 5 selects row 6.
        const auto add = [&](const QString& label, const char* type, std::optional<std::int64_t> slot) {
            placement_->addItem(label);
            const int at = placement_->count() - 1;
            placement_->setItemData(at, QString::fromLatin1(type), TYPE_ROLE);
            // An invalid QVariant stands for "no slot"; stage_placement turns it back into an
            // empty optional by asking isValid.
            placement_->setItemData(at, slot ? QVariant(static_cast<qint64>(*slot)) : QVariant(), SLOT_ROLE);
            if (effective && effective->type == type && effective->slot == slot) {
                chosen = at;
            }
        };
        add(tr("Рюкзак"), "ruck", std::nullopt);
        add(tr("Пояс"), "belt", std::nullopt);
        for (std::int64_t slot = 1; slot <= MAX_SLOT; ++slot) {
            add(tr("Слот %1").arg(slot), "slot", slot);
        }
        // Stays at -1 when no entry matches, for example a slot without a number or one above
        // MAX_SLOT. stage_placement then does nothing until the user chooses.
        placement_->setCurrentIndex(chosen);
    }
    placement_->setEnabled(true);
    stage_placement_->setEnabled(true);
    clear_placement_->setEnabled(staged != nullptr);
    QString current = tr("Неизвестная позиция");
    // Describes the item's own place, not the staged one, which the box already shows. A slot
    // without a number falls through to the unknown text.
    if (own && own->type == "slot" && own->slot) {
        current = tr("Слот %1").arg(*own->slot);
    } else if (own && own->type == "belt") {
        current = tr("Пояс");
    } else if (own && own->type == "ruck") {
        current = tr("Рюкзак");
    }
    placement_status_->setText((reason.isEmpty()
                                    ? tr("Экспериментально: client-data SInvItemPlace; backup обязателен. ")
                                    : reason + QLatin1Char(' ')) +
                               tr("Текущее: %1; bytes пока не изменены.").arg(current));
}

bool InventoryView::upgrades_editable(const InventoryItem* item) const {
    return item != nullptr && item->upgrades && item->upgrades_editable && upgrades_gate_.enabled &&
           upgrade_catalog_ != nullptr;
}

// Fills the list with the item's recorded upgrades and the ones the catalog offers for its type
// key, ticking those in effect. As with placement, the list is emptied and locked first.
void InventoryView::refresh_upgrades(const InventoryItem* item) {
    {
        const QSignalBlocker block(upgrades_);
        upgrades_->clear();
    }
    upgrades_->setEnabled(false);
    stage_upgrades_->setEnabled(false);
    clear_upgrades_->setEnabled(false);
    const QString& reason = upgrades_gate_.reason;
    if (item == nullptr) {
        upgrades_status_->setText(reason.isEmpty() ? tr("Выбери оружие или экипировку.") : reason);
        return;
    }
    // A vector the parser read but cannot write back is offered as little as an absent one.
    if (!item->upgrades || !item->upgrades_editable) {
        upgrades_status_->setText(
            reason.isEmpty() ? tr("Только чтение: m_upgrades отсутствует или не разобран для этого объекта.")
                             : reason);
        return;
    }
    if (!upgrades_editable(item)) {
        upgrades_status_->setText(
            reason.isEmpty() ? tr("Только чтение: правка улучшений не подтверждена для этого релиза.")
                             : reason);
        return;
    }
    const auto definitions = upgrade_catalog_->for_item(item->type_key);
    const auto staged = upgrades_staged_.find(item->handle);
    // The staged list replaces the item's own one as a whole; the two are not merged.
    const std::vector<std::string>& effective =
        staged != upgrades_staged_.end() ? staged->second : *item->upgrades;
    // Recorded IDs come first in their stored order, then the catalog's others: recorded a, x with
    // a, b in the catalog gives a, x, b. stage_upgrades collects in list order, so the recorded
    // order is kept when nothing is unticked.
    std::vector<std::string> keys = *item->upgrades;
    for (const UpgradeDefinition* definition : definitions) {
        if (std::find(keys.begin(), keys.end(), definition->key()) == keys.end()) {
            keys.push_back(definition->key());
        }
    }
    {
        const QSignalBlocker block(upgrades_);
        for (const std::string& key : keys) {
            const auto definition =
                std::find_if(definitions.begin(), definitions.end(),
                             [&key](const UpgradeDefinition* d) { return d->key() == key; });
            // Constructing the entry with the list as parent appends it and makes the list its
            // owner.
            auto* entry = new QListWidgetItem(upgrades_);
            const QString qkey = text(key);
            if (definition == definitions.end()) {
                entry->setText(tr("Неизвестный ID · %1").arg(qkey));
                entry->setToolTip(
                    tr("ID уже записан в сейве, но отсутствует в официальном каталоге; его можно "
                       "сохранить или удалить, но нельзя добавить заново."));
            } else {
                const QString name =
                    (*definition)->display_name() ? text(*(*definition)->display_name()) : qkey;
                entry->setText(name == qkey ? qkey : QStringLiteral("%1 · %2").arg(name, qkey));
            }
            // The visible text may carry a name or the unknown-ID wording, so the plain key is
            // kept apart for stage_upgrades.
            entry->setData(KEY_ROLE, qkey);
            entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            const bool checked = std::find(effective.begin(), effective.end(), key) != effective.end();
            entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    upgrades_->setEnabled(true);
    stage_upgrades_->setEnabled(true);
    clear_upgrades_->setEnabled(staged != upgrades_staged_.end());
    upgrades_status_->setText((reason.isEmpty()
                                   ? tr("Экспериментально: STATE m_upgrades vector; backup обязателен. ")
                                   : reason + QLatin1Char(' ')) +
                              tr("Официальных вариантов для %1: %2; bytes пока не изменены.")
                                  .arg(text(item->type_key), QString::number(definitions.size())));
}

// Depends on the gate and the chosen catalog entry, not on the table's selection: an item can be
// added with no row selected.
void InventoryView::refresh_add() {
    const bool enabled = add_gate_.enabled && add_item_->currentIndex() >= 0;
    add_quantity_->setEnabled(enabled);
    stage_add_->setEnabled(enabled);
}

void InventoryView::stage_count() {
    const InventoryItem* item = selected_item();
    if (item != nullptr && counts_gate_.enabled && item->editable_count) {
        Q_EMIT stage_requested(item->handle, count_->value());
    }
}

// The Delete shortcut calls this without regard to the button's state, so the gate and the item's
// flag are checked again here.
void InventoryView::request_removal() {
    const InventoryItem* item = selected_item();
    if (item != nullptr && remove_gate_.enabled && item->remove_editable) {
        Q_EMIT remove_selected_requested(item->handle);
    }
}

void InventoryView::stage_durability() {
    const InventoryItem* item = selected_item();
    if (!durability_editable(item)) {
        return;
    }
    const double shown = condition_->value();
    // An untouched field requests nothing. Both numbers come from the same field's value(), so
    // comparing them exactly is sound.
    if (shown_condition_ && shown == *shown_condition_) {
        return;
    }
    // The field shows a tenth of a percent; the stored value it rounds to is sent exactly, so that
    // going back to it clears the staged value instead of staging a rounded copy.
    const double wanted = shown / 100.0;
    // With 0.87654 stored, 87.7 in the field is 0.877, which differs by 0.00046 and so sends
    // 0.87654; 87.6 differs by 0.00054 and is sent as 0.876.
    const double stored = *item->condition;
    Q_EMIT durability_stage_requested(item->handle,
                                      std::abs(wanted - stored) <= HALF_CONDITION_STEP ? stored : wanted);
}

void InventoryView::stage_placement() {
    const InventoryItem* item = selected_item();
    if (!placement_editable(item) || placement_->currentIndex() < 0) {
        return;
    }
    const QString type = placement_->currentData(TYPE_ROLE).toString();
    const QVariant slot_data = placement_->currentData(SLOT_ROLE);
    const std::optional<qint64> slot =
        slot_data.isValid() ? std::make_optional(slot_data.toLongLong()) : std::nullopt;
    const auto own = own_placement(*item);
    // Choosing the place the item already has is a wish to undo, so it asks for the staged
    // placement to be cleared instead of staging one that changes nothing.
    if (own && own->type == type.toStdString() && own->slot == slot) {
        Q_EMIT placement_clear_requested(item->handle);
        return;
    }
    Q_EMIT placement_stage_requested(item->handle, type, slot);
}

void InventoryView::stage_upgrades() {
    const InventoryItem* item = selected_item();
    if (!upgrades_editable(item)) {
        return;
    }
    // Sends the complete list of ticked keys, not the difference from the stored one. With nothing
    // ticked the list is empty, which asks for an item without upgrades.
    QStringList keys;
    for (int row = 0; row < upgrades_->count(); ++row) {
        const QListWidgetItem* entry = upgrades_->item(row);
        if (entry->checkState() == Qt::Checked) {
            keys.push_back(entry->data(KEY_ROLE).toString());
        }
    }
    Q_EMIT upgrades_stage_requested(item->handle, keys);
}

void InventoryView::stage_add() {
    if (!add_gate_.enabled || add_item_->currentIndex() < 0) {
        return;
    }
    // Sends the catalog key from the entry's data, not the visible text, which may carry a display
    // name.
    Q_EMIT add_requested(add_item_->currentData(KEY_ROLE).toString(), add_quantity_->value());
}

}  // namespace tarvelle
