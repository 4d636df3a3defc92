#include "app/ui_loader.hpp"

#include "core/base/dynamic_library.hpp"
#include "core/base/errors.hpp"

namespace tarvelle {

#ifdef _WIN32
const std::string_view UI_INSTALL_COMMAND =
    "переустановите Tarvelle вместе с Qt 6 (Qt6Core, Qt6Gui, Qt6Widgets, Qt6Svg)";
namespace {
constexpr const char* QT_CORE_LIBRARY = "Qt6Core.dll";
}
#else
const std::string_view UI_INSTALL_COMMAND = "sudo apt-get install libqt6widgets6 libqt6svg6 qt6-qpa-plugins";
namespace {
constexpr const char* QT_CORE_LIBRARY = "libQt6Core.so.6";
}
#endif

UiRunFunction load_ui_plugin(const std::filesystem::path& root) {
    return load_ui_function<UiRunFunction>(root, UI_RUN_SYMBOL);
}

std::string probe_qt_version(const std::filesystem::path& root) {
    // The plugin brings the Qt it was built against (perhaps a bundled one); once it is loaded,
    // opening Qt Core by name finds that same library.
    try {
        (void)load_ui_plugin(root);
    } catch (const std::exception&) {
        // Qt may still be on the system without our plugin.
    }
    std::shared_ptr<DynamicLibrary> core;
    try {
        core = DynamicLibrary::open(QT_CORE_LIBRARY);
    } catch (const LibraryLoadError&) {
        return "missing";
    }
    using VersionFunction = const char* (*)();
    auto version = reinterpret_cast<VersionFunction>(core->symbol("qVersion"));
    const char* text = version != nullptr ? version() : nullptr;
    return text != nullptr && *text != '\0' ? std::string(text) : "bundled";
}

}  // namespace tarvelle
