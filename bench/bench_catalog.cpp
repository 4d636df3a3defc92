// Reading Call of Pripyat's catalog from a loose install of its real configuration files, against
// the floor: reading the same files, decoding them and parsing each once (XML through pugixml, LTX
// through our parser). Both cold (the files dropped from the page cache before every run, a fresh
// reader) and warm. Target: catalog / floor <= 1.5.
// The game files are found at $TARVELLE_GAMEDATA, else at ../shared/gamedata beside the sources.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "core/base/small_files.hpp"
#include "core/catalog/xray_catalog.hpp"
#include "core/catalog/xray_localization.hpp"
#include "core/catalog/xray_ltx.hpp"
#include "core/model/releases.hpp"

namespace {

namespace fs = std::filesystem;

fs::path game_configs() {
    if (const char* dir = std::getenv("TARVELLE_GAMEDATA"); dir != nullptr && *dir != '\0') {
        return fs::path(dir) / "cop" / "configs";
    }
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "gamedata" / "cop" /
           "configs";
}

// A temporary install (<tmp>/gamedata/configs) copied from the real files, removed at exit.
struct Install {
    fs::path root;
    std::vector<fs::path> ltx;
    std::vector<fs::path> xml;

    Install() {
        std::string pattern = (fs::temp_directory_path() / "tarvelle-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root = pattern;
        fs::create_directories(root / "gamedata");
        fs::copy(game_configs(), root / "gamedata" / "configs", fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(root / "gamedata")) {
            const std::string name = entry.path().generic_string();
            if (entry.is_regular_file() && name.ends_with(".ltx")) {
                ltx.push_back(entry.path());
            } else if (entry.is_regular_file() && name.ends_with(".xml") &&
                       name.find("/gamedata/configs/text/") != std::string::npos) {
                xml.push_back(entry.path());
            }
        }
    }
    ~Install() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Out of the page cache, as after a reboot, as far as an unprivileged process can ask.
    void drop_cache() const {
        for (const auto* list : {&ltx, &xml}) {
            for (const fs::path& path : *list) {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::fdatasync(fd);
                    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                    ::close(fd);
                }
            }
        }
    }
};

const Install& install() {
    static const Install instance;
    return instance;
}

std::size_t floor_pass() {
    std::size_t work = 0;
    for (const fs::path& path : install().ltx) {
        if (const auto bytes = tarvelle::read_small_file(path)) {
            work += tarvelle::parse_ltx(tarvelle::decode_xray_text(*bytes), path.string()).size();
        }
    }
    for (const fs::path& path : install().xml) {
        if (const auto bytes = tarvelle::read_small_file(path)) {
            const auto text = tarvelle::string_table_text(*bytes);
            pugi::xml_document document;
            const auto parsed = document.load_buffer(
                text->data(), text->size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
            work += parsed ? 1 : 0;
        }
    }
    return work;
}

std::size_t catalog_pass() {
    tarvelle::XRayCatalogProvider reader(
        {.archives = [](const fs::path&) { return std::vector<tarvelle::XRayPackedFile>{}; }});
    const auto items = reader.load(tarvelle::release_by_id("stalker-cop"), install().root);
    return items ? items->items().size() : 0;
}

template <std::size_t (*Pass)()>
void run(benchmark::State& state, bool cold) {
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            install().drop_cache();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(Pass());
    }
}

void BM_FloorCold(benchmark::State& state) {
    run<floor_pass>(state, true);
}
void BM_FloorWarm(benchmark::State& state) {
    run<floor_pass>(state, false);
}
void BM_CatalogCold(benchmark::State& state) {
    run<catalog_pass>(state, true);
}
void BM_CatalogWarm(benchmark::State& state) {
    run<catalog_pass>(state, false);
}

BENCHMARK(BM_FloorCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void summary(const tarvelle::bench::Times& times) {
    std::printf("Call of Pripyat, %zu LTX and %zu XML files:\n", install().ltx.size(), install().xml.size());
    for (const char* kind : {"Cold", "Warm"}) {
        const auto floor = times.of(std::string("BM_Floor") + kind);
        const auto catalog = times.of(std::string("BM_Catalog") + kind);
        if (floor.real > 0) {
            std::printf("  %s: catalog %.1f ms / floor %.1f ms = %.2f wall, %.2f CPU (target <= 1.5)\n", kind,
                        catalog.real, floor.real, catalog.real / floor.real, catalog.cpu / floor.cpu);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!fs::is_directory(game_configs())) {
        std::fprintf(stderr, "The games' configuration files are not at %s\n",
                     game_configs().string().c_str());
        return 1;
    }
    return tarvelle::bench::run_benchmarks(argc, argv, summary);
}
