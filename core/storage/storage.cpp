#include "core/storage/storage.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/base/errors.hpp"
#include "core/storage/journal.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/steps.hpp"
#include "core/storage/write_primitives.hpp"

namespace tarvelle {
namespace {

using detail::step;
namespace fs = std::filesystem;

ByteView text_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void check_prepared_digest(const PreparedEdit& prepared) {
    const auto actual = sha256_hex(prepared.data());
    if (actual != prepared.output_sha256()) {
        throw SaveError(fmt::format("Prepared output SHA256 не совпадает с bytes: expected={} actual={}",
                                    prepared.output_sha256(), actual));
    }
}

void check_source_digest(std::string_view message, const SourceRef& source, const std::string& actual) {
    if (actual != source.sha256()) {
        throw SaveError(fmt::format("{}: SHA256 expected={} actual={}", message, source.sha256(), actual));
    }
}

// Steps shared by both writers: the backup of the source bytes, then (after the temporary output)
// the "prepared" journal beside it.
class BackupWriter {
  public:
    BackupWriter(FileOps& ops, const fs::path& backup_dir, const fs::path& source)
        // Absolute, so that the journal names its backup the same way from any working directory.
        : ops_(ops), directory_(fs::absolute(expand_user(backup_dir))), time_(utc_now()) {
        backup_ = directory_ / backup_file_name(source, time_, uuid4_hex());
        journal_ = derived_journal_path(backup_);
    }

    void write_backup(ByteView source_bytes) {
        step("Не удалось подготовить backup directory", [&] { make_directories(ops_, directory_); });
        step("Не удалось создать backup", [&] { write_exclusive(ops_, backup_, source_bytes); });
        sync_directory(ops_, directory_);
    }

    void write_journal(JournalFields fields) {
        fields.status = "prepared";
        fields.created_at = format_created_at(time_);
        fields.backup_path = backup_.string();
        fields_ = fields;
        step("Не удалось записать journal",
             [&] { write_exclusive(ops_, journal_, text_bytes(journal_text(journal_document(fields_)))); });
        sync_directory(ops_, directory_);
    }

    void mark_verified() {
        fields_.status = "verified";
        update_journal(ops_, journal_, journal_text(journal_document(fields_)));
    }

    [[nodiscard]] const fs::path& backup() const noexcept { return backup_; }

  private:
    FileOps& ops_;
    fs::path directory_;
    UtcMicros time_;
    fs::path backup_;
    fs::path journal_;
    JournalFields fields_;
};

ExportReceipt export_steps(const fs::path& source_path, const fs::path& output_path,
                           const PreparedEdit& prepared, const fs::path& backup_dir, FileOps& ops) {
    const auto& plan = prepared.plan();
    if (plan.source().kind() != "local") {
        throw SaveError("Локальный export требует source kind=local");
    }
    const auto source = expand_user(source_path);
    const auto output = expand_user(output_path);
    if (!same_canonical_path(plan.source().locator(), source)) {
        throw SaveError("Путь export не совпадает с source locator из edit plan");
    }
    if (same_canonical_path(output, source)) {
        throw SaveError("Output не может совпадать с исходным сейвом");
    }
    if (detail::name_taken(output)) {
        throw SaveError(fmt::format("Output уже существует: {}", output.string()));
    }
    const auto output_dir = directory_of(output);
    if (!fs::is_directory(output_dir)) {
        throw SaveError(fmt::format("Папка output не существует: {}", output_dir.string()));
    }
    check_prepared_digest(prepared);
    const Bytes original = step("Не удалось прочитать source", [&] { return read_file(ops, source); });
    check_source_digest("Источник изменился после анализа", plan.source(), sha256_hex(original));

    BackupWriter backup(ops, backup_dir, source);
    backup.write_backup(original);

    TemporaryFile temporary(ops, output);
    step("Не удалось записать временный output", [&] { temporary.write_and_sync(prepared.data()); });

    backup.write_journal({.source_path = source.string(),
                          .source_sha256 = plan.source().sha256(),
                          .output_path = output.string(),
                          .output_sha256 = prepared.output_sha256(),
                          .operation = operation_summary(plan)});

    check_source_digest(
        "Источник изменился перед публикацией", plan.source(),
        step("Не удалось повторно проверить source", [&] { return sha256_of_file(ops, source); }));

    publish_without_replace(ops, temporary, output);
    sync_directory(ops, output_dir);

    const auto published =
        step("Не удалось прочитать published output", [&] { return sha256_of_file(ops, output); });
    if (published != prepared.output_sha256()) {
        throw SaveError(fmt::format("Output read-back SHA256 не совпал: expected={} actual={}",
                                    prepared.output_sha256(), published));
    }
    backup.mark_verified();
    return {.output_path = output, .backup_path = backup.backup(), .output_sha256 = published};
}

ExportReceipt replace_steps(const fs::path& source_path, const PreparedEdit& prepared,
                            const fs::path& backup_dir, FileOps& ops) {
    check_prepared_digest(prepared);
    const auto& plan = prepared.plan();
    if (plan.source().kind() != "local") {
        throw SaveError("Запись в локальный сейв требует source kind=local");
    }
    const auto source = expand_user(source_path);
    if (!same_canonical_path(plan.source().locator(), source)) {
        throw SaveError("Путь записи не совпадает с source locator из edit plan");
    }
    const auto status = fs::symlink_status(source);
    if (fs::is_symlink(status)) {
        throw SaveError("Запись в symlink-сейв запрещена");
    }
    if (!fs::is_regular_file(status)) {
        throw SaveError(fmt::format("Исходный сейв не найден или не является файлом: {}", source.string()));
    }
    const Bytes original = step("Не удалось прочитать source", [&] { return read_file(ops, source); });
    check_source_digest("Источник изменился после анализа", plan.source(), sha256_hex(original));

    BackupWriter backup(ops, backup_dir, source);
    backup.write_backup(original);

    std::optional<TemporaryFile> temporary;
    step("Не удалось записать временный output", [&] {
        temporary.emplace(ops, source);
        temporary->write_and_sync(prepared.data());
    });

    auto operation = operation_summary(plan);
    operation["mode"] = "replace";
    backup.write_journal({.source_path = source.string(),
                          .source_sha256 = plan.source().sha256(),
                          .output_path = source.string(),
                          .output_sha256 = prepared.output_sha256(),
                          .operation = std::move(operation)});

    check_source_digest(
        "Источник изменился перед атомарной заменой", plan.source(),
        step("Не удалось повторно проверить source", [&] { return sha256_of_file(ops, source); }));

    publish_with_replace(ops, *temporary, source);
    sync_directory(ops, directory_of(source));

    const auto replaced =
        step("Не удалось прочитать replaced save", [&] { return sha256_of_file(ops, source); });
    if (replaced != prepared.output_sha256()) {
        throw SaveError(fmt::format("Replaced save read-back SHA256 не совпал: expected={} actual={}",
                                    prepared.output_sha256(), replaced));
    }
    backup.mark_verified();
    return {.output_path = source, .backup_path = backup.backup(), .output_sha256 = replaced};
}

}  // namespace

ExportReceipt export_local(const fs::path& source_path, const fs::path& output_path,
                           const PreparedEdit& prepared, const fs::path& backup_dir, FileOps& ops) {
    return step("Local export не удался",
                [&] { return export_steps(source_path, output_path, prepared, backup_dir, ops); });
}

ExportReceipt replace_local(const fs::path& source_path, const PreparedEdit& prepared,
                            const fs::path& backup_dir, FileOps& ops) {
    return step("Замена локального сейва не удалась",
                [&] { return replace_steps(source_path, prepared, backup_dir, ops); });
}

}  // namespace tarvelle
