/*
 * Finds the game configuration files through a folder path fixed at compile time, answering
 * nullopt when it is absent so that tests can skip.
 */
#include "tests/support/game_data.hpp"

#include <string>

namespace tarvelle::test {

std::optional<std::filesystem::path> game_data_dir() {
    const std::filesystem::path dir{TARVELLE_TEST_GAMEDATA_DIR};
    std::error_code error;
    // The error_code overload makes an unreadable path count as missing instead of throwing.
    if (dir.empty() || !std::filesystem::is_directory(dir, error)) {
        return std::nullopt;
    }
    return dir;
}

std::optional<std::filesystem::path> game_config_dir(std::string_view game) {
    const auto dir = game_data_dir();
    if (!dir) {
        return std::nullopt;
    }
    const std::string folder = game == "soc" ? "config" : "configs";
    return *dir / std::string(game) / folder;
}

}  // namespace tarvelle::test
