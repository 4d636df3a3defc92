/*
 * Reads goodwill towards characters and communities out of a relation registry and writes one
 * community value back. Parsing goes front to back, because the first map stores counts but no
 * byte size and only reading it through shows where the second begins; the offsets of rows and
 * community values are noted on the way. Patching relies on those offsets instead of searching
 * again, so it needs the payload that the registry was parsed from. That payload is left
 * unchanged, and each patch returns a new copy.
 */
#include "core/xray/xray_relations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/model/handles.hpp"

namespace tarvelle {

namespace {

// Limits on what a count or a string may claim, so that damaged data fails early instead of
// driving long loops.
constexpr std::uint32_t MAX_COUNT = 1000000;
constexpr std::size_t MAX_STRING = 1048576;

// A bounds-checked cursor over the payload that fails through `fail_xray_relations`, which lets a
// caller treat a broken registry apart from a broken save.
class RelationReader {
  public:
    explicit RelationReader(ByteView data) : reader_(data, "relation registry", &fail_xray_relations) {}

    [[nodiscard]] std::size_t position() const noexcept { return reader_.position(); }

    template <typename T>
    [[nodiscard]] T number() {
        // Asked first so that the error names the offset of the cut field, before the reader has
        // moved.
        if (!reader_.can_read(sizeof(T))) {
            fail_xray_relations(fmt::format("числовое поле обрезано на смещении 0x{:X}", reader_.position()));
        }
        return reader_.read<T>();
    }

    [[nodiscard]] std::uint32_t count(std::string_view what) {
        const auto value = number<std::uint32_t>();
        if (value > MAX_COUNT) {
            fail_xray_relations(fmt::format("{} count={} слишком велик", what, value));
        }
        return value;
    }

    void skip_string() {
        // Looks ahead without moving the reader. The extra byte makes room for the terminator, so
        // a string of exactly 1048576 bytes still passes.
        const ByteView rest =
            reader_.bytes_at(reader_.position(), std::min(reader_.remaining(), MAX_STRING + 1));
        // An empty view may have a null data pointer, which `memchr` must not be given.
        const void* nul = rest.empty() ? nullptr : std::memchr(rest.data(), 0, rest.size());
        if (nul == nullptr) {
            fail_xray_relations("строка InfoPortion не найдена или слишком длинная");
        }
        // One more than the distance to the zero byte, to step over the terminator too: a string
        // of three bytes moves the reader by 4.
        reader_.skip(static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - rest.data()) + 1);
    }

  private:
    ByteReader reader_;
};

}  // namespace

std::optional<XRayGoodwillEntry> XRayRelationEntry::community(std::int32_t index) const {
    // The parser refuses repeated indices within a row, so the first match is the only one.
    for (const auto& entry : communities) {
        if (entry.community_index == index) {
            return entry;
        }
    }
    return std::nullopt;
}

const XRayRelationEntry& XRayRelationRegistry::for_character(std::uint16_t id) const {
    for (const auto& entry : entries) {
        if (entry.character_id == id) {
            return entry;
        }
    }
    fail_xray_relations(fmt::format("character id {} отсутствует в relation registry", xray_id_hex(id)));
}

XRayRelationRegistry parse_relation_registry(ByteView payload, std::string_view release_id) {
    // Decides the width of each info portion: with a receive time, eight bytes follow its string.
    // A wrong release id would shift everything read afterwards, so it must match the data.
    const bool receive_times = release_id != "stalker-cop";
    RelationReader reader(payload);
    XRayRelationRegistry registry;
    registry.release_id = std::string(release_id);

    const std::uint32_t portions = reader.count("InfoPortions");
    for (std::uint32_t i = 0; i < portions; ++i) {
        (void)reader.number<std::uint16_t>();
        const std::uint32_t values = reader.count("InfoPortion vector");
        for (std::uint32_t v = 0; v < values; ++v) {
            reader.skip_string();
            if (receive_times) {
                (void)reader.number<std::uint64_t>();
            }
        }
    }

    registry.info_end_offset = reader.position();
    registry.relation_count = reader.count("relation");
    std::unordered_set<std::uint16_t> characters;
    for (std::uint32_t i = 0; i < registry.relation_count; ++i) {
        XRayRelationEntry entry;
        // A row is a u16 id, a u32 count with 6 bytes per personal relation, then a u32 count with
        // 8 bytes per community. With two personal relations and one community, a row at 100 has
        // its community count at 118, the goodwill value at 126 and its end at 130.
        entry.record_start = reader.position();
        entry.character_id = reader.number<std::uint16_t>();
        if (!characters.insert(entry.character_id).second) {
            fail_xray_relations(
                fmt::format("повторяющийся character id {}", xray_id_hex(entry.character_id)));
        }
        const std::uint32_t personal = reader.count("personal relation");
        std::unordered_set<std::uint16_t> targets;
        for (std::uint32_t p = 0; p < personal; ++p) {
            const auto target = reader.number<std::uint16_t>();
            const auto goodwill = reader.number<std::int32_t>();
            if (!targets.insert(target).second) {
                fail_xray_relations(fmt::format("character {}: повторяющийся personal id {}",
                                                xray_id_hex(entry.character_id), xray_id_hex(target)));
            }
            entry.personal.emplace_back(target, goodwill);
        }
        entry.community_count_offset = reader.position();
        const std::uint32_t communities = reader.count("community relation");
        std::unordered_set<std::int32_t> indices;
        for (std::uint32_t c = 0; c < communities; ++c) {
            XRayGoodwillEntry goodwill;
            goodwill.community_index = reader.number<std::int32_t>();
            goodwill.value_offset = reader.position();
            goodwill.value = reader.number<std::int32_t>();
            if (!indices.insert(goodwill.community_index).second) {
                fail_xray_relations(fmt::format("character {}: повторяющийся community {}",
                                                xray_id_hex(entry.character_id), goodwill.community_index));
            }
            entry.communities.push_back(goodwill);
        }
        entry.record_end = reader.position();
        registry.entries.push_back(std::move(entry));
    }
    // Reading stops here without asking for the end of the payload, because later maps may follow.
    registry.relations_end_offset = reader.position();
    return registry;
}

Bytes patch_relation_registry(ByteView payload, const XRayRelationRegistry& registry,
                              std::uint16_t character_id, std::int64_t community_index,
                              std::int64_t goodwill) {
    constexpr auto s32_min = std::numeric_limits<std::int32_t>::min();
    constexpr auto s32_max = std::numeric_limits<std::int32_t>::max();
    // The 64-bit parameters are checked before they are narrowed: a goodwill of 2147483648 is
    // refused instead of wrapping to a negative value.
    if (goodwill < s32_min || goodwill > s32_max) {
        fail_xray_relations("goodwill не помещается в signed s32");
    }
    if (community_index < s32_min || community_index > s32_max) {
        fail_xray_relations("community index не помещается в signed s32");
    }
    const auto index = static_cast<std::int32_t>(community_index);
    const auto value = static_cast<std::int32_t>(goodwill);
    const XRayRelationEntry& row = registry.for_character(character_id);
    // The offsets come from the caller's registry, not from `payload`, so they are tested against
    // its size before use.
    if (row.record_start > row.record_end || row.record_end > payload.size()) {
        fail_xray_relations("граница relation record выходит за chunk");
    }

    // Only four bytes change here, so the result keeps its size and the registry's offsets still
    // hold for it.
    if (const auto existing = row.community(index)) {
        if (!fits(payload.size(), existing->value_offset, sizeof(std::int32_t))) {
            fail_xray_relations("goodwill value offset выходит за chunk");
        }
        Bytes out(payload.begin(), payload.end());
        store_le<std::int32_t>(out, existing->value_offset, value);
        return out;
    }

    std::vector<std::pair<std::int32_t, std::int32_t>> communities;
    communities.reserve(row.communities.size() + 1);
    for (const auto& entry : row.communities) {
        communities.emplace_back(entry.community_index, entry.value);
    }
    communities.emplace_back(index, value);
    // Pairs sort by index first; the indices are unique here, so goodwill does not decide the
    // order.
    std::sort(communities.begin(), communities.end());
    if (row.community_count_offset < row.record_start ||
        !fits(row.record_end, row.community_count_offset, sizeof(std::uint32_t))) {
        fail_xray_relations("community count offset выходит за relation record");
    }

    // The community list is the last part of a row, so everything from its count to `record_end`
    // can be replaced while the id and the personal relations in front are copied. Going from
    // three to four communities turns 4 + 3 * 8 = 28 bytes into 36, and all later bytes move by 8.
    Bytes out(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(row.community_count_offset));
    const std::size_t list_at = out.size();
    out.resize(list_at + 4 + communities.size() * 8);
    store_le<std::uint32_t>(out, list_at, static_cast<std::uint32_t>(communities.size()));
    for (std::size_t i = 0; i < communities.size(); ++i) {
        store_le<std::int32_t>(out, list_at + 4 + i * 8, communities[i].first);
        store_le<std::int32_t>(out, list_at + 8 + i * 8, communities[i].second);
    }
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(row.record_end), payload.end());
    return out;
}

}  // namespace tarvelle
