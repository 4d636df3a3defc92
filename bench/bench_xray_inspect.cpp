// inspect_xray on a registry of 65,000 objects against decoding its LZO stream alone, once with a few
// hundred carried items and once with the actor carrying every object (each entry hashes its
// record, so that is the projection's worst case). The projection alone is measured on the parsed
// objects. Target: linear in the payload, full inspection within a small multiple of decoding.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench/bench_support.hpp"
#include "core/base/byte_reader.hpp"
#include "core/codecs/lzo1x.hpp"
#include "core/xray/xray_inspect.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace {

using tarvelle::Bytes;
namespace test = tarvelle::test;

constexpr std::size_t OBJECTS = 65000;

// Every `carried_every`-th object belongs to the actor; the rest lie in the world.
Bytes make_save(std::size_t carried_every) {
    auto save = test::XRaySaveBuilder::for_release("stalker-cop");
    std::mt19937 random(static_cast<std::uint32_t>(carried_every));
    const char* carried[] = {"ammo_9x18_fmj", "wpn_ak74", "medkit", "bandage", "outfit_stalker", "af_medusa"};
    for (std::size_t i = 1; i < OBJECTS; ++i) {
        const auto id = static_cast<std::uint16_t>(i);
        if (i % carried_every == 0) {
            const std::string name = carried[random() % std::size(carried)];
            if (name.starts_with("ammo_")) {
                save.objects.push_back(test::ammo_object(name, id, 0, 30, 30));
            } else {
                save.objects.push_back(
                    test::item_object(name, id, 0, {.condition = 0.9f, .upgrades = {"up_a"}}));
            }
            continue;
        }
        auto object = test::item_object(fmt::format("physic_object_{}", i % 977), id, 0xFFFF);
        object.state.resize(object.state.size() + random() % 160, static_cast<std::uint8_t>(random() % 4));
        save.objects.push_back(std::move(object));
    }
    return save.file(test::LzoLevel::lzo1x_1);
}

const Bytes& file_with(std::size_t carried_every) {
    static std::map<std::size_t, Bytes> files;
    auto found = files.find(carried_every);
    if (found == files.end()) {
        found = files.emplace(carried_every, make_save(carried_every)).first;
    }
    return found->second;
}

void BM_DecodeStream(benchmark::State& state) {
    const Bytes& file = file_with(static_cast<std::size_t>(state.range(0)));
    const tarvelle::ByteView stream = tarvelle::ByteView(file).subspan(12);
    const auto size = tarvelle::load_le<std::uint32_t>(file, 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvelle::lzo1x_decompress(stream, size).data());
    }
}

void BM_InspectFull(benchmark::State& state) {
    const Bytes& file = file_with(static_cast<std::size_t>(state.range(0)));
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto info = tarvelle::inspect_xray(file, tarvelle::COP_FORMAT);
        entries = info.inventory.size();
        benchmark::DoNotOptimize(info.money);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_Projection(benchmark::State& state) {
    const Bytes& file = file_with(static_cast<std::size_t>(state.range(0)));
    const auto save = tarvelle::parse_xray(file, tarvelle::COP_FORMAT);
    for (auto _ : state) {
        auto projection = tarvelle::xray_inventory_items(save.container.raw(), save.objects, save.actor_id);
        benchmark::DoNotOptimize(projection.inventory.data());
    }
}

// 200: one object in 200 carried; 1: all of them.
BENCHMARK(BM_DecodeStream)->Arg(200)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectFull)->Arg(200)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Projection)->Arg(200)->Arg(1)->Unit(benchmark::kMillisecond);

// In CPU time.
void summary(const tarvelle::bench::Times& times) {
    const auto time = [&](const char* name, int every) {
        return times.cpu(fmt::format("{}/{}", name, every));
    };
    for (const int every : {200, 1}) {
        const double decode = time("BM_DecodeStream", every);
        if (decode > 0) {
            std::printf(
                "65000 objects, 1 in %d carried: inspect / decode = %.2f, projection / decode = %.2f\n",
                every, time("BM_InspectFull", every) / decode, time("BM_Projection", every) / decode);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return tarvelle::bench::run_benchmarks(argc, argv, summary);
}
