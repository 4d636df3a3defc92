#pragma once
// The anchors a full parse proves for the objects the actor carries.

#include "core/xray/xray_save.hpp"

namespace tarvelle {

// In a fixed order; each step proves its anchor or leaves the object as it is: placement and
// condition (the item state codecs) first, then upgrades, then ammo.
void attach_anchors(XRaySave& save);

}  // namespace tarvelle
