// Reading Call of Pripyat's catalog from a loose install of its real configuration files, against
// the floor: reading the same files, decoding them and parsing each once (XML through pugixml, LTX
// through our parser). Both cold (the files dropped from the page cache before every run, a fresh
// reader) and warm. Target: catalog / floor <= 1.5.
// The same files packed as the game ships them (resources/configs.db with the configuration and
// Russian tables, LZO1X entries and an LZHUF table; localization/xenglish.db with the English
// tables), against the loose read and against their own floor: the archives read, the table and
// entries decoded once, then the same parsing.
// The game files are found at $TARVELLE_GAMEDATA, else at ../shared/gamedata beside the sources.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "core/base/bytes.hpp"
#include "core/base/small_files.hpp"
#include "core/catalog/catalog_pack.hpp"
#include "core/catalog/xray_catalog.hpp"
#include "core/catalog/xray_localization.hpp"
#include "core/catalog/xray_ltx.hpp"
#include "core/codecs/lzhuf.hpp"
#include "core/codecs/lzo1x.hpp"
#include "core/model/releases.hpp"
#include "core/service/editor_service.hpp"
#include "core/xray/xray_format.hpp"
#include "tests/support/xray_archive_writer.hpp"
#include "tests/support/xray_cop_sample.hpp"

namespace {

namespace fs = std::filesystem;

// An empty TARVELLE_GAMEDATA counts as unset. The fallback climbs from this source file through
// bench and the source root to the folder that holds the root, then down into shared.
fs::path game_configs() {
    if (const char* dir = std::getenv("TARVELLE_GAMEDATA"); dir != nullptr && *dir != '\0') {
        return fs::path(dir) / "cop" / "configs";
    }
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "gamedata" / "cop" /
           "configs";
}

// A temporary install (<tmp>/gamedata/configs) copied from the real files, removed at exit.
struct Install {
    // Owns everything below it: the copied gamedata, the packed archives and the savedgames folder
    // that the other fixtures add later.
    fs::path root;
    std::vector<fs::path> ltx;
    std::vector<fs::path> xml;

    // Copies the files and records which ones the floor will parse, so that every pass works on
    // the same private tree. A failed mkdtemp ends the process, as nothing can be measured without
    // the tree.
    Install() {
        std::string pattern = (fs::temp_directory_path() / "tarvelle-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the string must be writable and is read
        // into root only afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root = pattern;
        // fs::copy creates the target folder but not its parents, so gamedata has to exist first.
        fs::create_directories(root / "gamedata");
        fs::copy(game_configs(), root / "gamedata" / "configs", fs::copy_options::recursive);
        // LTX files count wherever they lie, XML files only below configs/text, since floor_pass
        // parses XML as string tables. The generic form of the path keeps the separators as '/'
        // for that search.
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
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~Install() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Out of the page cache, as after a reboot, as far as an unprivileged process can ask.
    void drop_cache() const {
        for (const auto* list : {&ltx, &xml}) {
            for (const fs::path& path : *list) {
                drop_from_cache(path);
            }
        }
    }

    // Pages not yet written to disk are not dropped by POSIX_FADV_DONTNEED, so fdatasync goes
    // first; this matters because the benchmark has just written these files itself. Offset 0 with
    // length 0 means the whole file. A file that cannot be opened is passed over.
    static void drop_from_cache(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
};

// Built on first use and kept until exit. PackedInstall and Saves call this inside their
// constructors, so this object is complete before them and destroyed after them, and its root
// outlives their use of it.
const Install& install() {
    static const Install instance;
    return instance;
}

// A file that cannot be opened gives empty bytes rather than an error.
tarvelle::Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return tarvelle::Bytes(std::istreambuf_iterator<char>(in), {});
}

// The loose install's gamedata packed as shipped, beside it in <tmp>/packed, removed at exit.
struct PackedInstall {
    struct Archive {
        // The writer's result is kept beside the path because packed_floor_pass takes the table
        // position and the records from it.
        fs::path path;
        tarvelle::test::XRayArchive written;
    };
    fs::path root;
    std::vector<Archive> archives;

    // Sorts the loose files into two entry lists and writes one archive from each. Only gamedata
    // is walked, so the packed folder next to it can never be packed into itself.
    PackedInstall() : root(install().root / "packed") {
        std::vector<tarvelle::test::XRayArchiveEntry> configs;
        std::vector<tarvelle::test::XRayArchiveEntry> english;
        const fs::path gamedata = install().root / "gamedata";
        for (const auto& entry : fs::recursive_directory_iterator(gamedata)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            // Names are stored relative to gamedata with backslashes:
            // <root>/gamedata/configs/system.ltx becomes configs\system.ltx. The English test
            // below searches for backslashes too, so it depends on this replacement.
            std::string name = entry.path().lexically_relative(gamedata).generic_string();
            std::replace(name.begin(), name.end(), '/', '\\');
            tarvelle::test::XRayArchiveEntry packed{.name = name, .content = file_bytes(entry.path())};
            // Only LTX files above 64 bytes are compressed; one of exactly 64 bytes, and every
            // file with another extension, is stored as it is.
            packed.coding = entry.path().extension() == ".ltx" && packed.content.size() > 64
                                ? tarvelle::test::XRayEntryCoding::lzo1x
                                : tarvelle::test::XRayEntryCoding::stored;
            (name.find("text\\eng\\") != std::string::npos ? english : configs).push_back(std::move(packed));
        }
        const tarvelle::test::XRayArchiveOptions shipped{
            .header = "[header]\nauto_load = true\nentry_point = $fs_root$\\gamedata\\\n"};
        // Each pair ties an archive's place under root to the list that fills it. The lists are
        // held by pointer, so the entries are not copied.
        for (const auto& [relative, entries] :
             {std::pair{"resources/configs.db", &configs}, std::pair{"localization/xenglish.db", &english}}) {
            const fs::path path = root / relative;
            fs::create_directories(path.parent_path());
            auto written = tarvelle::test::build_xray_archive(*entries, shipped);
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the bytes are moved into archives and before a pass reads the file.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(written.file.data()),
                       static_cast<std::streamsize>(written.file.size()));
            archives.push_back({path, std::move(written)});
        }
    }

    void drop_cache() const {
        for (const Archive& archive : archives) {
            Install::drop_from_cache(archive.path);
        }
    }
};

const PackedInstall& packed_install() {
    static const PackedInstall instance;
    return instance;
}

// Parses one decoded entry as floor_pass parses a loose file. It returns the size of the parsed
// LTX, or 1 or 0 for XML; the number only gives the pass a result that depends on the work. A name
// not ending in .ltx is taken as a string table, so the caller filters names first.
std::size_t parse_floor(const std::string& name, std::string_view bytes) {
    if (name.ends_with(".ltx")) {
        return tarvelle::parse_ltx(tarvelle::decode_xray_text(bytes), name).size();
    }
    const auto text = tarvelle::string_table_text(bytes);
    pugi::xml_document document;
    const auto parsed = document.load_buffer(text->data(), text->size(),
                                             pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    return parsed ? 1 : 0;
}

// Reads and parses the files in the lists made by Install, one by one. A file that cannot be read
// adds nothing. The sum is returned so that run can hand it to DoNotOptimize and the parsing is
// not removed as unused.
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

// Each archive read whole, its table decoded, every entry decoded and parsed once; the table's
// place and records are taken from the writer rather than read, so the floor does no searching.
std::size_t packed_floor_pass() {
    std::size_t work = 0;
    for (const auto& archive : packed_install().archives) {
        const tarvelle::Bytes file = file_bytes(archive.path);
        const auto& layout = archive.written.layout;
        // The table body runs from its recorded start to the end of the file: in a file of 1000
        // bytes with the table at 900, the view covers the last 100.
        const tarvelle::ByteView table_body(file.data() + layout.table_body, file.size() - layout.table_body);
        work += tarvelle::lzhuf_decompress(table_body).size();
        for (const auto& record : archive.written.records) {
            // Records at offset 0 and names with other extensions are left out before any of their
            // bytes are touched, as parse_floor knows only these two kinds.
            if (record.offset == 0 || !(record.name.ends_with(".ltx") || record.name.ends_with(".xml"))) {
                continue;
            }
            const tarvelle::ByteView stored(file.data() + record.offset, record.compressed_size);
            // Equal sizes mark an entry that was stored unchanged, so it is copied. A record of
            // 300 bytes with a real size of 1000 goes through the LZO1X decoder, which is told the
            // expected 1000.
            tarvelle::Bytes content = record.compressed_size == record.real_size
                                          ? tarvelle::Bytes(stored.begin(), stored.end())
                                          : tarvelle::lzo1x_decompress(stored, record.real_size);
            work += parse_floor(
                record.name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
        }
    }
    return work;
}

// The provider is created inside the pass, so nothing it may remember carries over from one
// iteration to the next. A load that finds no catalog returns 0.
std::size_t packed_catalog_pass() {
    tarvelle::XRayCatalogProvider reader;
    const auto items = reader.load(tarvelle::release_by_id("stalker-cop"), packed_install().root);
    return items ? items->items().size() : 0;
}

// The archive lookup is replaced by one that returns an empty list, so this pass measures the
// loose files alone.
std::size_t catalog_pass() {
    tarvelle::XRayCatalogProvider reader(
        {.archives = [](const fs::path&) { return std::vector<tarvelle::XRayPackedFile>{}; }});
    const auto items = reader.load(tarvelle::release_by_id("stalker-cop"), install().root);
    return items ? items->items().size() : 0;
}

// Taking the pass as a template argument makes the call direct instead of going through a pointer
// at run time.
template <std::size_t (*Pass)()>
void run(benchmark::State& state, bool cold) {
    // Building the archives also builds the loose install they are made from, so both exist before
    // the loop starts and neither is timed.
    packed_install();
    for (auto _ : state) {
        // The cache is emptied before each iteration with the clock stopped. Both trees are
        // dropped whichever pass runs, so all the cold runs start alike.
        if (cold) {
            state.PauseTiming();
            install().drop_cache();
            packed_install().drop_cache();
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

void BM_PackedFloorCold(benchmark::State& state) {
    run<packed_floor_pass>(state, true);
}
void BM_PackedFloorWarm(benchmark::State& state) {
    run<packed_floor_pass>(state, false);
}
void BM_PackedCatalogCold(benchmark::State& state) {
    run<packed_catalog_pass>(state, true);
}
void BM_PackedCatalogWarm(benchmark::State& state) {
    run<packed_catalog_pass>(state, false);
}

// The function names are also the keys of the summary, which joins a prefix such as "BM_Floor"
// with "Cold" or "Warm"; renaming one means changing it there. Real time is used because waiting
// for the disk hardly shows in CPU time.
BENCHMARK(BM_FloorCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackedFloorCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackedCatalogCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackedFloorWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackedCatalogWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the window's inspect worker does before the names appear: inspect a Call of Pripyat save
// and look its catalogs up, from the shipped document (no install above the save) or from the
// loose install above it, against the same inspection without catalog readers. The shipped document
// is read with its pack; the bare one, without, as when the pack is missing or out of date.
struct Saves {
    // Holds two copies of one save that differ only in their surroundings: lonely sits in a folder
    // of its own, installed below the root of the loose install.
    fs::path lonely_dir;
    fs::path lonely;
    fs::path installed;
    tarvelle::Bytes bytes = tarvelle::test::cop_sample().file();

    // The bytes member is filled by its initializer before this body runs, so the loop can write
    // it to both places.
    Saves() {
        std::string pattern = (fs::temp_directory_path() / "tarvelle-bench-save-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        lonely_dir = pattern;
        lonely = lonely_dir / "quick.scop";
        // savedgames stands beside gamedata, not inside it, so the save is not picked up when
        // PackedInstall walks gamedata.
        installed = install().root / "savedgames" / "quick.scop";
        fs::create_directories(installed.parent_path());
        for (const auto& path : {lonely, installed}) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    // Removes only the separate folder; the installed copy goes with the root of the install.
    ~Saves() {
        std::error_code ignored;
        fs::remove_all(lonely_dir, ignored);
    }
};

const Saves& saves() {
    static const Saves instance;
    return instance;
}

// The document as the program ships it, with the pack the build puts beside it; and the bare
// document of the sources, which has none.
const fs::path& shipped_document() {
    static const fs::path path = fs::path(TARVELLE_BENCH_BUNDLE_WEB) / "catalogs.json";
    return path;
}

const fs::path& bare_document() {
    // Two steps up from this source file is the source root, which holds web.
    static const fs::path path = fs::path(__FILE__).parent_path().parent_path() / "web" / "catalogs.json";
    return path;
}

// Without readers the factory stays empty, which gives the baseline inspection without catalogs.
// With them, every call of the factory makes a new provider for the given document. The lambda
// captures the path by value, so it does not depend on the caller's reference.
tarvelle::EditorService service(bool readers, const fs::path& document = shipped_document()) {
    tarvelle::XRayCatalogReaderFactory factory;
    if (readers) {
        factory = [document] {
            return std::make_unique<tarvelle::XRayCatalogProvider>(
                tarvelle::XRayCatalogOptions{.bundle_path = document});
        };
    }
    return tarvelle::EditorService(
        {.formats = {std::make_shared<tarvelle::XRayFormat>(tarvelle::COP_FORMAT, std::move(factory))}});
}

void inspect(benchmark::State& state, bool readers, const fs::path& save, bool cold,
             const fs::path& document = shipped_document()) {
    // One service serves all iterations and is built outside the timing.
    const auto core = service(readers, document);
    for (auto _ : state) {
        // Drops the loose install and the document for each cold run, whichever of them the save
        // will use. The pack is dropped only where it exists, as the bare document has none.
        if (cold) {
            state.PauseTiming();
            install().drop_cache();
            Install::drop_from_cache(document);
            if (fs::exists(tarvelle::catalog_pack_path(document))) {
                Install::drop_from_cache(tarvelle::catalog_pack_path(document));
            }
            state.ResumeTiming();
        }
        // The save is inspected from memory, so reading its file is not part of the figure. Its
        // path is passed as catalog_source, and this is all that separates the bundle runs from
        // the install runs.
        const auto result =
            core.inspect_result(saves().bytes, {.source_name = "quick.scop", .catalog_source = save});
        // Fails in both directions: readers that found no catalog, and a catalog that appeared
        // without readers. Either way the timing would be for a different job than the benchmark's
        // name says.
        if (readers != (result.catalog != nullptr)) {
            state.SkipWithError("the catalog was not found as expected");
        }
        benchmark::DoNotOptimize(result);
    }
}

// The baseline that summary subtracts from the bundle and install figures.
void BM_InspectWithoutCatalog(benchmark::State& state) {
    inspect(state, false, saves().lonely, false);
}
void BM_InspectBundleCold(benchmark::State& state) {
    inspect(state, true, saves().lonely, true);
}
void BM_InspectBundleWarm(benchmark::State& state) {
    inspect(state, true, saves().lonely, false);
}
void BM_InspectBareDocumentCold(benchmark::State& state) {
    inspect(state, true, saves().lonely, true, bare_document());
}
void BM_InspectBareDocumentWarm(benchmark::State& state) {
    inspect(state, true, saves().lonely, false, bare_document());
}
void BM_InspectInstallCold(benchmark::State& state) {
    inspect(state, true, saves().installed, true);
}
void BM_InspectInstallWarm(benchmark::State& state) {
    inspect(state, true, saves().installed, false);
}

BENCHMARK(BM_InspectWithoutCatalog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectBundleCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectBundleWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectBareDocumentCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectBareDocumentWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectInstallCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectInstallWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Turns the collected times into the ratios and differences the benchmarks exist for, pairing
// results by name.
void summary(const tarvelle::bench::Times& times) {
    std::printf("Call of Pripyat, %zu LTX and %zu XML files:\n", install().ltx.size(), install().xml.size());
    for (const char* kind : {"Cold", "Warm"}) {
        const auto floor = times.of(std::string("BM_Floor") + kind);
        const auto catalog = times.of(std::string("BM_Catalog") + kind);
        // A floor of 0 prints no line, which also keeps the divisions away from zero. A catalog of
        // 30 ms over a floor of 20 ms prints as 1.50, just within the target.
        if (floor.real > 0) {
            std::printf("  %s: catalog %.1f ms / floor %.1f ms = %.2f wall, %.2f CPU (target <= 1.5)\n", kind,
                        catalog.real, floor.real, catalog.real / floor.real, catalog.cpu / floor.cpu);
        }
    }
    std::printf("The same files packed (resources/configs.db, localization/xenglish.db):\n");
    for (const char* kind : {"Cold", "Warm"}) {
        // The loose catalog figure is used again here as the yardstick for the packed one, next to
        // the packed floor.
        const auto loose = times.of(std::string("BM_Catalog") + kind);
        const auto floor = times.of(std::string("BM_PackedFloor") + kind);
        const auto packed = times.of(std::string("BM_PackedCatalog") + kind);
        if (floor.real > 0 && loose.real > 0) {
            std::printf(
                "  %s: packed %.1f ms / loose %.1f ms = %.2f wall; packed / its floor %.1f ms = %.2f wall, "
                "%.2f CPU\n",
                kind, packed.real, loose.real, packed.real / loose.real, floor.real, packed.real / floor.real,
                packed.cpu / floor.cpu);
        }
    }
    const auto plain = times.of("BM_InspectWithoutCatalog");
    std::printf(
        "What the window waits for before the names appear (inspect worker, over %.1f ms without "
        "catalogs):\n",
        plain.real);
    // These are differences, not ratios: with 5.0 ms for the plain inspection and 12.5 ms for the
    // bundle, the line shows +7.5 ms.
    for (const char* kind : {"Cold", "Warm"}) {
        const auto bundle = times.of(std::string("BM_InspectBundle") + kind);
        const auto installed = times.of(std::string("BM_InspectInstall") + kind);
        std::printf("  %s: shipped document +%.1f ms, loose install above the save +%.1f ms\n", kind,
                    bundle.real - plain.real, installed.real - plain.real);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before anything touches install(), whose constructor copies this folder and would
    // throw if it were absent.
    if (!fs::is_directory(game_configs())) {
        std::fprintf(stderr, "The games' configuration files are not at %s\n",
                     game_configs().string().c_str());
        return 1;
    }
    return tarvelle::bench::run_benchmarks(argc, argv, summary);
}
