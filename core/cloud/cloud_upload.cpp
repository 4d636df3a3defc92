/*
 * Replaces one cloud save with edited bytes and reports how far that got. The public upload_cloud
 * forwards to the version in detail, which compares hashes, re-reads the cloud file, writes two
 * local files and only then sends the write, followed by sync, the persisted wait and a read-back.
 * before_write and after_write mark the two sides of the write request: one turns a failure into
 * an exception, the other into the reason of a receipt. An Upload object carries the artifact
 * paths and builds that receipt. The text helpers reduce a remote name to a stem for those paths.
 */
#include "core/cloud/cloud_upload.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/storage/journal.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/write_primitives.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FALLBACK_STEM = "cloud-save";
// Counted in code points, not bytes: 80 Cyrillic letters take 160 bytes in UTF-8.
constexpr std::size_t MAX_STEM_CHARACTERS = 80;

// One UTF-8 sequence at `pos`: its code point (nullopt when malformed) and its
// length in bytes.
std::pair<std::optional<char32_t>, std::size_t> next_code_point(std::string_view text, std::size_t pos) {
    // Needs pos < text.size(). The high bits of the lead byte give the length, the rest starts the
    // value: for 0xD0 0x90 the lead leaves 0x10, and (0x10 << 6) | 0x10 is 0x410, the Cyrillic
    // capital А.
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        // No sequence starts with a continuation byte or with 0xF8 and above. A malformed result
        // has length 1, so a caller's loop still moves on and tries again at the next byte.
        return {std::nullopt, 1};
    }
    // Tested before the loop below, which would otherwise read past the end of a text cut in
    // mid-sequence.
    if (pos + length > text.size()) {
        return {std::nullopt, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return {std::nullopt, 1};
        }
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// А to я is one unbroken range in Unicode, but Ё and ё lie outside it and have to be named
// separately.
bool is_stem_character(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           (c >= U'А' && c <= U'я') || c == U'Ё' || c == U'ё' || c == U'.' || c == U'_' || c == U'-';
}

// Both kinds of slash separate, and trailing ones are dropped first: "a\b/" gives "b", while a
// name of slashes alone gives an empty string.
std::string last_component(std::string_view name) {
    std::string text(name);
    for (auto& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// As a file name's stem: a leading dot starts no extension, and a trailing dot
// is no extension.
std::string drop_extension(std::string name) {
    // Only the last extension goes: "slot.1.sav" becomes "slot.1".
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        name.erase(dot);
    }
    return name;
}

// A run of other characters, malformed bytes included, becomes one underscore: "a  (b)" gives
// "a_b_". An underscore already in the text is a stem character and ends the run, so "a _" gives
// "a__".
std::string replace_foreign_runs(std::string_view text) {
    std::string out;
    bool in_run = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [code, length] = next_code_point(text, pos);
        if (code && is_stem_character(*code)) {
            out.append(text.substr(pos, length));
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
        pos += length;
    }
    return out;
}

// Works on the ends only: "_.a_b._" gives "a_b". The empty result for a text of nothing but dots
// and underscores is what makes cloud_backup_stem fall back.
std::string strip_dots_and_underscores(const std::string& text) {
    const auto first = text.find_first_not_of("._");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of("._") - first + 1);
}

// Only valid UTF-8 is left after the replacement, so every sequence is one
// character.
std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        pos += next_code_point(text, pos).second;
    }
    return text.substr(0, pos);
}

// An exception_ptr can't be inspected directly, so it is rethrown here to reach the message.
// Something thrown that is no std::exception has none and gets a fixed text.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failure_message(e);
    } catch (...) {
        return "unknown failure";
    }
}

// Runs `work`; any failure becomes CloudTransactionError "{message}: {error}".
template <typename Work>
decltype(auto) before_write(std::string_view message, Work&& work) {
    // decltype(auto) hands the result through unchanged, so one wrapper serves the steps that
    // return bytes or a path and those that return nothing.
    try {
        return work();
    } catch (...) {
        throw CloudTransactionError(fmt::format("{}: {}", message, error_text(std::current_exception())));
    }
}

// Runs `work`; a failure gives "{message}: {error}" as the reason of an
// uncertain receipt.
template <typename Work>
std::optional<std::string> after_write(std::string_view message, Work&& work) {
    // An empty result means success, so the callers' "if (auto reason = ...)" leaves the
    // transaction only on failure.
    try {
        work();
        return std::nullopt;
    } catch (...) {
        return fmt::format("{}: {}", message, error_text(std::current_exception()));
    }
}

// The state of a single upload. It borrows the prepared edit, which must outlive it. Both paths
// are set before the first local file is written, so a receipt built after the write request names
// both.
class Upload {
  public:
    Upload(CloudTransport& worker, const PreparedEdit& prepared, const CloudUploadOptions& options)
        : worker_(worker), prepared_(prepared), on_stage_(options.on_stage) {}

    // Also called after the write request, where nothing may be thrown. Because of noexcept, an
    // exception escaping the callback would end the program.
    void report(const std::string& stage) const noexcept {
        if (!on_stage_) {
            return;
        }
        try {
            on_stage_(stage);
        } catch (...) {  // the interface's progress display must never break the
                         // transaction
        }
    }

    [[nodiscard]] CloudReceipt receipt(std::optional<std::string> reason) const {
        // No reason means "verified". Braced initialisers run in written order, so the status is
        // read from the reason before the last field moves it out.
        return CloudReceipt({.status = reason ? "uncertain" : "verified",
                             .remote_path = prepared_.plan().source().locator(),
                             .backup_path = backup_,
                             .recovery_path = recovery_,
                             .output_sha256 = prepared_.output_sha256(),
                             .reason = std::move(reason)});
    }

    CloudTransport& worker_;
    const PreparedEdit& prepared_;
    StageCallback on_stage_;
    fs::path backup_;
    fs::path recovery_;
};

std::string default_prefix(const std::string& stem) {
    // The random part keeps two uploads of one save within the same stamp from getting the same
    // file names.
    return fmt::format("{}_{}_{}", stem, format_backup_stamp(utc_now()), uuid4_hex());
}

}  // namespace

// The extension is cut before foreign characters are replaced: "Data/Мой сейв!.sav" becomes "Мой
// сейв!", then "Мой_сейв_", and finally "Мой_сейв".
std::string cloud_backup_stem(std::string_view remote_name) {
    auto stem = drop_extension(last_component(remote_name));
    if (stem.empty()) {
        return std::string(FALLBACK_STEM);
    }
    stem = strip_dots_and_underscores(replace_foreign_runs(stem));
    if (stem.empty()) {
        return std::string(FALLBACK_STEM);
    }
    return first_characters(stem, MAX_STEM_CHARACTERS);
}

CloudReceipt upload_cloud(CloudTransport& worker, const PreparedEdit& prepared, const fs::path& backup_dir,
                          const CloudUploadOptions& options) {
    return detail::upload_cloud(worker, prepared, backup_dir, options, {});
}

namespace detail {

CloudReceipt upload_cloud(CloudTransport& worker, const PreparedEdit& prepared, const fs::path& backup_dir,
                          const CloudUploadOptions& options, const CloudUploadSeams& seams) {
    FileOps& ops = seams.ops ? *seams.ops : system_file_ops();
    const auto& source = prepared.plan().source();
    if (source.kind() != "cloud") {
        throw CloudTransactionError("Cloud upload требует source kind=cloud");
    }
    const std::string& remote = source.locator();
    // The read-back at the end is compared with output_sha256, so a hash that does not match these
    // bytes would make even a correct write look wrong.
    if (const auto actual = sha256_hex(prepared.data()); actual != prepared.output_sha256()) {
        throw CloudTransactionError(
            fmt::format("Prepared output SHA256 не совпадает с bytes: expected={} actual={}",
                        prepared.output_sha256(), actual));
    }
    Upload upload(worker, prepared, options);

    upload.report("fresh_read");
    // These bytes serve twice: their hash shows whether the cloud still holds what was analysed,
    // and they become the content of the backup.
    const Bytes fresh =
        before_write("ReadFile до WriteFile не удался", [&] { return worker.read_file(remote); });
    // The edit was built on the analysed bytes; sending it over a file changed since then would
    // overwrite those newer changes.
    if (const auto actual = sha256_hex(fresh); actual != source.sha256()) {
        throw CloudTransactionError(fmt::format(
            "Cloud source изменился после анализа: SHA256 expected={} actual={}", source.sha256(), actual));
    }

    // Absolute, so the receipt names the recovery files wherever it is read.
    const auto directory = before_write("Не удалось подготовить backup directory", [&] {
        auto absolute = fs::absolute(expand_user(backup_dir));
        make_directories(ops, absolute);
        return absolute;
    });
    const auto stem = cloud_backup_stem(remote);
    const auto prefix = seams.artifact_prefix ? seams.artifact_prefix(stem) : default_prefix(stem);
    upload.backup_ = directory / (prefix + "_ORIGINAL.sav");
    upload.recovery_ = directory / (prefix + "_EDITED.sav");

    // The original comes first, so the previous cloud content is already on disk if a later step
    // fails.
    before_write("Не удалось создать cloud backup", [&] { write_exclusive(ops, upload.backup_, fresh); });
    sync_directory(ops, directory);
    upload.report("backup_created");
    before_write("Не удалось создать edited recovery",
                 [&] { write_exclusive(ops, upload.recovery_, prepared.data()); });
    sync_directory(ops, directory);
    upload.report("recovery_created");

    // From the write request on, the cloud's content is unknown: nothing is
    // thrown or retried.
    if (auto reason = after_write("WriteFile result uncertain after request",
                                  [&] { worker.write_file(remote, prepared.data()); })) {
        return upload.receipt(std::move(reason));
    }
    upload.report("write_sent");

    if (auto reason =
            after_write("SyncCloudFiles failed after WriteFile; result uncertain", [&] { worker.sync(); })) {
        return upload.receipt(std::move(reason));
    }
    upload.report("sync_requested");

    // Set from inside the lambda because after_write returns only a failure reason. A wait that
    // throws and a wait that runs out of time thus end in different reasons.
    bool persisted = false;
    if (auto reason = after_write("persisted=true check failed after WriteFile; result uncertain", [&] {
            persisted = worker.wait_persisted(remote, prepared.data().size(), options.persisted_timeout);
        })) {
        return upload.receipt(std::move(reason));
    }
    if (!persisted) {
        return upload.receipt("persisted=true не подтверждён после WriteFile; результат uncertain");
    }
    upload.report("persisted");

    Bytes read_back;
    if (auto reason = after_write("ReadFile read-back failed after WriteFile; result uncertain",
                                  [&] { read_back = worker.read_file(remote); })) {
        return upload.receipt(std::move(reason));
    }
    // The wait compared only name, size and persisted flag; this hash is what ties the cloud
    // content to the edited bytes.
    if (sha256_hex(read_back) != prepared.output_sha256()) {
        return upload.receipt("cloud read-back SHA mismatch after WriteFile; result uncertain");
    }
    upload.report("readback_verified");
    // The only exit with a "verified" status.
    return upload.receipt(std::nullopt);
}

}  // namespace detail
}  // namespace tarvelle
