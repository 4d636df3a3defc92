/*
 * Checks and tidies the values given to the edit model's constructors, and throws ValueError at
 * the first failure, so no half-valid object results. An EditPlan trims its faction keys, then
 * passes its edits through four helpers in a fixed order: upgrades, placements, repeated keys,
 * single values. A PreparedEdit ties a plan to its output bytes and their digest, and a
 * CloudReceipt checks the fields of an upload in the same manner.
 */
#include "core/model/edit_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "core/base/errors.hpp"
#include "core/base/text.hpp"

namespace tarvelle {
namespace {

// string_view carries its length, so a NUL in the middle of the text is found, not taken as its
// end.
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Takes both letter cases; a caller that needs one form has to fold it afterwards, as SourceRef
// does.
bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool is_xray_handle(ItemHandle handle) {
    return handle >= MIN_XRAY_HANDLE && handle <= MAX_XRAY_HANDLE;
}

// Throws `message` when two entries share the key that `key_of` gives.
template <typename Entry, typename KeyOf>
void reject_repeated(const std::vector<Entry>& entries, KeyOf key_of, const char* message) {
    // decltype does not evaluate front(), so an empty list is fine here. The key functions return
    // by value, so the set owns its keys.
    std::set<decltype(key_of(entries.front()))> seen;
    for (const auto& entry : entries) {
        if (!seen.insert(key_of(entry)).second) {
            throw ValueError(message);
        }
    }
}

void normalise_upgrades(std::vector<UpgradeEdit>& upgrades) {
    for (const auto& upgrade : upgrades) {
        // The set serves only to count: A, B, A gives 2 distinct keys against 3 given and throws.
        // The vector keeps its order, which is part of the edit.
        const std::set<std::string> distinct(upgrade.upgrade_keys.begin(), upgrade.upgrade_keys.end());
        if (distinct.size() != upgrade.upgrade_keys.size()) {
            throw ValueError("Duplicate upgrade key in one upgrade vector");
        }
        for (const auto& key : upgrade.upgrade_keys) {
            if (key.empty()) {
                throw ValueError("upgrade key must be non-empty");
            }
            if (has_nul(key)) {
                throw ValueError("upgrade key must not contain NUL");
            }
        }
    }
}

// Writes the trimmed, lower-case type back, so " Belt " is stored as "belt" and can be compared
// exactly from then on. A slot id must be present for a slot and absent for the other two.
void normalise_placements(std::vector<PlacementEdit>& placements) {
    for (auto& placement : placements) {
        placement.type = ascii_lower(trimmed(placement.type));
        if (placement.type != "belt" && placement.type != "ruck" && placement.type != "slot") {
            throw ValueError("placement type must be slot, belt, or ruck");
        }
        if (placement.type == "slot") {
            if (!placement.slot_id) {
                throw ValueError("slot placement requires a slot id");
            }
            // Reading the optional is valid only after the presence check above. Slots 1 and 13
            // pass, 0 and 14 throw.
            if (*placement.slot_id < MIN_PLACEMENT_SLOT || *placement.slot_id > MAX_PLACEMENT_SLOT) {
                throw ValueError("placement slot must be in the range 1\u202613");
            }
        } else if (placement.slot_id) {
            throw ValueError("belt/ruck placement must not include a slot id");
        }
    }
}

// Each list is checked by itself, so handle 7 may have both a stack edit and a move, but not two
// moves. Raw patches are not compared, so two may name the same offset.
void reject_repeated_keys(const EditPlanEdits& edits) {
    reject_repeated(
        edits.stacks, [](const StackEdit& e) { return e.handle; }, "Duplicate stack handle in edit plan");
    reject_repeated(
        edits.moves, [](const MoveEdit& e) { return e.handle; }, "Duplicate move handle in edit plan");
    reject_repeated(
        edits.detach, [](const DetachEdit& e) { return e.handle; }, "Duplicate detach handle in edit plan");
    reject_repeated(
        edits.attach, [](const AttachEdit& e) { return e.handle; }, "Duplicate attach handle in edit plan");
    reject_repeated(
        edits.adds, [](const AddEdit& e) { return std::pair(e.item_key, e.destination); },
        "Duplicate add item/destination in edit plan");
    reject_repeated(
        edits.durability, [](const DurabilityEdit& e) { return e.handle; },
        "Duplicate durability handle in edit plan");
    reject_repeated(
        edits.faction_relations, [](const FactionRelationEdit& e) { return e.faction_key; },
        "Duplicate faction relation in edit plan");
    reject_repeated(
        edits.upgrades, [](const UpgradeEdit& e) { return e.handle; },
        "Duplicate upgrade handle in edit plan");
    reject_repeated(
        edits.placements, [](const PlacementEdit& e) { return e.handle; },
        "Duplicate placement handle in edit plan");
}

// Upgrade, placement and durability handles must be X-Ray ids. Stack, move, detach and attach
// handles get no range check, as a S.T.A.L.K.E.R. 2 handle may use the whole u32 range.
void check_values(const EditPlanEdits& edits) {
    for (const auto& upgrade : edits.upgrades) {
        if (!is_xray_handle(upgrade.handle)) {
            throw ValueError("Upgrade handle must be in the range 1\u202665534");
        }
    }
    for (const auto& placement : edits.placements) {
        if (!is_xray_handle(placement.handle)) {
            throw ValueError("Placement handle must be in the range 1\u202665534");
        }
    }
    for (const auto& relation : edits.faction_relations) {
        if (relation.faction_key.empty()) {
            throw ValueError("faction key must be non-empty");
        }
        if (has_nul(relation.faction_key)) {
            throw ValueError("faction key must not contain NUL");
        }
        // goodwill is held in 64 bits, so 2147483648 arrives intact and can be refused, while
        // 2147483647 passes.
        if (relation.goodwill < std::numeric_limits<std::int32_t>::min() ||
            relation.goodwill > std::numeric_limits<std::int32_t>::max()) {
            throw ValueError("faction goodwill must fit a signed 32-bit value");
        }
    }
    if (edits.player_faction) {
        if (edits.player_faction->empty()) {
            throw ValueError("player faction key must be non-empty");
        }
        if (has_nul(*edits.player_faction)) {
            throw ValueError("player faction key must not contain NUL");
        }
    }
    for (const auto& entry : edits.durability) {
        if (!is_xray_handle(entry.handle)) {
            throw ValueError("Durability handle must be in the range 1\u202665534");
        }
        // NaN compares false with both bounds, so without isfinite it would pass. 0.0 and 1.0 are
        // accepted.
        if (!std::isfinite(entry.condition) || entry.condition < 0.0 || entry.condition > 1.0) {
            throw ValueError("Durability value must be finite and in the range 0\u20261");
        }
    }
    for (const auto& add : edits.adds) {
        if (is_blank(add.item_key)) {
            throw ValueError("Added item key must be non-empty");
        }
        if (add.quantity < 1) {
            throw ValueError("Added item quantity must be positive");
        }
        if (add.destination != "inventory") {
            throw ValueError("Added item destination must be 'inventory'");
        }
    }
}

}  // namespace

SourceRef::SourceRef(std::string kind, std::string locator, std::string sha256)
    : kind_(std::move(kind)), locator_(std::move(locator)), sha256_(std::move(sha256)) {
    // The parameters have been moved from, so the checks read the members. The kind is matched
    // exactly: "Local" throws.
    if (kind_ != "local" && kind_ != "cloud") {
        throw ValueError(fmt::format("Unsupported source kind: '{}'", kind_));
    }
    if (is_blank(locator_)) {
        throw ValueError("Source locator must be a non-empty string");
    }
    if (!is_hex_digest(sha256_)) {
        throw ValueError("Source SHA256 must be a 64-character hexadecimal string");
    }
    // Equality compares the digest as text, so one digest given in two letter cases must end up as
    // one string.
    sha256_ = ascii_lower(std::move(sha256_));
}

EditPlan::EditPlan(SourceRef source, EditPlanEdits edits)
    : source_(std::move(source)), edits_(std::move(edits)) {
    // Trimming comes before the checks that depend on it: " duty" and "duty" become the same key
    // and throw as a duplicate, and a key of blanks only becomes empty and is refused.
    for (auto& relation : edits_.faction_relations) {
        relation.faction_key = trimmed(relation.faction_key);
    }
    if (edits_.player_faction) {
        edits_.player_faction = trimmed(*edits_.player_faction);
    }
    normalise_upgrades(edits_.upgrades);
    normalise_placements(edits_.placements);
    reject_repeated_keys(edits_);
    check_values(edits_);
}

// Members are initialised in the order the class declares them, so data_ is set before the digest
// reads through it; declaring output_sha256_ ahead of data_ would break this.
PreparedEdit::PreparedEdit(EditPlan plan, Bytes data)
    : plan_(std::move(plan)),
      data_(std::make_shared<const Bytes>(std::move(data))),
      output_sha256_(sha256_hex(*data_)) {}

PreparedEdit::PreparedEdit(EditPlan plan, Bytes data, std::string output_sha256)
    : plan_(std::move(plan)),
      data_(std::make_shared<const Bytes>(std::move(data))),
      output_sha256_(std::move(output_sha256)) {
    // Only the form is checked; the caller answers for the digest belonging to these bytes.
    if (!is_hex_digest(output_sha256_)) {
        throw ValueError("Prepared edit output SHA256 must be 64 hex characters");
    }
}

PreparedEdit::PreparedEdit(EditPlan plan, Bytes data, std::string output_sha256, EditProof proof)
    : PreparedEdit(std::move(plan), std::move(data), std::move(output_sha256)) {
    // A delegating constructor cannot initialise members itself, so the proof is assigned once the
    // other constructor has accepted the digest.
    proof_ = std::move(proof);
}

CloudReceipt::CloudReceipt(CloudReceiptFields fields) : fields_(std::move(fields)) {
    if (fields_.status != "verified" && fields_.status != "uncertain") {
        throw ValueError(fmt::format("Unsupported cloud receipt status: '{}'", fields_.status));
    }
    if (is_blank(fields_.remote_path)) {
        throw ValueError("Cloud receipt remote_path must be non-empty");
    }
    if (!is_hex_digest(fields_.output_sha256)) {
        throw ValueError("Cloud receipt output SHA256 must be 64 hex characters");
    }
    // A verified receipt may carry a reason or none; for an uncertain one an empty string counts
    // as missing.
    if (fields_.status == "uncertain" && (!fields_.reason || fields_.reason->empty())) {
        throw ValueError("Uncertain cloud receipt requires a reason");
    }
}

}  // namespace tarvelle
