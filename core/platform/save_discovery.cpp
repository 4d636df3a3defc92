/*
 * Finds save files in the directories a search function names and asks a detector which format
 * accepts each one. discover_save_slots checks its options, then Discovery::search runs once per
 * selector on the calling thread and gathers jobs: a path, its status and the selector it was
 * found under. finish comes last: it spreads the jobs over threads, where slot_for consults the
 * DetectionCache, reads the bytes, calls the detector and records the verdict, and then it sorts
 * the slots. The threads share the cache under its own lock, while a slot is written by the one
 * thread that drew its index.
 */
#include "core/platform/save_discovery.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/model/releases.hpp"
#include "core/platform/save_search.hpp"
#include "core/platform/search_context.hpp"
#include "core/storage/storage.hpp"

namespace tarvelle {

namespace fs = std::filesystem;

namespace {

// game_title gives an id without a row here back unchanged, so a family added to GAME_IDS needs a
// row too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> GAME_TITLES = {{
    {"stalker2", "S.T.A.L.K.E.R. 2: Heart of Chornobyl"},
    {"cop", "S.T.A.L.K.E.R.: Call of Pripyat"},
    {"clear_sky", "S.T.A.L.K.E.R.: Clear Sky"},
    {"soc", "S.T.A.L.K.E.R.: Shadow of Chernobyl"},
}};

// Both codes are stored in cache entries and compared later: slot_for retries by code, and
// status_text chooses its lead by it.
constexpr std::string_view READ_ERROR = "read_error";
constexpr std::string_view DETECTION_ERROR = "detection_error";
// Shared by failure_reason and SaveSlot::status_text, so that the stored message and the status
// line of one failure read alike.
constexpr std::string_view READ_ERROR_LEAD = "Ошибка чтения: ";
constexpr std::string_view DETECTION_ERROR_LEAD = "Ошибка проверки: ";

// The family, release and title a directory was searched for.
struct Candidate {
    // For a selector that is no release id, this and release_id both hold the selector itself.
    std::string game_id;
    std::string game_title;
    std::string release_id;
    bool enhanced = false;
};

// The match with a release id is exact. Anything else, a family id included, falls through to the
// last line, where game_title supplies the title or returns the selector.
Candidate candidate_for(const std::string& selector) {
    for (const ReleaseDescriptor& release : official_releases()) {
        if (release.id() == selector) {
            return {release.family(), release.title(), release.id(), release.edition() == "enhanced"};
        }
    }
    return {selector, game_title(selector), selector, false};
}

// The detector's refusal looks the same in both cases, so the wording rests on the selector: under
// an enhanced release the file counts as an unsupported release, under anything else as an unknown
// format.
UnsupportedSaveReason unrecognised_reason(const Candidate& candidate) {
    if (candidate.enhanced) {
        return {
            "unsupported_release",
            "Найден официальный сейв Enhanced Edition, но его формат ещё не подтверждён и не поддерживается"};
    }
    return {"unknown_format", "Не распознано зарегистрированным форматом"};
}

// A read failure and a detector failure read differently, however the verdict was obtained.
UnsupportedSaveReason failure_reason(std::string_view code, const std::string& error) {
    // Any code but "read_error" gets the detection lead, so a new code needs its own case here.
    const std::string_view lead = code == READ_ERROR ? READ_ERROR_LEAD : DETECTION_ERROR_LEAD;
    return {std::string(code), std::string(lead) + error};
}

// Size and time together decide whether a cached verdict still holds. Nanoseconds let two writes
// within one second differ where the file system records them.
struct FileStatus {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
};

// Links are followed; anything but a regular file (a FIFO would block the reader, a device never
// ends) is no candidate.
std::optional<FileStatus> regular_file_status(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds become one number: 1'700'000'000 s and 5 ns give
    // 1'700'000'000'000'000'005, which fits a signed 64-bit value.
    return FileStatus{static_cast<std::uint64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// "quick.SAV" has the extension ".SAV", folds to ".sav" and matches. A file named just ".sav" has
// no extension for std::filesystem and is left out.
bool has_save_suffix(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension.empty()) {
        return false;
    }
    const std::string folded = case_folded(extension);
    return std::find(SAVE_SUFFIXES.begin(), SAVE_SUFFIXES.end(), folded) != SAVE_SUFFIXES.end();
}

// The error number comes in as an argument, so it is fixed before building the path text can
// change errno.
[[noreturn]] void fail_on(const fs::path& path, int error) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Called at three points of a read: before opening, after opening, and when a growing file passes
// the limit.
[[noreturn]] void fail_too_large(const fs::path& path) {
    throw SaveError(
        fmt::format("Файл слишком велик для сейва: {} (больше {} байт)", path.string(), MAX_SAVE_FILE_SIZE));
}

// Sole owner of one open file. When open fails the constructor throws and no destructor runs, so
// close gets a valid descriptor. Copies are deleted because two owners would close the same number
// twice.
class Descriptor {
  public:
    explicit Descriptor(const fs::path& path) {
        // Non-blocking, so that a FIFO put in a candidate's place after its status was read cannot
        // stall the search before the check below refuses it.
        do {
            // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps
            // a terminal from becoming the controlling one. A signal during open only repeats the
            // call.
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            fail_on(path, errno);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(fd_); }
    [[nodiscard]] int fd() const noexcept { return fd_; }

  private:
    int fd_ = -1;
};

// One buffer for the whole search, grown to the largest candidate and never zero-filled: a search
// reads hundreds of megabytes, and touching fresh memory for each file costs more than the reading.
// Reads what the storage reader reads (regular files up to the save size limit) with its messages.
class ReadBuffer {
  public:
    // The size is known from the status, so an oversized file is refused without being opened.
    ByteView read(const fs::path& path, std::uint64_t status_size) {
        if (status_size > MAX_SAVE_FILE_SIZE) {
            fail_too_large(path);
        }
        // The path may name another file by now. From here on the checks and the reads go through
        // one descriptor, so they concern the same file.
        const Descriptor file(path);
        struct stat info {};
        if (::fstat(file.fd(), &info) != 0) {
            fail_on(path, errno);
        }
        if (!S_ISREG(info.st_mode)) {
            fail_on(path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        }
        // Checked again, because the file may have grown or been replaced since its status was
        // taken.
        if (static_cast<std::uint64_t>(info.st_size) > MAX_SAVE_FILE_SIZE) {
            fail_too_large(path);
        }
        // One byte more than expected, so that the end is seen without another call; a file that
        // grows while it is read still ends up whole, or refused at the limit.
        reserve(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t filled = 0;
        for (;;) {
            // With 1000 bytes reported, a fresh buffer holds 1001. If the file has grown and fills
            // it, the buffer becomes 2002 bytes and keeps the 1001 already read. Growth stops at
            // one byte over the limit, so a buffer filled to that size proves the file too large.
            if (filled == capacity_) {
                if (filled > MAX_SAVE_FILE_SIZE) {
                    fail_too_large(path);
                }
                reserve(std::min(capacity_ * 2, MAX_SAVE_FILE_SIZE + 1), filled);
            }
            const ssize_t count = ::read(file.fd(), data_.get() + filled, capacity_ - filled);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail_on(path, errno);
            }
            if (count == 0) {
                // The view points into this buffer and holds until the next read. The buffer may
                // be longer and still contain bytes of an earlier file, so the length is what
                // counts.
                return {data_.get(), filled};
            }
            filled += static_cast<std::size_t>(count);
        }
    }

  private:
    // `keep` is the number of leading bytes already read that must survive the move to the larger
    // buffer.
    void reserve(std::size_t size, std::size_t keep = 0) {
        if (size <= capacity_) {
            return;
        }
        if (keep == 0) {
            data_.reset();  // never two large buffers at once when nothing is kept
        }
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::copy_n(data_.get(), keep, grown.get());
        data_ = std::move(grown);
        capacity_ = size;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
};

// Call it from within a catch block: a bare throw with no active exception terminates the program.
std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& error) {
        return describe(error);
    } catch (...) {
        return "RuntimeError: внутренняя ошибка без описания";
    }
}

// Keeps references to the detector and the cache, so both must outlive it. The two path sets span
// the selectors of one search.
class Discovery {
  public:
    Discovery(const SlotDetector& detector, DetectionCache& cache) : detector_(detector), cache_(cache) {}

    void search(const std::string& selector, const SearchPathsFunction& search_paths) {
        const auto candidate = std::make_shared<const Candidate>(candidate_for(selector));
        for (const fs::path& given : search_paths(selector)) {
            const fs::path directory = expand_user(given);
            // A directory named by two selectors is recorded once but listed both times; taken_
            // then drops the files already claimed.
            if (listed_.insert(directory.native()).second) {
                result_.searched_paths.push_back(directory);
            }
            for (const fs::path& entry : list_directory_quietly(directory)) {
                // The first selector to reach a path keeps it, so the order of the selectors
                // decides the candidate fields. The suffix is tested before the status, which
                // spares a system call for unrelated files.
                if (taken_.contains(entry.native()) || !has_save_suffix(entry)) {
                    continue;
                }
                const std::optional<FileStatus> status = regular_file_status(entry);
                if (!status) {
                    continue;
                }
                // Marked after the status was read, so an entry that was no regular file can still
                // be taken if a later selector lists it again.
                taken_.insert(entry.native());
                jobs_.push_back({entry, *status, candidate});
            }
        }
    }

    // Reading and detection run on a few threads: a first search reads hundreds of megabytes, and
    // the detectors' decoding would otherwise wait for every read.
    SaveDiscovery finish(std::size_t threads) && {
        // Sized before any thread starts: the vector no longer moves, and a thread writes just the
        // elements whose index it drew, so no lock is needed.
        result_.slots.resize(jobs_.size());
        std::atomic<std::size_t> next{0};
        std::mutex failure_mutex;
        std::exception_ptr failure;
        const auto work = [&] {
            try {
                ReadBuffer buffer;
                // The atomic increment hands no index out twice. The buffer above belongs to one
                // thread and is reused for its files.
                for (std::size_t i = next++; i < jobs_.size(); i = next++) {
                    const Job& job = jobs_[i];
                    result_.slots[i] = slot_for(job.path, job.status, *job.candidate, buffer);
                }
            } catch (...) {
                // Failures of reading and detecting become verdicts inside slot_for. What arrives
                // here is something else, such as running out of memory while storing a verdict,
                // and it ends the whole search.
                next = jobs_.size();  // the others stop too
                const std::lock_guard lock(failure_mutex);
                // The first failure is kept for the caller; later ones are dropped.
                failure = failure ? failure : std::current_exception();
            }
        };
        // The calling thread works too, so it is subtracted: 4 threads and 10 jobs give 3 helpers,
        // 4 threads and 2 jobs give 1, and no jobs give 0.
        const std::size_t helpers =
            std::min(threads, jobs_.size()) > 1 ? std::min(threads, jobs_.size()) - 1 : 0;
        // Declared after the variables that `work` refers to. If starting a thread throws, the
        // pool is destroyed first and joins its threads while those variables still exist.
        std::vector<std::jthread> pool;
        pool.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) {
            pool.emplace_back(work);
        }
        work();
        pool.clear();  // joins
        if (failure) {
            std::rethrow_exception(failure);
        }
        sort_newest_first(result_.slots);
        return std::move(result_);
    }

  private:
    struct Job {
        fs::path path;
        FileStatus status;
        std::shared_ptr<const Candidate> candidate;
    };

    // Runs on several threads at once, so it changes nothing but its own slot, the caller's buffer
    // and the locked cache.
    SaveSlot slot_for(const fs::path& path, const FileStatus& status, const Candidate& candidate,
                      ReadBuffer& buffer) const {
        SaveSlot slot{
            .path = path,
            .candidate_game_id = candidate.game_id,
            .candidate_game_title = candidate.game_title,
            .size = status.size,
            .modified_ns = status.modified_ns,
            .candidate_release_id = candidate.release_id,
        };
        // A read failure belongs to the moment, not to the bytes: a file whose permission was
        // restored keeps its size and time, so it is read again rather than reported from memory.
        if (auto entry = cache_.find(path, detector_.identity, status.size, status.modified_ns);
            entry && entry->reason_code != READ_ERROR) {
            // An entry without a code, for an accepted or unrecognised file, differs from
            // "read_error" and is reused, as is a cached detector failure.
            fill(slot, *entry, candidate);
            return slot;
        }
        // Stamped with the status taken before reading: if the file changes meanwhile, the next
        // search finds other values and detects it anew.
        DetectionCache::Entry entry{.size = status.size, .modified_ns = status.modified_ns};
        ByteView bytes;
        try {
            bytes = buffer.read(path, status.size);
        } catch (...) {
            entry.error = describe_current_exception();
            entry.reason_code = std::string(READ_ERROR);
            return remember(path, std::move(entry), std::move(slot), candidate);
        }
        SaveFormatPtr format;
        try {
            format = detector_.detect(bytes);
        } catch (...) {
            entry.error = describe_current_exception();
            entry.reason_code = std::string(DETECTION_ERROR);
            return remember(path, std::move(entry), std::move(slot), candidate);
        }
        // No format and no exception leaves both the id and the error empty, which is how fill
        // knows a file that no format accepted.
        if (format) {
            entry.format_id = format->id();
            entry.format_title = format->title();
            entry.release_id = format->release_id();
        }
        return remember(path, std::move(entry), std::move(slot), candidate);
    }

    SaveSlot remember(const fs::path& path, DetectionCache::Entry entry, SaveSlot slot,
                      const Candidate& candidate) const {
        // The slot is filled first, because the entry is moved into the cache right after.
        fill(slot, entry, candidate);
        cache_.store(path, detector_.identity, std::move(entry));
        return slot;
    }

    // The reason for an unrecognised file is made from the candidate and not cached, so one entry
    // can read differently when a later search reaches the file under another selector.
    static void fill(SaveSlot& slot, const DetectionCache::Entry& entry, const Candidate& candidate) {
        if (entry.format_id) {
            slot.format_id = entry.format_id;
            slot.format_title = entry.format_title;
            slot.detected_release_id = entry.release_id;
        } else if (entry.error) {
            slot.detection_error = entry.error;
            slot.unsupported_reason =
                failure_reason(entry.reason_code.value_or(std::string(DETECTION_ERROR)), *entry.error);
        } else {
            slot.unsupported_reason = unrecognised_reason(candidate);
        }
    }

    // Newest first; equal times in case-insensitive path order, then byte order so that the
    // result never depends on the listing order.
    static void sort_newest_first(std::vector<SaveSlot>& slots) {
        // The path is folded once per slot instead of in each comparison. `native` points into the
        // slots, which must therefore stay in place until the sort is done.
        struct Key {
            std::int64_t modified_ns;
            std::string folded;
            const fs::path::string_type* native;
            std::size_t index;
        };
        std::vector<Key> keys;
        keys.reserve(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            keys.push_back(
                {slots[i].modified_ns, case_folded(slots[i].path.string()), &slots[i].path.native(), i});
        }
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            if (a.modified_ns != b.modified_ns) {
                return a.modified_ns > b.modified_ns;
            }
            if (a.folded != b.folded) {
                return a.folded < b.folded;
            }
            return *a.native < *b.native;
        });
        std::vector<SaveSlot> sorted;
        sorted.reserve(slots.size());
        for (const Key& key : keys) {
            sorted.push_back(std::move(slots[key.index]));
        }
        slots = std::move(sorted);
    }

    const SlotDetector& detector_;
    DetectionCache& cache_;
    std::vector<Job> jobs_;
    SaveDiscovery result_;
    std::unordered_set<fs::path::string_type> listed_;
    std::unordered_set<fs::path::string_type> taken_;
};

}  // namespace

std::string game_title(std::string_view game_id) {
    for (const auto& [id, title] : GAME_TITLES) {
        if (id == game_id) {
            return std::string(title);
        }
    }
    return std::string(game_id);
}

std::vector<std::string> release_ids() {
    std::vector<std::string> out;
    for (const ReleaseDescriptor& release : official_releases()) {
        out.push_back(release.id());
    }
    return out;
}

// The candidate title is not used here: it tells where the file was found, not what it is.
std::string SaveSlot::game_title() const {
    return format_title.value_or("Игра не определена");
}

std::string SaveSlot::status_text() const {
    if (format_id) {
        // An empty title gives way to the id, so the id "x" is shown as "x [x]".
        const std::string& title = format_title && !format_title->empty() ? *format_title : *format_id;
        return fmt::format("{} [{}]", title, *format_id);
    }
    if (detection_error) {
        // A detector failure is no read failure; the recorded reason says which it was.
        if (unsupported_reason && unsupported_reason->code == DETECTION_ERROR) {
            return std::string(DETECTION_ERROR_LEAD) + *detection_error;
        }
        return std::string(READ_ERROR_LEAD) + *detection_error;
    }
    if (unsupported_reason) {
        return unsupported_reason->message;
    }
    // Reached by a slot that no search has filled, since fill sets a format, an error or a reason.
    return "Не распознано ни одним форматом";
}

DetectionCache& DetectionCache::process() {
    // Never destroyed: a search still running on a worker thread at exit may use it.
    static DetectionCache* const cache = new DetectionCache();
    return *cache;
}

std::optional<DetectionCache::Entry> DetectionCache::find(const fs::path& path, const std::string& identity,
                                                          std::uint64_t size,
                                                          std::int64_t modified_ns) const {
    // The result is a copy, as another thread may replace the entry once the lock is gone. An
    // outdated entry counts as absent and stays until store replaces it or clear drops it.
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find({path.string(), identity});
    if (found == entries_.end() || found->second.size != size || found->second.modified_ns != modified_ns) {
        return std::nullopt;
    }
    return found->second;
}

void DetectionCache::store(const fs::path& path, const std::string& identity, Entry entry) {
    const std::lock_guard lock(mutex_);
    // Assignment matters here: a plain insert would keep the outdated entry, and the file would be
    // detected again in each search.
    entries_.insert_or_assign({path.string(), identity}, std::move(entry));
}

std::size_t DetectionCache::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void DetectionCache::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

SaveDiscovery discover_save_slots(const DiscoveryOptions& options) {
    // The identity is part of the cache key; without one, verdicts of different detectors would be
    // taken for each other.
    if (!options.detector.detect || options.detector.identity.empty()) {
        throw ValueError("discover_save_slots needs a detector with an identity");
    }
    // std::function needs a callable that can be copied, and SaveSearch can only be moved, hence
    // the shared pointer. One object serves the selectors of this call, so its Steam lookups are
    // made once.
    const SearchPathsFunction search_paths =
        options.search_paths
            ? options.search_paths
            : SearchPathsFunction([search = std::make_shared<SaveSearch>()](std::string_view selector) {
                  return search->paths(selector);
              });
    Discovery discovery(options.detector,
                        options.cache != nullptr ? *options.cache : DetectionCache::process());
    // A given release_ids replaces game_ids even when it is empty, and then nothing is searched.
    for (const std::string& selector : options.release_ids ? *options.release_ids : options.game_ids) {
        discovery.search(selector, search_paths);
    }
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, and
    // makes 16 into 4. A count from the caller is limited only by the number of jobs, in finish.
    const std::size_t threads = options.threads != 0
                                    ? options.threads
                                    : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    return std::move(discovery).finish(threads);
}

}  // namespace tarvelle
