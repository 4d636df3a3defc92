/*
 * Writes edited saves to a new file or over their source, and holds helpers for reading saves and
 * creating backup directories. Both writes follow one path: the prepared bytes and the source are
 * matched against the digests in the plan, the source is backed up and journalled, a temporary
 * file is filled and published, and the result is read back before the journal is marked verified.
 * The digests tie these stages together, since each is compared again where the files could have
 * changed. The public functions wrap the internal sequences so that stray exceptions gain a
 * general message.
 */
#include "core/storage/storage.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/storage/backup_writer.hpp"
#include "core/storage/journal.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/steps.hpp"
#include "core/storage/write_primitives.hpp"

namespace tarvelle {
namespace {

using detail::BackupWriter;
using detail::JOURNAL_ROOM;
using detail::Preflight;
using detail::step;
namespace fs = std::filesystem;

// Takes a digest computed elsewhere, which lets the export hash the prepared bytes in the
// background and judge the result later.
void check_prepared_digest(const PreparedEdit& prepared, const std::string& actual) {
    if (actual != prepared.output_sha256()) {
        throw SaveError(fmt::format("Prepared output SHA256 не совпадает с bytes: expected={} actual={}",
                                    prepared.output_sha256(), actual));
    }
}

void check_prepared_digest(const PreparedEdit& prepared) {
    check_prepared_digest(prepared, sha256_hex(prepared.data()));
}

// The message tells the caller's moment apart, after analysis or just before publication; the
// digest expected is the plan's in both cases.
void check_source_digest(std::string_view message, const SourceRef& source, const std::string& actual) {
    if (actual != source.sha256()) {
        throw SaveError(fmt::format("{}: SHA256 expected={} actual={}", message, source.sha256(), actual));
    }
}

ExportReceipt export_steps(const fs::path& source_path, const fs::path& output_path,
                           const PreparedEdit& prepared, const fs::path& backup_dir, FileOps& ops) {
    const auto& plan = prepared.plan();
    if (plan.source().kind() != "local") {
        throw SaveError("Локальный export требует source kind=local");
    }
    const auto source = resolved_path(source_path);
    const auto output = resolved_path(output_path);
    // The plan was made for one particular file. Comparing canonical forms accepts another
    // spelling of it, such as one through a linked directory, and refuses a different save.
    if (!same_canonical_path(plan.source().locator(), source)) {
        throw SaveError("Путь export не совпадает с source locator из edit plan");
    }
    // The canonical form follows links in the last component too, so an output that is a link to
    // the source is caught here.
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
    // The digest of the prepared bytes runs beside the read and digest of the source, which only
    // read; its verdict still comes first, whatever the read met.
    std::optional<BackgroundSha256> prepared_digest(std::in_place, prepared.data());
    std::optional<Bytes> read;
    std::string source_digest;
    std::exception_ptr read_failure;
    try {
        read =
            step("Не удалось прочитать source", [&] { return read_file(ops, source, MAX_SAVE_FILE_SIZE); });
        source_digest = sha256_hex(*read);
    } catch (...) {
        // The failure is kept rather than thrown, so that a mismatch in the prepared bytes is
        // reported ahead of it.
        read_failure = std::current_exception();
    }
    check_prepared_digest(prepared, prepared_digest->get());
    prepared_digest.reset();
    if (read_failure) {
        std::rethrow_exception(read_failure);
    }
    // Past the rethrow the read has succeeded, so the optional holds a value.
    const Bytes& original = *read;
    check_source_digest("Источник изменился после анализа", plan.source(), source_digest);

    BackupWriter backup(ops, backup_dir, source);
    Preflight preflight;
    // The backup directory receives a copy of the original and the output directory the edited
    // bytes, so each is measured by its own size, plus room for a journal.
    preflight.need(backup.directory(), original.size() + JOURNAL_ROOM, "Папка backup");
    preflight.need(output_dir, prepared.data().size() + JOURNAL_ROOM, "Папка output");
    preflight.check();

    // The source check above proved that the plan's digest is the digest of these bytes, so it can
    // be passed on without hashing again.
    backup.write_backup(original, plan.source().sha256());
    backup.write_journal({.source_path = source,
                          .source_sha256 = plan.source().sha256(),
                          .output_path = output,
                          .output_sha256 = prepared.output_sha256(),
                          .operation = operation_summary(plan)});

    // The temporary file, the last source check and the publication belong together: a failure
    // among them concerns an operation whose journal already exists, and its status has to follow.
    backup.before_publication([&] {
        TemporaryFile temporary(ops, output);
        step("Не удалось записать временный output", [&] { temporary.write_and_sync(prepared.data()); });
        // The inner step runs first, as an argument: it hashes the file on disk again, not the
        // buffer in memory, and so notices a write made while the backup and temporary file were
        // being produced.
        check_source_digest(
            "Источник изменился перед публикацией", plan.source(),
            step("Не удалось повторно проверить source", [&] { return sha256_of_file(ops, source); }));
        // Refuses a name that was taken since the earlier name_taken test, so a file created
        // meanwhile is not overwritten.
        publish_without_replace(ops, temporary, output);
    });
    sync_directory(ops, output_dir);

    const auto published =
        detail::read_back(ops, output, prepared.output_sha256(), "Не удалось прочитать published output",
                          "Output read-back SHA256 не совпал");
    backup.mark_verified(output);
    return {.output_path = output, .backup_path = backup.backup(), .output_sha256 = published};
}

// Replaces the source itself. Unlike the export, it has to reject links and read-only files, take
// a lock, and carry the old file's attributes over, because the new file takes the place of the
// old one.
ExportReceipt replace_steps(const fs::path& source_path, const PreparedEdit& prepared,
                            const fs::path& backup_dir, const ReplaceOptions& options, FileOps& ops) {
    check_prepared_digest(prepared);
    const auto& plan = prepared.plan();
    if (plan.source().kind() != "local") {
        throw SaveError("Запись в локальный сейв требует source kind=local");
    }
    const auto source = resolved_path(source_path);
    if (!same_canonical_path(plan.source().locator(), source)) {
        throw SaveError("Путь записи не совпадает с source locator из edit plan");
    }
    // Does not follow the last component, and resolved_path left it unresolved, so a link is seen
    // as a link. Exchanging names would replace the link and leave its target unedited.
    const auto status = fs::symlink_status(source);
    if (fs::is_symlink(status)) {
        throw SaveError("Запись в symlink-сейв запрещена");
    }
    struct stat identity {};
    // The condition also fills identity. A missing name or a directory fails the first half, so
    // lstat is not called for it.
    if (!fs::is_regular_file(status) || ::lstat(source.c_str(), &identity) != 0) {
        throw SaveError(fmt::format("Исходный сейв не найден или не является файлом: {}", source.string()));
    }
    if (!detail::writable(source, identity)) {
        throw SaveError(fmt::format("Сейв доступен только для чтения: {}; сохраните изменения в новый файл",
                                    source.string()));
    }
    // The replacement is a new file under one name. With a link count of 2, the other name would
    // keep the old bytes, so the caller has to allow that explicitly.
    if (identity.st_nlink > 1 && !options.split_hard_links) {
        throw SaveError(fmt::format(
            "У сейва {} имён (жёсткие ссылки): замена отделит {} от остальных; сохраните изменения в новый "
            "файл или разрешите разделение явно",
            identity.st_nlink, source.string()));
    }
    // Taken before the source is read and released on return, so no other operation honouring the
    // lock can change the file between the backup and the read-back.
    const FileLock lock(ops, source);
    if (!lock.held()) {
        throw SaveError(fmt::format("Этот сейв сейчас записывает другая операция: {}", source.string()));
    }
    const Bytes original =
        step("Не удалось прочитать source", [&] { return read_file(ops, source, MAX_SAVE_FILE_SIZE); });
    check_source_digest("Источник изменился после анализа", plan.source(), sha256_hex(original));

    BackupWriter backup(ops, backup_dir, source);
    Preflight preflight;
    preflight.need(backup.directory(), original.size() + JOURNAL_ROOM, "Папка backup");
    preflight.need(directory_of(source), prepared.data().size() + JOURNAL_ROOM, "Папка сейва");
    preflight.check();

    backup.write_backup(original, plan.source().sha256());
    auto operation = operation_summary(plan);
    // Marks the plan's summary as a replacement. Since the journal also names the source as its
    // own output, restore_in_place accepts it for putting the original back.
    operation["mode"] = "replace";
    backup.write_journal({.source_path = source,
                          .source_sha256 = plan.source().sha256(),
                          .output_path = source,
                          .output_sha256 = prepared.output_sha256(),
                          .operation = std::move(operation)});

    backup.before_publication([&] {
        // Created inside the step for its error message, yet kept outside it because the
        // attributes, the check and the exchange still need the file.
        std::optional<TemporaryFile> temporary;
        step("Не удалось записать временный output", [&] {
            temporary.emplace(ops, source);
            temporary->write_and_sync(prepared.data());
        });
        detail::carry_identity(ops, temporary->path(), identity);
        check_source_digest(
            "Источник изменился перед атомарной заменой", plan.source(),
            step("Не удалось повторно проверить source", [&] { return sha256_of_file(ops, source); }));
        // The expected digest goes along because another program may write between the check above
        // and the exchange.
        publish_exchanging(ops, *temporary, source, plan.source().sha256());
    });
    sync_directory(ops, directory_of(source));

    // Reads the file under its final name, so the receipt's digest describes what is on disk and
    // not what was meant to be written. Only a match lets the journal become verified.
    const auto replaced =
        detail::read_back(ops, source, prepared.output_sha256(), "Не удалось прочитать replaced save",
                          "Replaced save read-back SHA256 не совпал");
    backup.mark_verified(source);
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
    // Default options leave split_hard_links false, so a save with several names is refused
    // through this overload.
    return replace_local(source_path, prepared, backup_dir, ReplaceOptions{}, ops);
}

ExportReceipt replace_local(const fs::path& source_path, const PreparedEdit& prepared,
                            const fs::path& backup_dir, const ReplaceOptions& options, FileOps& ops) {
    return step("Замена локального сейва не удалась",
                [&] { return replace_steps(source_path, prepared, backup_dir, options, ops); });
}

Bytes read_save_file(const fs::path& path) {
    const auto file = expand_user(path);
    try {
        return read_file(system_file_ops(), file, MAX_SAVE_FILE_SIZE);
    } catch (const std::system_error& error) {
        // Only the size limit gets its own message, with the bound of 545259520 bytes (520 MiB);
        // other system errors go on unchanged.
        if (error.code() == std::errc::file_too_large) {
            throw SaveError(fmt::format("Файл слишком велик для сейва: {} (больше {} байт)", file.string(),
                                        MAX_SAVE_FILE_SIZE));
        }
        throw;
    }
}

void create_private_directories(const fs::path& path) {
    const fs::path target = fs::absolute(expand_user(path));
    fs::path partial;
    // mkdir makes one level at a time, so the path is grown from the root: for /a/b/c it tries /a,
    // then /a/b, then /a/b/c. EEXIST is accepted for levels already there, including one another
    // process has just made.
    for (const auto& part : target) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), partial.string());
        }
    }
    // EEXIST is also what a plain file of that name gives, hence this last test. The error_code
    // form returns false instead of throwing, so a failed query ends in the same SaveError.
    std::error_code error;
    if (!fs::is_directory(target, error)) {
        throw SaveError("Папка backup не является папкой: " + target.string());
    }
}

}  // namespace tarvelle
