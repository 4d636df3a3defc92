// Save-slot discovery over 200 candidate files in a fake Steam tree: S.T.A.L.K.E.R. 2 saves of
// 2 to 30 MiB and X-Ray saves of the three games, with screenshots and other files beside them, and
// most candidate directories missing, as on a real machine.
//
// Baselines in the same run: reading every candidate once into a fresh buffer, and listing the same
// directories with a status of each entry. A first discovery (a fresh detection cache) is set
// against the read, a repeated one (the cache warm) against the listing.
//
// First runs are measured with the files in the page cache ("cached:1", right after the game wrote
// them) and dropped from it ("cached:0", as after a reboot), each with a warm and a fresh heap:
// glibc keeps freed large blocks once it has seen them freed, so after the first file every "fresh"
// buffer is warm memory; "fresh_heap:1" fixes the mmap threshold, so that every large buffer is
// mapped and touched anew, as in the first search of a process.
//
// The S.T.A.L.K.E.R. 2 format has no cheaper test than its full detection, which checks the CRC-32,
// decodes the payload and counts the wallet anchors; the fixtures' stored-block decoder stands in
// for the Kraken decoder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/xray_bench_save.hpp"
#include "core/codecs/kraken_decoder.hpp"
#include "core/platform/save_discovery.hpp"
#include "core/platform/save_search.hpp"
#include "core/service/slot_detector.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace {

namespace fs = std::filesystem;
using tarvelle::Bytes;

constexpr int S2_SAVES = 40;
constexpr int XRAY_SAVES = 160;
constexpr std::size_t MIB = 1 << 20;

struct Tree {
    fs::path root;
    fs::path home;
    fs::path steam;
    std::vector<fs::path> candidates;
    std::uint64_t candidate_bytes = 0;
    std::map<std::string, int, std::less<>> expected_formats;
};

fs::path prefix_of(const Tree& tree, int app_id) {
    return tree.steam / "steamapps/compatdata" / std::to_string(app_id) / "pfx/drive_c";
}

// Where each release's saves can lie in the Proton prefix and the Steam library, existing or not.
std::vector<fs::path> tree_directories(const Tree& tree, std::string_view selector) {
    struct Release {
        std::string_view id;
        int app_id;
        std::vector<std::string> folders;  // profile folders, or Enhanced Edition save folders
        std::string install_dir;           // empty for an Enhanced Edition release
    };
    static const std::vector<Release> releases = {
        {"stalker-soc", 4500, {"stalker-shoc", "Stalker-SHOC"}, "STALKER Shadow of Chernobyl"},
        {"stalker-cs", 20510, {"Stalker-STCS"}, "STALKER Clear Sky"},
        {"stalker-cop",
         41700,
         {"S.T.A.L.K.E.R. - Call of Pripyat", "Stalker-COP"},
         "Stalker Call of Pripyat"},
        {"stalker-soc-ee", 2427410, {"STALKER Shadow of Chornobyl - EE"}, ""},
        {"stalker-cs-ee", 2427420, {"STALKER Clear Sky - EE"}, ""},
        {"stalker-cop-ee", 2427430, {"STALKER Call of Prypiat - EE", "STALKER Call of Pripyat - EE"}, ""},
    };
    std::vector<fs::path> out;
    if (selector == "stalker2") {
        const fs::path saved = prefix_of(tree, 1643320) / "users/steamuser/AppData/Local/Stalker2/Saved";
        for (const char* sub : {"SaveGames", "STEAM/SaveGames", "EOS/SaveGames", "GOG/SaveGames"}) {
            out.push_back(saved / sub);
        }
        return out;
    }
    for (const Release& release : releases) {
        if (release.id != selector) {
            continue;
        }
        const fs::path prefix = prefix_of(tree, release.app_id);
        for (const char* user : {"steamuser", "Public"}) {
            for (const std::string& folder : release.folders) {
                if (release.install_dir.empty()) {
                    out.push_back(prefix / "users" / user / "Saved Games" / folder / "STEAM/savedgames");
                    out.push_back(prefix / "users" / user / "Saved Games" / folder / "gog/savedgames");
                } else {
                    out.push_back(prefix / "users" / user / "Documents" / folder / "savedgames");
                }
            }
        }
        if (!release.install_dir.empty()) {
            for (const std::string& folder : release.folders) {
                out.push_back(prefix / "ProgramData/Documents" / folder / "savedgames");
            }
            out.push_back(tree.steam / "steamapps/common" / release.install_dir / "_appdata_/savedgames");
        }
    }
    return out;
}

// Where the search looks: the editor's own search of a Linux home with this Steam library, one
// search of the machine per discovery.
tarvelle::SearchPathsFunction search_paths(const Tree& tree) {
    auto search = std::make_shared<tarvelle::SaveSearch>(tarvelle::SearchContext{
        .system = "Linux", .environment = tarvelle::Environment{}, .home = tree.home});
    return [search](std::string_view selector) { return search->paths(selector); };
}

// Flushed to the disk, so that the page cache may drop the file's pages when asked to.
void write_file(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    written = written && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The app manifests and install directories that make the games installed in the library.
void install_games(const Tree& tree) {
    const std::pair<int, const char*> games[] = {{1643320, "S.T.A.L.K.E.R. 2 Heart of Chornobyl"},
                                                 {4500, "STALKER Shadow of Chernobyl"},
                                                 {20510, "STALKER Clear Sky"},
                                                 {41700, "Stalker Call of Pripyat"},
                                                 {2427430, "STALKER Call of Prypiat - Enhanced Edition"}};
    for (const auto& [app_id, name] : games) {
        const fs::path manifest = tree.steam / "steamapps" / fmt::format("appmanifest_{}.acf", app_id);
        const std::string text = fmt::format(
            "\"AppState\"\n{{\n\t\"appid\"\t\t\"{}\"\n\t\"installdir\"\t\t\"{}\"\n}}\n", app_id, name);
        fs::create_directories(tree.steam / "steamapps/common" / name);
        write_file(manifest, Bytes(text.begin(), text.end()));
    }
}

Bytes s2_save(std::size_t file_size, std::uint64_t seed) {
    const std::size_t core = tarvelle::test::S2SaveBuilder().payload().size();
    const std::size_t filler = file_size - core - file_size / (256 << 10) * 2 - 16;
    return tarvelle::test::S2SaveBuilder().filler(filler / 2, filler - filler / 2, seed).file();
}

Bytes xray_save(std::string_view release, int variant) {
    if (release == "stalker-cop") {
        return tarvelle::bench::make_xray_save(1000 + 700 * static_cast<std::size_t>(variant));
    }
    auto save = tarvelle::test::XRaySaveBuilder::for_release(release);
    const Bytes extra = tarvelle::test::realistic_payload((300 + 250 * variant) << 10, variant + 1);
    save.extra_chunks.emplace_back(0x1000 + variant, extra);
    return save.file(tarvelle::test::LzoLevel::lzo1x_1);
}

Tree build_tree() {
    Tree tree;
    std::string pattern = (fs::temp_directory_path() / "tarvelle-bench-discovery-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    tree.root = pattern;
    tree.home = tree.root / "home";
    tree.steam = tree.home / ".local/share/Steam";

    const auto add = [&tree](const fs::path& path, const Bytes& bytes, std::string_view format) {
        write_file(path, bytes);
        tree.candidates.push_back(path);
        tree.candidate_bytes += bytes.size();
        ++tree.expected_formats[std::string(format)];
    };
    install_games(tree);
    const fs::path s2_dir = tree_directories(tree, "stalker2").front();
    for (int i = 0; i < S2_SAVES; ++i) {
        const std::size_t size = 2 * MIB + 28 * MIB * static_cast<std::size_t>(i) / (S2_SAVES - 1);
        const char* kind = i % 4 == 0 ? "QuickSave" : i % 4 == 1 ? "AutoSave" : "ManualSave";
        add(s2_dir / fmt::format("{}_{}.sav", kind, i), s2_save(size, 0x9E3779B97F4A7C15ULL + i), "stalker2");
    }
    write_file(s2_dir / "SaveGame.ini", Bytes(200, 'x'));

    // Each X-Ray folder holds saves with a screenshot beside each.
    struct Folder {
        fs::path directory;
        std::string_view release;  // the saves' format
        const char* suffix;
        int count;
    };
    const Folder folders[] = {
        {tree_directories(tree, "stalker-soc")[1], "stalker-soc", ".sav", 40},
        {tree_directories(tree, "stalker-cs")[0], "stalker-cs", ".sav", 40},
        {tree_directories(tree, "stalker-cop")[1], "stalker-cop", ".sav", 40},
        {tree_directories(tree, "stalker-cop-ee")[0], "stalker-cop", ".scop", 40},
    };
    int made = 0;
    for (const Folder& folder : folders) {
        std::vector<Bytes> variants;
        for (int v = 0; v < 4; ++v) {
            variants.push_back(xray_save(folder.release, v));
        }
        for (int i = 0; i < folder.count; ++i, ++made) {
            const std::string name = i == 0 ? "quicksave" : fmt::format("user_save_{}", i);
            add(folder.directory / (name + folder.suffix), variants[i % variants.size()], folder.release);
            write_file(folder.directory / (name + ".dds"), Bytes(4096, 0x44));
        }
    }
    if (made != XRAY_SAVES) {
        throw std::logic_error("the X-Ray folders do not hold the planned number of saves");
    }
    return tree;
}

const Tree& tree() {
    static const Tree built = build_tree();
    return built;
}

// Arguments of the first-run benchmarks: whether the candidates are in the page cache (as right
// after the game wrote them) or must come from the disk (as after a reboot), and the heap mode.
void use_heap(const benchmark::State& state) {
    const bool fresh = state.range(1) != 0;
    mallopt(M_MMAP_THRESHOLD, fresh ? (128 << 10) : (1 << 30));
    mallopt(M_TRIM_THRESHOLD, fresh ? (128 << 10) : (1 << 30));
}

// Drops the candidates' pages from the page cache; other files are left alone.
void evict_candidates(const Tree& t) {
    for (const fs::path& path : t.candidates) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

void prepare_iteration(benchmark::State& state, const Tree& t) {
    if (state.range(0) == 0) {
        state.PauseTiming();
        evict_candidates(t);
        state.ResumeTiming();
    }
}

void first_run_arguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"cached", "fresh_heap"})->ArgsProduct({{1, 0}, {0, 1}})->Unit(benchmark::kMillisecond);
    bench->MinTime(2.0);
}

// Every candidate read fully into a buffer of its own, left uninitialised: the least a search that
// looks at the bytes can cost.
std::uint64_t read_every_candidate(const Tree& t) {
    std::uint64_t total = 0;
    for (const fs::path& path : t.candidates) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            throw std::runtime_error("cannot read " + path.string());
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size + 1);
        std::size_t filled = 0;
        for (ssize_t count = 0; (count = ::read(fd, buffer.get() + filled, size + 1 - filled)) > 0;) {
            filled += static_cast<std::size_t>(count);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer[filled / 2]);
        total += filled;
    }
    return total;
}

// What a search costs without looking into any file: every directory listed, every entry's status.
std::size_t list_every_directory(const Tree& t) {
    static const std::vector<fs::path> directories = [&t] {
        std::vector<fs::path> all;
        for (const std::string& selector : tarvelle::release_ids()) {
            for (fs::path& directory : search_paths(t)(selector)) {
                all.push_back(std::move(directory));
            }
        }
        return all;
    }();
    std::size_t entries = 0;
    {
        for (const fs::path& directory : directories) {
            std::error_code error;
            for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
                struct stat info {};
                entries += ::stat(it->path().c_str(), &info) == 0 ? 1 : 0;
            }
        }
    }
    return entries;
}

tarvelle::DiscoveryOptions discovery_options(const Tree& t, tarvelle::DetectionCache& cache) {
    return {.release_ids = tarvelle::release_ids(),
            .search_paths = search_paths(t),
            .detector = tarvelle::slot_detector(),
            .cache = &cache};
}

// Every slot found and detected as built; anything else makes the figures meaningless.
bool as_built(const Tree& t, const tarvelle::SaveDiscovery& found) {
    std::map<std::string, int, std::less<>> formats;
    for (const tarvelle::SaveSlot& slot : found.slots) {
        ++formats[slot.format_id.value_or(slot.status_text())];
    }
    return found.slots.size() == t.candidates.size() && formats == t.expected_formats;
}

void BM_Baseline_ReadOnce(benchmark::State& state) {
    use_heap(state);
    const Tree& t = tree();
    for (auto _ : state) {
        prepare_iteration(state, t);
        if (read_every_candidate(t) != t.candidate_bytes) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.candidate_bytes));
}
BENCHMARK(BM_Baseline_ReadOnce)->Apply(first_run_arguments);

void BM_Discovery_FirstRun(benchmark::State& state) {
    use_heap(state);
    const Tree& t = tree();
    for (auto _ : state) {
        prepare_iteration(state, t);
        tarvelle::DetectionCache cache;
        const tarvelle::SaveDiscovery found = tarvelle::discover_save_slots(discovery_options(t, cache));
        if (!as_built(t, found)) {
            state.SkipWithError("discovery did not find every save as built");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.candidate_bytes));
}
BENCHMARK(BM_Discovery_FirstRun)->Apply(first_run_arguments);

void BM_Baseline_Listing(benchmark::State& state) {
    const Tree& t = tree();
    for (auto _ : state) {
        benchmark::DoNotOptimize(list_every_directory(t));
    }
}
BENCHMARK(BM_Baseline_Listing)->Unit(benchmark::kMicrosecond);

void BM_Discovery_Repeated(benchmark::State& state) {
    const Tree& t = tree();
    tarvelle::DetectionCache cache;
    const tarvelle::DiscoveryOptions options = discovery_options(t, cache);
    (void)tarvelle::discover_save_slots(options);
    for (auto _ : state) {
        const tarvelle::SaveDiscovery found = tarvelle::discover_save_slots(options);
        benchmark::DoNotOptimize(found.slots.data());
        if (found.slots.size() != t.candidates.size()) {
            state.SkipWithError("discovery lost slots");
            break;
        }
    }
}
BENCHMARK(BM_Discovery_Repeated)->Unit(benchmark::kMicrosecond);

void ratio(const char* what, double over, double base, double target) {
    if (base <= 0 || over <= 0) {
        return;
    }
    std::printf("  %-44s %8.3f ms / %8.3f ms = %5.2fx (target <= %.1f) %s\n", what, over, base, over / base,
                target, over / base <= target ? "met" : "MISSED");
}

void summary(const tarvelle::bench::Times& times) {
    const Tree& t = tree();
    std::printf("%zu candidates, %.1f MiB; %zu entries in the searched directories\n", t.candidates.size(),
                static_cast<double>(t.candidate_bytes) / MIB, list_every_directory(t));
    std::printf("First discovery (fresh detection cache) over reading every candidate once:\n");
    const char* variants[][2] = {
        {"cached:1/fresh_heap:0", "files in the page cache, warm heap"},
        {"cached:1/fresh_heap:1", "files in the page cache, fresh heap"},
        {"cached:0/fresh_heap:0", "files from the disk, warm heap"},
        {"cached:0/fresh_heap:1", "files from the disk, fresh heap (cold)"},
    };
    for (const auto& [arguments, what] : variants) {
        ratio(what, times.real(std::string("BM_Discovery_FirstRun/") + arguments + "/min_time:2.000"),
              times.real(std::string("BM_Baseline_ReadOnce/") + arguments + "/min_time:2.000"), 1.5);
    }
    std::printf("Repeated discovery over listing the same directories:\n");
    ratio("warm cache", times.real("BM_Discovery_Repeated") / 1000, times.real("BM_Baseline_Listing") / 1000,
          3.0);
}

}  // namespace

int main(int argc, char** argv) {
    // The stand-in decoder of the test fixtures: the saves are stored blocks.
    tarvelle::register_decoder(std::make_shared<tarvelle::test::StoredBlockDecoder>());
    const Tree& t = tree();
    const int status = tarvelle::bench::run_benchmarks(argc, argv, summary);
    tarvelle::clear_registered_decoder();
    std::error_code ignored;
    fs::remove_all(t.root, ignored);
    return status;
}
