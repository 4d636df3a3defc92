/*
 * Byte search by elimination: two chosen bytes of the needle are compared at many starts at once,
 * and a full compare runs just where both match. find_occurrences picks the two positions, cuts
 * the starts into ranges with split_pass and runs for_each_byte_pair over each range. That
 * function hands one running start position from the widest vector loop available to narrower ones
 * and finally to a byte loop, so no start is skipped or visited twice. Callbacks receive positions
 * relative to the view they were given, which the caller must shift back.
 */
#include "core/stalker2/payload_search.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "core/base/parallel_bytes.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TARVELLE_AVX2_SEARCH 1
#else
#define TARVELLE_AVX2_SEARCH 0
#endif

namespace tarvelle {
namespace {

// The two needle positions whose bytes are rarest in a sample of the haystack: a candidate start
// must match both, which on typical payloads rules out almost every position without a compare.
std::pair<std::size_t, std::size_t> rarest_needle_indexes(ByteView haystack, ByteView needle) {
    // Up to 65536 bytes the whole haystack is counted; a larger one is judged by 16 slices of 4096
    // bytes. The counts steer speed only: a misleading sample yields more candidates, never a
    // missed match.
    constexpr std::size_t sample_size = 4096;
    constexpr std::size_t sample_count = 16;
    std::array<std::size_t, 256> seen{};
    if (haystack.size() <= sample_size * sample_count) {
        for (const std::uint8_t byte : haystack) {
            ++seen[byte];
        }
    } else {
        // Dividing by 15 puts the last slice near the end without passing it. For 1000000 bytes
        // the stride is 66393, so slice 15 covers 995895 up to 999991.
        const std::size_t stride = (haystack.size() - sample_size) / (sample_count - 1);
        for (std::size_t i = 0; i < sample_count; ++i) {
            for (const std::uint8_t byte : haystack.subspan(i * stride, sample_size)) {
                ++seen[byte];
            }
        }
    }
    const auto rarer = [&](std::size_t a, std::size_t b) { return seen[needle[a]] < seen[needle[b]]; };
    std::size_t best = 0;
    for (std::size_t i = 1; i < needle.size(); ++i) {
        if (rarer(i, best)) {
            best = i;
        }
    }
    // The two positions must differ, or the second test would filter nothing. This needs a needle
    // of at least two bytes, since index 1 is the fallback when best is 0.
    std::size_t second = best == 0 ? 1 : 0;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (i != best && rarer(i, second)) {
            second = i;
        }
    }
    return {best, second};
}

// Calls `visit(start + i)` for every bit i set in `mask`, lowest first.
[[maybe_unused]] void visit_bits(std::size_t start, unsigned mask,
                                 const std::function<void(std::size_t)>& visit) {
    while (mask != 0) {
        visit(start + static_cast<std::size_t>(std::countr_zero(mask)));
        // Clears the lowest set bit. With start 64 and mask 0b10010 the visits are 65 and 68.
        mask &= mask - 1;
    }
}

#if TARVELLE_AVX2_SEARCH
// Thirty-two starts at a time; returns the first start it did not look at.
__attribute__((target("avx2"))) std::size_t pairs_avx2(const std::uint8_t* base, std::size_t last_start,
                                                       ByteAt first, ByteAt second,
                                                       const std::function<void(std::size_t)>& visit) {
    const __m256i a_value = _mm256_set1_epi8(static_cast<char>(first.value));
    const __m256i b_value = _mm256_set1_epi8(static_cast<char>(second.value));
    std::size_t start = 0;
    // The first test keeps the unsigned subtraction from wrapping. Needing 31 more starts keeps
    // each 32-byte load inside the haystack, as both offsets lie inside the window. With
    // last_start 100 the blocks begin at 0, 32 and 64, and 96 is returned for the narrower loops.
    for (; start <= last_start && last_start - start >= 31; start += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + start + first.offset));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + start + second.offset));
        visit_bits(start,
                   static_cast<unsigned>(_mm256_movemask_epi8(
                       _mm256_and_si256(_mm256_cmpeq_epi8(a, a_value), _mm256_cmpeq_epi8(b, b_value)))),
                   visit);
    }
    return start;
}
#endif

}  // namespace

void for_each_byte_pair(ByteView haystack, std::size_t window, ByteAt first, ByteAt second,
                        const std::function<void(std::size_t)>& visit) {
    // Rejecting a haystack shorter than the window keeps last_start below from wrapping to a huge
    // value.
    if (window == 0 || haystack.size() < window || first.offset >= window || second.offset >= window) {
        return;
    }
    const std::uint8_t* const base = haystack.data();
    const std::size_t last_start = haystack.size() - window;
    std::size_t start = 0;
#if TARVELLE_AVX2_SEARCH
    // Asked once per process. Only pairs_avx2 is compiled for AVX2, so it must not be entered on a
    // processor without it.
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2) {
        start = pairs_avx2(base, last_start, first, second, visit);
    }
#endif
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen starts at a time; loads stay inside the haystack because both offsets lie inside
    // the window and start + 15 <= last_start.
    const __m128i a_value = _mm_set1_epi8(static_cast<char>(first.value));
    const __m128i b_value = _mm_set1_epi8(static_cast<char>(second.value));
    for (; start <= last_start && last_start - start >= 15; start += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start + first.offset));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start + second.offset));
        visit_bits(start,
                   static_cast<unsigned>(_mm_movemask_epi8(
                       _mm_and_si128(_mm_cmpeq_epi8(a, a_value), _mm_cmpeq_epi8(b, b_value)))),
                   visit);
    }
#endif
    // Takes the tail the vector loops left, or every start when neither was compiled in.
    for (; start <= last_start; ++start) {
        if (base[start + first.offset] == first.value && base[start + second.offset] == second.value) {
            visit(start);
        }
    }
}

std::vector<std::size_t> find_occurrences(ByteView haystack, ByteView needle) {
    std::vector<std::size_t> out;
    if (needle.empty() || haystack.size() < needle.size()) {
        return out;
    }
    const std::uint8_t* const base = haystack.data();
    // A single byte has no second position to test, so memchr does the whole job; stepping one
    // past each hit ends with an empty range and a null result.
    if (needle.size() == 1) {
        const std::uint8_t* cursor = base;
        const std::uint8_t* const end = base + haystack.size();
        while (const auto* hit = static_cast<const std::uint8_t*>(
                   std::memchr(cursor, needle[0], static_cast<std::size_t>(end - cursor)))) {
            out.push_back(static_cast<std::size_t>(hit - base));
            cursor = hit + 1;
        }
        return out;
    }
    const auto [p, q] = rarest_needle_indexes(haystack, needle);
    const std::size_t starts = haystack.size() - needle.size() + 1;
    // Each piece looks at the starts in its own range, reading up to a needle past it.
    const std::vector<std::vector<std::size_t>> found =
        split_pass(starts, [&, p = p, q = q](std::size_t from, std::size_t to) {
            std::vector<std::size_t> hits;
            // The extra needle.size() - 1 bytes let the last start of the range hold a full
            // needle. For starts 100 to 200 and a 4-byte needle the view has 103 bytes, and its
            // last start is 99, or 199 in the haystack. A match across a range border is thus
            // found by the range that owns its start.
            for_each_byte_pair(haystack.subspan(from, to - from + needle.size() - 1), needle.size(),
                               {.offset = p, .value = needle[p]}, {.offset = q, .value = needle[q]},
                               [&](std::size_t start) {
                                   if (std::memcmp(base + from + start, needle.data(), needle.size()) == 0) {
                                       hits.push_back(from + start);
                                   }
                               });
            return hits;
        });
    // Joining the pieces in range order is what keeps the result ascending.
    for (const std::vector<std::size_t>& hits : found) {
        out.insert(out.end(), hits.begin(), hits.end());
    }
    return out;
}

}  // namespace tarvelle
