/*
 * Checks which editing capabilities a format may claim, and switches off those not yet verified
 * for a release. One table ties each flag's name to its member, and lookup by name, the JSON
 * output and the gating all go through it. Validation happens in the constructor, so gating, which
 * builds a new object, passes through the same checks.
 */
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

// Every flag by name, in declaration order: the order of as_dict.
struct FlagField {
    std::string_view name;
    bool CapabilityFlags::*member;
};
// The position here decides the key order in as_dict. Each name in MUTATION_CAPABILITIES needs an
// entry, since gate_mutations_for_release uses the pointer that mutation_flag finds without
// testing it.
constexpr std::array<FlagField, 12> FLAG_FIELDS = {{
    {"read_inventory", &CapabilityFlags::read_inventory},
    {"edit_money", &CapabilityFlags::edit_money},
    {"edit_stacks", &CapabilityFlags::edit_stacks},
    {"move_items", &CapabilityFlags::move_items},
    {"add_items", &CapabilityFlags::add_items},
    {"remove_items", &CapabilityFlags::remove_items},
    {"edit_durability", &CapabilityFlags::edit_durability},
    {"edit_upgrades", &CapabilityFlags::edit_upgrades},
    {"catalog", &CapabilityFlags::catalog},
    {"edit_relations", &CapabilityFlags::edit_relations},
    {"edit_player_faction", &CapabilityFlags::edit_player_faction},
    {"edit_placement", &CapabilityFlags::edit_placement},
}};

// The flag of a mutation, or nullptr for any other name.
bool* mutation_flag(CapabilityFlags& flags, std::string_view name) {
    // Being in the table is not enough: a flag that is not listed as a mutation gives nullptr, and
    // so cannot be marked experimental.
    if (std::find(MUTATION_CAPABILITIES.begin(), MUTATION_CAPABILITIES.end(), name) ==
        MUTATION_CAPABILITIES.end()) {
        return nullptr;
    }
    for (const FlagField& field : FLAG_FIELDS) {
        if (field.name == name) {
            return &(flags.*field.member);
        }
    }
    return nullptr;
}

}  // namespace

// Collects all offending names before throwing, so one error lists them together. Unknown names
// are reported ahead of disabled ones.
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
    for (const FlagField& field : FLAG_FIELDS) {
        value[std::string(field.name)] = flags_.*field.member;
    }
    // Created even when there are no names, so the key is present with an empty array.
    value["experimental_fields"] = nlohmann::ordered_json::array();
    for (const auto& name : flags_.experimental_fields) {
        value["experimental_fields"].push_back(name);
    }
    return value;
}

FormatCapabilities gate_mutations_for_release(std::string_view release_id,
                                              const FormatCapabilities& capabilities) {
    const auto& verified = gameplay_verified_release_ids();
    // A verified release keeps its capabilities unchanged, experimental marks included.
    if (verified.find(release_id) != verified.end()) {
        return capabilities;
    }
    CapabilityFlags gated = capabilities.flags();
    // For other releases a mutation stays on only if it is both enabled and marked experimental:
    // enabled but unmarked turns off, and disabled stays off. Flags that are not mutations keep
    // their value.
    for (const auto name : MUTATION_CAPABILITIES) {
        bool* flag = mutation_flag(gated, name);
        *flag = *flag && capabilities.is_experimental(name);
    }
    // The constructor's check still holds, because an experimental mutation that was enabled in
    // the input has kept its flag.
    return FormatCapabilities(std::move(gated));
}

}  // namespace tarvelle
