#include "core/stalker2/save_container.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TARVELLE_AVX2_SEARCH 1
#else
#define TARVELLE_AVX2_SEARCH 0
#endif

#include "core/base/byte_reader.hpp"
#include "core/codecs/kraken_decoder.hpp"

namespace tarvelle {
namespace {

// The two needle positions whose bytes are rarest in a sample of the haystack: a candidate start
// must match both, which on typical payloads rules out almost every position without a compare.
std::pair<std::size_t, std::size_t> rarest_needle_indexes(ByteView haystack, ByteView needle) {
    constexpr std::size_t sample_size = 4096;
    constexpr std::size_t sample_count = 16;
    std::array<std::size_t, 256> seen{};
    if (haystack.size() <= sample_size * sample_count) {
        for (const std::uint8_t byte : haystack) {
            ++seen[byte];
        }
    } else {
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

std::vector<std::string> without_repeats(const std::vector<std::string>& warnings) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& warning : warnings) {
        if (seen.insert(warning).second) {
            out.push_back(warning);
        }
    }
    return out;
}

// bytes.count() semantics: leftmost matches that do not overlap an earlier counted one.
std::size_t count_non_overlapping(const std::vector<std::size_t>& positions, std::size_t length) {
    std::size_t count = 0;
    std::size_t free_from = 0;
    for (const std::size_t position : positions) {
        if (position >= free_from) {
            ++count;
            free_from = position + length;
        }
    }
    return count;
}

}  // namespace

void for_each_byte_pair(ByteView haystack, std::size_t window, ByteAt first, ByteAt second,
                        const std::function<void(std::size_t)>& visit) {
    if (window == 0 || haystack.size() < window || first.offset >= window || second.offset >= window) {
        return;
    }
    const std::uint8_t* const base = haystack.data();
    const std::size_t last_start = haystack.size() - window;
    std::size_t start = 0;
#if TARVELLE_AVX2_SEARCH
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
    for_each_byte_pair(haystack, needle.size(), {.offset = p, .value = needle[p]},
                       {.offset = q, .value = needle[q]}, [&](std::size_t start) {
                           if (std::memcmp(base + start, needle.data(), needle.size()) == 0) {
                               out.push_back(start);
                           }
                       });
    return out;
}

CrcCheck validate_crc(ByteView data) {
    if (data.size() < SAVE_HEADER_SIZE + SAVE_TRAILER_SIZE) {
        throw SaveError("Файл слишком маленький и не похож на STALKER 2 .sav");
    }
    const std::size_t body = data.size() - SAVE_TRAILER_SIZE;
    CrcCheck check;
    check.stored = load_le<std::uint32_t>(data, body);
    check.computed = compute_crc32(data.first(body));
    check.equal = check.stored == check.computed;
    return check;
}

Bytes decompress_save(ByteView data) {
    if (data.size() < SAVE_HEADER_SIZE + SAVE_TRAILER_SIZE) {
        throw SaveError("Файл слишком маленький");
    }
    const auto size = load_le<std::uint32_t>(data, 0);
    if (size == 0 || size > MAX_UNPACKED_SIZE) {
        throw SaveError(fmt::format("Подозрительный распакованный размер: {}", size));
    }
    const ByteView stream =
        data.subspan(SAVE_HEADER_SIZE, data.size() - SAVE_HEADER_SIZE - SAVE_TRAILER_SIZE);
    Bytes payload;
    try {
        payload = decompress(stream, size);
    } catch (const CodecError& error) {
        throw SaveError(fmt::format("Kraken/Oodle распаковка не удалась: {}", error.what()));
    }
    if (payload.size() != size) {
        throw SaveError(fmt::format("Неверный размер после распаковки: {} вместо {}", payload.size(), size));
    }
    return payload;
}

namespace detail {

MoneyField money_at(ByteView payload, const std::vector<std::size_t>& anchors) {
    if (anchors.size() != 1) {
        throw SaveError(fmt::format(
            "Сигнатура кошелька найдена {} раз(а), ожидалось ровно 1. Автоправка остановлена, чтобы не "
            "повредить сейв.",
            anchors.size()));
    }
    const std::size_t offset = anchors.front() + MONEY_ANCHOR.size();
    if (!fits(payload.size(), offset, 4)) {
        throw SaveError("Поле денег выходит за границы payload");
    }
    return MoneyField{.offset = offset, .value = load_le<std::uint32_t>(payload, offset)};
}

}  // namespace detail

MoneyField locate_money(ByteView payload) {
    return detail::money_at(payload, find_occurrences(payload, MONEY_ANCHOR));
}

SaveInfo inspect_save(ByteView data, const InspectOptions& options) {
    const CrcCheck crc = validate_crc(data);
    if (!crc.equal) {
        throw SaveError(fmt::format("CRC32 исходного сейва не совпадает: stored={:08x}, computed={:08x}",
                                    crc.stored, crc.computed));
    }
    const Bytes payload = decompress_save(data);
    const std::vector<std::size_t> anchors = find_occurrences(payload, MONEY_ANCHOR);
    const std::size_t anchor_count = count_non_overlapping(anchors, MONEY_ANCHOR.size());

    SaveInfo info;
    info.packed_size = static_cast<std::int64_t>(data.size());
    info.unpacked_size = static_cast<std::int64_t>(payload.size());
    info.stored_crc32 = crc.stored;
    info.computed_crc32 = crc.computed;
    info.crc_ok = true;
    info.money_anchor_count = static_cast<std::int64_t>(anchor_count);
    info.crc_present = true;
    info.integrity_name = "CRC-32";

    std::vector<std::string> warnings;
    if (anchor_count == 1) {
        info.money = detail::money_at(payload, anchors).value;
    } else {
        warnings.push_back(fmt::format("Wallet anchor count={}; money is not editable", anchor_count));
    }

    if (options.with_inventory) {
        const InventoryLayout layout = detail::inventory_layout_at(payload, anchors);
        const ObjectRecordIndex records(payload, layout.owned_handles);
        InventoryScan scan = locate_inventory(payload, layout, records);
        std::vector<OrphanItem> orphans = locate_orphans(payload, layout, records);

        std::set<std::uint32_t> unresolved(scan.unresolved_handles.begin(), scan.unresolved_handles.end());
        warnings.insert(warnings.end(), scan.warnings.begin(), scan.warnings.end());
        for (const OrphanItem& orphan : orphans) {
            if (!is_known_kind(orphan.kind_code)) {
                unresolved.insert(orphan.handle);
                warnings.push_back(
                    fmt::format("Handle {}: неизвестный orphan object kind={}, только read-only",
                                handle_hex(orphan.handle), orphan.kind_code));
            }
        }
        info.inventory = std::move(scan.items);
        info.owned_handles = layout.owned_handles;
        info.grid_cell_count = static_cast<std::int64_t>(layout.declared_grid_count);
        info.orphans = std::move(orphans);
        info.grid_handle_count = static_cast<std::int64_t>(layout.grid_handle_count);
        info.unresolved_handles.assign(unresolved.begin(), unresolved.end());
    }
    info.warnings = without_repeats(warnings);
    info.sha256 = sha256_hex(data);
    return info;
}

}  // namespace tarvelle
