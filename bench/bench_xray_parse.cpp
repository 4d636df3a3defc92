// parse_xray on a registry of 65,000 objects (ids are u16 and unique, so about the most a save holds)
// against decoding its LZO stream alone, each on a cold and on a warm heap. Targets: full parse <= 1.5 x
// decode on a cold heap; the probes build only the actor; the fast probe does not grow with the
// objects after the actor.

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
#include "core/xray/xray_save.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace {

using tarvelle::Bytes;
namespace test = tarvelle::test;

// Each object count is built once, on first request, and kept until the process ends. A std::map
// never moves its nodes, so a returned reference stays valid while other sizes are added.
const Bytes& file_with(std::size_t objects) {
    static std::map<std::size_t, Bytes> files;
    auto found = files.find(objects);
    if (found == files.end()) {
        const auto start = std::chrono::steady_clock::now();
        found = files.emplace(objects, tarvelle::bench::make_xray_save(objects)).first;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The note goes to stderr, apart from the ratios that summary() prints to stdout.
        std::fprintf(stderr, "save with %zu objects: file %zu bytes, payload %u bytes (%.1f s to build)\n",
                     objects, found->second.size(), tarvelle::load_le<std::uint32_t>(found->second, 8),
                     seconds);
    }
    return found->second;
}

void BM_DecodeStream(benchmark::State& state) {
    const Bytes& file = file_with(static_cast<std::size_t>(state.range(0)));
    // The LZO stream starts after a 12-byte header, whose u32 at offset 8 gives the decompressed
    // size.
    const tarvelle::ByteView stream = tarvelle::ByteView(file).subspan(12);
    const auto size = tarvelle::load_le<std::uint32_t>(file, 8);
    // The guard needs a name: an unnamed temporary would be destroyed before the timed loop
    // starts.
    const tarvelle::bench::HeapMode heap(state.range(1) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::lzo1x_decompress(stream, size).data());
    }
}

// Shared body of the three parse benchmarks, which differ only in their options. The save is local
// to the loop, so destroying it is part of the measured time.
void parse(benchmark::State& state, tarvelle::XRayParseOptions options) {
    const Bytes& file = file_with(static_cast<std::size_t>(state.range(0)));
    std::size_t objects = 0;
    const tarvelle::bench::HeapMode heap(state.range(1) != 0);
    for (auto _ : state) {
        const auto save = tarvelle::parse_xray(file, tarvelle::COP_FORMAT, options);
        // Copied out because the save is gone after each iteration; the counter then shows how
        // much of the registry the options had built.
        objects = save.objects.size();
        benchmark::DoNotOptimize(save.money);
    }
    state.counters["objects_built"] = static_cast<double>(objects);
}

void BM_FullParse(benchmark::State& state) {
    parse(state, {});
}
void BM_Probe(benchmark::State& state) {
    parse(state, {.with_inventory = false});
}
void BM_FastProbe(benchmark::State& state) {
    parse(state, {.with_inventory = false, .strict_registry = false});
}

// The order here fixes what the bodies read: range(0) is the object count, range(1) the heap mode.
// Each benchmark gets four runs: 1000 and 65000 objects cold, then both warm.
void sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"objects", "warm_heap"})->Unit(benchmark::kMillisecond);
    for (const int warm : {0, 1}) {
        for (const int objects : {1000, 65000}) {
            bench->Args({objects, warm});
        }
    }
}

BENCHMARK(BM_DecodeStream)->Apply(sizes);
BENCHMARK(BM_FullParse)->Apply(sizes);
BENCHMARK(BM_Probe)->Apply(sizes);
BENCHMARK(BM_FastProbe)->Apply(sizes);

// In CPU time; the parse and its decode in the same heap mode.
void summary(const tarvelle::bench::Times& times) {
    for (const int warm : {0, 1}) {
        const char* heap = warm != 0 ? "warm" : "cold";
        const auto time = [&](const char* name, int objects) {
            // Must match the names produced by sizes(), e.g. "BM_Probe/objects:65000/warm_heap:0";
            // renaming an argument there means changing this format too.
            return times.cpu(fmt::format("{}/objects:{}/warm_heap:{}", name, objects, warm));
        };
        const double decode = time("BM_DecodeStream", 65000);
        // Guards the divisions below against a zero decode time.
        if (decode > 0) {
            std::printf("%s heap, 65000 objects: full parse / decode = %.2f (target cold <= 1.5)\n", heap,
                        time("BM_FullParse", 65000) / decode);
            std::printf("%s heap, 65000 objects: probe / decode = %.2f, fast probe / decode = %.2f\n", heap,
                        time("BM_Probe", 65000) / decode, time("BM_FastProbe", 65000) / decode);
        }
        // Subtracting the decode leaves the parser's own cost: 42 ms against a 40 ms decode prints
        // 2.000 ms. Comparing the two sizes shows whether that cost grows with the registry.
        for (const int objects : {1000, 65000}) {
            std::printf(
                "%s heap, %d objects: fast probe beyond decoding = %.3f ms, strict probe beyond "
                "decoding = %.3f ms\n",
                heap, objects, time("BM_FastProbe", objects) - time("BM_DecodeStream", objects),
                time("BM_Probe", objects) - time("BM_DecodeStream", objects));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return tarvelle::bench::run_benchmarks(argc, argv, summary);
}
