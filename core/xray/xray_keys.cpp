/*
 * Classifies section keys by spelling alone: a case-insensitive test for the actor, and a chain of
 * prefix, suffix and exact-name tests that yields a serializer family. The first match wins, so
 * the order of the tests is part of the result. A key that matches nothing, the empty one
 * included, gets "base".
 */
#include "core/xray/xray_keys.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/base/text.hpp"

namespace tarvelle {

bool is_actor_key(std::string_view name) {
    return ascii_iequals(name, "actor");
}

std::string inferred_serialization_family(std::string_view name) {
    const std::string key = ascii_lower(name);
    const auto starts = [&key](std::initializer_list<std::string_view> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&key](std::string_view p) { return key.starts_with(p); });
    };
    const auto ends = [&key](std::initializer_list<std::string_view> suffixes) {
        return std::any_of(suffixes.begin(), suffixes.end(),
                           [&key](std::string_view s) { return key.ends_with(s); });
    };
    const auto one_of = [&key](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), key) != names.end();
    };
    if (starts({"ammo_"})) {
        return "ammo";
    }
    if (key == "device_torch") {
        return "torch";
    }
    if (key == "device_pda") {
        return "pda";
    }
    if (starts({"detector_", "device_detector"})) {
        return "detector";
    }
    if (starts({"outfit_", "scientific_", "helm_", "armor_"}) ||
        ends({"_outfit", "_helmet", "_helm", "_armor"})) {
        return "outfit";
    }
    const bool weapon = starts({"wpn_", "weapon_"});
    // Tested before the general weapon return below, which would otherwise turn wpn_knife into
    // weapon_magazined.
    if (weapon && ends({"_knife"})) {
        return "weapon";
    }
    if (one_of({"wpn_rg6", "wpn_bm16", "wpn_toz34", "wpn_spas12", "wpn_shotgun"})) {
        return "weapon_shotgun";
    }
    // Whole names, not prefixes: wpn_ak74 gives weapon_wgl, while wpn_ak74u falls through to
    // weapon_magazined.
    if (one_of({"wpn_ak74", "wpn_groza", "wpn_fn2000"})) {
        return "weapon_wgl";
    }
    if (weapon) {
        return "weapon_magazined";
    }
    return "base";
}

}  // namespace tarvelle
