#pragma once
// Condition and inventory place of an actor-owned X-Ray item. Both live in more than one copy
// inside the object's own packets, and an edit that changes one copy only is undone by the game,
// so every copy is located by an exact rule, a rule that is ambiguous proves nothing, and only
// proven copies are ever written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"
#include "core/xray/xray_save.hpp"

namespace tarvelle {

// Serializer families whose objects carry an editable condition.
inline constexpr std::array<std::string_view, 5> CONDITION_FAMILIES{"outfit", "weapon", "weapon_wgl",
                                                                    "weapon_shotgun", "weapon_magazined"};

// Slot ids of a slot place.
inline constexpr int XRAY_FIRST_SLOT = 1;
inline constexpr int XRAY_LAST_SLOT = 13;

// Plain value failures: callers leave the object read-only or wrap the message into their own.
TARVELLE_DEFINE_FAILURE(ConditionCodecError, ValueError);
TARVELLE_DEFINE_FAILURE(PlacementCodecError, ValueError);

struct PlacementAnchor {
    std::uint16_t value{};         // the raw place field (a u8 widened in Shadow of Chernobyl and Clear Sky)
    std::size_t offset{};          // its position in the payload
    std::string placement_type{};  // "slot", "belt" or "ruck"
    // Decoded from the u16 form for every place type; absent in the u8 form, which stores none.
    std::optional<int> slot_id{};
    std::optional<int> base_slot_id{};
    std::string storage{};  // "equipped" for a slot place, "inventory" for belt and ruck

    bool operator==(const PlacementAnchor&) const = default;
};

struct ConditionAnchor {
    double value{};                              // the STATE condition, 0 to 1
    std::size_t state_offset{};                  // the authoritative f32 in STATE
    std::optional<std::size_t> update_offset{};  // the quantised byte mirror in UPDATE
    std::optional<std::size_t> client_offset{};  // a float copy in the client data
    std::optional<std::string> storage{};        // implied by the place value in front of that copy

    bool operator==(const ConditionAnchor&) const = default;
};

// The place field of a release's client data: its offset and its width in bytes (1 or 2).
struct XRayPlaceField {
    std::ptrdiff_t offset{};
    std::size_t width{};

    [[nodiscard]] static XRayPlaceField of(const XRayFormatSpec& spec) {
        return {static_cast<std::ptrdiff_t>(spec.client_place_offset), spec.client_place_width};
    }
};

// `raw` is the decoded payload `object` was parsed from; `place_width` is the release's place field
// width, which the storage of a client copy is read with.
// The UPDATE mirror of a condition: round(value × 255), clamped to 0…255.
[[nodiscard]] std::uint8_t quantised_condition(double value);

[[nodiscard]] ConditionAnchor read_condition_anchor(ByteView raw, const XRayObject& object,
                                                    std::string_view family, std::size_t place_width);
// Writes `value` into every proven copy; returns the anchor as read before the write. Nothing is
// written when it fails.
ConditionAnchor patch_condition(std::span<std::uint8_t> raw, const XRayObject& object,
                                std::string_view family, double value, std::size_t place_width);

[[nodiscard]] PlacementAnchor read_placement_anchor(ByteView raw, const XRayObject& object,
                                                    const XRayPlaceField& field);
// Rewrites the place field; returns the anchor of the new value. The new value is decoded before
// it is written, so nothing is written when it fails.
PlacementAnchor patch_placement(std::span<std::uint8_t> raw, const XRayObject& object,
                                const XRayPlaceField& field, std::string_view placement_type,
                                std::optional<int> slot_id);

// The annotation of a full parse: placement, then condition, on one actor-owned object. Unproven
// anchors stay absent.
void attach_item_state(ByteView raw, const XRayFormatSpec& spec, XRayObject& object);

}  // namespace tarvelle
