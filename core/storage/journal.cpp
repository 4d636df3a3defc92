#include "core/storage/journal.hpp"

#include <fmt/format.h>

namespace tarvelle {
namespace {

struct UtcParts {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<std::chrono::microseconds> time;
};

UtcParts split(UtcMicros time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss(time - day)};
}

}  // namespace

UtcMicros utc_now() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string format_created_at(UtcMicros time) {
    const auto [date, clock] = split(time);
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                            clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    if (const auto micros = clock.subseconds().count(); micros != 0) {
        text += fmt::format(".{:06}", micros);
    }
    return text + "+00:00";
}

std::string format_backup_stamp(UtcMicros time) {
    const auto [date, clock] = split(time);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{:06}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                       clock.subseconds().count());
}

std::string backup_file_name(const std::filesystem::path& source, UtcMicros time, const std::string& token) {
    auto stem = source.filename().stem().string();
    if (stem.empty()) {
        stem = "save";
    }
    return fmt::format("{}_{}_{}_ORIGINAL.sav", stem, format_backup_stamp(time), token);
}

nlohmann::json operation_summary(const EditPlan& plan) {
    nlohmann::json operation = nlohmann::json::object();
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

nlohmann::json journal_document(const JournalFields& fields) {
    return {
        {"version", 1},
        {"status", fields.status},
        {"created_at", fields.created_at},
        {"source_path", fields.source_path},
        {"source_sha256", fields.source_sha256},
        {"output_path", fields.output_path},
        {"output_sha256", fields.output_sha256},
        {"backup_path", fields.backup_path},
        {"operation", fields.operation},
    };
}

std::string journal_text(const nlohmann::json& document) {
    return document.dump(2) + "\n";
}

}  // namespace tarvelle
