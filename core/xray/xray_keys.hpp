#pragma once
// What an object's section key tells: whether it is the actor, and which serializer family an item
// key implies. Keys are compared without regard to ASCII case.

#include <string>
#include <string_view>

namespace tarvelle {

[[nodiscard]] bool is_actor_key(std::string_view name);

// The serializer family an item key implies: ammo, torch, pda, detector, outfit, weapon,
// weapon_shotgun, weapon_wgl, weapon_magazined or base.
[[nodiscard]] std::string inferred_serialization_family(std::string_view name);

}  // namespace tarvelle
