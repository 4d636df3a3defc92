#pragma once
// `icon`: the icon the window shows for an item key, as a PNG file, drawn by the interface plugin
// (the same code the window paints with) so this program itself needs no Qt.

#include <nlohmann/json.hpp>
#include <string>

namespace tarvelle::cli {

struct IconArguments {
    std::string release{};
    // An install to read alone; empty: the shipped catalog with the installed games as donors.
    std::string game_dir{};
    int size = 30;
    std::string key{};
    // A new file: an existing one is never overwritten.
    std::string out{};
};

// Writes the PNG; returns what was written ("out", "width", "height", "origin", "catalog").
// SaveError when the plugin is missing, the catalog is not found or the file cannot be written.
[[nodiscard]] nlohmann::json icon_command(const IconArguments& arguments);

}  // namespace tarvelle::cli
