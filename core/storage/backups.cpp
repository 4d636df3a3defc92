// Reading backups back: journal inspection and the listing of backup directories.

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/storage/journal.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/steps.hpp"
#include "core/storage/storage.hpp"
#include "core/storage/write_primitives.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Deeper documents are not journals; the limit also keeps recursive copies of them shallow.
constexpr int MAX_JOURNAL_DEPTH = 32;

struct JournalProblem {
    std::string message;
};

// An absent key, a value of another type and a text of whitespace alone all count as no text: "
// \t" fails, " a" passes.
bool is_text(const Json& document, const char* key) {
    const auto found = document.find(key);
    return found != document.end() && found->is_string() &&
           found->get_ref<const std::string&>().find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

// Accepts 64 hex digits of either case, so a caller that compares digests as text has to fold the
// case with lower first.
bool is_digest(const Json& document, const char* key) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_string()) {
        return false;
    }
    const auto& text = found->get_ref<const std::string&>();
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Moves only A to F, which is enough for a hex digest: 'B' becomes 'b', while digits stay as they
// are.
std::string lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Strings are quoted so that the message tells them from other values: "done" shows as 'done', the
// number 5 as 5, and a missing key as null.
std::string shown_status(const Json& document) {
    const auto found = document.find("status");
    if (found == document.end()) {
        return "null";
    }
    return found->is_string() ? "'" + found->get<std::string>() + "'" : found->dump();
}

// Throws on malformed JSON and, from inside the parser's callback, on nesting beyond the limit, so
// a deep document is refused while it is being read and not after it has been built. inspect turns
// both into a corrupt record.
Json parse_journal(const Bytes& bytes) {
    const Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t, Json&) {
        if (depth > MAX_JOURNAL_DEPTH) {
            throw std::runtime_error(fmt::format("JSON nested deeper than {} levels", MAX_JOURNAL_DEPTH));
        }
        // Returning false would make the parser drop the value from the document.
        return true;
    };
    return Json::parse(bytes.begin(), bytes.end(), limit_depth);
}

// Copies every field that has the right type, so that a journal refused for one reason still
// shows what it is about.
void fill_known_fields(BackupRecord& record, const Json& document) {
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = document.find(key);
        if (found != document.end() && found->is_string()) {
            return found->get<std::string>();
        }
        return std::nullopt;
    };
    record.created_at = text("created_at").value_or("");
    record.journal_status = text("status").value_or("");
    // Paths go through journal_path_field, not the lambda, so that one that is not UTF-8 comes
    // back from its hex copy.
    record.source_path = journal_path_field(document, "source_path").value_or("");
    record.source_sha256 = text("source_sha256").value_or("");
    // inspect compares this digest with the computed one as plain text, so upper-case digits are
    // folded here. A text that is no digest is kept as written, for display only.
    if (is_digest(document, "source_sha256")) {
        record.source_sha256 = lower(record.source_sha256);
    }
    record.output_path = journal_path_field(document, "output_path");
    record.output_sha256 = text("output_sha256");
    const auto operation = document.find("operation");
    if (operation != document.end() && operation->is_object()) {
        record.operation = *operation;
    }
}

// The first field check that fails, in the journal's order.
std::optional<std::string> first_journal_fault(const Json& document) {
    const auto version = document.find("version");
    // JSON numbers compare by value, so 1.0 passes like 1, while the string "1" is refused by the
    // type check.
    if (version == document.end() || !version->is_number() || *version != 1) {
        return "неподдерживаемая версия journal";
    }
    if (!is_text(document, "backup_path")) {
        return "backup_path must be a non-empty string";
    }
    if (!is_digest(document, "source_sha256")) {
        return "source_sha256 имеет неверный формат";
    }
    const auto status = document.find("status");
    // The type check has to come before get, which throws when the value is not a string.
    if (status == document.end() || !status->is_string() || !is_journal_status(status->get<std::string>())) {
        return fmt::format("journal status={} неизвестен", shown_status(document));
    }
    if (!is_text(document, "created_at")) {
        return "created_at должен быть строкой";
    }
    if (!is_text(document, "source_path")) {
        return "source_path должен быть строкой";
    }
    if (!is_text(document, "output_path")) {
        return "output_path должен быть непустой строкой";
    }
    if (!is_digest(document, "output_sha256")) {
        return "output_sha256 имеет неверный формат";
    }
    const auto operation = document.find("operation");
    // The key may be absent, but an explicit null is refused, since null is not an object.
    if (operation != document.end() && !operation->is_object()) {
        return "operation должен быть JSON object";
    }
    return std::nullopt;
}

// Takes the record by value and changes only status and error, so the fields gathered before the
// failure still reach the caller.
BackupRecord corrupt(BackupRecord record, std::string error) {
    record.status = BackupStatus::corrupt;
    record.error = std::move(error);
    return record;
}

// Fills the record in stages: paths, raw bytes, JSON, known fields, field checks, and last the
// digest of the backup. Each refusal returns what has been gathered so far. Exceptions not caught
// here end up in inspect_backup.
BackupRecord inspect(const fs::path& journal_path, FileOps& ops) {
    BackupRecord record;
    record.journal_path = resolved_path(journal_path);
    // A fallback, so that a journal that cannot be read still points at a backup; it is replaced
    // below once the journal names one.
    record.backup_path = derived_backup_path(record.journal_path);

    Bytes bytes;
    try {
        bytes = read_file(ops, record.journal_path, MAX_JOURNAL_SIZE);
    } catch (const std::system_error& error) {
        if (detail::is_missing(error)) {
            return corrupt(std::move(record), "Journal отсутствует");
        }
        return corrupt(std::move(record), fmt::format("Journal не читается: {}", failure_message(error)));
    }
    Json document;
    try {
        document = parse_journal(bytes);
    } catch (const std::exception& error) {
        return corrupt(std::move(record), fmt::format("Journal не читается: {}", failure_message(error)));
    }
    // Valid JSON such as [] or 5 gets this far, but the field lookups below need an object.
    if (!document.is_object()) {
        return corrupt(std::move(record), "Journal должен содержать JSON object");
    }
    fill_known_fields(record, document);
    // Our writers always put a backup beside its journal, so it is looked for there under its
    // recorded name, wherever the folder has been moved since; nothing outside the journal's folder
    // is ever read.
    if (const auto named = journal_path_field(document, "backup_path");
        named && fs::path(*named).has_filename()) {
        // A recorded /old/a_ORIGINAL.sav in a journal that now lies in /new becomes
        // /new/a_ORIGINAL.sav. A recorded path that ends in a slash has no file name and leaves
        // the derived path in place.
        record.backup_path = directory_of(record.journal_path) / fs::path(*named).filename();
    }
    if (const auto fault = first_journal_fault(document)) {
        return corrupt(std::move(record), "Journal повреждён: " + *fault);
    }
    // symlink_status looks at the name itself and does not follow it, which would lead the read
    // below out of the journal's folder. A name that does not exist passes here and is reported as
    // missing by that read.
    if (fs::is_symlink(fs::symlink_status(record.backup_path))) {
        return corrupt(std::move(record), "Journal повреждён: backup является symlink");
    }

    std::string actual;
    try {
        actual = sha256_of_file(ops, record.backup_path);
    } catch (const std::system_error& error) {
        // Only an absent file gets the status missing; another system error, such as a denied
        // permission, makes the record corrupt.
        if (detail::is_missing(error)) {
            record.status = BackupStatus::missing;
            record.error = "Backup-файл отсутствует";
            return record;
        }
        return corrupt(std::move(record), fmt::format("Backup не читается: {}", failure_message(error)));
    }
    // Stored before the comparison, so that a record refused for a mismatch still carries the
    // digest that was found.
    record.actual_sha256 = actual;
    if (actual != record.source_sha256) {
        return corrupt(std::move(record), fmt::format("Backup SHA256 не совпал: expected={} actual={}",
                                                      record.source_sha256, actual));
    }
    // The optional surely holds a value here: first_journal_fault has checked that output_sha256
    // is a digest, and fill_known_fields copies every string under that key.
    record.output_sha256 = lower(*record.output_sha256);
    record.status = BackupStatus::verified;
    return record;
}

// What a directory could be read of; `readable` is false when opening or walking it failed.
struct Entries {
    // Sorted by file name; holds what was found before the failure when readable is false.
    std::vector<fs::path> paths;
    bool readable = true;
};

// Uses the error_code forms of the iterator, so a directory that cannot be opened or walked ends
// the loop instead of throwing, and the entries found until then are kept. Only the name is
// examined, not the type of the entry.
Entries entries_matching(const fs::path& directory, std::string_view suffix) {
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        // Strictly longer, so a file named just ".json" is skipped while "a.json" matches.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(it->path());
        }
    }
    // A directory is walked in no defined order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return {std::move(found), !error};
}

// Absent is normal (no backup written yet); anything else that is no directory is reported.
bool is_absent(const fs::file_status& state, const std::error_code& error) {
    // Both tests are needed: a path that leads through a regular file also has the type not_found,
    // but its error is ENOTDIR, and such a path is to be reported, not skipped.
    return state.type() == fs::file_type::not_found && error == std::errc::no_such_file_or_directory;
}

// Gives the key for the sets in list_backup_directories, so that one file reached by two spellings
// counts once. When canonical_path throws, the absolute path serves as the key, with links left
// unresolved.
fs::path canonical_or_absolute(const fs::path& path) {
    try {
        return canonical_path(path);
    } catch (const std::exception&) {
        return fs::absolute(path);
    }
}

}  // namespace

std::string_view to_string(BackupStatus status) noexcept {
    switch (status) {
        case BackupStatus::verified:
            return "verified";
        case BackupStatus::missing:
            return "missing";
        case BackupStatus::corrupt:
            // Shares the return after the switch, which also answers for a value outside the
            // enumeration.
            break;
    }
    return "corrupt";
}

// Turns whatever standard exception inspect lets through into a corrupt record, so one bad journal
// does not end a whole listing. The paths are used as given, since resolving them may be what
// failed.
BackupRecord inspect_backup(const fs::path& journal_path, FileOps& ops) {
    try {
        return inspect(journal_path, ops);
    } catch (const std::exception& error) {
        BackupRecord record;
        record.journal_path = journal_path;
        record.backup_path = derived_backup_path(journal_path);
        return corrupt(std::move(record), fmt::format("Journal не читается: {}", failure_message(error)));
    }
}

// Drops the list of unreadable directories; a caller who must tell an unreadable directory from an
// empty one needs list_backup_directories.
std::vector<BackupRecord> list_backups(const std::vector<fs::path>& backup_dirs, FileOps& ops) {
    return list_backup_directories(backup_dirs, ops).records;
}

// Works in passes: choose the directories, inspect every journal in them, then look for backups no
// journal has claimed. The journals of all directories must come first, because the last pass
// relies on the complete set of known backups.
BackupListing list_backup_directories(const std::vector<fs::path>& backup_dirs, FileOps& ops) {
    BackupListing listing;
    // A directory can fail in both passes below; it is reported once, in the caller's spelling.
    const auto unreadable = [&](const fs::path& given) {
        if (std::find(listing.unreadable_dirs.begin(), listing.unreadable_dirs.end(), given) ==
            listing.unreadable_dirs.end()) {
            listing.unreadable_dirs.push_back(given);
        }
    };
    // The pointers refer to elements of backup_dirs, which stays unchanged for the whole call.
    std::vector<std::pair<fs::path, const fs::path*>> directories;  // expanded, and as given
    std::set<fs::path> walked;
    for (const auto& given : backup_dirs) {
        const auto directory = expand_user(given);
        std::error_code error;
        const auto state = fs::status(directory, error);
        if (is_absent(state, error)) {
            continue;
        }
        if (!fs::is_directory(state)) {
            unreadable(given);
            continue;
        }
        // The same directory given twice, say as "saves" and "saves/../saves", is walked once.
        if (!walked.insert(canonical_or_absolute(directory)).second) {
            continue;
        }
        directories.emplace_back(directory, &given);
    }

    auto& records = listing.records;
    std::set<fs::path> seen_journals;
    std::set<fs::path> known_backups;
    for (const auto& [directory, given] : directories) {
        const auto journals = entries_matching(directory, ".json");
        if (!journals.readable) {
            unreadable(*given);
        }
        for (const auto& journal : journals.paths) {
            if (!seen_journals.insert(canonical_or_absolute(journal)).second) {
                continue;
            }
            records.push_back(inspect_backup(journal, ops));
            // Done for corrupt and missing records too; otherwise a backup whose journal was
            // refused would be listed a second time as having no journal.
            known_backups.insert(canonical_or_absolute(records.back().backup_path));
        }
    }
    for (const auto& [directory, given] : directories) {
        const auto backups = entries_matching(directory, "_ORIGINAL.sav");
        if (!backups.readable) {
            unreadable(*given);
        }
        for (const auto& backup : backups.paths) {
            if (known_backups.count(canonical_or_absolute(backup)) != 0) {
                continue;
            }
            BackupRecord record;
            record.journal_path = derived_journal_path(backup);
            record.backup_path = backup;
            records.push_back(corrupt(std::move(record), "Для backup отсутствует journal"));
        }
    }
    // Newest first, records without a creation time last, ties by journal path in descending
    // order. Times are compared as text, which works for the form format_created_at writes: at the
    // same second, a time without a fraction goes on with '+', which sorts before '.', so it
    // counts as the older one.
    std::stable_sort(records.begin(), records.end(), [](const BackupRecord& a, const BackupRecord& b) {
        if (a.created_at.empty() != b.created_at.empty()) {
            return b.created_at.empty();
        }
        if (a.created_at != b.created_at) {
            return a.created_at > b.created_at;
        }
        return a.journal_path.string() > b.journal_path.string();
    });
    return listing;
}

}  // namespace tarvelle
