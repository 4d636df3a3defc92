#pragma once
// Reading the small text files of other programs (Steam's library and manifest files, a game's
// configuration, the settings file) without trusting them: only a regular file is opened, never a
// FIFO or a device, and nothing larger than the limit is read. Their text arrives in the encodings
// those programs write: UTF-8 or, from older Windows software, Windows-1251 or Windows-1252.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelle {

inline constexpr std::size_t MAX_TEXT_FILE_SIZE = std::size_t{4} << 20;

// The file's bytes; none when it is not a regular file, is larger than the limit or cannot be read.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                                         std::size_t limit = MAX_TEXT_FILE_SIZE);

// UTF-8 (a byte-order mark dropped), else Windows-1251 turned into UTF-8; none when the bytes are
// neither.
[[nodiscard]] std::optional<std::string> decode_foreign_text(std::string_view bytes);

// Windows-1251 turned into UTF-8; the one byte the code page leaves undefined (0x98) becomes U+FFFD.
[[nodiscard]] std::string windows1251_to_utf8(std::string_view bytes);

// Windows-1252 turned into UTF-8; none when a byte is one of the five the code page leaves undefined.
[[nodiscard]] std::optional<std::string> windows1252_to_utf8(std::string_view bytes);

// The text of Western software, always readable: a leading byte-order mark dropped, then UTF-8,
// else Windows-1252, else UTF-8 with every invalid sequence replaced.
[[nodiscard]] std::string decode_western_text(std::string_view bytes);

// decode_foreign_text, and when the bytes are neither, UTF-8 with every invalid sequence replaced:
// text that is always readable.
[[nodiscard]] std::string decode_foreign_text_lenient(std::string_view bytes);

}  // namespace tarvelle
