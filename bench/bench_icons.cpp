// Item icons: decoding a 4096 × 4096 DXT5 atlas over one copy of its RGBA output, and whether the
// first paint of a 500-row inventory waits for icons (the longest stall of the interface thread's
// event loop from the snapshot to every icon made, as bench_ui_latency measures it).
//
// Cold figures: a fresh output buffer for every decode and copy (glibc's defaults map and fault in
// 64 MiB anew, as a user's first open does), and for the window a fresh process per sample. Warm
// figures: the heap keeps its pages (mallopt), and the window's samples follow each other in one
// process.

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/catalog/xray_catalog.hpp"
#include "core/codecs/dds.hpp"
#include "core/model/releases.hpp"
#include "tests/support/icon_fixtures.hpp"
#include "ui/inventory_view.hpp"

// Times two things and prints each against its target: decoding a DXT5 atlas next to a memcpy of
// the same size, and how long filling an inventory view holds up the event loop. The program plays
// two roles. Started normally, it measures decoding, writes a fixture install, starts itself again
// for each cold paint sample, then takes the warm samples in its own process. Started with
// --sample and the install's path, it paints once and leaves three numbers in sample.txt for the
// parent to read. A missed target is only printed; an exception is what makes the exit status 1.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarvelle::Bytes;

constexpr std::uint32_t ATLAS_SIDE = 4096;
constexpr int DECODE_SAMPLES = 9;
// Sets both the number of icons in the fixture and the number of inventory rows, so that every
// row's type_key has its item.
constexpr int ROWS = 500;
constexpr int COLD_SAMPLES = 5;
constexpr int WARM_SAMPLES = 5;
constexpr double DECODE_TARGET = 4.0;
constexpr double STALL_TARGET_MS = 50;
constexpr int TIMEOUT_MS = 60000;

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Takes a copy, so the caller's samples keep their order. The list must not be empty. With an odd
// count the result is the true middle: 9 samples give index 4, the fifth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- Decoding ----

struct DecodeFigures {
    double decode_ms = 0;
    double copy_ms = 0;
};

// Decode and copy alternate within each round, so a slow spell of the machine touches both
// medians. The output size is 4096 × 4096 × 4 = 67,108,864 bytes.
DecodeFigures measure_decode(const Bytes& atlas, bool warm) {
    const std::size_t size = std::size_t{ATLAS_SIDE} * ATLAS_SIDE * 4;
    std::vector<double> decode;
    std::vector<double> copy;
    // Filling both buffers here touches their pages before any clock starts, so a warm copy pays
    // for no page faults.
    const std::vector<std::uint8_t> source(size, 7);
    std::vector<std::uint8_t> kept(size, 1);
    for (int i = 0; i < DECODE_SAMPLES; ++i) {
        auto start = Clock::now();
        const tarvelle::RgbaImage image = tarvelle::decode_dds(atlas);
        decode.push_back(ms_since(start));
        if (image.pixels.size() != size) {
            throw std::runtime_error("the atlas decoded to another size");
        }
        start = Clock::now();
        if (warm) {
            std::memcpy(kept.data(), source.data(), size);
        } else {
            // Plain new[] leaves the bytes untouched, so the faults of the new pages fall inside
            // the timed memcpy. Value-initialising the array would write it twice.
            auto fresh = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
            std::memcpy(fresh.get(), source.data(), size);
            if (fresh[size / 2] != 7) {
                throw std::runtime_error("copy");
            }
        }
        copy.push_back(ms_since(start));
    }
    return {.decode_ms = median(decode), .copy_ms = median(copy)};
}

// ---- The window ----

struct PaintSample {
    double first_paint_ms = 0;  // from the snapshot to the table's first paint
    double stall_ms = 0;        // the longest gap between two turns of the event loop
    double icons_ms = 0;        // from the snapshot to every requested icon made
};

// Notes when the first paint event reaches the watched widget. A filter runs before the widget's
// own handler, so the time excludes the painting itself. The event is passed on, so the widget
// still paints.
class PaintWatch : public QObject {
  public:
    std::optional<Clock::time_point> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }
};

// Lays the items out 80 to a row with widths alternating between 1 and 2: item 499 gets x 19, y 6,
// width 2. The atlas is written after the install, because opening the stream truncates whatever
// file already has that name.
fs::path fixture_install(const fs::path& root) {
    std::vector<tarvelle::test::IconItem> items;
    for (int i = 0; i < ROWS; ++i) {
        items.push_back(
            {.key = "wpn_item_" + std::to_string(i), .x = i % 80, .y = i / 80, .width = 1 + i % 2});
    }
    tarvelle::test::write_icon_install(root, items, {});
    const Bytes atlas = tarvelle::test::random_dxt_dds("DXT5", ATLAS_SIDE, ATLAS_SIDE, 5);
    const fs::path file = root / "gamedata" / "textures" / "ui" / "ui_icon_equipment.dds";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(atlas.data()), static_cast<std::streamsize>(atlas.size()));
    return root;
}

// Needs a live QApplication. The catalog and items are prepared before the clock starts, so only
// the view's own work is measured.
PaintSample paint_once(const fs::path& install) {
    tarvelle::XRayCatalogProvider reader;
    auto loaded = reader.load(tarvelle::release_by_id("stalker-cop"), install);
    if (!loaded) {
        throw std::runtime_error("the fixture install has no catalog");
    }
    const auto catalog = std::make_shared<const tarvelle::ItemCatalog>(std::move(*loaded));
    std::vector<tarvelle::InventoryItem> items;
    for (int i = 0; i < ROWS; ++i) {
        items.push_back({.handle = static_cast<tarvelle::ItemHandle>(i + 1),
                         .x = i,
                         .count = 1,
                         .kind_code = 4,
                         .category = "Оружие",
                         .type_key = "wpn_item_" + std::to_string(i)});
    }
    tarvelle::InventoryView view;
    // The donor lookup answers nullopt to every request.
    view.set_icon_donors(std::make_shared<tarvelle::IconDonors>(
        [](const std::optional<std::string>&) { return std::nullopt; }));
    view.resize(1300, 900);
    view.show();
    // Lets the empty window show and paint first. The watch is installed only afterwards, or it
    // would record that paint instead of the one with items.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    PaintWatch watch;
    // An item view is painted through its viewport, so that is where the paint events arrive.
    view.table()->viewport()->installEventFilter(&watch);
    PaintSample sample;
    QEventLoop loop;
    QTimer probe;
    // A zero interval fires once per turn of the event loop, so the gap between two ticks is the
    // time the loop was held up.
    probe.setInterval(0);
    Clock::time_point started{};
    Clock::time_point last = Clock::now();
    bool requested = false;
    bool timed_out = false;
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const auto now = Clock::now();
        sample.stall_ms =
            std::max(sample.stall_ms, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        // The first tick hands over the data from inside the running loop. Both last and started
        // were taken before the setters run, so their cost shows in the next tick's gap and in the
        // other two figures.
        if (!requested) {
            requested = true;
            started = now;
            view.set_items(items);
            view.set_catalog(catalog, true);
            return;
        }
        // Zero stands for not yet recorded, so later ticks leave the figure alone.
        if (watch.painted && sample.first_paint_ms == 0) {
            sample.first_paint_ms =
                std::chrono::duration<double, std::milli>(*watch.painted - started).count();
        }
        // An idle loader counts as finished only after the first paint; before that it may simply
        // have had no requests yet.
        if (watch.painted && !view.icon_loader()->busy()) {
            sample.icons_ms = ms_since(started);
            loop.quit();
        } else if (ms_since(started) > TIMEOUT_MS) {
            timed_out = true;
            loop.quit();
        }
    });
    probe.start();
    loop.exec();
    // Thrown after the loop has returned, since Qt does not support exceptions leaving a slot
    // through its event loop.
    if (timed_out) {
        throw std::runtime_error("the icons were not made in time");
    }
    return sample;
}

// Runs one paint in a new process and waits for it. posix_spawn does not search PATH, so self must
// be a usable path to the executable.
PaintSample cold_sample(const char* self, const fs::path& install) {
    const fs::path out = install / "sample.txt";
    // Removes the previous sample's result, so that a child that writes nothing cannot pass off
    // old numbers as its own.
    fs::remove(out);
    std::vector<std::string> words = {self, "--sample", install.string()};
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete before this loop and
    // outlive the spawn.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Passing environ hands the child the QT_QPA_PLATFORM value that main settled on.
    if (::posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start a sample");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    PaintSample sample;
    std::ifstream in(out);
    // The numbers are read in the order main writes them. A child whose paint threw exits with 1
    // and is caught here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !(in >> sample.first_paint_ms >> sample.stall_ms >> sample.icons_ms)) {
        throw std::runtime_error("a sample failed");
    }
    return sample;
}

// The target is judged by the worst stall, not the median: stalls of 10, 11, 12, 13 and 60 ms
// print a median of 12 but MISSED. Samples must not be empty.
void report_paint(const char* label, const std::vector<PaintSample>& samples) {
    std::vector<double> paint, stall, icons;
    for (const auto& s : samples) {
        paint.push_back(s.first_paint_ms);
        stall.push_back(s.stall_ms);
        icons.push_back(s.icons_ms);
    }
    const double worst = *std::max_element(stall.begin(), stall.end());
    std::printf(
        "%-5s first paint %7.1f ms, longest stall %6.1f ms (worst %6.1f, target <= %.0f: %s), all icons "
        "%7.1f ms\n",
        label, median(paint), median(stall), worst, STALL_TARGET_MS,
        worst <= STALL_TARGET_MS ? "met" : "MISSED", median(icons));
}

}  // namespace

int main(int argc, char** argv) {
    // Must happen before a QApplication exists, since that is when Qt picks its platform. A value
    // already set by the user is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    try {
        // Handled before any decoding, so that a child starts painting with an untouched heap.
        if (argc == 3 && std::string(argv[1]) == "--sample") {
            QApplication app(argc, argv);
            const PaintSample sample = paint_once(argv[2]);
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the process exits.
            std::ofstream(fs::path(argv[2]) / "sample.txt")
                << sample.first_paint_ms << ' ' << sample.stall_ms << ' ' << sample.icons_ms << '\n';
            return 0;
        }
        const Bytes atlas = tarvelle::test::random_dxt_dds("DXT5", ATLAS_SIDE, ATLAS_SIDE, 1);
        // Has to come before the mallopt calls, whose settings hold for the rest of the process.
        const DecodeFigures cold = measure_decode(atlas, false);
        // Freed memory stays with the process from here on.
        ::mallopt(M_MMAP_THRESHOLD, 512 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 1024 << 20);
        const DecodeFigures warm = measure_decode(atlas, true);
        std::printf("DXT5 %ux%u decode ÷ one memcpy of its 64 MiB output (target <= %.0f)\n", ATLAS_SIDE,
                    ATLAS_SIDE, DECODE_TARGET);
        std::printf("cold  decode %7.2f ms, memcpy %6.2f ms, ratio %5.2f %s\n", cold.decode_ms, cold.copy_ms,
                    cold.decode_ms / cold.copy_ms,
                    cold.decode_ms / cold.copy_ms <= DECODE_TARGET ? "met" : "MISSED");
        std::printf("warm  decode %7.2f ms, memcpy %6.2f ms, ratio %5.2f %s\n", warm.decode_ms, warm.copy_ms,
                    warm.decode_ms / warm.copy_ms,
                    warm.decode_ms / warm.copy_ms <= DECODE_TARGET ? "met" : "MISSED");

        // The process id keeps the directories of simultaneous runs apart.
        const fs::path root =
            fs::temp_directory_path() / ("tarvelle-bench-icons-" + std::to_string(::getpid()));
        fs::create_directories(root);
        fixture_install(root);
        std::printf("\n%d-row inventory, icons cropped from a 4096x4096 DXT5 atlas\n", ROWS);
        std::vector<PaintSample> cold_samples;
        // The children run one after another because they all write the same sample.txt.
        for (int i = 0; i < COLD_SAMPLES; ++i) {
            cold_samples.push_back(cold_sample(argv[0], root));
        }
        report_paint("cold", cold_samples);
        {
            QApplication app(argc, argv);
            // One paint is made and thrown away before the recorded ones, so first-use costs in
            // this process stay out of the warm figures.
            std::vector<PaintSample> warm_samples;
            (void)paint_once(root);
            for (int i = 0; i < WARM_SAMPLES; ++i) {
                warm_samples.push_back(paint_once(root));
            }
            report_paint("warm", warm_samples);
        }
        fs::remove_all(root);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_icons: %s\n", error.what());
        return 1;
    }
}
