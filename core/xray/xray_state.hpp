#pragma once
// The STATE layouts of the ALife object kinds that the editor reads (spawn versions 112 and up):
// the prefixes every object and every visual object writes, and an inventory item's upgrade vector.
// Readers report through their own failure, so a codec reading STATE fails with its own type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/base/small_string.hpp"

namespace tarvelle {

inline constexpr std::uint16_t XRAY_MIN_SPAWN_VERSION = 112;
inline constexpr std::uint16_t XRAY_FIRST_UPGRADE_VERSION = 124;  // m_upgrades exists from here on
inline constexpr std::uint32_t XRAY_MAX_OBJECTS = 1000000;
inline constexpr std::size_t XRAY_MAX_STRING = 1048576;
inline constexpr std::uint32_t XRAY_MAX_VECTOR = 1000000;

// A reader of X-Ray registry bytes whose failures are XRaySaveError.
template <typename Label>
[[nodiscard]] ByteReader xray_reader(ByteView range, Label&& label, std::size_t base = 0) {
    return ByteReader(range, std::forward<Label>(label), &fail_xray_save, base);
}

// A stringZ of at most XRAY_MAX_STRING bytes.
[[nodiscard]] std::string read_xray_string(ByteReader& reader);
// The same string into `name`, kept inline when short: names of registry objects.
void read_xray_name(ByteReader& reader, SmallString& name);
void skip_xray_string(ByteReader& reader);
// A u32 count of at most XRAY_MAX_VECTOR and that many u16 values.
void skip_u16_vector(ByteReader& reader);

void read_alife_object_state(ByteReader& reader);
void read_dynamic_visual_state(ByteReader& reader);

// A u32 count of at most XRAY_MAX_VECTOR and that many strings; the keys are kept when asked for.
void skip_upgrade_vector(ByteReader& reader, std::vector<std::string>* keys = nullptr);

// The upgrade vector of an inventory item's STATE (version 124 and up): the count field's
// position, the keys and the position after the last string, all absolute.
struct XRayUpgradeWindow {
    std::size_t count_offset{};
    std::vector<std::string> upgrades{};
    std::size_t end{};
};
[[nodiscard]] XRayUpgradeWindow read_upgrade_window(ByteReader& state, std::uint16_t version);

}  // namespace tarvelle
