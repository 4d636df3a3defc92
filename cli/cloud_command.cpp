/*
 * Lists, downloads and uploads cloud saves over a session that lives for one command.
 * cloud_command() picks the action and turns exceptions into a one-line outcome, except usage
 * errors, which pass through to the caller. Local checks come before the connection wherever they
 * can. An upload has three ends: verified, failed with the remote proven unchanged, or uncertain,
 * and the exit code tells the last two apart.
 */
#include "cli/cloud_command.hpp"

#include <algorithm>
#include <filesystem>

#include "cli/edit_plan.hpp"
#include "cli/json_output.hpp"
#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/formats/formats.hpp"
#include "core/platform/cloud_helper.hpp"
#include "core/platform/platforms.hpp"
#include "core/storage/file_ops.hpp"
#include "core/storage/storage.hpp"
#include "core/storage/write_primitives.hpp"

namespace tarvelle::cli {
namespace {

namespace fs = std::filesystem;

constexpr int EXIT_FAILED = 1;
// Kept apart from a plain failure so a script knows the cloud file may have changed and a blind
// retry is not in order.
constexpr int EXIT_UNCERTAIN = 3;
constexpr double PERSISTED_TIMEOUT = 180.0;  // seconds, as the window waits

// Scripts read one line per failure, whatever the helper or a parser printed.
std::string one_line(std::string_view text) {
    // Splits at newlines, trims the parts and drops blank ones: "a\n\n b\n" becomes "a | b".
    std::string line;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto part = trim_view(text.substr(start, end - start));
        if (!part.empty()) {
            line += (line.empty() ? "" : " | ") + std::string(part);
        }
        start = end + 1;
    }
    return line;
}

// The session is closed on every way out, so a helper process never outlives the command.
class Connection {
  public:
    // An empty factory means the real helper process; a given one supplies the session instead.
    // Once constructed, the object is already connected.
    explicit Connection(const CloudSessionFactory& factory)
        : session_(factory ? factory() : make_cloud_worker(discover_helper())) {
        session_->start();
        session_->connect(APP_ID);
    }
    // A copy would close the same session twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { session_->close(); }
    CloudSession& operator*() const { return *session_; }
    CloudSession* operator->() const { return session_.get(); }

  private:
    CloudSessionPtr session_;
};

nlohmann::json to_json(const CloudFile& file) {
    return {{"name", file.name},
            {"size", file.size},
            {"timestamp", file.timestamp},
            {"persisted", file.is_persisted},
            {"exists", file.exists}};
}

nlohmann::json list(const CloudSessionFactory& factory) {
    const Connection cloud(factory);
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : cloud->list_files()) {
        files.push_back(to_json(file));
    }
    return files;
}

// Made absolute first, because a bare file name has an empty parent path and would fail the folder
// check. symlink_status makes a dangling link count as existing.
fs::path new_output(const std::string& given) {
    const fs::path out = fs::absolute(given);
    std::error_code error;
    if (fs::exists(fs::symlink_status(out, error))) {
        throw SaveError("Output уже существует: " + out.string());
    }
    if (!fs::is_directory(out.parent_path(), error)) {
        throw SaveError("Папка output не существует: " + out.parent_path().string());
    }
    return out;
}

nlohmann::json get(const CloudArguments& arguments, const CloudSessionFactory& factory) {
    // Checked before connecting: a typo costs no download.
    const fs::path out = new_output(arguments.out);
    Bytes data;
    {
        // The inner block closes the session before any disk work begins.
        const Connection cloud(factory);
        data = cloud->read_file(arguments.name);
    }
    FileOps& ops = system_file_ops();
    // The bytes are synced under a temporary name before `out` appears, so a reader does not meet
    // a partial file. Publishing refuses an existing target again, since one may have appeared
    // during the download; syncing the folder then makes the new name durable.
    TemporaryFile temporary(ops, out);
    temporary.write_and_sync(data);
    publish_without_replace(ops, temporary, out);
    sync_directory(ops, out.parent_path());
    return {
        {"name", arguments.name}, {"out", out.string()}, {"size", data.size()}, {"sha256", sha256_hex(data)}};
}

// Accepts either letter case; put() lowers it before use.
bool is_sha256_text(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

nlohmann::json receipt_json(const CloudReceipt& receipt, const std::string& format_id) {
    return {{"format_id", format_id},
            {"status", receipt.status()},
            {"remote_path", receipt.remote_path()},
            {"backup_path", receipt.backup_path().string()},
            {"recovery_path", receipt.recovery_path().string()},
            {"output_sha256", receipt.output_sha256()},
            {"reason", receipt.reason() ? nlohmann::json(*receipt.reason()) : nullptr}};
}

// A write the cloud refused may have changed nothing: read the remote once more and compare it with
// the recovery copy of the original. Anything short of equal bytes stays uncertain.
bool proven_unchanged(const Connection& cloud, const CloudReceipt& receipt) {
    // An exception while reconnecting or reading proves nothing, so it counts as not unchanged.
    try {
        cloud->connect(APP_ID);  // a helper torn down by the failure starts again unconnected
        return cloud->read_file(receipt.remote_path()) == read_save_file(receipt.backup_path());
    } catch (const std::exception&) {
        return false;
    }
}

CloudOutcome put(const EditorService& service, const CloudArguments& arguments,
                 const CloudSessionFactory& factory) {
    if (!arguments.expect_sha256.empty() && !is_sha256_text(arguments.expect_sha256)) {
        throw UsageError("--expect-sha256 needs 64 hexadecimal digits");
    }
    const fs::path file(arguments.file);
    const Bytes data = read_save_file(file);
    // Only what a format reads goes up, and the check costs no connection.
    const auto inspection =
        service.inspect_result(data, {.with_inventory = false, .source_name = file.filename().string()});
    fs::path backup_dir = arguments.backup_dir;
    if (backup_dir.empty()) {
        backup_dir = backup_dirs().front();
    }
    create_private_directories(backup_dir);

    const Connection cloud(factory);
    const auto files = cloud->list_files();
    // The name has to match exactly. Stopping here means a misspelt name creates no new cloud
    // file.
    if (std::none_of(files.begin(), files.end(),
                     [&](const CloudFile& remote) { return remote.name == arguments.name; })) {
        throw SteamCloudError("В облаке нет " + arguments.name +
                              "; put заменяет только существующий cloud save (см. cloud list)");
    }
    // A given digest replaces the download made here and pins the version the user last saw;
    // otherwise the remote's present content becomes the expected source.
    const std::string source_sha256 = arguments.expect_sha256.empty()
                                          ? sha256_hex(cloud->read_file(arguments.name))
                                          : ascii_lower(arguments.expect_sha256);
    // The plan names a source but no edits: the local file's bytes go up as they are.
    const PreparedEdit prepared(EditPlan(SourceRef("cloud", arguments.name, source_sha256)), data);
    const auto receipt =
        service.upload_cloud(*cloud, prepared, backup_dir, {.persisted_timeout = PERSISTED_TIMEOUT});

    CloudOutcome outcome{.document = receipt_json(receipt, inspection.format_id)};
    if (receipt.status() == "verified") {
        return outcome;
    }
    const std::string reason = receipt.reason().value_or("");
    const std::string files_text = "Original backup: " + receipt.backup_path().string() +
                                   "; recovery: " + receipt.recovery_path().string();
    // Matches the wording of the receipt's reason, so a change to that text would turn exit 1 into
    // 3. The remote is read again only when the prefix matches.
    if (reason.starts_with("WriteFile result uncertain after request") && proven_unchanged(cloud, receipt)) {
        outcome.exit_code = EXIT_FAILED;
        outcome.error_line =
            one_line("Cloud upload failed, remote unchanged (read back equal to the original): " + reason +
                     ". " + files_text);
    } else {
        outcome.exit_code = EXIT_UNCERTAIN;
        outcome.error_line =
            one_line("Cloud uncertain: WriteFile уже отправлен, но результат не подтверждён. " +
                     std::string("Причина: ") + reason + ". " + files_text);
    }
    return outcome;
}

}  // namespace

CloudOutcome cloud_command(const EditorService& service, const CloudArguments& arguments,
                           const CloudSessionFactory& factory) {
    try {
        if (arguments.action == "list") {
            return {.document = list(factory)};
        }
        if (arguments.action == "get") {
            return {.document = get(arguments, factory)};
        }
        // Any action other than list or get lands here, so the caller has to set the field
        // correctly.
        return put(service, arguments, factory);
    } catch (const UsageError&) {
        // Rethrown so that run() answers with its usage exit code; the handler below would make it
        // an ordinary failure.
        throw;
    } catch (const std::exception& error) {
        return {.exit_code = EXIT_FAILED, .error_line = one_line(failure_text(error))};
    }
}

}  // namespace tarvelle::cli
