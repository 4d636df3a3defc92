#pragma once
// What the fuzz targets share: the input shapes, the check that turns a broken promise into a crash,
// and the fixed saves the seeds and the targets start from.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/xray/xray_save.hpp"

namespace tarvelle::fuzz {

// Ends the run so libFuzzer keeps the input: the product broke a promise its header makes.
[[noreturn]] void broken(std::string_view what);
inline void require(bool holds, std::string_view what) {
    if (!holds) {
        broken(what);
    }
}

// Runs `body`; failures of the module's declared family are expected answers to hostile bytes,
// anything else escapes to libFuzzer as a crash.
template <typename... Family, typename Body>
void expect_family(Body&& body) {
    if constexpr (sizeof...(Family) == 0) {
        body();
    } else {
        try {
            body();
        } catch (const std::exception& error) {
            if (!(dynamic_cast<const Family*>(&error) || ...)) {
                throw;
            }
        }
    }
}

// Most inputs lead with one shape byte that says how to read the rest, so mutations reach past the
// checksum and the compressed stream into the payload.
enum class Shape : std::uint8_t {
    as_is,         // the rest is a file
    s2_fixed_crc,  // the rest is a S.T.A.L.K.E.R. 2 file whose CRC-32 trailer is made to match
    xray_soc,      // the rest is an X-Ray payload, packed in a container of that release
    xray_cs,
    xray_cop,
};
inline constexpr std::size_t SHAPE_COUNT = 5;

struct ShapedInput {
    Shape shape = Shape::as_is;
    Bytes file{};
};
[[nodiscard]] ShapedInput shaped(const std::uint8_t* data, std::size_t size);
[[nodiscard]] inline ShapedInput shaped(ByteView input) {
    return shaped(input.data(), input.size());
}
// The seed form of a file (as_is, s2_fixed_crc) or of a payload (xray_*).
[[nodiscard]] Bytes with_shape(Shape shape, ByteView bytes);
// The release of an xray_* shape.
[[nodiscard]] const XRayFormatSpec& xray_spec(Shape shape);

// The standard fixtures.
[[nodiscard]] Bytes s2_standard_file();
// The X-Ray sample of a release: actor, an equipped rifle, an outfit, ammo, a medkit, world ammo.
[[nodiscard]] Bytes xray_sample_payload(const XRayFormatSpec& spec);

// X-Ray sample object ids.
inline constexpr std::uint16_t XRAY_RIFLE = 1;
inline constexpr std::uint16_t XRAY_OUTFIT = 2;
inline constexpr std::uint16_t XRAY_AMMO = 3;
inline constexpr std::uint16_t XRAY_MEDKIT = 4;

}  // namespace tarvelle::fuzz
