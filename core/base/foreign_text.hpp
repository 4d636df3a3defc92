#pragma once
// Text written by the games and their tools: UTF-8, or the Windows-1251 code page of the Russian
// editions.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelle {

// UTF-8 (a byte-order mark dropped), else Windows-1251 turned into UTF-8; none when the bytes are
// neither.
[[nodiscard]] std::optional<std::string> decode_foreign_text(std::string_view bytes);

}  // namespace tarvelle
