#pragma once
// What every benchmark program shares: a console reporter that keeps each run's wall and CPU times
// by name and, once the run is over, prints what the program derives from them.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/buffers.hpp"

namespace tarvelle::bench {

// How a benchmark's heap starts each iteration. Cold is a user's first run: glibc's defaults, so
// freed memory goes back to the system, and no large buffer kept from an earlier iteration. Warm is
// a long-running editor after its first operation: glibc keeps freed memory, and one buffer scope
// spans the whole run so large buffers are reused from one iteration to the next.
class HeapMode {
  public:
    explicit HeapMode(bool warm) {
        if (warm) {
            mallopt(M_MMAP_THRESHOLD, 1 << 30);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            scope_.emplace();
        } else {
            restore_defaults();
        }
    }
    // By the benchmark's first argument: 0 cold, 1 warm.
    explicit HeapMode(const benchmark::State& state) : HeapMode(state.range(0) != 0) {}
    HeapMode(const HeapMode&) = delete;
    HeapMode& operator=(const HeapMode&) = delete;
    ~HeapMode() {
        scope_.reset();
        restore_defaults();
        malloc_trim(0);
    }

  private:
    static void restore_defaults() {
        // glibc's documented defaults; setting either turns its dynamic threshold off, as a fresh
        // process's first large allocation would find it anyway.
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
    }

    std::optional<BufferScope> scope_;
};

struct RunTimes {
    double real = 0;
    double cpu = 0;
};

class Times {
  public:
    void add(std::string name, RunTimes times) { runs_[std::move(name)] = times; }

    // By the full run name, or by the name before its first "/" when only one run has it; zero when
    // the benchmark did not run (filtered out or failed).
    [[nodiscard]] RunTimes of(const std::string& name) const {
        if (const auto exact = runs_.find(name); exact != runs_.end()) {
            return exact->second;
        }
        const auto first = runs_.lower_bound(name + "/");
        return first != runs_.end() && first->first.starts_with(name + "/") ? first->second : RunTimes{};
    }
    [[nodiscard]] double real(const std::string& name) const { return of(name).real; }
    [[nodiscard]] double cpu(const std::string& name) const { return of(name).cpu; }
    [[nodiscard]] const std::map<std::string, RunTimes>& all() const { return runs_; }

  private:
    std::map<std::string, RunTimes> runs_;
};

using Summary = std::function<void(const Times&)>;

class SummaryReporter final : public benchmark::ConsoleReporter {
  public:
    explicit SummaryReporter(Summary summary) : summary_(std::move(summary)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                times_.add(run.benchmark_name(),
                           {.real = run.GetAdjustedRealTime(), .cpu = run.GetAdjustedCPUTime()});
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n");
        summary_(times_);
    }

  private:
    Summary summary_;
    Times times_;
};

// The body of every benchmark main(): runs what is registered, then prints the summary.
inline int run_benchmarks(int argc, char** argv, Summary summary) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Every run's wall and CPU time over the baseline's.
inline void print_over_baseline(const Times& times, const std::string& baseline, const char* what) {
    const RunTimes base = times.of(baseline);
    if (base.real <= 0 || base.cpu <= 0) {
        return;
    }
    std::printf("Time over %s (%.2f ms wall, %.2f ms CPU):\n", what, base.real, base.cpu);
    std::printf("  %-50s %8s %8s\n", "", "wall", "CPU");
    for (const auto& [name, run] : times.all()) {
        std::printf("  %-50s %7.2fx %7.2fx\n", name.c_str(), run.real / base.real, run.cpu / base.cpu);
    }
}

}  // namespace tarvelle::bench
