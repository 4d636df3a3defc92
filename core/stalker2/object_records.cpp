/*
 * Finds the records of object handles in a raw payload by pattern, and labels the kind code they
 * carry. The wanted handles go into a hash table first, then one walk over the payload credits
 * each plausible position to its handle; later lookups read only that table. A handle with several
 * candidates counts as unresolved just like one with none, because nothing here could tell the
 * real record from a chance match. The end guesses build on the unique records and are estimates,
 * not parsed lengths.
 */
#include "core/stalker2/object_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/model/handles.hpp"
#include "core/stalker2/payload_search.hpp"

namespace tarvelle {
namespace {

// Used for the owned record with the highest offset, which has no successor to end at.
constexpr std::size_t LAST_RECORD_GUESS = 4096;
// Caps the guess when the next owned record lies far away.
constexpr std::size_t MAX_RECORD_GUESS = 65536;
constexpr std::size_t UNOWNED_RECORD_GUESS = 512;

bool contains(std::span<const std::int64_t> values, std::int64_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

bool is_known_kind(std::int64_t kind) noexcept {
    return contains(KNOWN_KIND_CODES, kind);
}

bool is_editable_stack_kind(std::int64_t kind) noexcept {
    return contains(EDITABLE_STACK_KIND_CODES, kind);
}

// Codes 3 and 6 have no label, so 3 comes out as "Тип 3". A code added to KNOWN_KIND_CODES needs
// its own case here to get a name.
std::string kind_category(std::int64_t kind) {
    switch (kind) {
        case 0:
            return "Оружие";
        case 1:
            return "Броня/экипировка";
        case 2:
            return "Уникальный/экипировка";
        case 4:
            return "Расходник";
        case 5:
            return "Патроны";
        case 7:
            return "Гранаты/стак";
        case 8:
            return "Разное";
        default:
            return fmt::format("Тип {}", kind);
    }
}

// ---- ObjectRecordIndex ----

ObjectRecordIndex::ObjectRecordIndex(ByteView payload, std::span<const std::uint32_t> handles) {
    // The capacity is a power of two and at least twice the handle count, so find() meets a free
    // slot and its probe loop ends. For 100 handles it grows to 256 with bits = 8, which makes
    // shift_ 24.
    std::size_t capacity = 16;
    unsigned bits = 4;
    while (capacity < handles.size() * 2) {
        capacity *= 2;
        ++bits;
    }
    slots_.resize(capacity);
    shift_ = 32 - bits;
    // All handles must be in the table before the scan, which drops the ones it does not find. A
    // repeated handle lands on its existing slot.
    for (const std::uint32_t handle : handles) {
        Slot* slot = find(handle);
        slot->handle = handle;
        slot->used = true;
    }
    if (handles.empty() || payload.size() < OBJ_RECORD_MIN_SIZE) {
        return;
    }
    // One pass over every stack marker instead of one search per handle: each candidate position R
    // has exactly one marker position R + 18, so the candidates and their order are the same. A
    // candidate count is below 2^24, so its high byte is zero: the second filter byte.
    static_assert(MAX_STACK_COUNT_CANDIDATE < (1U << 24));
    const ByteReader reader(payload, "object record", &raise<SaveError>);
    for_each_byte_pair(payload, OBJ_RECORD_MIN_SIZE, {.offset = STACK_MARKER_OFFSET, .value = STACK_MARKER},
                       {.offset = STACK_COUNT_OFFSET + 3, .value = 0}, [&](std::size_t record) {
                           const auto count = reader.at<std::uint32_t>(record + STACK_COUNT_OFFSET);
                           if (count == 0 || count > MAX_STACK_COUNT_CANDIDATE) {
                               return;
                           }
                           // find() gives a free slot, not null, for a handle that was not asked
                           // for, so the used flag decides.
                           Slot* slot = find(reader.at<std::uint32_t>(record));
                           if (!slot->used) {
                               return;
                           }
                           const auto weight = reader.at<float>(record + STACK_WEIGHT_OFFSET);
                           // A NaN would pass both range comparisons, hence the separate finite
                           // test.
                           if (!std::isfinite(weight) || weight < 0.0F || weight > MAX_STACK_WEIGHT) {
                               return;
                           }
                           // Only the first match is kept; later ones just raise the count, which
                           // makes unique_record() refuse the handle.
                           if (slot->candidates++ == 0) {
                               slot->first =
                                   ObjectRecord{.offset = record,
                                                .count = count,
                                                .total_weight = weight,
                                                .kind = reader.at<std::uint8_t>(record + STACK_KIND_OFFSET)};
                           }
                       });
}

// Multiplicative hash whose top bits pick the slot, then linear probing that wraps at the end. In
// a 16-slot table handle 1 gives 0x9E3779B1 >> 28 = 9. The result is the handle's slot or the free
// one where it would go, so callers check used.
ObjectRecordIndex::Slot* ObjectRecordIndex::find(std::uint32_t handle) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::uint32_t>(handle * 0x9E3779B1U) >> shift_;
    while (slots_[at].used && slots_[at].handle != handle) {
        at = (at + 1) & mask;
    }
    return &slots_[at];
}

const ObjectRecordIndex::Slot* ObjectRecordIndex::find(std::uint32_t handle) const noexcept {
    return const_cast<ObjectRecordIndex*>(this)->find(handle);
}

std::size_t ObjectRecordIndex::candidate_count(std::uint32_t handle) const noexcept {
    const Slot* slot = find(handle);
    return slot->used ? slot->candidates : 0;
}

std::optional<ObjectRecord> ObjectRecordIndex::unique_record(std::uint32_t handle) const noexcept {
    const Slot* slot = find(handle);
    if (!slot->used || slot->candidates != 1) {
        return std::nullopt;
    }
    return slot->first;
}

ObjectRecord locate_object_record(ByteView payload, std::uint32_t handle) {
    const ObjectRecordIndex records(payload, std::span<const std::uint32_t>(&handle, 1));
    if (const auto record = records.unique_record(handle)) {
        return *record;
    }
    // The count in the message separates a handle that was not found (0) from an ambiguous one (2
    // or more).
    throw SaveError(fmt::format("Object record {}: найдено {} кандидатов, ожидался 1", handle_hex(handle),
                                records.candidate_count(handle)));
}

namespace detail {

// Conservative record ends for hex views: each owned record runs to the next one.
RecordEndGuesses::RecordEndGuesses(ByteView payload, std::span<const std::uint32_t> owned,
                                   const ObjectRecordIndex& records)
    : payload_size_(payload.size()) {
    for (const std::uint32_t handle : distinct_handles(owned)) {
        if (const auto record = records.unique_record(handle)) {
            starts_.emplace_back(record->offset, handle);
        }
    }
    // The offset comes first in the pair, so this orders by position and each successor is the
    // next record in the payload.
    std::sort(starts_.begin(), starts_.end());
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        const std::size_t start = starts_[i].first;
        // With starts 1000 and 1300 in a 10000-byte payload, the first ends at 1300 and the last
        // at 1000 + 300 + 4096 = 5396.
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1].first
                                                       : std::min(start + LAST_RECORD_GUESS, payload_size_);
        ends_[starts_[i].second] = std::min(end, start + MAX_RECORD_GUESS);
    }
}

// The offset matters only for handles without a stored end, meaning unowned ones and those lacking
// a unique record.
std::size_t RecordEndGuesses::end_of(std::uint32_t handle, std::size_t offset) const {
    if (const auto it = ends_.find(handle); it != ends_.end()) {
        return it->second;
    }
    return std::min(offset + UNOWNED_RECORD_GUESS, payload_size_);
}

}  // namespace detail

}  // namespace tarvelle
