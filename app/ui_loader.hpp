#pragma once
// Finding the Qt side at run time, so that the executable itself never depends on Qt.

#include <filesystem>
#include <string>
#include <string_view>

#include "ui/plugin_abi.hpp"

namespace tarvelle {

// The command that installs what the desktop interface needs at run time.
extern const std::string_view UI_INSTALL_COMMAND;

// Loads the plugin under `root`/ui and returns its entry; throws with the loader's reason.
[[nodiscard]] UiRunFunction load_ui_plugin(const std::filesystem::path& root);

// The version of the Qt libraries the program uses: "missing" when there are none,
// "bundled" when they load but do not tell their version.
[[nodiscard]] std::string probe_qt_version(const std::filesystem::path& root);

}  // namespace tarvelle
