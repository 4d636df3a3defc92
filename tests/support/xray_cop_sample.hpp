#pragma once
// A Call of Pripyat save with one actor item for every kind of edit, the catalogs those edits need,
// and a catalog reader that hands the same catalogs to a format, whatever directory it is asked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/catalog/catalog.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle::test {

namespace cop_sample_ids {
inline constexpr std::uint16_t ACTOR = 0;
inline constexpr std::uint16_t RIFLE = 1;   // equipped in slot 2, condition copies in UPDATE and client data
inline constexpr std::uint16_t OUTFIT = 2;  // in the ruck with base slot 6, mirror at UPDATE byte 4
inline constexpr std::uint16_t AMMO = 3;    // 20 rounds
inline constexpr std::uint16_t MEDKIT = 4;  // base family: no condition, no count; ruck without base slot
inline constexpr std::uint16_t WORLD_AMMO = 5;  // lies in the world
inline constexpr std::uint16_t DETECTOR = 6;    // spawn version 123: no upgrade vector; undecodable place
}  // namespace cop_sample_ids

// The objects above, the actor's relation row {1: -300, 4: 250}, and an extra chunk after the
// registry.
[[nodiscard]] XRaySaveBuilder cop_sample();

[[nodiscard]] FactionDefinition sample_faction(std::string key, std::optional<std::int64_t> id,
                                               std::string release = "stalker-cop");
// stalker 1, bandit 4, dolg 7, monolith (no id), huge (3000000000), csky 0; goodwill ±5000.
[[nodiscard]] FactionCatalog sample_factions(std::string release = "stalker-cop", bool limits = true,
                                             bool communities = true);
[[nodiscard]] UpgradeDefinition sample_upgrade(std::string key, std::string item,
                                               std::string release = "stalker-cop");
// up_barrel and up_stock for wpn_ak74, up_vest for outfit_novice.
[[nodiscard]] UpgradeCatalog sample_upgrades(std::string release = "stalker-cop");
// medkit and ammo_9x19_fmj.
[[nodiscard]] ItemCatalog sample_items(std::string release = "stalker-cop");
[[nodiscard]] GameCatalog sample_game_catalog(std::string release = "stalker-cop");

// Every lookup finds `catalog`; no catalog when it is null.
[[nodiscard]] XRayCatalogReaderFactory fixed_catalog_readers(std::shared_ptr<const GameCatalog> catalog);

}  // namespace tarvelle::test
