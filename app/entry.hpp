#pragma once
// The process entry: usage text, diagnostic report, or the desktop editor.

#include <optional>
#include <string>
#include <vector>

namespace tarvelle {

// `argv` without the program name; when absent, the process arguments are used. Returns the exit code.
int main(std::optional<std::vector<std::string>> argv = std::nullopt);

// The diagnostic mode; same argument convention.
int diagnostic_main(std::optional<std::vector<std::string>> argv = std::nullopt);

}  // namespace tarvelle
