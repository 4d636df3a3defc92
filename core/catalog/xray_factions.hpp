#pragma once
// The communities of an X-Ray game, their default relations and goodwill limits, from the
// resolved configuration sections (creatures/game_relations.ltx).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/catalog/xray_localization.hpp"
#include "core/catalog/xray_ltx.hpp"

namespace tarvelle {

// None when no `game_relations` section lists communities as "key, integer" pairs. A community's
// numeric id is its position in that list: the engine indexes communities, and stores goodwill,
// by position, whatever integer is written after the key.
[[nodiscard]] std::optional<FactionCatalog> factions_from_sections(
    const std::vector<ResolvedSection>& sections, const XRayLocalization& localization,
    const std::string& release_id, std::string_view source_prefix = {},
    const std::optional<std::filesystem::path>& source_root = std::nullopt);

}  // namespace tarvelle
