#pragma once
// A game's or another program's text file read without trusting it (see core/base/small_files.hpp).

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/small_files.hpp"

namespace tarvelle {

// read_small_file, then decode_foreign_text.
[[nodiscard]] std::optional<std::string> read_foreign_text_file(const std::filesystem::path& path);

}  // namespace tarvelle
