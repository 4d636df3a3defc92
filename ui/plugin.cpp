// The plugin's entry: the desktop mode from the Qt application onwards.

#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <optional>

#include "core/base/runtime.hpp"
#include "ui/command_line.hpp"
#include "ui/main_window.hpp"
#include "ui/plugin_abi.hpp"
#include "ui/qt_paths.hpp"
#include "ui/window_icon.hpp"

TARVELLE_UI_EXPORT int tarvelle_ui_run(int argc, char** argv) {
    using namespace tarvelle;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelle"));

    std::optional<std::filesystem::path> appdir;
    if (const char* value = std::getenv("APPDIR")) {
        appdir = std::filesystem::path(value);
    }
    const auto roots =
        icon_resource_roots(single_file_resource_root(appdir, executable_path()), program_root());
    if (const auto icon = find_window_icon(roots)) {
        QApplication::setWindowIcon(QIcon(qt_path(*icon)));
    }

    MainWindow window;
    window.show();
    if (const auto path = save_argument(QCoreApplication::arguments())) {
        window._start_inspect(*path);
    }
    return QApplication::exec();
}

static_assert(std::is_same_v<decltype(&tarvelle_ui_run), tarvelle::UiRunFunction>);
