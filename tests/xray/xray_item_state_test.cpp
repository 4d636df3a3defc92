/*
 * Checks how the condition and placement of actor-owned inventory items are found and edited
 * inside an X-Ray save. The tests build a small save for one game, parse it, and compare the
 * offsets that parsing put in the object's anchors with what a direct read_condition_anchor or
 * read_placement_anchor call returns. Patch calls then work on a copy of the raw payload, so the
 * parsed save stays as the baseline for counting changed bytes. Object offsets are absolute
 * positions in that payload and stay valid after a patch, because values are overwritten in place.
 * Refused calls must throw the codec's own error type, often with an exact message.
 */
#include "core/xray/xray_item_state.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/base/byte_reader.hpp"
#include "core/xray/xray_keys.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::ClientDataSpec;
using test::XRayObjectSpec;
using test::XRaySaveBuilder;

// Object id given to the item under test and used to look it up after parsing. A test that needs a
// second object takes ITEM + 1 so the two ids differ.
constexpr std::uint16_t ITEM = 7;

// Maps a release name to its format description. There is no error path: a name other than the two
// compared here yields COP_FORMAT, so a misspelt release is parsed as Call of Pripyat.
const XRayFormatSpec& spec_of(std::string_view release) {
    if (release == "stalker-soc") {
        return SOC_FORMAT;
    }
    return release == "stalker-cs" ? CS_FORMAT : COP_FORMAT;
}

// Object version that goes with each release. It falls back to the Call of Pripyat value in the
// same way as spec_of, so the two functions have to agree on which names they recognise.
std::uint16_t item_version(std::string_view release) {
    if (release == "stalker-soc") {
        return 118;
    }
    return release == "stalker-cs" ? 124 : 128;
}

// An actor-owned item of `release` with the condition `condition` in STATE, its family's own STATE
// tail, and the given client data and update packet.
XRayObjectSpec item(std::string_view release, std::string name, float condition, Bytes client_data,
                    Bytes update = test::item_update(0xFF, 0x00)) {
    // One version feeds both the object header and the STATE builder, so the two parts of the
    // object cannot disagree about the layout.
    const std::uint16_t version = item_version(release);
    XRayObjectSpec object = test::item_object(name, ITEM, 0, {.version = version});
    // The STATE tail follows the family inferred from the item name, so picking another name in a
    // test also changes the bytes that come after the condition.
    object.state = test::item_state({.condition = condition,
                                     .version = version,
                                     .tail = test::family_state_tail(inferred_serialization_family(name))});
    object.client_data = std::move(client_data);
    object.update = std::move(update);
    return object;
}

// Builds the save and parses it again with the same release on both sides; a builder and a format
// spec from different games would not describe the same bytes. The objects are moved in and keep
// their order.
XRaySave parsed(std::string_view release, std::vector<XRayObjectSpec> objects) {
    auto save = XRaySaveBuilder::for_release(release);
    for (auto& object : objects) {
        save.objects.push_back(std::move(object));
    }
    return parse_xray(save.file(), spec_of(release));
}

// Client data with the 16-bit place. One byte precedes the place, so the place sits at offset 1
// and the optional condition copy at offset 3, which is where the tests expect them.
Bytes cop_client(unsigned type, unsigned slot, unsigned base, std::optional<float> copy) {
    return test::item_client_data({.place = test::place_u16(type, slot, base), .condition_copy = copy});
}

// Client data with the 8-bit place. The place is again at offset 1 but takes a single byte, so the
// condition copy starts at offset 2 instead of 3.
Bytes u8_client(std::uint8_t type, std::optional<float> copy) {
    return test::item_client_data({.place = test::place_u8(type), .condition_copy = copy});
}

// Reads a little-endian float at an absolute payload offset, not one relative to the object.
float f32_at(const Bytes& raw, std::size_t offset) {
    return load_le<float>(raw, offset);
}

// Every byte that differs between two payloads of the same size.
std::vector<std::size_t> changed(const Bytes& before, const Bytes& after) {
    std::vector<std::size_t> out;
    // The loop runs to the size of the first buffer and indexes both, so the second must be at
    // least as long. Patches overwrite in place, which keeps the sizes equal.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            out.push_back(i);
        }
    }
    return out;
}

// Condition is stored up to three times: a float in STATE, a byte in the update packet and a float
// in the client data. A patch has to move all the proven ones together, otherwise the next read
// would no longer match the copies to the STATE value.
TEST(ItemCondition, EveryFamilyRoundTripsThroughAllProvenCopies) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"outfit_novice", "outfit"},    {"wpn_knife", "weapon"},        {"wpn_ak74", "weapon_wgl"},
        {"wpn_bm16", "weapon_shotgun"}, {"wpn_pm", "weapon_magazined"}, {"stalker_helmet", "outfit"},
    };
    for (const auto& [name, family] : cases) {
        SCOPED_TRACE(name);
        // The default update packet holds 0xFF at position 3 and 0x00 at position 4. Condition 1.0
        // encodes as 255, so only position 3 matches and it becomes the mirror.
        const XRaySave save =
            parsed("stalker-cop", {item("stalker-cop", name, 1.0f, cop_client(3, 0, 0, 1.0f))});
        const XRayObject& object = save.object_by_id(ITEM);
        ASSERT_EQ(object.anchors->condition, 1.0);
        EXPECT_EQ(object.anchors->condition_family, family);
        EXPECT_EQ(object.anchors->update_condition_offset, object.update_offset + 3);
        EXPECT_EQ(object.anchors->client_condition_offset, object.client_data_offset + 3);
        EXPECT_EQ(object.anchors->storage, "inventory");

        // Patching goes to a copy, because the untouched payload is needed below as the reference
        // for the changed bytes.
        Bytes raw = save.container.raw();
        // The last argument is the width of the place field in bytes, 2 for Call of Pripyat and 1
        // for the older games; it decides where a client copy can begin. The call returns the
        // anchor as it was before the write, hence the value 1.0 on the next line.
        const ConditionAnchor before = patch_condition(raw, object, family, 0.25, 2);
        EXPECT_EQ(before.value, 1.0);
        EXPECT_EQ(f32_at(raw, *object.anchors->condition_offset), 0.25f);
        EXPECT_EQ(raw[*object.anchors->update_condition_offset], 64) << "floor(0.25 * 255 + 0.5)";
        EXPECT_EQ(f32_at(raw, *object.anchors->client_condition_offset), 0.25f);
        const std::vector<std::size_t> touched = changed(save.container.raw(), raw);
        // Each changed byte must lie in one of the two four-byte floats or be the mirror byte.
        // From 1.0 (0x3F800000) to 0.25 (0x3E800000) just the top byte of each float differs, so
        // the windows are upper bounds rather than lists of bytes that must change.
        for (const std::size_t at : touched) {
            const bool in_state =
                at >= *object.anchors->condition_offset && at < *object.anchors->condition_offset + 4;
            const bool in_client = at >= *object.anchors->client_condition_offset &&
                                   at < *object.anchors->client_condition_offset + 4;
            EXPECT_TRUE(in_state || in_client || at == *object.anchors->update_condition_offset) << at;
        }

        // Reading the patched buffer must find the same copies again: 0.25 encodes as 64, which
        // position 3 now holds, while the 0x00 at position 4 is still too far away to be a second
        // match.
        const ConditionAnchor again = read_condition_anchor(raw, object, family, 2);
        EXPECT_EQ(again.value, 0.25);
        EXPECT_EQ(again.update_offset, object.anchors->update_condition_offset);
        EXPECT_EQ(again.client_offset, object.anchors->client_condition_offset);
    }
}

// Refusals come in two kinds, an unsupported family and an unusable new value. In both the check
// has to finish before the first write, since the caller's buffer must come back unchanged.
TEST(ItemCondition, OtherFamiliesAndBrokenStateAreRefusedWithoutWriting) {
    const XRaySave save =
        parsed("stalker-cop", {item("stalker-cop", "wpn_pm", 0.5f, cop_client(3, 0, 0, std::nullopt))});
    const XRayObject& object = save.object_by_id(ITEM);
    const Bytes& raw = save.container.raw();

    // The family name is matched without regard to letter case.
    EXPECT_TRUE(read_condition_anchor(raw, object, "WEAPON_Magazined", 2).value == 0.5);
    for (const std::string family : {"base", "ammo", "torch", "detector", "pda"}) {
        EXPECT_EQ(test::message_of<ConditionCodecError>(
                      [&] { (void)read_condition_anchor(raw, object, family, 2); }),
                  "serializer family '" + family + "' не поддерживает condition");
    }
    // NaN needs its own entry because comparisons with it are false, so a check written as "below
    // 0 or above 1" would let it through.
    for (const double value :
         {1.5, -0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Bytes copy = raw;
        EXPECT_EQ(test::message_of<ConditionCodecError>(
                      [&] { (void)patch_condition(copy, object, "weapon_magazined", value, 2); }),
                  "condition должен быть конечным числом в диапазоне 0…1");
        EXPECT_EQ(copy, raw);
    }
    Bytes copy = raw;
    EXPECT_THROW((void)patch_condition(copy, object, "base", 0.5, 2), ConditionCodecError);
    EXPECT_EQ(copy, raw);
}

// The range check on stored values is exact, with no tolerance: the next float above 1.0 is
// already refused. Parsing does not fail on such an item; it leaves the condition anchors empty,
// and only a direct read reports the reason.
TEST(ItemCondition, StoredValuesOutsideTheRangeLeaveTheItemReadOnly) {
    // The smallest step above 1.0 is 2^-23. Widened to double it prints as 1.0000001192092896,
    // which is why the expected message has that many digits.
    const float just_above = std::nextafter(1.0f, 2.0f);  // 1.0000001
    const std::vector<std::pair<float, std::string>> cases{
        {just_above, "condition=1.0000001192092896 вне диапазона 0…1"},
        {-0.5f, "condition=-0.5 вне диапазона 0…1"},
        {std::numeric_limits<float>::quiet_NaN(), "condition=nan вне диапазона 0…1"},
        {-std::numeric_limits<float>::infinity(), "condition=-inf вне диапазона 0…1"},
    };
    for (const auto& [stored, message] : cases) {
        SCOPED_TRACE(message);
        const XRaySave save = parsed(
            "stalker-cop", {item("stalker-cop", "outfit_exo", stored, cop_client(3, 0, 0, std::nullopt))});
        const XRayObject& object = save.object_by_id(ITEM);
        EXPECT_FALSE(object.anchors->condition);
        EXPECT_FALSE(object.anchors->condition_family);
        EXPECT_FALSE(object.anchors->condition_offset);
        EXPECT_EQ(object.anchors->placement_type, "ruck") << "the place is proven on its own";
        EXPECT_EQ(test::message_of<ConditionCodecError>(
                      [&] { (void)read_condition_anchor(save.container.raw(), object, "outfit", 2); }),
                  message);
    }
}

// Two ways for STATE to end early, each with its own message. Parsing accepts both objects and
// just leaves their condition unset, while a direct read throws.
TEST(ItemCondition, ShortStateCarriesTheReaderMessage) {
    XRayObjectSpec no_float = item("stalker-cop", "wpn_pm", 1.0f, cop_client(3, 0, 0, std::nullopt));
    no_float.state = test::visual_state_prefix();
    // Three bytes after the visual prefix are one short of a float, so the prefix is read in full
    // and the condition is what fails.
    no_float.state.insert(no_float.state.end(), {0x00, 0x00, 0x80});
    XRayObjectSpec cut = item("stalker-cop", "wpn_pm", 1.0f, cop_client(3, 0, 0, std::nullopt));
    cut.id = ITEM + 1;
    // Here STATE ends inside the prefix itself: the read that starts at offset 2 finds one byte
    // left. The error names the object and that offset instead of mentioning the condition.
    cut.state = {0x01, 0x00, 0x00};
    const XRaySave save = parsed("stalker-cop", {no_float, cut});
    EXPECT_FALSE(save.object_by_id(ITEM).anchors->condition);
    EXPECT_FALSE(save.object_by_id(ITEM + 1).anchors->condition);
    EXPECT_EQ(test::message_of<ConditionCodecError>([&] {
                  (void)read_condition_anchor(save.container.raw(), save.object_by_id(ITEM),
                                              "weapon_magazined", 2);
              }),
              "STATE слишком короткий для condition f32");
    EXPECT_EQ(test::message_of<ConditionCodecError>([&] {
                  (void)read_condition_anchor(save.container.raw(), save.object_by_id(ITEM + 1),
                                              "weapon_magazined", 2);
              }),
              "wpn_pm STATE обрезан на смещении 0x2");
}

// The mirror byte may be at position 3 or 4 of the update packet and is accepted within one step
// of the encoded condition. If both positions match there is no telling which is the mirror, so
// neither is used.
TEST(ItemCondition, UpdateMirrorIsUsedOnlyWhenExactlyOnePositionMatches) {
    struct Case {
        std::string label;
        float condition;
        Bytes update;
        std::optional<std::size_t> mirror;  // relative to the update packet
    };
    // Condition 0.5 encodes as floor(0.5 * 255 + 0.5) = 128, so 127 and 128 both match and cancel
    // each other out, while 125 is too far off. A four-byte packet has only position 3 to offer,
    // and the 0xFF in the three-byte packet is at position 2, which is not considered.
    const std::vector<Case> cases{
        {"both match", 0.5f, test::item_update(127, 128), std::nullopt},
        {"position 3", 1.0f, test::item_update(255, 0), 3},
        {"position 4", 1.0f, test::item_update(0, 254), 4},
        {"position 4 within one step", 0.5f, test::item_update(0, 127), 4},
        {"two steps off", 0.5f, test::item_update(125, 0), std::nullopt},
        {"four-byte packet", 1.0f, {0x00, 0x00, 0x01, 0xFF}, 3},
        {"four-byte packet, no match", 1.0f, {0x00, 0x00, 0x01, 0x10}, std::nullopt},
        {"three-byte packet", 1.0f, {0x00, 0x00, 0xFF}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const XRaySave save =
            parsed("stalker-cop",
                   {item("stalker-cop", "wpn_pm", c.condition, cop_client(3, 0, 0, std::nullopt), c.update)});
        const XRayObject& object = save.object_by_id(ITEM);
        ASSERT_TRUE(object.anchors->condition);
        if (c.mirror) {
            EXPECT_EQ(object.anchors->update_condition_offset, object.update_offset + *c.mirror);
        } else {
            EXPECT_FALSE(object.anchors->update_condition_offset);
        }
        Bytes raw = save.container.raw();
        (void)patch_condition(raw, object, "weapon_magazined", 0.25, 2);
        const ByteView update = ByteView(raw).subspan(object.update_offset, object.update_size);
        // The new value 0.25 encodes as 64, which differs from the mirror byte in every matching
        // case (255, 254, 127), so a write through the mirror is sure to show up as a changed
        // packet.
        EXPECT_EQ(Bytes(update.begin(), update.end()) != c.update, c.mirror.has_value())
            << "the update packet is written only through a proven mirror";
    }
}

// A client copy is a float equal to the STATE condition that directly follows a plausible place
// value. Exactly one such pair must exist; with none or two, neither the offset nor the storage is
// reported. The place in front of the copy also supplies the storage: a slot means equipped, belt
// and ruck mean inventory.
TEST(ItemCondition, ClientCopyNeedsOneCandidateBehindAPlaceValue) {
    struct Case {
        std::string label;
        Bytes client;
        std::optional<std::size_t> copy;  // relative to the client data
        std::optional<std::string> storage;
    };
    const float c = 0.625f;
    // A second place and the same float are appended after a valid pair, which makes two equally
    // good candidates and so no usable copy.
    Bytes twice = cop_client(3, 0, 0, c);
    for (const auto& b : test::place_u16(2)) {
        twice.push_back(b);
    }
    append_le<float>(twice, c);
    Bytes behind_garbage = test::item_client_data({.place = test::place_u16(4), .condition_copy = c});
    Bytes near_miss = test::item_client_data({.place = test::place_u16(3), .condition_copy = c + 0.001f});
    // The place test is looser here than in placement decoding: slot and base ids of 0 are
    // accepted in front of a copy, though read_placement_anchor refuses them. Slot id 14 is
    // refused by both.
    const std::vector<Case> cases{
        {"ruck", cop_client(3, 0, 0, c), 3, "inventory"},
        {"belt", cop_client(2, 5, 0, c), 3, "inventory"},
        {"slot", cop_client(1, 2, 2, c), 3, "equipped"},
        {"slot with ids 0", cop_client(1, 0, 0, c), 3, "equipped"},
        {"slot id 14 is no place", cop_client(1, 14, 2, c), std::nullopt, std::nullopt},
        {"copy twice", twice, std::nullopt, std::nullopt},
        {"behind type 4", behind_garbage, std::nullopt, std::nullopt},
        {"not within 1e-6", near_miss, std::nullopt, std::nullopt},
        {"no copy", cop_client(3, 0, 0, std::nullopt), std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        const XRaySave save = parsed("stalker-cop", {item("stalker-cop", "wpn_pm", c, k.client)});
        const XRayObject& object = save.object_by_id(ITEM);
        const ConditionAnchor anchor =
            read_condition_anchor(save.container.raw(), object, "weapon_magazined", 2);
        if (k.copy) {
            EXPECT_EQ(anchor.client_offset, object.client_data_offset + *k.copy);
        } else {
            EXPECT_FALSE(anchor.client_offset);
        }
        // This is the storage proven by the copy alone. In the "no copy" case it is empty although
        // the ruck place itself decodes.
        EXPECT_EQ(anchor.storage, k.storage);
        EXPECT_EQ(object.anchors->client_condition_offset, anchor.client_offset);
    }
}

TEST(ItemCondition, StorageOfAClientCopyOverridesAnUndecodablePlace) {
    // The place field is a slot place with base slot 0, which does not decode; the copy behind it
    // still proves the item is equipped.
    const XRaySave save =
        parsed("stalker-cop", {item("stalker-cop", "wpn_pm", 0.8f, cop_client(1, 0, 0, 0.8f))});
    const XRayObject& object = save.object_by_id(ITEM);
    EXPECT_FALSE(object.anchors->placement_type);
    EXPECT_FALSE(object.anchors->placement_offset);
    EXPECT_EQ(object.anchors->storage, "equipped");
}

// Call of Pripyat: the u16 SInvItemPlace.
TEST(ItemPlacement, CallOfPripyatDecodesTheSixteenBitPlace) {
    struct Case {
        std::string label;
        Bytes place;
        std::optional<std::string> type;
        int slot;
        int base;
    };
    const std::vector<Case> cases{
        {"slot 2", test::place_u16(1, 2, 2), "slot", 2, 2},
        {"slot 13 base 1", test::place_u16(1, 13, 1), "slot", 13, 1},
        {"belt keeps its bits", test::place_u16(2, 3, 7), "belt", 3, 7},
        {"ruck", test::place_u16(3), "ruck", 0, 0},
        {"slot 0", test::place_u16(1, 0, 2), std::nullopt, 0, 0},
        {"slot 14", test::place_u16(1, 14, 2), std::nullopt, 0, 0},
        {"base 0", test::place_u16(1, 2, 0), std::nullopt, 0, 0},
        {"type 4", test::place_u16(4), std::nullopt, 0, 0},
        {"type 0", test::place_u16(0), std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const XRaySave save = parsed(
            "stalker-cop", {item("stalker-cop", "medkit", 1.0f, test::item_client_data({.place = c.place}))});
        const XRayObject& object = save.object_by_id(ITEM);
        EXPECT_EQ(object.anchors->placement_type, c.type);
        if (!c.type) {
            EXPECT_FALSE(object.anchors->placement_offset);
            EXPECT_FALSE(object.anchors->storage);
            continue;
        }
        EXPECT_EQ(object.anchors->placement_offset, object.client_data_offset + 1);
        EXPECT_EQ(object.anchors->placement_slot, c.slot);
        EXPECT_EQ(object.anchors->placement_base_slot, c.base);
        EXPECT_EQ(object.anchors->storage, *c.type == "slot" ? "equipped" : "inventory");
        EXPECT_FALSE(object.anchors->condition) << "medkits carry no editable condition";
    }
}

// Parsing hides the reason for an unreadable place and leaves placement_type empty; a direct read
// of the same object must name it. The 16-bit place covers offsets 1 and 2, so two bytes of client
// data are already too short.
TEST(ItemPlacement, ReadRefusalsNameTheirCause) {
    const std::vector<std::pair<Bytes, std::string>> cases{
        {{}, "client-data отсутствует"},
        {{0x00, 0x03}, "client-data короче подтверждённого place поля"},
        {test::item_client_data({.place = test::place_u16(1, 0, 3)}), "slot id=0 вне диапазона 1…13"},
        {test::item_client_data({.place = test::place_u16(1, 14, 3)}), "slot id=14 вне диапазона 1…13"},
        {test::item_client_data({.place = test::place_u16(1, 4, 0)}), "base slot id=0 вне диапазона 1…13"},
        {test::item_client_data({.place = test::place_u16(1, 4, 63)}), "base slot id=63 вне диапазона 1…13"},
        {test::item_client_data({.place = test::place_u16(4)}), "неизвестный eItemPlace type=4"},
    };
    for (const auto& [client, message] : cases) {
        SCOPED_TRACE(message);
        const XRaySave save = parsed("stalker-cop", {item("stalker-cop", "medkit", 1.0f, client)});
        const XRayObject& object = save.object_by_id(ITEM);
        EXPECT_FALSE(object.anchors->placement_type);
        EXPECT_EQ(test::message_of<PlacementCodecError>([&] {
                      (void)read_placement_anchor(save.container.raw(), object,
                                                  XRayPlaceField::of(COP_FORMAT));
                  }),
                  message);
    }
    const XRaySave save =
        parsed("stalker-cop", {item("stalker-cop", "medkit", 1.0f, cop_client(3, 0, 0, {}))});
    // The field offset is signed, so a negative one can be expressed and must be rejected with its
    // own message, even though the client data here holds a valid place.
    EXPECT_EQ(test::message_of<PlacementCodecError>([&] {
                  (void)read_placement_anchor(save.container.raw(), save.object_by_id(ITEM),
                                              {.offset = -1, .width = 2});
              }),
              "client-data place offset отрицателен");
}

// A move rewrites the type, and the slot id when the target is a slot, while the remaining bits of
// the 16-bit value are carried over. Failed moves must leave the payload as it was.
TEST(ItemPlacement, CallOfPripyatMovesKeepTheOtherBits) {
    struct Case {
        std::string label;
        Bytes place;
        std::string type;
        std::optional<int> slot;
        std::optional<std::uint16_t> value;  // absent: refused, nothing written
        std::string message;
    };
    // Computes the expected 16-bit value with the same helper that builds the input, so the cases
    // can be written as type, slot and base instead of packed numbers.
    const auto raw16 = [](unsigned type, unsigned slot, unsigned base) {
        return load_le<std::uint16_t>(test::place_u16(type, slot, base), 0);
    };
    // Belt (2, 5, 9) to ruck gives (3, 5, 9), and ruck (3, 0, 5) to slot 3 gives (1, 3, 5). The
    // type name is trimmed and matched without regard to case. A slot target needs an id from 1 to
    // 13 and a stored base that is itself valid; base 0 is refused, not filled in. A place that
    // does not decode cannot be moved at all.
    const std::vector<Case> cases{
        {"belt to ruck", test::place_u16(2, 5, 9), "ruck", std::nullopt, raw16(3, 5, 9), ""},
        {"slot to belt", test::place_u16(1, 2, 2), " BELT ", std::nullopt, raw16(2, 2, 2), ""},
        {"ruck to slot", test::place_u16(3, 0, 5), "slot", 3, raw16(1, 3, 5), ""},
        {"slot to slot", test::place_u16(1, 2, 2), "Slot", 13, raw16(1, 13, 2), ""},
        {"belt to slot without base", test::place_u16(2), "slot", 3, std::nullopt,
         "base slot id=0 вне диапазона 1…13"},
        {"pocket", test::place_u16(2), "pocket", std::nullopt, std::nullopt,
         "placement type must be slot, belt, or ruck"},
        {"slot without id", test::place_u16(3, 0, 2), "slot", std::nullopt, std::nullopt,
         "slot placement requires slot id 1…13"},
        {"slot 14", test::place_u16(3, 0, 2), "slot", 14, std::nullopt,
         "slot placement requires slot id 1…13"},
        {"ruck with id", test::place_u16(2), "ruck", 1, std::nullopt,
         "belt/ruck placement must not include a slot id"},
        {"undecodable place", test::place_u16(4), "ruck", std::nullopt, std::nullopt,
         "неизвестный eItemPlace type=4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const XRaySave save =
            parsed("stalker-cop", {item("stalker-cop", "wpn_pm", 0.5f,
                                        test::item_client_data({.place = c.place, .condition_copy = 0.5f}))});
        const XRayObject& object = save.object_by_id(ITEM);
        Bytes raw = save.container.raw();
        const XRayPlaceField field = XRayPlaceField::of(COP_FORMAT);
        if (!c.value) {
            EXPECT_EQ(test::message_of<PlacementCodecError>(
                          [&] { (void)patch_placement(raw, object, field, c.type, c.slot); }),
                      c.message);
            EXPECT_EQ(raw, save.container.raw());
            continue;
        }
        const PlacementAnchor moved = patch_placement(raw, object, field, c.type, c.slot);
        EXPECT_EQ(moved.value, *c.value);
        EXPECT_EQ(load_le<std::uint16_t>(raw, object.client_data_offset + 1), *c.value);
        // The anchor returned by a placement patch describes the state after the write, unlike
        // patch_condition, which returns the earlier one.
        EXPECT_EQ(moved, read_placement_anchor(raw, object, field));
        // The place is two bytes wide, so no more than two may change; a move that alters only
        // some of its bits can touch fewer.
        EXPECT_EQ(changed(save.container.raw(), raw).size() <= 2, true);
        EXPECT_EQ(f32_at(raw, object.client_data_offset + 3), 0.5f) << "the condition copy is untouched";
    }
}

// Shadow of Chernobyl and Clear Sky: a u8 eItemPlace directly followed by the condition copy. The
// conditions include ones whose low byte, read as the high byte of a u16 place, would be a valid
// base slot id (0x24 -> 9, 0x10 -> 4).
TEST(ItemPlacement, ShadowOfChernobylAndClearSkyReadTheEightBitPlace) {
    // The low byte of a little-endian float comes first, right behind the place byte. 0x3F000024
    // (just above 0.5) therefore puts 0x24 there, and a reader that wrongly took two bytes would
    // see base slot 0x24 >> 2 = 9 and accept it. 1.0 has 0x00 in that spot and would not expose
    // the mistake.
    const std::vector<float> conditions{1.0f, 0.3f, std::bit_cast<float>(0x3F000024u),
                                        std::bit_cast<float>(0x3F400010u)};
    struct Kind {
        std::uint8_t code;
        std::string type;
        std::string storage;
    };
    const std::vector<Kind> kinds{
        {1, "slot", "equipped"}, {2, "belt", "inventory"}, {3, "ruck", "inventory"}};
    for (const std::string release : {"stalker-soc", "stalker-cs"}) {
        for (const auto& kind : kinds) {
            for (const float condition : conditions) {
                SCOPED_TRACE(release + " " + kind.type + " " + std::to_string(condition));
                const XRaySave save =
                    parsed(release, {item(release, "wpn_ak74", condition, u8_client(kind.code, condition))});
                const XRayObject& object = save.object_by_id(ITEM);
                EXPECT_EQ(object.anchors->placement_type, kind.type);
                // The 8-bit place holds only the type, so a slot item reports no slot or base id,
                // although its storage is still known to be equipped.
                EXPECT_FALSE(object.anchors->placement_slot);
                EXPECT_FALSE(object.anchors->placement_base_slot);
                EXPECT_EQ(object.anchors->placement_offset, object.client_data_offset + 1);
                EXPECT_EQ(object.anchors->storage, kind.storage);
                EXPECT_EQ(object.anchors->condition, double{condition});
                EXPECT_EQ(object.anchors->client_condition_offset, object.client_data_offset + 2);
            }
        }
        // The float behind the place equals the condition, yet type 4 is not a known place, so the
        // match does not count as a client copy.
        const XRaySave unknown = parsed(release, {item(release, "wpn_ak74", 1.0f, u8_client(4, 1.0f))});
        EXPECT_FALSE(unknown.object_by_id(ITEM).anchors->placement_type);
        EXPECT_FALSE(unknown.object_by_id(ITEM).anchors->storage) << "a copy behind type 4 proves no storage";
        EXPECT_FALSE(unknown.object_by_id(ITEM).anchors->client_condition_offset);
    }
}

// With the 8-bit place the condition float begins at the very next byte. Writing two bytes would
// damage the float, so a move must change exactly one.
TEST(ItemPlacement, EightBitMovesRewriteOnlyThePlaceByte) {
    const float condition = std::bit_cast<float>(0x3F000024u);
    const XRayPlaceField field = XRayPlaceField::of(SOC_FORMAT);
    ASSERT_EQ(field.width, 1u);
    ASSERT_EQ(XRayPlaceField::of(CS_FORMAT).width, 1u);
    ASSERT_EQ(XRayPlaceField::of(COP_FORMAT).width, 2u);
    const XRaySave save =
        parsed("stalker-soc", {item("stalker-soc", "wpn_ak74", condition, u8_client(2, condition))});
    const XRayObject& object = save.object_by_id(ITEM);

    Bytes raw = save.container.raw();
    const PlacementAnchor ruck = patch_placement(raw, object, field, "ruck", std::nullopt);
    EXPECT_EQ(ruck.placement_type, "ruck");
    EXPECT_EQ(ruck.value, 3);
    EXPECT_EQ(changed(save.container.raw(), raw), std::vector<std::size_t>{object.client_data_offset + 1});
    EXPECT_EQ(f32_at(raw, object.client_data_offset + 2), condition);
    (void)patch_placement(raw, object, field, "belt", std::nullopt);
    // Moving to the ruck and back to the belt restores the payload byte for byte, which also gives
    // the refusals below a clean baseline.
    EXPECT_EQ(raw, save.container.raw());

    // A slot target is refused both with and without an id, since there is no field to keep the id
    // in.
    for (const std::optional<int> slot : {std::optional<int>{}, std::optional<int>{2}}) {
        EXPECT_EQ(
            test::message_of<PlacementCodecError>(
                [&] { (void)patch_placement(raw, object, field, "slot", slot); }),
            "slot placement не поддерживается для u8 place поля: слот предмета в этой игре следует из его "
            "типа и не хранится в client-data");
        EXPECT_EQ(raw, save.container.raw());
    }
    EXPECT_EQ(
        test::message_of<PlacementCodecError>([&] { (void)patch_placement(raw, object, field, "belt", 1); }),
        "belt/ruck placement must not include a slot id");

    // A condition written through the copy behind the u8 place leaves the place byte alone.
    (void)patch_condition(raw, object, "weapon_wgl", 0.125, 1);
    // The 1 passed to patch_condition is the place width, which puts the copy at offset 2. The 2
    // checked here is the belt type from the original save.
    EXPECT_EQ(raw[object.client_data_offset + 1], 2);
    EXPECT_EQ(f32_at(raw, object.client_data_offset + 2), 0.125f);
}

TEST(ItemState, OnlyActorOwnedItemsAreAnnotated) {
    XRayObjectSpec world = item("stalker-cop", "wpn_pm", 1.0f, cop_client(1, 2, 2, 1.0f));
    // Everything else about this object would decode: slot 2 with base 2, condition 1.0 and a
    // matching copy. The parent 0xFFFF is the only reason its anchors must stay empty.
    world.parent = 0xFFFF;
    const XRaySave save = parsed("stalker-cop", {world});
    const XRayObject& object = save.object_by_id(ITEM);
    EXPECT_FALSE(object.anchors->placement_type);
    EXPECT_FALSE(object.anchors->condition);
    EXPECT_FALSE(object.anchors->storage);
}

// The readers must check the object's ranges against the buffer they are given, not just against
// each other.
TEST(ItemState, ObjectsOutsideThePayloadProveNothing) {
    const XRaySave save =
        parsed("stalker-cop", {item("stalker-cop", "wpn_pm", 1.0f, cop_client(3, 0, 0, 1.0f))});
    XRayObject moved = save.object_by_id(ITEM);
    // Start and end move by the full payload size, so the lengths stay plausible while both ranges
    // begin at or past the end of the buffer. A check of the length alone would pass and the read
    // would run out of bounds.
    moved.state_offset += save.container.raw().size();
    moved.state_end += save.container.raw().size();
    moved.client_data_offset += save.container.raw().size();
    moved.client_data_end += save.container.raw().size();
    EXPECT_THROW((void)read_condition_anchor(save.container.raw(), moved, "weapon_magazined", 2),
                 ConditionCodecError);
    EXPECT_THROW((void)read_placement_anchor(save.container.raw(), moved, XRayPlaceField::of(COP_FORMAT)),
                 PlacementCodecError);
}

}  // namespace
}  // namespace tarvelle
