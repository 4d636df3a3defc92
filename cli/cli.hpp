#pragma once
// tarvelle-cli: inspect, edit, list backups and restore from the command line, through the same
// EditorService as the desktop program. Every result is one JSON document on standard output;
// a failure is one line "{type name}: {message}" on standard error with exit code 1, a usage
// error exits with 2.

#include <ostream>
#include <string>
#include <vector>

namespace tarvelle::cli {

// `args` without the program name.
[[nodiscard]] int run(std::vector<std::string> args, std::ostream& out, std::ostream& err);

}  // namespace tarvelle::cli
