#pragma once
// The values a user has staged for one snapshot and not yet written. Each entry differs from the
// save; maps and sets keep their keys in ascending order, which the edit plan relies on.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/edit_model.hpp"

namespace tarvelle {

struct StagedPlacement {
    std::string type;  // "slot", "belt" or "ruck"
    std::optional<std::int64_t> slot{};

    friend bool operator==(const StagedPlacement&, const StagedPlacement&) = default;
};

struct StagedEdits {
    std::optional<std::int64_t> money{};
    std::map<ItemHandle, std::int64_t> counts{};
    std::map<std::string, std::int64_t> adds{};
    std::set<ItemHandle> removals{};
    std::map<ItemHandle, double> durability{};
    std::map<std::string, std::int64_t> relations{};
    std::optional<std::string> player_faction{};
    std::map<ItemHandle, std::vector<std::string>> upgrades{};
    std::map<ItemHandle, StagedPlacement> placements{};

    // What the section button counts: one per entry, one for the money, one for the faction.
    [[nodiscard]] std::size_t entry_count() const noexcept {
        return counts.size() + adds.size() + removals.size() + durability.size() + relations.size() +
               upgrades.size() + placements.size() + (player_faction ? 1 : 0) + (money ? 1 : 0);
    }
    [[nodiscard]] bool empty() const noexcept { return entry_count() == 0; }

    friend bool operator==(const StagedEdits&, const StagedEdits&) = default;
};

}  // namespace tarvelle
