#pragma once
// Which edits a save format may offer, which of them need an explicit warning, and the gate that
// keeps releases not yet confirmed in the game read-only except for declared experiments.

#include <array>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace tarvelle {

// The ten edits; `read_inventory` and `catalog` are not among them and can never be experimental.
inline constexpr std::array<std::string_view, 10> MUTATION_CAPABILITIES = {
    "add_items",     "edit_money",     "move_items",     "edit_stacks",     "remove_items",
    "edit_upgrades", "edit_placement", "edit_relations", "edit_durability", "edit_player_faction",
};

// Filled with designated initialisers; every flag is off unless set.
struct CapabilityFlags {
    bool read_inventory{};
    bool edit_money{};
    bool edit_stacks{};
    bool move_items{};
    bool add_items{};
    bool remove_items{};
    bool edit_durability{};
    bool edit_upgrades{};
    bool catalog{};
    bool edit_relations{};
    bool edit_player_faction{};
    bool edit_placement{};
    std::set<std::string, std::less<>> experimental_fields{};

    friend bool operator==(const CapabilityFlags&, const CapabilityFlags&) = default;
};

class FormatCapabilities {
  public:
    // Nothing offered.
    FormatCapabilities() = default;
    // Throws ValueError when an experimental field is not a mutation or is not enabled.
    explicit FormatCapabilities(CapabilityFlags flags);

    [[nodiscard]] bool read_inventory() const noexcept { return flags_.read_inventory; }
    [[nodiscard]] bool edit_money() const noexcept { return flags_.edit_money; }
    [[nodiscard]] bool edit_stacks() const noexcept { return flags_.edit_stacks; }
    [[nodiscard]] bool move_items() const noexcept { return flags_.move_items; }
    [[nodiscard]] bool add_items() const noexcept { return flags_.add_items; }
    [[nodiscard]] bool remove_items() const noexcept { return flags_.remove_items; }
    [[nodiscard]] bool edit_durability() const noexcept { return flags_.edit_durability; }
    [[nodiscard]] bool edit_upgrades() const noexcept { return flags_.edit_upgrades; }
    [[nodiscard]] bool catalog() const noexcept { return flags_.catalog; }
    [[nodiscard]] bool edit_relations() const noexcept { return flags_.edit_relations; }
    [[nodiscard]] bool edit_player_faction() const noexcept { return flags_.edit_player_faction; }
    [[nodiscard]] bool edit_placement() const noexcept { return flags_.edit_placement; }
    [[nodiscard]] const std::set<std::string, std::less<>>& experimental_fields() const noexcept {
        return flags_.experimental_fields;
    }
    [[nodiscard]] const CapabilityFlags& flags() const noexcept { return flags_; }

    [[nodiscard]] bool is_experimental(std::string_view field) const;

    // The twelve flags in declaration order, then "experimental_fields" sorted ascending.
    // (Include <nlohmann/json.hpp> to use the value.)
    [[nodiscard]] nlohmann::ordered_json as_dict() const;

    friend bool operator==(const FormatCapabilities&, const FormatCapabilities&) = default;

  private:
    CapabilityFlags flags_{};
};

// Unchanged for a gameplay-verified release; otherwise only the experimental mutations stay on.
[[nodiscard]] FormatCapabilities gate_mutations_for_release(std::string_view release_id,
                                                            const FormatCapabilities& capabilities);

}  // namespace tarvelle
