#pragma once
// An original-trilogy save seen through the snapshot both game families share. X-Ray saves carry no
// inventory grid, no CRC and no localised names, so those fields hold fixed values and a warning
// says so; what an entry allows (count, condition, upgrades, placement, removal) follows only from
// anchors the parser proved.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/model/save_info.hpp"
#include "core/xray/xray_save.hpp"

namespace tarvelle {

inline constexpr std::string_view XRAY_INVENTORY_WARNING =
    "X-Ray: названия и категории предметов показаны по serialized section key; перевод, вес, размер и "
    "точная UI-сетка не извлечены";
// The same warning once a release catalog named the items.
inline constexpr std::string_view XRAY_CATALOG_NAMES_WARNING =
    "X-Ray: названия и категории предметов взяты из каталога релиза; вес, размер и точная UI-сетка не "
    "извлечены";
inline constexpr std::int64_t XRAY_COUNT_MAX = 65535;

struct XRayItemCategory {
    std::int64_t kind_code{};
    std::string category{};

    bool operator==(const XRayItemCategory&) const = default;
};
// Kind code and category word of an item key, compared case-insensitively.
[[nodiscard]] XRayItemCategory xray_item_category(std::string_view key);

// Full parse with the inventory (default), or the strict probe ({.with_inventory = false}), which
// leaves every inventory list empty. Parse failures pass through as XRaySaveError.
[[nodiscard]] SaveInfo inspect_xray(ByteView data, const XRayFormatSpec& spec,
                                    const InspectOptions& options = {});

}  // namespace tarvelle
