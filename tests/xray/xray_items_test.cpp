/*
 * Checks removal and addition of registry objects in X-Ray saves by comparing the edited bytes
 * with a file that the test builder writes for the expected result. Tests start mostly from
 * sample(), change or filter its object list, pass the file through structural(), and compare the
 * result with the file() of an adjusted copy. The fixed ids and the order in which sample() pushes
 * its objects are shared state: they decide which record serves as template, which ids are handed
 * out and what the expected messages say. Refusals go through failure(), which turns an exception
 * into text to be compared in full.
 */
#include "core/xray/xray_items.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::XRayObjectSpec;
using test::XRaySaveBuilder;

// These ids appear in hexadecimal inside the expected refusal messages, so renumbering one means
// changing those strings too. sample() does not push the actor itself; the object with id 0 comes
// from the builder's for_release().
constexpr std::uint16_t ACTOR = 0;
constexpr std::uint16_t RIFLE = 1;       // equipped, carries the scope
constexpr std::uint16_t NOTES = 2;       // the catalog makes it a document, its name says base
constexpr std::uint16_t WORLD_KIT = 3;   // a base item lying in the world
constexpr std::uint16_t BANDAGE = 4;     // the first base item the actor carries
constexpr std::uint16_t WORLD_AMMO = 5;  // ammo in the world: no anchors
constexpr std::uint16_t AMMO = 6;        // ammo the actor carries
constexpr std::uint16_t SCOPE = 9;       // attached to the rifle; the highest id
// New ids start right above the highest id in use, here 10. This holds only while SCOPE is the
// highest id in sample().
constexpr std::uint16_t FIRST_NEW = SCOPE + 1;

// The "ValueError: " prefix lets a test tell a malformed request from a refusal that concerns the
// save, since both arrive as plain text. An exception of another type is not caught here and
// reaches GoogleTest as an unexpected failure.
std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const XRaySaveError& error) {
        return error.what();
    } catch (const ValueError& error) {
        return std::string("ValueError: ") + error.what();
    }
    return "no failure";
}

// Whatever is neither of the two named releases gets 128, just as format_of falls through to
// COP_FORMAT. A further release would need a branch in both functions, or its objects and its
// format would not belong together.
std::uint16_t item_version(std::string_view release) {
    if (release == "stalker-soc") {
        return 118;
    }
    return release == "stalker-cs" ? 124 : 128;
}

const XRayFormatSpec& format_of(std::string_view release) {
    if (release == "stalker-soc") {
        return SOC_FORMAT;
    }
    return release == "stalker-cs" ? CS_FORMAT : COP_FORMAT;
}

// Expected copies are built from this same state. A clone that did not keep the condition or
// version of the bandage would therefore fail the byte comparison.
test::ItemStateSpec bandage_state(std::uint16_t version) {
    return {.condition = 0.75f, .version = version};
}

// The count is passed twice because an ammo record stores it in two places, STATE and UPDATE, and
// the tests expect the two to agree.
XRayObjectSpec ammo_spec(std::string name, std::uint16_t id, std::uint16_t parent, std::uint16_t count,
                         std::uint16_t version) {
    return test::ammo_object(std::move(name), id, parent, count, count, {.version = version});
}

// A save of `release` with the objects above; an extra chunk after the registry shows that the
// chunk stream around it is carried through.
XRaySaveBuilder sample(std::string_view release = "stalker-cop") {
    const std::uint16_t v = item_version(release);
    auto save = XRaySaveBuilder::for_release(release);
    auto rifle = test::item_object("wpn_ak74", RIFLE, ACTOR, {.version = v});
    // The state and client data are replaced after construction: the state gets the weapon tail,
    // and the client data gets the place that makes the rifle count as equipped.
    rifle.state = test::item_state({.version = v, .tail = test::family_state_tail("weapon_wgl")});
    // The place field is built in a 16-bit form for stalker-cop and an 8-bit form for the other
    // releases, so the choice has to follow the release and not only the item version.
    rifle.client_data = test::item_client_data(
        {.place = release == "stalker-cop" ? test::place_u16(1, 2, 2) : test::place_u8(1)});
    save.objects.push_back(rifle);
    // Carried by the actor and pushed ahead of the bandage. If the notes were taken for a base
    // item by name, they would become the template for new base items, and the tests that expect a
    // copy of the bandage would fail.
    save.objects.push_back(test::item_object("lost_notes", NOTES, ACTOR, {.version = v}));
    // 0xFFFF as parent means that no object owns this one, so it can be neither deleted as an
    // actor item nor preferred as a template over the bandage.
    save.objects.push_back(test::item_object("medkit", WORLD_KIT, 0xFFFF, {.version = v}));
    save.objects.push_back(test::item_object("bandage", BANDAGE, ACTOR, bandage_state(v)));
    // The world box comes before the actor's box on purpose of the template search: taking the
    // first ammo record without looking at the owner would pick this one.
    save.objects.push_back(ammo_spec("ammo_9x19_fmj", WORLD_AMMO, 0xFFFF, 20, v));
    save.objects.push_back(ammo_spec("ammo_5.45x39_fmj", AMMO, ACTOR, 30, v));
    // The parent is the rifle, not the actor. The scope thus blocks deletion of the rifle, yet is
    // not listed among the direct children of the actor.
    save.objects.push_back(test::item_object("wpn_addon_scope", SCOPE, RIFLE, {.version = v}));
    save.extra_chunks.emplace_back(13, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
    return save;
}

// Without a family the item is classified by its key, so "ammo_9x19_pbp" becomes ammo. An explicit
// family takes precedence over the name.
ItemDefinition definition(std::string key, std::optional<std::string> family = std::nullopt,
                          std::optional<std::int64_t> max_stack = std::nullopt) {
    return ItemDefinition(
        {.key = std::move(key), .max_stack = max_stack, .source = "test", .serialization_family = family});
}

// The entries cover different outcomes: "lost_notes" has a family its name does not suggest,
// "ammo_9x19_pbp" has a stack limit of 120, "grenade_f1" has a family that is refused, and
// "outfit_novice" belongs to a family with no object in sample().
ItemCatalog catalog(std::string release = "stalker-cop") {
    return catalog_from_items(std::move(release), {
                                                      definition("medkit"),
                                                      definition("medkit_army"),
                                                      definition("bandage"),
                                                      definition("lost_notes", "document"),
                                                      definition("ammo_9x19_pbp", std::nullopt, 120),
                                                      definition("ammo_5.45x39_fmj"),
                                                      definition("grenade_f1", "grenade"),
                                                      definition("outfit_novice"),
                                                      definition("wpn_ak74"),
                                                      definition("a", "base"),
                                                      definition("medkit_scientific_long_name"),
                                                  });
}

// The source reference is the same for each plan. The bytes to edit are handed over separately, so
// only the edits differ between tests.
EditPlan plan(EditPlanEdits edits) {
    return EditPlan(SourceRef("local", "/saves/quick.scop", std::string(64, 'a')), std::move(edits));
}

// The format defaults to stalker-cop, so a sample of another release must come with its own
// format. Removals work with a null catalog; additions are refused without one.
Bytes structural(const XRaySaveBuilder& save, const EditPlanEdits& edits, const ItemCatalog* items,
                 const XRayFormatSpec& format = COP_FORMAT) {
    return apply_xray_structural_edits(save.file(), plan(edits), format, items);
}

// Takes the save by value, so the caller's builder stays intact. Only the one object goes: the
// order and ids of the others are kept, which is what a removal is expected to leave behind.
XRaySaveBuilder without(XRaySaveBuilder save, std::uint16_t id) {
    std::erase_if(save.objects, [id](const XRayObjectSpec& object) { return object.id == id; });
    return save;
}

TEST(XRayItemAdd, ValidatesTheRequest) {
    struct Case {
        std::string key;
        std::int64_t quantity;
        std::string destination;
        std::string message;
    };
    // A key of blanks counts as empty. The quantities 0 and 65536 are the nearest values outside
    // the accepted range, and "Inventory" shows that the destination is compared with regard to
    // case.
    const std::vector<Case> cases{
        {" \t", 1, "inventory", "ValueError: X-Ray item key must be non-empty"},
        {"medkit", 0, "inventory", "ValueError: X-Ray item quantity must be in the range 1…65535"},
        {"medkit", 65536, "inventory", "ValueError: X-Ray item quantity must be in the range 1…65535"},
        {"medkit", 1, "belt", "ValueError: X-Ray item destination must be 'inventory'"},
        {"medkit", 1, "Inventory", "ValueError: X-Ray item destination must be 'inventory'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure([&] { (void)XRayItemAdd(c.key, c.quantity, c.destination); }), c.message);
    }
    // The upper bound itself is accepted, and a destination left out becomes "inventory".
    const XRayItemAdd most(" medkit", 65535);
    EXPECT_EQ(most.item_key(), " medkit");  // kept as given: keys resolve exactly
    EXPECT_EQ(most.quantity(), 65535);
    EXPECT_EQ(most.destination(), "inventory");
}

TEST(XRayItemAdd, FamiliesComeFromTheCatalogBeforeTheName) {
    const ItemCatalog items = catalog();
    EXPECT_EQ(definition_serialization_family(*items.resolve("lost_notes")), "document");
    EXPECT_EQ(definition_serialization_family(*items.resolve("ammo_9x19_pbp")), "ammo");
    // An object with nothing but a name is enough here, because the family is found from the
    // catalog entry of that name or, failing that, from the name itself.
    XRayObject notes;
    notes.name = "lost_notes";
    EXPECT_EQ(object_serialization_family(notes, &items), "document");
    EXPECT_EQ(object_serialization_family(notes, nullptr), "base");
    // A catalog that does not list the name leads to the same fallback as no catalog at all.
    notes.name = "unknown_thing";
    EXPECT_EQ(object_serialization_family(notes, &items), "base");
}

// The expected file is built without the bandage instead of being derived from the result, so a
// stray change in any neighbouring record or chunk shows up as a byte difference.
TEST(XRayItemRemove, DeepRemovalDropsOnlyTheRecord) {
    const XRaySaveBuilder save = sample();
    const Bytes result = structural(save, {.detach = {{.handle = BANDAGE, .deep = true}}}, nullptr);
    // Every other byte, every other chunk and the chunk order survive; the stream is framed anew.
    EXPECT_EQ(result, without(save, BANDAGE).file());
    const XRaySave before = parse_xray(save.file(), COP_FORMAT);
    const XRaySave after = parse_xray(result, COP_FORMAT);
    // Type 13 is the extra chunk from sample(). Its place at the end shows that rebuilding the
    // stream neither dropped nor moved it.
    EXPECT_EQ(after.container.chunk_types(), (std::vector<std::uint32_t>{0, 1, 2, 5, 9, 13}));
    EXPECT_EQ(after.objects.size(), before.objects.size() - 1);
    EXPECT_NO_THROW(
        verify_xray_structural_edits(before, after, plan({.detach = {{BANDAGE, true}}}), nullptr));
}

TEST(XRayItemRemove, RefusalsProtectTheSave) {
    const XRaySaveBuilder save = sample();
    struct Case {
        DetachEdit edit;
        std::string message;
    };
    // Reasons add up instead of stopping at the first, joined by "; ", as the rifle and actor rows
    // show. The bandage row fails on the deep flag alone, since the same object can be deleted
    // with it. The handle 0x10004 has the low 16 bits of BANDAGE (0x0004), so narrowing it before
    // the lookup would delete the bandage instead of refusing.
    const std::vector<Case> cases{
        {{RIFLE, true},
         "X-Ray save: delete 0x0001 отказан: equipped object cannot be deleted; object has dependent "
         "registry children: 0x0009"},
        {{BANDAGE, false}, "X-Ray save: только deep detach подтверждён для registry object"},
        {{WORLD_KIT, true}, "X-Ray save: delete 0x0003 отказан: object is not actor-owned"},
        {{ACTOR, true},
         "X-Ray save: delete 0x0000 отказан: target is actor; object has dependent registry children: "
         "0x0001, 0x0002, 0x0004, 0x0006"},
        {{0x77, true}, "X-Ray save: delete 0x0077 отказан: target object is unresolved or missing"},
        {{0x10004, true}, "X-Ray save: delete 0x10004 отказан: target object is unresolved or missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure([&] { (void)structural(save, {.detach = {c.edit}}, nullptr); }), c.message);
    }
}

TEST(XRayItemRemove, RemovalsRunInPlanOrderOnTheirOwnOutput) {
    const XRaySaveBuilder save = sample();
    // The second removal works on a registry that the first has already rewritten, so offsets
    // taken from the original file would no longer fit.
    const Bytes result = structural(save, {.detach = {{NOTES, true}, {BANDAGE, true}}}, nullptr);
    EXPECT_EQ(result, without(without(save, NOTES), BANDAGE).file());
    // A later removal that the earlier one did not make possible still fails the whole plan.
    EXPECT_EQ(failure([&] {
                  (void)structural(save, {.detach = {{NOTES, true}, {RIFLE, true}}}, nullptr);
              }),
              "X-Ray save: delete 0x0001 отказан: equipped object cannot be deleted; object has dependent "
              "registry children: 0x0009");
}

TEST(XRayItemAdd, CopiesTheFirstActorOwnedRecordOfTheFamily) {
    const XRaySaveBuilder save = sample();
    const ItemCatalog items = catalog();
    // For an item that is not ammo the quantity is a number of records: 3 gives three objects with
    // ids 10, 11 and 12. For ammo it becomes the count inside one record.
    const Bytes result = structural(save, {.adds = {{.item_key = "medkit_army", .quantity = 3}}}, &items);
    // The bandage, not the notes (a document by the catalog) nor the medkit in the world; three new
    // ids above the highest; only key, ids and parent differ from the copied record.
    XRaySaveBuilder expected = save;
    for (std::uint16_t id = FIRST_NEW; id < FIRST_NEW + 3; ++id) {
        // The version 128 is the one item_version() gives for stalker-cop, the release that
        // sample() uses by default.
        expected.objects.push_back(test::item_object("medkit_army", id, ACTOR, bandage_state(128)));
    }
    EXPECT_EQ(result, expected.file());
    const XRaySave before = parse_xray(save.file(), COP_FORMAT);
    const XRaySave after = parse_xray(result, COP_FORMAT);
    EXPECT_EQ(after.container.chunk_types(), before.container.chunk_types());
    EXPECT_NO_THROW(
        verify_xray_structural_edits(before, after, plan({.adds = {{"medkit_army", 3}}}), &items));
}

TEST(XRayItemAdd, KeysOfAnyLengthShiftTheIds) {
    const XRaySaveBuilder save = sample();
    // Shorter, as long as and longer than the template's name "bandage".
    for (const std::string key : {"a", "medkit_", "medkit_scientific_long_name"}) {
        SCOPED_TRACE(key);
        // The notes need their entry even though they are not added: without it they would count
        // as base by name and, coming before the bandage, would be copied instead.
        const ItemCatalog own = catalog_from_items(
            "stalker-cop", {definition(key, "base"), definition("lost_notes", "document")});
        const Bytes result = structural(save, {.adds = {{.item_key = key, .quantity = 1}}}, &own);
        XRaySaveBuilder expected = save;
        expected.objects.push_back(test::item_object(key, FIRST_NEW, ACTOR, bandage_state(128)));
        EXPECT_EQ(result, expected.file());
        const XRaySave after = parse_xray(result, COP_FORMAT);
        EXPECT_EQ(after.object_by_id(FIRST_NEW).parent_id, ACTOR);
        EXPECT_EQ(after.object_by_id(FIRST_NEW).name, key);
    }
}

TEST(XRayItemAdd, AmmoIsOneRecordWithBothCountsInEveryRelease) {
    for (const std::string release : {"stalker-soc", "stalker-cs", "stalker-cop"}) {
        SCOPED_TRACE(release);
        const std::uint16_t v = item_version(release);
        const XRaySaveBuilder save = sample(release);
        const ItemCatalog items = catalog(release);
        // The save, catalog and format must all be of the same release, as a catalog of another
        // release is refused. The quantity of 60 replaces the 30 of the copied box and stays
        // within the limit of 120.
        const Bytes result = structural(save, {.adds = {{.item_key = "ammo_9x19_pbp", .quantity = 60}}},
                                        &items, format_of(release));
        // Copied from the actor's own box, not from the one in the world that comes first.
        XRaySaveBuilder expected = save;
        expected.objects.push_back(ammo_spec("ammo_9x19_pbp", FIRST_NEW, ACTOR, 60, v));
        EXPECT_EQ(result, expected.file());
        const XRaySave after = parse_xray(result, format_of(release));
        const XRayObject& added = after.object_by_id(FIRST_NEW);
        // Both counts are read back through the parser, so updating just one of them would be
        // noticed here as well as in the byte comparison.
        EXPECT_EQ(added.anchors->count, 60);
        EXPECT_EQ(added.anchors->update_count, 60);
        const XRaySave before = parse_xray(save.file(), format_of(release));
        EXPECT_TRUE(added_items_match(before, after, plan({.adds = {{"ammo_9x19_pbp", 60}}}), &items));
    }
}

TEST(XRayItemAdd, AmmoTemplateComesOnlyFromActorOwnedAmmo) {
    const ItemCatalog items = catalog();
    // A quantity of 10 is well inside the stack limit, which leaves the template as the only
    // reason for a refusal.
    const EditPlanEdits add{.adds = {{.item_key = "ammo_9x19_pbp", .quantity = 10}}};
    // The actor carries no ammo: the first world box is chosen and has no proven counts.
    const XRaySaveBuilder no_own_ammo = without(sample(), AMMO);
    EXPECT_EQ(failure([&] { (void)structural(no_own_ammo, add, &items); }),
              "X-Ray save: prototype 'ammo_9x19_fmj' не имеет подтверждённого ammo STATE");
    // The actor's box is too short to prove its UPDATE count, so it has no anchors either.
    XRaySaveBuilder short_update = sample();
    // Index 6 is the actor's ammo box: the builder puts the actor at index 0 and sample() pushes
    // ids 1 to 6 in order, so index and id agree up to this point.
    short_update.objects[6].update = {0x00, 0x00, 0x1E, 0x00};
    EXPECT_EQ(failure([&] { (void)structural(short_update, add, &items); }),
              "X-Ray save: prototype 'ammo_5.45x39_fmj' не имеет подтверждённого ammo STATE");

    // Anchors that are present but inconsistent are still refused.
    const XRaySave save = parse_xray(sample().file(), COP_FORMAT);
    // These cases call the clone function directly with altered copies of a parsed object. A save
    // with a short UPDATE would not do, because parsing it leaves the object without anchors and
    // the earlier STATE check would answer first.
    XRayObject no_update = save.object_by_id(AMMO);
    no_update.anchors.make().update_count.reset();
    EXPECT_EQ(failure([&] { (void)detail::clone_object_record(save, no_update, "ammo", "ammo_x", 20, 5); }),
              "X-Ray save: prototype 'ammo_5.45x39_fmj' не имеет подтверждённого ammo UPDATE");
    XRayObject short_packet = save.object_by_id(AMMO);
    // Only the recorded end of the packet moves, to 3 bytes after its start. The anchors still
    // claim a count that now lies outside the packet, and the boundary check has to catch that
    // before anything is written.
    short_packet.update_end = short_packet.update_offset + 3;
    EXPECT_EQ(
        failure([&] { (void)detail::clone_object_record(save, short_packet, "ammo", "ammo_x", 20, 5); }),
        "X-Ray save: prototype 'ammo_5.45x39_fmj': UPDATE boundary недействителен");
    // The clone function checks the family on its own, so an unsupported family is refused even
    // when the catalog check has been bypassed.
    EXPECT_EQ(failure([&] {
                  (void)detail::clone_object_record(save, save.object_by_id(NOTES), "grenade", "x", 20, 1);
              }),
              "X-Ray save: serializer family 'grenade' не подтверждён");
}

TEST(XRayItemAdd, RequestsTheCatalogCannotProveAreRefused) {
    const XRaySaveBuilder save = sample();
    const ItemCatalog items = catalog();
    // The same items under another release: the refusal depends on the release of the catalog, not
    // on whether it knows the key.
    const ItemCatalog clear_sky = catalog("stalker-cs");
    struct Case {
        AddEdit add;
        const ItemCatalog* items;
        std::string message;
    };
    // 121 is one above the stack limit. "outfit_novice" passes the catalog but finds no object of
    // its family to copy. The 70000 row is the only one to raise ValueError; the edit itself can
    // hold such a number, so the range is checked later, inside the call under test.
    const std::vector<Case> cases{
        {{"medkit", 1}, nullptr, "X-Ray save: для добавления 'medkit' нужен официальный catalog"},
        {{"medkit", 1}, &clear_sky, "X-Ray save: catalog 'stalker-cs' не относится к 'stalker-cop'"},
        {{"medkit_x", 1}, &items, "X-Ray save: item key 'medkit_x' отсутствует в catalog"},
        {{"grenade_f1", 1}, &items, "X-Ray save: item 'grenade_f1' имеет неподтверждённое serializer family"},
        {{"ammo_9x19_pbp", 121}, &items, "X-Ray save: quantity 121 превышает max_stack 120"},
        {{"outfit_novice", 1},
         &items,
         "X-Ray save: не найден существующий registry template для family 'outfit'"},
        {{"medkit", 70000}, &items, "ValueError: X-Ray item quantity must be in the range 1…65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure([&] { (void)structural(save, {.adds = {c.add}}, c.items); }), c.message);
    }
    // max_stack bounds ammo only, and a quantity at the bound passes.
    EXPECT_NO_THROW((void)structural(save, {.adds = {{"ammo_9x19_pbp", 120}}}, &items));
}

TEST(XRayItemAdd, IdsComeAboveTheHighestThenFromTheLowestGap) {
    const auto objects_with = [](std::vector<std::uint32_t> ids) {
        // Only the ids are filled in, as the allocator needs nothing else from the objects.
        XRayObjects objects(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            objects[i].object_id = static_cast<std::uint16_t>(ids[i]);
        }
        return objects;
    };
    std::vector<std::uint32_t> all_but_17;
    for (std::uint32_t id = 0; id <= 65534; ++id) {
        if (id != 17) {
            all_but_17.push_back(id);
        }
    }
    struct Case {
        std::string name;
        std::vector<std::uint32_t> in_use;
        std::vector<std::uint16_t> reserved;
        std::vector<std::uint16_t> handed_out;  // then none is left when `exhausted`
        bool exhausted;
    };
    // In the third row the highest id is 65533, so 65534 comes next; 65535 is skipped, and the
    // search turns to the gaps, giving 1, 2 and then 4 because 3 is in use. The empty registry
    // starts at 1, which keeps 0 for the actor. Reserved ids 2 and 3 push the next id to 4
    // although no object has them.
    const std::vector<Case> cases{
        {"empty registry", {}, {}, {1, 2}, false},
        {"above the highest", {0, 5, 2}, {}, {6, 7}, false},
        {"up to 65534, then the gaps", {0, 3, 65533}, {}, {65534, 1, 2, 4}, false},
        {"only 17 left", all_but_17, {}, {17}, true},
        {"65535 is never handed out", {0, 65535}, {}, {1, 2}, false},
        {"reserved ids count as used", {0, 1}, {2, 3}, {4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto objects = objects_with(c.in_use);
        detail::XRayIdAllocator ids(objects, c.reserved);
        // One allocator serves the whole row, so an id it has handed out must count as used for
        // the next call, even though the object list does not change.
        for (const std::uint16_t expected : c.handed_out) {
            EXPECT_EQ(ids.allocate(), expected);
        }
        if (c.exhausted) {
            EXPECT_EQ(failure([&] { (void)ids.allocate(); }), "X-Ray save: не осталось свободных object id");
        }
    }
}

TEST(XRayItemAdd, FullRegistryEdgesInARealSave) {
    // Ids 0 to 65534 in use except 17: one copy takes 17, a second finds nothing left.
    XRaySaveBuilder save = XRaySaveBuilder::for_release("stalker-cop");
    // The only template for a base item. The objects that fill the other ids have no owner, so
    // they cannot take the place of an item carried by the actor.
    save.objects.push_back(test::item_object("bandage", 1, ACTOR));
    for (std::uint32_t id = 2; id <= 65534; ++id) {
        if (id != 17) {
            save.objects.push_back(
                test::item_object("physic_object", static_cast<std::uint16_t>(id), 0xFFFF));
        }
    }
    const ItemCatalog items = catalog();
    const Bytes file = save.file();
    // The highest id in use is 65534, so nothing is free above it and the copy falls back to the
    // gap at 17.
    const Bytes one = apply_xray_structural_edits(file, plan({.adds = {{"medkit", 1}}}), COP_FORMAT, &items);
    EXPECT_EQ(parse_xray(one, COP_FORMAT).object_by_id(17).name, "medkit");
    // The first of the two copies would still fit, but the call throws and returns no bytes, so a
    // half-applied addition does not reach the caller.
    EXPECT_EQ(
        failure([&] {
            (void)apply_xray_structural_edits(file, plan({.adds = {{"medkit", 2}}}), COP_FORMAT, &items);
        }),
        "X-Ray save: не осталось свободных object id");
}

TEST(XRayItemAdd, SpawnIdentityRewriteRefusesWhatItCannotProve) {
    const XRaySave save = parse_xray(sample().file(), COP_FORMAT);
    const ByteView packet = save.spawn_bytes(save.object_by_id(BANDAGE));
    // The explicit length of 7 is needed, since building the string from the literal alone would
    // stop at the NUL and pass plain "med". A NUL inside a key would end the stored name early and
    // shift the meaning of the bytes after it.
    EXPECT_EQ(failure([&] { (void)detail::patch_spawn_identity(packet, std::string("med\0kit", 7), 20, 0); }),
              "X-Ray save: serialized item key содержит NUL");
    Bytes not_spawn(packet.begin(), packet.end());
    not_spawn[0] = 0;
    EXPECT_EQ(failure([&] { (void)detail::patch_spawn_identity(not_spawn, "medkit", 20, 0); }),
              "X-Ray save: SPAWN identity не начинается с M_SPAWN");
    // Keeps 20 bytes, which ends the packet before the ids. The reported offset 0x11 is 17, inside
    // the kept bytes: it marks the read that could not be completed, not the length of the data.
    const Bytes truncated(packet.begin(), packet.begin() + 20);
    EXPECT_EQ(failure([&] { (void)detail::patch_spawn_identity(truncated, "medkit", 20, 0); }),
              "X-Ray save: SPAWN identity обрезан на смещении 0x11");
}

TEST(XRayItemAdd, RemovalsComeFirstAndTheirIdsAreNotReused) {
    // The scope, the highest id, carried by the actor: removed first, its id is not handed out again.
    XRaySaveBuilder save = sample();
    // The scope is the last object sample() pushes. Moving it from the rifle to the actor makes it
    // deletable.
    save.objects.back().parent = ACTOR;
    const ItemCatalog items = catalog();
    // With the scope gone the highest id left is AMMO, 6, so an allocator that saw only the
    // remaining objects would hand out 7. Reserving the removed id 9 makes the new one 10.
    const EditPlanEdits edits{.detach = {{SCOPE, true}}, .adds = {{"medkit_army", 1}}};
    const Bytes result = structural(save, edits, &items);
    XRaySaveBuilder expected = without(save, SCOPE);
    expected.objects.push_back(test::item_object("medkit_army", FIRST_NEW, ACTOR, bandage_state(128)));
    EXPECT_EQ(result, expected.file());
    EXPECT_NO_THROW(verify_xray_structural_edits(parse_xray(save.file(), COP_FORMAT),
                                                 parse_xray(result, COP_FORMAT), plan(edits), &items));
}

TEST(XRayItemAdd, RoundTripMismatchesAreDetected) {
    const XRaySaveBuilder save = sample();
    const ItemCatalog items = catalog();
    const XRaySave before = parse_xray(save.file(), COP_FORMAT);
    // Both results come from real additions and are then checked against plans that ask for
    // something else, so the mismatch lies in the plan and not in a damaged save.
    const XRaySave one_kit = parse_xray(structural(save, {.adds = {{"medkit_army", 1}}}, &items), COP_FORMAT);
    const XRaySave ammo_50 =
        parse_xray(structural(save, {.adds = {{"ammo_9x19_pbp", 50}}}, &items), COP_FORMAT);
    struct Case {
        std::string name;
        const XRaySave* after;
        EditPlanEdits edits;
        std::string message;  // empty when the round trip matches
    };
    // In the "another key" row an object named "medkit" is already in both saves, lying in the
    // world. The check must therefore look at what is new in the second save, not merely for a
    // matching name.
    const std::vector<Case> cases{
        {"one kit", &one_kit, {.adds = {{"medkit_army", 1}}}, ""},
        {"two kits asked, one made",
         &one_kit,
         {.adds = {{"medkit_army", 2}}},
         "X-Ray save: add round-trip не создал ожидаемые registry items"},
        {"another key",
         &one_kit,
         {.adds = {{"medkit", 1}}},
         "X-Ray save: add round-trip не создал ожидаемые registry items"},
        {"ammo count differs",
         &ammo_50,
         {.adds = {{"ammo_9x19_pbp", 60}}},
         "X-Ray save: add round-trip не создал ожидаемые registry items"},
        {"nothing added",
         &before,
         {.adds = {{"medkit_army", 1}}},
         "X-Ray save: add round-trip не создал ожидаемые registry items"},
        {"removal left the item",
         &one_kit,
         {.detach = {{BANDAGE, true}}},
         "X-Ray save: detach round-trip оставил object 0x0004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EditPlan p = plan(c.edits);
        // A plan with no additions matches trivially, so the removal row expects true here, and
        // its failure has to come from the full verification below.
        EXPECT_EQ(added_items_match(before, *c.after, p, &items), c.edits.adds.empty() || c.message.empty());
        const std::string got = failure([&] { verify_xray_structural_edits(before, *c.after, p, &items); });
        EXPECT_EQ(got, c.message.empty() ? "no failure" : c.message);
    }
    // Without a catalog nothing proves the keys, so additions are not checked.
    EXPECT_TRUE(added_items_match(before, before, plan({.adds = {{"medkit_army", 1}}}), nullptr));
    // A key the catalog no longer has cannot match.
    const ItemCatalog other = catalog_from_items("stalker-cop", {definition("bandage")});
    EXPECT_FALSE(added_items_match(before, one_kit, plan({.adds = {{"medkit_army", 1}}}), &other));
}

TEST(XRayItemAdd, NothingToDoKeepsTheFileBytes) {
    // The plan holds a money edit but neither removals nor additions. The input must come back
    // byte for byte, with its own compression, and not as a rebuilt stream that merely decodes to
    // the same objects.
    const Bytes file = sample().file(test::LzoLevel::lzo1x_1);
    EXPECT_EQ(apply_xray_structural_edits(file, plan({.money = 10}), COP_FORMAT, nullptr), file);
}

TEST(XRayItemAdd, RecordsAreAppendedAfterEverything) {
    // Additions of several keys run in plan order, each on the output of the one before.
    const XRaySaveBuilder save = sample();
    const ItemCatalog items = catalog();
    // The ammo request makes one record with id 10 holding 5 rounds, and the kits then take 11 and
    // 12. Running the additions in another order would change both the ids and the position of the
    // records.
    const Bytes result = structural(save, {.adds = {{"ammo_9x19_pbp", 5}, {"medkit", 2}}}, &items);
    XRaySaveBuilder expected = save;
    expected.objects.push_back(ammo_spec("ammo_9x19_pbp", FIRST_NEW, ACTOR, 5, 128));
    expected.objects.push_back(test::item_object("medkit", FIRST_NEW + 1, ACTOR, bandage_state(128)));
    expected.objects.push_back(test::item_object("medkit", FIRST_NEW + 2, ACTOR, bandage_state(128)));
    EXPECT_EQ(result, expected.file());
}

}  // namespace
}  // namespace tarvelle
