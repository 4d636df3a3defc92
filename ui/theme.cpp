/*
 * Builds the application stylesheet from rule templates and applies it together with a style and a
 * palette. chrome_directory picks the image directory; stylesheet expands the base rules and
 * appends the textured rules whose images are all usable; apply_theme installs the result once per
 * application object. Placeholders are resolved by expand, first from the map it is given and then
 * from COLORS. The order of the blocks matters: between selectors of equal weight the later rule
 * wins, which is how the textured rules override the flat ones.
 */
#include "ui/theme.hpp"

#include <QFile>
#include <QPalette>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>

#include "core/base/runtime.hpp"
#include "ui/window_icon.hpp"

namespace tarvelle {

namespace {

namespace fs = std::filesystem;

// Kept as a dynamic property on the application object rather than in a static variable, so the
// mark disappears with that object and a new application is themed afresh.
constexpr const char* THEME_APPLIED_PROPERTY = "tarvelleThemeApplied";

// `@name` stands for a colour of COLORS or, in the chrome rules, for an image's quoted path.
constexpr std::string_view BASE_RULES = R"css(
QWidget { background-color: @bg_base; color: @text; font-family: "Segoe UI", "Noto Sans", sans-serif; font-size: 13px; }
QMainWindow, #appRoot { background-color: @bg_base; }
#metricCard QLabel, QGroupBox QLabel, #titleBar QLabel, #metaBar QLabel, #sidebar QLabel { background: transparent; }
#launcher { background-color: #090A08; }
#launcherHeader { background-color: @bg_panel; border: 1px solid @border; }
QLabel#launcherBrand { background: transparent; color: @olive; font-family: @condensed; font-size: 22px; font-weight: 800; letter-spacing: 1px; }
QLabel#launcherTitle { background: transparent; color: @text; font-family: @condensed; font-size: 16px; font-weight: 700; letter-spacing: 1.4px; }
QLabel#launcherSubtitle, QLabel#launcherPanelHint { background: transparent; color: @text_secondary; font-size: 11px; }
#launcherGamesPanel, #launcherSavesPanel { background-color: @bg_panel; border: 1px solid @border; }
QLabel#launcherPanelHeading { background: transparent; color: @olive; font-family: @monospace; font-size: 11px; font-weight: 700; letter-spacing: 0.8px; }
QListView#launcherGameList { background-color: @bg_base; border: 1px solid @border_subtle; outline: 0; }
QListView#launcherGameList::item { border-bottom: 1px solid @border_subtle; color: @text_secondary; padding: 13px 10px; }
QListView#launcherGameList::item:hover { background-color: @bg_hover; color: @text; }
QListView#launcherGameList::item:selected { background-color: @bg_elevated; border-left: 3px solid @olive; color: @olive; }
QTableView#launcherSaveTable { background-color: @bg_base; border: 1px solid @border_subtle; gridline-color: @border_subtle; outline: 0; }
QLabel#launcherStatus { background: transparent; color: @text_secondary; padding-top: 3px; padding-bottom: 3px; }
QLabel#launcherPathCount { background: transparent; color: @olive_dim; font-family: @monospace; font-size: 10px; }
QPushButton#launcherPrimaryButton { color: #1A180F; background-color: @olive; border-color: @olive; font-weight: 700; }
QPushButton#launcherPrimaryButton:hover { background-color: #E0B457; border-color: #E0B457; }
QPushButton#launcherSecondaryButton, QPushButton#launcherCloudButton, QPushButton#launcherOpenButton, QPushButton#launcherBackButton { color: @olive; border-color: @olive_dim; }
QPushButton#launcherBackButton { padding: 5px 10px; }
#titleBar { background-color: @bg_panel; border-bottom: 1px solid @border; }
QLabel#appTitle { background: transparent; color: @text; font-size: 18px; font-weight: 700; letter-spacing: 0.4px; }
QLabel#versionBadge, QLabel#sourceBadge, QLabel#integrityBadge, QLabel#formatBadge { background-color: @bg_elevated; border: 1px solid @border; border-radius: 4px; color: @text_secondary; padding: 4px 8px; font-family: @monospace; font-size: 11px; font-weight: 600; }
QLabel#versionBadge { color: @olive; border-color: @olive_dim; }
QLabel#sourceBadge { color: @olive; }
QLabel#integrityBadge { color: @success; }
QLabel#formatBadge { color: @text_secondary; }
#metaBar { background-color: @bg_panel; border-bottom: 1px solid @border_subtle; }
QLabel#metaFilename { background: transparent; color: @text; font-size: 14px; font-weight: 600; }
QLabel#metaDetails { background: transparent; color: @text_secondary; font-family: @monospace; font-size: 11px; }
#sidebar { background-color: @bg_panel; border: 1px solid @border_subtle; border-radius: 6px; }
QLabel#sidebarHeading, QLabel#sidebarStatus { background: transparent; color: @text_secondary; font-family: @monospace; font-size: 10px; letter-spacing: 0.5px; }
QLabel#sidebarHeading { color: @olive; font-weight: 700; }
QPushButton#navButton { background: transparent; border: 1px solid transparent; border-radius: 4px; color: @text_secondary; padding: 9px 10px; text-align: left; }
QPushButton#navButton:hover { background-color: @bg_hover; color: @text; border-color: @border; }
QPushButton#navButton:checked { background-color: @bg_elevated; border-color: @olive_dim; color: @olive; font-weight: 600; }
#contentPanel { background-color: @bg_panel; border: 1px solid @border_subtle; border-radius: 6px; }
QTabWidget::pane { background-color: @bg_panel; border: none; }
#metricCard { background-color: @bg_elevated; border: 1px solid @border; border-radius: 5px; }
QLabel#metricCaption { background: transparent; color: @text_secondary; font-size: 11px; text-transform: uppercase; }
QLabel#metricValue { background: transparent; color: @text; font-family: @monospace; font-size: 19px; font-weight: 700; }
QGroupBox { background-color: @bg_panel; border: 1px solid @border_subtle; border-radius: 5px; margin-top: 12px; padding: 12px 10px 8px 10px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0 5px; background-color: @bg_panel; color: @olive; }
QLabel#statusLabel { background-color: @bg_elevated; border: 1px solid @border_subtle; border-radius: 4px; color: @text_secondary; padding: 6px 9px; }
QLabel#errorLabel { background-color: #2A1B1A; border: 1px solid @error; border-radius: 4px; color: #F0B0A4; padding: 7px 9px; }
QPushButton { background-color: @bg_elevated; border: 1px solid @border; border-radius: 4px; color: @text; padding: 7px 12px; }
QPushButton:hover { background-color: @bg_hover; border-color: @border_focus; }
QPushButton:pressed { background-color: @olive_dim; color: @bg_base; }
QPushButton:disabled { background-color: @bg_panel; color: @text_disabled; border-color: @border_subtle; }
QPushButton#supportButton { background-color: @bg_elevated; border: 1px solid @rust; color: #D8BA8C; font-family: @condensed; font-size: 12px; padding: 5px 10px; }
QPushButton#supportButton:hover { background-color: @bg_hover; border-color: #FFD23F; color: #FFD23F; }
QDialog#supportDialog { background-color: @bg_panel; border: 1px solid @rust; }
QLabel#supportTitle { background: transparent; color: #FFD23F; font-family: @condensed; font-size: 18px; font-weight: 700; letter-spacing: 0.5px; }
QLabel#supportIntro { color: @text_secondary; }
QLabel#supportMethod { background: transparent; color: #D4A64B; font-family: @condensed; font-size: 14px; font-weight: 700; }
QLabel#supportDetail { background: transparent; color: @text_secondary; font-size: 12px; }
QLineEdit#supportValue { background-color: @bg_base; border: 1px solid @rust; color: #D8BA8C; font-family: @monospace; padding: 6px 8px; }
QPushButton#supportCopyButton, QPushButton#supportCloseButton { border-color: @rust; color: #E3C7B2; padding: 6px 10px; }
QPushButton#supportCopyButton:hover, QPushButton#supportCloseButton:hover { border-color: #FFD23F; color: #FFD23F; }
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox { background-color: @bg_base; border: 1px solid @border; border-radius: 4px; color: @text; padding: 6px 8px; selection-background-color: @olive_dim; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus { border-color: @border_focus; }
QTableView, QTableWidget, QListView { background-color: @bg_base; alternate-background-color: @bg_panel; border: 1px solid @border_subtle; gridline-color: @border_subtle; selection-background-color: @olive_dim; selection-color: @text; }
QHeaderView::section { background-color: @bg_elevated; border: none; border-bottom: 1px solid @border; color: @text_secondary; font-size: 11px; font-weight: 600; padding: 7px 6px; }
QScrollBar:vertical { background-color: @bg_panel; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background-color: @border; border-radius: 4px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background-color: @olive_dim; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }
QProgressBar { background-color: @bg_base; border: 1px solid @border; border-radius: 4px; color: @text; text-align: center; }
QProgressBar::chunk { background-color: @olive_dim; border-radius: 3px; }
QToolTip { background-color: @bg_elevated; border: 1px solid @border_focus; color: @text; }
)css";

// Goes after BASE_RULES so that selectors of equal weight take these values. In border-image the
// four numbers are cuts in the source image, while border-width is the thickness at which the cut
// edges are drawn. The navButton rules set border-image to none because the general QPushButton
// rule would otherwise put the button texture on them. An image placeholder used here must be
// listed in FRAME_IMAGES, or expand takes it for a colour and throws.
constexpr std::string_view CHROME_RULES = R"css(
#sidebar, #contentPanel, #launcherHeader, #launcherGamesPanel, #launcherSavesPanel { border-image: url(@frame) 32 32 32 32 stretch stretch; border-width: 14px; border-radius: 0; background-color: @bg_panel; }
QPushButton { border-image: url(@button) 0 8 0 8 stretch stretch; border-width: 0 8px; border-radius: 0; background: transparent; color: #ECDFC2; padding: 7px 16px; min-height: 24px; }
QPushButton:hover { border-image: url(@button_hover) 0 8 0 8 stretch stretch; color: #FFE7A6; }
QPushButton:pressed { border-image: url(@button_press) 0 8 0 8 stretch stretch; color: #FFFFFF; }
QPushButton:disabled { border-image: url(@button_disabled) 0 8 0 8 stretch stretch; color: @text_disabled; }
QPushButton#navButton { border-image: none; border: 1px solid transparent; background: transparent; min-height: 0; }
QPushButton#navButton:checked { border-image: none; border: 1px solid @olive_dim; background-color: @bg_elevated; }
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox { border-image: url(@frame_thin) 10 10 10 10 stretch stretch; border-width: 8px; border-radius: 0; background-color: @bg_base; color: @text; padding: 3px 8px; selection-background-color: @olive_dim; }
QComboBox QAbstractItemView { background-color: @bg_elevated; border: 1px solid @border; selection-background-color: @olive_dim; selection-color: @bg_base; }
QScrollBar:vertical { background-color: @bg_base; width: 14px; margin: 0; border: 1px solid @border_subtle; }
QScrollBar::handle:vertical { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 @border, stop: 0.5 @olive_dim, stop: 1 @border); min-height: 24px; border: 1px solid @border; }
QScrollBar::handle:vertical:hover { background: @olive_dim; }
QScrollBar:horizontal { background-color: @bg_base; height: 14px; margin: 0; border: 1px solid @border_subtle; }
QScrollBar::handle:horizontal { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 @border, stop: 0.5 @olive_dim, stop: 1 @border); min-width: 24px; border: 1px solid @border; }
QScrollBar::handle:horizontal:hover { background: @olive_dim; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)css";

// Kept out of CHROME_RULES so that a pack with the frames but without the check box images still
// gets its textured panels, buttons and fields. Its placeholders are just the two names in
// CHECK_IMAGES.
constexpr std::string_view CHECK_RULES = R"css(
QCheckBox::indicator { width: 18px; height: 18px; border-image: url(@check_off) 6 6 6 6 stretch stretch; border-width: 6px; }
QCheckBox::indicator:checked { border-image: url(@check_on) 6 6 6 6 stretch stretch; }
)css";

// Each entry is both the placeholder in CHROME_RULES and the file name without ".png". stylesheet
// compares the number of images found with the length of this array, so the entries must be
// distinct: a repeated one would collapse in the map and the counts could not match.
constexpr std::array<const char*, 6> FRAME_IMAGES = {"frame",        "frame_thin",   "button",
                                                     "button_hover", "button_press", "button_disabled"};
// Tested as a pair of its own, after the frame images; one without the other leaves the check
// boxes to the style.
constexpr std::array<const char*, 2> CHECK_IMAGES = {"check_off", "check_on"};

using Substitutions = std::map<std::string, std::string, std::less<>>;

// Font families are not colours, so they reach expand through its map of extra names. The quotes
// belong to the values, since family names with spaces stand in the rules as they are written
// here.
Substitutions font_lists() {
    return {{"condensed", R"("DejaVu Sans Condensed", "Arial Narrow", sans-serif)"},
            {"monospace", R"("JetBrains Mono", "Cascadia Mono", monospace)"}};
}

// Digits and capitals end a name. A colour called "rust2" would be read as "rust" followed by a
// literal 2, so new names in COLORS or the image lists have to keep to lower-case letters and
// underscores.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || c == '_';
}

// Every `@name` replaced; an unknown name is a fault in the rules above, not in the user's files.
std::string expand(std::string_view rules, const Substitutions& extra) {
    std::string out;
    // Values such as image paths are often longer than their placeholders. The doubled size is
    // just an estimate; text that outgrows it costs a reallocation.
    out.reserve(rules.size() * 2);
    for (std::size_t at = 0; at < rules.size();) {
        if (rules[at] != '@') {
            out += rules[at++];
            continue;
        }
        // The name is read as far as it goes, so `@frame_thin` is not taken for `@frame` with
        // "_thin" behind it. In "url(@button_hover)" the sign is at 4, the scan stops at the
        // parenthesis at 17, and the name is the 12 characters from 5.
        std::size_t end = at + 1;
        while (end < rules.size() && is_name_char(rules[end])) {
            ++end;
        }
        const auto name = rules.substr(at + 1, end - at - 1);
        // The map is asked first, so an entry there hides a colour of the same name. Its
        // transparent comparison lets the string_view be looked up without building a string.
        if (const auto found = extra.find(name); found != extra.end()) {
            out += found->second;
        } else {
            // Throws std::out_of_range for a name that is not in COLORS, which includes the empty
            // name after a lone `@`. Nothing here catches it, so it passes through stylesheet to
            // the caller.
            out += theme_color(name);
        }
        // Scanning goes on in the rules, not in the text just inserted, so an `@` inside an image
        // path is left as it is.
        at = end;
    }
    return out;
}

// The path as Qt names it, with forward slashes; none when Qt's name would not lead back to the
// same file.
std::optional<QString> qt_path(const fs::path& path) {
#ifdef _WIN32
    // Native paths are wide strings on Windows, so they go to Qt without passing through a byte
    // encoding.
    return QString::fromStdWString(path.generic_wstring());
#else
    // Elsewhere a file name is a run of bytes that need not be valid text. Decoding replaces what
    // it cannot read, so the name is encoded again and compared: if the bytes differ, Qt would
    // look for another file, and the path is refused.
    const std::string bytes = path.generic_string();
    const QString name = QFile::decodeName(QByteArray::fromStdString(bytes));
    if (QFile::encodeName(name).toStdString() != bytes) {
        return std::nullopt;
    }
    return name;
#endif
}

// The path as a quoted stylesheet string. Unquoted, a space or a parenthesis in it makes Qt reject
// the whole stylesheet. Qt turns a backslash followed by hex digits into a character before it
// reads strings, so a backslash is written as two six-digit escapes, which become the escaped
// backslash `\\`. A line break cannot be written in a stylesheet string at all.
std::optional<std::string> css_string(const fs::path& path) {
    const auto name = qt_path(path);
    if (!name) {
        return std::nullopt;
    }
    QString out = QStringLiteral("\"");
    for (const QChar c : *name) {
        // Covers line feed and carriage return along with the other control characters and DEL. A
        // refused path makes its image count as absent, so one such character in the directory
        // name leaves the interface with the flat rules.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return std::nullopt;
        }
        if (c == u'\\') {
            // All six digits are written because an escape takes up to six: after a shorter one, a
            // following letter such as the b in `a\b` would be read as another hex digit. That
            // path comes out as `a\00005c\00005cb`.
            out += QStringLiteral("\\00005c\\00005c");
        } else if (c == u'"') {
            // A bare quote would end the string early and leave the rest of the path as stray
            // stylesheet text.
            out += QStringLiteral("\\\"");
        } else {
            out += c;
        }
    }
    out += u'"';
    return out.toStdString();
}

// Each image of `names` that is a regular file and can be written in a stylesheet.
Substitutions usable_images(const fs::path& dir, const auto& names) {
    Substitutions images;
    std::error_code error;
    // A relative path in the stylesheet would depend on the current directory at the moment Qt
    // opens the image. Failure to make it absolute yields an empty map, which the caller treats as
    // a pack without images.
    const auto absolute = fs::absolute(dir, error);
    if (error) {
        return images;
    }
    for (const char* name : names) {
        const auto file = absolute / (std::string(name) + ".png");
        // With the error_code overload, a file that cannot be examined counts as absent instead of
        // raising an exception.
        if (!fs::is_regular_file(file, error)) {
            continue;
        }
        // An image whose path cannot be written is left out without a message; the caller notices
        // it by the size of the map.
        if (auto text = css_string(file)) {
            images.emplace(name, std::move(*text));
        }
    }
    return images;
}

// Takes the value with its explicit length, because a string_view does not promise a terminating
// null. An unknown name throws, as in theme_color.
QColor color(std::string_view name) {
    const auto value = theme_color(name);
    return QColor(QLatin1String(value.data(), static_cast<qsizetype>(value.size())));
}

}  // namespace

// The unpacked directory wins when it exists, even if images are missing from it; the two places
// are not merged. The fallback is returned without a check, which is enough because stylesheet
// copes with a directory that is not there.
fs::path chrome_directory(const std::optional<fs::path>& unpacked_root, const fs::path& program_root) {
    const fs::path relative = fs::path("assets") / "chrome" / "xray";
    if (unpacked_root) {
        std::error_code error;
        // A directory that cannot be examined is treated like a missing one, and the search moves
        // on to the program's root.
        if (fs::is_directory(*unpacked_root / relative, error)) {
            return *unpacked_root / relative;
        }
    }
    return program_root / relative;
}

// APPDIR is the variable an AppImage sets to its mount point. When it is set but empty, the
// optional holds an empty path rather than nothing, so single_file_resource_root has to tell the
// two apart if it matters.
fs::path chrome_directory() {
    std::optional<fs::path> appdir;
    if (const char* value = std::getenv("APPDIR")) {
        appdir = fs::path(value);
    }
    return chrome_directory(single_file_resource_root(appdir, executable_path()), program_root());
}

// Each textured block is all or nothing, since a rule naming an absent image would leave a mixture
// of textured and flat widgets. With five of the six frame images the sizes are 5 and 6, so the
// result is the base rules alone and the check box images are not even looked for.
QString stylesheet(const std::optional<fs::path>& chrome_dir) {
    const auto fonts = font_lists();
    std::string css = expand(BASE_RULES, fonts);
    if (chrome_dir) {
        auto images = usable_images(*chrome_dir, FRAME_IMAGES);
        if (images.size() == FRAME_IMAGES.size()) {
            // Has to come after the size comparison: the two font lists would raise a full set
            // from 6 to 8. They are added so that the chrome rules can use the same font names as
            // the base rules; insert leaves an existing image entry alone.
            images.insert(fonts.begin(), fonts.end());
            css += expand(CHROME_RULES, images);
            // Nested in the frame test, so textured check boxes do not appear on an otherwise flat
            // interface.
            const auto checks = usable_images(*chrome_dir, CHECK_IMAGES);
            if (checks.size() == CHECK_IMAGES.size()) {
                css += expand(CHECK_RULES, checks);
            }
        }
    }
    return QString::fromStdString(css);
}

// A path is passed on here whether or not the directory exists; a missing one gives the same text
// as passing no directory.
QString stylesheet() {
    return stylesheet(chrome_directory());
}

// Meant for the GUI thread, as it changes the style, palette and stylesheet of the whole
// application. A second call on the same object returns at once, so images added later are not
// picked up.
void apply_theme(QApplication* application) {
    if (application == nullptr || application->property(THEME_APPLIED_PROPERTY).toBool()) {
        return;
    }
    // Set before the palette, because a change of style can replace the application's palette
    // colours. Fusion takes its colours from the palette, where a native style may draw with the
    // system's own.
    QApplication::setStyle(QStringLiteral("Fusion"));

    // Covers what is painted without a matching stylesheet rule. setColor without a group fills
    // the active, inactive and disabled groups alike, so the dimmer text of disabled buttons comes
    // from the stylesheet and not from here.
    QPalette palette;
    palette.setColor(QPalette::Window, color("bg_base"));
    palette.setColor(QPalette::Base, color("bg_base"));
    palette.setColor(QPalette::AlternateBase, color("bg_panel"));
    palette.setColor(QPalette::WindowText, color("text"));
    palette.setColor(QPalette::Text, color("text"));
    palette.setColor(QPalette::Button, color("bg_elevated"));
    palette.setColor(QPalette::ButtonText, color("text"));
    palette.setColor(QPalette::Highlight, color("olive_dim"));
    palette.setColor(QPalette::HighlightedText, color("text"));
    QApplication::setPalette(palette);

    application->setStyleSheet(stylesheet());
    // Marked last: if building the stylesheet throws, the property stays unset and a later call
    // goes through all the steps again.
    application->setProperty(THEME_APPLIED_PROPERTY, true);
}

}  // namespace tarvelle
