#pragma once
// Edit preparation for original-trilogy saves: one plan becomes new file bytes only after those
// bytes were parsed again and every requested change was found in them. Values are written only at
// anchors the parser proved for that object and release; edits that change sizes rebuild just the
// chunk they touch, and everything else keeps its bytes.

#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/catalog/catalog.hpp"
#include "core/model/edit_model.hpp"
#include "core/xray/xray_save.hpp"

namespace tarvelle {

// The official catalogs of the save's release; each is needed only by the edits that name it.
struct XRayPrepareCatalogs {
    const ItemCatalog* items{};        // additions
    const FactionCatalog* factions{};  // goodwill and the player's community
    const UpgradeCatalog* upgrades{};  // upgrade sets
};

// Applies, in this fixed order, goodwill, the player's community, removals and additions, upgrades
// and placements (each rebuilding what it changes), then money, ammo counts and durability in the
// payload, and verifies everything after a full re-parse. A plan whose changes leave the bytes as
// they were returns the input bytes. Throws XRaySaveError (a changed source first of all); an
// invalid addition request throws ValueError.
[[nodiscard]] PreparedEdit prepare_xray(ByteView data, const EditPlan& plan, const XRayFormatSpec& spec,
                                        const XRayPrepareCatalogs& catalogs = {});

namespace detail {
// An upgrade vector as STATE stores it: u32 count, then each key and a zero byte. Throws XRaySaveError.
[[nodiscard]] Bytes encode_upgrade_vector(const std::vector<std::string>& keys);
}  // namespace detail

}  // namespace tarvelle
