#pragma once
// Every local save file of the supported games, with the format detector's verdict for each. A
// directory's name never decides a file's game: only a format that accepts the bytes does. Nothing
// is written; unchanged files (same size and modification time) are neither read nor detected
// again, so a repeated search costs little more than listing the directories.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/formats/formats.hpp"

namespace tarvelle {

// The families in display order.
inline constexpr std::array<std::string_view, 4> GAME_IDS = {"stalker2", "cop", "clear_sky", "soc"};
// The family's title, or the id itself.
[[nodiscard]] std::string game_title(std::string_view game_id);
// The seven official release ids in table order.
[[nodiscard]] std::vector<std::string> release_ids();
// Compared after case folding.
inline constexpr std::array<std::string_view, 3> SAVE_SUFFIXES = {".sav", ".scs", ".scop"};

struct UnsupportedSaveReason {
    // "unsupported_release", "unknown_format", "read_error" or "detection_error".
    std::string code;
    std::string message;
    friend bool operator==(const UnsupportedSaveReason&, const UnsupportedSaveReason&) = default;
};

struct SaveSlot {
    std::filesystem::path path;
    // The family and title for which its directory was searched.
    std::string candidate_game_id;
    std::string candidate_game_title;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::optional<std::string> format_id{};
    std::optional<std::string> format_title{};
    // "{failure type}: {failure text}" of a read or detector failure.
    std::optional<std::string> detection_error{};
    std::optional<std::string> candidate_release_id{};
    std::optional<std::string> detected_release_id{};
    // Absent when a format accepted the file.
    std::optional<UnsupportedSaveReason> unsupported_reason{};

    [[nodiscard]] std::optional<std::string> game_id() const { return format_id; }
    // The format's title, or "Игра не определена".
    [[nodiscard]] std::string game_title() const;
    [[nodiscard]] std::string status_text() const;

    friend bool operator==(const SaveSlot&, const SaveSlot&) = default;
};

struct SaveDiscovery {
    std::vector<SaveSlot> slots;
    // Every directory asked for, existing or not, first occurrence first.
    std::vector<std::filesystem::path> searched_paths;
    friend bool operator==(const SaveDiscovery&, const SaveDiscovery&) = default;
};

// A detector and the identity its verdicts are cached under.
struct SlotDetector {
    std::string identity;
    // The accepting format or nullptr; may throw. Called from several threads at once.
    std::function<SaveFormatPtr(ByteView)> detect;
};

// The verdicts of earlier searches, for the whole process. Entries are never evicted; one is used
// only while the file's size and modification time are those it was made from.
class DetectionCache {
  public:
    struct Entry {
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::optional<std::string> format_id{};
        std::optional<std::string> format_title{};
        std::optional<std::string> release_id{};
        // Present for a failure only, with its code ("read_error" or "detection_error").
        std::optional<std::string> error{};
        std::optional<std::string> reason_code{};
    };

    [[nodiscard]] static DetectionCache& process();

    [[nodiscard]] std::optional<Entry> find(const std::filesystem::path& path, const std::string& identity,
                                            std::uint64_t size, std::int64_t modified_ns) const;
    void store(const std::filesystem::path& path, const std::string& identity, Entry entry);
    [[nodiscard]] std::size_t size() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Entry> entries_;
};

using SearchPathsFunction = std::function<std::vector<std::filesystem::path>(std::string_view selector)>;

struct DiscoveryOptions {
    // Searched when `release_ids` is not given.
    std::vector<std::string> game_ids{GAME_IDS.begin(), GAME_IDS.end()};
    std::optional<std::vector<std::string>> release_ids{};
    // Empty: the automatic search of the running system.
    SearchPathsFunction search_paths{};
    // Required; the service layer offers the registry's cheap detector.
    SlotDetector detector{};
    // Null: the process-wide cache.
    DetectionCache* cache = nullptr;
    // Files read and detected at once; 0: one per processor, at most four.
    std::size_t threads = 0;
};

// Throws ValueError without a detector, and what the search function throws (an unknown selector).
[[nodiscard]] SaveDiscovery discover_save_slots(const DiscoveryOptions& options);

}  // namespace tarvelle
