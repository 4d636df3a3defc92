#pragma once
// The save-local name table of a S.T.A.L.K.E.R. 2 payload: u16 count, then u16-sized strict UTF-8
// entries, the first of which is "GunAK74_ST". Item type keys index it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

inline constexpr std::size_t S2_NAME_TABLE_MAX_ENTRIES = 8192;
inline constexpr std::size_t S2_NAME_MAX_BYTES = 4096;
inline constexpr std::string_view S2_NAME_TABLE_FIRST_ENTRY = "GunAK74_ST";

// The name table whose first entry is "GunAK74_ST"; with type keys, one that covers at least one
// of their indexes. Keys of a length other than 3 are ignored.
[[nodiscard]] std::optional<std::vector<std::string>> locate_s2_item_name_table(
    ByteView payload, const std::optional<std::vector<Bytes>>& type_keys = std::nullopt);

}  // namespace tarvelle
