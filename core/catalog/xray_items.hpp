#pragma once
// Items and upgrades of an X-Ray game from its resolved configuration sections.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/catalog/xray_localization.hpp"
#include "core/catalog/xray_ltx.hpp"

namespace tarvelle {

inline constexpr std::string_view DEFAULT_ICON_TEXTURE = "ui_icon_equipment";

// "ammo", "weapon", "grenade", "outfit", "artifact", "consumable", "item"; none when the section
// is no item.
[[nodiscard]] std::optional<std::string> xray_item_category(std::string_view name,
                                                            const LtxResolvedValues& values);

// How the save stores the item's state: "ammo", "torch", "pda", "detector", "weapon",
// "weapon_shotgun", "weapon_wgl", "weapon_magazined", "outfit", "document" or "base".
[[nodiscard]] std::string xray_serialization_family(std::string_view name, const LtxResolvedValues& values,
                                                    const std::optional<std::string>& category);

// One item per section with a category, "$" sections excepted, in section order. `source_prefix`
// goes in front of every source.
[[nodiscard]] std::vector<ItemDefinition> items_from_sections(const std::vector<ResolvedSection>& sections,
                                                              const XRayLocalization& localization,
                                                              std::string_view source_prefix = {});

// The item an upgrade file is written for ("…/weapons/upgrades/w_ak74_up.ltx" → "wpn_ak74",
// "…/outfit_upgrades/o_specops_outfit_up.ltx" → "specops_outfit"); none for any other file.
[[nodiscard]] std::optional<std::string> upgrade_item_key(std::string_view source);

// None when no section is an upgrade ("up_…" with a `section` value).
[[nodiscard]] std::optional<UpgradeCatalog> upgrades_from_sections(
    const std::vector<ResolvedSection>& sections, const XRayLocalization& localization,
    const ItemCatalog& items, const std::string& release_id,
    const std::optional<std::filesystem::path>& source_root = std::nullopt);

}  // namespace tarvelle
