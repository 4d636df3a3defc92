/*
 * Turns the text of command-line edit options into typed edit records and then into an EditPlan.
 * edits_from_arguments goes through the options kind by kind and hands each occurrence to a small
 * parser, which splits it at its separators and sends integer parts through parse_integer. Text
 * that cannot be read ends in a UsageError naming the option, so the first bad one stops the
 * conversion and no partial plan comes out. The parsers check form and integer width; whether a
 * handle exists or a key is known is not looked at here.
 */
#include "cli/edit_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

namespace tarvelle::cli {
namespace {

// Decimal with an optional sign, or 0x-hexadecimal; the whole text must be the number.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    // The sign comes off before the base is chosen, so "-0x10" works: the minus is remembered,
    // "0x" is dropped and "10" read in base 16 gives -16.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for this branch and stays decimal; from_chars then stops at the 'x'
    // and the text is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Refuses a lone sign and a second one, as in "--5" or "0x-5".
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive. A magnitude of 2^63 does not
        // fit in int64_t before negation, so "-9223372036854775808" maps straight to the minimum,
        // and anything larger is refused.
        if (magnitude > max + 1) {
            return std::nullopt;
        }
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t integer_or_usage(std::string_view text, const std::string& option, const std::string& what) {
    const auto value = parse_integer(text);
    if (!value) {
        throw UsageError(fmt::format("{}: {} must be an integer, got '{}'", option, what, text));
    }
    return *value;
}

StackEdit parse_stack(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw UsageError(fmt::format("--stack expects HANDLE=COUNT, got '{}'", text));
    }
    return {.handle = parse_handle(text.substr(0, equals), "--stack"),
            .count = integer_or_usage(std::string_view(text).substr(equals + 1), "--stack", "COUNT")};
}

RawPatch parse_raw(const std::string& text) {
    const auto first = text.find(':');
    // With no first colon, npos is carried over into `second`, so the one check below covers both
    // missing colons; searching from npos + 1 would wrap round to the start of the text.
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) {
        throw UsageError(fmt::format("--raw expects OFFSET:KIND:VALUE, got '{}'", text));
    }
    // The value is everything after the second colon; its kind decides how it is read.
    return {.offset = integer_or_usage(std::string_view(text).substr(0, first), "--raw", "OFFSET"),
            .kind = text.substr(first + 1, second - first - 1),
            .value = text.substr(second + 1)};
}

// "LEFT=RIGHT" split at the first '='; `shape` names the expected form in the usage error.
std::pair<std::string, std::string> split_pair(const std::string& text, const std::string& option,
                                               const std::string& shape) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw UsageError(fmt::format("{} expects {}, got '{}'", option, shape, text));
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

DurabilityEdit parse_durability(const std::string& text) {
    const auto [handle, value] = split_pair(text, "--durability", "HANDLE=VALUE");
    double condition = 0.0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), condition);
    // from_chars ignores the locale and takes no leading '+' or space. The end check refuses
    // trailing text such as "0.5x"; the range of the number is not checked here.
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        throw UsageError(fmt::format("--durability: VALUE must be a number, got '{}'", value));
    }
    return {.handle = parse_handle(handle, "--durability"), .condition = condition};
}

AddEdit parse_add(const std::string& text) {
    // Split at the last '=', so a key may itself contain one: "a=b=3" is key "a=b", quantity 3.
    // Without any '=' the whole text is the key and the quantity is 1.
    const auto equals = text.rfind('=');
    if (equals == std::string::npos) {
        return {.item_key = text, .quantity = 1};
    }
    return {.item_key = text.substr(0, equals),
            .quantity = integer_or_usage(std::string_view(text).substr(equals + 1), "--add", "QUANTITY")};
}

FactionRelationEdit parse_goodwill(const std::string& text) {
    const auto equals = text.rfind('=');
    if (equals == std::string::npos) {
        throw UsageError(fmt::format("--goodwill expects FACTION=VALUE, got '{}'", text));
    }
    return {.faction_key = text.substr(0, equals),
            .goodwill = integer_or_usage(std::string_view(text).substr(equals + 1), "--goodwill", "VALUE")};
}

UpgradeEdit parse_upgrades(const std::string& text) {
    const auto [handle, list] = split_pair(text, "--upgrades", "HANDLE=KEY,KEY");
    UpgradeEdit edit{.handle = parse_handle(handle, "--upgrades")};
    // For "a,b" the first pass takes "a" and moves start to 2; the second finds no comma, takes
    // "b" up to the end and moves start to 4, past the size of 3. Because start may equal the
    // size, a trailing comma adds an empty key. An empty list adds none.
    for (std::size_t start = 0; !list.empty() && start <= list.size();) {
        const auto comma = std::min(list.find(',', start), list.size());
        edit.upgrade_keys.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return edit;
}

PlacementEdit parse_placement(const std::string& text) {
    const auto [handle, place] = split_pair(text, "--placement", "HANDLE=slot:N|belt|ruck");
    PlacementEdit edit{.handle = parse_handle(handle, "--placement")};
    const auto colon = place.find(':');
    // "slot:3" gives type "slot" and slot_id 3. Without a colon substr takes the whole text and
    // slot_id keeps its default. The type word is passed on unchecked.
    edit.type = place.substr(0, colon);
    if (colon != std::string::npos) {
        edit.slot_id = integer_or_usage(std::string_view(place).substr(colon + 1), "--placement", "N");
    }
    return edit;
}

}  // namespace

ItemHandle parse_handle(const std::string& text, const std::string& option) {
    const auto value = parse_integer(text);
    // parse_integer refuses empty text, so front() is reached only when there is a character to
    // look at. Signs are refused even where the value would fit, as in "+5" or "-0".
    if (!value || *value < 0 || *value > std::numeric_limits<ItemHandle>::max() || text.front() == '-' ||
        text.front() == '+') {
        throw UsageError(fmt::format("{}: HANDLE must be a 32-bit decimal or 0x-hexadecimal number, got '{}'",
                                     option, text));
    }
    return static_cast<ItemHandle>(*value);
}

EditPlanEdits edits_from_arguments(const EditArguments& arguments) {
    EditPlanEdits edits;
    if (arguments.money) {
        edits.money = integer_or_usage(*arguments.money, "--money", "N");
    }
    for (const auto& stack : arguments.stacks) {
        edits.stacks.push_back(parse_stack(stack));
    }
    for (const auto& raw : arguments.raw) {
        edits.raw.push_back(parse_raw(raw));
    }
    for (const auto& durability : arguments.durability) {
        edits.durability.push_back(parse_durability(durability));
    }
    for (const auto& handle : arguments.remove) {
        // A registry record is only ever removed whole.
        edits.detach.push_back({.handle = parse_handle(handle, "--remove"), .deep = true});
    }
    for (const auto& add : arguments.add) {
        edits.adds.push_back(parse_add(add));
    }
    for (const auto& goodwill : arguments.goodwill) {
        edits.faction_relations.push_back(parse_goodwill(goodwill));
    }
    edits.player_faction = arguments.faction;
    for (const auto& upgrades : arguments.upgrades) {
        edits.upgrades.push_back(parse_upgrades(upgrades));
    }
    for (const auto& placement : arguments.placement) {
        edits.placements.push_back(parse_placement(placement));
    }
    return edits;
}

EditPlan build_edit_plan(SourceRef source, const EditArguments& arguments) {
    return EditPlan(std::move(source), edits_from_arguments(arguments));
}

}  // namespace tarvelle::cli
