/*
 * Fills a save builder with pseudo-random world objects and carried items, then has it encode the
 * whole file with the lzo1x_999 level.
 */
#pragma once
// The Call of Pripyat save the X-Ray benchmarks share.

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "core/base/bytes.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle::bench {

// World objects with opaque STATE of varied size, and a few hundred items in the actor's inventory.
inline Bytes make_xray_save(std::size_t objects) {
    auto save = tarvelle::test::XRaySaveBuilder::for_release("stalker-cop");
    // Seeded by the object count, so equal counts repeat the same sequence of draws and runs stay
    // comparable.
    std::mt19937 random(static_cast<std::uint32_t>(objects));
    const char* world[] = {"physic_object", "stalker",       "m_dog_e",   "zat_space_restrictor",
                           "level_changer", "smart_terrain", "af_medusa", "lights_hanging_lamp"};
    const char* carried[] = {"ammo_9x18_fmj", "wpn_ak74",       "medkit",
                             "bandage",       "outfit_stalker", "detector_simple"};
    // Starting at 1 adds objects - 1 entries. The id is cut to 16 bits, so a count above 65536
    // would repeat ids.
    for (std::size_t i = 1; i < objects; ++i) {
        const auto id = static_cast<std::uint16_t>(i);
        // With 10000 objects, i = 200, 400 … 9800 gives 49 carried items.
        if (i % 200 == 0) {
            const std::string name = carried[random() % std::size(carried)];
            if (name.starts_with("ammo_")) {
                save.objects.push_back(tarvelle::test::ammo_object(name, id, 0, 30, 30));
            } else {
                save.objects.push_back(
                    tarvelle::test::item_object(name, id, 0, {.condition = 0.9f, .upgrades = {"up_a"}}));
            }
            continue;
        }
        auto object = tarvelle::test::item_object(
            fmt::format("{}_{}", world[random() % std::size(world)], i % 977), id, 0xFFFF);
        object.position = {static_cast<float>(random() % 4000) * 0.25f, 12.5f,
                           static_cast<float>(random() % 4000)};
        // The state grows by 0 to 159 bytes that share one value from 0 to 3, so each tail is a
        // compressible run.
        object.state.resize(object.state.size() + random() % 160, static_cast<std::uint8_t>(random() % 4));
        object.update.resize(2 + random() % 24, 0);
        save.objects.push_back(std::move(object));
    }
    return save.file(tarvelle::test::LzoLevel::lzo1x_999);
}

}  // namespace tarvelle::bench
