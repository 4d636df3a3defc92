#pragma once
// The anchors a full parse proves for the objects the actor carries.

#include <cstddef>
#include <span>

#include "core/xray/xray_save.hpp"

namespace tarvelle {

// In a fixed order; each step proves its anchor or leaves the object as it is: placement and
// condition (the item state codecs) first, then upgrades, then ammo.
// `carried` holds the positions in `save.objects` of the actor's items.
void attach_anchors(XRaySave& save, std::span<const std::size_t> carried);

}  // namespace tarvelle
