#pragma once
// The C ABI between the `tarvelle` executable and the Qt plugin ui/libtarvelle_ui.so. No Qt here.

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

}  // namespace tarvelle
