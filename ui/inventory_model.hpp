#pragma once
// The inventory of one snapshot as a ten-column table, with the values the user has staged but not
// written laid over it. The source model keeps the parser's order; searching, the category and
// changed-only filters and sorting live in InventoryFilterModel above it. Staged values are keyed by
// handle and every consumer resolves a row to its item, so no sort or filter can move an edit to
// another object.

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model/handles.hpp"
#include "core/model/save_info.hpp"
#include "ui/staged_edits.hpp"

namespace tarvelle {

using InventoryItemsPtr = std::shared_ptr<const std::vector<InventoryItem>>;

// The staged state as the window keeps it, keyed by handle; ordered so that a plan lists it by
// handle without sorting.
using StagedCounts = std::map<ItemHandle, std::int64_t>;
using StagedDurability = std::map<ItemHandle, double>;
using StagedPlacements = std::map<ItemHandle, StagedPlacement>;
using StagedUpgrades = std::map<ItemHandle, std::vector<std::string>>;
using RemovedHandles = std::map<ItemHandle, bool>;
using HandleSet = std::unordered_set<ItemHandle>;

using InventoryIconProvider = std::function<QIcon(const InventoryItem&)>;

// Behind the theme's text colour (#D8D2BE) this dark amber reads at 6.10:1 (WCAG AA asks 4.5:1),
// and it stays apart from both row backgrounds and from the selection colour.
inline constexpr std::string_view CHANGED_ROW_BACKGROUND = "#5A4418";

[[nodiscard]] QString inventory_support_text(const InventoryItem& item);
// Where the item lies, as InventoryItem::position() says it, in the interface's words where the
// core's label names a placement it read ("рюкзак", "экипировано (слот 2)").
[[nodiscard]] QString inventory_position_text(const InventoryItem& item);
// "неизвестно" without a condition, else the percentage with one decimal: 0.875 → "87.5%".
[[nodiscard]] QString inventory_condition_text(const InventoryItem& item);

class InventoryTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        NAME_COLUMN,
        CATEGORY_COLUMN,
        POSITION_COLUMN,
        SIZE_COLUMN,
        TYPE_KEY_COLUMN,
        COUNT_COLUMN,
        WEIGHT_COLUMN,
        CONDITION_COLUMN,
        SUPPORT_COLUMN,
        HANDLE_COLUMN,
        COLUMN_COUNT
    };

    explicit InventoryTableModel(QObject* parent = nullptr);
    ~InventoryTableModel() override;

    // Replaces the items and drops all three staged overlays.
    void set_items(InventoryItemsPtr items);
    void set_items(std::vector<InventoryItem> items);
    void set_staged_counts(StagedCounts counts);
    void set_staged_durability(StagedDurability durability);
    void set_staged_placements(StagedPlacements placements);
    // Asked only when the table paints a name cell; empty for no icons.
    void set_icon_provider(InventoryIconProvider provider);
    // The provider's icons changed (arrived from a worker): the name cells are painted again.
    void icons_changed();

    // In the parser's order.
    [[nodiscard]] const std::vector<InventoryItem>& source_items() const noexcept { return *items_; }
    [[nodiscard]] const InventoryItem* item_at(int source_row) const;
    [[nodiscard]] const InventoryItem* item_by_handle(ItemHandle handle) const;
    [[nodiscard]] std::optional<int> row_of(ItemHandle handle) const;
    [[nodiscard]] std::optional<std::int64_t> staged_count(ItemHandle handle) const;
    [[nodiscard]] std::optional<double> staged_condition(ItemHandle handle) const;
    [[nodiscard]] const StagedPlacement* staged_placement(ItemHandle handle) const;
    // A staged count, durability or placement.
    [[nodiscard]] bool row_changed(int source_row) const;

    // What the filter model reads, by source row.
    // Whether the folded search text occurs in the row's searchable text: the name, category,
    // parser's position, size, type key, handle, support and condition, joined by blanks.
    [[nodiscard]] bool matches_search(int source_row, const QString& folded) const;
    [[nodiscard]] const QString& category_of(int source_row) const;
    [[nodiscard]] ItemHandle handle_of(int source_row) const;
    // By (column value, handle), absent values last; a strict total order for every column. Called
    // some million times per sort of a large inventory, hence inline.
    [[nodiscard]] bool row_less(int column, int left, int right) const {
        if (column < 0 || column >= COLUMN_COUNT) {
            return left < right;
        }
        const auto at = static_cast<std::size_t>(column);
        if (!ranked_[at]) {
            ensure_ranks(column);
        }
        return ranks_[at][static_cast<std::size_t>(left)] < ranks_[at][static_cast<std::size_t>(right)];
    }

    // Without the two virtual calls of the default, which a sort makes twice per comparison.
    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    // A position or size is a label id, or one of these.
    static constexpr std::uint32_t PLAIN = 0xFFFFFFFE;  // "x,y" or "w×h", kept with the row
    static constexpr std::uint32_t UNKNOWN = 0xFFFFFFFF;
    // What searching and sorting read for one item, worked out once per snapshot. Texts are ids
    // into the distinct texts of their column, so that neither converts nor folds per comparison.
    struct Row {
        std::uint32_t name = 0;
        std::uint32_t category = 0;
        std::uint32_t type_key = 0;
        std::uint32_t support = 0;
        std::uint32_t position = UNKNOWN;
        std::uint32_t size = UNKNOWN;
    };
    struct SearchCache;
    struct Texts {
        std::vector<QString> shown;
        std::vector<QString> folded;
    };
    // A row's staged values, pointing into the maps.
    struct Overlay {
        const std::int64_t* count = nullptr;
        const double* condition = nullptr;
        const StagedPlacement* placement = nullptr;
    };
    enum StagedBit : std::uint8_t { STAGED_COUNT = 1, STAGED_CONDITION = 2, STAGED_PLACEMENT = 4 };

    [[nodiscard]] Overlay overlay_of(std::size_t source_row) const;
    [[nodiscard]] QString display_text(const InventoryItem& item, const Row& row, const Overlay& overlay,
                                       int column) const;
    [[nodiscard]] QString tooltip_text(const InventoryItem& item, const Row& row, const Overlay& overlay,
                                       int column) const;
    // Publishes a change of the overlays of these source rows.
    void overlays_changed(std::vector<int> rows);
    template <typename Map>
    std::vector<int> replace_overlay(const Map& old_map, const Map& new_map, StagedBit bit);
    // Every row's place in the ascending order of a column, computed on the first comparison after
    // a change: the filter model's sort then compares two integers, not two items.
    void ensure_ranks(int column) const;
    [[nodiscard]] std::string_view plain_of(std::size_t source_row) const;
    [[nodiscard]] const QString& unknown_text() const;
    void forget_ranks(std::initializer_list<int> columns);

    InventoryItemsPtr items_;
    std::vector<Row> rows_;
    Texts labels_;
    QString unknown_folded_;
    // The fields of every row that no other row shares, end to end (see set_items).
    std::vector<char> plain_;
    std::vector<std::uint32_t> plain_ends_;
    mutable std::unique_ptr<SearchCache> search_cache_;
    Texts names_;
    Texts categories_;
    Texts type_keys_;
    Texts supports_;
    std::vector<std::pair<ItemHandle, int>> row_of_handle_;
    std::vector<std::uint8_t> staged_;  // StagedBit flags by source row
    StagedCounts counts_;
    StagedDurability durability_;
    StagedPlacements placements_;
    mutable std::array<std::vector<std::uint32_t>, COLUMN_COUNT> ranks_;
    mutable std::array<bool, COLUMN_COUNT> ranked_{};
    InventoryIconProvider icon_provider_;
    QColor changed_background_;
    QColor changed_foreground_;
};

// The visible rows: the items that pass the search, the category and changed-only, in sort order.
// Every change refilters and resorts all rows at once, as one layout change.
class InventoryFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit InventoryFilterModel(QObject* parent = nullptr);

    // The category entry that lets every item through.
    [[nodiscard]] static QString all_categories();

    // Only an InventoryTableModel is accepted; anything else leaves no source.
    void setSourceModel(QAbstractItemModel* source) override;
    [[nodiscard]] InventoryTableModel* inventory() const noexcept { return inventory_; }

    // Each does nothing when the value is the current one.
    void set_search(const QString& text);
    void set_category(const QString& name);
    void set_changed_only(bool enabled);
    void set_changed_handles(HandleSet handles);

    [[nodiscard]] const QString& search() const noexcept { return search_; }
    [[nodiscard]] const QString& category() const noexcept { return category_; }
    [[nodiscard]] bool changed_only() const noexcept { return changed_only_; }

    [[nodiscard]] const InventoryItem* item_at(int row) const;
    [[nodiscard]] std::vector<const InventoryItem*> visible_items() const;
    // The visible row of a handle, if it passes the filters.
    [[nodiscard]] std::optional<int> row_of(ItemHandle handle) const;

    // A column outside the table leaves the order as it is.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  protected:
    [[nodiscard]] bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    [[nodiscard]] bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    void refilter();

    InventoryTableModel* inventory_ = nullptr;
    QString search_;
    QString category_;
    bool every_category_ = true;
    bool changed_only_ = false;
    HandleSet changed_handles_;
};

}  // namespace tarvelle
