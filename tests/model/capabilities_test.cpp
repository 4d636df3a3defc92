/*
 * Checks how capability flags are validated, written out as JSON and cut down for a release. A
 * test fills a CapabilityFlags value and passes it to the FormatCapabilities constructor, which
 * throws ValueError when experimental_fields names something it may not. The gating tests pass the
 * finished object to gate_mutations_for_release and compare what comes back. Experimental marks
 * link the two halves: they are valid only on an enabled mutation, and they decide which mutations
 * survive for an unverified release.
 */
#include "core/model/capabilities.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/errors.hpp"

namespace tarvelle {
namespace {

// Leaves experimental_fields empty for the caller to fill. A new mutation has to be switched on
// here too, or EveryMutationCanBeExperimental fails, because the constructor refuses an
// experimental mark on a disabled capability.
CapabilityFlags all_flags() {
    return {.read_inventory = true,
            .edit_money = true,
            .edit_stacks = true,
            .move_items = true,
            .add_items = true,
            .remove_items = true,
            .edit_durability = true,
            .edit_upgrades = true,
            .catalog = true,
            .edit_relations = true,
            .edit_player_faction = true,
            .edit_placement = true};
}

// Returns an empty string when construction succeeds. An exception of another type passes through
// and fails the test.
std::string construction_error(const CapabilityFlags& flags) {
    try {
        (void)FormatCapabilities(flags);
    } catch (const ValueError& error) {
        return error.what();
    }
    return "";
}

TEST(FormatCapabilities, ValidatesExperimentalFieldsInOrder) {
    struct Case {
        CapabilityFlags flags;
        std::string message;
    };
    // Unknown names are reported before disabled ones: zeta, alpha and edit_money give only alpha,
    // zeta, although edit_money is off as well. Names come out sorted. catalog and read_inventory
    // count as unknown even when enabled, since only mutations can be experimental.
    const std::vector<Case> cases = {
        {{.edit_money = true, .experimental_fields = {"edit_money"}}, ""},
        {{.catalog = true, .experimental_fields = {"catalog"}},
         "unknown capability in experimental_fields: catalog"},
        {{.read_inventory = true, .experimental_fields = {"read_inventory"}},
         "unknown capability in experimental_fields: read_inventory"},
        {{.experimental_fields = {"zeta", "alpha", "edit_money"}},
         "unknown capability in experimental_fields: alpha, zeta"},
        {{.experimental_fields = {"edit_stacks", "add_items"}},
         "experimental capability must be enabled first: add_items, edit_stacks"},
        {{.edit_stacks = true, .experimental_fields = {"edit_stacks", "edit_upgrades"}},
         "experimental capability must be enabled first: edit_upgrades"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(construction_error(c.flags), c.message);
    }
}

TEST(FormatCapabilities, EveryMutationCanBeExperimental) {
    for (const auto name : MUTATION_CAPABILITIES) {
        CapabilityFlags flags = all_flags();
        flags.experimental_fields = {std::string(name)};
        const FormatCapabilities capabilities(flags);
        EXPECT_TRUE(capabilities.is_experimental(name)) << name;
        EXPECT_FALSE(capabilities.is_experimental("catalog"));
    }
}

TEST(FormatCapabilities, AsDictKeepsFieldOrder) {
    const auto value = FormatCapabilities().as_dict();
    std::vector<std::string> keys;
    for (const auto& [key, field] : value.items()) {
        keys.push_back(key);
        // This field is a list, so it is checked apart from the boolean flags.
        if (key != "experimental_fields") {
            EXPECT_EQ(field, false) << key;
        }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"read_inventory", "edit_money", "edit_stacks", "move_items",
                                              "add_items", "remove_items", "edit_durability", "edit_upgrades",
                                              "catalog", "edit_relations", "edit_player_faction",
                                              "edit_placement", "experimental_fields"}));
    EXPECT_EQ(value["experimental_fields"], nlohmann::ordered_json::array());

    const FormatCapabilities some({.edit_money = true,
                                   .edit_stacks = true,
                                   .edit_relations = true,
                                   .experimental_fields = {"edit_stacks", "edit_money", "edit_relations"}});
    // The list is sorted by name, not by field order: edit_relations precedes edit_stacks here
    // although its flag comes later.
    EXPECT_EQ(some.as_dict()["experimental_fields"].dump(),
              R"(["edit_money","edit_relations","edit_stacks"])");
    EXPECT_EQ(some.as_dict()["edit_money"], true);
    EXPECT_EQ(some.as_dict()["move_items"], false);
}

// Every flag on, two of the mutations experimental.
FormatCapabilities everything() {
    CapabilityFlags flags = all_flags();
    flags.experimental_fields = {"edit_money", "edit_relations"};
    return FormatCapabilities(flags);
}

TEST(GateMutations, VerifiedReleaseKeepsEverything) {
    for (const char* release : {"stalker-soc", "stalker-cs", "stalker-cop"}) {
        EXPECT_EQ(gate_mutations_for_release(release, everything()), everything()) << release;
    }
}

TEST(GateMutations, UnverifiedReleaseKeepsOnlyExperimentalMutations) {
    // An id that is no known release is gated like an unverified one instead of raising an error.
    for (const char* release : {"stalker2", "stalker-cop-ee", "stalker-soc-ee", "unknown-mod"}) {
        const auto gated = gate_mutations_for_release(release, everything());
        // Four of the twelve flags stay on: the two that only read and the two experimental
        // mutations, which keep their marks.
        EXPECT_EQ(gated, FormatCapabilities({.read_inventory = true,
                                             .edit_money = true,
                                             .catalog = true,
                                             .edit_relations = true,
                                             .experimental_fields = {"edit_money", "edit_relations"}}))
            << release;
    }
}

TEST(GateMutations, Stalker2Example) {
    const FormatCapabilities declared({.read_inventory = true,
                                       .edit_money = true,
                                       .edit_stacks = true,
                                       .catalog = true,
                                       .experimental_fields = {"edit_money"}});
    // edit_stacks was declared without an experimental mark, so it alone is dropped.
    const auto gated = gate_mutations_for_release("stalker2", declared);
    EXPECT_TRUE(gated.read_inventory());
    EXPECT_TRUE(gated.edit_money());
    EXPECT_TRUE(gated.is_experimental("edit_money"));
    EXPECT_TRUE(gated.catalog());
    EXPECT_FALSE(gated.edit_stacks());
}

}  // namespace
}  // namespace tarvelle
