// parse_xray in its three modes: full, probe and fast probe. Failures are XRaySaveError. What a
// stricter mode accepts, a laxer one accepts too and reads the same actor from.

#include <optional>

#include "core/xray/xray_save.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::shaped(data, size);
    const bool packed = input.shape == fuzz::Shape::xray_soc || input.shape == fuzz::Shape::xray_cs ||
                        input.shape == fuzz::Shape::xray_cop;
    // A packed payload must be parsed as the release it was packed for. The other shapes name no
    // release, so the input size picks one, which keeps a replayed input on the same path.
    const XRayFormatSpec& spec =
        packed ? fuzz::xray_spec(input.shape) : XRAY_FORMATS[size % XRAY_FORMATS.size()];
    const ByteView file = input.file;

    // Each stays empty when its parse throws XRaySaveError, so has_value() below means that the
    // mode accepted the file.
    std::optional<XRaySave> full;
    std::optional<XRaySave> probe;
    std::optional<XRaySave> fast;
    fuzz::expect_family<XRaySaveError>([&] { full = parse_xray(file, spec); });
    fuzz::expect_family<XRaySaveError>([&] { probe = parse_xray(file, spec, {.with_inventory = false}); });
    fuzz::expect_family<XRaySaveError>(
        [&] { fast = parse_xray(file, spec, {.with_inventory = false, .strict_registry = false}); });
    // The offset is compared along with the amount: equal money read from another place would
    // still be a difference.
    const auto same_actor = [](const XRaySave& a, const XRaySave& b) {
        return a.actor_id == b.actor_id && a.actor_version == b.actor_version && a.money == b.money &&
               a.money_offset == b.money_offset;
    };
    // The checks run from strict to lax only, since a probe may accept what the full parse
    // refuses. require() aborts on an empty optional, so the dereference after it is valid.
    if (full) {
        fuzz::require(probe.has_value(), "the probe refuses what the full parse reads");
        fuzz::require(same_actor(*full, *probe), "the probe reads another actor than the full parse");
    }
    if (probe) {
        fuzz::require(fast.has_value(), "the fast probe refuses what the probe reads");
        fuzz::require(same_actor(*probe, *fast), "the fast probe reads another actor than the probe");
    }
    return 0;
}
