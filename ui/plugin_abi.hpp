#pragma once
// The C ABI between the executables (`tarvelle`, `tarvelle-cli`) and the Qt plugin
// ui/libtarvelle_ui.so, and how they open it. No Qt here.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/dynamic_library.hpp"
#include "core/base/errors.hpp"

#ifdef _WIN32
#define TARVELLE_UI_EXPORT extern "C" __declspec(dllexport)
#else
#define TARVELLE_UI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace tarvelle {

// Runs the desktop editor. `argv[0]` is the program path, the rest are the command-line arguments
// (so that Qt's own options reach Qt). Returns the event loop's result.
using UiRunFunction = int (*)(int argc, char** argv);
inline constexpr const char* UI_RUN_SYMBOL = "tarvelle_ui_run";
inline constexpr const char* UI_PLUGIN_DIR = "ui";

// Receives bytes the plugin hands back; they are valid during the call only.
using UiBytesSink = void (*)(void* context, const char* data, std::size_t size);
// Renders the icon the inventory shows for an item. `request` is a JSON object: "release",
// "game_dir" (optional), "key", "size". On success the PNG goes to `png` and a JSON object
// describing it ("width", "height", "origin", "catalog") to `info`, and 0 is returned; on failure
// one line of text goes to `error` and 1 is returned.
using UiIconFunction = int (*)(const char* request, UiBytesSink png, UiBytesSink info, UiBytesSink error,
                               void* context);
inline constexpr const char* UI_ICON_SYMBOL = "tarvelle_ui_icon";

// Loads the plugin under `root`/ui (it stays loaded for the life of the process: the event loop
// runs inside it) and returns its exported symbol; throws LibraryLoadError with the reason.
template <typename Function>
[[nodiscard]] Function load_ui_function(const std::filesystem::path& root, const char* name) {
    static std::shared_ptr<DynamicLibrary> plugin;
    plugin = DynamicLibrary::open(root / UI_PLUGIN_DIR / library_file_name("tarvelle_ui"));
    void* symbol = plugin->symbol(name);
    if (symbol == nullptr) {
        throw LibraryLoadError(plugin->path().string() + ": нет функции " + name);
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace tarvelle
