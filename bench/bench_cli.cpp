// `tarvelle-cli inspect` (with its inventory JSON) and `edit --money` as whole processes, against the
// floor program that only reads, digests and decodes the same file (and for an edit writes an output
// and a backup with fsync), for a 64 MiB S.T.A.L.K.E.R. 2 save and a Call of Pripyat save of 65,000
// objects. Targets: inspect <= 1.5 x its floor, edit <= 2.0 x its floor.
//
// Every run is a fresh process, so every figure is a cold one: nothing of an earlier run's heap is
// left. The files themselves stay in the page cache, as a save a player has just written would.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/s2_bench_save.hpp"
#include "bench/xray_bench_save.hpp"
#include "core/base/child_process.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace {

namespace fs = std::filesystem;
using tarvelle::Bytes;

struct Fixture {
    fs::path dir;
    fs::path s2;
    fs::path xray;
};

void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

const Fixture& fixture() {
    static const Fixture built = [] {
        std::string pattern = (fs::temp_directory_path() / "tarvelle-bench-cli-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        Fixture f{
            .dir = pattern, .s2 = fs::path(pattern) / "slot.sav", .xray = fs::path(pattern) / "bench.scop"};
        write_file(f.s2, tarvelle::test::wrap_s2_payload(
                             tarvelle::bench::make_s2_payload(std::size_t{64} << 20, 1000, 900)));
        write_file(f.xray, tarvelle::bench::make_xray_save(65000));
        fs::create_directories(f.dir / "home");
        return f;
    }();
    return built;
}

const fs::path& save_of(const benchmark::State& state) {
    return state.range(0) == 0 ? fixture().s2 : fixture().xray;
}

void run(const fs::path& program, std::vector<std::string> arguments, benchmark::State& state) {
    const tarvelle::RunResult result =
        tarvelle::run_to_end(program,
                             {.arguments = std::move(arguments),
                              .environment = {{"LD_LIBRARY_PATH", TARVELLE_BENCH_DECODER_DIR},
                                              {"HOME", (fixture().dir / "home").string()},
                                              {"XDG_DATA_HOME", std::nullopt},
                                              {"XDG_CONFIG_HOME", std::nullopt}},
                              .error = tarvelle::StreamMode::pipe},
                             std::chrono::minutes(2));
    if (result.exit_code != 0) {
        state.SkipWithError(
            fmt::format("{} failed: {}", program.filename().string(), result.error_output).c_str());
    }
}

// TARVELLE_BENCH_CLI names another build's program, to compare two builds in one session.
fs::path cli_program() {
    const char* other = std::getenv("TARVELLE_BENCH_CLI");
    return other != nullptr && *other != '\0' ? fs::path(other) : fs::path(TARVELLE_BENCH_CLI);
}

const char* family(const benchmark::State& state) {
    return state.range(0) == 0 ? "s2" : "xray";
}

void BM_CliInspect(benchmark::State& state) {
    for (auto _ : state) {
        run(cli_program(), {"inspect", save_of(state).string()}, state);
    }
}

void BM_FloorInspect(benchmark::State& state) {
    for (auto _ : state) {
        run(TARVELLE_BENCH_FLOOR, {family(state), "inspect", save_of(state).string()}, state);
    }
}

// A new output and backup folder each time, removed outside the timing.
struct EditTargets {
    fs::path output;
    fs::path backups;
    EditTargets() : output(fixture().dir / "edited.out"), backups(fixture().dir / "backups") { clear(); }
    void clear() const {
        fs::remove(output);
        fs::remove_all(backups);
        fs::create_directories(backups);
    }
};

void BM_CliEditMoney(benchmark::State& state) {
    const EditTargets targets;
    for (auto _ : state) {
        run(cli_program(),
            {"edit", save_of(state).string(), "--money", "424242", "--out", targets.output.string(),
             "--backup-dir", targets.backups.string()},
            state);
        state.PauseTiming();
        targets.clear();
        state.ResumeTiming();
    }
}

void BM_FloorEdit(benchmark::State& state) {
    const EditTargets targets;
    for (auto _ : state) {
        run(TARVELLE_BENCH_FLOOR,
            {family(state), "edit", save_of(state).string(), targets.output.string(),
             (targets.backups / "backup").string()},
            state);
        state.PauseTiming();
        targets.clear();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_CliInspect)
    ->ArgName("xray")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_FloorInspect)
    ->ArgName("xray")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_CliEditMoney)
    ->ArgName("xray")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_FloorEdit)
    ->ArgName("xray")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void summary(const tarvelle::bench::Times& times) {
    const auto wall = [&](const char* name, int xray) {
        return times.real(fmt::format("{}/xray:{}/min_time:2.000/real_time", name, xray));
    };
    for (const int xray : {0, 1}) {
        const char* what = xray != 0 ? "Call of Pripyat, 65,000 objects" : "S.T.A.L.K.E.R. 2, 64 MiB";
        if (wall("BM_FloorInspect", xray) > 0) {
            std::printf("%s: inspect / floor = %.2f (target <= 1.5)\n", what,
                        wall("BM_CliInspect", xray) / wall("BM_FloorInspect", xray));
        }
        if (wall("BM_FloorEdit", xray) > 0) {
            std::printf("%s: edit --money / floor = %.2f (target <= 2.0)\n", what,
                        wall("BM_CliEditMoney", xray) / wall("BM_FloorEdit", xray));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    (void)fixture();
    const int status = tarvelle::bench::run_benchmarks(argc, argv, summary);
    std::error_code ignored;
    fs::remove_all(fixture().dir, ignored);
    return status;
}
