// The portable LZO1X decoder against liblzo2's lzo1x_decompress_safe on the same stream.
// Target: portable time / liblzo2 time <= 0.75 on 64 MiB of registry-like data packed by lzo1x_999,
// cold (a fresh output buffer each time, as a user's first run) and warm (one buffer kept).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <lzo/lzo1x.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench/bench_support.hpp"
#include "core/codecs/lzo1x.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace {

using tarvelle::Bytes;

// Also the exact output size that the decoders are told to expect, so the corpus and the output
// buffers must all use it.
constexpr std::size_t PAYLOAD_SIZE = 64u << 20;

struct Corpus {
    Bytes payload;
    Bytes stream_999;
    Bytes stream_1;
};

// lzo1x_999 takes a while on 64 MiB: compressed once per run, outside every timed loop.
const Corpus& corpus() {
    // Lives until the program exits, so the references that stream_for() returns stay valid
    // through every benchmark.
    static const Corpus instance = [] {
        Corpus c;
        c.payload = tarvelle::test::realistic_payload(PAYLOAD_SIZE, 42);
        const auto start = std::chrono::steady_clock::now();
        c.stream_999 = tarvelle::test::lzo_compress(c.payload, tarvelle::test::LzoLevel::lzo1x_999);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        c.stream_1 = tarvelle::test::lzo_compress(c.payload, tarvelle::test::LzoLevel::lzo1x_1);
        std::fprintf(stderr,
                     "payload %zu bytes; lzo1x_999 stream %zu bytes (%.1f s to compress); lzo1x_1 %zu\n",
                     c.payload.size(), c.stream_999.size(), seconds, c.stream_1.size());
        // Checks the round trip before anything is timed, since the speed of a wrong decoder means
        // nothing. Nothing catches the exception, so a mismatch ends the program without figures.
        if (tarvelle::detail::lzo1x_decompress_portable(c.stream_999, PAYLOAD_SIZE) != c.payload) {
            throw std::runtime_error("portable decoder disagrees with the payload");
        }
        return c;
    }();
    return instance;
}

// The benchmark argument names the compression level; 999 and 1 are the registered values, and
// anything other than 999 selects the lzo1x_1 stream.
const Bytes& stream_for(const benchmark::State& state) {
    return state.range(0) == 999 ? corpus().stream_999 : corpus().stream_1;
}

// Both sides allocate their output inside the loop: the portable decoder returns a fresh buffer.
void BM_PortableDecoder(benchmark::State& state) {
    const Bytes& stream = stream_for(state);
    for (auto _ : state) {
        Bytes out = tarvelle::detail::lzo1x_decompress_portable(stream, PAYLOAD_SIZE);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts decompressed bytes, so the figures for the two streams compare directly
    // although their compressed sizes differ.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PAYLOAD_SIZE));
}

void BM_Liblzo2DecompressSafe(benchmark::State& state) {
    const Bytes& stream = stream_for(state);
    for (auto _ : state) {
        Bytes out(PAYLOAD_SIZE);
        // Read as the buffer's capacity and overwritten with the number of bytes written, so it
        // has to be set again for each call.
        lzo_uint produced = out.size();
        if (lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &produced, nullptr) != LZO_E_OK ||
            produced != PAYLOAD_SIZE) {
            // SkipWithError() only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("liblzo2 refused the stream");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PAYLOAD_SIZE));
}

// The buffer is allocated once outside the loop, so allocation and the first touch of its pages
// drop out of the per-iteration cost.
void BM_PortableDecoderWarm(benchmark::State& state) {
    const Bytes& stream = stream_for(state);
    Bytes out(PAYLOAD_SIZE);
    for (auto _ : state) {
        tarvelle::detail::lzo1x_decompress_portable_into(stream, PAYLOAD_SIZE, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PAYLOAD_SIZE));
}

// liblzo2 alone, into a buffer allocated and touched once: the strictest baseline.
void BM_Liblzo2DecompressSafeWarm(benchmark::State& state) {
    const Bytes& stream = stream_for(state);
    Bytes out(PAYLOAD_SIZE);
    for (auto _ : state) {
        // Reset on every pass even though the buffer is reused, because the previous call replaced
        // the capacity with its output size.
        lzo_uint produced = out.size();
        if (lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &produced, nullptr) != LZO_E_OK) {
            state.SkipWithError("liblzo2 refused the stream");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PAYLOAD_SIZE));
}

// The argument and the minimum time end up in the run name, as in
// BM_PortableDecoder/999/min_time:2.000. summary() builds exactly these names, so a change to
// either must be made there too.
BENCHMARK(BM_PortableDecoder)->Arg(999)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Liblzo2DecompressSafe)->Arg(999)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PortableDecoderWarm)->Arg(999)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Liblzo2DecompressSafeWarm)->Arg(999)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The two decoders per stream, in CPU time.
void summary(const tarvelle::bench::Times& times) {
    // Each pair sets like against like: both sides allocate per iteration, or both reuse one
    // buffer.
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_PortableDecoder", "BM_Liblzo2DecompressSafe"},
        {"BM_PortableDecoderWarm", "BM_Liblzo2DecompressSafeWarm"},
    };
    for (const char* level : {"999", "1"}) {
        for (const auto& [ours, theirs] : pairs) {
            const double portable = times.cpu(fmt::format("{}/{}/min_time:2.000", ours, level));
            const double native = times.cpu(fmt::format("{}/{}/min_time:2.000", theirs, level));
            // A time of zero yields no ratio, and the line is left out rather than dividing by
            // zero.
            if (portable > 0 && native > 0) {
                // Adding 3 skips the "BM_" prefix of the names. Below 1 the portable decoder is
                // faster: 30 ms against 40 ms prints 0.75, just on target.
                std::printf("lzo1x_%s stream: %s / %s = %.2f (target <= 0.75)\n", level, ours + 3, theirs + 3,
                            portable / native);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    (void)corpus();
    // Runs after the corpus is built, so the slow compression and the round-trip check are
    // finished before the first benchmark starts.
    return tarvelle::bench::run_benchmarks(argc, argv, summary);
}
