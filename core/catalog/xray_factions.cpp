/*
 * Builds the faction catalog from the resolved configuration sections. The first game_relations
 * section with a usable communities list fixes the order of the community keys. That one order
 * then gives both the numeric ids and the meaning of the columns in each relation row. Without
 * such a list there is no catalog; relations, goodwill limits and attitude thresholds are extras
 * that stay unset when their text is missing or malformed.
 */
#include "core/catalog/xray_factions.hpp"

#include "core/base/text.hpp"

namespace tarvelle {
namespace {

// Splits at commas and trims each piece. Empty pieces are kept, so "a,,b" gives three and an empty
// text gives one. The pieces are views into the text, which must outlive them.
std::vector<std::string_view> comma_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto comma = text.find(',');
        pieces.push_back(trim_view(text.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(comma + 1);
    }
}

// Every piece an integer, or none (an empty piece too).
std::optional<std::vector<std::int64_t>> integer_list(std::string_view text) {
    // One bad piece rejects the whole list: skipping it would move the later numbers one column
    // left, onto the wrong communities.
    std::vector<std::int64_t> values;
    for (const std::string_view piece : comma_pieces(text)) {
        const auto value = ltx_integer(piece);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
    }
    return values;
}

// The community keys in written order; none when the text is not "key, integer" pairs.
std::optional<std::vector<std::string>> community_keys(std::string_view text) {
    // Empty pieces are dropped before pairing, so a trailing comma as in "a, 0, b, 1," still
    // leaves two whole pairs.
    std::vector<std::string_view> pieces;
    for (const std::string_view piece : comma_pieces(text)) {
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
    }
    if (pieces.size() < 2 || pieces.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        // The integer only proves that the text is made of pairs; its value is not kept.
        if (!ltx_integer(pieces[i + 1])) {
            return std::nullopt;
        }
        keys.emplace_back(pieces[i]);
    }
    return keys;
}

// The result points into the given vector and is valid only as long as that vector is unchanged.
const ResolvedSection* first_named(const std::vector<ResolvedSection>& sections, std::string_view name) {
    for (const ResolvedSection& section : sections) {
        if (ascii_iequals(section.name(), name)) {
            return &section;
        }
    }
    return nullptr;
}

std::optional<std::string> localized(const XRayLocalization& localization, const std::string& id) {
    const auto found = localization.find(id);
    if (found == localization.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace

std::optional<FactionCatalog> factions_from_sections(
    const std::vector<ResolvedSection>& sections, const XRayLocalization& localization,
    const std::string& release_id, std::string_view source_prefix,
    const std::optional<std::filesystem::path>& source_root) {
    const ResolvedSection* listing = nullptr;
    std::vector<std::string> keys;
    for (const ResolvedSection& section : sections) {
        if (!ascii_iequals(section.name(), "game_relations")) {
            continue;
        }
        // A section whose list is missing or malformed is passed over, so a later one of the same
        // name can still supply it.
        if (const std::string* value = section.value("communities")) {
            if (auto parsed = community_keys(*value)) {
                listing = &section;
                keys = std::move(*parsed);
                break;
            }
        }
    }
    if (listing == nullptr) {
        return std::nullopt;
    }
    FactionCatalogFields fields{.release_id = release_id, .source_root = source_root};
    // Every faction shares this source, since all of them come from the same line of the same
    // file.
    const std::string source = std::string(source_prefix) + listing->source() + "#communities";
    for (std::size_t index = 0; index < keys.size(); ++index) {
        fields.factions.emplace_back(FactionFields{.key = keys[index],
                                                   .display_name = localized(localization, keys[index]),
                                                   .source = source,
                                                   .release_id = release_id,
                                                   .numeric_id = static_cast<std::int64_t>(index)});
    }
    if (const ResolvedSection* relations = first_named(sections, "communities_relations")) {
        for (const std::string& from : keys) {
            const std::string* text = relations->value(from);
            const auto row = text ? integer_list(*text) : std::nullopt;
            // A missing or malformed row costs only this community its relations; the other rows
            // are still read.
            if (!row) {
                continue;
            }
            // The shorter of row and key list sets the end. With three communities, the row "0,
            // -500" gives two relations, and a fourth number in a row would be ignored.
            for (std::size_t column = 0; column < row->size() && column < keys.size(); ++column) {
                fields.relations.push_back({.source = from, .target = keys[column], .value = (*row)[column]});
            }
        }
    }
    if (const ResolvedSection* points = first_named(sections, "action_points")) {
        const std::string* text = points->value("community_goodwill_limits");
        // The first two numbers are the minimum and the maximum; further ones are ignored, and a
        // shorter list leaves both unset.
        if (const auto limits = text ? integer_list(*text) : std::nullopt; limits && limits->size() >= 2) {
            fields.goodwill_min = (*limits)[0];
            fields.goodwill_max = (*limits)[1];
        }
    }
    if (const ResolvedSection* relations = first_named(sections, "game_relations")) {
        fields.attitude_neutral_threshold = ltx_integer(relations->text("attitude_neutal_threshold"));
        fields.attitude_friend_threshold = ltx_integer(relations->text("attitude_friend_threshold"));
    }
    return FactionCatalog(std::move(fields));
}

}  // namespace tarvelle
