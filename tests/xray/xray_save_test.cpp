/*
 * Builds synthetic X-Ray saves in memory, parses them and checks the resulting fields, byte
 * offsets and exact error texts. Most tests start from cop_save(), change the builder, its chunk
 * list or the raw registry bytes, wrap the result in a container again and hand it to parse_xray
 * with a format spec and one of three option sets. Failures are compared as strings, so the
 * wording and the reported offsets are part of the tested contract. The remaining tests call the
 * shared parse, the single-packet parser, the sub-chunk parser and the family lookup directly.
 */
#include "core/xray/xray_save.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/base/byte_reader.hpp"
#include "core/xray/xray_container.hpp"
#include "core/xray/xray_inspect.hpp"
#include "core/xray/xray_keys.hpp"
#include "core/xray/xray_registry.hpp"
#include "core/xray/xray_state.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::XRaySaveBuilder;

// The three option sets are three depths of parsing. FULL builds every object and reads relations;
// PROBE builds the actor alone but still walks the whole registry and reads relations; FAST stops
// caring about the registry once it has the actor and skips relations.
constexpr XRayParseOptions FULL{};
constexpr XRayParseOptions PROBE{.with_inventory = false};
constexpr XRayParseOptions FAST{.with_inventory = false, .strict_registry = false};

// A Call of Pripyat save: the actor, a world object, ammo and a rifle with upgrades in the backpack.
XRaySaveBuilder cop_save() {
    // The builder already holds the actor as objects[0] with id 0, so the pushes below land at
    // indexes 1, 2 and 3, equal to their ids. Many tests address objects by these indexes, so a
    // new object belongs at the end.
    auto save = XRaySaveBuilder::for_release("stalker-cop");
    // Parent 0xFFFF means no owner, which keeps the barrel in the world; the next two objects have
    // parent 0, the actor's id, and so count as the actor's items.
    save.objects.push_back(test::item_object("physic_barrel", 1, 0xFFFF));
    save.objects.push_back(test::ammo_object("ammo_9x18_fmj", 2, 0, 30, 30));
    save.objects.push_back(
        test::item_object("wpn_ak74", 3, 0, {.condition = 0.75f, .upgrades = {"up_a", "up_b"}}));
    return save;
}

// Runs a callable and returns the text of the XRaySaveError it throws, or an empty string when
// nothing is thrown. Tests use the empty string to mean that the input was accepted.
constexpr auto failure = &test::message_of<XRaySaveError>;

std::string parse_failure(const XRaySaveBuilder& save, const XRayFormatSpec& spec = COP_FORMAT,
                          const XRayParseOptions& options = FULL) {
    return failure([&] { (void)parse_xray(save.file(), spec, options); });
}

// Inside a decode scope an edit's inspection and preparation of the same bytes parse them once; a
// spec that differs in anything, or other bytes, are parsed afresh, and the memory goes with the scope.
TEST(XRayParseShared, TheSameBytesUnderTheSameSpecAreParsedOnceWhileAScopeIsOpen) {
    const Bytes file = cop_save().file();
    const Bytes copy = file;  // equal bytes in another buffer
    auto more = cop_save();
    more.objects.push_back(test::item_object("bread", 4, 0));
    const Bytes other = more.file();
    // Differs from COP_FORMAT in the title alone, a field that does not affect how bytes are read,
    // to show that the whole spec is compared and not just its id.
    XRayFormatSpec retitled = COP_FORMAT;
    retitled.title = "another title";

    // With no scope open, nothing is shared. Both returned pointers live until the comparison
    // ends, so unequal addresses do prove two separate parses.
    EXPECT_NE(parse_xray_shared(file, COP_FORMAT), parse_xray_shared(copy, COP_FORMAT));
    // A weak pointer does not keep the parse alive, and it is declared outside the block so that
    // it can be checked after the scope has closed.
    std::weak_ptr<const XRaySave> last;
    {
        // Declared before the shared pointers, so it is destroyed after them: the scope is the
        // last owner to go.
        const XRayDecodeScope scope;
        const auto first = parse_xray_shared(file, COP_FORMAT);
        EXPECT_EQ(first->data(), file);
        // The copy lives in another buffer, so getting the same pointer back shows that the lookup
        // compares contents, not addresses.
        EXPECT_EQ(parse_xray_shared(copy, COP_FORMAT), first);
        const auto under_other_spec = parse_xray_shared(copy, retitled);
        EXPECT_NE(under_other_spec, first);
        EXPECT_EQ(under_other_spec->spec, retitled);
        const auto of_other_bytes = parse_xray_shared(other, COP_FORMAT);
        EXPECT_NE(of_other_bytes, first);
        EXPECT_EQ(of_other_bytes->data(), other);
        EXPECT_EQ(parse_xray_shared(other, COP_FORMAT), of_other_bytes);
        last = of_other_bytes;
    }
    // The local pointers and the scope are both gone here. A cache that outlived its scope would
    // still own the parse and keep this from expiring.
    EXPECT_TRUE(last.expired());
}

TEST(ParseXRay, FullModeReadsTheWholeRegistry) {
    // Packs the payload at another compression level than the other tests ask for; the parsed
    // values must not depend on it, and data() must still return the packed file byte for byte.
    const Bytes file = cop_save().file(test::LzoLevel::lzo1x_999);
    const XRaySave save = parse_xray(file, COP_FORMAT);
    EXPECT_EQ(save.data(), file);
    EXPECT_EQ(save.spec, COP_FORMAT);
    EXPECT_EQ(save.actor_version, 128);
    EXPECT_EQ(save.actor_id, 0);
    EXPECT_EQ(save.money, 5000u);
    // Offsets in the parsed save index the unpacked payload returned by container.raw(), not the
    // packed file. Reading the u32 at money_offset has to give the same 5000 as the decoded field.
    EXPECT_EQ(load_le<std::uint32_t>(save.container.raw(), save.money_offset), 5000u);
    EXPECT_EQ(save.player_faction_index, 0);
    EXPECT_TRUE(save.player_faction_editable);
    EXPECT_EQ(save.game_time, 123456789u);
    EXPECT_EQ(save.time_factor, 10.0f);
    EXPECT_EQ(save.level_name, "zaton");
    EXPECT_EQ(save.faction_relations,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, -300}, {4, 250}}));
    EXPECT_TRUE(save.faction_relations_editable);
    ASSERT_TRUE(save.relation_registry);
    EXPECT_EQ(save.warnings, std::vector<std::string>{std::string(XRAY_INVENTORY_WARNING)});

    ASSERT_EQ(save.objects.size(), 4u);
    const auto& rifle = save.object_by_id(3);
    EXPECT_EQ(rifle.index, 3u);
    EXPECT_EQ(rifle.name, "wpn_ak74");
    EXPECT_EQ(rifle.parent_id, 0);
    const ByteView spawn = save.spawn_bytes(rifle);
    // The spawn view covers the packet without the u16 length that precedes it in the registry,
    // which is why it equals the bare packet from the builder.
    EXPECT_EQ(Bytes(spawn.begin(), spawn.end()), test::spawn_packet(cop_save().objects[3]));
    EXPECT_EQ(Bytes(save.state_bytes(rifle).begin(), save.state_bytes(rifle).end()),
              cop_save().objects[3].state);
    EXPECT_EQ(save.update_bytes(rifle).size(), rifle.update_size);
    EXPECT_EQ(rifle.record_end, rifle.update_end);
    // Record offsets and chunk offsets share one coordinate system, so they can be compared
    // directly. A gap or overlap between records would break the two checks here.
    EXPECT_EQ(rifle.record_end, save.container.chunks()[2].end()) << "the last record ends the chunk";
    EXPECT_EQ(save.objects[1].record_end, save.objects[2].record_offset) << "records lie back to back";
    EXPECT_EQ(failure([&] { (void)save.object_by_id(0x1234); }), "X-Ray save: object 0x1234 не найден");
}

TEST(ParseXRay, ProbesBuildOnlyTheActor) {
    const Bytes file = cop_save().file();
    const XRaySave full = parse_xray(file, COP_FORMAT);
    const XRaySave probe = parse_xray(file, COP_FORMAT, PROBE);
    const XRaySave fast = parse_xray(file, COP_FORMAT, FAST);
    for (const XRaySave* save : {&probe, &fast}) {
        ASSERT_EQ(save->objects.size(), 1u);
        // The whole object is compared, offsets included, so an edit located through a cheap probe
        // hits the same bytes as one located through a full parse.
        EXPECT_EQ(save->objects[0], full.objects[0]);
        EXPECT_EQ(save->money, full.money);
        EXPECT_EQ(save->money_offset, full.money_offset);
    }
    EXPECT_EQ(probe.relation_registry, full.relation_registry);
    EXPECT_EQ(probe.faction_relations, full.faction_relations);
    EXPECT_FALSE(fast.relation_registry) << "the fast probe does not read relations";
    EXPECT_TRUE(fast.faction_relations.empty());
    EXPECT_FALSE(fast.faction_relations_editable);
}

// Edits the chunk list before it is packed, so the container stays well formed and the failure
// comes from the rules on which chunks must exist, how often, and what they hold.
TEST(ParseXRay, AppliesTheChunkRules) {
    struct Case {
        std::string name;
        std::function<void(test::ChunkList&)> change;
        // Given without the "X-Ray save: " prefix, which the loop adds.
        std::string message;
    };
    const auto drop = [](std::uint32_t type) {
        return [type](test::ChunkList& chunks) {
            std::erase_if(chunks, [type](const auto& chunk) { return chunk.first == type; });
        };
    };
    const auto twice = [](std::uint32_t type) {
        return [type](test::ChunkList& chunks) {
            for (const auto& chunk : chunks) {
                if (chunk.first == type) {
                    chunks.push_back(chunk);
                    // Must leave the loop right after push_back: growing the list can invalidate
                    // the iterators of the running loop. It also keeps the total at two, the
                    // number the expected messages quote.
                    return;
                }
            }
        };
    };
    const auto replace = [](std::uint32_t type, Bytes data) {
        return [type, data](test::ChunkList& chunks) {
            for (auto& chunk : chunks) {
                if (chunk.first == type) {
                    chunk.second = data;
                }
            }
        };
    };
    // Carries the right version, 6, followed by four extra bytes, so the length is the one thing
    // that can be refused. The next buffer is the reverse: right length, wrong version.
    Bytes alife_8;
    append_le<std::uint32_t>(alife_8, 6);
    append_le<std::uint32_t>(alife_8, 0);
    Bytes alife_5;
    append_le<std::uint32_t>(alife_5, 5);
    // The chunk holds the game time in its first 8 bytes, the time factor as a float at 8 and the
    // normal time factor at 12. One buffer puts NaN at 8, the other negative infinity at 12, so
    // both floats are shown to be checked.
    Bytes nan_time(16, 0);
    store_le<float>(nan_time, 8, std::numeric_limits<float>::quiet_NaN());
    Bytes inf_time(16, 0);
    store_le<float>(inf_time, 12, -std::numeric_limits<float>::infinity());
    Bytes broken_relations = test::relation_registry("stalker-cop", {}, {{.character = 0}, {.character = 0}});

    const std::vector<Case> cases{
        {"no ALIFE header", drop(0), "обязательный chunk type=0 отсутствует"},
        {"no SPAWN", drop(1), "обязательный chunk type=1 отсутствует"},
        {"no OBJECT", drop(2), "обязательный chunk type=2 отсутствует"},
        {"no GAME_TIME", drop(5), "обязательный chunk type=5 отсутствует"},
        {"two ALIFE headers", twice(0), "chunk type=0 встречается 2 раз(а), ожидался один"},
        {"two OBJECT chunks", twice(2), "chunk type=2 встречается 2 раз(а), ожидался один"},
        {"two relation registries", twice(9), "chunk type=9 встречается 2 раз(а), ожидался один"},
        {"ALIFE header of 8 bytes", replace(0, alife_8),
         "ALIFE header chunk должен содержать ровно u32 version"},
        {"ALIFE version 5 in a version 6 file", replace(0, alife_5),
         "ALIFE chunk version 5 не совпадает с outer version 6"},
        {"GAME_TIME of 15 bytes", replace(5, Bytes(15, 0)), "GAME_TIME chunk короче 16 байт"},
        {"time factor NaN", replace(5, nan_time), "GAME_TIME содержит нечисловой time factor"},
        {"normal time factor infinite", replace(5, inf_time), "GAME_TIME содержит нечисловой time factor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunks = cop_save().chunks();
        c.change(chunks);
        // The outer version is fixed at 6 here, the value that the version inside the ALIFE chunk
        // is compared with.
        const Bytes file = test::xray_file(test::payload_of(chunks), {.version = 6});
        EXPECT_EQ(failure([&] { (void)parse_xray(file, COP_FORMAT); }), "X-Ray save: " + c.message);
    }

    // Accepted variations: a longer GAME_TIME, a SPAWN chunk whose level name cannot be read.
    struct Accepted {
        std::string name;
        std::function<void(test::ChunkList&)> change;
        // An empty optional means the level name could not be read. That does not fail the parse.
        std::optional<std::string> level_name;
    };
    // Sixteen bytes are the minimum, not the exact size: the last four are filled with 0xFF to
    // show that trailing data is tolerated.
    Bytes long_time(20, 0);
    store_le<float>(long_time, 8, 2.5f);
    store_le<std::uint32_t>(long_time, 16, 0xFFFFFFFF);
    // The SPAWN cases lose the level name in three ways: no terminating zero, two candidates for
    // sub-chunk 0, and data that is no chunk sequence. An absent relation registry is accepted as
    // well, although two of them are refused above.
    const std::vector<Accepted> accepted{
        {"GAME_TIME of 20 bytes", replace(5, long_time), "zaton"},
        {"level name without terminator", replace(1, test::chunk(0, Bytes{'z', 'a'})), std::nullopt},
        {"sub-chunk 0 twice", replace(1, test::payload_of({{0, Bytes{'a', 0}}, {0, Bytes{'b', 0}}})),
         std::nullopt},
        {"SPAWN data not chunk-framed", replace(1, Bytes{1, 2, 3}), std::nullopt},
        {"no relation registry", drop(9), "zaton"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        auto chunks = cop_save().chunks();
        c.change(chunks);
        const XRaySave save =
            parse_xray(test::xray_file(test::payload_of(chunks), {.version = 6}), COP_FORMAT);
        EXPECT_EQ(save.level_name, c.level_name);
        // The usual inventory warning stands alone, so neither an unreadable level name nor an
        // absent relation registry adds a warning.
        EXPECT_EQ(save.warnings, std::vector<std::string>{std::string(XRAY_INVENTORY_WARNING)});
    }
}

TEST(ParseXRay, ContainerFailuresAndReleaseGates) {
    EXPECT_EQ(failure([] { (void)parse_xray(Bytes(11, 0xFF), COP_FORMAT); }),
              "X-Ray save: заголовок короче 12 байт");
    EXPECT_EQ(parse_failure(XRaySaveBuilder::for_release("stalker-cs"), SOC_FORMAT),
              "X-Ray save: outer version 5 не относится к stalker-soc; ожидалось 3");

    // Each release parses with its own spec, and the spawn layouts differ (game type from 121 on).
    for (const auto& spec : XRAY_FORMATS) {
        SCOPED_TRACE(spec.id);
        auto builder = XRaySaveBuilder::for_release(spec.id);
        // The item takes the actor's spawn version, because the packet layout depends on it and a
        // fixed number would not suit every release in the loop.
        builder.objects.push_back(test::item_object("medkit", 9, 0, {.version = builder.objects[0].version}));
        const XRaySave save = parse_xray(builder.file(), spec);
        EXPECT_EQ(save.actor_version, spec.actor_versions.back());
        EXPECT_EQ(save.object_by_id(9).name, "medkit");
    }

    // A file is accepted by its own release's spec only.
    for (const auto& file_spec : XRAY_FORMATS) {
        // Tries every file against every spec. This relies on the releases having different outer
        // versions, and the refusal names the outer version because that gate comes before the
        // check of the actor's spawn version.
        const Bytes file = XRaySaveBuilder::for_release(file_spec.id).file();
        for (const auto& spec : XRAY_FORMATS) {
            SCOPED_TRACE(file_spec.id + " read as " + spec.id);
            const std::string message = failure([&] { (void)parse_xray(file, spec, PROBE); });
            if (spec == file_spec) {
                EXPECT_EQ(message, "") << "accepted";
            } else {
                EXPECT_EQ(message, fmt::format("X-Ray save: outer version {} не относится к {}; ожидалось {}",
                                               file_spec.outer_versions[0], spec.id, spec.outer_versions[0]));
            }
        }
    }

    // The outer version fits this release, so the file passes the first gate and is stopped by the
    // second, which compares the actor's spawn version with the list in the spec.
    auto old_actor = XRaySaveBuilder::for_release("stalker-cs");
    old_actor.objects[0] = test::actor_object({.version = 118});
    EXPECT_EQ(parse_failure(old_actor, CS_FORMAT),
              "X-Ray save: actor spawn version 118 не подтверждён для stalker-cs; ожидалось 122, 123, 124");

    auto ancient = cop_save();
    // One below the lowest supported version, 112. This floor applies to any object that gets
    // parsed, unlike the per-release list, which is checked for the actor.
    ancient.objects[1].version = 111;
    EXPECT_EQ(parse_failure(ancient),
              "X-Ray save: объект 'physic_barrel': spawn version 111 ниже безопасно поддерживаемого 112");
    EXPECT_NO_THROW((void)parse_xray(ancient.file(), COP_FORMAT, PROBE)) << "the probe parses only the actor";
}

TEST(ParseXRay, ActorRulesPerMode) {
    auto two = cop_save();
    // A second actor spelled with a capital letter still counts, so the name is matched without
    // regard to case. It goes last with id 7, so a probe that returns id 0 has taken the first
    // match.
    auto capital = test::actor_object({}, 7);
    capital.name = "Actor";
    two.objects.push_back(capital);
    EXPECT_EQ(parse_failure(two), "X-Ray save: найдено actor объектов: 2, ожидался ровно один");
    for (const auto& options : {PROBE, FAST}) {
        EXPECT_EQ(parse_xray(two.file(), COP_FORMAT, options).actor_id, 0) << "the first actor is taken";
    }

    auto none = cop_save();
    // The other three objects stay, so the registry itself is valid. The full parse reports a
    // count of actors, while the probes report that they reached none.
    none.objects.erase(none.objects.begin());
    EXPECT_EQ(parse_failure(none), "X-Ray save: найдено actor объектов: 0, ожидался ровно один");
    EXPECT_EQ(parse_failure(none, COP_FORMAT, PROBE), "X-Ray save: OBJECT registry не содержит actor");
    EXPECT_EQ(parse_failure(none, COP_FORMAT, FAST), "X-Ray save: OBJECT registry не содержит actor");
}

TEST(ParseXRay, RegistryFramingPerMode) {
    struct Case {
        std::string name;
        std::function<void(XRaySaveBuilder&)> change;
        std::string full;   // the full parse's message
        std::string probe;  // the strict probe's message; empty: passes
        std::string fast;   // the fast probe's message; empty: passes
    };
    // With a count of 5 and four records, the reader runs out exactly where the data ends, so the
    // expected offset is the registry's size. It is printed in upper-case hex and counted from the
    // start of the chunk.
    const std::string end_of_records = fmt::format("{:X}", cop_save().registry().size());
    // Shows what each depth can notice. The strict probe checks framing up to the last byte but
    // not repeated ids, and names a non-actor object as an empty string; the fast probe misses
    // whatever lies behind the actor. A bad count or a damaged actor record stops all three,
    // though the one-byte actor update is worded differently by the full parse.
    const std::vector<Case> cases{
        {"one spare byte", [](auto& s) { s.registry_tail = {0x00}; },
         "OBJECT chunk имеет 1 лишних байт после 4 объектов",
         "OBJECT chunk имеет 1 лишних байт после 4 объектов", ""},
        {"repeated object id", [](auto& s) { s.objects[3].id = 1; }, "повторяющийся object id 0x0001", "",
         ""},
        {"count 0", [](auto& s) { s.object_count = 0; }, "OBJECT count=0 вне диапазона",
         "OBJECT count=0 вне диапазона", "OBJECT count=0 вне диапазона"},
        {"count above the limit", [](auto& s) { s.object_count = 1000001; },
         "OBJECT count=1000001 вне диапазона", "OBJECT count=1000001 вне диапазона",
         "OBJECT count=1000001 вне диапазона"},
        {"count beyond the records", [](auto& s) { s.object_count = 5; },
         "OBJECT chunk обрезан на смещении 0x" + end_of_records,
         "OBJECT probe обрезан на смещении 0x" + end_of_records, ""},
        {"world object update not M_UPDATE",
         [](auto& s) {
             // Little-endian 1 in the message type, where an update packet carries 0. The length
             // is fine, so the type alone is at fault.
             s.objects[1].update = {0x01, 0x00};
         },
         "объект 'physic_barrel': UPDATE не начинается с M_UPDATE",
         "объект '': UPDATE не начинается с M_UPDATE", ""},
        {"actor update of one byte", [](auto& s) { s.objects[0].update = {0x00}; },
         "объект 'actor': UPDATE не начинается с M_UPDATE", "объект 'actor': UPDATE packet обрезан",
         "объект 'actor': UPDATE packet обрезан"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto save = cop_save();
        c.change(save);
        // An empty expectation stays empty instead of becoming a bare prefix, so that it equals
        // what failure returns for an accepted file.
        const auto expect = [](const std::string& message) {
            return message.empty() ? std::string() : "X-Ray save: " + message;
        };
        EXPECT_EQ(parse_failure(save, COP_FORMAT, FULL), expect(c.full));
        EXPECT_EQ(parse_failure(save, COP_FORMAT, PROBE), expect(c.probe));
        EXPECT_EQ(parse_failure(save, COP_FORMAT, FAST), expect(c.fast));
    }
}

TEST(ParseXRay, RefusesMalformedSpawnPackets) {
    struct Case {
        std::string name;
        std::function<void(test::XRayObjectSpec&)> change;
        std::string message;
    };
    // The checks run in packet order: the message type is tested before the name is read, so the
    // first message cannot name the object. STATE size counts its own two bytes, which makes 2 the
    // minimum and state.size() + 3 one byte more than the packet holds.
    const std::vector<Case> cases{
        {"message type 2", [](auto& o) { o.message_type = 2; }, "объект начинается не с M_SPAWN"},
        {"no version flag", [](auto& o) { o.flags = 0x01; }, "объект 'medkit': отсутствует M_SPAWN_VERSION"},
        {"STATE size 1", [](auto& o) { o.state_size = 1; }, "объект 'medkit': STATE size=1 меньше 2"},
        {"STATE past the packet",
         [](auto& o) { o.state_size = static_cast<std::uint16_t>(o.state.size() + 3); },
         "объект 'medkit': STATE выходит за SPAWN packet"},
        {"bytes after STATE", [](auto& o) { o.spawn_tail = {0x00}; },
         "объект 'medkit': после STATE остались байты"},
        {"quote in the name",
         [](auto& o) {
             // The quote is legal in a name. Clearing the flags forces an error that prints the
             // name, which shows that the quote is escaped in messages.
             o.name = "it's";
             o.flags = 0;
         },
         "объект 'it\\'s': отсутствует M_SPAWN_VERSION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto save = cop_save();
        auto item = test::item_object("medkit", 9, 0);
        c.change(item);
        save.objects.push_back(item);
        EXPECT_EQ(parse_failure(save), "X-Ray save: " + c.message);
    }
}

TEST(ParseXRay, ReaderMessagesCountFromTheStartOfTheirRange) {
    // u16 type, "physic_barrel", "", two u8, then the position: a packet of 25 bytes ends in its second
    // float.
    auto short_spawn = cop_save();
    // The fields take 2 + 14 + 1 + 2 = 19 bytes, so the position floats start at 19, 23 and 27. A
    // cut at 25 leaves two bytes of the second one, and the error gives that field's start, 23 or
    // 0x17, counted from the start of the packet and not of the registry.
    Bytes packet = test::spawn_packet(short_spawn.objects[1]);
    packet.resize(25);
    Bytes registry;
    append_le<std::uint32_t>(registry, 2);
    const Bytes actor = test::object_record(short_spawn.objects[0]);
    registry.insert(registry.end(), actor.begin(), actor.end());
    // The length prefix is that of the shortened packet and a valid two-byte update follows, so
    // the framing holds and the failure has to come from reading the fields inside the packet.
    append_le<std::uint16_t>(registry, static_cast<std::uint16_t>(packet.size()));
    registry.insert(registry.end(), packet.begin(), packet.end());
    append_le<std::uint16_t>(registry, 2);
    registry.insert(registry.end(), {0, 0});
    auto chunks = short_spawn.chunks();
    // The builder puts the OBJECT chunk at index 2 of its list; the tests that swap in a handmade
    // registry depend on that order.
    chunks[2].second = registry;
    EXPECT_EQ(failure([&] {
                  (void)parse_xray(test::xray_file(test::payload_of(chunks), {.version = 6}), COP_FORMAT);
              }),
              "X-Ray save: SPAWN packet обрезан на смещении 0x17");

    struct Case {
        std::string name;
        Bytes state;
        std::string message;
    };
    const Bytes full_state = test::actor_state();
    Bytes huge_vector = test::visual_state_prefix("actors\\stalker_hero");
    // Must be computed before the bytes below are appended. Three single bytes and one float
    // follow the prefix, so the vector's u32 count sits 7 bytes after it.
    const std::size_t vector_at = huge_vector.size() + 3 + 4;
    huge_vector.insert(huge_vector.end(), {1, 0, 1});
    append_le<float>(huge_vector, 1.0f);
    append_le<std::uint32_t>(huge_vector, 1000001);
    // Drops the huge count and writes 3 instead, followed by a single u16 entry. The second entry
    // is then the first thing missing, 4 bytes of count and 2 bytes of entry past vector_at.
    Bytes short_vector(huge_vector.begin(), huge_vector.end() - 4);
    append_le<std::uint32_t>(short_vector, 3);
    append_le<std::uint16_t>(short_vector, 1);
    // A cut field is reported at its start, not where the data ends: 79 bytes leave two of the
    // four money bytes, and the message says 0x4D, which is 77.
    const std::vector<Case> cases{
        // The visual prefix takes 48 bytes, the fields before money 29 more: money starts at 77.
        {"cut inside money", Bytes(full_state.begin(), full_state.begin() + 79),
         "actor STATE обрезан на смещении 0x4D"},
        {"vector count too large", huge_vector, "actor STATE: vector count=1000001 слишком велик"},
        {"vector cut short", short_vector,
         fmt::format("actor STATE обрезан на смещении 0x{:X}", vector_at + 4 + 2)},
        {"empty STATE", {}, "actor STATE обрезан на смещении 0x0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto save = cop_save();
        save.objects[0].state = c.state;
        EXPECT_EQ(parse_failure(save), "X-Ray save: " + c.message);
    }
}

TEST(ParseXRay, ProbeFramingMessages) {
    auto cut = cop_save();
    Bytes registry = cut.registry();
    // Leaves three bytes of the last record: its u16 packet length and one byte of the packet. The
    // strict probe has to walk past the actor to reach it, and identifies it by index 3 since
    // there is no name to show.
    registry.resize(registry.size() - test::object_record(cut.objects[3]).size() + 3);
    auto chunks = cut.chunks();
    chunks[2].second = registry;
    const Bytes file = test::xray_file(test::payload_of(chunks), {.version = 6});
    EXPECT_EQ(failure([&] { (void)parse_xray(file, COP_FORMAT, PROBE); }),
              "X-Ray save: OBJECT #3: SPAWN packet обрезан");

    auto nameless = cop_save();
    Bytes nameless_registry;
    append_le<std::uint32_t>(nameless_registry, 1);
    append_le<std::uint16_t>(nameless_registry, 4);
    // A four-byte packet: message type 1, then two letters without the terminating zero. The
    // lengths are consistent, so the search for the end of the name is what fails.
    nameless_registry.insert(nameless_registry.end(), {1, 0, 'a', 'b'});
    append_le<std::uint16_t>(nameless_registry, 2);
    nameless_registry.insert(nameless_registry.end(), {0, 0});
    auto nameless_chunks = nameless.chunks();
    nameless_chunks[2].second = nameless_registry;
    EXPECT_EQ(failure([&] {
                  (void)parse_xray(test::xray_file(test::payload_of(nameless_chunks), {.version = 6}),
                                   COP_FORMAT, FAST);
              }),
              "X-Ray save: OBJECT #0: SPAWN name не найден");
}

TEST(ParseXRay, AnchorsOfTheActorsItems) {
    auto builder = cop_save();
    builder.objects.push_back(test::ammo_object("ammo_short_update", 4, 0, 10, 10));
    // Type 0 followed by a u16 of 10, the same count as in STATE. Although a number could be read
    // from it, an update this short is not accepted as holding the stack size.
    builder.objects.back().update = {0x00, 0x00, 0x0A, 0x00};
    builder.objects.push_back(test::ammo_object("ammo_on_the_ground", 5, 0xFFFF, 12, 12));
    builder.objects.push_back(test::item_object("wpn_broken", 6, 0, {.upgrades = {"x"}}));
    builder.objects.back().state.resize(builder.objects.back().state.size() -
                                        1);  // the last upgrade key loses its end
    const XRaySave save = parse_xray(builder.file(), COP_FORMAT);
    const Bytes& raw = save.container.raw();

    const auto& ammo = save.object_by_id(2);
    EXPECT_EQ(ammo.anchors->count, 30);
    EXPECT_EQ(ammo.anchors->update_count, 30);
    // Stops the test here if an offset is absent, since the lines below dereference both.
    ASSERT_TRUE(ammo.anchors->ammo_state_offset && ammo.anchors->ammo_update_offset);
    EXPECT_EQ(load_le<std::uint16_t>(raw, *ammo.anchors->ammo_state_offset), 30);
    // The stack size is stored twice, as the last u16 of STATE and as the last u16 of UPDATE. Code
    // that changes a stack has to write at both offsets.
    EXPECT_EQ(*ammo.anchors->ammo_state_offset + 2, ammo.state_end);
    EXPECT_EQ(*ammo.anchors->ammo_update_offset, ammo.update_end - 2);
    EXPECT_EQ(ammo.anchors->upgrades, std::vector<std::string>{})
        << "ammo of version 128 has an empty upgrade vector";

    const auto& rifle = save.object_by_id(3);
    EXPECT_EQ(rifle.anchors->upgrades, (std::vector<std::string>{"up_a", "up_b"}));
    // The window runs from the u32 count up to the byte after the last key, so it can be replaced
    // as one block. For this rifle it reaches the end of STATE.
    ASSERT_TRUE(rifle.anchors->upgrades_offset && rifle.anchors->upgrades_end);
    EXPECT_EQ(load_le<std::uint32_t>(raw, *rifle.anchors->upgrades_offset), 2u);
    EXPECT_EQ(*rifle.anchors->upgrades_end, rifle.state_end);
    EXPECT_FALSE(rifle.anchors->count);

    const auto& short_update = save.object_by_id(4);
    EXPECT_FALSE(short_update.anchors->count) << "an UPDATE of 4 bytes leaves the stack read-only";
    EXPECT_FALSE(short_update.anchors->ammo_update_offset);
    EXPECT_FALSE(save.object_by_id(5).anchors->count) << "only the actor's items get anchors";
    EXPECT_FALSE(save.object_by_id(1).anchors->upgrades);
    // The damaged vector costs the item its upgrade anchor, but the object and the rest of the
    // save still parse.
    EXPECT_FALSE(save.object_by_id(6).anchors->upgrades) << "an unreadable vector is no anchor";

    // Before version 124 items carry no upgrade vector.
    auto soc = XRaySaveBuilder::for_release("stalker-soc");
    soc.objects.push_back(test::item_object("wpn_pm", 1, 0, {.version = 118}));
    soc.objects.push_back(test::ammo_object("ammo_9x18_pmm", 2, 0, 20, 20, {.version = 118}));
    const XRaySave old = parse_xray(soc.file(), SOC_FORMAT);
    // With version 118 the parse simply leaves the upgrades unset, while the stack size of the
    // ammo is still found.
    EXPECT_FALSE(old.object_by_id(1).anchors->upgrades);
    EXPECT_EQ(old.object_by_id(2).anchors->count, 20);
    const XRayObject& pm = old.object_by_id(1);
    // The direct call is stricter than the parse: asked for upgrades in a version that has none,
    // it throws instead of returning nothing. The label given to the reader appears in the
    // message.
    ByteReader reader = xray_reader(old.state_bytes(pm), "wpn_pm STATE", pm.state_offset);
    EXPECT_EQ(failure([&] { (void)read_upgrade_window(reader, pm.version); }),
              "X-Ray save: wpn_pm STATE: m_upgrades отсутствует до spawn version 124");
}

// Whatever length the registry is cut to, and wherever it ends, the failure is the save's own, with
// its prefix; never a bare out-of-range error of some reader.
TEST(ParseXRay, ARegistryCutAnywhereFailsAsTheSavesOwnFailure) {
    const XRaySaveBuilder save = cop_save();
    const Bytes registry = save.registry();
    int failures = 0;
    for (std::size_t length = 0; length < registry.size(); ++length) {
        test::ChunkList chunks = save.chunks();
        for (auto& [type, data] : chunks) {
            if (type == XRAY_OBJECT_CHUNK) {
                // Shortens the chunk's data before the payload is assembled, so the container
                // around it remains readable and the cut is met by the registry reader.
                data.resize(length);
            }
        }
        const Bytes file = test::xray_file(test::payload_of(chunks));
        for (const XRayParseOptions& options : {FULL, PROBE, FAST}) {
            try {
                (void)parse_xray(file, COP_FORMAT, options);
            } catch (const XRaySaveError& error) {
                // Any other exception type is not caught here and fails the test by escaping from
                // it.
                ++failures;
                EXPECT_TRUE(std::string_view(error.what()).starts_with("X-Ray save: ")) << error.what();
            }
        }
    }
    // A lower bound rather than an exact number, because the fast probe can accept a cut that lies
    // behind the actor's record.
    EXPECT_GE(failures, static_cast<int>(registry.size())) << "every cut fails in the full parse at least";
}

TEST(ParseSpawnPacket, ACutInTheFixedFieldsFailsAtTheFirstFieldMissing) {
    const auto spec = test::item_object("medkit", 9, 3);
    const Bytes packet = test::spawn_packet(spec);
    const XRayObject whole = parse_spawn_packet(packet);
    EXPECT_EQ(whole.name, "medkit");
    EXPECT_EQ(whole.object_id, 9);
    EXPECT_EQ(whole.parent_id, 3);
    EXPECT_EQ(whole.version, spec.version);

    // After u16 type, "medkit" and "": game id, respawn point, position, angle, respawn time, object
    // id, parent id, phantom id, flags and the spawn version.
    const std::vector<std::size_t> widths{1, 1, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2};
    // Two bytes of type, "medkit" with its zero, and the zero of the empty string: the first fixed
    // field starts at 10.
    std::size_t field = 2 + 7 + 1;
    for (const std::size_t width : widths) {
        // Tries every length that leaves this field incomplete, including none of it. For the
        // first position float, at 12, cuts of 12 to 15 bytes must all report 0xC.
        for (std::size_t cut = field; cut < field + width; ++cut) {
            SCOPED_TRACE(cut);
            const Bytes shorter(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(failure([&] { (void)parse_spawn_packet(shorter); }),
                      fmt::format("X-Ray save: SPAWN packet обрезан на смещении 0x{:X}", field));
        }
        field += width;
    }
}

TEST(ParseSpawnPacket, OffsetsPastFourGibibytesAreRefusedNotWrapped) {
    const Bytes packet = test::spawn_packet(test::item_object("medkit", 9, 3));
    // The second argument is the packet's place in the payload and is added to its offsets. From
    // this base the packet ends exactly at 0xFFFFFFFF, the largest u32; one byte further the end
    // would be 0x100000000, and the parser must throw instead of storing 0.
    const std::size_t last = std::numeric_limits<std::uint32_t>::max() - packet.size();
    EXPECT_EQ(parse_spawn_packet(packet, last).spawn_end, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(failure([&] { (void)parse_spawn_packet(packet, last + 1); }),
              "X-Ray save: смещение 0x100000000 вне u32 payload");
}

TEST(ParseXRay, RelationProblemsBecomeWarnings) {
    auto no_row = cop_save();
    // A readable registry with a row for character 0x55 but none for the actor's id 0. The
    // registry is kept, while the faction relations are marked as not editable.
    no_row.relations =
        test::relation_registry("stalker-cop", {}, {{.character = 0x55, .communities = {{1, 1}}}});
    const XRaySave without_row = parse_xray(no_row.file(), COP_FORMAT);
    EXPECT_TRUE(without_row.relation_registry);
    EXPECT_FALSE(without_row.faction_relations_editable);
    EXPECT_EQ(without_row.warnings,
              (std::vector<std::string>{
                  "X-Ray: actor relation row read-only: X-Ray relation registry: character id "
                  "0x0000 отсутствует в relation registry",
                  std::string(XRAY_INVENTORY_WARNING)}));

    auto malformed = cop_save();
    // One byte is too short for the first number, so the registry cannot be read at all. The save
    // still opens, without a registry and with a warning.
    malformed.relations = Bytes{0x01};
    for (const auto& options : {FULL, PROBE}) {
        const XRaySave save = parse_xray(malformed.file(), COP_FORMAT, options);
        EXPECT_FALSE(save.relation_registry);
        std::vector<std::string> expected{
            "X-Ray: relation registry не разобран, goodwill только "
            "read-only: X-Ray relation registry: числовое поле "
            "обрезано на смещении 0x0"};
        // The inventory warning belongs to parses that read the inventory, and it comes after the
        // relation warning; the vectors are compared in order.
        if (options.with_inventory) {
            expected.emplace_back(XRAY_INVENTORY_WARNING);
        }
        EXPECT_EQ(save.warnings, expected);
    }
    EXPECT_TRUE(parse_xray(malformed.file(), COP_FORMAT, FAST).warnings.empty());
}

TEST(ParseSubchunks, FailuresCarryTheSavePrefix) {
    // The size is 3 because it counts the chunk's data without its header. The five zero bytes
    // below are too few to hold a header.
    EXPECT_EQ(parse_subchunks(test::chunk(4, Bytes(3, 1))).front().size(), 3u);
    EXPECT_EQ(failure([] { (void)parse_subchunks(Bytes(5, 0)); }),
              "X-Ray save: chunk header обрезан на смещении 0x0");
}

TEST(InferredSerializationFamily, FirstMatchingRuleWins) {
    // Several names fit more than one rule, so the order of the rules matters: wpn_outfit is an
    // outfit, and device_detector_x a detector. Case is ignored, as WPN_SPAS12 shows. wpn_ak74 and
    // wpn_ak74u differ, so that rule is no plain prefix match, and a knife needs the weapon
    // prefix, since bare "knife" falls through to base.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"AMMO_5.45x39_fmj", "ammo"},
        {"device_torch", "torch"},
        {"device_pda", "pda"},
        {"detector_elite", "detector"},
        {"device_detector_x", "detector"},
        {"outfit_bandit", "outfit"},
        {"scientific_suit", "outfit"},
        {"helm_respirator", "outfit"},
        {"armor_vest", "outfit"},
        {"stalker_outfit", "outfit"},
        {"good_helmet", "outfit"},
        {"old_helm", "outfit"},
        {"heavy_armor", "outfit"},
        {"wpn_knife", "weapon"},
        {"weapon_combat_knife", "weapon"},
        {"wpn_bm16", "weapon_shotgun"},
        {"WPN_SPAS12", "weapon_shotgun"},
        {"wpn_ak74", "weapon_wgl"},
        {"wpn_fn2000", "weapon_wgl"},
        {"wpn_ak74u", "weapon_magazined"},
        {"weapon_svd", "weapon_magazined"},
        {"wpn_outfit", "outfit"},
        {"medkit", "base"},
        {"knife", "base"},
    };
    for (const auto& [name, family] : cases) {
        EXPECT_EQ(inferred_serialization_family(name), family) << name;
    }
}

}  // namespace
}  // namespace tarvelle
