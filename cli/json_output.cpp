/*
 * Produces the JSON that the command line prints, by two routes. The inspection report goes
 * straight to a stream through JsonWriter, with nested helpers writing the catalog, the save info,
 * the items and the orphans, so no document is built in memory. Receipts, backup records and edit
 * proofs are small, so to_json builds them as nlohmann::json values, which dump turns into text.
 * That type sorts its keys by itself, while on the streaming route the order of the calls is the
 * order of the output and has to be kept sorted by hand.
 */
#include "cli/json_output.hpp"

#include <fmt/format.h>

#include <optional>

#include "cli/json_writer.hpp"
#include "core/formats/catalog_names.hpp"
#include "core/model/handles.hpp"
#include "core/model/save_info.hpp"

namespace tarvelle::cli {
namespace {

using nlohmann::json;

// An empty optional becomes an explicit null, so the key stays in the document and a reader can
// tell "no value" from an unknown field.
template <typename T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

const char* storage_name(ItemStorage storage) {
    return storage == ItemStorage::equipped ? "equipped" : "inventory";
}

const char* placement_name(ItemPlacement placement) {
    // Without a default label, compilers that check switches over enums can warn when a new
    // enumerator has no case. The return after the switch serves values outside the listed ones
    // and reports them as "ruck".
    switch (placement) {
        case ItemPlacement::slot:
            return "slot";
        case ItemPlacement::belt:
            return "belt";
        case ItemPlacement::ruck:
            return "ruck";
    }
    return "ruck";
}

json path_json(const std::filesystem::path& path) {
    // string() gives the platform's narrow encoding, which need not be UTF-8. Bytes that are not
    // valid UTF-8 get through because dump replaces them instead of throwing.
    return path.string();
}

// Which catalog named the items: where it came from and how much it holds.
void write_catalog(JsonWriter& out, const ItemCatalogPtr& catalog) {
    // The caller has already written the key "catalog", so a value must follow even when there is
    // no catalog.
    if (!catalog) {
        out.null();
        return;
    }
    // The root is turned into text while staying optional, so a catalog without one still gets its
    // "source_root" member.
    std::optional<std::string> source_root;
    if (catalog->source_root()) {
        source_root = catalog->source_root()->string();
    }
    out.begin_object()
        .member("items", catalog->items().size())
        .member("origin", catalog_origin(*catalog))
        .member("release_id", catalog->release_id())
        .member("source_root", source_root)
        .end_object();
}

// Members in sorted order, as the writer wants them.
void write_item(JsonWriter& out, const InventoryItem& item) {
    // The order is by bytes of the whole key, where '_' comes before the lowercase letters:
    // "handle" precedes "handle_hex", and both precede "height" because 'a' sorts before 'e'. A
    // new member has to go in at its sorted place, not at the end.
    out.begin_object()
        .member("category", item.category)
        .member("cells", item.cells)
        .member("condition", item.condition)
        .member("condition_editable", item.condition_editable)
        .member("count", item.count)
        .member("count_max", item.count_max)
        .member("display_name", item.display_name)
        .member("editable_count", item.editable_count)
        .member("fingerprint", item.fingerprint)
        .member("handle", item.handle)
        .member("handle_hex", item.handle_hex())
        .member("height", item.height)
        .member("kind_code", item.kind_code)
        .member("placement_base_slot", item.placement_base_slot)
        .member("placement_editable", item.placement_editable)
        .member("placement_slot", item.placement_slot)
        .key("placement_type");
    // The chain breaks off after the key because the value is either a name or null. Each branch
    // writes exactly one value, which keeps key and value paired before the chain resumes.
    if (item.placement_type) {
        out.value(placement_name(*item.placement_type));
    } else {
        out.null();
    }
    out.member("position", item.position())
        .member("position_label", item.position_label)
        .member("record_end_guess", item.record_end_guess)
        .member("record_offset", item.record_offset)
        .member("remove_editable", item.remove_editable)
        .member("remove_reason", item.remove_reason)
        .member("size_label", item.size_label)
        .member("size_text", item.size_text())
        .key("storage");
    if (item.storage) {
        out.value(storage_name(*item.storage));
    } else {
        out.null();
    }
    out.member("total_weight", item.total_weight)
        .member("type_key", item.type_key)
        .member("unit_weight", item.unit_weight)
        .member("upgrades", item.upgrades)
        .member("upgrades_editable", item.upgrades_editable)
        .member("width", item.width)
        .member("x", item.x)
        .member("y", item.y)
        .end_object();
}

void write_orphan(JsonWriter& out, const OrphanItem& orphan) {
    // Follows the same sorted order as write_item, with a smaller set of members.
    out.begin_object()
        .member("category", orphan.category)
        .member("count", orphan.count)
        .member("handle", orphan.handle)
        .member("handle_hex", orphan.handle_hex())
        .member("kind_code", orphan.kind_code)
        .member("record_offset", orphan.record_offset)
        .member("total_weight", orphan.total_weight)
        .member("type_key", orphan.type_key)
        .member("x", orphan.x)
        .member("y", orphan.y)
        .end_object();
}

void write_info(JsonWriter& out, const SaveInfo& info) {
    // Both arrays are written in the middle of the object because sorting puts them there:
    // "inventory" falls between "integrity_name" and "level_name", "orphans" between
    // "normal_time_factor" and "owned_handles".
    out.begin_object()
        .member("computed_crc32", info.computed_crc32)
        .member("container_version", info.container_version)
        .member("crc_ok", info.crc_ok)
        .member("crc_present", info.crc_present)
        .member("faction_relations", info.faction_relations)
        .member("faction_relations_editable", info.faction_relations_editable)
        .member("format_version", info.format_version)
        .member("game_time", info.game_time)
        .member("grid_cell_count", info.grid_cell_count)
        .member("grid_handle_count", info.grid_handle_count)
        .member("integrity_name", info.integrity_name)
        .key("inventory")
        .begin_array();
    // Each call writes one complete object as an array element. With no items the array is opened
    // and closed with nothing in between.
    for (const auto& item : info.inventory) {
        write_item(out, item);
    }
    out.end_array()
        .member("level_name", info.level_name)
        .member("money", info.money)
        .member("money_anchor_count", info.money_anchor_count)
        .member("normal_time_factor", info.normal_time_factor)
        .key("orphans")
        .begin_array();
    for (const auto& orphan : info.orphans) {
        write_orphan(out, orphan);
    }
    out.end_array()
        .member("owned_handles", info.owned_handles)
        .member("packed_size", info.packed_size)
        .member("player_faction_editable", info.player_faction_editable)
        .member("player_faction_index", info.player_faction_index)
        .member("sha256", info.sha256)
        .member("stored_crc32", info.stored_crc32)
        .member("time_factor", info.time_factor)
        .member("unpacked_size", info.unpacked_size)
        .member("unresolved_handles", info.unresolved_handles)
        .member("warnings", info.warnings)
        .end_object();
}

void write_inspection(JsonWriter& out, const FormatInspection& inspection) {
    // Through text, so the keys come out sorted like everything else.
    out.begin_object()
        .member("capabilities", json::parse(inspection.capabilities.as_dict().dump()))
        .key("catalog");
    write_catalog(out, inspection.catalog);
    // True exactly when the "catalog" member just written is not null. The game catalog is
    // reported only as present or absent, without its contents.
    out.member("catalog_found", inspection.catalog != nullptr)
        .member("edition", inspection.edition)
        .member("format_id", inspection.format_id)
        .member("format_title", inspection.format_title)
        .member("game_catalog_found", inspection.game_catalog != nullptr)
        .key("info");
    write_info(out, inspection.info);
    out.member("release_id", inspection.release_id).end_object();
}

}  // namespace

void write_inspection(std::ostream& sink, const FormatInspection& inspection) {
    // The writer is the first argument of the inner call, which selects the overload above rather
    // than this function again. finish() comes last, after the outermost object has been closed.
    JsonWriter out(sink);
    write_inspection(out, inspection);
    (void)out.finish();
}

json to_json(const ExportReceipt& receipt) {
    // nlohmann::json reads a braced list as an object only if every element is a pair starting
    // with a string; one entry of another shape would turn the whole result into an array.
    return {
        {"output_path", path_json(receipt.output_path)},
        {"backup_path", path_json(receipt.backup_path)},
        {"output_sha256", receipt.output_sha256},
    };
}

json to_json(const RestoreReceipt& receipt) {
    // "safety_backup_path" is null when the restore recorded no such copy.
    return {
        {"output_path", path_json(receipt.output_path)},
        {"backup_path", path_json(receipt.backup_path)},
        {"output_sha256", receipt.output_sha256},
        {"safety_backup_path",
         receipt.safety_backup_path ? path_json(*receipt.safety_backup_path) : json(nullptr)},
    };
}

json to_json(const BackupRecord& record) {
    // "status" is the enum's text from to_string, while "journal_status" is passed on as the
    // record holds it, so the two may differ. The optional fields become null when empty.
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
    // Starts as an explicit array, as do the lists below: a default-constructed json is null, so a
    // proof without changes would print null instead of [].
    json stacks = json::array();
    for (const auto& change : result.changed_stacks) {
        // Handles appear twice, as a number and as hexadecimal text, so an entry can be matched
        // with either form in the inspection report.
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
    // The finished arrays are moved into the result, which spares copying every entry; they must
    // not be used after this point.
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
