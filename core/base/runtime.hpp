#pragma once
// Facts about the running process and system.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvelle {

// Absolute path of the running executable.
[[nodiscard]] std::filesystem::path executable_path();

// The program's root directory: the one that holds `ui/`, i.e. the bundle the executable runs from.
[[nodiscard]] std::filesystem::path program_root();

// The operating system's own name ("Linux", "Windows").
[[nodiscard]] std::string system_name();

// The machine name as the system reports it ("x86_64", "AMD64").
[[nodiscard]] std::string machine_name();

// Short lower-case identifier of the platform: "linux" or "win32".
[[nodiscard]] std::string platform_id();

// The user's home directory: HOME (USERPROFILE on Windows), else the system's user database; none
// when neither names one.
[[nodiscard]] std::optional<std::filesystem::path> home_directory();

// "~" alone, or followed by "/" or "\", becomes the home directory; anything else, and every path
// while no home directory is known, is returned unchanged.
[[nodiscard]] std::filesystem::path expand_user(const std::filesystem::path& path);

// The process arguments without the program name.
[[nodiscard]] std::vector<std::string> process_arguments();

}  // namespace tarvelle
