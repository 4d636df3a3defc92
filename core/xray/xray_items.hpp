#pragma once
// Removing and adding inventory items of an original-trilogy save. An item is a whole record of the
// ALife object registry, so a removal drops its record and an addition appends a copy of a record
// of the same serializer family found in the same save, with only its key, ids and (for ammo) its
// count rewritten. Nothing is invented: the catalog only says whether a key exists in the release
// and which family it needs. Every step works on freshly parsed bytes and fails whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/catalog/catalog.hpp"
#include "core/model/edit_model.hpp"
#include "core/xray/xray_save.hpp"

namespace tarvelle {

// Serializer families an addition can copy a record of.
inline constexpr std::array<std::string_view, 11> XRAY_ADD_FAMILIES{
    "pda",      "ammo",     "base",       "torch",          "outfit",          "weapon",
    "detector", "document", "weapon_wgl", "weapon_shotgun", "weapon_magazined"};
inline constexpr std::int64_t XRAY_MAX_ADD_QUANTITY = 65535;

// The validated shape of one addition request; throws ValueError.
class XRayItemAdd {
  public:
    XRayItemAdd(std::string item_key, std::int64_t quantity, std::string destination = "inventory");

    [[nodiscard]] const std::string& item_key() const noexcept { return item_key_; }
    [[nodiscard]] std::uint16_t quantity() const noexcept { return quantity_; }
    [[nodiscard]] const std::string& destination() const noexcept { return destination_; }

    bool operator==(const XRayItemAdd&) const = default;

  private:
    std::string item_key_;
    std::uint16_t quantity_;
    std::string destination_;
};

// The definition's own family when it names one, else the family its key implies.
[[nodiscard]] std::string definition_serialization_family(const ItemDefinition& definition);
// The family of the catalog definition with the object's exact name, else the one its name implies.
[[nodiscard]] std::string object_serialization_family(const XRayObject& object, const ItemCatalog* catalog);

// The plan's removals, then its additions, each on the output of the one before. Returns the new
// file bytes (the input bytes when there is nothing to do) or throws XRaySaveError; an invalid
// addition request throws ValueError. `catalog` is needed only for additions.
[[nodiscard]] Bytes apply_xray_structural_edits(ByteView data, const EditPlan& plan,
                                                const XRayFormatSpec& spec, const ItemCatalog* catalog);

// Whether every addition of the plan shows up in `after` as new inventory entries; `before` is the
// parse before any change. True without a catalog, which is what proves the keys.
[[nodiscard]] bool added_items_match(const XRaySave& before, const XRaySave& after, const EditPlan& plan,
                                     const ItemCatalog* catalog);
// The round-trip checks of the structural edits: no removed handle is still carried, and the
// additions match. Throws XRaySaveError.
void verify_xray_structural_edits(const XRaySave& before, const XRaySave& after, const EditPlan& plan,
                                  const ItemCatalog* catalog);

// File bytes of `save` with its top-level chunk of `type` replaced by `data`; every other chunk is
// written again unchanged, in its place. Throws XRaySaveError.
[[nodiscard]] Bytes rebuild_with_chunk(const XRaySave& save, std::uint32_t type, ByteView data);
// The same for chunk 2, the registry.
[[nodiscard]] Bytes rebuild_with_object_chunk(const XRaySave& save, ByteView object_data);

namespace detail {

// The id an addition hands out next: above the highest id in use first, then the lowest gap; never
// 0 or 65535. `reserved` ids count as in use although no object holds them any more (the ids of
// objects removed earlier in the same plan). Throws XRaySaveError when none is left.
class XRayIdAllocator {
  public:
    explicit XRayIdAllocator(std::span<const XRayObject> objects,
                             std::span<const std::uint16_t> reserved = {});
    [[nodiscard]] std::uint16_t allocate();

  private:
    std::vector<bool> in_use_;
    std::uint32_t highest_ = 0;
    std::uint32_t lowest_gap_ = 1;  // every id below it is in use
};

// A copy of a spawn packet with its section name replaced and its object and parent ids rewritten
// at their positions shifted by the change of the name's length. The result passes the spawn parse.
[[nodiscard]] Bytes patch_spawn_identity(ByteView packet, std::string_view key, std::uint16_t object_id,
                                         std::uint16_t parent_id);

// A new record (u16 spawn size, spawn packet, u16 update size, update packet) copied from
// `prototype` of `save`: for ammo with `quantity` written into its STATE and UPDATE counts.
[[nodiscard]] Bytes clone_object_record(const XRaySave& save, const XRayObject& prototype,
                                        std::string_view family, std::string_view key,
                                        std::uint16_t object_id, std::uint16_t quantity);

}  // namespace detail

}  // namespace tarvelle
