#pragma once
// The X-Ray games' string tables: XML files of <string id="..."><text>...</text></string>, read as
// the game reads them. A "&" that starts no entity is text, a file may be a root-less fragment
// (the game pastes it into another table), and the encoding is the declared one (mostly
// windows-1251, which the XML parser cannot decode itself).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvelle {

// String id → text.
using XRayLocalization = std::unordered_map<std::string, std::string>;

// The table's bytes as UTF-8 text: a byte-order mark means UTF-8; a declared windows-1251 is
// converted; without a declaration (or one naming UTF-8) the bytes are decoded as configuration
// text is. Another declared encoding is left to the XML parser (none here).
[[nodiscard]] std::optional<std::string> string_table_text(std::string_view bytes);

// Adds the table's strings to `into` (a later text for an id replaces the earlier one); false,
// with nothing added, when the file is no well-formed XML document or fragment.
bool read_string_table(std::string_view bytes, XRayLocalization& into);

// Whether the install-relative path ("gamedata/configs/text/eng/st_items.xml") is in an English
// text folder, whose tables win over all others.
[[nodiscard]] bool is_preferred_text_path(std::string_view path);

struct XRayTextFile {
    std::string path;                                  // relative to the install root, "/" separators
    std::function<std::optional<std::string>()> read;  // its bytes; none when unreadable
};

// Every table in the given order, the others first and the English ones over them, so that an id
// the English tables lack still gets a text. Malformed files are skipped with a debug line.
[[nodiscard]] XRayLocalization localization_from_files(const std::vector<XRayTextFile>& files);

}  // namespace tarvelle
