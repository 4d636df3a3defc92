#pragma once
// S.T.A.L.K.E.R. 2 object records: the 36 recognised bytes at the offset R of an object's handle
// (fingerprint, type key, position, stack marker, count, weight, kind), found for many handles in
// one pass over the payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

// Object record fields, relative to the offset R of the record's handle.
inline constexpr std::size_t OBJ_FINGERPRINT_OFFSET = 4;
inline constexpr std::size_t OBJ_FINGERPRINT_SIZE = 14;
inline constexpr std::size_t OBJ_TYPE_KEY_OFFSET = 8;
inline constexpr std::size_t OBJ_TYPE_KEY_SIZE = 3;
inline constexpr std::size_t OBJ_POS_X_OFFSET = 11;
inline constexpr std::size_t OBJ_POS_Y_OFFSET = 13;
inline constexpr std::size_t STACK_MARKER_OFFSET = 18;
inline constexpr std::uint8_t STACK_MARKER = 0x38;
inline constexpr std::size_t STACK_COUNT_OFFSET = 19;
inline constexpr std::size_t STACK_WEIGHT_OFFSET = 24;
inline constexpr std::size_t STACK_KIND_OFFSET = 31;
inline constexpr std::size_t OBJ_RECORD_MIN_SIZE = 36;
inline constexpr std::uint32_t MAX_STACK_COUNT_CANDIDATE = 10000000;
inline constexpr float MAX_STACK_WEIGHT = 10000000.0F;

inline constexpr std::array<std::int64_t, 7> KNOWN_KIND_CODES = {0, 1, 2, 4, 5, 7, 8};
inline constexpr std::array<std::int64_t, 4> EDITABLE_STACK_KIND_CODES = {4, 5, 7, 8};

[[nodiscard]] bool is_known_kind(std::int64_t kind) noexcept;
[[nodiscard]] bool is_editable_stack_kind(std::int64_t kind) noexcept;
// "Оружие", "Патроны", … or "Тип {kind}" for a kind outside the table.
[[nodiscard]] std::string kind_category(std::int64_t kind);

// The unique object record of one handle.
struct ObjectRecord {
    std::size_t offset = 0;  // R
    std::uint32_t count = 0;
    float total_weight = 0;
    std::uint8_t kind = 0;

    friend bool operator==(const ObjectRecord&, const ObjectRecord&) = default;
};

// The record candidates of many handles, found in one pass over the payload. A candidate is an
// occurrence of the handle's bytes at R with the stack marker at R + 18, a count in 1..10000000 at
// R + 19 and a finite weight in 0..10000000 at R + 24, all inside the payload.
class ObjectRecordIndex {
  public:
    ObjectRecordIndex(ByteView payload, std::span<const std::uint32_t> handles);

    // Number of candidates of an indexed handle (0 for one that was not indexed).
    [[nodiscard]] std::size_t candidate_count(std::uint32_t handle) const noexcept;
    // The record when there is exactly one candidate.
    [[nodiscard]] std::optional<ObjectRecord> unique_record(std::uint32_t handle) const noexcept;

  private:
    struct Slot {
        std::uint32_t handle = 0;
        bool used = false;
        std::size_t candidates = 0;
        ObjectRecord first{};
    };
    [[nodiscard]] const Slot* find(std::uint32_t handle) const noexcept;
    Slot* find(std::uint32_t handle) noexcept;

    std::vector<Slot> slots_;
    unsigned shift_ = 32;
};

// The unique record of a handle, or SaveError naming the candidate count.
[[nodiscard]] ObjectRecord locate_object_record(ByteView payload, std::uint32_t handle);

namespace detail {
// Conservative record ends for hex views: each owned record runs to the next one.
class RecordEndGuesses {
  public:
    RecordEndGuesses(ByteView payload, std::span<const std::uint32_t> owned,
                     const ObjectRecordIndex& records);
    [[nodiscard]] std::size_t end_of(std::uint32_t handle, std::size_t offset) const;

  private:
    std::size_t payload_size_;
    std::vector<std::pair<std::size_t, std::uint32_t>> starts_;
    std::unordered_map<std::uint32_t, std::size_t> ends_;
};
}  // namespace detail

}  // namespace tarvelle
