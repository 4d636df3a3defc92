/*
 * Turns resolved configuration sections into item definitions and an upgrade catalog. For items,
 * the category is decided first from the section's name and values, and it then helps to choose
 * the serialization family; sections without a category are dropped. Upgrades come second, because
 * they are matched against the finished item catalog. Their link to an item is not in the section
 * itself but is derived from the path of the file that holds it. Nothing is kept between calls.
 */
#include "core/catalog/xray_items.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/base/text.hpp"
#include "core/base/utf8.hpp"

namespace tarvelle {
namespace {

// A missing key and an empty value both read as empty text here; code that must tell them apart
// asks the values directly.
std::string_view value_of(const LtxResolvedValues& values, std::string_view key) {
    const std::string* found = values.find(key);
    return found == nullptr ? std::string_view{} : std::string_view{*found};
}

// Trims and raises a-z only, independent of the locale, so that the class tests below can compare
// exactly with upper-case names.
std::string upper_class(const LtxResolvedValues& values) {
    std::string text = trimmed(value_of(values, "class"));
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The prefixes are lower-case: the name is compared with A-Z taken as a-z, without a lowered copy.
bool starts_folded(std::string_view name, std::string_view prefix) noexcept {
    return name.size() >= prefix.size() && ascii_iequals(name.substr(0, prefix.size()), prefix);
}

// The size test comes first because the subtraction would wrap around for a name shorter than the
// suffix.
bool ends_folded(std::string_view name, std::string_view suffix) noexcept {
    return name.size() >= suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix);
}

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [text](std::string_view prefix) { return starts_folded(text, prefix); });
}

// This comparison is exact, case included, so callers pass text that is already upper-cased.
template <std::size_t N>
bool is_any(std::string_view text, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), text) != names.end();
}

std::optional<std::string> localized(const XRayLocalization& localization, std::string_view id) {
    if (id.empty()) {
        return std::nullopt;
    }
    const auto found = localization.find(std::string(id));
    if (found == localization.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The short name when it has a text, else the full one.
std::optional<std::string> item_display_name(const ResolvedSection& section,
                                             const XRayLocalization& localization) {
    if (auto short_name = localized(localization, section.text("inv_name_short"))) {
        return short_name;
    }
    return localized(localization, section.text("inv_name"));
}

std::optional<double> float_value(const ResolvedSection& section, std::string_view key) {
    const std::string* text = section.value(key);
    return text ? ltx_float(*text) : std::nullopt;
}

// A missing key and a text that is no integer give the same empty result.
std::optional<std::int64_t> integer_value(const ResolvedSection& section, std::string_view key) {
    const std::string* text = section.value(key);
    return text ? ltx_integer(*text) : std::nullopt;
}

// Unlike a plain text lookup, this keeps a key with an empty value apart from a missing key.
std::optional<std::string> text_value(const ResolvedSection& section, std::string_view key) {
    const std::string* text = section.value(key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

// The tests overlap, and the first match wins, so their order is part of the result. A section
// named "ammo_x" that also has a weapon_class is ammo, and one named "wpn_x" with a class starting
// "G_" is a weapon. Moving a test can change the category of existing items.
std::optional<std::string> xray_item_category(std::string_view section_name,
                                              const LtxResolvedValues& values) {
    const std::string cls = upper_class(values);
    const std::string_view name = section_name;
    if (cls == "AMMO" || starts_folded(name, "ammo_")) {
        return "ammo";
    }
    // Either value marks a weapon whatever the section is called, but only when it is not empty.
    if (!value_of(values, "weapon_class").empty() || !value_of(values, "ammo_class").empty() ||
        starts_folded(name, "wpn_") || starts_folded(name, "weapon_")) {
        return "weapon";
    }
    if (cls.starts_with("G_") ||
        starts_with_any(name, std::array<std::string_view, 3>{"grenade", "rgd", "f1_"})) {
        return "grenade";
    }
    if (starts_with_any(name, std::array<std::string_view, 4>{"outfit_", "scientific_", "helm_", "armor_"})) {
        return "outfit";
    }
    if (starts_with_any(name, std::array<std::string_view, 2>{"af_", "artifact_"})) {
        return "artifact";
    }
    if (starts_with_any(
            name, std::array<std::string_view, 9>{"medkit", "bandage", "antirad", "drug_", "food_", "bread",
                                                  "kolbasa", "vodka", "energy"})) {
        return "consumable";
    }
    // The last resort: a section that has an inventory name but fits no group above is still an
    // item. Without one it has no category and stays out of the catalog.
    if (values.contains("inv_name") || values.contains("inv_name_short")) {
        return "item";
    }
    return std::nullopt;
}

// Decides by category, then name, then class, and the first match wins. The category should be the
// one worked out for the same section, as items_from_sections passes it; an empty one is allowed,
// since the name and class tests repeat part of that work.
std::string xray_serialization_family(std::string_view section_name, const LtxResolvedValues& values,
                                      const std::optional<std::string>& category) {
    const std::string cls = upper_class(values);
    const std::string_view name = section_name;
    if (category == "ammo" || cls == "AMMO") {
        return "ammo";
    }
    // These devices are settled by name before the weapon and outfit classes are looked at, so
    // apart from ammo nothing else can claim them.
    if (ascii_iequals(name, "device_torch")) {
        return "torch";
    }
    if (ascii_iequals(name, "device_pda")) {
        return "pda";
    }
    if (starts_folded(name, "detector_") || starts_folded(name, "device_detector")) {
        return "detector";
    }
    if (category == "weapon" || starts_folded(name, "wpn_") || starts_folded(name, "weapon_")) {
        // Knives must be taken out first: WP_KNIFE also starts with "WP_" and would otherwise end
        // as weapon_magazined below.
        if (cls == "WP_KNIFE" || ends_folded(name, "_knife")) {
            return "weapon";
        }
        // WP_ASHTG, the automatic shotgun, keeps a shotgun's state.
        if (is_any(cls, std::array<std::string_view, 6>{"WP_RG6", "WP_BM16", "WP_SHOTG", "WP_TOZ34",
                                                        "WP_SPAS12", "WP_ASHTG"})) {
            return "weapon_shotgun";
        }
        if (is_any(cls, std::array<std::string_view, 3>{"WP_AK74", "WP_GROZA", "WP_FN2000"})) {
            return "weapon_wgl";
        }
        // The general prefix comes after the lists of special classes, or it would swallow them. A
        // weapon whose class has no such prefix falls through to the tests below; with an empty
        // class it ends as "base".
        if (cls.starts_with("WP_")) {
            return "weapon_magazined";
        }
    }
    if (category == "outfit" ||
        is_any(cls, std::array<std::string_view, 4>{"E_EXO", "E_SCI", "E_STLK", "E_MILIT"})) {
        return "outfit";
    }
    if (cls == "II_PDA" || cls == "IITEM_PDA") {
        return "pda";
    }
    if (cls == "II_DOCUMENT" || cls == "IITEM_DOCUMENT") {
        return "document";
    }
    return "base";
}

// The result keeps the order of the sections, and sections with equal names are not merged here.
std::vector<ItemDefinition> items_from_sections(const std::vector<ResolvedSection>& sections,
                                                const XRayLocalization& localization,
                                                std::string_view source_prefix) {
    std::vector<ItemDefinition> items;
    for (const ResolvedSection& section : sections) {
        // Names starting with "$" are skipped before any classification, even if they carry an
        // inventory name.
        if (section.name().starts_with('$')) {
            continue;
        }
        auto category = xray_item_category(section.name(), section.values);
        if (!category) {
            continue;
        }
        // The family has to be worked out before the category is moved into the item's fields
        // below.
        std::string family = xray_serialization_family(section.name(), section.values, category);
        // box_size has priority; inv_max_count is used when box_size is missing or is not an
        // integer.
        auto max_stack = integer_value(section, "box_size");
        if (!max_stack) {
            max_stack = integer_value(section, "inv_max_count");
        }
        // An empty or missing texture is replaced by the default one, so each item built here
        // names an atlas.
        const std::string_view texture = section.text("icons_texture");
        items.emplace_back(ItemFields{
            .key = section.name(),
            .display_name = item_display_name(section, localization),
            .category = std::move(category),
            .unit_weight = float_value(section, "inv_weight"),
            .width = integer_value(section, "inv_grid_width"),
            .height = integer_value(section, "inv_grid_height"),
            .max_stack = max_stack,
            .slots = ltx_slot_list(section.text("inv_grid_slot")),
            .source = std::string(source_prefix) + section.source() + "#" + section.name(),
            .class_name = text_value(section, "class"),
            .serialization_family = std::move(family),
            .icon_x = integer_value(section, "inv_grid_x"),
            .icon_y = integer_value(section, "inv_grid_y"),
            .icon_texture = std::string(texture.empty() ? DEFAULT_ICON_TEXTURE : texture),
        });
    }
    return items;
}

// Derives the item key from an upgrade file's path, in lower case. A path ending in
// "/weapons/upgrades/w_abc_up.ltx" gives "wpn_abc", and one ending in
// "/outfit_upgrades/o_abc_up.ltx" gives "abc". Any other folder or file ending gives none.
std::optional<std::string> upgrade_item_key(std::string_view source) {
    std::string path = case_folded(source);
    std::replace(path.begin(), path.end(), '\\', '/');
    constexpr std::string_view ENDING = "_up.ltx";
    // Without a slash, rfind returns npos, and adding one wraps to 0, so the whole path is taken
    // as the file name.
    const std::string_view file = std::string_view{path}.substr(path.rfind('/') + 1);
    if (!file.ends_with(ENDING)) {
        return std::nullopt;
    }
    const std::string_view stem = file.substr(0, file.size() - ENDING.size());
    // The folder needs a slash on both sides, so a path that begins directly with
    // "weapons/upgrades/" does not match.
    if (path.find("/weapons/upgrades/") != std::string::npos && stem.starts_with("w_")) {
        // A file named "w__up.ltx" leaves only the prefix, which names no item.
        if (stem.size() == 2) {
            return std::nullopt;
        }
        return "wpn_" + std::string(stem.substr(2));
    }
    if (path.find("/outfit_upgrades/") != std::string::npos) {
        // The "o_" prefix is optional for outfits, while a weapon file without "w_" gives no key.
        const std::string_view item = stem.starts_with("o_") ? stem.substr(2) : stem;
        if (item.empty()) {
            return std::nullopt;
        }
        return std::string(item);
    }
    return std::nullopt;
}

std::optional<UpgradeCatalog> upgrades_from_sections(
    const std::vector<ResolvedSection>& sections, const XRayLocalization& localization,
    const ItemCatalog& items, const std::string& release_id,
    const std::optional<std::filesystem::path>& source_root) {
    // Gathers the entries of every upgraded_inventory section. The set is sorted, which the prefix
    // search below depends on.
    std::set<std::string> aliases;
    for (const ResolvedSection& section : sections) {
        if (ascii_iequals(section.name(), "upgraded_inventory")) {
            aliases.insert(section.section->entries.begin(), section.section->entries.end());
        }
    }
    // What depends only on the file, worked out once for the sections of one file in a row.
    const std::string* last_source = nullptr;
    std::optional<std::string> candidate;
    std::vector<std::string> applicable;
    std::optional<std::string> category;
    std::optional<std::string> item_key;
    std::vector<UpgradeDefinition> upgrades;
    for (const ResolvedSection& section : sections) {
        if (section.name().size() < 3 || !ascii_iequals(section.name().substr(0, 3), "up_")) {
            continue;
        }
        const std::string_view target = section.text("section");
        // An upgrade that names no target section is left out.
        if (target.empty()) {
            continue;
        }
        if (last_source == nullptr || *last_source != section.source()) {
            last_source = &section.source();
            std::string path = case_folded(section.source());
            std::replace(path.begin(), path.end(), '\\', '/');
            candidate = upgrade_item_key(section.source());
            applicable.clear();
            if (candidate) {
                // Every alias that starts with the candidate sorts from the candidate on.
                for (auto alias = aliases.lower_bound(*candidate);
                     alias != aliases.end() && alias->starts_with(*candidate); ++alias) {
                    // The candidate must end at the alias's end or at an underscore. For "wpn_abc"
                    // this takes "wpn_abc" and "wpn_abc_x" but not "wpn_abcd", which is a
                    // different item.
                    if (alias->size() == candidate->size() || (*alias)[candidate->size()] == '_') {
                        applicable.push_back(*alias);
                    }
                }
            }
            // The category depends on the folder alone, so it is set even when the file name
            // yields no candidate. It must be cleared first, or a file outside both folders would
            // inherit the previous file's category.
            category.reset();
            if (path.find("/weapons/upgrades/") != std::string::npos) {
                category = "weapon";
            } else if (path.find("/outfit_upgrades/") != std::string::npos) {
                category = "outfit";
            }
            // The item key is set only if the catalog knows the item; the applicable aliases are
            // kept either way.
            item_key = candidate && items.resolve(*candidate) != nullptr ? candidate : std::nullopt;
        }
        const std::string_view name = section.text("name");
        auto display_name = localized(localization, name);
        // A name without a translation is shown as written, so the display name is unset only when
        // the section has no name value.
        if (!display_name && section.value("name") != nullptr) {
            display_name = std::string(name);
        }
        // The values worked out per file are copied, not moved, because the next section of the
        // same file uses them again.
        upgrades.emplace_back(UpgradeFields{
            .key = section.name(),
            .display_name = std::move(display_name),
            .item_key = item_key,
            .section = std::string(target),
            .property_name = text_value(section, "property"),
            .icon = text_value(section, "icon"),
            .category = category,
            .source = section.source() + "#" + section.name(),
            .release_id = release_id,
            .applicable_item_keys = applicable,
        });
    }
    // No upgrades means no catalog, so callers get an empty optional and not an empty list.
    if (upgrades.empty()) {
        return std::nullopt;
    }
    return UpgradeCatalog(release_id, std::move(upgrades), source_root);
}

}  // namespace tarvelle
