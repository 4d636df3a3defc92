/*
 * Keeps the user's manually chosen Steam, game and save directories in a JSON file and decides
 * from them where saves are searched. Loading runs the file through examine(), which reads, parses
 * and decodes it and turns failures into a reason, so load_settings() can fall back to empty
 * settings with a message. Saving encodes first, writes a temporary file, then uses the same
 * examine() on the existing file so that one which loading would refuse is kept under another name
 * before the rename replaces it. PathSettings checks keys and paths on construction and on each
 * change, whichever way they arrive.
 */
#include "core/platform/settings.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/model/releases.hpp"
#include "core/platform/platforms.hpp"
#include "core/platform/text_files.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/write_primitives.hpp"

namespace tarvelle {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Settings nest two levels; other top-level keys are ignored but still parsed, and a value shown
// in a message is rendered, so nesting is bounded.
constexpr int MAX_JSON_DEPTH = 64;
// How much of a found schema_version a message shows.
constexpr std::size_t MAX_SHOWN_VALUE = 80;
// How many names "…refused-{time}", "…-2", … are tried before saving gives up.
constexpr int MAX_REFUSED_NAMES = 1000;
// The part of the settings file name a refused copy repeats: "." + it + ".refused-" + time +
// "-1000" stays within the 255 bytes of a directory entry.
constexpr std::size_t REFUSED_NAME_PART = 200;

std::string shown(const fs::path& path) {
    return utf8_replaced(path.string());
}

// A root can be stored for a whole game or for a single release, so both lists of ids are
// accepted.
bool accepted_key(std::string_view key) {
    const auto& games = supported_game_ids();
    const auto& releases = supported_release_ids();
    return std::find(games.begin(), games.end(), key) != games.end() ||
           std::find(releases.begin(), releases.end(), key) != releases.end();
}

void check_key(std::string_view key) {
    if (!accepted_key(key)) {
        throw ValueError(fmt::format("unsupported game id: {}", quoted_text(key)));
    }
}

// Only a blank path is refused here; the directory need not exist, which missing_manual_paths()
// reports separately.
fs::path checked_path(const fs::path& path) {
    if (is_blank(path.string())) {
        throw ValueError("path must not be empty");
    }
    return expand_user(path);
}

// The map puts the entries in key order, and with_entry() relies on that order when it inserts.
RootEntries checked_entries(const PathSettings::Entries& entries) {
    std::map<std::string, fs::path, std::less<>> sorted;
    for (const auto& [key, path] : entries) {
        check_key(key);
        if (!path) {
            throw ValueError(fmt::format("path for {} must not be null", quoted_text(key)));
        }
        sorted.insert_or_assign(key, checked_path(*path));  // a later entry of a key wins
    }
    return {sorted.begin(), sorted.end()};
}

std::optional<fs::path> lookup(const RootEntries& entries, std::string_view selector) {
    const auto find = [&](std::string_view key) -> std::optional<fs::path> {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& entry) { return entry.first == key; });
        return found == entries.end() ? std::nullopt : std::optional(found->second);
    };
    // An entry for the release itself beats the one for its family, so a single release can be
    // given its own directory while the others share the family's.
    if (auto exact = find(selector)) {
        return exact;
    }
    for (const auto& release : official_releases()) {
        if (release.id() == selector) {
            return find(release.family());
        }
    }
    return std::nullopt;
}

RootEntries with_entry(const RootEntries& entries, std::string_view key,
                       const std::optional<fs::path>& path) {
    // The key is checked even when the entry is only being removed, so an unknown id throws rather
    // than passing as a removal that did nothing.
    check_key(key);
    RootEntries out;
    for (const auto& entry : entries) {
        if (entry.first != key) {
            out.push_back(entry);
        }
    }
    // The old entry is already left out at this point, so no path means removal. A new one goes
    // before the first greater key, which keeps the list sorted: "cop" lands between "clear_sky"
    // and "soc".
    if (path) {
        const auto place =
            std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first > key; });
        out.emplace(place, std::string(key), checked_path(*path));
    }
    return out;
}

// ---- Reading ---------------------------------------------------------------------------------

// Why a file that read_small_file did not return cannot be read; none when it does not exist. Only
// the wording depends on this second look: the refusal was read_small_file's.
std::optional<std::string> unread_reason(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    // Looked at before `error`, because a missing file can set the error code as well. A link that
    // leads nowhere also counts as missing.
    if (status.type() == fs::file_type::not_found) {
        return std::nullopt;
    }
    if (error) {
        return fmt::format("файл {} не читается: {}", shown(path), error.message());
    }
    if (status.type() != fs::file_type::regular) {
        return fmt::format("{} не обычный файл", shown(path));
    }
    const auto size = fs::file_size(path, error);
    if (!error && size > MAX_TEXT_FILE_SIZE) {
        return fmt::format("файл {} больше {} MiB", shown(path), MAX_TEXT_FILE_SIZE >> 20);
    }
    // Opened only to learn the system's reason from errno. O_NONBLOCK keeps a pipe that has just
    // taken the file's place from hanging the call.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return fmt::format("файл {} не читается: {}", shown(path), std::generic_category().message(errno));
    }
    ::close(fd);
    // Still a reason although the file opens now: returning none would mark it as missing, and
    // save_settings() would then replace it without keeping a copy.
    return fmt::format("файл {} не читается", shown(path));
}

// The result is a byte offset, not a character count; the message shows it as such.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto step = utf8_step(bytes, pos);
        if (!step.valid) {
            return pos;
        }
        pos += step.length;
    }
    return std::nullopt;
}

Json parse_document(const std::string& text) {
    // Called while the parser is still working, so the exception stops a deeply nested document
    // before it is built up any further. Returning true keeps the value.
    const Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t, Json&) {
        if (depth > MAX_JSON_DEPTH) {
            throw ValueError(fmt::format("JSON вложен глубже {} уровней", MAX_JSON_DEPTH));
        }
        return true;
    };
    return Json::parse(text, limit_depth);
}

// A found value as JSON text, cut short when long.
std::string rendered(const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > MAX_SHOWN_VALUE) {
        std::size_t cut = MAX_SHOWN_VALUE;
        // text[cut] is the first byte dropped. If it continues a character, the cut moves back to
        // that character's start: a three-byte character beginning at byte 79 is left out whole
        // and 79 bytes remain.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text = text.substr(0, cut) + "…";
    }
    return text;
}

void check_version(const Json& root) {
    const auto found = root.find("schema_version");
    if (found == root.end()) {
        throw ValueError(fmt::format("неподдерживаемая версия: schema_version отсутствует; ожидалась {}",
                                     SETTINGS_SCHEMA_VERSION));
    }
    // A boolean is no number here, even true; 1.0 is the number 1.
    bool supported = false;
    // Tested first because is_number_integer() is also true for unsigned values. Each kind is
    // compared in its own type, so a number too large for int64_t cannot wrap round to a supported
    // version.
    if (found->is_number_unsigned()) {
        supported = found->get<std::uint64_t>() == static_cast<std::uint64_t>(SETTINGS_SCHEMA_VERSION);
    } else if (found->is_number_integer()) {
        supported = found->get<std::int64_t>() == SETTINGS_SCHEMA_VERSION;
    } else if (found->is_number_float()) {
        supported = found->get<double>() == SETTINGS_SCHEMA_VERSION;
    }
    if (!supported) {
        throw ValueError(fmt::format("неподдерживаемая версия schema_version={}; ожидалась {}",
                                     rendered(*found), SETTINGS_SCHEMA_VERSION));
    }
}

// A non-blank text naming an absolute path once "~" is expanded; none otherwise.
std::optional<fs::path> absolute_path_of(const std::string& text) {
    if (is_blank(text) || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    auto path = expand_user(fs::path(text));
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

std::optional<fs::path> decode_steam_root(const Json& root) {
    const auto found = root.find("steam_root");
    // A missing field and an explicit null both mean that no root was chosen; encode() writes the
    // null form.
    if (found == root.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string() || is_blank(found->get_ref<const std::string&>())) {
        throw ValueError("steam_root должен быть абсолютным путём или null");
    }
    auto path = absolute_path_of(found->get_ref<const std::string&>());
    if (!path) {
        throw ValueError("steam_root должен быть абсолютным путём");
    }
    return path;
}

PathSettings::Entries decode_roots(const Json& root, const char* field) {
    const auto found = root.find(field);
    if (found == root.end() || found->is_null()) {
        return {};
    }
    if (!found->is_object()) {
        throw ValueError(fmt::format("{} должен быть JSON object", field));
    }
    // All values are checked before any is decoded, so a wrong type is reported ahead of a bad
    // path, and get_ref() in the second loop can rely on finding strings.
    for (const auto& [key, value] : found->items()) {
        if (!value.is_string()) {
            throw ValueError(fmt::format("{} должен содержать строки", field));
        }
    }
    PathSettings::Entries entries;
    for (const auto& [key, value] : found->items()) {
        auto path = absolute_path_of(value.get_ref<const std::string&>());
        if (!path) {
            throw ValueError(fmt::format("{}.{} должен быть абсолютным путём", field, key));
        }
        entries.emplace_back(key, std::move(*path));
    }
    return entries;
}

PathSettings decode(const Json& root) {
    if (!root.is_object()) {
        throw ValueError("корень settings должен быть JSON object");
    }
    // Comes before the fields, so a file of another schema is refused for its version and not for
    // some field that looks wrong under this one.
    check_version(root);
    auto steam_root = decode_steam_root(root);
    const auto game_roots = decode_roots(root, "game_roots");
    const auto save_roots = decode_roots(root, "save_roots");
    return {std::move(steam_root), game_roots, save_roots};  // the keys: ValueError of the invariants
}

// Has three outcomes: `missing` without a reason, a `reason` with empty settings, or neither of
// them and the decoded settings.
struct Examined {
    PathSettings settings;
    bool missing = false;
    std::optional<std::string> reason;  // why it was refused
};

// Exceptions from parsing and decoding become a reason here. Loading shows that reason, and saving
// takes its presence as the sign that the file must be kept.
Examined examine(const fs::path& path) {
    try {
        const auto bytes = read_small_file(path);
        if (!bytes) {
            auto reason = unread_reason(path);
            // The members are initialised from left to right, so `!reason` is read before the
            // string is moved away.
            return {{}, !reason, std::move(reason)};
        }
        if (const auto bad = first_invalid_utf8(*bytes)) {
            return {{}, false, fmt::format("файл {} не в кодировке UTF-8 (байт {})", shown(path), *bad)};
        }
        // The JSON parser would take a NUL byte for the end of the text; in JSON it is always an error.
        if (const auto nul = bytes->find('\0'); nul != std::string::npos) {
            return {{}, false, fmt::format("неверный JSON: байт NUL в позиции {}", nul)};
        }
        return {decode(parse_document(*bytes)), false, std::nullopt};
    } catch (const std::exception& error) {
        return {{}, false, failure_message(error)};
    }
}

// ---- Writing ---------------------------------------------------------------------------------

std::string path_text(const fs::path& path) {
    // Throws instead of replacing bad bytes, since the altered text would name a different path
    // when loaded again.
    auto text = path.string();
    if (!is_valid_utf8(text)) {
        throw ValueError(fmt::format("путь {} не в кодировке UTF-8, в settings.json его не записать",
                                     utf8_replaced(text)));
    }
    return text;
}

std::string encode(const PathSettings& settings) {
    // Either list may be empty and is then written as an empty object, which decode_roots() reads
    // back as no entries.
    const auto roots = [](const RootEntries& entries) {
        Json object = Json::object();
        for (const auto& [key, path] : entries) {
            object[key] = path_text(path);
        }
        return object;
    };
    Json document = Json::object();  // keys sorted by name
    document["game_roots"] = roots(settings.game_roots());
    document["save_roots"] = roots(settings.save_roots());
    document["schema_version"] = SETTINGS_SCHEMA_VERSION;
    document["steam_root"] = settings.steam_root() ? Json(path_text(*settings.steam_root())) : Json(nullptr);
    return document.dump(2, ' ', false) + "\n";
}

// Always UTC and free of colons or spaces, so it can be part of a file name. tm_year counts from
// 1900 and tm_mon from 0, hence the additions: a tm_year of 100 is written as 2000 and a tm_mon of
// 0 as 01.
std::string utc_stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string bounded_name(const std::string& name) {
    if (name.size() <= REFUSED_NAME_PART) {
        return name;
    }
    // Steps back to a character boundary as rendered() does, so shortening does not split a UTF-8
    // character in the new name.
    std::size_t cut = REFUSED_NAME_PART;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return name.substr(0, cut);
}

// For descriptors whose close result no longer matters: one that was only read from, or one
// already being given up because of an earlier error that must not be hidden.
void close_quietly(FileOps& ops, int fd) noexcept {
    try {
        ops.close(fd);
    } catch (...) {
    }
}

// The bytes of a regular file under a new name, created exclusively with owner-only permission and
// synchronised; removed again when it cannot be completed. Throws std::system_error (EEXIST when
// the name is taken).
void copy_exclusive(FileOps& ops, const fs::path& from, const fs::path& to) {
    const int in = ops.open(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0);
    try {
        struct stat info {};
        // Asks about the opened descriptor, not the path, so the file that is checked is the file
        // that is copied even if the name changes hands in between.
        if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
            throw std::system_error(EINVAL, std::generic_category(), shown(from) + " не обычный файл");
        }
        // Outside the inner try on purpose: when O_EXCL fails because the name is taken, the
        // cleanup below must not run, or it would delete somebody else's file.
        const int out = ops.open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        bool open = true;  // a failed close still releases the descriptor
        try {
            std::vector<std::uint8_t> chunk(64 * 1024);
            for (;;) {
                const std::size_t count = ops.read(in, chunk);
                if (count == 0) {
                    break;
                }
                ByteView data = ByteView(chunk).first(count);
                // A write may accept only part of the data, so the rest is offered again until the
                // chunk is used up.
                while (!data.empty()) {
                    data = data.subspan(ops.write(out, data));
                }
            }
            // The data is synchronised before the copy counts as complete, because the caller goes
            // on to replace the original.
            ops.fsync(out);
            open = false;
            ops.close(out);
        } catch (...) {
            if (open) {
                close_quietly(ops, out);
            }
            try {
                // Removes the half-written copy. A failure to do so is swallowed so that the
                // original error reaches the caller.
                ops.unlink(to);
            } catch (...) {
            }
            throw;
        }
    } catch (...) {
        close_quietly(ops, in);
        throw;
    }
    close_quietly(ops, in);
}

// Keeps the refused file under a new name beside it: a hard link (the very file, whatever it is),
// else a copy of its bytes. None when it vanished meanwhile; throws when it cannot be kept.
std::optional<fs::path> keep_refused(FileOps& ops, const fs::path& path) {
    const auto directory = directory_of(path);
    // At its longest the name takes 200 + 9 + 16 + 5 = 230 bytes: the shortened file name,
    // ".refused-", the time and "-1000".
    const auto base = bounded_name(path.filename().string()) + ".refused-" + utc_stamp();
    for (int number = 1; number <= MAX_REFUSED_NAMES; ++number) {
        const auto copy = directory / (number == 1 ? base : fmt::format("{}-{}", base, number));
        try {
            try {
                // Creating a link fails if the name exists, so an earlier refused copy is not
                // overwritten and no separate check is needed.
                ops.link(path, copy);
            } catch (const std::system_error& error) {
                if (error.code() == std::errc::no_such_file_or_directory) {
                    return std::nullopt;  // nothing is left to destroy
                }
                if (error.code() == std::errc::file_exists) {
                    // Passed on to the outer handler, which tries the next number. A copy that
                    // finds the name taken arrives there the same way.
                    throw;
                }
                copy_exclusive(ops, path, copy);  // a file system without hard links
            }
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::file_exists) {
                continue;
            }
            // Keeps the error code but names both files. The exception leaves save_settings()
            // before its rename, so the refused file stays where it is.
            throw std::system_error(error.code(),
                                    fmt::format("отвергнутый файл настроек {} не удалось сохранить как {}",
                                                shown(path), shown(copy)));
        }
        // The new name is synchronised before the caller's rename removes the old one, so a crash
        // in between does not lose both.
        sync_directory(ops, directory);
        return copy;
    }
    throw std::system_error(EEXIST, std::generic_category(),
                            fmt::format("отвергнутый файл настроек {} некуда сохранить: заняты имена {}…",
                                        shown(path), shown(directory / base)));
}

}  // namespace

const std::vector<std::string>& supported_game_ids() {
    static const std::vector<std::string> ids = {"stalker2", "cop", "clear_sky", "soc"};
    return ids;
}

// Built from official_releases() on the first call and kept for the life of the program, so the
// returned reference stays valid.
const std::vector<std::string>& supported_release_ids() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (const auto& release : official_releases()) {
            out.push_back(release.id());
        }
        return out;
    }();
    return ids;
}

// Throws ValueError for an unknown key, a null entry or a blank path. decode() relies on this for
// the keys, which it does not check itself.
PathSettings::PathSettings(std::optional<fs::path> steam_root, const Entries& game_roots,
                           const Entries& save_roots)
    : steam_root_(steam_root ? std::optional(checked_path(*steam_root)) : std::nullopt),
      game_roots_(checked_entries(game_roots)),
      save_roots_(checked_entries(save_roots)) {}

std::optional<fs::path> PathSettings::game_root(std::string_view selector) const {
    return lookup(game_roots_, selector);
}

std::optional<fs::path> PathSettings::save_root(std::string_view selector) const {
    return lookup(save_roots_, selector);
}

// Like the other with_ methods, returns a changed copy and leaves this object as it was; no path
// clears the value.
PathSettings PathSettings::with_steam_root(std::optional<fs::path> path) const {
    PathSettings out = *this;
    out.steam_root_ = path ? std::optional(checked_path(*path)) : std::nullopt;
    return out;
}

PathSettings PathSettings::with_game_root(std::string_view key, std::optional<fs::path> path) const {
    PathSettings out = *this;
    out.game_roots_ = with_entry(game_roots_, key, path);
    return out;
}

PathSettings PathSettings::with_save_root(std::string_view key, std::optional<fs::path> path) const {
    PathSettings out = *this;
    out.save_roots_ = with_entry(save_roots_, key, path);
    return out;
}

std::vector<fs::path> PathSettings::manual_paths() const {
    std::vector<fs::path> out;
    const auto add = [&out](const fs::path& path) {
        // Compares paths as written, without following links, so two spellings of one directory
        // are both listed. The first occurrence sets the order: Steam, then games, then saves.
        if (std::find(out.begin(), out.end(), path) == out.end()) {
            out.push_back(path);
        }
    };
    if (steam_root_) {
        add(*steam_root_);
    }
    for (const auto& entry : game_roots_) {
        add(entry.second);
    }
    for (const auto& entry : save_roots_) {
        add(entry.second);
    }
    return out;
}

// An explicit file wins over a data directory, and only without either is the user's own data
// directory worked out.
fs::path settings_file_path(const SettingsLocation& location) {
    if (location.path) {
        return expand_user(*location.path);
    }
    const auto directory =
        location.data_dir ? expand_user(*location.data_dir) : user_data_dir(location.context);
    return directory / SETTINGS_FILE_NAME;
}

SettingsLoad load_settings(const SettingsLocation& location) {
    const auto message = [](const std::string& reason) {
        return fmt::format("Настройки не загружены: {}; используются пустые настройки.", reason);
    };
    fs::path path;
    try {
        path = settings_file_path(location);
    } catch (const std::exception& error) {
        // The location itself failed, so the result carries an empty path along with empty
        // settings and the message.
        return {{}, {}, message(failure_message(error))};
    }
    auto examined = examine(path);
    if (examined.reason) {
        return {std::move(path), {}, message(*examined.reason)};
    }
    // A missing file also comes through here: its settings are empty and there is no message, as
    // on a first start.
    return {std::move(path), std::move(examined.settings), std::nullopt};
}

SettingsSave save_settings(const PathSettings& settings, const SettingsLocation& location, FileOps& ops) {
    // Unlike loading, saving lets errors through, starting with a location that cannot be
    // determined.
    SettingsSave result{settings_file_path(location), std::nullopt};
    const auto& path = result.path;
    // Encoded before anything is created, so a path that cannot be written as UTF-8 fails the save
    // without touching the disk.
    const auto text = encode(settings);
    const auto directory = directory_of(path);
    make_directories(ops, directory);

    TemporaryFile temporary(ops, path);  // 0600, exclusive, removed on every way out but the rename
    temporary.write_and_sync(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // Only now, just before the replace: a file that loading refuses is kept first.
    if (const auto existing = examine(path); !existing.missing && existing.reason) {
        // If this throws, the temporary file is removed and the refused one remains in place.
        result.refused_copy = keep_refused(ops, path);
    }
    // The rename swaps the complete file in at once, so a reader sees either the old or the new
    // content. Only afterwards is the temporary released; before that, a failure must still delete
    // it.
    ops.rename(temporary.path(), path);
    temporary.release();
    // Makes the rename itself durable; the new settings are already in place by then.
    sync_directory(ops, directory);
    return result;
}

// A path that exists but is not a directory, such as a plain file, is listed as well, since the
// search would skip it too.
std::vector<fs::path> missing_manual_paths(const PathSettings& settings) {
    std::vector<fs::path> out;
    for (const auto& path : settings.manual_paths()) {
        if (!is_directory_quietly(path)) {
            out.push_back(path);
        }
    }
    return out;
}

// The first chosen root that is a directory decides alone; results of several roots are not
// merged. The function members, where set, stand in for the real searches.
std::vector<fs::path> search_paths_for_settings(std::string_view selector, const PathSettings& settings,
                                                const SettingsSearchFunctions& functions) {
    const auto manual = [&](const ManualRoots& roots) {
        return functions.manual ? functions.manual(selector, roots)
                                : manual_save_search_paths(selector, roots);
    };
    // A root that is set but not a directory is passed over for the next kind. If a release's own
    // save root is gone, the search goes on to its game root, not to the family's save root,
    // because the lookup has already settled on the exact entry.
    if (const auto save_root = settings.save_root(selector); save_root && is_directory_quietly(*save_root)) {
        return manual({.save_root = *save_root});
    }
    if (const auto game_root = settings.game_root(selector); game_root && is_directory_quietly(*game_root)) {
        return manual({.game_root = *game_root});
    }
    if (const auto& steam_root = settings.steam_root(); steam_root && is_directory_quietly(*steam_root)) {
        return manual({.steam_root = *steam_root});
    }
    // Reached when nothing was chosen or none of the chosen roots is a directory at the moment,
    // for example on an unplugged drive.
    return functions.automatic ? functions.automatic(selector) : save_search_paths(selector);
}

}  // namespace tarvelle
