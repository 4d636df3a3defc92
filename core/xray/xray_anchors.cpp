#include "core/xray/xray_anchors.hpp"

#include <fmt/format.h>

#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/xray/xray_item_state.hpp"
#include "core/xray/xray_state.hpp"

namespace tarvelle {

namespace {

void attach_upgrades(const XRaySave& save, XRayObject& object) {
    if (object.version < XRAY_FIRST_UPGRADE_VERSION) {
        return;
    }
    try {
        ByteReader r = xray_reader(save.state_bytes(object), object.name + " STATE", object.state_offset);
        XRayUpgradeWindow window = read_upgrade_window(r, object.version);
        XRayItemAnchors& anchors = object.anchors.make();
        anchors.upgrades = std::move(window.upgrades);
        anchors.upgrades_offset = window.count_offset;
        anchors.upgrades_end = window.end;
    } catch (const XRaySaveError&) {
        // Unproven: the object stays read-only for upgrades.
    }
}

void attach_ammo(const XRaySave& save, XRayObject& object) {
    if (!ascii_lower(object.name).starts_with("ammo_")) {
        return;
    }
    try {
        ByteReader r = xray_reader(save.state_bytes(object), object.name + " STATE", object.state_offset);
        read_dynamic_visual_state(r);
        (void)r.f32();  // condition
        if (object.version >= XRAY_FIRST_UPGRADE_VERSION) {
            skip_upgrade_vector(r, nullptr);
        }
        const std::size_t state_offset = r.absolute();
        const std::uint16_t count = r.u16();
        if (object.update_size < 5) {
            fail_xray_save(fmt::format("{}: UPDATE слишком короткий для ammo count", object.name));
        }
        const std::size_t update_offset = object.update_end - 2;
        const std::uint16_t update_count =
            xray_reader(save.container.raw(), "payload").at<std::uint16_t>(update_offset);
        XRayItemAnchors& anchors = object.anchors.make();
        anchors.count = count;
        anchors.ammo_state_offset = state_offset;
        anchors.update_count = update_count;
        anchors.ammo_update_offset = update_offset;
    } catch (const XRaySaveError&) {
        // Unproven: the stack stays read-only.
    }
}

}  // namespace

// Anchors of the actor's items, in a fixed order; each step proves its anchor or leaves the object as
// it is. Placement and condition (the item state codecs) come first, then upgrades, then ammo.
void attach_anchors(XRaySave& save, std::span<const std::size_t> carried) {
    for (const std::size_t position : carried) {
        XRayObject& object = save.objects[position];
        attach_item_state(save.container.raw(), save.spec, object);
        attach_upgrades(save, object);
        attach_ammo(save, object);
    }
}

}  // namespace tarvelle
