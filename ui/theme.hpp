#pragma once
// The dark olive-and-rust look of the desktop interface: the Fusion style, an application palette
// and one application-wide stylesheet. Widgets opt into rules by their object names. Panels,
// buttons, fields and check boxes are drawn with nine-slice textures only when the chrome image
// pack beside the program is complete; without it the flat rules stand alone.

#include <QApplication>
#include <QString>
#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tarvelle {

struct ThemeColor {
    std::string_view name;
    std::string_view value;
};

inline constexpr std::array<ThemeColor, 16> COLORS = {{
    {"bg_base", "#0C0D0A"},
    {"bg_panel", "#15170F"},
    {"bg_elevated", "#1E2016"},
    {"bg_hover", "#2A2C1D"},
    {"border_subtle", "#2A2E20"},
    {"border", "#3B3D30"},
    {"border_focus", "#C69A3E"},
    {"olive", "#C69A3E"},
    {"olive_dim", "#7D6127"},
    {"rust", "#A9532F"},
    {"warning", "#C89A3E"},
    {"error", "#B8492B"},
    {"success", "#7E8F3E"},
    {"text", "#D8D2BE"},
    {"text_secondary", "#8E8974"},
    {"text_disabled", "#BEB397"},
}};

// A colour of COLORS by name; a name that is not there fails at compile time where the name is a
// constant, and throws std::out_of_range otherwise.
[[nodiscard]] constexpr std::string_view theme_color(std::string_view name) {
    for (const auto& color : COLORS) {
        if (color.name == name) {
            return color.value;
        }
    }
    throw std::out_of_range("no such theme colour");
}

// The unpacked single-file resources when they hold assets/chrome/xray, else assets/chrome/xray
// under the program's root.
[[nodiscard]] std::filesystem::path chrome_directory(
    const std::optional<std::filesystem::path>& unpacked_root, const std::filesystem::path& program_root);
// The same for the running program.
[[nodiscard]] std::filesystem::path chrome_directory();

// The base rules, then the chrome rules the images in `chrome_dir` allow (none without a directory).
[[nodiscard]] QString stylesheet(const std::optional<std::filesystem::path>& chrome_dir);
// The stylesheet for the running program's chrome directory.
[[nodiscard]] QString stylesheet();

// Style, palette and stylesheet, once per application object; nothing without one.
void apply_theme(QApplication* application);

}  // namespace tarvelle
