/*
 * Builds backup names and journal documents, and reads paths back out of journals. A time is split
 * into date and clock once and then formatted in two ways, as the creation time and as the stamp
 * within a file name. JournalFields become JSON through journal_document and then text through
 * journal_text. set_journal_path and journal_path_field are a pair: the hex copy one writes is
 * what the other prefers, so a change to either must be matched in the other.
 */
#include "core/storage/journal.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/base/digest.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"

namespace tarvelle {
namespace {

struct UtcParts {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<std::chrono::microseconds> time;
};

// Rounds down to the day, so the rest is never negative: one microsecond before 1970 gives
// 1969-12-31 and 23:59:59.999999.
UtcParts split(UtcMicros time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss(time - day)};
}

}  // namespace

// The system clock may tick finer than microseconds; the excess is cut off.
UtcMicros utc_now() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string format_created_at(UtcMicros time) {
    const auto [date, clock] = split(time);
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                            clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    // Padded to six digits, so 5 microseconds become .000005.
    if (const auto micros = clock.subseconds().count(); micros != 0) {
        text += fmt::format(".{:06}", micros);
    }
    return text + "+00:00";
}

// Each field has a fixed width, so the stamps of four-digit years sort as text in order of time.
std::string format_backup_stamp(UtcMicros time) {
    const auto [date, clock] = split(time);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{:06}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                       clock.subseconds().count());
}

std::string backup_file_name(const std::filesystem::path& source, UtcMicros time, const std::string& token) {
    auto stem = source.filename().stem().string();
    // The stem is empty when the path has no file name, for example when it ends in a slash.
    if (stem.empty()) {
        stem = "save";
    }
    if (stem.size() > MAX_BACKUP_STEM) {
        // Taken over the whole stem before the cut, so that long names that differ only in their
        // tail still get different backup names.
        const std::string digest =
            sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(stem.data()), stem.size()));
        // The 9 bytes are the "~" and eight digits, which leaves 120 - 9 = 111 bytes of the stem.
        std::size_t cut = MAX_BACKUP_STEM - 9;
        // Bytes of the form 10xxxxxx continue a character. If one starts at 110 and goes on at
        // 111, the cut moves back to 110, the character is dropped whole, and the stem ends up 119
        // bytes long.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
            --cut;  // never split a UTF-8 character
        }
        stem = stem.substr(0, cut) + "~" + digest.substr(0, 8);
    }
    return fmt::format("{}_{}_{}_ORIGINAL.sav", stem, format_backup_stamp(time), token);
}

// The comparison is exact, case included. inspect calls a journal with another status corrupt, so
// a new status has to be added here before it is written.
bool is_journal_status(std::string_view status) noexcept {
    return status == JOURNAL_BACKUP_VERIFIED || status == JOURNAL_VERIFIED || status == JOURNAL_ABORTED ||
           status == JOURNAL_PREPARED;
}

nlohmann::json operation_summary(const EditPlan& plan) {
    nlohmann::json operation = nlohmann::json::object();
    // The amount itself, or null when the plan leaves money alone, which keeps that apart from an
    // amount of 0.
    operation["money"] = plan.money() ? nlohmann::json(*plan.money()) : nlohmann::json(nullptr);
    operation["stack_count"] = plan.stacks().size();
    operation["move_count"] = plan.moves().size();
    operation["detach_count"] = plan.detach().size();
    operation["attach_count"] = plan.attach().size();
    operation["raw_count"] = plan.raw().size();
    operation["add_count"] = plan.adds().size();
    operation["durability_count"] = plan.durability().size();
    operation["upgrade_count"] = plan.upgrades().size();
    operation["relation_count"] = plan.faction_relations().size();
    operation["player_faction"] = plan.player_faction().has_value();
    return operation;
}

// The paths are added separately because each may need a second key for its bytes.
nlohmann::json journal_document(const JournalFields& fields) {
    nlohmann::json document = {
        {"version", 1},
        {"status", fields.status},
        {"created_at", fields.created_at},
        {"source_sha256", fields.source_sha256},
        {"output_sha256", fields.output_sha256},
        {"operation", fields.operation},
    };
    set_journal_path(document, "source_path", fields.source_path);
    set_journal_path(document, "output_path", fields.output_path);
    set_journal_path(document, "backup_path", fields.backup_path);
    return document;
}

void set_journal_path(nlohmann::json& object, const char* key, const std::filesystem::path& path) {
    const std::string bytes = path.string();
    if (is_valid_utf8(bytes)) {
        object[key] = bytes;
        return;
    }
    // JSON text has to be UTF-8, and dump throws on other bytes, so the readable copy has them
    // replaced and the hex copy keeps the original.
    object[key] = utf8_replaced(bytes);
    object[std::string(key) + "_hex"] =
        hex_lower(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> journal_path_field(const nlohmann::json& document, const char* key) {
    const auto text = document.find(key);
    // The text is required even if a hex copy exists; without it the field counts as absent.
    if (text == document.end() || !text->is_string()) {
        return std::nullopt;
    }
    const auto hex = document.find(std::string(key) + "_hex");
    if (hex != document.end() && hex->is_string()) {
        const auto& digits = hex->get_ref<const std::string&>();
        std::string bytes;
        // Two digits make one byte, so an odd length is refused, and the text is used instead.
        bool well_formed = digits.size() % 2 == 0;
        for (std::size_t i = 0; well_formed && i < digits.size(); i += 2) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
            // Checking the end catches a pair that was only half read: "4g" yields 4 but stops
            // after one digit.
            well_formed = error == std::errc() && end == digits.data() + i + 2;
            bytes += static_cast<char>(value);
        }
        if (well_formed) {
            return bytes;
        }
    }
    return text->get<std::string>();
}

std::string journal_text(const nlohmann::json& document) {
    return document.dump(2) + "\n";
}

}  // namespace tarvelle
