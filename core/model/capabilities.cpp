#include "core/model/capabilities.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {
namespace {

// The mutation flags by name, so the gate and the checks walk one table.
bool* mutation_flag(CapabilityFlags& flags, std::string_view name) {
    const std::array<std::pair<std::string_view, bool*>, 10> table = {{
        {"add_items", &flags.add_items},
        {"edit_money", &flags.edit_money},
        {"move_items", &flags.move_items},
        {"edit_stacks", &flags.edit_stacks},
        {"remove_items", &flags.remove_items},
        {"edit_upgrades", &flags.edit_upgrades},
        {"edit_placement", &flags.edit_placement},
        {"edit_relations", &flags.edit_relations},
        {"edit_durability", &flags.edit_durability},
        {"edit_player_faction", &flags.edit_player_faction},
    }};
    for (const auto& [flag_name, flag] : table) {
        if (flag_name == name) {
            return flag;
        }
    }
    return nullptr;
}

}  // namespace

FormatCapabilities::FormatCapabilities(CapabilityFlags flags) : flags_(std::move(flags)) {
    // The set is sorted already, so the names come out in ascending order.
    std::vector<std::string> unknown;
    std::vector<std::string> disabled;
    for (const auto& name : flags_.experimental_fields) {
        const bool* flag = mutation_flag(flags_, name);
        if (flag == nullptr) {
            unknown.push_back(name);
        } else if (!*flag) {
            disabled.push_back(name);
        }
    }
    if (!unknown.empty()) {
        throw ValueError(
            fmt::format("unknown capability in experimental_fields: {}", fmt::join(unknown, ", ")));
    }
    if (!disabled.empty()) {
        throw ValueError(
            fmt::format("experimental capability must be enabled first: {}", fmt::join(disabled, ", ")));
    }
}

bool FormatCapabilities::is_experimental(std::string_view field) const {
    return flags_.experimental_fields.find(field) != flags_.experimental_fields.end();
}

nlohmann::ordered_json FormatCapabilities::as_dict() const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["read_inventory"] = flags_.read_inventory;
    value["edit_money"] = flags_.edit_money;
    value["edit_stacks"] = flags_.edit_stacks;
    value["move_items"] = flags_.move_items;
    value["add_items"] = flags_.add_items;
    value["remove_items"] = flags_.remove_items;
    value["edit_durability"] = flags_.edit_durability;
    value["edit_upgrades"] = flags_.edit_upgrades;
    value["catalog"] = flags_.catalog;
    value["edit_relations"] = flags_.edit_relations;
    value["edit_player_faction"] = flags_.edit_player_faction;
    value["edit_placement"] = flags_.edit_placement;
    value["experimental_fields"] = nlohmann::ordered_json::array();
    for (const auto& name : flags_.experimental_fields) {
        value["experimental_fields"].push_back(name);
    }
    return value;
}

FormatCapabilities gate_mutations_for_release(std::string_view release_id,
                                              const FormatCapabilities& capabilities) {
    const auto& verified = gameplay_verified_release_ids();
    if (verified.find(release_id) != verified.end()) {
        return capabilities;
    }
    CapabilityFlags gated = capabilities.flags();
    for (const auto name : MUTATION_CAPABILITIES) {
        bool* flag = mutation_flag(gated, name);
        *flag = *flag && capabilities.is_experimental(name);
    }
    return FormatCapabilities(std::move(gated));
}

}  // namespace tarvelle
