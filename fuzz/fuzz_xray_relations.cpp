// The relation registry: a release byte, then chunk 9 data. Failures are XRayRelationError. A parsed
// registry takes a goodwill patch for its first row, and the patched data reads back with it.

#include <array>
#include <string_view>

#include "core/xray/xray_relations.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The release byte has to exist before data[0] is read and size - 1 is taken.
    if (size == 0) {
        return 0;
    }
    static constexpr std::array<std::string_view, 3> releases{"stalker-soc", "stalker-cs", "stalker-cop"};
    const std::string_view release = releases[data[0] % releases.size()];
    const ByteView payload(data + 1, size - 1);
    fuzz::expect_family<XRayRelationError>([&] {
        const auto registry = parse_relation_registry(payload, release);
        // The relations end at or after the info part and within the payload. The comparison of
        // the tails below builds iterators from these offsets and relies on that.
        fuzz::require(registry.info_end_offset <= registry.relations_end_offset &&
                          registry.relations_end_offset <= payload.size(),
                      "registry offsets outside the data");
        if (registry.entries.empty()) {
            return;
        }
        const std::uint16_t character = registry.entries.front().character_id;
        // The quotient is used because the remainder already chose the release. Byte 7 gives
        // release 7 % 3 = 1, stalker-cs, and community 7 / 3 = 2.
        const std::int32_t community = (data[0] / 3) % 8;
        const Bytes patched = patch_relation_registry(payload, registry, character, community, -1234);
        const auto again = parse_relation_registry(patched, release);
        const auto value = again.for_character(character).community(community);
        fuzz::require(value.has_value() && value->value == -1234, "the patched goodwill does not read back");
        // Each side starts at its own end offset, so the tails can match even when the patch has
        // changed the length of the relations. With both ends given, std::equal also compares the
        // lengths.
        fuzz::require(std::equal(payload.begin() + static_cast<std::ptrdiff_t>(registry.relations_end_offset),
                                 payload.end(),
                                 patched.begin() + static_cast<std::ptrdiff_t>(again.relations_end_offset),
                                 patched.end()),
                      "the later maps changed");
    });
    return 0;
}
