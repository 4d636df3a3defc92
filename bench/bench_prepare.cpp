// prepare_edit of a money edit on a 64 MiB save whose payload spans 256 compressed blocks (a chain
// restarts every 8 blocks), against one memcpy of the payload, in the same run. The output must
// rewrite only the block holding the money field and the blocks up to the next restart.
//
// The compressed blocks carry arbitrary bytes that the test decoder maps back to the payload, so
// the decoding inside prepare_edit costs about a copy and a compare, not real Kraken work.
// "warm_heap:1" keeps freed memory, as a long-running editor would after its first edit;
// "warm_heap:0" is a user's first run, with every large buffer mapped anew. The cold figure counts.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/bench_support.hpp"
#include "core/base/digest.hpp"
#include "core/stalker2/inventory.hpp"
#include "core/stalker2/kraken_blocks.hpp"
#include "core/stalker2/patcher.hpp"
#include "core/stalker2/prepare_edit.hpp"
#include "core/stalker2/rebuild.hpp"
#include "core/stalker2/save_container.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace {

using tarvelle::Bytes;
using tarvelle::ByteView;

constexpr std::size_t BLOCK_COUNT = 256;
constexpr std::size_t PAYLOAD_SIZE = BLOCK_COUNT * tarvelle::BLOCK_SIZE;  // 64 MiB
constexpr std::size_t RESTART_EVERY = 8;
constexpr std::size_t MONEY_BLOCK = 100;
constexpr std::size_t COMPRESSED_SIZE = 96 * 1024;

struct Fixture {
    Bytes payload;
    tarvelle::test::S2FramedSave framed;
    std::string sha256;
};

const Fixture& fixture() {
    static const Fixture built = [] {
        tarvelle::test::S2SaveBuilder builder;
        const std::size_t core = builder.payload().size();
        const std::size_t leading = MONEY_BLOCK * tarvelle::BLOCK_SIZE + 1000;
        builder.filler(leading, PAYLOAD_SIZE - core - leading, 0x9E3779B97F4A7C15ULL);
        Fixture f;
        f.payload = builder.payload();
        std::vector<std::size_t> restarts;
        for (std::size_t i = RESTART_EVERY; i < BLOCK_COUNT; i += RESTART_EVERY) {
            restarts.push_back(i);
        }
        std::vector<tarvelle::test::S2BlockFraming> framing =
            tarvelle::test::s2_compressed_chain(BLOCK_COUNT, restarts);
        for (auto& block : framing) {
            block.compressed_size = COMPRESSED_SIZE;
        }
        f.framed = tarvelle::test::frame_s2_payload(f.payload, framing);
        f.sha256 = tarvelle::sha256_hex(f.framed.file);
        return f;
    }();
    return built;
}

tarvelle::EditPlan money_plan(std::int64_t money) {
    return tarvelle::EditPlan(tarvelle::SourceRef("local", "/bench/slot.sav", fixture().sha256),
                              {.money = money});
}

void BM_Baseline_MemcpyPayload(benchmark::State& state) {
    const Bytes& payload = fixture().payload;
    Bytes target(payload.size());
    for (auto _ : state) {
        std::memcpy(target.data(), payload.data(), payload.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Baseline_MemcpyPayload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PrepareEdit_Money(benchmark::State& state) {
    const tarvelle::bench::HeapMode heap(state);
    const tarvelle::EditPlan plan = money_plan(424242);
    for (auto _ : state) {
        const tarvelle::PreparedEdit prepared = tarvelle::prepare_edit(fixture().framed.file, plan);
        benchmark::DoNotOptimize(prepared.data().data());
    }
    // Outside the timing: what the edit rewrote.
    const tarvelle::PatchResult result = tarvelle::patch_save(fixture().framed.file, {.new_money = 424242});
    state.counters["rebuilt_blocks"] = static_cast<double>(result.rebuilt_blocks);
    state.counters["preserved_blocks"] = static_cast<double>(result.preserved_blocks);
    state.counters["output_over_source"] =
        static_cast<double>(result.data.size()) / static_cast<double>(fixture().framed.file.size());
    const std::size_t expected_rebuilt = RESTART_EVERY - MONEY_BLOCK % RESTART_EVERY;
    if (result.rebuild_mode != "compact" ||
        result.rebuilt_blocks != static_cast<std::int64_t>(expected_rebuilt)) {
        state.SkipWithError("the money edit rewrote other blocks than its own chain");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PAYLOAD_SIZE));
}
BENCHMARK(BM_PrepareEdit_Money)
    ->ArgName("warm_heap")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// The parts, to show where the time goes.
void BM_Part_Sha256File(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::sha256_hex(fixture().framed.file));
    }
}
BENCHMARK(BM_Part_Sha256File)->Unit(benchmark::kMillisecond);

void BM_Part_Crc32File(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::validate_crc(fixture().framed.file));
    }
}
BENCHMARK(BM_Part_Crc32File)->Unit(benchmark::kMillisecond);

void BM_Part_DecompressSave(benchmark::State& state) {
    const tarvelle::bench::HeapMode heap(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::decompress_save(fixture().framed.file).data());
    }
}
BENCHMARK(BM_Part_DecompressSave)->ArgName("warm_heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Part_RebuildCompact(benchmark::State& state) {
    const tarvelle::bench::HeapMode heap(state);
    Bytes updated = fixture().payload;
    updated[MONEY_BLOCK * tarvelle::BLOCK_SIZE + 2000] ^= 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::detail::rebuild_compact_checked_source(fixture().framed.file,
                                                                                  updated, fixture().payload)
                                     .data.data());
    }
}
BENCHMARK(BM_Part_RebuildCompact)->ArgName("warm_heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the verification runs on the decoded output besides the compare.
void BM_Part_ItemPass(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::locate_inventory(fixture().payload).items.data());
    }
}
BENCHMARK(BM_Part_ItemPass)->Unit(benchmark::kMillisecond);

void summary(const tarvelle::bench::Times& times) {
    tarvelle::bench::print_over_baseline(times, "BM_Baseline_MemcpyPayload/min_time:2.000",
                                         "one memcpy of the 64 MiB payload");
    const double memcpy_time = times.real("BM_Baseline_MemcpyPayload/min_time:2.000");
    if (memcpy_time > 0) {
        std::printf("\nprepare_edit (money) / memcpy (wall): cold %.2f, warm %.2f (target cold <= 8)\n",
                    times.real("BM_PrepareEdit_Money/warm_heap:0/min_time:2.000/real_time") / memcpy_time,
                    times.real("BM_PrepareEdit_Money/warm_heap:1/min_time:2.000/real_time") / memcpy_time);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tarvelle::register_decoder(fixture().framed.decoder);
    const int status = tarvelle::bench::run_benchmarks(argc, argv, summary);
    tarvelle::clear_registered_decoder();
    return status;
}
