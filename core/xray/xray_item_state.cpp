/*
 * Finds where one item's condition and inventory place are stored in a decoded save payload, and
 * rewrites them there. Reading comes first in each path: it checks the object's packet bounds,
 * decodes the value and returns an anchor of absolute payload offsets, and the patch functions
 * write at those offsets. Failures are thrown as one error type for condition and another for
 * placement. The parse annotation catches both, so an item that can't be decoded merely lacks the
 * matching anchors. No state is kept between calls, so an anchor holds only for the payload it was
 * read from.
 */
#include "core/xray/xray_item_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/xray/xray_keys.hpp"
#include "core/xray/xray_state.hpp"

namespace tarvelle {

namespace {

// Update packet positions that may hold the quantised condition byte.
constexpr std::array<std::size_t, 2> UPDATE_CONDITION_RELATIVE_OFFSETS{3, 4};
constexpr double Q8_STEP = 1.0 / 255.0;
// A full step, not half, so a byte made by rounding or by truncation is accepted. For condition
// 0.5 both 127 (0.49804) and 128 (0.50196) lie within 1/255. The small extra absorbs
// floating-point error at the boundary.
constexpr double MIRROR_TOLERANCE = Q8_STEP + 1e-06;
constexpr double CLIENT_COPY_TOLERANCE = 1e-06;
constexpr unsigned SLOTS_COUNT = 14;  // exclusive bound of a slot id

constexpr unsigned PLACE_SLOT = 1;
constexpr unsigned PLACE_BELT = 2;
constexpr unsigned PLACE_RUCK = 3;

// Function pointers that let the shared helpers below throw the error type of whichever codec
// calls them.
constexpr ReadFailure condition_fail = &raise<ConditionCodecError>;
constexpr ReadFailure placement_fail = &raise<PlacementCodecError>;

bool is_condition_family(std::string_view folded) {
    return std::find(CONDITION_FAMILIES.begin(), CONDITION_FAMILIES.end(), folded) !=
           CONDITION_FAMILIES.end();
}

// The bytes of [begin, end) of the payload; an object from another payload proves nothing.
template <typename Fail>
ByteView region(ByteView raw, std::size_t begin, std::size_t end, Fail fail) {
    // The order test comes first because the subtraction is unsigned: with begin past end, the
    // length would wrap to a huge number.
    if (begin > end || !fits(raw.size(), begin, end - begin)) {
        fail("объект выходит за пределы payload");
    }
    return raw.subspan(begin, end - begin);
}

template <typename Fail>
void check_width(std::size_t width, Fail fail) {
    if (width != 1 && width != 2) {
        fail(fmt::format("client-data place width={} не поддерживается", width));
    }
}

// The width must have passed check_width, since any width other than 1 is read as a u16. Reads
// outside the bytes raise the placement error even when the condition search is the caller.
std::uint16_t place_value(ByteView bytes, std::size_t at, std::size_t width) {
    const ByteReader reader(bytes, "client-data", placement_fail);
    return width == 1 ? reader.at<std::uint8_t>(at) : reader.at<std::uint16_t>(at);
}

// What the place value in front of a client condition copy says about the item.
std::optional<std::string> storage_of_place(std::uint16_t value, std::size_t width) {
    // In the u16 form the low 4 bits are the type, the next 6 the slot id and the top 6 the base
    // slot id. 0x1451 gives type 1, slot 5 and base slot 5. A u8 is the type alone.
    const unsigned type = width == 1 ? value : value & 0xFu;
    const bool ids_fit =
        width == 1 || (((value >> 4) & 0x3Fu) < SLOTS_COUNT && ((value >> 10) & 0x3Fu) < SLOTS_COUNT);
    // A slot type with an id out of bounds falls through to nullopt. Belt and ruck are accepted
    // whatever their id bits hold.
    if (type == PLACE_SLOT && ids_fit) {
        return "equipped";
    }
    if (type == PLACE_BELT || type == PLACE_RUCK) {
        return "inventory";
    }
    return std::nullopt;
}

// The strict counterpart of storage_of_place: an unknown type or a bad slot id throws here instead
// of giving an empty result. Both the reader and the patcher go through it, so a new value meets
// the same rules as a stored one.
PlacementAnchor decode_place(std::uint16_t value, std::size_t width, std::size_t offset) {
    PlacementAnchor anchor{.value = value, .offset = offset};
    const unsigned type = width == 1 ? value : value & 0xFu;
    if (width == 2) {
        anchor.slot_id = (value >> 4) & 0x3F;
        anchor.base_slot_id = (value >> 10) & 0x3F;
    }
    switch (type) {
        case PLACE_SLOT:
            // The u8 form carries no ids, so there is nothing to range-check and the optionals
            // stay empty.
            if (width == 2) {
                const auto in_range = [](int id) { return id >= XRAY_FIRST_SLOT && id <= XRAY_LAST_SLOT; };
                if (!in_range(*anchor.slot_id)) {
                    placement_fail(fmt::format("slot id={} вне диапазона {}…{}", *anchor.slot_id,
                                               XRAY_FIRST_SLOT, XRAY_LAST_SLOT));
                }
                if (!in_range(*anchor.base_slot_id)) {
                    placement_fail(fmt::format("base slot id={} вне диапазона {}…{}", *anchor.base_slot_id,
                                               XRAY_FIRST_SLOT, XRAY_LAST_SLOT));
                }
            }
            anchor.placement_type = "slot";
            anchor.storage = "equipped";
            return anchor;
        case PLACE_BELT:
            anchor.placement_type = "belt";
            anchor.storage = "inventory";
            return anchor;
        case PLACE_RUCK:
            anchor.placement_type = "ruck";
            anchor.storage = "inventory";
            return anchor;
        default:
            // Called directly: through the pointer the compiler cannot see that it never returns.
            raise<PlacementCodecError>(fmt::format("неизвестный eItemPlace type={}", type));
    }
}

}  // namespace

// Adding 0.5 before floor rounds halves up: 0.5 gives 127.5, then 128. The argument order of max
// also turns a NaN into 0, so the cast gets a number between 0 and 255 for any input.
std::uint8_t quantised_condition(double value) {
    return static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, std::floor(value * 255.0 + 0.5))));
}

// Only the STATE float is required, and a missing or malformed one throws. The UPDATE byte and the
// client float are searched for by comparing them with that value, and each is left empty when the
// search finds no match or more than one.
ConditionAnchor read_condition_anchor(ByteView raw, const XRayObject& object, std::string_view family,
                                      std::size_t place_width) {
    if (!is_condition_family(ascii_lower(family))) {
        condition_fail(fmt::format("serializer family '{}' не поддерживает condition", family));
    }
    check_width(place_width, condition_fail);
    // All three packets are bounds-checked before any search, so an object with a bad UPDATE or
    // client range fails even if its STATE is readable.
    const ByteView state = region(raw, object.state_offset, object.state_end, condition_fail);
    const ByteView update = region(raw, object.update_offset, object.update_end, condition_fail);
    const ByteView client = region(raw, object.client_data_offset, object.client_data_end, condition_fail);

    ConditionAnchor anchor;
    float stored = 0.0f;
    {
        // The reader is given the packet's payload offset, so absolute() below yields a position
        // in the whole payload, not in STATE.
        ByteReader r(state, object.name + " STATE", condition_fail, object.state_offset);
        // This block has to be consumed first, because the condition float starts where it ends.
        read_dynamic_visual_state(r);
        if (r.remaining() < sizeof(float)) {
            condition_fail("STATE слишком короткий для condition f32");
        }
        anchor.state_offset = r.absolute();
        stored = r.f32();
    }
    anchor.value = stored;
    if (!std::isfinite(anchor.value) || anchor.value < 0.0 || anchor.value > 1.0) {
        condition_fail(fmt::format("condition={} вне диапазона 0…1", real_text(anchor.value)));
    }

    // A mirror is trusted only when exactly one position matches; two matches leave it unknown.
    std::size_t mirrors = 0;
    std::size_t mirror = 0;
    for (const std::size_t relative : UPDATE_CONDITION_RELATIVE_OFFSETS) {
        // The size test skips positions beyond a short or empty UPDATE packet. With condition 1.0
        // and 255 at both positions, both match and the mirror stays unset.
        if (relative < update.size() &&
            std::fabs(update[relative] / 255.0 - anchor.value) <= MIRROR_TOLERANCE) {
            ++mirrors;
            mirror = object.update_offset + relative;
        }
    }
    if (mirrors == 1) {
        anchor.update_offset = mirror;
    }

    // Likewise the client copy: a float equal to the condition right behind a valid place value.
    std::size_t copies = 0;
    std::size_t copy = 0;
    std::optional<std::string> storage;
    const ByteReader client_reader(client, "client-data", condition_fail);
    // Starts at place_width so that a whole place value always fits in front of the candidate, and
    // advances one byte at a time because the float need not be aligned.
    for (std::size_t at = place_width; fits(client.size(), at, sizeof(float)); ++at) {
        const float candidate = client_reader.at<float>(at);
        if (!std::isfinite(candidate) ||
            std::fabs(double{candidate} - anchor.value) > CLIENT_COPY_TOLERANCE) {
            continue;
        }
        std::optional<std::string> place =
            storage_of_place(place_value(client, at - place_width, place_width), place_width);
        // Four bytes that happen to equal the condition don't count as a copy unless a plausible
        // place value precedes them.
        if (!place) {
            continue;
        }
        ++copies;
        copy = object.client_data_offset + at;
        storage = std::move(place);
    }
    // The loop remembers the last match, so copy and storage mean something only when it was the
    // sole one.
    if (copies == 1) {
        anchor.client_offset = copy;
        anchor.storage = std::move(storage);
    }
    return anchor;
}

ConditionAnchor patch_condition(std::span<std::uint8_t> raw, const XRayObject& object,
                                std::string_view family, double value, std::size_t place_width) {
    if (!std::isfinite(value) || value < 0.0 || value > 1.0) {
        condition_fail("condition должен быть конечным числом в диапазоне 0…1");
    }
    // The search must run before any write: it compares the copies with the old STATE value, and
    // after a write to STATE they would no longer match.
    const ConditionAnchor anchor = read_condition_anchor(raw, object, family, place_width);
    const auto stored = static_cast<float>(value);
    store_le<float>(raw, anchor.state_offset, stored);
    if (anchor.update_offset) {
        raw[*anchor.update_offset] = quantised_condition(value);
    }
    if (anchor.client_offset) {
        store_le<float>(raw, *anchor.client_offset, stored);
    }
    return anchor;
}

PlacementAnchor read_placement_anchor(ByteView raw, const XRayObject& object, const XRayPlaceField& field) {
    if (object.client_data_end <= object.client_data_offset) {
        placement_fail("client-data отсутствует");
    }
    // The offset is signed, so a negative one is refused before the cast below could turn it into
    // a huge position.
    if (field.offset < 0) {
        placement_fail("client-data place offset отрицателен");
    }
    check_width(field.width, placement_fail);
    const ByteView client = region(raw, object.client_data_offset, object.client_data_end, placement_fail);
    const auto offset = static_cast<std::size_t>(field.offset);
    if (!fits(client.size(), offset, field.width)) {
        placement_fail("client-data короче подтверждённого place поля");
    }
    // The field offset is relative to the client data. Adding the packet's start makes it a
    // payload offset that patch_placement can write to directly.
    return decode_place(place_value(client, offset, field.width), field.width,
                        object.client_data_offset + offset);
}

PlacementAnchor patch_placement(std::span<std::uint8_t> raw, const XRayObject& object,
                                const XRayPlaceField& field, std::string_view placement_type,
                                std::optional<int> slot_id) {
    // The current value has to decode first. A field holding an unknown type or a bad slot id is
    // therefore never overwritten, and its upper bits can be carried into the new value.
    const PlacementAnchor current = read_placement_anchor(raw, object, field);
    const std::string type = ascii_lower(trim_view(placement_type));
    std::uint16_t next = 0;
    if (type == "slot") {
        if (field.width == 1) {
            placement_fail(
                "slot placement не поддерживается для u8 place поля: слот предмета в этой игре следует из "
                "его "
                "типа и не хранится в client-data");
        }
        if (!slot_id || *slot_id < XRAY_FIRST_SLOT || *slot_id > XRAY_LAST_SLOT) {
            placement_fail(
                fmt::format("slot placement requires slot id {}…{}", XRAY_FIRST_SLOT, XRAY_LAST_SLOT));
        }
        // Keeps the top 6 bits, the base slot, and replaces the rest. Moving 0x1403 (ruck, base
        // slot 5) to slot 2 gives 0x1400 | 0x20 | 1 = 0x1421.
        next = static_cast<std::uint16_t>((current.value & 0xFC00u) | (static_cast<unsigned>(*slot_id) << 4) |
                                          PLACE_SLOT);
    } else if (type == "belt" || type == "ruck") {
        if (slot_id) {
            placement_fail("belt/ruck placement must not include a slot id");
        }
        const unsigned code = type == "belt" ? PLACE_BELT : PLACE_RUCK;
        // The u16 form changes only the type bits and keeps both slot ids: 0x1421 moved to the
        // ruck becomes 0x1423. The u8 form is replaced whole.
        next = static_cast<std::uint16_t>(field.width == 1 ? code : (current.value & 0xFFF0u) | code);
    } else {
        placement_fail("placement type must be slot, belt, or ruck");
    }
    // Decoded before the write: a slot place whose kept base slot is invalid leaves the payload as it was.
    PlacementAnchor moved = decode_place(next, field.width, current.offset);
    if (field.width == 1) {
        raw[current.offset] = static_cast<std::uint8_t>(next);
    } else {
        store_le<std::uint16_t>(raw, current.offset, next);
    }
    return moved;
}

// The two halves are independent: an item whose place can't be decoded may still get its
// condition, and the reverse. Errors other than the two codec types pass through to the caller.
void attach_item_state(ByteView raw, const XRayFormatSpec& spec, XRayObject& object) {
    try {
        PlacementAnchor place = read_placement_anchor(raw, object, XRayPlaceField::of(spec));
        // Reached only after a successful read, so a failed one leaves the object's anchors
        // untouched.
        XRayItemAnchors& anchors = object.anchors.make();
        anchors.placement_type = std::move(place.placement_type);
        anchors.placement_slot = place.slot_id;
        anchors.placement_base_slot = place.base_slot_id;
        anchors.placement_offset = place.offset;
        anchors.storage = std::move(place.storage);
    } catch (const PlacementCodecError&) {
        // Unproven: the item cannot be moved.
    }
    // The family comes from the object's name alone, with no catalog lookup. Outside the condition
    // families the item keeps just its placement anchors.
    const std::string family = inferred_serialization_family(object.name);
    if (!is_condition_family(family)) {
        return;
    }
    try {
        ConditionAnchor condition = read_condition_anchor(raw, object, family, spec.client_place_width);
        XRayItemAnchors& anchors = object.anchors.make();
        anchors.condition = condition.value;
        anchors.condition_offset = condition.state_offset;
        anchors.client_condition_offset = condition.client_offset;
        anchors.update_condition_offset = condition.update_offset;
        anchors.condition_family = family;
        // The place next to a proven copy outranks the place field.
        if (condition.storage) {
            anchors.storage = std::move(condition.storage);
        }
    } catch (const ConditionCodecError&) {
        // Unproven: durability stays read-only.
    }
}

}  // namespace tarvelle
