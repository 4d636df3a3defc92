/*
 * Builds item and upgrade catalogs from the .cfg files of an installed game tree.
 * S2CatalogProvider::load finds the game data folder, walks it once, parses the files into one
 * list of structures, items first, and resolves inheritance over that list. Items become
 * definitions, and the upgrades they name are gathered in UpgradeRows together with those of the
 * upgrade files. The order matters: the item pass settles which SIDs exist, and the upgrade pass
 * keeps only links to these. The provider holds the last result for load_bundle and resolve; a
 * load that finds nothing leaves it empty.
 */
#include "core/catalog/s2_catalog.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/base/small_files.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

// Names are compared with a whole path component, ignoring ASCII case: "Mods" matches, "mods2"
// does not.
constexpr std::array<std::string_view, 8> MOD_PARTS = {"~mods",   "mods",      "ogsm",      "misery",
                                                       "anomaly", "pak__mods", "savedmods", "s2zonamods"};
// Top-level keys that make a prototype an item.
constexpr std::array<std::string_view, 6> ITEM_FIELDS = {"type",     "weight",       "itemtype",
                                                         "maxstack", "itemslottype", "maxstackcount"};
// Every top-level key the catalog reads; inheritance carries only these (and the reference lists),
// so a long chain costs what the catalog needs, not what the prototypes hold.
constexpr std::array<std::string_view, 9> READ_KEYS = {"sid",           "type",           "itemtype",
                                                       "weight",        "prototypeclass", "maxstack",
                                                       "maxstackcount", "itemslottype",   "itemslottypes"};

// Fragments are searched for in this order and the first one contained in the folded type wins, so
// a type holding both "weapon" and "attach" is a weapon. Moving a row can change categories.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> TYPE_CATEGORIES = {{
    {"weapon", "weapon"},
    {"armor", "outfit"},
    {"outfit", "outfit"},
    {"artifact", "artifact"},
    {"ammo", "ammo"},
    {"consum", "consumable"},
    {"grenade", "grenade"},
    {"detector", "detector"},
    {"attach", "attachment"},
    {"quest", "quest"},
    {"keyitem", "quest"},
}};
// Used on the file name when the type decides nothing. The order differs from the table above: a
// file named weaponattach.cfg gives "attachment" here, because "attach" is tried before "weapon".
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> FILE_CATEGORIES = {{
    {"ammo", "ammo"},
    {"armor", "outfit"},
    {"artifact", "artifact"},
    {"attach", "attachment"},
    {"consumable", "consumable"},
    {"detector", "detector"},
    {"grenade", "grenade"},
    {"keyitem", "quest"},
    {"questitem", "quest"},
    {"weapon", "weapon"},
}};

// Far beyond the official tree: a walk that meets more is no game data tree.
constexpr std::size_t MAX_TREE_ENTRIES = 1'000'000;
// The game data folder has depth 0, so a folder at depth 63 is still listed but its subfolders are
// not entered.
constexpr std::size_t MAX_TREE_DEPTH = 64;

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

// Splits at "::" and keeps empty parts: "a::b" gives "a" and "b", and "a::" gives "a" and "". The
// result has at least one element even for an empty path, which lets is_item_reference_path call
// back() without a check. The views point into the given path.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find("::", start);
        out.push_back(
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        start = end + 2;
    }
}

// A component "upgrade…sid" or "upgrade…sids", such as upgradeprototypesids.
bool is_upgrade_reference_path(std::string_view path) {
    for (const std::string_view component : path_components(path)) {
        const std::size_t at = component.find("upgrade");
        if (at == std::string_view::npos) {
            continue;
        }
        // Skips the seven letters of "upgrade", so the ending must come after the word:
        // "upgradesid" matches, "sidupgrade" does not.
        const std::string_view rest = component.substr(at + 7);
        if (rest.ends_with("sid") || rest.ends_with("sids")) {
            return true;
        }
    }
    return false;
}

// Only the last component counts here, unlike the upgrade test, which accepts a match in any
// component.
bool is_item_reference_path(std::string_view path) {
    const std::string_view last = path_components(path).back();
    return last == "itemprototypesid" || last == "itemprototypesids";
}

// Plain keys count only at the top level: "sid" is read, "sub::sid" is not. References count at
// any depth. A key that load or a helper asks for must pass this test, or Inheritance drops it and
// the lookup finds nothing.
bool is_read_path(std::string_view path) {
    return (path.find("::") == std::string_view::npos && is_one_of(path, READ_KEYS)) ||
           is_upgrade_reference_path(path) || is_item_reference_path(path);
}

// The install root as given, without a trailing separator, so its last component is its name.
fs::path normalized_root(const fs::path& game_root) {
    fs::path root = expand_user(game_root).lexically_normal();
    // A trailing separator leaves an empty file name, which would defeat the "GameData" name test
    // in game_data_dir and the comparison of roots in load_bundle. A bare filesystem root has no
    // relative part and stays as it is.
    if (!root.has_filename() && root.has_relative_path()) {
        root = root.parent_path();
    }
    return root;
}

// symlink_status describes the link and not its target, so a link to a directory gives false, as
// does a path that cannot be examined.
bool is_real_directory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

// Tries the root itself when it is named GameData, then the usual subpath directly below the root
// and below either spelling of the game folder. The first candidate that is a directory and has no
// mod component in its path is taken.
std::optional<fs::path> game_data_dir(const fs::path& root) {
    std::vector<fs::path> candidates;
    if (ascii_iequals(root.filename().string(), "GameData")) {
        candidates.push_back(root);
    }
    for (const char* top : {"", "Stalker2", "stalker2"}) {
        candidates.push_back((*top == '\0' ? root : root / top) / "Content" / "GameLite" / "GameData");
    }
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        // The root itself may be a link the user named; nothing below it is reached through one.
        const bool directory =
            candidate == root ? fs::is_directory(candidate, error) : is_real_directory(candidate);
        if (directory && !is_s2_mod_path(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool has_cfg_extension(const fs::path& path) {
    return ascii_iequals(path.extension().string(), ".cfg");
}

// A file stands in one list at most: below ItemPrototypes it counts as an item file, even when its
// path names an upgrade.
struct GameDataFiles {
    std::vector<fs::path> items;
    std::vector<fs::path> upgrades;
};

// The order decides results, because the first structure to claim a name or SID keeps it. Sorting
// makes that independent of the order in which the system lists a folder. Paths that differ only
// in case are ordered by their exact text.
void sort_by_folded_path(std::vector<fs::path>& paths) {
    std::vector<std::pair<std::string, fs::path>> keyed;
    keyed.reserve(paths.size());
    for (fs::path& path : paths) {
        // std::move is only a cast here; the path is moved inside emplace_back, after the folded
        // key has been computed from it.
        keyed.emplace_back(case_folded(path.generic_string()), std::move(path));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.generic_string() < b.second.generic_string();
    });
    paths.clear();
    for (auto& [folded, path] : keyed) {
        paths.push_back(std::move(path));
    }
}

// One walk of the game data tree: the .cfg files below ItemPrototypes, and the others whose path
// inside the tree names an upgrade. Links are never followed, mod folders never entered; a folder
// that cannot be listed is skipped. None when the tree is far larger than any official one.
std::optional<GameDataFiles> scan_game_data(const fs::path& game_data) {
    // A folder still to be listed. The items flag is handed down to subfolders, so a file's group
    // is known without looking at its path again.
    struct Pending {
        fs::path dir;
        std::size_t depth;
        bool items;
    };
    GameDataFiles files;
    std::vector<Pending> pending{{game_data, 0, false}};
    std::size_t entries = 0;
    while (!pending.empty()) {
        const Pending current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(current.dir, error);
        // When a folder cannot be opened or a step fails, the error ends this loop only; the walk
        // goes on with the next pending folder.
        for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
            // Entries are counted before any filter, so files of other types and skipped folders
            // use up the limit too.
            if (++entries > MAX_TREE_ENTRIES) {
                return std::nullopt;
            }
            std::error_code status_error;
            const fs::file_status status = it->symlink_status(status_error);
            const fs::path& path = it->path();
            // Checking just the last component is enough at this point: the path of the game data
            // folder was checked before, and each folder on the way down passed this same test.
            if (status_error || is_s2_mod_path(path.filename())) {
                continue;
            }
            if (fs::is_directory(status)) {
                if (current.depth + 1 < MAX_TREE_DEPTH) {
                    // Only a direct child of the game data folder with exactly this name starts
                    // the item group; a deeper folder of the same name does not.
                    pending.push_back(
                        {path, current.depth + 1,
                         current.items || (current.depth == 0 && path.filename() == "ItemPrototypes")});
                }
            } else if (fs::is_regular_file(status) && has_cfg_extension(path)) {
                if (current.items) {
                    files.items.push_back(path);
                } else if (case_folded(path.lexically_relative(game_data).generic_string()).find("upgrade") !=
                           std::string::npos) {
                    files.upgrades.push_back(path);
                }
            }
        }
    }
    sort_by_folded_path(files.items);
    sort_by_folded_path(files.upgrades);
    return files;
}

// Gives the path below the install root with forward slashes. When the file does not lie below the
// root, the relative form is empty or starts with "..", and the full path is used instead.
std::string source_of(const fs::path& file, const fs::path& root) {
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return file.generic_string();
    }
    return relative.generic_string();
}

// The file's structures; none when it cannot be read or is malformed.
std::vector<S2Structure> parse_file(const fs::path& file, const fs::path& root) {
    const auto bytes = read_small_file(file);
    if (!bytes) {
        return {};
    }
    // A malformed file costs only its own structures and the load continues with the others.
    // Exceptions of other types are passed on.
    try {
        return parse_s2_config(decode_western_text(*bytes), source_of(file, root));
    } catch (const S2CatalogError&) {
        return {};
    }
}

// Gives slots_of something to loop over when a key is missing. The vector is static, so the
// returned reference stays valid after the call.
const std::vector<std::string>& no_values() {
    static const std::vector<std::string> none;
    return none;
}

// The values a structure ends up with: its reference's, computed the same way, overlaid path by
// path with its own. Resolved along each chain with an explicit list, so a chain of any length
// costs no stack; a chain that comes back to a structure still being resolved ends there.
class Inheritance {
  public:
    // Keeps a reference to the list and works with positions in it, so the list must outlive this
    // object and must not change while it is in use. Item structures stand first in that list and
    // so win a name or SID that an upgrade structure also claims.
    explicit Inheritance(const std::vector<S2Structure>& structures)
        : structures_(structures),
          own_(structures.size()),
          effective_(structures.size()),
          state_(structures.size(), State::open) {
        for (std::size_t i = 0; i < structures.size(); ++i) {
            auto own = std::make_shared<S2Values>();
            for (const auto& [path, values] : structures[i].values.entries()) {
                if (is_read_path(path)) {
                    own->assign(path, values);
                }
            }
            own_[i] = std::move(own);
            // A name and a SID share one index; the first structure to claim either keeps it.
            if (!structures[i].name.empty()) {
                index_.try_emplace(case_folded(structures[i].name), i);
            }
            if (const auto* sid = structures[i].values.find("sid"); sid != nullptr && !sid->empty()) {
                index_.try_emplace(case_folded(sid->front()), i);
            }
        }
    }

    // Walks the references from the start until one is missing, finished or already on the way,
    // then computes the values from the far end back. If A refers to B and B to C, the chain is A,
    // B, C and the values are made for C, B, A. The results are kept, so a base shared by many
    // structures is computed once. The returned reference stays valid as long as this object,
    // because a finished entry is not replaced.
    const S2Values& effective(std::size_t start) {
        std::vector<std::size_t> chain;
        std::shared_ptr<const S2Values> base;
        for (std::size_t at = start;;) {
            if (state_[at] == State::done) {
                base = effective_[at];
                break;
            }
            // With A referring to B and B back to A, a call for A collects A and B and stops here.
            // B then gets its own values alone, and A gets those overlaid with its own.
            if (state_[at] == State::resolving) {
                break;  // a cycle contributes nothing at this point
            }
            state_[at] = State::resolving;
            chain.push_back(at);
            const auto next = reference(at);
            if (!next) {
                break;
            }
            at = *next;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            effective_[*it] = overlaid(base, own_[*it]);
            state_[*it] = State::done;
            base = effective_[*it];
        }
        return *effective_[start];
    }

  private:
    enum class State : std::uint8_t { open, resolving, done };

    // A reference to a name that no structure has claimed is treated like no reference, so the
    // structure keeps its own values.
    std::optional<std::size_t> reference(std::size_t at) const {
        const auto& key = structures_[at].reference_key;
        if (!key) {
            return std::nullopt;
        }
        const auto found = index_.find(case_folded(*key));
        return found == index_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    }

    // When either side is empty, the other is shared instead of copied, so a structure that adds
    // nothing costs no new table. A base that is shared must never be changed, hence the copy
    // before the assignments.
    static std::shared_ptr<const S2Values> overlaid(const std::shared_ptr<const S2Values>& base,
                                                    const std::shared_ptr<const S2Values>& own) {
        if (!base || base->empty()) {
            return own;
        }
        if (own->empty()) {
            return base;
        }
        auto out = std::make_shared<S2Values>(*base);
        for (const auto& [path, values] : own->entries()) {
            out->assign(path, values);
        }
        return out;
    }

    const std::vector<S2Structure>& structures_;
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::shared_ptr<const S2Values>> own_;
    // Filled by effective() on demand; an entry is null until its state is done.
    std::vector<std::shared_ptr<const S2Values>> effective_;
    std::vector<State> state_;
};

// The first value of the first key that has one.
std::optional<std::string> first_value(const S2Values& values, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (const auto* found = values.find(key); found != nullptr && !found->empty()) {
            return found->front();
        }
    }
    return std::nullopt;
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The first decimal number in the text ("2.5f" gives 2.5); none when there is none or it is not
// finite.
std::optional<double> first_number(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts =
            is_digit(text[i]) || (text[i] == '.' && i + 1 < text.size() && is_digit(text[i + 1]));
        if (!starts) {
            continue;
        }
        std::size_t begin = i;
        // The scan stops at a digit or a dot, so the sign is looked for one character back: "-.5"
        // starts at position 1 and gives -0.5.
        const bool negative = i > 0 && text[i - 1] == '-';
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end])) {
            ++end;
        }
        if (end < text.size() && text[end] == '.') {
            ++end;
            while (end < text.size() && is_digit(text[end])) {
                ++end;
            }
        }
        // The exponent is taken only when a digit follows it. "1e3" gives 1000, while in "3em" the
        // end stays before the "e" and the result is 3.
        if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
            std::size_t exponent = end + 1;
            if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
                ++exponent;
            }
            if (exponent < text.size() && is_digit(text[exponent])) {
                while (exponent < text.size() && is_digit(text[exponent])) {
                    ++exponent;
                }
                end = exponent;
            }
        }
        double value = 0;
        // The first number found decides: if it is out of range, such as 1e999, the result is none
        // and the rest of the text is not searched.
        const auto result = std::from_chars(text.data() + begin, text.data() + end, value);
        if (result.ec != std::errc() || !std::isfinite(value)) {
            return std::nullopt;
        }
        return negative ? -value : value;
    }
    return std::nullopt;
}

// Accepts a number only when nothing would be lost by storing it as an integer: "5.0" gives 5,
// while "2.5" and "-3" give none.
std::optional<std::int64_t> whole_number(const std::optional<std::string>& text) {
    const auto number = text ? first_number(*text) : std::nullopt;
    // 2^63 itself does not fit.
    if (!number || *number < 0 || *number != std::floor(*number) || *number >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*number);
}

// "EItemSlotType::Primary" gives "Primary"; empty, "none" and "null" give none.
std::optional<std::string> enumeration_leaf(std::string_view text) {
    // Spaces are trimmed first so that quotes stand at the ends, and again at the end because they
    // may have stood inside the quotes or after the "::".
    std::string_view leaf = trim_view(text);
    while (!leaf.empty() && (leaf.front() == '"' || leaf.front() == '\'')) {
        leaf.remove_prefix(1);
    }
    while (!leaf.empty() && (leaf.back() == '"' || leaf.back() == '\'')) {
        leaf.remove_suffix(1);
    }
    if (const std::size_t at = leaf.rfind("::"); at != std::string_view::npos) {
        leaf.remove_prefix(at + 2);
    }
    leaf = trim_view(leaf);
    if (leaf.empty() || ascii_iequals(leaf, "none") || ascii_iequals(leaf, "null")) {
        return std::nullopt;
    }
    return std::string(leaf);
}

// Collects from both keys into one list, keeping the first appearance of each slot name. The
// comparison is exact, so names that differ in case are both kept.
std::vector<std::string> slots_of(const S2Values& values) {
    std::vector<std::string> out;
    for (const std::string_view key : {"itemslottype", "itemslottypes"}) {
        const auto* listed = values.find(key);
        for (const std::string& value : listed != nullptr ? *listed : no_values()) {
            // The bound includes the size so that a last empty piece ends the loop cleanly. For
            // "Primary;Secondary" the pieces are 0 to 7 and 8 to 17, and start then becomes 18,
            // beyond the size of 17.
            for (std::size_t start = 0; start <= value.size();) {
                const std::size_t end = std::min(value.find_first_of(",;", start), value.size());
                const auto leaf = enumeration_leaf(std::string_view(value).substr(start, end - start));
                if (leaf && std::find(out.begin(), out.end(), *leaf) == out.end()) {
                    out.push_back(*leaf);
                }
                start = end + 1;
            }
        }
    }
    return out;
}

bool is_token_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '.' ||
           c == '/' || c == '-';
}

// The identifiers a value lists, each once, in order; "none", "null" and "empty" are no identifiers.
class TokenList {
  public:
    // Anything outside the token characters separates, so brackets, quotes, commas and spaces need
    // no handling of their own: "[A_1, none, A_1]" adds A_1 once. The list of seen tokens lasts
    // over several calls, which removes repeats across values too.
    void add_from(std::string_view value) {
        for (std::size_t i = 0; i < value.size();) {
            if (!is_token_char(value[i])) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < value.size() && is_token_char(value[end])) {
                ++end;
            }
            const std::string_view token = value.substr(i, end - i);
            if (!ascii_iequals(token, "none") && !ascii_iequals(token, "null") &&
                !ascii_iequals(token, "empty") && seen_.insert(std::string(token)).second) {
                tokens_.emplace_back(token);
            }
            i = end;
        }
    }
    [[nodiscard]] std::vector<std::string> take() { return std::move(tokens_); }

  private:
    std::vector<std::string> tokens_;
    std::unordered_set<std::string> seen_;
};

// One TokenList serves all selected paths, so an identifier listed under two paths appears once,
// at its first place.
template <typename Select>
std::vector<std::string> references(const S2Values& values, Select select) {
    TokenList tokens;
    for (const auto& [path, listed] : values.entries()) {
        if (select(path)) {
            for (const std::string& value : listed) {
                tokens.add_from(value);
            }
        }
    }
    return tokens.take();
}

// Only the first of the three keys that has a value is examined. If it contains no known fragment,
// the file name is tried, and after that the category is plain "item". For example, a type of
// "EItemType::Weapon" folds to a text containing "weapon".
std::string category_of(const S2Values& values, std::string_view source) {
    const std::string type =
        case_folded(first_value(values, {"type", "itemtype", "prototypeclass"}).value_or(""));
    for (const auto& [fragment, category] : TYPE_CATEGORIES) {
        if (type.find(fragment) != std::string::npos) {
            return std::string(category);
        }
    }
    const std::size_t slash = source.rfind('/');
    const std::string file = case_folded(slash == std::string_view::npos ? source : source.substr(slash + 1));
    for (const auto& [fragment, category] : FILE_CATEGORIES) {
        if (file.find(fragment) != std::string::npos) {
            return std::string(category);
        }
    }
    return "item";
}

// Joins the source and the structure's name with "#"; an unnamed structure is identified by its
// SID instead.
std::string provenance(const S2Structure& structure, const std::string& sid) {
    return structure.source + "#" + (structure.name.empty() ? sid : structure.name);
}

// One upgrade as the items and upgrade files name it.
struct UpgradeRow {
    std::string key;
    std::string category;
    std::string source;
    // An ordered set, so the item keys come out without repeats and in the same order whatever
    // order they were found in.
    std::set<std::string> items{};
};

class UpgradeRows {
  public:
    // Returns the row of this key, made on first use. Category and source are those of the first
    // call, so an upgrade named by an item keeps that item's category and source when an upgrade
    // file describes it later. The reference may dangle after the next call, since a new row can
    // move the others.
    UpgradeRow& row(const std::string& key, const std::string& category, const std::string& source) {
        // The index stores positions, not pointers, because the rows move when the vector grows.
        // The position of a new row is the size before it is added.
        const auto [found, added] = index_.try_emplace(key, rows_.size());
        if (added) {
            rows_.push_back({.key = key, .category = category, .source = source});
        }
        return rows_[found->second];
    }

    [[nodiscard]] std::optional<UpgradeCatalog> catalog(const std::string& release_id,
                                                        const fs::path& root) const {
        // No upgrades at all give no catalog, rather than an empty one.
        if (rows_.empty()) {
            return std::nullopt;
        }
        std::vector<std::pair<std::string, const UpgradeRow*>> sorted;
        sorted.reserve(rows_.size());
        for (const UpgradeRow& row : rows_) {
            sorted.emplace_back(case_folded(row.key), &row);
        }
        // Keys that differ only in case compare equal here, and the stable sort leaves them in the
        // order they were first met.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<UpgradeDefinition> upgrades;
        upgrades.reserve(sorted.size());
        for (const auto& [folded, row] : sorted) {
            // The single item key is the first of the ordered set, so the choice among several
            // items does not depend on file order. An upgrade without items leaves it absent.
            upgrades.emplace_back(UpgradeFields{
                .key = row->key,
                .item_key =
                    row->items.empty() ? std::nullopt : std::optional<std::string>(*row->items.begin()),
                .category = row->category,
                .source = row->source,
                .release_id = release_id,
                .applicable_item_keys = {row->items.begin(), row->items.end()},
            });
        }
        return UpgradeCatalog(release_id, std::move(upgrades), root);
    }

  private:
    std::vector<UpgradeRow> rows_;
    std::unordered_map<std::string, std::size_t> index_;
};

bool is_stalker2(const ReleaseDescriptor& release) {
    return release.family() == "stalker2" && release.edition() == "s2";
}

}  // namespace

// Looks at every component, so a mod folder anywhere in the path is enough. scan_game_data uses it
// with a single name, load and game_data_dir with whole paths.
bool is_s2_mod_path(const fs::path& path) {
    for (const fs::path& component : path) {
        const std::string name = component.string();
        if (std::any_of(MOD_PARTS.begin(), MOD_PARTS.end(),
                        [&name](std::string_view part) { return ascii_iequals(name, part); })) {
            return true;
        }
    }
    return false;
}

std::optional<ItemCatalog> S2CatalogProvider::load(const ReleaseDescriptor& release,
                                                   const std::optional<fs::path>& game_root) {
    // The old result is dropped before the first check, so a load that returns early cannot leave
    // catalogs of another root behind.
    items_.reset();
    upgrades_.reset();
    game_catalog_.reset();
    loaded_root_.reset();
    if (!is_stalker2(release) || !game_root) {
        return std::nullopt;
    }
    const fs::path root = normalized_root(*game_root);
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return std::nullopt;
    }
    // The path as written and the one it leads to: a link into a mod folder is a mod path too.
    const fs::path real = fs::canonical(root, error);
    // When the real path cannot be determined it is empty, and only the written path is judged.
    if (is_s2_mod_path(fs::absolute(root, error).lexically_normal()) ||
        (!real.empty() && is_s2_mod_path(real))) {
        return std::nullopt;
    }
    const auto game_data = game_data_dir(root);
    // Without an ItemPrototypes folder there can be no item files, so the walk of the tree is
    // spared.
    if (!game_data || !is_real_directory(*game_data / "ItemPrototypes")) {
        return std::nullopt;
    }
    const auto files = scan_game_data(*game_data);
    if (!files) {
        return std::nullopt;
    }
    std::vector<S2Structure> structures;
    for (const fs::path& file : files->items) {
        for (S2Structure& structure : parse_file(file, root)) {
            structures.push_back(std::move(structure));
        }
    }
    // Marks the border in the shared list: positions below it come from item files, the rest from
    // upgrade files. Both loops below depend on it.
    const std::size_t item_structures = structures.size();
    if (item_structures == 0) {
        return std::nullopt;
    }
    for (const fs::path& file : files->upgrades) {
        for (S2Structure& structure : parse_file(file, root)) {
            structures.push_back(std::move(structure));
        }
    }

    // Built only after both groups are in the list, so that references can cross between them and
    // the list no longer grows.
    Inheritance inheritance(structures);
    std::vector<ItemDefinition> definitions;
    std::unordered_map<std::string, std::string> item_categories;  // by SID, for the upgrade rows
    UpgradeRows rows;
    for (std::size_t i = 0; i < item_structures; ++i) {
        const S2Values& values = inheritance.effective(i);
        const auto sid = first_value(values, {"sid"});
        // Tested on the resolved values, so a structure that inherits its type or weight counts as
        // an item as well.
        const bool item =
            std::any_of(ITEM_FIELDS.begin(), ITEM_FIELDS.end(),
                        [&values](std::string_view field) { return values.find(field) != nullptr; });
        // The first structure with a given SID is kept, whether the SID is its own or inherited,
        // so the catalog gets one definition for each.
        if (!sid || !item || item_categories.contains(*sid)) {
            continue;
        }
        const std::string category = category_of(values, structures[i].source);
        const std::string source = provenance(structures[i], *sid);
        const auto weight_text = first_value(values, {"weight"});
        auto weight = weight_text ? first_number(*weight_text) : std::nullopt;
        // A negative weight is no weight an item can have; the definition would refuse it.
        if (weight && *weight < 0) {
            weight.reset();
        }
        // "maxstackcount" has priority, but a value there that is no whole number, such as 2.5 or
        // -1, is passed over and "maxstack" is tried.
        auto max_stack = whole_number(first_value(values, {"maxstackcount"}));
        if (!max_stack) {
            max_stack = whole_number(first_value(values, {"maxstack"}));
        }
        definitions.emplace_back(ItemFields{.key = *sid,
                                            .category = category,
                                            .unit_weight = weight,
                                            .max_stack = max_stack,
                                            .slots = slots_of(values),
                                            .source = source});
        item_categories.emplace(*sid, category);
        // Upgrades named by items get their rows here, before the upgrade files are read, with the
        // category and source of the item that named them first.
        for (const std::string& upgrade : references(values, is_upgrade_reference_path)) {
            rows.row(upgrade, category, source).items.insert(*sid);
        }
    }
    if (definitions.empty()) {
        return std::nullopt;
    }
    // A structure from an upgrade file needs only a SID to get a row; it may end up with no items.
    for (std::size_t i = item_structures; i < structures.size(); ++i) {
        const S2Values& values = inheritance.effective(i);
        const auto sid = first_value(values, {"sid"});
        if (!sid) {
            continue;
        }
        // The reference may be held here because no other row is requested before the end of this
        // pass of the loop.
        UpgradeRow& row =
            rows.row(*sid, category_of(values, structures[i].source), provenance(structures[i], *sid));
        for (const std::string& item : references(values, is_item_reference_path)) {
            // A reference to an item that is not in the catalog is left out, so these links lead
            // only to known items.
            if (item_categories.contains(item)) {
                row.items.insert(item);
            }
        }
    }

    ItemCatalog items(release.id(), std::move(definitions), root);
    auto upgrades = rows.catalog(release.id(), root);
    // The combined catalog is made first, while the local items and upgrades still hold their
    // values; the moves below empty them. Its faction catalog has only the release id and root.
    game_catalog_.emplace(release.id(), items,
                          FactionCatalog({.release_id = release.id(), .source_root = root}), upgrades);
    items_ = std::move(items);
    upgrades_ = std::move(upgrades);
    // Set last, after all catalogs are in place, so a matching root tells load_bundle that the
    // result is complete.
    loaded_root_ = root;
    return items_;
}

// Roots are compared in normalized form, so a folder given with and without a trailing separator
// counts as the same. Files changed in between are not noticed: with a matching root the tree is
// not read again.
std::optional<GameCatalog> S2CatalogProvider::load_bundle(const ReleaseDescriptor& release,
                                                          const std::optional<fs::path>& game_root) {
    // One folder of a catalog search asks both questions; the second is answered from the first.
    const bool loaded =
        items_ && game_root && is_stalker2(release) && loaded_root_ == normalized_root(*game_root);
    if (!loaded && !load(release, game_root)) {
        return std::nullopt;
    }
    return game_catalog_;
}

// Returns a copy, so the result stays usable after a later load replaces the catalog.
std::optional<ItemDefinition> S2CatalogProvider::resolve(std::string_view key) const {
    if (!items_) {
        return std::nullopt;
    }
    const ItemDefinition* found = items_->resolve(key);
    return found ? std::optional<ItemDefinition>(*found) : std::nullopt;
}

}  // namespace tarvelle
