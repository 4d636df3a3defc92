/*
 * Presents a list of inventory items as a Qt table, with staged edits drawn over the stored
 * values, and a proxy that filters and sorts it. Loading a list stores each repeated text once and
 * packs the per-item texts into one byte buffer, so a search tests a few cached flags and bytes
 * instead of building strings for each row. Staged counts, conditions and placements live in maps
 * by handle, mirrored by one flag byte per row. A change updates flags and map first, then drops
 * the sort ranks it affects, and only then tells the views.
 */
#include "ui/inventory_model.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <tuple>

#include "core/stalker2/object_records.hpp"
#include "ui/theme.hpp"

namespace tarvelle {

namespace {

QString unknown_name() {
    return InventoryTableModel::tr("Неизвестный объект");
}

// Above this many changed rows one layout change is cheaper than a resort per row.
constexpr std::size_t ROW_BY_ROW_LIMIT = 256;

// Compares with the untranslated word, so it must be given the core's text and not a translated
// one.
QString dash_for_unknown(const std::string& text) {
    return text == "неизвестно" ? QStringLiteral("—") : QString::fromStdString(text);
}

// "87.5%": the one formatting of a condition, for the table and for the search alike.
std::size_t percent_chars(double fraction, char (&out)[32]) {
    // One byte of the buffer is held back for the percent sign. If the number did not fit,
    // to_chars would return the end it was given, so the sign still lands inside the buffer.
    const auto end =
        std::to_chars(out, out + sizeof out - 1, fraction * 100.0, std::chars_format::fixed, 1).ptr;
    *end = '%';
    return static_cast<std::size_t>(end + 1 - out);
}

QString percent(double fraction) {
    char text[32];
    // The buffer has no terminating zero, so the length has to be passed along.
    return QString::fromLatin1(text, static_cast<qsizetype>(percent_chars(fraction, text)));
}

QString weight_text(double weight) {
    return QString::number(weight, 'f', 3);
}

QString arrow(const QString& from, const QString& to) {
    // Both texts go in with one call. With chained calls, a percent sign inside the first text
    // could be taken for a place marker.
    return QStringLiteral("%1 → %2").arg(from, to);
}

}  // namespace

// The first rule that applies wins: a count of 1 is reported as such whatever its kind, and the
// kind is looked at only for larger counts. support_key repeats these tests in the same order, so
// the two must be changed together, or items would share the wrong text.
QString inventory_support_text(const InventoryItem& item) {
    if (item.editable_count) {
        return InventoryTableModel::tr("Количество можно изменить");
    }
    if (!item.count) {
        return InventoryTableModel::tr("Только чтение: count не извлечён");
    }
    if (*item.count <= 1) {
        return InventoryTableModel::tr("Только чтение: count=1");
    }
    if (!is_editable_stack_kind(item.kind_code)) {
        return InventoryTableModel::tr("Только чтение: неизвестный kind=%1").arg(item.kind_code);
    }
    return InventoryTableModel::tr("Только чтение: запись не подтверждена");
}

QString inventory_position_text(const InventoryItem& item) {
    if (item.position_label && item.placement_type) {
        switch (*item.placement_type) {
            case ItemPlacement::slot:
                if (item.placement_slot) {
                    return InventoryTableModel::tr("экипировано (слот %1)").arg(*item.placement_slot);
                }
                // A slot placement without a slot number falls back to the general position text
                // below.
                break;
            case ItemPlacement::belt:
                return InventoryTableModel::tr("пояс");
            case ItemPlacement::ruck:
                return InventoryTableModel::tr("рюкзак");
        }
    }
    const std::string position = item.position();
    return position == "неизвестно" ? InventoryTableModel::tr("неизвестно")
                                    : QString::fromStdString(position);
}

QString inventory_condition_text(const InventoryItem& item) {
    return item.condition ? percent(*item.condition) : InventoryTableModel::tr("неизвестно");
}

namespace {

// Hands out one id per distinct key, keeping the text shown and its folded form once.
template <typename Key, typename Hash = std::hash<Key>>
class Interner {
  public:
    // An id is an index into both vectors, so they are emptied here to start at zero. Only
    // references are kept: the vectors must outlive this object, and nothing else may append to
    // them while ids are being handed out.
    explicit Interner(std::vector<QString>& shown, std::vector<QString>& folded)
        : shown_(shown), folded_(folded) {
        shown_.clear();
        folded_.clear();
    }
    template <typename Make>
    std::uint32_t id(const Key& key, Make&& make) {
        // The candidate id is the current length, and it is stored only if the key is new: the
        // third distinct key gets id 2. make runs only in that case, so a repeated key costs one
        // lookup and no conversion.
        const auto [at, fresh] = ids_.try_emplace(key, static_cast<std::uint32_t>(shown_.size()));
        if (fresh) {
            shown_.push_back(make());
            folded_.push_back(shown_.back().toCaseFolded());
        }
        return at->second;
    }

  private:
    std::vector<QString>& shown_;
    std::vector<QString>& folded_;
    std::unordered_map<Key, std::uint32_t, Hash> ids_;
};

// Identifies a support text without building it. kind is filled in only for the rule whose text
// quotes it and stays 0 elsewhere, so items with the same text share one key.
struct SupportKey {
    int rule = 0;
    std::int64_t kind = 0;
    friend bool operator==(const SupportKey&, const SupportKey&) = default;
};

struct SupportKeyHash {
    std::size_t operator()(const SupportKey& key) const noexcept {
        return std::hash<std::int64_t>{}(key.kind) ^ static_cast<std::size_t>(key.rule);
    }
};

// Which support text an item gets: the same rules as inventory_support_text, without the text.
SupportKey support_key(const InventoryItem& item) {
    if (item.editable_count) {
        return {0, 0};
    }
    if (!item.count) {
        return {1, 0};
    }
    if (*item.count <= 1) {
        return {2, 0};
    }
    if (!is_editable_stack_kind(item.kind_code)) {
        return {3, item.kind_code};
    }
    return {4, 0};
}

void append_chars(std::vector<char>& out, const char* begin, const char* end) {
    out.insert(out.end(), begin, end);
}

}  // namespace

// Starts with an empty list and not a null pointer, because the methods below dereference items_
// without a check.
InventoryTableModel::InventoryTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      items_(std::make_shared<const std::vector<InventoryItem>>()),
      changed_background_(QString::fromLatin1(CHANGED_ROW_BACKGROUND.data(),
                                              static_cast<qsizetype>(CHANGED_ROW_BACKGROUND.size()))),
      changed_foreground_(QString::fromLatin1(theme_color("text").data(),
                                              static_cast<qsizetype>(theme_color("text").size()))) {}

// A text without a blank cannot run across the blank between two fields, so it matches exactly when
// one field holds it; the fields shared by many items are then tested once per distinct text.
struct InventoryTableModel::SearchCache {
    QString needle;
    bool whole_text = false;  // a blank in it: only the joined text can tell
    // Whether the folded word for an unknown value holds the needle.
    bool unknown = false;
    // One flag per text id, indexed like the folded texts. set_items hands out new ids, so it must
    // drop this cache.
    std::vector<char> names, categories, type_keys, supports, labels;
    QString joined;  // scratch for the joined text
};

// Defined where SearchCache is complete, so that destroying the cache along with the model sees
// the full type.
InventoryTableModel::~InventoryTableModel() = default;

void InventoryTableModel::set_items(std::vector<InventoryItem> items) {
    set_items(std::make_shared<const std::vector<InventoryItem>>(std::move(items)));
}

// Swaps in a new list under one model reset and rebuilds everything derived from it; null is taken
// as an empty list. Staged edits are cleared, so a caller that wants to keep them must set them
// again afterwards. Pointers handed out by item_at point into the old list, which lives on only if
// someone else still holds it.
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
    // One flag byte per row, all clear to agree with the overlay maps emptied below.
    staged_.assign(items_->size(), 0);
    plain_.clear();
    plain_.reserve(items_->size() * 32);
    plain_ends_.clear();
    plain_ends_.reserve(items_->size());
    search_cache_.reset();
    counts_.clear();
    durability_.clear();
    placements_.clear();
    // No column is ranked yet; ensure_ranks works each one out when it is asked for.
    ranked_.fill(false);

    // A snapshot has thousands of items but only as many distinct names, categories, type keys and
    // labels as the release has sections: each is converted and folded once.
    const QString unknown = unknown_name();
    unknown_folded_ = InventoryTableModel::tr("неизвестно").toCaseFolded();
    // An absent name is a key of its own, so it is not merged with an item whose stored name
    // happens to read the same.
    Interner<std::optional<std::string>> names(names_.shown, names_.folded);
    Interner<std::string> categories(categories_.shown, categories_.folded);
    Interner<std::string> type_keys(type_keys_.shown, type_keys_.folded);
    Interner<SupportKey, SupportKeyHash> supports(supports_.shown, supports_.folded);
    // Position and size labels share one table, so an id from either field indexes the same texts.
    Interner<std::string> labels(labels_.shown, labels_.folded);
    const auto label = [&labels](const std::string& text) {
        return labels.id(text, [&text] { return QString::fromStdString(text); });
    };
    for (std::size_t at = 0; at < items_->size(); ++at) {
        const InventoryItem& item = (*items_)[at];
        row_of_handle_.emplace_back(item.handle, static_cast<int>(at));
        Row row;
        row.name = names.id(item.display_name, [&] {
            return item.display_name ? QString::fromStdString(*item.display_name) : unknown;
        });
        row.category = categories.id(item.category, [&] { return QString::fromStdString(item.category); });
        row.type_key = type_keys.id(item.type_key, [&] { return QString::fromStdString(item.type_key); });
        row.support = supports.id(support_key(item), [&] { return inventory_support_text(item); });
        // A label wins over coordinates. Without one, both x and y must be present for PLAIN,
        // which sends the search to the byte buffer; otherwise the field is UNKNOWN and stands for
        // the shared word. Neither mark may be used as an index into the labels.
        row.position =
            item.position_label ? label(*item.position_label) : (item.x && item.y ? PLAIN : UNKNOWN);
        row.size = item.size_label ? label(*item.size_label) : (item.width && item.height ? PLAIN : UNKNOWN);

        // What no other item shares, in Latin-1 and already folded: position, size, handle and
        // condition, an empty field where the text is shared, NULs between them that no search
        // text can match across.
        char text[32];
        // An item at 3,5 of size 2×1 with handle 0x1a and condition 0.875 is stored as 3,5 then
        // NUL, 2×1, NUL, 0x0000001a, NUL and 87.5%. A record has exactly three NULs, even where a
        // field is empty, and matches_search finds the fields by counting them.
        if (row.position == PLAIN) {
            append_chars(plain_, text, std::to_chars(text, text + sizeof text, *item.x).ptr);
            plain_.push_back(',');
            append_chars(plain_, text, std::to_chars(text, text + sizeof text, *item.y).ptr);
        }
        plain_.push_back('\0');
        if (row.size == PLAIN) {
            append_chars(plain_, text, std::to_chars(text, text + sizeof text, *item.width).ptr);
            plain_.push_back(static_cast<char>(0xD7));  // ×
            append_chars(plain_, text, std::to_chars(text, text + sizeof text, *item.height).ptr);
        }
        plain_.push_back('\0');
        plain_.push_back('0');
        plain_.push_back('x');
        // Eight lower-case digits from the highest four bits down, so the text keeps leading zeros
        // and needs no folding.
        for (int shift = 28; shift >= 0; shift -= 4) {
            plain_.push_back("0123456789abcdef"[(item.handle >> shift) & 0xF]);
        }
        plain_.push_back('\0');
        // Without a condition the record ends in the NUL written above, and matches_search
        // recognises a missing condition by that last byte.
        if (item.condition) {
            append_chars(plain_, text, text + percent_chars(*item.condition, text));
        }
        // Records lie end to end, so only the ends are kept: each one is also the start of the
        // next record.
        plain_ends_.push_back(static_cast<std::uint32_t>(plain_.size()));
        rows_.push_back(row);
    }
    // By handle, and for a repeated handle its first row.
    std::sort(row_of_handle_.begin(), row_of_handle_.end());
    // The reset ends only after all the tables are filled, because an attached view or proxy may
    // query the model at once.
    endResetModel();
}

void InventoryTableModel::set_icon_provider(InventoryIconProvider provider) {
    icon_provider_ = std::move(provider);
    icons_changed();
}

void InventoryTableModel::icons_changed() {
    // An empty table has no last row to name. Only the decoration of the name column is reported,
    // since no text or sort order depends on an icon.
    if (!rows_.empty()) {
        Q_EMIT dataChanged(index(0, NAME_COLUMN), index(rowCount() - 1, NAME_COLUMN), {Qt::DecorationRole});
    }
}

// Finds the rows whose staged value was added, altered or removed between the two maps and brings
// their flag bit in line with the new one. With 1:5 and 2:2 before and 2:3 and 3:1 after, the
// first loop reports handles 1 and 2 and the second reports 3; the bit is cleared for 1 and set
// for 2 and 3. Handles not in the list are passed over, and a repeated handle touches only its
// first row. The caller must store the new map right afterwards, because overlay_of trusts the
// bits.
template <typename Map>
std::vector<int> InventoryTableModel::replace_overlay(const Map& old_map, const Map& new_map, StagedBit bit) {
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
        auto& flags = staged_[static_cast<std::size_t>(row)];
        // Only this overlay's bit changes; the other two kinds may be staged on the same row.
        flags = new_map.contains(handle_of(row)) ? (flags | bit) : (flags & ~bit);
    }
    return changed;
}

void InventoryTableModel::set_staged_counts(StagedCounts counts) {
    // The comparison needs the old map, so the new one is moved in after it. The signal comes
    // last, because a view that reacts to it reads the map and the ranks straight away.
    auto rows = replace_overlay(counts_, counts, STAGED_COUNT);
    counts_ = std::move(counts);
    if (!rows.empty()) {
        // The weight shown and sorted by is worked out from the staged count, so both columns lose
        // their order.
        forget_ranks({COUNT_COLUMN, WEIGHT_COLUMN});
    }
    overlays_changed(std::move(rows));
}

void InventoryTableModel::set_staged_durability(StagedDurability durability) {
    auto rows = replace_overlay(durability_, durability, STAGED_CONDITION);
    durability_ = std::move(durability);
    if (!rows.empty()) {
        forget_ranks({CONDITION_COLUMN});
    }
    overlays_changed(std::move(rows));
}

void InventoryTableModel::set_staged_placements(StagedPlacements placements) {
    auto rows = replace_overlay(placements_, placements, STAGED_PLACEMENT);
    // No ranks are dropped: the position column is ordered by the stored coordinates, so a staged
    // move redraws its row without giving it another place.
    placements_ = std::move(placements);
    overlays_changed(std::move(rows));
}

// Collects pointers to the row's staged values, null where nothing is staged. They point into the
// staged maps, so they must not be kept past the next set_staged call or a new list.
InventoryTableModel::Overlay InventoryTableModel::overlay_of(std::size_t source_row) const {
    Overlay overlay;
    const std::uint8_t flags = staged_[source_row];
    if (flags == 0) {
        return overlay;
    }
    const ItemHandle handle = (*items_)[source_row].handle;
    if ((flags & STAGED_COUNT) != 0) {
        // The lookup cannot miss: the bit is set only for handles in the map, and the setters
        // replace flags and map together.
        overlay.count = &counts_.at(handle);
    }
    if ((flags & STAGED_CONDITION) != 0) {
        overlay.condition = &durability_.at(handle);
    }
    if ((flags & STAGED_PLACEMENT) != 0) {
        overlay.placement = &placements_.at(handle);
    }
    return overlay;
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
    // Sorting lets neighbouring rows share one signal: rows 7, 3 and 4 are reported as 3 to 4 and
    // then 7 alone. The range spans all columns, because a staged value also changes the colours
    // of the whole row.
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
    // The pairs are sorted by handle and then by row, and no row is below 0, so searching for
    // (handle, 0) lands on the first row of that handle. With the pairs (5,2), (9,0) and (9,4),
    // handle 9 gives row 0, and handle 7 lands on (9,0) and is rejected by the check below.
    const auto found =
        std::lower_bound(row_of_handle_.begin(), row_of_handle_.end(), std::make_pair(handle, 0));
    if (found == row_of_handle_.end() || found->first != handle) {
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
    if (source_row < 0 || static_cast<std::size_t>(source_row) >= staged_.size()) {
        return false;
    }
    return staged_[static_cast<std::size_t>(source_row)] != 0;
}

// Cuts one record out of the shared buffer: with ends 20 and 41, row 1 covers bytes 20 to 40. The
// view is good only until the next list is set.
std::string_view InventoryTableModel::plain_of(std::size_t row) const {
    const std::size_t begin = row == 0 ? 0 : plain_ends_[row - 1];
    return {plain_.data() + begin, plain_ends_[row] - begin};
}

// The needle must already be case-folded, as set_search leaves it, because it is compared with
// folded texts as it stands. An empty needle matches any row. The row itself is not range-checked.
bool InventoryTableModel::matches_search(int source_row, const QString& needle) const {
    if (needle.isEmpty()) {
        return true;
    }
    // The proxy asks about row after row with the same needle, so the distinct texts are tested on
    // the first call and later rows only read flags by id.
    if (!search_cache_ || search_cache_->needle != needle) {
        auto cache = std::make_unique<SearchCache>();
        cache->needle = needle;
        cache->whole_text = needle.contains(QLatin1Char(' '));
        const auto hits = [&needle](const Texts& texts) {
            std::vector<char> out(texts.folded.size());
            for (std::size_t id = 0; id < out.size(); ++id) {
                out[id] = texts.folded[id].contains(needle) ? 1 : 0;
            }
            return out;
        };
        cache->unknown = unknown_text().contains(needle);
        cache->names = hits(names_);
        cache->categories = hits(categories_);
        cache->type_keys = hits(type_keys_);
        cache->supports = hits(supports_);
        cache->labels = hits(labels_);
        search_cache_ = std::move(cache);
    }
    SearchCache& cache = *search_cache_;
    const auto at = static_cast<std::size_t>(source_row);
    const Row& row = rows_[at];
    const std::string_view plain = plain_of(at);
    if (!cache.whole_text) {
        // Settles a position or size field from the flags alone. PLAIN answers no here, because
        // that text is in the row's own bytes, which are tested last.
        const auto field = [&cache](std::uint32_t id) {
            return id == UNKNOWN ? cache.unknown : (id != PLAIN && cache.labels[id] != 0);
        };
        // A record that ends in NUL has no condition, so it counts as holding the unknown word.
        // The last byte can be read without a check, because the handle is written for each row.
        if (cache.names[row.name] || cache.categories[row.category] || cache.type_keys[row.type_key] ||
            cache.supports[row.support] || field(row.position) || field(row.size) ||
            (cache.unknown && plain.back() == '\0')) {
            return true;
        }
        // Viewed as Latin-1, the bytes can be searched without first being converted to a QString.
        return QLatin1String(plain.data(), static_cast<qsizetype>(plain.size())).contains(needle);
    }
    // name, category, position, size, type key, handle, support, condition; blanks between.
    QString& joined = cache.joined;
    joined.clear();
    // Returns one field of the row's record by skipping that many NULs: 0 is position, 1 size, 2
    // handle, 3 condition. No NUL follows the condition, so find returns its not-found value there
    // and min replaces it with the end of the record.
    const auto plain_field = [&plain](int index) {
        std::size_t begin = 0;
        for (int skip = 0; skip < index; ++skip) {
            begin = plain.find('\0', begin) + 1;
        }
        const std::size_t end = std::min(plain.find('\0', begin), plain.size());
        return QLatin1String(plain.data() + begin, static_cast<qsizetype>(end - begin));
    };
    // Adds the position or size from wherever its text is kept; the index is used only when that
    // text is in the row's own record.
    const auto shared_field = [&](std::uint32_t id, int index) {
        if (id == UNKNOWN) {
            joined += unknown_text();
        } else if (id == PLAIN) {
            joined += plain_field(index);
        } else {
            joined += labels_.folded[id];
        }
    };
    // The order of the fields matters here, because a needle with a blank may run from one into
    // the next: for the name rope in the category tools, "pe too" matches.
    joined += names_.folded[row.name];
    joined += QLatin1Char(' ');
    joined += categories_.folded[row.category];
    joined += QLatin1Char(' ');
    shared_field(row.position, 0);
    joined += QLatin1Char(' ');
    shared_field(row.size, 1);
    joined += QLatin1Char(' ');
    joined += type_keys_.folded[row.type_key];
    joined += QLatin1Char(' ');
    joined += plain_field(2);
    joined += QLatin1Char(' ');
    joined += supports_.folded[row.support];
    joined += QLatin1Char(' ');
    // The same last-byte test as in the path without a blank, so both treat a missing condition
    // alike.
    if (plain.back() == '\0') {
        joined += unknown_text();
    } else {
        joined += plain_field(3);
    }
    return joined.contains(needle);
}

const QString& InventoryTableModel::unknown_text() const {
    return unknown_folded_;
}

const QString& InventoryTableModel::category_of(int source_row) const {
    return categories_.shown[rows_[static_cast<std::size_t>(source_row)].category];
}

ItemHandle InventoryTableModel::handle_of(int source_row) const {
    return (*items_)[static_cast<std::size_t>(source_row)].handle;
}

void InventoryTableModel::forget_ranks(std::initializer_list<int> columns) {
    for (const int column : columns) {
        // Only the mark is cleared; the old ranks stay in memory until ensure_ranks overwrites
        // them.
        ranked_[static_cast<std::size_t>(column)] = false;
    }
}

namespace {

// The place of each distinct text in code-unit order of its folded form.
std::vector<std::uint32_t> text_places(const std::vector<QString>& folded) {
    std::vector<std::uint32_t> ids(folded.size());
    std::iota(ids.begin(), ids.end(), 0U);
    std::sort(ids.begin(), ids.end(), [&folded](std::uint32_t a, std::uint32_t b) {
        return QString::compare(folded[a], folded[b], Qt::CaseSensitive) < 0;
    });
    // ids lists the texts in sorted order, and this turns it round so that a text's id gives its
    // place. For the texts c, a, b the ids sort to 1, 2, 0 and the places become 2, 0, 1.
    std::vector<std::uint32_t> places(folded.size());
    for (std::size_t at = 0; at < ids.size(); ++at) {
        places[ids[at]] = static_cast<std::uint32_t>(at);
    }
    return places;
}

// A value that is absent, or not a number, sorts after every present one.
std::optional<double> real_value(std::optional<double> value) {
    // NaN compares false with any number, which would break the strict order std::sort relies on.
    return value && !std::isnan(*value) ? value : std::nullopt;
}

}  // namespace

// Every order below walks the rows by (handle, row), the order of row_of_handle_, so that ties keep
// it without comparing handles.
void InventoryTableModel::ensure_ranks(int column) const {
    // Fills the column's ranks so that ranks[row] is the row's place in ascending order, from 0 to
    // size minus 1 with no two alike; comparing two rows then takes two integers. The result is
    // kept until forget_ranks or a new list clears the mark.
    auto& ranks = ranks_[static_cast<std::size_t>(column)];
    if (ranked_[static_cast<std::size_t>(column)]) {
        return;
    }
    const std::size_t size = items_->size();
    ranks.resize(size);
    const auto item = [this](std::size_t row) -> const InventoryItem& { return (*items_)[row]; };
    // Few distinct texts: a counting sort by their place.
    const auto by_text = [&](const Texts& texts, std::uint32_t Row::*id) {
        const auto places = text_places(texts.folded);
        // next[p + 1] first counts the rows at place p, and the running sum turns the counts into
        // the first rank of each place. With 2, 1 and 3 rows at places 0, 1 and 2, next goes from
        // 0,2,1,3 to 0,2,3,6, so the rows at place 1 start at rank 2. Each row then takes the next
        // free rank of its text.
        std::vector<std::uint32_t> next(places.size() + 1, 0);
        for (const Row& row : rows_) {
            ++next[places[row.*id] + 1];
        }
        std::partial_sum(next.begin(), next.end(), next.begin());
        for (const auto& [handle, row] : row_of_handle_) {
            ranks[static_cast<std::size_t>(row)] = next[places[rows_[static_cast<std::size_t>(row)].*id]]++;
        }
    };
    // Rows with a value by (value, handle), then the rows without one.
    const auto by_value = [&](auto value) {
        using Key = typename decltype(value(std::size_t{}))::value_type;
        // Each value is paired with its position in handle order and not with its row, so the
        // plain comparison of pairs settles equal values by handle.
        std::vector<std::pair<Key, std::uint32_t>> present;
        present.reserve(size);
        // These rows are collected in handle order and so need no sorting of their own.
        std::vector<std::uint32_t> absent;
        for (std::uint32_t order = 0; order < size; ++order) {
            const auto row = static_cast<std::size_t>(row_of_handle_[order].second);
            if (const auto key = value(row)) {
                present.emplace_back(*key, order);
            } else {
                absent.push_back(static_cast<std::uint32_t>(row));
            }
        }
        std::sort(present.begin(), present.end());
        // Suppose the handle order is rows 2, 0, 1 with the values 5, none and 3. The sorted pairs
        // are (3,2) and (5,0), so row 1 gets rank 0 and row 2 rank 1, and row 0, having no value,
        // comes last with rank 2.
        std::uint32_t place = 0;
        for (const auto& [key, order] : present) {
            ranks[static_cast<std::size_t>(row_of_handle_[order].second)] = place++;
        }
        for (const std::uint32_t row : absent) {
            ranks[row] = place++;
        }
    };
    switch (column) {
        case NAME_COLUMN:
            by_text(names_, &Row::name);
            break;
        case CATEGORY_COLUMN:
            by_text(categories_, &Row::category);
            break;
        case TYPE_KEY_COLUMN:
            by_text(type_keys_, &Row::type_key);
            break;
        case SUPPORT_COLUMN:
            by_text(supports_, &Row::support);
            break;
        case POSITION_COLUMN:
            // By y and then x, which reads the grid line by line: x 7, y 2 comes before x 0, y 3.
            // A missing x counts as 0, but a row without y goes to the end. Labels and staged
            // placements play no part.
            by_value([&](std::size_t row) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
                const InventoryItem& i = item(row);
                if (!i.y) {
                    return std::nullopt;
                }
                return std::make_pair(*i.y, i.x.value_or(0));
            });
            break;
        case SIZE_COLUMN:
            // By area, then width, then height: 1×5 comes before 2×3, and 2×3 before 3×2, which
            // has the same area but is wider. An item lacking either side goes to the end.
            by_value(
                [&](std::size_t row) -> std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>> {
                    const InventoryItem& i = item(row);
                    if (!i.width || !i.height) {
                        return std::nullopt;
                    }
                    return std::make_tuple(*i.width * *i.height, *i.width, *i.height);
                });
            break;
        case COUNT_COLUMN:
            by_value([&](std::size_t row) {
                // A staged count takes the place of the stored one, so a row can move as soon as
                // its count is staged.
                const Overlay overlay = overlay_of(row);
                return overlay.count ? std::make_optional(*overlay.count) : item(row).count;
            });
            break;
        case WEIGHT_COLUMN:
            by_value([&](std::size_t row) {
                const Overlay overlay = overlay_of(row);
                const InventoryItem& i = item(row);
                // A staged count of 4 at a unit weight of 0.25 is ranked as 1.0. Without a staged
                // count or a unit weight, the stored total is used.
                return real_value(
                    overlay.count && i.unit_weight
                        ? std::make_optional(static_cast<double>(*overlay.count) * *i.unit_weight)
                        : i.total_weight);
            });
            break;
        case CONDITION_COLUMN:
            by_value([&](std::size_t row) {
                const Overlay overlay = overlay_of(row);
                return real_value(overlay.condition ? std::make_optional(*overlay.condition)
                                                    : item(row).condition);
            });
            break;
        case HANDLE_COLUMN: {
            // The pairs are already in handle order, so their positions are the ranks.
            std::uint32_t place = 0;
            for (const auto& [handle, row] : row_of_handle_) {
                ranks[static_cast<std::size_t>(row)] = place++;
            }
            break;
        }
        default:
            // Returns before the mark is set, since nothing was ranked.
            return;
    }
    ranked_[static_cast<std::size_t>(column)] = true;
}

// Gives an index only for a top-level cell inside the table and an invalid one otherwise. An index
// row is the item's position in the list, which is why data can use it directly.
QModelIndex InventoryTableModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || static_cast<std::size_t>(row) >= items_->size() ||
        column >= COLUMN_COUNT) {
        return {};
    }
    return createIndex(row, column);
}

int InventoryTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a flat table have no children.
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
    // Cells are not editable in place: changes arrive through the set_staged methods.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant InventoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMN_COUNT) {
        return {};
    }
    const auto at = static_cast<std::size_t>(index.row());
    const InventoryItem& item = (*items_)[at];
    const Row& row = rows_[at];
    const Overlay overlay = overlay_of(at);
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return display_text(item, row, overlay, column);
        case Qt::ToolTipRole:
            return tooltip_text(item, row, overlay, column);
        case Qt::DecorationRole:
            if (column == NAME_COLUMN && icon_provider_) {
                // The provider is asked again on each request and nothing is kept here, so after
                // icons_changed it can answer with another icon.
                return icon_provider_(item);
            }
            return {};
        case Qt::BackgroundRole:
            // The test looks at the row and not the column, so one staged value of any kind
            // colours the whole row.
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

// Builds the text of one cell. A staged count, weight or condition is drawn as old → new, so a
// count of 3 staged to 10 reads 3 → 10. The tooltips call this too, so a change here shows in both
// places.
QString InventoryTableModel::display_text(const InventoryItem& item, const Row& row, const Overlay& overlay,
                                          int column) const {
    switch (column) {
        case NAME_COLUMN:
            return names_.shown[row.name];
        case CATEGORY_COLUMN:
            return categories_.shown[row.category];
        case POSITION_COLUMN: {
            // A staged placement replaces the stored position with no arrow. One of another type,
            // or a slot without its number, falls through to the stored position.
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
            return item.position() == "неизвестно" ? QStringLiteral("—") : inventory_position_text(item);
        }
        case SIZE_COLUMN:
            return dash_for_unknown(item.size_text());
        case TYPE_KEY_COLUMN: {
            const QString& key = type_keys_.shown[row.type_key];
            // The prefix is added for display only; the interned key used by search and sorting
            // does not have it.
            return item.display_name ? key : QStringLiteral("0x") + key;
        }
        case COUNT_COLUMN: {
            // The stored count is tested first, so an item without one shows a dash whatever is
            // staged.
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
            // The new total needs the unit weight; without it only the stored total is shown. A
            // count of 2 staged to 4 at 0.25 each reads 0.500 → 1.000.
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
            return supports_.shown[row.support];
        case HANDLE_COLUMN:
            return QString::fromStdString(handle_hex(item.handle));
        default:
            return {};
    }
}

// Explains a dash in the columns that can lack a value and otherwise mostly repeats the cell's
// text; the name, handle and condition columns have wording of their own.
QString InventoryTableModel::tooltip_text(const InventoryItem& item, const Row& row, const Overlay& overlay,
                                          int column) const {
    switch (column) {
        case NAME_COLUMN: {
            // A name other than the key itself came from the release's catalog.
            const QString intro = !item.display_name
                                      ? tr("Имя не определено: каталог SID/type-key ещё не подтверждён. ")
                                  : *item.display_name != item.type_key
                                      ? tr("Имя из каталога релиза. ")
                                      : tr("Сериализованное имя section key; каталог/перевод не загружен. ");
            // Taken from display_text so that the key has the same prefix as in its own column.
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
            // A present count leaves the switch and gets the cell's own text, arrow included.
            break;
        case WEIGHT_COLUMN:
            if (!item.total_weight) {
                return tr("— : вес не хранится в этом формате сейва (только в конфигах игры)");
            }
            break;
        case SIZE_COLUMN: {
            const QString text = display_text(item, row, overlay, SIZE_COLUMN);
            // The dash itself is the test, so the tooltip follows whatever the cell treats as an
            // unknown size.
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
    // With this on, the proxy places and filters rows again when the table reports changed data,
    // which is how a staged edit moves its row.
    setDynamicSortFilter(true);
    // Sets the starting order before a source is attached; the proxy applies it once there are
    // rows.
    QSortFilterProxyModel::sort(InventoryTableModel::POSITION_COLUMN, Qt::AscendingOrder);
}

QString InventoryFilterModel::all_categories() {
    return QCoreApplication::translate("InventoryFilterModel", "Все");
}

void InventoryFilterModel::setSourceModel(QAbstractItemModel* source) {
    // Set before the base call, which may already ask filterAcceptsRow about rows. A model of
    // another type gives null here, and the proxy is then left without a source and shows nothing.
    inventory_ = qobject_cast<InventoryTableModel*>(source);
    QSortFilterProxyModel::setSourceModel(inventory_);
}

void InventoryFilterModel::set_search(const QString& text) {
    // Brings the text to the form matches_search expects. Adding a blank at either end changes
    // nothing and so costs no new pass, while a blank inside is kept and makes the search use the
    // joined text.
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
    // Decided once here, so that the filter tests a flag for each row and does not look up the
    // translation.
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
    // Stored even while changed-only is off, because set_changed_only filters by this set as soon
    // as it is switched on.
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
    // This also turns away -1, by which Qt asks for the source's own order, so the sort already in
    // place stays.
    if (column < 0 || column >= InventoryTableModel::COLUMN_COUNT) {
        return;
    }
    QSortFilterProxyModel::sort(column, order);
}

// A row is shown only if it passes the category, changed-only and search tests, with the search
// last because it can cost the most. Changed rows are judged by the handles given to
// set_changed_handles and not by the table's own staged flags.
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
    return inventory_->matches_search(source_row, search_);
}

bool InventoryFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The source column is the sort column: no columns are filtered.
    return inventory_ != nullptr && inventory_->row_less(left.column(), left.row(), right.row());
}

// Takes a row as the proxy shows it, unlike the table's method of the same name, and maps it back
// to the source row.
const InventoryItem* InventoryFilterModel::item_at(int row) const {
    if (inventory_ == nullptr || row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return inventory_->item_at(mapToSource(index(row, 0)).row());
}

// Lists the items in the order shown, after filtering and sorting. The pointers belong to the
// table's list, so they should not be kept once a new one is set.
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
    // A row that is filtered out maps to an invalid index, so a hidden item and an unknown handle
    // both give no row.
    return proxy.isValid() ? std::make_optional(proxy.row()) : std::nullopt;
}

}  // namespace tarvelle
