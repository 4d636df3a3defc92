#pragma once
// Reading the small text files of other programs (Steam's library and manifest files, a game's
// configuration, the settings file) without trusting them: only a regular file is opened, never a
// FIFO or a device, and nothing larger than MAX_TEXT_FILE_SIZE is read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/foreign_text.hpp"

namespace tarvelle {

inline constexpr std::size_t MAX_TEXT_FILE_SIZE = std::size_t{4} << 20;

// The file's bytes; none when it is not a regular file, is larger than the limit or cannot be read.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                                         std::size_t limit = MAX_TEXT_FILE_SIZE);

// read_small_file, then decode_foreign_text.
[[nodiscard]] std::optional<std::string> read_foreign_text_file(const std::filesystem::path& path);

}  // namespace tarvelle
