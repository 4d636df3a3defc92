#pragma once
// The real, unmodified configuration files of the three original games (kept beside the
// repository), and temporary installs made from them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvelle::test {

// The folder holding soc/config, cs/configs and cop/configs; none when this machine lacks it.
[[nodiscard]] std::optional<std::filesystem::path> game_data_dir();

// `game` is "soc", "cs" or "cop": its configuration folder ("config" or "configs") inside the
// game data folder. None when the data is missing.
[[nodiscard]] std::optional<std::filesystem::path> game_config_dir(std::string_view game);

}  // namespace tarvelle::test

// Skips the running test when the game data is missing, saying so.
#define TARVELLE_REQUIRE_GAME_DATA()                                                  \
    do {                                                                              \
        if (!::tarvelle::test::game_data_dir()) {                                     \
            GTEST_SKIP() << "the games' configuration files are not on this machine"; \
        }                                                                             \
    } while (false)
