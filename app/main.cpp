#include <string>
#include <vector>

#include "app/entry.hpp"
#include "core/cloud/steam_backend.hpp"

int main(int argc, char** argv) {
    // Before any thread exists: the Steam library reads these, and setenv is not thread-safe.
    tarvelle::prepare_steam_environment();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarvelle::main(std::move(args));
}
