#pragma once
// Backup names and the version-1 journal document written beside every backup.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/edit_model.hpp"

namespace tarvelle {

using UtcMicros = std::chrono::sys_time<std::chrono::microseconds>;

[[nodiscard]] UtcMicros utc_now();

// 2024-12-01T10:15:30.123456+00:00, without the fraction at zero microseconds.
[[nodiscard]] std::string format_created_at(UtcMicros time);

// 20241201T101530123456Z.
[[nodiscard]] std::string format_backup_stamp(UtcMicros time);

// "{stem}_{stamp}_{token}_ORIGINAL.sav" for a source file, whatever its extension. A stem longer
// than MAX_BACKUP_STEM bytes is cut and ends with "~" and eight hex digits of its SHA-256, so that
// the backup, its journal and the journal's temporary name fit a directory entry for every save.
inline constexpr std::size_t MAX_BACKUP_STEM = 120;
[[nodiscard]] std::string backup_file_name(const std::filesystem::path& source, UtcMicros time,
                                           const std::string& token);

// What an export or replacement changes, as counts (placements are not counted).
[[nodiscard]] nlohmann::json operation_summary(const EditPlan& plan);

// The life of a journal: written once the backup has been read back, updated once the output has
// been published and read back, or marked aborted when the operation failed before publishing. Its
// backup can be restored in every one of these states. "prepared" is what older journals say.
inline constexpr std::string_view JOURNAL_BACKUP_VERIFIED = "backup_verified";
inline constexpr std::string_view JOURNAL_VERIFIED = "verified";
inline constexpr std::string_view JOURNAL_ABORTED = "aborted";
inline constexpr std::string_view JOURNAL_PREPARED = "prepared";

[[nodiscard]] bool is_journal_status(std::string_view status) noexcept;

struct JournalFields {
    std::string status{};
    std::string created_at{};
    std::filesystem::path source_path{};
    std::string source_sha256{};
    std::filesystem::path output_path{};
    std::string output_sha256{};
    std::filesystem::path backup_path{};
    nlohmann::json operation = nlohmann::json::object();
};

// Paths are written as text; one that is not UTF-8 is also written byte for byte as "{key}_hex",
// so that nothing is lost.
[[nodiscard]] nlohmann::json journal_document(const JournalFields& fields);
void set_journal_path(nlohmann::json& object, const char* key, const std::filesystem::path& path);

// A path of a journal, byte for byte: its "{key}_hex" when well-formed, else its text; none when
// the journal has no text under `key`.
[[nodiscard]] std::optional<std::string> journal_path_field(const nlohmann::json& document, const char* key);

// Keys sorted, two-space indent, UTF-8 as itself, trailing newline.
[[nodiscard]] std::string journal_text(const nlohmann::json& document);

}  // namespace tarvelle
