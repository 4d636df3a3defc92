/*
 * Chains a small-file read and foreign-text decoding; a read that yields nothing skips the
 * decoding.
 */
#include "core/platform/text_files.hpp"

namespace tarvelle {

std::optional<std::string> read_foreign_text_file(const std::filesystem::path& path) {
    const auto bytes = read_small_file(path);
    if (!bytes) {
        return std::nullopt;
    }
    return decode_foreign_text(*bytes);
}

}  // namespace tarvelle
