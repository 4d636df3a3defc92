/*
 * Turns raw fuzzer bytes into files that get past a reader's outer checks, and builds the fixed
 * saves to start from. The first byte of an input picks a shape; shaped() then leaves the rest as
 * it is, repairs its checksum or packs it into a container, while with_shape() puts that same byte
 * in front of a file or payload. xray_spec() ties a shape to its release, so that packing and
 * parsing can use the same one.
 */
#include "fuzz/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>

#include "tests/support/s2_save_builder.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle::fuzz {

void broken(std::string_view what) {
    // A string_view need not end in a NUL, so its length goes in as the precision, which printf
    // takes as an int.
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    // An abort cannot be caught by the handler in expect_family, as an exception could be.
    std::abort();
}

ShapedInput shaped(const std::uint8_t* data, std::size_t size) {
    // Without a shape byte there is nothing to read: the result is as_is with an empty file.
    if (size == 0) {
        return {};
    }
    // The modulo gives each byte value a shape: 7 % 5 = 2 is xray_soc. The values 0 to 4 that
    // with_shape() writes map to themselves.
    ShapedInput input{.shape = static_cast<Shape>(data[0] % SHAPE_COUNT),
                      .file = Bytes(data + 1, data + size)};
    switch (input.shape) {
        case Shape::as_is:
            break;
        case Shape::s2_fixed_crc:
            // A shorter file has no room for the four-byte trailer and passes through unchanged.
            if (input.file.size() >= 4) {
                test::fix_s2_crc(input.file);
            }
            break;
        case Shape::xray_soc:
        case Shape::xray_cs:
        case Shape::xray_cop:
            input.file =
                test::xray_file(input.file, {.version = xray_spec(input.shape).outer_versions.front(),
                                             .level = test::LzoLevel::literal_only});
            break;
    }
    return input;
}

Bytes with_shape(Shape shape, ByteView bytes) {
    Bytes out{static_cast<std::uint8_t>(shape)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

const XRayFormatSpec& xray_spec(Shape shape) {
    switch (shape) {
        case Shape::xray_soc:
            return SOC_FORMAT;
        case Shape::xray_cs:
            return CS_FORMAT;
        default:
            return COP_FORMAT;
    }
}

Bytes s2_standard_file() {
    return test::S2SaveBuilder().file();
}

Bytes xray_sample_payload(const XRayFormatSpec& spec) {
    auto save = test::XRaySaveBuilder::for_release(spec.id);
    const std::uint16_t version = spec.actor_versions.back();
    const bool wide_place = spec.client_place_width == 2;
    // A two-byte place holds type, slot and base slot; the one-byte form keeps the type alone and
    // drops both slots.
    const auto place = [&](unsigned type, unsigned slot, unsigned base_slot) {
        return wide_place ? test::place_u16(type, slot, base_slot)
                          : test::place_u8(static_cast<std::uint8_t>(type));
    };
    std::vector<std::string> upgrades;
    // Actor versions below 124 get a rifle with an empty upgrade list.
    if (version >= 124) {
        upgrades = {"up_sight"};
    }

    auto rifle = test::item_object("wpn_ak74", XRAY_RIFLE, 0);
    rifle.version = version;
    rifle.state = test::item_state({.condition = 0.8f,
                                    .upgrades = upgrades,
                                    .version = version,
                                    .tail = test::family_state_tail("weapon_wgl")});
    rifle.client_data = test::item_client_data({.place = place(1, 2, 2), .condition_copy = 0.8f});
    rifle.update = test::item_update(204, 0);
    // push_back copies the object, so every field has to be set before this line.
    save.objects.push_back(rifle);

    auto outfit = test::item_object("outfit_novice", XRAY_OUTFIT, 0, {.condition = 0.5f, .version = version});
    outfit.version = version;
    outfit.client_data = test::item_client_data({.place = place(3, 0, 6)});
    outfit.update = test::item_update(0, 128);
    save.objects.push_back(outfit);

    auto ammo = test::ammo_object("ammo_9x19_fmj", XRAY_AMMO, 0, 20, 20, {.version = version});
    ammo.version = version;
    save.objects.push_back(ammo);
    auto medkit = test::item_object("medkit", XRAY_MEDKIT, 0, {.version = version});
    medkit.version = version;
    save.objects.push_back(medkit);
    // The owner is 0xFFFF where the carried objects have 0, which leaves this ammo in the world.
    // Its id 5 follows the four named ids.
    auto world = test::ammo_object("ammo_9x19_fmj", 5, 0xFFFF, 10, 10, {.version = version});
    world.version = version;
    save.objects.push_back(world);
    save.extra_chunks.emplace_back(13, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
    return save.payload();
}

}  // namespace tarvelle::fuzz
