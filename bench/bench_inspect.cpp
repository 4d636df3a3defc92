// inspect_save on a 64 MiB payload with 1,000 owned handles and 900 grid items, against SHA-256 of
// the same file (which every inspection computes, so it is the floor on one core) and one
// memchr-speed search for a single 4-byte pattern over the payload, in the same run. Also the parts
// of inspect_save, and its peak memory over the payload size.
//
// Each run of inspect_save needs two fresh 64 MiB buffers (the decoder's private input copy and the
// payload). "warm_heap:0" is a user's first run: glibc's defaults and nothing kept from an earlier
// iteration; "warm_heap:1" keeps freed memory, as a long-running editor would after its first
// inspection. The cold figure is the one that counts.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "bench/bench_support.hpp"
#include "bench/s2_bench_save.hpp"
#include "core/base/digest.hpp"
#include "core/model/save_info.hpp"
#include "core/stalker2/inventory.hpp"
#include "core/stalker2/inventory_layout.hpp"
#include "core/stalker2/object_records.hpp"
#include "core/stalker2/payload_search.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "tests/support/s2_save_builder.hpp"

// ---- Heap accounting: live and peak bytes of every operator new ----

namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    // With the large buffers in use at that moment: those are mapped by our allocator, not here.
    const std::size_t now = (live_bytes += malloc_usable_size(p)) + tarvelle::buffer_stats().mapped;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_free(void* p) noexcept {
    if (p != nullptr) {
        live_bytes -= malloc_usable_size(p);
        std::free(p);
    }
}
}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

using tarvelle::Bytes;
using tarvelle::ByteView;

constexpr std::size_t PAYLOAD_SIZE = 64U << 20;
constexpr std::uint32_t OWNED = 1000;
constexpr std::uint32_t GRID_ITEMS = 900;

struct Fixture {
    Bytes file;
    Bytes payload;
    std::uint32_t probe_handle = 0;
};

const Fixture& fixture() {
    static const Fixture built = [] {
        Fixture f;
        f.payload = tarvelle::bench::make_s2_payload(PAYLOAD_SIZE, OWNED, GRID_ITEMS);
        f.file = tarvelle::test::wrap_s2_payload(f.payload);
        f.probe_handle = tarvelle::bench::S2_BENCH_FIRST_HANDLE + 5 * tarvelle::bench::S2_BENCH_HANDLE_STEP;
        return f;
    }();
    return built;
}

// The baseline: memchr for the pattern's first byte, then compare the other three.
std::size_t memchr_search(ByteView haystack, const std::uint8_t (&pattern)[4]) {
    std::size_t found = 0;
    const std::uint8_t* cursor = haystack.data();
    const std::uint8_t* const end = haystack.data() + haystack.size() - 3;
    while (cursor < end) {
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(cursor, pattern[0], end - cursor));
        if (hit == nullptr) {
            break;
        }
        found += std::memcmp(hit, pattern, 4) == 0 ? 1 : 0;
        cursor = hit + 1;
    }
    return found;
}

void BM_Baseline_MemchrSearch4(benchmark::State& state) {
    const Fixture& f = fixture();
    std::uint8_t pattern[4];
    std::memcpy(pattern, &f.probe_handle, 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memchr_search(f.payload, pattern));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_Baseline_MemchrSearch4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InspectSave(benchmark::State& state) {
    const tarvelle::bench::HeapMode heap(state);
    const Fixture& f = fixture();
    double peak_ratio = 0;
    for (auto _ : state) {
        const std::size_t mapped_before = tarvelle::buffer_stats().mapped;
        const std::size_t before = live_bytes.load() + mapped_before;
        peak_bytes = before;
        tarvelle::reset_buffer_stats();
        const tarvelle::SaveInfo info = tarvelle::inspect_save(f.file);
        benchmark::DoNotOptimize(info.inventory.data());
        if (info.inventory.size() != GRID_ITEMS || info.orphans.size() != OWNED - GRID_ITEMS) {
            state.SkipWithError("unexpected inventory");
            break;
        }
        // Sampled at every small allocation, and at the large buffers' own peak; kept buffers of a
        // warm heap count as taken before the run.
        const std::size_t peak =
            std::max(peak_bytes.load(), tarvelle::buffer_stats().peak_mapped + live_bytes.load()) - before;
        peak_ratio = std::max(peak_ratio, static_cast<double>(peak) / f.payload.size());
    }
    state.counters["peak_heap_over_payload"] = peak_ratio;
    state.counters["with_input_over_payload"] =
        peak_ratio + static_cast<double>(f.file.size()) / f.payload.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_InspectSave)
    ->ArgName("warm_heap")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// The parts, to show where the time goes.
void BM_Part_Crc32(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::validate_crc(fixture().file));
    }
}
BENCHMARK(BM_Part_Crc32)->Unit(benchmark::kMillisecond);

void BM_Part_Sha256(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::sha256_hex(fixture().file));
    }
}
BENCHMARK(BM_Part_Sha256)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Part_DecompressSave(benchmark::State& state) {
    const tarvelle::bench::HeapMode heap(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::decompress_save(fixture().file).data());
    }
}
BENCHMARK(BM_Part_DecompressSave)->ArgName("warm_heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Everything inspect_save does on the decoded payload: anchors, arrays, records, names, orphans.
void BM_Part_PayloadStructure(benchmark::State& state) {
    const ByteView payload = fixture().payload;
    for (auto _ : state) {
        const auto anchors = tarvelle::find_occurrences(payload, tarvelle::MONEY_ANCHOR);
        benchmark::DoNotOptimize(tarvelle::detail::money_at(payload, anchors));
        const tarvelle::InventoryLayout layout = tarvelle::detail::inventory_layout_at(payload, anchors);
        const tarvelle::ObjectRecordIndex records(payload, layout.owned_handles);
        benchmark::DoNotOptimize(tarvelle::locate_inventory(payload, layout, records).items.data());
        benchmark::DoNotOptimize(tarvelle::locate_orphans(payload, layout, records).data());
    }
}
BENCHMARK(BM_Part_PayloadStructure)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void summary(const tarvelle::bench::Times& times) {
    tarvelle::bench::print_over_baseline(times, "BM_Baseline_MemchrSearch4/min_time:2.000",
                                         "one memchr-speed 4-byte search");
    const double sha = times.real("BM_Part_Sha256/min_time:1.000");
    if (sha > 0) {
        std::printf(
            "\ninspect_save / SHA-256 of the file (wall): cold %.2f, warm %.2f (target cold <= 1.1)\n",
            times.real("BM_InspectSave/warm_heap:0/min_time:2.000/real_time") / sha,
            times.real("BM_InspectSave/warm_heap:1/min_time:2.000/real_time") / sha);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tarvelle::register_decoder(std::make_shared<tarvelle::test::StoredBlockDecoder>());
    (void)fixture();
    const int status = tarvelle::bench::run_benchmarks(argc, argv, summary);
    tarvelle::clear_registered_decoder();
    return status;
}
