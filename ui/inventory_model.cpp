#include "ui/inventory_model.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <tuple>

#include "core/stalker2/object_records.hpp"
#include "ui/theme.hpp"

namespace tarvelle {

namespace {

// Above this many changed rows one layout change is cheaper than a resort per row.
constexpr std::size_t ROW_BY_ROW_LIMIT = 256;

QString translate(const char* text) {
    return QCoreApplication::translate("InventoryTableModel", text);
}

QString unknown_name() {
    return translate("Неизвестный объект");
}

QString dash_for_unknown(const std::string& text) {
    return text == "неизвестно" ? QStringLiteral("—") : QString::fromStdString(text);
}

QString percent(double fraction) {
    return QStringLiteral("%1%").arg(fraction * 100.0, 0, 'f', 1);
}

QString weight_text(double weight) {
    return QString::number(weight, 'f', 3);
}

QString arrow(const QString& from, const QString& to) {
    return QStringLiteral("%1 → %2").arg(from, to);
}

template <typename T>
int compare_values(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

QString inventory_support_text(const InventoryItem& item) {
    if (item.editable_count) {
        return translate("Количество можно изменить");
    }
    if (!item.count) {
        return translate("Только чтение: count не извлечён");
    }
    if (*item.count <= 1) {
        return translate("Только чтение: count=1");
    }
    if (!is_editable_stack_kind(item.kind_code)) {
        return translate("Только чтение: неизвестный kind=%1").arg(item.kind_code);
    }
    return translate("Только чтение: запись не подтверждена");
}

QString inventory_condition_text(const InventoryItem& item) {
    return item.condition ? percent(*item.condition) : translate("неизвестно");
}

// What sorting and searching read for one item, worked out once per snapshot so that neither
// converts or folds text per comparison.
struct InventoryTableModel::Row {
    QString search;
    QString name_key;
    QString category;  // exactly as the parser gave it, for the category filter
    QString category_key;
    QString type_key_key;
    QString support_key;
    std::tuple<bool, std::int64_t, std::int64_t> position;
    std::tuple<bool, std::int64_t, std::int64_t, std::int64_t> size;
};

InventoryTableModel::InventoryTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      items_(std::make_shared<const std::vector<InventoryItem>>()),
      changed_background_(QString::fromLatin1(CHANGED_ROW_BACKGROUND.data(),
                                              static_cast<qsizetype>(CHANGED_ROW_BACKGROUND.size()))),
      changed_foreground_(QString::fromLatin1(theme_color("text").data(),
                                              static_cast<qsizetype>(theme_color("text").size()))) {}

InventoryTableModel::~InventoryTableModel() = default;

void InventoryTableModel::set_items(std::vector<InventoryItem> items) {
    set_items(std::make_shared<const std::vector<InventoryItem>>(std::move(items)));
}

void InventoryTableModel::set_items(InventoryItemsPtr items) {
    if (!items) {
        items = std::make_shared<const std::vector<InventoryItem>>();
    }
    beginResetModel();
    items_ = std::move(items);
    rows_.clear();
    rows_.reserve(items_->size());
    row_of_handle_.clear();
    row_of_handle_.reserve(items_->size());
    overlays_.assign(items_->size(), Overlay{});
    counts_.clear();
    durability_.clear();
    placements_.clear();

    // Categories and support texts repeat across thousands of items: one folded copy each.
    std::unordered_map<std::string, std::pair<QString, QString>> categories;
    std::unordered_map<QString, QString> support_keys;
    const QString unknown = unknown_name();
    std::string joined;
    for (std::size_t at = 0; at < items_->size(); ++at) {
        const InventoryItem& item = (*items_)[at];
        row_of_handle_.try_emplace(item.handle, static_cast<int>(at));
        auto [category, fresh] = categories.try_emplace(item.category);
        if (fresh) {
            category->second.first = QString::fromStdString(item.category);
            category->second.second = category->second.first.toCaseFolded();
        }
        const QString support = inventory_support_text(item);
        auto [support_key, new_support] = support_keys.try_emplace(support);
        if (new_support) {
            support_key->second = support.toCaseFolded();
        }

        const QString name = item.display_name ? QString::fromStdString(*item.display_name) : unknown;
        joined.clear();
        if (item.display_name) {
            joined += *item.display_name;
        }
        joined += ' ';
        joined += item.category;
        joined += ' ';
        joined += item.position();
        joined += ' ';
        joined += item.size_text();
        joined += ' ';
        joined += item.type_key;
        joined += ' ';
        joined += handle_hex(item.handle);
        joined += ' ';
        QString search = QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size()));
        if (!item.display_name) {
            search.prepend(unknown);
        }
        search += support;
        search += QLatin1Char(' ');
        search += inventory_condition_text(item);

        Row row;
        row.search = std::move(search).toCaseFolded();
        row.name_key = name.toCaseFolded();
        row.category = category->second.first;
        row.category_key = category->second.second;
        row.type_key_key = QString::fromStdString(item.type_key).toCaseFolded();
        row.support_key = support_key->second;
        row.position = {!item.y, item.y.value_or(0), item.x.value_or(0)};
        if (item.width && item.height) {
            row.size = {false, *item.width * *item.height, *item.width, *item.height};
        } else {
            row.size = {true, 0, 0, 0};
        }
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

void InventoryTableModel::set_icon_provider(InventoryIconProvider provider) {
    icon_provider_ = std::move(provider);
    if (!rows_.empty()) {
        Q_EMIT dataChanged(index(0, NAME_COLUMN), index(rowCount() - 1, NAME_COLUMN), {Qt::DecorationRole});
    }
}

template <typename Map, typename Field>
std::vector<int> InventoryTableModel::replace_overlay(const Map& old_map, const Map& new_map, Field field) {
    std::vector<int> changed;
    const auto touch = [&](ItemHandle handle) {
        if (const auto row = row_of(handle)) {
            changed.push_back(*row);
        }
    };
    for (const auto& [handle, value] : old_map) {
        const auto now = new_map.find(handle);
        if (now == new_map.end() || !(now->second == value)) {
            touch(handle);
        }
    }
    for (const auto& [handle, value] : new_map) {
        if (!old_map.contains(handle)) {
            touch(handle);
        }
    }
    for (const int row : changed) {
        const auto now = new_map.find(handle_of(row));
        field(overlays_[static_cast<std::size_t>(row)]) =
            now == new_map.end() ? std::nullopt : std::make_optional(now->second);
    }
    return changed;
}

void InventoryTableModel::set_staged_counts(StagedCounts counts) {
    auto rows = replace_overlay(
        counts_, counts, [](Overlay & o) -> auto& { return o.count; });
    counts_ = std::move(counts);
    overlays_changed(std::move(rows));
}

void InventoryTableModel::set_staged_durability(StagedDurability durability) {
    auto rows = replace_overlay(
        durability_, durability, [](Overlay & o) -> auto& { return o.condition; });
    durability_ = std::move(durability);
    overlays_changed(std::move(rows));
}

void InventoryTableModel::set_staged_placements(StagedPlacements placements) {
    auto rows = replace_overlay(
        placements_, placements, [](Overlay & o) -> auto& { return o.placement; });
    placements_ = std::move(placements);
    overlays_changed(std::move(rows));
}

void InventoryTableModel::overlays_changed(std::vector<int> rows) {
    if (rows.empty()) {
        return;
    }
    if (rows.size() > ROW_BY_ROW_LIMIT) {
        // No row moves here; the proxy above resorts everything at once on a layout change.
        Q_EMIT layoutAboutToBeChanged();
        Q_EMIT layoutChanged();
        return;
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) {
            ++last;
        }
        Q_EMIT dataChanged(index(rows[first], 0), index(rows[last], COLUMN_COUNT - 1));
        first = last + 1;
    }
}

const InventoryItem* InventoryTableModel::item_at(int source_row) const {
    if (source_row < 0 || static_cast<std::size_t>(source_row) >= items_->size()) {
        return nullptr;
    }
    return &(*items_)[static_cast<std::size_t>(source_row)];
}

const InventoryItem* InventoryTableModel::item_by_handle(ItemHandle handle) const {
    const auto row = row_of(handle);
    return row ? item_at(*row) : nullptr;
}

std::optional<int> InventoryTableModel::row_of(ItemHandle handle) const {
    const auto found = row_of_handle_.find(handle);
    if (found == row_of_handle_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::int64_t> InventoryTableModel::staged_count(ItemHandle handle) const {
    const auto found = counts_.find(handle);
    return found == counts_.end() ? std::nullopt : std::make_optional(found->second);
}

std::optional<double> InventoryTableModel::staged_condition(ItemHandle handle) const {
    const auto found = durability_.find(handle);
    return found == durability_.end() ? std::nullopt : std::make_optional(found->second);
}

const StagedPlacement* InventoryTableModel::staged_placement(ItemHandle handle) const {
    const auto found = placements_.find(handle);
    return found == placements_.end() ? nullptr : &found->second;
}

bool InventoryTableModel::row_changed(int source_row) const {
    if (source_row < 0 || static_cast<std::size_t>(source_row) >= overlays_.size()) {
        return false;
    }
    const Overlay& overlay = overlays_[static_cast<std::size_t>(source_row)];
    return overlay.count || overlay.condition || overlay.placement;
}

const QString& InventoryTableModel::search_text_of(int source_row) const {
    return rows_[static_cast<std::size_t>(source_row)].search;
}

const QString& InventoryTableModel::category_of(int source_row) const {
    return rows_[static_cast<std::size_t>(source_row)].category;
}

ItemHandle InventoryTableModel::handle_of(int source_row) const {
    return (*items_)[static_cast<std::size_t>(source_row)].handle;
}

bool InventoryTableModel::row_less(int column, int left, int right) const {
    const auto l = static_cast<std::size_t>(left);
    const auto r = static_cast<std::size_t>(right);
    const InventoryItem& a = (*items_)[l];
    const InventoryItem& b = (*items_)[r];
    const Row& ra = rows_[l];
    const Row& rb = rows_[r];
    const Overlay& oa = overlays_[l];
    const Overlay& ob = overlays_[r];
    const auto count = [](const InventoryItem& item, const Overlay& overlay) {
        const auto effective = overlay.count ? overlay.count : item.count;
        return std::make_pair(!effective, effective.value_or(0));
    };
    const auto weight = [](const InventoryItem& item, const Overlay& overlay) {
        const auto effective =
            overlay.count && item.unit_weight
                ? std::make_optional(static_cast<double>(*overlay.count) * *item.unit_weight)
                : item.total_weight;
        return std::make_pair(!effective, effective.value_or(0.0));
    };
    const auto condition = [](const InventoryItem& item, const Overlay& overlay) {
        const auto effective = overlay.condition ? overlay.condition : item.condition;
        return std::make_pair(!effective, effective.value_or(0.0));
    };
    int order = 0;
    switch (column) {
        case NAME_COLUMN:
            order = QString::compare(ra.name_key, rb.name_key, Qt::CaseSensitive);
            break;
        case CATEGORY_COLUMN:
            order = QString::compare(ra.category_key, rb.category_key, Qt::CaseSensitive);
            break;
        case POSITION_COLUMN:
            order = compare_values(ra.position, rb.position);
            break;
        case SIZE_COLUMN:
            order = compare_values(ra.size, rb.size);
            break;
        case TYPE_KEY_COLUMN:
            order = QString::compare(ra.type_key_key, rb.type_key_key, Qt::CaseSensitive);
            break;
        case COUNT_COLUMN:
            order = compare_values(count(a, oa), count(b, ob));
            break;
        case WEIGHT_COLUMN:
            order = compare_values(weight(a, oa), weight(b, ob));
            break;
        case CONDITION_COLUMN:
            order = compare_values(condition(a, oa), condition(b, ob));
            break;
        case SUPPORT_COLUMN:
            order = QString::compare(ra.support_key, rb.support_key, Qt::CaseSensitive);
            break;
        default:
            break;
    }
    if (order != 0) {
        return order < 0;
    }
    // Handles are unique in a sound snapshot; the row keeps the order total even when they are not.
    return std::make_pair(a.handle, left) < std::make_pair(b.handle, right);
}

int InventoryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_->size());
}

int InventoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant InventoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case NAME_COLUMN:
            return tr("Имя");
        case CATEGORY_COLUMN:
            return tr("Категория");
        case POSITION_COLUMN:
            return tr("Позиция");
        case SIZE_COLUMN:
            return tr("Размер");
        case TYPE_KEY_COLUMN:
            return tr("Type-key");
        case COUNT_COLUMN:
            return tr("Количество");
        case WEIGHT_COLUMN:
            return tr("Вес");
        case CONDITION_COLUMN:
            return tr("Прочность");
        case SUPPORT_COLUMN:
            return tr("Поддержка");
        case HANDLE_COLUMN:
            return tr("Handle");
        default:
            return {};
    }
}

Qt::ItemFlags InventoryTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant InventoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMN_COUNT) {
        return {};
    }
    const auto at = static_cast<std::size_t>(index.row());
    const InventoryItem& item = (*items_)[at];
    const Row& row = rows_[at];
    const Overlay& overlay = overlays_[at];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return display_text(item, row, overlay, column);
        case Qt::ToolTipRole:
            return tooltip_text(item, row, overlay, column);
        case Qt::DecorationRole:
            if (column == NAME_COLUMN && icon_provider_) {
                return icon_provider_(item);
            }
            return {};
        case Qt::BackgroundRole:
            return row_changed(index.row()) ? QVariant(changed_background_) : QVariant();
        case Qt::ForegroundRole:
            // The pair is chosen together, so the text stays readable on any palette.
            return row_changed(index.row()) ? QVariant(changed_foreground_) : QVariant();
        case Qt::TextAlignmentRole:
            if (column == COUNT_COLUMN || column == WEIGHT_COLUMN || column == CONDITION_COLUMN) {
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            }
            return {};
        default:
            return {};
    }
}

QString InventoryTableModel::display_text(const InventoryItem& item, const Row& row, const Overlay& overlay,
                                          int column) const {
    switch (column) {
        case NAME_COLUMN:
            return item.display_name ? QString::fromStdString(*item.display_name) : unknown_name();
        case CATEGORY_COLUMN:
            return row.category;
        case POSITION_COLUMN: {
            if (overlay.placement) {
                const StagedPlacement& placement = *overlay.placement;
                if (placement.type == "slot" && placement.slot) {
                    return tr("экипировано (слот %1)").arg(*placement.slot);
                }
                if (placement.type == "belt") {
                    return tr("пояс");
                }
                if (placement.type == "ruck") {
                    return tr("рюкзак");
                }
            }
            return dash_for_unknown(item.position());
        }
        case SIZE_COLUMN:
            return dash_for_unknown(item.size_text());
        case TYPE_KEY_COLUMN: {
            const QString key = QString::fromStdString(item.type_key);
            return item.display_name ? key : QStringLiteral("0x") + key;
        }
        case COUNT_COLUMN: {
            if (!item.count) {
                return QStringLiteral("—");
            }
            const QString count = QString::number(*item.count);
            return overlay.count ? arrow(count, QString::number(*overlay.count)) : count;
        }
        case WEIGHT_COLUMN: {
            if (!item.total_weight) {
                return QStringLiteral("—");
            }
            const QString total = weight_text(*item.total_weight);
            if (overlay.count && item.unit_weight) {
                return arrow(total, weight_text(static_cast<double>(*overlay.count) * *item.unit_weight));
            }
            return total;
        }
        case CONDITION_COLUMN: {
            if (!item.condition) {
                return QStringLiteral("—");
            }
            const QString current = percent(*item.condition);
            return overlay.condition ? arrow(current, percent(*overlay.condition)) : current;
        }
        case SUPPORT_COLUMN:
            return inventory_support_text(item);
        case HANDLE_COLUMN:
            return QString::fromStdString(handle_hex(item.handle));
        default:
            return {};
    }
}

QString InventoryTableModel::tooltip_text(const InventoryItem& item, const Row& row, const Overlay& overlay,
                                          int column) const {
    switch (column) {
        case NAME_COLUMN: {
            const QString intro = item.display_name
                                      ? tr("Сериализованное имя section key; каталог/перевод не загружен. ")
                                      : tr("Имя не определено: каталог SID/type-key ещё не подтверждён. ");
            return intro + tr("Type-key: ") + display_text(item, row, overlay, TYPE_KEY_COLUMN);
        }
        case HANDLE_COLUMN:
            return tr("Стабильный идентификатор: %1").arg(QString::fromStdString(handle_hex(item.handle)));
        case CONDITION_COLUMN:
            if (!item.condition) {
                return tr("— : формат сейва не хранит прочность для этого предмета");
            }
            return item.condition_editable ? tr("STATE condition f32; UPDATE q8 mirror подтверждён")
                                           : tr("Condition прочитан; writer не подтверждён");
        case COUNT_COLUMN:
            if (!item.count) {
                return tr("— : это не стек, количество в сейве не хранится");
            }
            break;
        case WEIGHT_COLUMN:
            if (!item.total_weight) {
                return tr("— : вес не хранится в этом формате сейва (только в конфигах игры)");
            }
            break;
        case SIZE_COLUMN: {
            const QString text = display_text(item, row, overlay, SIZE_COLUMN);
            return text == QStringLiteral("—") ? tr("— : размер в ячейках не хранится в этом формате сейва")
                                               : text;
        }
        default:
            break;
    }
    return display_text(item, row, overlay, column);
}

InventoryFilterModel::InventoryFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent), category_(all_categories()) {
    setDynamicSortFilter(true);
    QSortFilterProxyModel::sort(InventoryTableModel::POSITION_COLUMN, Qt::AscendingOrder);
}

QString InventoryFilterModel::all_categories() {
    return QCoreApplication::translate("InventoryFilterModel", "Все");
}

void InventoryFilterModel::setSourceModel(QAbstractItemModel* source) {
    inventory_ = qobject_cast<InventoryTableModel*>(source);
    QSortFilterProxyModel::setSourceModel(inventory_);
}

void InventoryFilterModel::set_search(const QString& text) {
    QString folded = text.trimmed().toCaseFolded();
    if (folded == search_) {
        return;
    }
    search_ = std::move(folded);
    refilter();
}

void InventoryFilterModel::set_category(const QString& name) {
    if (name == category_) {
        return;
    }
    category_ = name;
    every_category_ = name == all_categories();
    refilter();
}

void InventoryFilterModel::set_changed_only(bool enabled) {
    if (enabled == changed_only_) {
        return;
    }
    changed_only_ = enabled;
    refilter();
}

void InventoryFilterModel::set_changed_handles(HandleSet handles) {
    if (handles == changed_handles_) {
        return;
    }
    changed_handles_ = std::move(handles);
    // The set only filters under changed-only; otherwise staging costs no pass over the rows.
    if (changed_only_) {
        refilter();
    }
}

void InventoryFilterModel::refilter() {
    // One layout change for the whole table: a row-by-row removal of thousands of scattered rows
    // would cost the attached view far more than rebuilding the mapping.
    invalidate();
}

void InventoryFilterModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= InventoryTableModel::COLUMN_COUNT) {
        return;
    }
    QSortFilterProxyModel::sort(column, order);
}

bool InventoryFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (inventory_ == nullptr || source_parent.isValid()) {
        return false;
    }
    if (!every_category_ && inventory_->category_of(source_row) != category_) {
        return false;
    }
    if (changed_only_ && !changed_handles_.contains(inventory_->handle_of(source_row))) {
        return false;
    }
    return search_.isEmpty() || inventory_->search_text_of(source_row).contains(search_);
}

bool InventoryFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return inventory_ != nullptr && inventory_->row_less(sortColumn(), left.row(), right.row());
}

const InventoryItem* InventoryFilterModel::item_at(int row) const {
    if (inventory_ == nullptr || row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return inventory_->item_at(mapToSource(index(row, 0)).row());
}

std::vector<const InventoryItem*> InventoryFilterModel::visible_items() const {
    std::vector<const InventoryItem*> out;
    const int rows = rowCount();
    out.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        out.push_back(item_at(row));
    }
    return out;
}

std::optional<int> InventoryFilterModel::row_of(ItemHandle handle) const {
    if (inventory_ == nullptr) {
        return std::nullopt;
    }
    const auto source_row = inventory_->row_of(handle);
    if (!source_row) {
        return std::nullopt;
    }
    const QModelIndex proxy = mapFromSource(inventory_->index(*source_row, 0));
    return proxy.isValid() ? std::make_optional(proxy.row()) : std::nullopt;
}

}  // namespace tarvelle
