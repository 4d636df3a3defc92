#pragma once
// The player inventory of a S.T.A.L.K.E.R. 2 payload: every owned item matched with its grid cells,
// its object record and its name, and the owned items that have no cell.
//
// Nothing here parses the payload's schema: every structure is found by a signature and checked.
// Anything doubtful about one item makes its handle "unresolved".

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/model/save_info.hpp"
#include "core/stalker2/inventory_layout.hpp"
#include "core/stalker2/name_table.hpp"
#include "core/stalker2/object_records.hpp"

namespace tarvelle {

// What the item pass found: items by y, x, handle; unresolved handles ascending; warnings
// without repeats.
struct InventoryScan {
    std::vector<InventoryItem> items;
    std::vector<std::uint32_t> unresolved_handles;
    std::vector<std::string> warnings;

    friend bool operator==(const InventoryScan&, const InventoryScan&) = default;
};

[[nodiscard]] InventoryScan locate_inventory(ByteView payload);
[[nodiscard]] InventoryScan locate_inventory(ByteView payload, const InventoryLayout& layout);
// `records` must index every owned handle of `layout`.
[[nodiscard]] InventoryScan locate_inventory(ByteView payload, const InventoryLayout& layout,
                                             const ObjectRecordIndex& records);

[[nodiscard]] std::vector<OrphanItem> locate_orphans(ByteView payload);
[[nodiscard]] std::vector<OrphanItem> locate_orphans(ByteView payload, const InventoryLayout& layout,
                                                     const ObjectRecordIndex& records);

}  // namespace tarvelle
