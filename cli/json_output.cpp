#include "cli/json_output.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/formats/catalog_names.hpp"
#include "core/model/handles.hpp"
#include "core/model/save_info.hpp"

namespace tarvelle::cli {
namespace {

using nlohmann::json;

template <typename T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

json pairs(const std::vector<std::pair<std::int64_t, std::int64_t>>& values) {
    json out = json::array();
    for (const auto& [a, b] : values) {
        out.push_back(json::array({a, b}));
    }
    return out;
}

json storage_json(const std::optional<ItemStorage>& storage) {
    if (!storage) {
        return nullptr;
    }
    return *storage == ItemStorage::equipped ? "equipped" : "inventory";
}

json placement_json(const std::optional<ItemPlacement>& placement) {
    if (!placement) {
        return nullptr;
    }
    switch (*placement) {
        case ItemPlacement::slot:
            return "slot";
        case ItemPlacement::belt:
            return "belt";
        case ItemPlacement::ruck:
            return "ruck";
    }
    return nullptr;
}

json path_json(const std::filesystem::path& path) {
    return path.string();
}

// Which catalog named the items: where it came from and how much it holds.
json catalog_json(const ItemCatalogPtr& catalog) {
    if (!catalog) {
        return nullptr;
    }
    return {{"origin", catalog_origin(*catalog)},
            {"release_id", catalog->release_id()},
            {"source_root", catalog->source_root() ? json(catalog->source_root()->string()) : json(nullptr)},
            {"items", catalog->items().size()}};
}

}  // namespace

json to_json(const FormatInspection& inspection) {
    return {
        {"format_id", inspection.format_id},
        {"format_title", inspection.format_title},
        {"release_id", inspection.release_id},
        {"edition", inspection.edition},
        // Through text, so the keys come out sorted like everything else.
        {"capabilities", json::parse(inspection.capabilities.as_dict().dump())},
        {"info", to_json(inspection.info)},
        {"catalog_found", inspection.catalog != nullptr},
        {"game_catalog_found", inspection.game_catalog != nullptr},
        {"catalog", catalog_json(inspection.catalog)},
    };
}

json to_json(const SaveInfo& info) {
    json inventory = json::array();
    for (const auto& item : info.inventory) {
        inventory.push_back(to_json(item));
    }
    json orphans = json::array();
    for (const auto& orphan : info.orphans) {
        orphans.push_back(to_json(orphan));
    }
    return {
        {"packed_size", info.packed_size},
        {"unpacked_size", info.unpacked_size},
        {"stored_crc32", info.stored_crc32},
        {"computed_crc32", info.computed_crc32},
        {"crc_ok", info.crc_ok},
        {"sha256", info.sha256},
        {"money", optional_json(info.money)},
        {"money_anchor_count", info.money_anchor_count},
        {"inventory", std::move(inventory)},
        {"owned_handles", info.owned_handles},
        {"grid_cell_count", info.grid_cell_count},
        {"orphans", std::move(orphans)},
        {"grid_handle_count", info.grid_handle_count},
        {"unresolved_handles", info.unresolved_handles},
        {"warnings", info.warnings},
        {"crc_present", info.crc_present},
        {"integrity_name", info.integrity_name},
        {"format_version", optional_json(info.format_version)},
        {"game_time", optional_json(info.game_time)},
        {"time_factor", optional_json(info.time_factor)},
        {"normal_time_factor", optional_json(info.normal_time_factor)},
        {"level_name", optional_json(info.level_name)},
        {"container_version", optional_json(info.container_version)},
        {"faction_relations", pairs(info.faction_relations)},
        {"faction_relations_editable", info.faction_relations_editable},
        {"player_faction_index", optional_json(info.player_faction_index)},
        {"player_faction_editable", info.player_faction_editable},
    };
}

json to_json(const InventoryItem& item) {
    return {
        {"handle", item.handle},
        {"handle_hex", item.handle_hex()},
        {"x", optional_json(item.x)},
        {"y", optional_json(item.y)},
        {"width", optional_json(item.width)},
        {"height", optional_json(item.height)},
        {"cells", pairs(item.cells)},
        {"count", optional_json(item.count)},
        {"total_weight", optional_json(item.total_weight)},
        {"unit_weight", optional_json(item.unit_weight)},
        {"kind_code", item.kind_code},
        {"category", item.category},
        {"record_offset", item.record_offset},
        {"record_end_guess", item.record_end_guess},
        {"fingerprint", item.fingerprint},
        {"type_key", item.type_key},
        {"editable_count", item.editable_count},
        {"display_name", optional_json(item.display_name)},
        {"position_label", optional_json(item.position_label)},
        {"size_label", optional_json(item.size_label)},
        {"count_max", item.count_max},
        {"condition", optional_json(item.condition)},
        {"condition_editable", item.condition_editable},
        {"storage", storage_json(item.storage)},
        {"upgrades", optional_json(item.upgrades)},
        {"upgrades_editable", item.upgrades_editable},
        {"placement_type", placement_json(item.placement_type)},
        {"placement_slot", optional_json(item.placement_slot)},
        {"placement_base_slot", optional_json(item.placement_base_slot)},
        {"placement_editable", item.placement_editable},
        {"remove_editable", item.remove_editable},
        {"remove_reason", optional_json(item.remove_reason)},
        {"position", item.position()},
        {"size_text", item.size_text()},
    };
}

json to_json(const OrphanItem& orphan) {
    return {
        {"handle", orphan.handle},
        {"handle_hex", orphan.handle_hex()},
        {"record_offset", orphan.record_offset},
        {"x", orphan.x},
        {"y", orphan.y},
        {"count", orphan.count},
        {"total_weight", orphan.total_weight},
        {"kind_code", orphan.kind_code},
        {"category", orphan.category},
        {"type_key", orphan.type_key},
    };
}

json to_json(const ExportReceipt& receipt) {
    return {
        {"output_path", path_json(receipt.output_path)},
        {"backup_path", path_json(receipt.backup_path)},
        {"output_sha256", receipt.output_sha256},
    };
}

json to_json(const RestoreReceipt& receipt) {
    return {
        {"output_path", path_json(receipt.output_path)},
        {"backup_path", path_json(receipt.backup_path)},
        {"output_sha256", receipt.output_sha256},
        {"safety_backup_path",
         receipt.safety_backup_path ? path_json(*receipt.safety_backup_path) : json(nullptr)},
    };
}

json to_json(const BackupRecord& record) {
    return {
        {"journal_path", path_json(record.journal_path)},
        {"backup_path", path_json(record.backup_path)},
        {"created_at", record.created_at},
        {"source_path", record.source_path},
        {"source_sha256", record.source_sha256},
        {"output_path", optional_json(record.output_path)},
        {"output_sha256", optional_json(record.output_sha256)},
        {"operation", record.operation},
        {"status", std::string(to_string(record.status))},
        {"journal_status", record.journal_status},
        {"actual_sha256", optional_json(record.actual_sha256)},
        {"error", optional_json(record.error)},
    };
}

json to_json(const EditProof& result) {
    json stacks = json::array();
    for (const auto& change : result.changed_stacks) {
        stacks.push_back({{"handle", change.handle},
                          {"handle_hex", handle_hex(change.handle)},
                          {"old_count", change.old_count},
                          {"new_count", change.new_count}});
    }
    json moves = json::array();
    for (const auto& move : result.moved_items) {
        moves.push_back({{"handle", move.handle},
                         {"handle_hex", handle_hex(move.handle)},
                         {"old_x", move.old_x},
                         {"old_y", move.old_y},
                         {"new_x", move.new_x},
                         {"new_y", move.new_y}});
    }
    json detached = json::array();
    for (const auto& detach : result.detached_items) {
        detached.push_back(
            {{"handle", detach.handle}, {"handle_hex", handle_hex(detach.handle)}, {"deep", detach.deep}});
    }
    json attached = json::array();
    for (const auto& attach : result.attached_items) {
        attached.push_back({{"handle", attach.handle},
                            {"handle_hex", handle_hex(attach.handle)},
                            {"x", attach.x},
                            {"y", attach.y},
                            {"width", attach.width},
                            {"height", attach.height}});
    }
    json raw = json::array();
    for (const auto& patch : result.raw_patches) {
        raw.push_back({{"offset", patch.offset}, {"kind", patch.kind}, {"value", patch.value}});
    }
    return {
        {"old_money", optional_json(result.old_money)},
        {"new_money", optional_json(result.new_money)},
        {"changed_stacks", std::move(stacks)},
        {"moved_items", std::move(moves)},
        {"detached_items", std::move(detached)},
        {"attached_items", std::move(attached)},
        {"raw_patches", std::move(raw)},
        {"rebuild_mode", result.rebuild_mode},
        {"preserved_blocks", result.preserved_blocks},
        {"rebuilt_blocks", result.rebuilt_blocks},
        {"rebuild_reason", result.rebuild_reason},
    };
}

std::string dump(const json& document) {
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tarvelle::cli
