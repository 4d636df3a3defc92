#pragma once
// Backup names and the version-1 journal document written beside every backup.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/model/edit_model.hpp"

namespace tarvelle {

using UtcMicros = std::chrono::sys_time<std::chrono::microseconds>;

[[nodiscard]] UtcMicros utc_now();

// 2024-12-01T10:15:30.123456+00:00, without the fraction at zero microseconds.
[[nodiscard]] std::string format_created_at(UtcMicros time);

// 20241201T101530123456Z.
[[nodiscard]] std::string format_backup_stamp(UtcMicros time);

// "{stem}_{stamp}_{token}_ORIGINAL.sav" for a source file, whatever its extension.
[[nodiscard]] std::string backup_file_name(const std::filesystem::path& source, UtcMicros time,
                                           const std::string& token);

// What an export or replacement changes, as counts (placements are not counted).
[[nodiscard]] nlohmann::json operation_summary(const EditPlan& plan);

struct JournalFields {
    std::string status{};
    std::string created_at{};
    std::string source_path{};
    std::string source_sha256{};
    std::string output_path{};
    std::string output_sha256{};
    std::string backup_path{};
    nlohmann::json operation = nlohmann::json::object();
};

[[nodiscard]] nlohmann::json journal_document(const JournalFields& fields);

// Keys sorted, two-space indent, UTF-8 as itself, trailing newline. Throws on text that is not UTF-8.
[[nodiscard]] std::string journal_text(const nlohmann::json& document);

}  // namespace tarvelle
