#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "core/base/buffers.hpp"
#include "core/cloud/steam_backend.hpp"
#include "core/xray/xray_container.hpp"

int main(int argc, char** argv) {
    // Before any thread exists: the Steam library reads these, and setenv is not thread-safe.
    tarvelle::prepare_steam_environment();
    tarvelle::reserve_heap_in_huge_pages(std::size_t{128} << 20);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // One command per process: every step of it reuses the large buffers an earlier step freed.
    const tarvelle::BufferScope buffers;
    // An edit inspects its file before preparing it: the one decode serves both.
    const tarvelle::XRayDecodeScope decoded;
    return tarvelle::cli::run(std::move(args), std::cout, std::cerr);
}
