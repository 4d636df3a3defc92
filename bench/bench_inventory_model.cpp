// The inventory table at X-Ray scale: 65,000 items. Building the model from a snapshot (the rows of
// the table and the first, position-ordered mapping of the filter model), one keystroke in the
// search field, and a click on a column header, each against its budget. The cold figure is the
// first run in the process on a fresh model; the warm one is the benchmark's steady state. A
// keystroke is also timed with the table attached, as the user has it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "core/model/save_info.hpp"
#include "ui/inventory_model.hpp"

namespace {

using tarvelle::InventoryFilterModel;
using tarvelle::InventoryItem;
using tarvelle::InventoryTableModel;
using tarvelle::SaveInfo;

// Below 65,534, so the handles that snapshot() derives from the index stay in their first block.
constexpr std::size_t ITEMS = 65000;
constexpr double BUILD_BUDGET_MS = 100;
constexpr double KEYSTROKE_BUDGET_MS = 30;
constexpr double SORT_BUDGET_MS = 30;

// Section names as the trilogy writes them, and the categories the inspection gives.
constexpr const char* SECTIONS[] = {"wpn_ak74",      "wpn_pm",          "wpn_abakan",      "ammo_5.45x39_fmj",
                                    "ammo_9x18_pmm", "ammo_12x70_buck", "medkit",          "bandage",
                                    "antirad",       "conserva",        "vodka",           "af_medusa",
                                    "af_soul",       "outfit_novice",   "helm_respirator", "detector_simple",
                                    "device_torch",  "grenade_f1",      "wpn_knife",       "kolbasa"};
constexpr const char* CATEGORIES[] = {"Оружие", "Патроны", "Медицина",  "Еда",     "Артефакты",
                                      "Броня",  "Шлемы",   "Детекторы", "Гранаты", "Прочее"};

// Builds the same items on every run: the generator starts from a fixed state and nothing else
// feeds it. Draws made inside a branch shift all later ones, so changing one branch changes the
// items after it too.
SaveInfo snapshot() {
    SaveInfo info;
    info.inventory.reserve(ITEMS);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    // A 64-bit linear congruential step that relies on unsigned wrap-around. Only the top 31 bits
    // are returned, since the low bits of such a generator repeat with short periods.
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    };
    for (std::size_t i = 0; i < ITEMS; ++i) {
        const std::uint32_t r = next();
        const std::size_t section = r % std::size(SECTIONS);
        // Handles are distinct but scattered, so sorting by handle has real work to do: i = 0, 1,
        // 9 give 1, 7920, 5738. 7919 shares no factor with 65534, so a block of 65,534 indexes has
        // no repeats, and the last term would move a further block past it.
        InventoryItem item{.handle = static_cast<std::uint32_t>(1 + (i * 7919) % 65534 + (i / 65534) * 65534),
                           .kind_code = static_cast<std::int64_t>(r % 9),
                           .category = CATEGORIES[(r >> 8) % std::size(CATEGORIES)],
                           .type_key = std::string(SECTIONS[section]) + "_" + std::to_string(i % 97)};
        // r also picks the section, as r % 20, so the items left without a display name are those
        // of sections 0 and 10.
        if (r % 10 != 0) {
            item.display_name = item.type_key;
        }
        // About a third of the items get a grid cell, with x 0 to 11 and y 0 to 399; the rest get
        // a text label, so the position column holds both kinds.
        if (r % 3 == 0) {
            item.x = static_cast<std::int64_t>(next() % 12);
            item.y = static_cast<std::int64_t>(next() % 400);
            item.width = 1 + next() % 3;
            item.height = 1 + next() % 2;
        } else {
            item.position_label = r % 2 == 0 ? "рюкзак" : "пояс";
        }
        // Indexes 3 to 5 are the ammo entries of SECTIONS, so reordering that array means changing
        // these numbers. Counts run from 1 to 120, which gives a total weight of 0.01 to 1.2, and
        // a single round is not count-editable.
        if (section >= 3 && section <= 5) {
            item.count = 1 + next() % 120;
            item.unit_weight = 0.01;
            item.total_weight = static_cast<double>(*item.count) * 0.01;
            item.editable_count = *item.count > 1;
        } else if (section <= 2 || section == 18) {
            // Indexes 0 to 2 and 18 are the wpn_ entries. The condition runs from 0.000 to 0.999
            // in steps of a thousandth.
            item.condition = static_cast<double>(next() % 1000) / 1000.0;
            item.condition_editable = true;
            item.upgrades = std::vector<std::string>{};
        }
        item.remove_editable = r % 5 != 0;
        info.inventory.push_back(std::move(item));
    }
    return info;
}

// Built on the first call and unchanged after it, so references into it stay valid until the
// program exits.
const SaveInfo& fixture() {
    static const SaveInfo built = snapshot();
    return built;
}

// Copies the fixture once, on the first call. Later calls hand out the same items, so benchmarks
// that use this pointer measure no copying of the list.
tarvelle::InventoryItemsPtr shared_items() {
    static const auto owner = std::make_shared<const SaveInfo>(fixture());
    // What the window does: an alias into its shared snapshot, no copy of the items.
    return {owner, &owner->inventory};
}

// The model is declared before the proxy that points to it, so the proxy is destroyed first and
// never outlives its source.
struct Table {
    InventoryTableModel model;
    InventoryFilterModel proxy;
    Table() { proxy.setSourceModel(&model); }
    // The filter model maps lazily; asking for the rows makes it finish.
    int ready() const { return proxy.rowCount(); }
};

// Wall and CPU time of this thread: on a shared machine the two part ways.
struct Figure {
    // Both in milliseconds. The zero default doubles as "not measured", which verdict() prints as
    // n/a.
    double wall = 0;
    double cpu = 0;
};

// Counts the calling thread only: work done on other threads shows up in the wall time but not
// here. 2 s and 500,000,000 ns give 2500 ms.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Calls run exactly once, with no warm-up or averaging, which is what a cold figure needs. The
// braces evaluate left to right, so the wall clock stops before the closing CPU reading.
template <typename F>
Figure timed(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = thread_cpu_ms();
    run();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            thread_cpu_ms() - cpu};
}

struct Cold {
    Figure build;
    Figure build_copy;
    Figure keystroke;
    Figure sort_name;
    Figure sort_count;
    Figure keystroke_with_view;
};
// Filled by measure_cold() before the benchmarks run and read by summary() after them; it is
// global because summary() receives only the benchmark times.
Cold cold;

// Before any benchmark: the first build, keystroke and sort of the process, each on fresh state.
void measure_cold() {
    const auto items = shared_items();
    {
        // One table serves both figures: the keystroke goes from an empty search to "a" on a
        // mapping that the build has already finished.
        Table table;
        cold.build = timed([&] {
            table.model.set_items(items);
            benchmark::DoNotOptimize(table.ready());
        });
        cold.keystroke = timed([&] {
            table.proxy.set_search(QStringLiteral("a"));
            benchmark::DoNotOptimize(table.ready());
        });
    }
    {
        Table table;
        table.model.set_items(items);
        // Finishes the lazy mapping before the clock starts, so that the build is not charged to
        // the first sort.
        table.ready();
        cold.sort_name = timed([&] {
            table.proxy.sort(InventoryTableModel::NAME_COLUMN, Qt::DescendingOrder);
            benchmark::DoNotOptimize(table.ready());
        });
        // Starts from the descending name order the previous step left behind, like a user
        // switching columns.
        cold.sort_count = timed([&] {
            table.proxy.sort(InventoryTableModel::COUNT_COLUMN, Qt::AscendingOrder);
            benchmark::DoNotOptimize(table.ready());
        });
    }
    {
        Table table;
        cold.build_copy = timed([&] {
            // Passing the vector instead of the shared pointer puts the copy of 65,000 items
            // inside the timed call.
            table.model.set_items(fixture().inventory);
            benchmark::DoNotOptimize(table.ready());
        });
    }
    {
        Table table;
        table.model.set_items(items);
        // Declared after the table, so the view is gone before the models it shows.
        QTableView view;
        view.setModel(&table.proxy);
        view.resize(1200, 600);
        view.show();
        // Gets the events of the first show out of the way, so that they are not counted as part
        // of the keystroke.
        QApplication::processEvents();
        cold.keystroke_with_view = timed([&] {
            table.proxy.set_search(QStringLiteral("a"));
            benchmark::DoNotOptimize(table.ready());
            // Inside the timing on purpose: the view's pending updates after a filter change are
            // part of what the user waits for.
            QApplication::processEvents();
        });
    }
}

void BM_Build(benchmark::State& state) {
    const auto items = shared_items();
    for (auto _ : state) {
        // The table is created and destroyed within the iteration, so both are counted here, while
        // the cold figure covers set_items() and ready() alone.
        Table table;
        table.model.set_items(items);
        benchmark::DoNotOptimize(table.ready());
    }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_BuildCopyingTheItems(benchmark::State& state) {
    for (auto _ : state) {
        Table table;
        table.model.set_items(fixture().inventory);
        benchmark::DoNotOptimize(table.ready());
    }
}
BENCHMARK(BM_BuildCopyingTheItems)->Unit(benchmark::kMillisecond);

// From "a" to "ak" and back: every step changes the text, as typing does.
void BM_Keystroke(benchmark::State& state) {
    Table table;
    table.model.set_items(shared_items());
    table.ready();
    bool longer = false;
    // The first pass goes from no search to "a", the next to "ak", the third back to "a".
    // Repeating one text would leave the filter nothing new to do.
    for (auto _ : state) {
        table.proxy.set_search(longer ? QStringLiteral("ak") : QStringLiteral("a"));
        benchmark::DoNotOptimize(table.ready());
        longer = !longer;
    }
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

void BM_KeystrokeWithTheTable(benchmark::State& state) {
    Table table;
    table.model.set_items(shared_items());
    QTableView view;
    view.setModel(&table.proxy);
    view.resize(1200, 600);
    view.show();
    QApplication::processEvents();
    bool longer = false;
    for (auto _ : state) {
        table.proxy.set_search(longer ? QStringLiteral("ak") : QStringLiteral("a"));
        benchmark::DoNotOptimize(table.ready());
        QApplication::processEvents();
        longer = !longer;
    }
}
BENCHMARK(BM_KeystrokeWithTheTable)->Unit(benchmark::kMillisecond);

// A click on the header from the order of another column, as a user switches columns; only the
// timed sort is counted.
void BM_Sort(benchmark::State& state) {
    Table table;
    table.model.set_items(shared_items());
    table.ready();
    const auto column = static_cast<int>(state.range(0));
    // The starting order must come from a different column than the timed one, so name stands in
    // when handle itself is measured.
    const int other = column == InventoryTableModel::HANDLE_COLUMN ? InventoryTableModel::NAME_COLUMN
                                                                   : InventoryTableModel::HANDLE_COLUMN;
    for (auto _ : state) {
        state.PauseTiming();
        table.proxy.sort(other, Qt::DescendingOrder);
        // Without this the lazily finished part of the preparing sort could fall into the timed
        // section.
        table.ready();
        state.ResumeTiming();
        table.proxy.sort(column, Qt::AscendingOrder);
        benchmark::DoNotOptimize(table.ready());
    }
}
// The column numbers become part of the run names, and summary() looks them up as BM_Sort/0, /5
// and /2. Moving a column in the model means changing those strings.
BENCHMARK(BM_Sort)
    ->Arg(InventoryTableModel::NAME_COLUMN)
    ->Arg(InventoryTableModel::COUNT_COLUMN)
    ->Arg(InventoryTableModel::POSITION_COLUMN)
    ->Unit(benchmark::kMillisecond);

// Judges the cold and the warm wall time separately, with the budget itself still passing: at 30
// ms, 30.0 is met and 30.1 is MISSED. The result is only printed and does not affect the exit
// status.
void verdict(const char* what, Figure cold_run, const tarvelle::bench::RunTimes& warm, double budget) {
    const auto mark = [budget](double ms) { return ms <= 0 ? "n/a" : (ms <= budget ? "met" : "MISSED"); };
    std::printf("  %-32s cold %7.2f ms (CPU %7.2f) %-6s  warm %7.2f ms (CPU %7.2f) %-6s  budget %.0f ms\n",
                what, cold_run.wall, cold_run.cpu, mark(cold_run.wall), warm.real, warm.cpu, mark(warm.real),
                budget);
}

void summary(const tarvelle::bench::Times& times) {
    std::printf("%zu inventory items; met/missed by wall time:\n", ITEMS);
    verdict("build from the snapshot", cold.build, times.of("BM_Build"), BUILD_BUDGET_MS);
    verdict("one keystroke", cold.keystroke, times.of("BM_Keystroke"), KEYSTROKE_BUDGET_MS);
    verdict("one keystroke, table attached", cold.keystroke_with_view, times.of("BM_KeystrokeWithTheTable"),
            KEYSTROKE_BUDGET_MS);
    verdict("sort by name", cold.sort_name, times.of("BM_Sort/0"), SORT_BUDGET_MS);
    verdict("sort by count", cold.sort_count, times.of("BM_Sort/5"), SORT_BUDGET_MS);
    // The empty Figure is all zeros, so the cold column reads n/a.
    verdict("sort by position (cold: built)", {}, times.of("BM_Sort/2"), SORT_BUDGET_MS);
    const auto copy = times.of("BM_BuildCopyingTheItems");
    std::printf(
        "  %-32s cold %7.2f ms (CPU %7.2f)         warm %7.2f ms (CPU %7.2f)         no budget: the "
        "copy is the caller's, the window passes its shared snapshot\n",
        "build, copying the items first", cold.build_copy.wall, cold.build_copy.cpu, copy.real, copy.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to happen before QApplication is constructed, because that is when Qt picks its platform
    // plugin. A value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    fixture();
    // Needs the QApplication for its view, and must precede run_benchmarks(), which would warm up
    // the process.
    measure_cold();
    return tarvelle::bench::run_benchmarks(argc, argv, summary);
}
