#include "core/stalker2/save_inspection.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <unordered_set>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/model/handles.hpp"
#include "core/stalker2/inventory.hpp"
#include "core/stalker2/payload_search.hpp"
#include "core/stalker2/save_container.hpp"

namespace tarvelle {
namespace {

std::vector<std::string> without_repeats(const std::vector<std::string>& warnings) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& warning : warnings) {
        if (seen.insert(warning).second) {
            out.push_back(warning);
        }
    }
    return out;
}

// bytes.count() semantics: leftmost matches that do not overlap an earlier counted one.
std::size_t count_non_overlapping(const std::vector<std::size_t>& positions, std::size_t length) {
    std::size_t count = 0;
    std::size_t free_from = 0;
    for (const std::size_t position : positions) {
        if (position >= free_from) {
            ++count;
            free_from = position + length;
        }
    }
    return count;
}

}  // namespace

SaveInfo inspect_save(ByteView data, const InspectOptions& options) {
    // No buffer scope here: no later step could reuse the decoder's freed input copy, and keeping it
    // through the scan would only raise the peak above the copy and the payload.
    // The digest reads the whole file once and costs more than everything else here together, so
    // it starts first, on a thread of its own, and the rest of the inspection runs in its shadow.
    // Inside a scope of this file (detection, then the inspection proper) it starts with the first
    // read, so it runs beside the one decode the two share; not for a file whose header already
    // rules the read out, which detection meets with every save of another kind.
    std::optional<std::shared_future<Sha256Trace>> digest;
    if (options.with_digest || (in_decode_scope(data) && plausible_save_header(data))) {
        digest = file_digest(data);
    }
    const CrcCheck crc = validate_crc(data);
    if (!crc.equal) {
        throw SaveError(fmt::format("CRC32 исходного сейва не совпадает: stored={:08x}, computed={:08x}",
                                    crc.stored, crc.computed));
    }
    // Detection inspects the same file first: inside its scope the one decode serves both.
    const std::shared_ptr<const Bytes> decoded = decoded_payload(data);
    const Bytes& payload = *decoded;
    const std::vector<std::size_t> anchors = find_occurrences(payload, MONEY_ANCHOR);
    const std::size_t anchor_count = count_non_overlapping(anchors, MONEY_ANCHOR.size());

    SaveInfo info;
    info.packed_size = static_cast<std::int64_t>(data.size());
    info.unpacked_size = static_cast<std::int64_t>(payload.size());
    info.stored_crc32 = crc.stored;
    info.computed_crc32 = crc.computed;
    info.crc_ok = true;
    info.money_anchor_count = static_cast<std::int64_t>(anchor_count);
    info.crc_present = true;
    info.integrity_name = "CRC-32";

    std::vector<std::string> warnings;
    if (anchor_count == 1) {
        info.money = detail::money_at(payload, anchors).value;
    } else {
        warnings.push_back(fmt::format("Wallet anchor count={}; money is not editable", anchor_count));
    }

    if (options.with_inventory) {
        const InventoryLayout layout = detail::inventory_layout_at(payload, anchors);
        const ObjectRecordIndex records(payload, layout.owned_handles);
        InventoryScan scan = locate_inventory(payload, layout, records);
        std::vector<OrphanItem> orphans = locate_orphans(payload, layout, records);

        std::set<std::uint32_t> unresolved(scan.unresolved_handles.begin(), scan.unresolved_handles.end());
        warnings.insert(warnings.end(), scan.warnings.begin(), scan.warnings.end());
        for (const OrphanItem& orphan : orphans) {
            if (!is_known_kind(orphan.kind_code)) {
                unresolved.insert(orphan.handle);
                warnings.push_back(
                    fmt::format("Handle {}: неизвестный orphan object kind={}, только read-only",
                                handle_hex(orphan.handle), orphan.kind_code));
            }
        }
        info.inventory = std::move(scan.items);
        info.owned_handles = layout.owned_handles;
        info.grid_cell_count = static_cast<std::int64_t>(layout.declared_grid_count);
        info.orphans = std::move(orphans);
        info.grid_handle_count = static_cast<std::int64_t>(layout.grid_handle_count);
        info.unresolved_handles.assign(unresolved.begin(), unresolved.end());
    }
    info.warnings = without_repeats(warnings);
    if (digest && options.with_digest) {
        info.sha256 = digest->get().hex();
    }
    return info;
}

}  // namespace tarvelle
