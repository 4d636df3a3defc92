// prepare_xray for a money edit on a Call of Pripyat save of 65,000 registry objects (both full parses,
// the rebuild and the digests included) against one LZO decode of that save. Target: <= 6 x decode.
// The parts are measured too, to show where the time goes.
//
// An edit holds several payload-sized buffers at once. "warm_heap:0" is a user's first run (glibc's
// defaults, every large buffer mapped anew), "warm_heap:1" a long-running editor's heap after its
// first edit; the cold figure counts. Each edit is held against the decode in the same heap mode.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench/bench_support.hpp"
#include "bench/xray_bench_save.hpp"
#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/xray/xray_prepare.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace {

using tarvelle::Bytes;
namespace test = tarvelle::test;

constexpr std::size_t OBJECTS = 65000;

const Bytes& save_file() {
    static const Bytes file = [] {
        const auto start = std::chrono::steady_clock::now();
        Bytes built = tarvelle::bench::make_xray_save(OBJECTS);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "save with %zu objects: file %zu bytes, payload %u bytes (%.1f s to build)\n",
                     OBJECTS, built.size(), tarvelle::load_le<std::uint32_t>(built, 8), seconds);
        return built;
    }();
    return file;
}

tarvelle::EditPlan money_plan() {
    return tarvelle::EditPlan(
        tarvelle::SourceRef("local", "/saves/bench.scop", tarvelle::sha256_hex(save_file())),
        {.money = 123456});
}

// The rebuilt file a money edit produces, for the parts that start from it.
const Bytes& edited_file() {
    static const Bytes file = tarvelle::prepare_xray(save_file(), money_plan(), tarvelle::COP_FORMAT).data();
    return file;
}

void BM_DecodeStream(benchmark::State& state) {
    const tarvelle::bench::HeapMode heap(state);
    const Bytes& file = save_file();
    const tarvelle::ByteView stream = tarvelle::ByteView(file).subspan(12);
    const auto size = tarvelle::load_le<std::uint32_t>(file, 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::lzo1x_decompress(stream, size).data());
    }
}

void BM_PrepareMoney(benchmark::State& state) {
    const tarvelle::bench::HeapMode heap(state);
    const Bytes& file = save_file();
    const auto plan = money_plan();
    for (auto _ : state) {
        const auto prepared = tarvelle::prepare_xray(file, plan, tarvelle::COP_FORMAT);
        benchmark::DoNotOptimize(prepared.data().data());
    }
}

void BM_FullParseSource(benchmark::State& state) {
    const Bytes& file = save_file();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::parse_xray(file, tarvelle::COP_FORMAT).money);
    }
}

void BM_RebuildContainer(benchmark::State& state) {
    const auto save = tarvelle::parse_xray(save_file(), tarvelle::COP_FORMAT);
    Bytes raw = save.container.raw();
    tarvelle::store_le<std::uint32_t>(raw, save.money_offset, 123456);
    for (auto _ : state) {
        benchmark::DoNotOptimize(save.container.build(raw).data());
    }
}

void BM_FullParseRebuilt(benchmark::State& state) {
    const Bytes& file = edited_file();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::parse_xray(file, tarvelle::COP_FORMAT).money);
    }
}

void BM_Sha256(benchmark::State& state) {
    const Bytes& file = edited_file();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::sha256_hex(file));
    }
}

BENCHMARK(BM_DecodeStream)->ArgName("warm_heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareMoney)
    ->ArgName("warm_heap")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FullParseSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullParseRebuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

void summary(const tarvelle::bench::Times& times) {
    for (const int warm : {0, 1}) {
        const double decode = times.real(fmt::format("BM_DecodeStream/warm_heap:{}", warm));
        const double edit = times.real(fmt::format("BM_PrepareMoney/warm_heap:{}/real_time", warm));
        if (decode > 0) {
            std::printf("%s heap: money edit / decode = %.2f (target cold <= 3)\n",
                        warm != 0 ? "warm" : "cold", edit / decode);
        }
    }
    const double decode = times.cpu("BM_DecodeStream/warm_heap:1");
    if (decode > 0) {
        std::printf(
            "parts / warm decode (cpu): source parse %.2f, rebuild %.2f, rebuilt parse %.2f, sha256 %.2f\n",
            times.cpu("BM_FullParseSource") / decode, times.cpu("BM_RebuildContainer") / decode,
            times.cpu("BM_FullParseRebuilt") / decode, times.cpu("BM_Sha256") / decode);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return tarvelle::bench::run_benchmarks(argc, argv, summary);
}
