#pragma once
// The one registry value the editor reads: where the current user's Steam client lives.

#include <optional>
#include <string>

namespace tarvelle {

// SteamPath under HKEY_CURRENT_USER\Software\Valve\Steam; none where there is no Windows registry,
// when the key or the value cannot be read, or when the value is not a text or is blank.
[[nodiscard]] std::optional<std::string> read_registry_steam_path();

}  // namespace tarvelle
