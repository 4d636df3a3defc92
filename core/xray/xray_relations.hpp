#pragma once
// The relation registry of an X-Ray save (the data of chunk 9): the info-portion map, then the map
// from character id to that character's personal and community goodwill. Only these two maps are
// read; the later maps are carried byte for byte. Offsets are positions within the chunk data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"

namespace tarvelle {

struct XRayGoodwillEntry {
    std::int32_t community_index{};
    std::int32_t value{};
    std::size_t value_offset{};  // the s32 goodwill

    bool operator==(const XRayGoodwillEntry&) const = default;
};

// One character's row.
struct XRayRelationEntry {
    std::uint16_t character_id{};
    std::vector<std::pair<std::uint16_t, std::int32_t>> personal{};  // (target id, goodwill)
    std::vector<XRayGoodwillEntry> communities{};                    // stored order
    std::size_t record_start{};
    std::size_t record_end{};
    std::size_t community_count_offset{};

    [[nodiscard]] std::optional<XRayGoodwillEntry> community(std::int32_t index) const;
    bool operator==(const XRayRelationEntry&) const = default;
};

struct XRayRelationRegistry {
    std::string release_id{};
    std::size_t info_end_offset{};  // where the relation count starts
    std::uint32_t relation_count{};
    std::vector<XRayRelationEntry> entries{};
    std::size_t relations_end_offset{};  // where the untouched later maps begin

    // The character's row, or XRayRelationError.
    [[nodiscard]] const XRayRelationEntry& for_character(std::uint16_t id) const;
    bool operator==(const XRayRelationRegistry&) const = default;
};

// Reads chunk 9 data; info portions carry a u64 receive time except in Call of Pripyat
// (release "stalker-cop"). Throws XRayRelationError.
[[nodiscard]] XRayRelationRegistry parse_relation_registry(ByteView payload, std::string_view release_id);

// New chunk data in which `character_id` feels `goodwill` towards `community_index`: an existing
// value is overwritten in place, otherwise the row's community list is rewritten sorted by index.
// Everything outside the row stays byte for byte. Throws XRayRelationError.
[[nodiscard]] Bytes patch_relation_registry(ByteView payload, const XRayRelationRegistry& registry,
                                            std::uint16_t character_id, std::int64_t community_index,
                                            std::int64_t goodwill);

}  // namespace tarvelle
