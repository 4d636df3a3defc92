/*
 * Applies a set of edits to a save and returns a newly built one, or throws and returns nothing.
 * One path serves the public calls: the request and the source CRC are checked, the payload is
 * decoded, and the edits run over a single in-memory copy in a fixed order by type. The inventory
 * edits look their offsets up afresh, since an earlier edit may have moved them. The copy also
 * keeps what the rebuild needs to know about the original bytes. The rebuilt file is decoded again
 * and compared before the result is filled in.
 */
#include "core/stalker2/patcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <future>
#include <set>

#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/base/parallel_bytes.hpp"
#include "core/stalker2/inventory.hpp"
#include "core/stalker2/payload_search.hpp"
#include "core/stalker2/rebuild.hpp"
#include "core/stalker2/save_container.hpp"

namespace tarvelle {
namespace {

// Goes into both position words of a record whose grid cells are being removed.
constexpr std::uint16_t DETACHED_POSITION = 0xFFFF;
// The owned list and the grid are each preceded by a u16 count, so neither may hold more entries
// than this.
constexpr std::size_t MAX_U16_ARRAY = 0xFFFF;
constexpr std::size_t CELL_POSITION_OFFSET = 4;  // x and y words of a grid cell record
constexpr std::size_t GRID_POSITIONS = std::size_t{GRID_WIDTH} * GRID_HEIGHT;

using Cell = std::pair<std::int64_t, std::int64_t>;  // (x, y)

// Builds text such as "[(0, 0), (1, 0)]" for error messages. The output is longer than the opening
// bracket from the second cell on, which is when the separator is due.
std::string cells_text(const std::vector<Cell>& cells) {
    std::string out = "[";
    for (const auto& [x, y] : cells) {
        fmt::format_to(std::back_inserter(out), "{}({}, {})", out.size() > 1 ? ", " : "", x, y);
    }
    return out + "]";
}

bool contains(const std::vector<std::uint32_t>& handles, std::uint32_t handle) {
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

bool has_grid_cell(const InventoryLayout& layout, std::uint32_t handle) {
    return std::any_of(layout.grid_cells.begin(), layout.grid_cells.end(),
                       [&](const GridCell& cell) { return cell.handle == handle; });
}

// The pointer leads into scan.items, so it is valid only as long as the scan lives. Null means the
// handle has no item.
const InventoryItem* find_item(const InventoryScan& scan, std::uint32_t handle) {
    const auto it = std::find_if(scan.items.begin(), scan.items.end(),
                                 [&](const InventoryItem& item) { return item.handle == handle; });
    return it == scan.items.end() ? nullptr : &*it;
}

// The first handle holding each grid position.
class Occupancy {
  public:
    explicit Occupancy(const std::vector<GridCell>& cells) {
        for (const GridCell& cell : cells) {
            auto& holder = holders_[index(cell.x, cell.y)];
            // When two cells claim one position, the earlier one in grid order keeps it.
            if (!holder) {
                holder = cell.handle;
            }
        }
    }
    [[nodiscard]] std::optional<std::uint32_t> holder(std::int64_t x, std::int64_t y) const {
        return holders_[index(x, y)];
    }

  private:
    // Row-major position with no range check. Callers must pass coordinates inside the grid: an x
    // equal to GRID_WIDTH would silently name the first cell of the next row.
    static std::size_t index(std::int64_t x, std::int64_t y) {
        return static_cast<std::size_t>(y) * GRID_WIDTH + static_cast<std::size_t>(x);
    }
    std::array<std::optional<std::uint32_t>, GRID_POSITIONS> holders_{};
};

// The payload being edited. Fixed-size writes are logged with the bytes they replace, so the
// rebuild needs no copy of the original payload; the first edit that changes the length takes one.
class EditedPayload {
  public:
    explicit EditedPayload(Bytes decoded) : bytes_(std::move(decoded)) {}

    [[nodiscard]] const Bytes& bytes() const noexcept { return bytes_; }

    // Overwrites bytes without changing the length. The range is checked before anything is logged
    // or copied, so a refused write leaves the payload as it was.
    void write(std::size_t offset, ByteView data) {
        if (!fits(bytes_.size(), offset, data.size())) {
            throw SaveError(fmt::format("Запись выходит за payload: 0x{:X}+{}", offset, data.size()));
        }
        const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
        // The old bytes must be saved before the copy below replaces them. Once a full original
        // exists, the log is no longer needed.
        if (!original_) {
            writes_.push_back(
                {.offset = offset, .before = Bytes(at, at + static_cast<std::ptrdiff_t>(data.size()))});
        }
        std::copy(data.begin(), data.end(), at);
    }

    // Encodes the value in little-endian order and goes through write(), so it is range-checked
    // and logged like other writes.
    template <typename T>
    void store(std::size_t offset, T value) {
        Bytes encoded;
        append_le<T>(encoded, value);
        write(offset, encoded);
    }

    // For edits that move everything behind them.
    Bytes& resizable() {
        // Rebuilds the original from the current bytes by undoing the logged writes, newest first.
        // The order matters where writes overlap: if a byte went 5, 7, 9, the log holds 5 and then
        // 7, and undoing it backwards ends at 5.
        if (!original_) {
            original_ = bytes_;
            for (auto write = writes_.rbegin(); write != writes_.rend(); ++write) {
                std::copy(write->before.begin(), write->before.end(),
                          original_->begin() + static_cast<std::ptrdiff_t>(write->offset));
            }
            // The logged offsets mean nothing once the length changes. From here on the rebuild
            // compares against the full original instead.
            writes_.clear();
        }
        return bytes_;
    }

    // Must run before drop_original(), which discards both the copy and the log that this choice
    // rests on.
    [[nodiscard]] RebuiltSave rebuild(ByteView source_data) const {
        return original_ ? detail::rebuild_compact_checked_source(source_data, bytes_, *original_)
                         : detail::rebuild_compact_from_writes(source_data, bytes_, writes_);
    }

    // Not needed once rebuilt; keeps the peak lower while verifying.
    void drop_original() noexcept {
        // bytes() stays valid afterwards; the round-trip comparison still reads it.
        original_.reset();
        writes_.clear();
    }

  private:
    Bytes bytes_;
    std::vector<detail::PayloadWrite> writes_;
    std::optional<Bytes> original_;
};

// Both parts describe the payload at one moment; their offsets become stale when a later edit
// changes its length.
struct Inventory {
    InventoryLayout layout;
    InventoryScan scan;
};

// Reads the layout once and shares it between the record index and the item scan, so both work
// from the same owned handles. Moves and detaches call this again for each edit.
Inventory item_pass(ByteView payload) {
    Inventory out{.layout = locate_inventory_layout(payload), .scan = {}};
    const ObjectRecordIndex records(payload, out.layout.owned_handles);
    out.scan = locate_inventory(payload, out.layout, records);
    return out;
}

void write_record_position(EditedPayload& payload, std::size_t record, std::uint16_t x, std::uint16_t y) {
    payload.store<std::uint16_t>(record + OBJ_POS_X_OFFSET, x);
    payload.store<std::uint16_t>(record + OBJ_POS_Y_OFFSET, y);
}

using ArrayChange = std::function<void(std::vector<std::uint32_t>& owned, std::vector<GridCell>& cells)>;

// Rewrites the owned list and the grid in place; everything behind them moves with the new length.
void rebuild_inventory_arrays(Bytes& payload, const ArrayChange& change) {
    // The layout is read from the payload as it is now, not taken from the caller, because its
    // offsets decide which bytes get replaced.
    const InventoryLayout layout = locate_inventory_layout(payload);
    // Detach tests only its own handle for being unresolved, so other unresolved grid handles stop
    // it here.
    if (!layout.unresolved_handles.empty()) {
        throw SaveError(fmt::format("Нельзя пересобирать inventory при unresolved grid handles: {}",
                                    join_handles(layout.unresolved_handles)));
    }
    std::vector<std::uint32_t> owned = layout.owned_handles;
    std::vector<GridCell> cells = layout.grid_cells;
    // The change works on copies, and the size check follows it, so the payload is untouched if
    // either one throws.
    change(owned, cells);
    if (owned.size() > MAX_U16_ARRAY || cells.size() > MAX_U16_ARRAY) {
        throw SaveError("Inventory array слишком большой для u16 count");
    }
    Bytes arrays;
    // The constant 4 covers the two u16 counts. Three handles and two cells give 2 + 12 + 2 + 16 =
    // 32 bytes.
    arrays.reserve(4 + 4 * owned.size() + GRID_RECORD_SIZE * cells.size());
    append_le<std::uint16_t>(arrays, static_cast<std::uint16_t>(owned.size()));
    for (const std::uint32_t handle : owned) {
        append_le<std::uint32_t>(arrays, handle);
    }
    append_le<std::uint16_t>(arrays, static_cast<std::uint16_t>(cells.size()));
    for (const GridCell& cell : cells) {
        append_le<std::uint32_t>(arrays, cell.handle);
        append_le<std::uint16_t>(arrays, cell.x);
        append_le<std::uint16_t>(arrays, cell.y);
    }
    // The replaced range runs from the owned count to the end of the grid, and arrays holds its
    // complete new content.
    const std::size_t start = layout.owned_count_offset;
    const std::size_t old_end = layout.grid_end_offset;
    const std::size_t new_end = start + arrays.size();
    // Computes a new iterator on each use, since an insert may reallocate and invalidate earlier
    // ones.
    const auto at = [&](std::size_t offset) { return payload.begin() + static_cast<std::ptrdiff_t>(offset); };
    // The size is adjusted at the tail of the range first, so the bytes behind the grid move by
    // exactly the difference before the new arrays are copied in. Removing an item with four cells
    // takes out 32 bytes, and a deep detach 4 more for the handle. With equal sizes the erase
    // range is empty.
    if (new_end > old_end) {
        payload.insert(at(old_end), new_end - old_end, 0);
    } else {
        payload.erase(at(new_end), at(old_end));
    }
    std::copy(arrays.begin(), arrays.end(), at(start));
}

void check_request(const PatchRequest& request) {
    if (!request.new_money && request.stack_counts.empty() && request.moves.empty() &&
        request.detach.empty() && request.attach_orphans.empty() && request.raw_patches.empty()) {
        throw SaveError("Нет изменений для применения");
    }
    // Handles to be detached are collected first, because the same handle in a move or an attach
    // would ask for an end state that contradicts the detach.
    std::set<std::uint32_t> detached;
    for (const DetachEdit& edit : request.detach) {
        detached.insert(edit.handle);
    }
    for (const MoveEdit& edit : request.moves) {
        if (detached.contains(edit.handle)) {
            throw SaveError(
                fmt::format("Нельзя одновременно move и detach одного handle {}", handle_hex(edit.handle)));
        }
    }
    for (const AttachEdit& edit : request.attach_orphans) {
        if (detached.contains(edit.handle)) {
            throw SaveError(
                fmt::format("Нельзя одновременно attach и detach одного handle {}", handle_hex(edit.handle)));
        }
    }
    // Checked before any decoding; the range also lets the amount be stored as a u32 without loss.
    if (request.new_money && (*request.new_money < 0 || *request.new_money > MAX_PATCH_MONEY)) {
        throw SaveError("Новая сумма должна быть от 0 до 2 000 000 000");
    }
}

void apply_stack(EditedPayload& payload, const StackEdit& edit, PatchResult& result) {
    // Zero is refused because a record with count 0 no longer qualifies as a record candidate, so
    // the item could not be found again.
    if (edit.count < 1 || edit.count > MAX_PATCH_STACK_COUNT) {
        throw SaveError("Количество предмета должно быть от 1 до 1 000 000");
    }
    // Scans the payload as left by the edits before this one, so old_count is the value just
    // before this edit.
    const InventoryScan scan = locate_inventory(payload.bytes());
    const InventoryItem* item = find_item(scan, edit.handle);
    if (item == nullptr) {
        throw SaveError(fmt::format("Inventory handle {} больше не найден", handle_hex(edit.handle)));
    }
    // Being found is not enough: the scan must also have marked the count as editable.
    if (!item->editable_count) {
        throw SaveError(fmt::format("Handle {} не помечен как безопасный stack (count={}, kind={})",
                                    handle_hex(edit.handle), item->count.value_or(0), item->kind_code));
    }
    // Both optionals are dereferenced below, the weight to scale the total and the count to report
    // the old value.
    if (!item->count || !item->unit_weight) {
        throw SaveError(fmt::format("Handle {}: count/weight не подтверждены", handle_hex(edit.handle)));
    }
    // The total follows the new count: a unit weight of 0.25 and a count of 40 give 10.0. It is
    // computed in double and narrowed only when stored.
    const double total_weight = *item->unit_weight * static_cast<double>(edit.count);
    // The same limit applies when records are recognised, so a heavier total would make this
    // record disappear from the index.
    if (!std::isfinite(total_weight) || total_weight > static_cast<double>(MAX_STACK_WEIGHT)) {
        throw SaveError("Новый суммарный вес стека вышел за безопасный диапазон");
    }
    const auto record = static_cast<std::size_t>(item->record_offset);
    // Count and weight are written as a pair, leaving the stored total consistent with the new
    // count. Neither write changes the length.
    payload.store<std::uint32_t>(record + STACK_COUNT_OFFSET, static_cast<std::uint32_t>(edit.count));
    payload.store<float>(record + STACK_WEIGHT_OFFSET, static_cast<float>(total_weight));
    result.changed_stacks.push_back(
        {.handle = edit.handle, .old_count = *item->count, .new_count = edit.count});
}

void apply_move(EditedPayload& payload, const MoveEdit& edit, PatchResult& result) {
    if (edit.x < 0 || edit.x >= GRID_WIDTH || edit.y < 0 || edit.y >= GRID_HEIGHT) {
        throw SaveError("Новая позиция вне допустимой inventory grid");
    }
    const Inventory inventory = item_pass(payload.bytes());
    // One unresolved handle anywhere in the inventory stops the move, even when the moved item
    // itself is resolved.
    if (!inventory.scan.unresolved_handles.empty()) {
        throw SaveError(fmt::format("Move остановлен: inventory содержит unresolved handles {}",
                                    join_handles(inventory.scan.unresolved_handles)));
    }
    const InventoryItem* item = find_item(inventory.scan, edit.handle);
    if (item == nullptr) {
        throw SaveError(fmt::format("Inventory handle {} не найден", handle_hex(edit.handle)));
    }
    if (!item->x || !item->y || !item->width || !item->height) {
        throw SaveError(fmt::format("Предмет {}: position/size не подтверждены", handle_hex(edit.handle)));
    }
    // Tests the last column and row the item would cover. An item two cells wide at x = GRID_WIDTH
    // - 1 would reach GRID_WIDTH and is refused.
    if (edit.x + *item->width - 1 >= GRID_WIDTH || edit.y + *item->height - 1 >= GRID_HEIGHT) {
        throw SaveError(
            fmt::format("Предмет {} не помещается в позицию {},{}", item->size_text(), edit.x, edit.y));
    }
    // Each cell shifts by the same difference, which keeps the shape. Moving an item from 2,3 to
    // 5,1 gives dx = 3 and dy = -2, so its cell 3,3 goes to 6,1.
    const std::int64_t dx = edit.x - *item->x;
    const std::int64_t dy = edit.y - *item->y;
    const Occupancy occupancy(inventory.layout.grid_cells);
    std::vector<Cell> targets;
    for (const auto& [x, y] : item->cells) {
        const Cell target{x + dx, y + dy};
        const auto holder = occupancy.holder(target.first, target.second);
        // Cells the item holds itself do not block it, so it can shift by one and overlap its old
        // place.
        if (holder && *holder != edit.handle) {
            throw SaveError(fmt::format("Ячейка {},{} занята handle {}", target.first, target.second,
                                        handle_hex(*holder)));
        }
        targets.push_back(target);
    }
    // Finds where the item's cells are stored, so that their coordinates can be overwritten in
    // place.
    std::vector<std::size_t> cell_records;
    const ByteReader grid = s2_reader(payload.bytes(), "inventory grid");
    for (std::size_t i = 0; i < inventory.layout.declared_grid_count; ++i) {
        const std::size_t offset = inventory.layout.grid_offset + i * GRID_RECORD_SIZE;
        if (grid.at<std::uint32_t>(offset) == edit.handle) {
            cell_records.push_back(offset);
        }
    }
    // Targets and cell records are paired by index below, so their numbers must agree. The pairing
    // order does not matter, as these records carry the same handle and the resulting set of cells
    // is the same.
    if (cell_records.size() != targets.size()) {
        throw SaveError("Внутренняя ошибка перемещения: число cell records изменилось");
    }
    // Only the two position words of a cell change; the handle before them and the array length
    // stay, so the write log is enough here.
    for (std::size_t k = 0; k < targets.size(); ++k) {
        payload.store<std::uint16_t>(cell_records[k] + CELL_POSITION_OFFSET,
                                     static_cast<std::uint16_t>(targets[k].first));
        payload.store<std::uint16_t>(cell_records[k] + CELL_POSITION_OFFSET + 2,
                                     static_cast<std::uint16_t>(targets[k].second));
    }
    // The object record keeps its own copy of the position, which has to agree with the grid
    // cells.
    write_record_position(payload, static_cast<std::size_t>(item->record_offset),
                          static_cast<std::uint16_t>(edit.x), static_cast<std::uint16_t>(edit.y));
    result.moved_items.push_back(
        {.handle = edit.handle, .old_x = *item->x, .old_y = *item->y, .new_x = edit.x, .new_y = edit.y});
}

void apply_detach(EditedPayload& payload, const DetachEdit& edit, PatchResult& result) {
    const Inventory inventory = item_pass(payload.bytes());
    if (contains(inventory.scan.unresolved_handles, edit.handle)) {
        throw SaveError(fmt::format("Detach запрещён для unresolved handle {}", handle_hex(edit.handle)));
    }
    // An owned item that has no cells is already in the state a plain detach would produce.
    if (!has_grid_cell(inventory.layout, edit.handle)) {
        throw SaveError(fmt::format("Handle {} уже отсутствует в inventory grid", handle_hex(edit.handle)));
    }
    // A resolved handle with cells always has an item; its record is unique.
    const InventoryItem* item = find_item(inventory.scan, edit.handle);
    if (item == nullptr) {
        throw SaveError(fmt::format("Inventory handle {} не найден", handle_hex(edit.handle)));
    }
    // Must come before the arrays are rebuilt: the record offset was found in the payload at its
    // present length, and the rebuild can move the record.
    write_record_position(payload, static_cast<std::size_t>(item->record_offset), DETACHED_POSITION,
                          DETACHED_POSITION);
    rebuild_inventory_arrays(
        payload.resizable(), [&](std::vector<std::uint32_t>& owned, std::vector<GridCell>& cells) {
            std::erase_if(cells, [&](const GridCell& cell) { return cell.handle == edit.handle; });
            // A plain detach leaves the handle in the owned list, where apply_attach() can still
            // pick it up. A deep one removes it there too, and attach then refuses it.
            if (edit.deep) {
                std::erase(owned, edit.handle);
            }
        });
    result.detached_items.push_back({.handle = edit.handle, .deep = edit.deep});
}

// Lists the cells row by row: x 2, y 5 and size 2 by 2 give (2,5), (3,5), (2,6), (3,6). The check
// after the rebuild compares against this exact order.
std::vector<Cell> footprint(const AttachEdit& edit) {
    std::vector<Cell> cells;
    for (std::int64_t y = edit.y; y < edit.y + edit.height; ++y) {
        for (std::int64_t x = edit.x; x < edit.x + edit.width; ++x) {
            cells.emplace_back(x, y);
        }
    }
    return cells;
}

void apply_attach(EditedPayload& payload, const AttachEdit& edit, PatchResult& result) {
    // The size comes from the request, not from the payload; these bounds also keep the sums below
    // small.
    if (edit.width < 1 || edit.width > MAX_ATTACH_WIDTH || edit.height < 1 ||
        edit.height > MAX_ATTACH_HEIGHT) {
        throw SaveError("Для experimental attach укажи width 1..8 и height 1..16");
    }
    if (edit.x < 0 || edit.x >= GRID_WIDTH || edit.y < 0 || edit.y >= GRID_HEIGHT) {
        throw SaveError("Позиция attach вне grid");
    }
    // The sum is the column or row just past the item, so it may equal the grid size.
    if (edit.x + edit.width > GRID_WIDTH || edit.y + edit.height > GRID_HEIGHT) {
        throw SaveError("Footprint attach не помещается в grid");
    }
    const InventoryLayout layout = locate_inventory_layout(payload.bytes());
    if (!layout.unresolved_handles.empty()) {
        throw SaveError(fmt::format("Attach остановлен: inventory содержит unresolved grid handles {}",
                                    join_handles(layout.unresolved_handles)));
    }
    // Attach adds grid cells only and leaves the owned list alone, so the handle must already be
    // listed there.
    if (!contains(layout.owned_handles, edit.handle)) {
        throw SaveError("Attach допускает только handle, который уже есть в owned handle list");
    }
    if (has_grid_cell(layout, edit.handle)) {
        throw SaveError("Handle уже находится в grid");
    }
    // Throws unless the handle has exactly one record candidate, because the position is about to
    // be written into that record.
    const ObjectRecord record = locate_object_record(payload.bytes(), edit.handle);
    if (!is_known_kind(record.kind)) {
        throw SaveError(fmt::format("Attach запрещён для неизвестного object kind={}", record.kind));
    }
    const Occupancy occupancy(layout.grid_cells);
    std::vector<GridCell> added;
    for (const auto& [x, y] : footprint(edit)) {
        // Unlike in a move, any holder is a conflict, since this handle was just found to have no
        // cells of its own.
        if (occupancy.holder(x, y)) {
            throw SaveError(fmt::format("Attach: ячейка {},{} уже занята", x, y));
        }
        added.push_back(
            {.handle = edit.handle, .x = static_cast<std::uint16_t>(x), .y = static_cast<std::uint16_t>(y)});
    }
    // Written before the arrays grow, while record.offset still points at the record.
    write_record_position(payload, record.offset, static_cast<std::uint16_t>(edit.x),
                          static_cast<std::uint16_t>(edit.y));
    // The new cells go behind the existing ones, so the order of the old grid entries is kept.
    rebuild_inventory_arrays(payload.resizable(),
                             [&](std::vector<std::uint32_t>&, std::vector<GridCell>& cells) {
                                 cells.insert(cells.end(), added.begin(), added.end());
                             });
    result.attached_items.push_back(
        {.handle = edit.handle, .x = edit.x, .y = edit.y, .width = edit.width, .height = edit.height});
}

void apply_raw(EditedPayload& payload, const RawPatch& patch, PatchResult& result) {
    const Bytes bytes = encode_raw_patch(patch);
    // The sign is tested before the cast, which would turn a negative offset into a huge one.
    if (patch.offset < 0 ||
        !fits(payload.bytes().size(), static_cast<std::size_t>(patch.offset), bytes.size())) {
        throw SaveError(fmt::format("Raw patch выходит за payload: 0x{:X}+{}", patch.offset, bytes.size()));
    }
    // The offset counts in the payload as the earlier edits left it, so a preceding detach or
    // attach can shift what it points at.
    payload.write(static_cast<std::size_t>(patch.offset), bytes);
    result.raw_patches.push_back(patch);
}

// Reads every change back from the decoded output; gives the money read back, when it was changed.
std::optional<std::int64_t> verify_output(const Bytes& decoded, const PatchRequest& request) {
    std::optional<std::int64_t> new_money;
    // The money field and the inventory layout are both located from these anchors, so the payload
    // is searched for them once.
    const std::vector<std::size_t> anchors = find_occurrences(decoded, MONEY_ANCHOR);
    if (request.new_money) {
        const MoneyField money = detail::money_at(decoded, anchors);
        // Runs on the final bytes, so a raw patch that overwrote the money field with another
        // amount is caught here.
        if (money.value != *request.new_money) {
            throw SaveError(
                fmt::format("После проверки деньги = {}, ожидалось {}", money.value, *request.new_money));
        }
        new_money = money.value;
    }
    const InventoryLayout layout = detail::inventory_layout_at(decoded, anchors);
    // Stack handles are added to the owned ones because a deep detach in the same request may have
    // taken them off the list while their records remain. The index merges duplicates.
    std::vector<std::uint32_t> indexed = layout.owned_handles;
    for (const StackEdit& edit : request.stack_counts) {
        indexed.push_back(edit.handle);
    }
    const ObjectRecordIndex records(decoded, indexed);
    const InventoryScan scan = locate_inventory(decoded, layout, records);

    // Each edit is compared with the final state, so one handle given twice with different counts
    // fails.
    for (const StackEdit& edit : request.stack_counts) {
        const auto record = records.unique_record(edit.handle);
        if (!record) {
            throw SaveError(fmt::format("Object record {}: найдено {} кандидатов, ожидался 1",
                                        handle_hex(edit.handle), records.candidate_count(edit.handle)));
        }
        if (record->count != edit.count) {
            throw SaveError(fmt::format("После round-trip stack {} = {}, ожидалось {}",
                                        handle_hex(edit.handle), record->count, edit.count));
        }
    }
    for (const MoveEdit& edit : request.moves) {
        const InventoryItem* item = find_item(scan, edit.handle);
        // An item whose position is empty also fails, because an empty optional is unequal to any
        // number.
        if (item == nullptr || item->x != edit.x || item->y != edit.y) {
            throw SaveError(
                fmt::format("После round-trip move {} != {},{}", handle_hex(edit.handle), edit.x, edit.y));
        }
    }
    for (const DetachEdit& edit : request.detach) {
        if (has_grid_cell(layout, edit.handle)) {
            throw SaveError(
                fmt::format("После round-trip detached handle {} остался в grid", handle_hex(edit.handle)));
        }
        if (edit.deep && contains(layout.owned_handles, edit.handle)) {
            throw SaveError(fmt::format("После round-trip deep-detached handle {} остался в owned list",
                                        handle_hex(edit.handle)));
        }
    }
    for (const AttachEdit& edit : request.attach_orphans) {
        std::vector<Cell> found;
        // Collects the cells from the grid itself, so the whole footprint is checked and not just
        // the origin.
        for (const GridCell& cell : layout.grid_cells) {
            if (cell.handle == edit.handle) {
                found.emplace_back(cell.x, cell.y);
            }
        }
        // Orders by row, then by column, to match footprint(). After the sort equal cells are
        // neighbours, which lets unique() drop repeats.
        const auto by_row = [](const Cell& a, const Cell& b) {
            return std::tie(a.second, a.first) < std::tie(b.second, b.first);
        };
        std::sort(found.begin(), found.end(), by_row);
        found.erase(std::unique(found.begin(), found.end()), found.end());
        const std::vector<Cell> expected = footprint(edit);
        if (found != expected) {
            throw SaveError(fmt::format("После round-trip attach {} cells={}, ожидалось {}",
                                        handle_hex(edit.handle), cells_text(found), cells_text(expected)));
        }
    }
    return new_money;
}

// Where the output's digest goes, if it is wanted, and the source's to resume from.
struct OutputDigest {
    // Must be set whenever hex is, because patch() dereferences it in that case.
    const std::shared_future<Sha256Trace>* source = nullptr;
    std::string* hex = nullptr;
};

// With a digest wanted, the output is digested on a second thread while it is being verified.
PatchResult patch(ByteView data, const PatchRequest& request, const OutputDigest& output_digest) {
    // Refuses an empty or contradictory request before a thread is started or anything is decoded.
    check_request(request);
    // The CRC is checked beside the decode, and a bad one still refuses the edit whatever the decode did.
    auto source_crc = std::async(std::launch::async, [data] { return validate_crc(data); });
    Bytes source_payload;
    std::exception_ptr decode_failure;
    try {
        // The operation's inspection may have decoded it already.
        source_payload = take_payload(data);
    } catch (...) {
        // Held back until the checksum is known: a damaged file is then reported as a bad CRC and
        // not as whatever decoding error it caused.
        decode_failure = std::current_exception();
    }
    const CrcCheck crc = source_crc.get();
    if (!crc.equal) {
        throw SaveError(fmt::format("Отказ от правки: CRC32 исходника плохой ({:08x} != {:08x})", crc.stored,
                                    crc.computed));
    }
    if (decode_failure) {
        std::rethrow_exception(decode_failure);
    }
    EditedPayload payload(std::move(source_payload));

    PatchResult result;
    if (request.new_money) {
        const MoneyField money = locate_money(payload.bytes());
        result.old_money = money.value;
        // The offset is used at once, and the write keeps the length.
        payload.store<std::uint32_t>(money.offset, static_cast<std::uint32_t>(*request.new_money));
    }
    for (const StackEdit& edit : request.stack_counts) {
        apply_stack(payload, edit, result);
    }
    // Moves run one after another, so a later one may take cells an earlier one left. Cells freed
    // by a detach in the same request are not available yet.
    for (const MoveEdit& edit : request.moves) {
        apply_move(payload, edit, result);
    }
    // Detaches come before attaches, so an attach can use the cells they free.
    for (const DetachEdit& edit : request.detach) {
        apply_detach(payload, edit, result);
    }
    for (const AttachEdit& edit : request.attach_orphans) {
        apply_attach(payload, edit, result);
    }
    for (const RawPatch& patch : request.raw_patches) {
        apply_raw(payload, patch, result);
    }

    // Needs the source file as well as the edited payload, and has to happen while the write log
    // or the original copy still exists.
    RebuiltSave rebuilt = payload.rebuild(data);
    payload.drop_original();

    // Declared after rebuilt so that it is destroyed first. The destructor of a std::async future
    // waits for its task, so a throw further down cannot leave the thread reading freed data.
    std::future<std::string> digest;
    if (output_digest.hex != nullptr) {
        // The source digest may still be running; waiting for it inside the task leaves this
        // thread free to go on with the checks.
        digest = std::async(std::launch::async,
                            [&] { return output_digest.source->get().hex_of(data, rebuilt.data); });
    }
    // The checks run side by side and report in their fixed order. The changes are read back from the
    // edited payload while the output is decoded: the reading counts only once the decoded output has
    // been found equal to that payload byte for byte, so it is the reading of the output.
    auto written_crc = std::async(std::launch::async, [&rebuilt] { return validate_crc(rebuilt.data); });
    // The task holds references to payload and request, so neither may change until it has
    // finished.
    auto reading = std::async(std::launch::async,
                              [&payload, &request] { return verify_output(payload.bytes(), request); });
    std::exception_ptr round_trip_failure;
    bool round_trip_equal = false;
    try {
        round_trip_equal = equal_bytes(decompress_save(rebuilt.data), payload.bytes());
    } catch (...) {
        // Kept for later so that a wrong CRC in the rebuilt file is reported ahead of the decoding
        // error.
        round_trip_failure = std::current_exception();
    }
    const CrcCheck written = written_crc.get();
    if (!written.equal) {
        throw SaveError(fmt::format("Внутренняя ошибка: CRC пересобранного файла неверен ({:08x}/{:08x})",
                                    written.stored, written.computed));
    }
    if (round_trip_failure) {
        std::rethrow_exception(round_trip_failure);
    }
    if (!round_trip_equal) {
        throw SaveError("Round-trip проверка не прошла: распакованные данные отличаются");
    }
    // Rethrows what verify_output() threw, so a change that was not read back ends the patch here.
    result.new_money = reading.get();
    // The future is valid only when a digest was requested. The text is handed over only after the
    // checks above have passed.
    if (digest.valid()) {
        *output_digest.hex = digest.get();
    }

    // The buffer may be moved out only now, since the CRC and digest tasks read it and both have
    // finished.
    result.data = std::move(rebuilt.data);
    result.rebuild_mode = std::move(rebuilt.mode);
    result.preserved_blocks = rebuilt.preserved_blocks;
    result.rebuilt_blocks = rebuilt.rebuilt_blocks;
    result.rebuild_reason = std::move(rebuilt.reason);
    return result;
}

}  // namespace

// An empty OutputDigest leaves hex null, so no digest is computed.
PatchResult patch_save(ByteView data, const PatchRequest& request) {
    return patch(data, request, {});
}

namespace detail {

DigestedPatch patch_save_digested(ByteView data, const PatchRequest& request,
                                  const std::shared_future<Sha256Trace>& source_digest) {
    DigestedPatch out;
    // The digest is written straight into out through the pointer, before patch() returns.
    out.result = patch(data, request, OutputDigest{.source = &source_digest, .hex = &out.output_sha256});
    return out;
}

}  // namespace detail

MoneyPatch patch_money(ByteView data, std::int64_t new_money) {
    PatchResult result = patch_save(data, {.new_money = new_money});
    // Both optionals are set whenever the request carries a new amount, as patch() either fills
    // them or throws.
    return MoneyPatch{
        .data = std::move(result.data), .old_money = *result.old_money, .new_money = *result.new_money};
}

StackPatch patch_stack_count(ByteView data, std::uint32_t handle, std::int64_t new_count) {
    PatchResult result = patch_save(data, {.stack_counts = {{.handle = handle, .count = new_count}}});
    // The one requested edit either adds one entry or throws, so front() exists. The reference
    // stays valid below because only result.data is moved away.
    const StackChange& change = result.changed_stacks.front();
    return StackPatch{
        .data = std::move(result.data), .old_count = change.old_count, .new_count = change.new_count};
}

}  // namespace tarvelle
