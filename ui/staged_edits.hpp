#pragma once
// The wanted values the window holds beside the immutable snapshot until a preview turns them into
// bytes. Ordered containers, so that every view and the edit plan list them in the same order:
// handles ascending, keys in code-point order (byte order of UTF-8).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/handles.hpp"

namespace tarvelle {

// `type` is "slot", "belt" or "ruck"; `slot` only for "slot".
struct StagedPlacement {
    std::string type{};
    std::optional<std::int64_t> slot{};

    friend bool operator==(const StagedPlacement&, const StagedPlacement&) = default;
};

struct StagedEdits {
    std::optional<std::int64_t> money{};
    std::map<ItemHandle, std::int64_t> counts{};
    std::map<std::string, std::int64_t, std::less<>> adds{};  // catalog item key → quantity
    std::set<ItemHandle> removals{};
    std::map<ItemHandle, double> durability{};                     // condition 0..1
    std::map<std::string, std::int64_t, std::less<>> relations{};  // faction key → goodwill
    std::optional<std::string> player_faction{};                   // faction key
    std::map<ItemHandle, std::vector<std::string>> upgrades{};     // the whole new list, in order
    std::map<ItemHandle, StagedPlacement> placements{};

    // What the changes section button counts: one per entry, one for money, one for the player
    // faction.
    [[nodiscard]] std::size_t entry_count() const noexcept {
        return counts.size() + adds.size() + removals.size() + durability.size() + relations.size() +
               upgrades.size() + placements.size() + (player_faction ? 1u : 0u) + (money ? 1u : 0u);
    }
    [[nodiscard]] bool empty() const noexcept { return entry_count() == 0; }

    friend bool operator==(const StagedEdits&, const StagedEdits&) = default;
};

}  // namespace tarvelle
