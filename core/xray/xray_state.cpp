/*
 * Walks the STATE bytes of registry objects in the order they are stored, keeping a few values and
 * stepping over the rest. The layouts nest: the visual prefix starts with the plain object prefix,
 * and the upgrade window starts with the visual prefix, so a change to an inner reader shifts each
 * later field. The reader's cursor is the only shared state.
 */
#include "core/xray/xray_state.hpp"

#include <fmt/format.h>

#include "core/base/errors.hpp"
#include "core/base/utf8.hpp"

namespace tarvelle {

std::string read_xray_string(ByteReader& r) {
    return r.zstring(XRAY_MAX_STRING);
}

// ASCII bytes are assigned directly from the view; other bytes first go through utf8_replaced,
// which costs a temporary.
void read_xray_name(ByteReader& r, SmallString& name) {
    const ByteView bytes = r.zstring_bytes(XRAY_MAX_STRING);
    if (is_ascii(bytes)) {
        name = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
        name = utf8_replaced(bytes);
    }
}

void skip_xray_string(ByteReader& r) {
    (void)r.zstring_bytes(XRAY_MAX_STRING);
}

void skip_u16_vector(ByteReader& r) {
    const std::uint32_t count = r.u32();
    if (count > XRAY_MAX_VECTOR) {
        r.fail(fmt::format("vector count={} слишком велик", count));
    }
    // With count 5 and 7 bytes left, this skips 6 and fails on the u16 that has one byte, so the
    // failure points at the missing value, not at the vector's start.
    if (std::size_t{count} * 2 > r.remaining()) {
        r.skip(r.remaining() / 2 * 2);
        (void)r.u16();  // fails at the first value that is not there
    }
    r.skip(std::size_t{count} * 2);
}

void read_alife_object_state(ByteReader& r) {
    (void)r.u16();
    (void)r.f32();
    (void)r.u32();
    (void)r.u32();
    (void)r.u32();
    skip_xray_string(r);
    (void)r.u32();
    (void)r.u32();
}

void read_dynamic_visual_state(ByteReader& r) {
    read_alife_object_state(r);
    skip_xray_string(r);
    (void)r.u8();
}

void skip_upgrade_vector(ByteReader& r, std::vector<std::string>* keys) {
    const std::uint32_t count = r.u32();
    if (count > XRAY_MAX_VECTOR) {
        r.fail(fmt::format("upgrades count={} слишком велик", count));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key = read_xray_string(r);
        if (keys != nullptr) {
            keys->push_back(std::move(key));
        }
    }
}

XRayUpgradeWindow read_upgrade_window(ByteReader& r, std::uint16_t version) {
    if (version < XRAY_FIRST_UPGRADE_VERSION) {
        r.fail(fmt::format("m_upgrades отсутствует до spawn version {}", XRAY_FIRST_UPGRADE_VERSION));
    }
    read_dynamic_visual_state(r);
    (void)r.f32();  // condition
    XRayUpgradeWindow window;
    window.count_offset = r.absolute();
    skip_upgrade_vector(r, &window.upgrades);
    window.end = r.absolute();
    return window;
}

}  // namespace tarvelle
