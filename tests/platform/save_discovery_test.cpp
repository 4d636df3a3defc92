// Save-slot discovery over real directories: which files are candidates, what each slot says,
// which directory's selector a file is credited to, the detection cache, and files that must be
// passed over without reading them.

#include "core/platform/save_discovery.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/service/default_registry.hpp"
#include "core/service/slot_detector.hpp"
#include "core/storage/storage.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The user-visible messages are spelled out here, so a change of wording in the searched code
// shows up as a test failure.
constexpr std::string_view ENHANCED_MESSAGE =
    "Найден официальный сейв Enhanced Edition, но его формат ещё не подтверждён и не поддерживается";
constexpr std::string_view UNKNOWN_MESSAGE = "Не распознано зарегистрированным форматом";

// ASSERT_TRUE leaves only this helper when it fails; the calling test carries on with its next
// line.
void write_file(const fs::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void write_text(const fs::path& path, std::string_view text) {
    write_file(path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Splits the time into seconds and the rest: 4'000'000'000'123'456'789 becomes 4'000'000'000 s and
// 123'456'789 ns. The value must not be negative, since the remainder would be negative too and
// utimensat rejects that. UTIME_OMIT leaves the access time alone.
void set_modified_ns(const fs::path& path, std::int64_t ns) {
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Permission bits do not stop root from reading, so tests that take permissions away need other
// expectations, or a skip, in that case.
bool running_as_root() {
    return ::geteuid() == 0;
}

// Takes a permission away for its lifetime, so that the temporary directory can still be removed.
class ScopedMode {
  public:
    ScopedMode(fs::path path, mode_t mode) : path_(std::move(path)) {
        struct stat info {};
        EXPECT_EQ(::stat(path_.c_str(), &info), 0);
        // Masks off the file type and keeps the permission bits with setuid, setgid and sticky,
        // which is the part chmod can put back.
        old_ = info.st_mode & 07777;
        EXPECT_EQ(::chmod(path_.c_str(), mode), 0);
    }
    // A copy would restore the mode when it ends, while the original still relies on the
    // permission being gone.
    ScopedMode(const ScopedMode&) = delete;
    ScopedMode& operator=(const ScopedMode&) = delete;
    ~ScopedMode() { (void)::chmod(path_.c_str(), old_); }

  private:
    fs::path path_;
    mode_t old_ = 0;
};

// The registry's cheap detector, counting the files it is asked about.
struct CountingDetector {
    // The counter is shared: each detector made here holds its own reference and adds to the same
    // number, whatever its identity. That is why tests can sum calls over two detectors.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    SlotDetector detector(std::string identity = "counting") const {
        return {std::move(identity), [calls = calls](ByteView data) {
                    // Counted before the detection runs, so a call that throws would count as
                    // well.
                    ++*calls;
                    return detect_fast(data);
                }};
    }
};

// Directories per selector, as the automatic search would give them.
SearchPathsFunction paths(std::map<std::string, std::vector<fs::path>, std::less<>> table) {
    // The table moves into the function, which therefore owns its data. A selector without an
    // entry gives an empty list and not an error, and std::less<> allows the lookup by string_view
    // without building a string.
    return [table = std::move(table)](std::string_view selector) {
        const auto found = table.find(selector);
        return found == table.end() ? std::vector<fs::path>{} : found->second;
    };
}

// Keeps the order of the slots, so tests can check the sorting by file name.
std::vector<std::string> file_names(const SaveDiscovery& discovery) {
    std::vector<std::string> out;
    for (const SaveSlot& slot : discovery.slots) {
        out.push_back(slot.path.filename().string());
    }
    return out;
}

class SaveDiscoveryTest : public ::testing::Test {
  protected:
    // The request points at the fixture's cache and counter, so several searches in one test share
    // verdicts, while another test starts from zero.
    DiscoveryOptions options(std::vector<std::string> release_ids, SearchPathsFunction search_paths) {
        return {.release_ids = std::move(release_ids),
                .search_paths = std::move(search_paths),
                .detector = counting.detector(),
                .cache = &cache};
    }
    // Both selectors lead to the same folder; the release ids decide which of them is asked and so
    // who is credited.
    SaveDiscovery discover(std::vector<std::string> release_ids = {"stalker2"}) {
        return discover_save_slots(options(
            std::move(release_ids), paths({{"stalker2", {dir.path()}}, {"stalker-cop", {dir.path()}}})));
    }

    test::ScopedStoredDecoder decoder;
    test::TempDir dir;
    DetectionCache cache;
    CountingDetector counting;
};

TEST_F(SaveDiscoveryTest, EverySaveIsDetectedFromItsBytesWhateverItsFolderOrName) {
    const Bytes s2 = test::S2SaveBuilder().filler(300000, 10).file();  // larger than the others
    write_file(dir.path() / "s2.sav", s2);
    // Upper case in the name and extension must not keep a file from being a candidate.
    write_file(dir.path() / "QUICKSAVE.SAV", test::XRaySaveBuilder::for_release("stalker-cop").file());
    write_file(dir.path() / "autosave.scop", test::XRaySaveBuilder::for_release("stalker-soc").file());
    // This file and the next hold a valid save, so it is their extension that has to keep them
    // out.
    write_file(dir.path() / "save.bak", s2);
    write_file(dir.path() / "s2.sav.tmp", s2);
    write_text(dir.path() / "notes.sav", "not a save");
    // The four times fall from s2.sav to notes.sav, which fixes the expected order as newest
    // first. The nine last digits here are compared again below, so no nanosecond may be lost.
    set_modified_ns(dir.path() / "s2.sav", 4'000'000'000'123'456'789);
    set_modified_ns(dir.path() / "QUICKSAVE.SAV", 3'000'000'000'000'000'000);
    set_modified_ns(dir.path() / "autosave.scop", 2'000'000'000'000'000'000);
    set_modified_ns(dir.path() / "notes.sav", 1'000'000'000'000'000'000);

    // The search asks for one release while the folder holds saves of others, which separates what
    // was asked from what was detected.
    const SaveDiscovery found = discover({"stalker-cop"});

    ASSERT_THAT(file_names(found), ElementsAre("s2.sav", "QUICKSAVE.SAV", "autosave.scop", "notes.sav"));
    EXPECT_THAT(found.searched_paths, ElementsAre(dir.path()));
    const SaveSlot& s2_slot = found.slots[0];
    // The candidate fields come from the selector that was searched, "stalker-cop" and its family
    // "cop"; the format and the detected release come from the bytes.
    EXPECT_EQ(s2_slot, (SaveSlot{.path = dir.path() / "s2.sav",
                                 .candidate_game_id = "cop",
                                 .candidate_game_title = "S.T.A.L.K.E.R.: Call of Pripyat",
                                 .size = s2.size(),
                                 .modified_ns = 4'000'000'000'123'456'789,
                                 .format_id = "stalker2",
                                 .format_title = "S.T.A.L.K.E.R. 2: Heart of Chornobyl",
                                 .candidate_release_id = "stalker-cop",
                                 .detected_release_id = "stalker2"}));
    EXPECT_EQ(s2_slot.game_id(), "stalker2");
    EXPECT_EQ(s2_slot.status_text(), "S.T.A.L.K.E.R. 2: Heart of Chornobyl [stalker2]");
    EXPECT_EQ(found.slots[1].format_id, "stalker-cop");
    EXPECT_EQ(found.slots[2].format_id, "stalker-soc");
    EXPECT_EQ(found.slots[2].status_text(), "S.T.A.L.K.E.R.: Shadow of Chernobyl [stalker-soc]");
    const SaveSlot& junk = found.slots[3];
    // A file that no format recognises is not a failure: it has a reason but no detection error.
    EXPECT_EQ(junk.format_id, std::nullopt);
    EXPECT_EQ(junk.detection_error, std::nullopt);
    EXPECT_EQ(junk.unsupported_reason,
              (UnsupportedSaveReason{"unknown_format", std::string(UNKNOWN_MESSAGE)}));
    EXPECT_EQ(junk.game_title(), "Игра не определена");
    EXPECT_EQ(junk.status_text(), UNKNOWN_MESSAGE);
    // Four candidates, four calls: the .bak and .tmp files never reach the detector.
    EXPECT_EQ(*counting.calls, 4);
}

struct CandidateCase {
    const char* name;
    std::vector<std::string> release_ids;  // searched instead of the families when not empty
    std::vector<std::string> game_ids;
    const char* game_id;
    const char* game_title;
    // When families are searched this is the family id itself, for example "soc", as no single
    // release was asked for.
    const char* release_id;
    const char* reason_code;
};

TEST_F(SaveDiscoveryTest, AFileIsCreditedToTheFirstSelectorThatReachesIt) {
    // The cases below share this one unchanged file, so differences in the result come from the
    // selectors alone.
    write_text(dir.path() / "junk.sav", "no format accepts this");
    const fs::path missing = dir.path() / "missing";
    const CandidateCase cases[] = {
        {"enhanced edition",
         {"stalker-cs-ee"},
         {},
         "clear_sky",
         "S.T.A.L.K.E.R.: Clear Sky — Enhanced Edition",
         "stalker-cs-ee",
         "unsupported_release"},
        {"original release",
         {"stalker-cs"},
         {},
         "clear_sky",
         "S.T.A.L.K.E.R.: Clear Sky",
         "stalker-cs",
         "unknown_format"},
        {"enhanced first",
         {"stalker-cs-ee", "stalker-cs"},
         {},
         "clear_sky",
         "S.T.A.L.K.E.R.: Clear Sky — Enhanced Edition",
         "stalker-cs-ee",
         "unsupported_release"},
        {"original first",
         {"stalker-cs", "stalker-cs-ee"},
         {},
         "clear_sky",
         "S.T.A.L.K.E.R.: Clear Sky",
         "stalker-cs",
         "unknown_format"},
        {"family", {}, {"soc", "cop"}, "soc", "S.T.A.L.K.E.R.: Shadow of Chernobyl", "soc", "unknown_format"},
        {"unknown selector", {}, {"mod"}, "mod", "mod", "mod", "unknown_format"},
    };
    // The selectors change from case to case while identity, size and time stay equal, so after
    // the first case the verdict can come from the cache. The reason still has to be worked out
    // anew for each candidate.
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryOptions request{.game_ids = c.game_ids,
                                 .search_paths =
                                     [&](std::string_view) {
                                         // Returns the same folders for any selector, with one of
                                         // them twice. The folder may be listed once and the file
                                         // may give one slot, credited to the selector asked
                                         // first.
                                         return std::vector<fs::path>{missing, dir.path(), dir.path()};
                                     },
                                 .detector = counting.detector(),
                                 .cache = &cache};
        // The releases stay unset for the family cases, so that game_ids decides what is searched.
        if (!c.release_ids.empty()) {
            request.release_ids = c.release_ids;
        }
        const SaveDiscovery found = discover_save_slots(request);
        EXPECT_THAT(found.searched_paths, ElementsAre(missing, dir.path()));
        ASSERT_EQ(found.slots.size(), 1U);
        const SaveSlot& slot = found.slots[0];
        EXPECT_EQ(slot.candidate_game_id, c.game_id);
        EXPECT_EQ(slot.candidate_game_title, c.game_title);
        EXPECT_EQ(slot.candidate_release_id, c.release_id);
        ASSERT_TRUE(slot.unsupported_reason.has_value());
        EXPECT_EQ(slot.unsupported_reason->code, c.reason_code);
        // Wrapped in a string_view, since comparing two char pointers would compare addresses and
        // not text.
        EXPECT_EQ(slot.status_text(), std::string_view(c.reason_code) == "unsupported_release"
                                          ? ENHANCED_MESSAGE
                                          : UNKNOWN_MESSAGE);
    }
    EXPECT_EQ(*counting.calls, 1) << "the reason follows the candidate; the verdict comes from the cache";
}

TEST_F(SaveDiscoveryTest, EveryDirectoryAskedForIsListedOnceWhetherOrNotItCanBeSearched) {
    const fs::path saves = dir.path() / "saves";
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(saves);
    fs::create_directories(locked);
    write_text(saves / "a.sav", "a");
    write_text(locked / "b.sav", "b");
    // A regular file given where a folder is expected: it is named among the searched paths and
    // adds no slots.
    const fs::path not_a_directory = saves / "a.sav";
    // Needed to predict what the leading "~" is expanded to.
    const std::optional<fs::path> home = home_directory();
    ASSERT_TRUE(home.has_value());
    // A local object ends before the fixture's folder does, so the permission is back when the
    // temporary folder is removed.
    const ScopedMode no_listing(locked, 0);

    const SaveDiscovery found = discover_save_slots(
        options({"stalker2", "stalker-soc"},
                paths({{"stalker2", {"~/tarvelle-no-such-folder", dir.path() / "gone", locked, saves}},
                       {"stalker-soc", {not_a_directory, dir.path() / "gone", saves, dir.path()}}})));

    // The two selectors name 4 + 4 paths. "gone" and "saves" come up twice, which leaves 6, in the
    // order of their first mention.
    EXPECT_THAT(found.searched_paths, ElementsAre(*home / "tarvelle-no-such-folder", dir.path() / "gone",
                                                  locked, saves, not_a_directory, dir.path()));
    // Root can list the folder in spite of mode 0, so its save turns up too.
    if (running_as_root()) {
        EXPECT_THAT(file_names(found), ::testing::UnorderedElementsAre("a.sav", "b.sav"));
    } else {
        EXPECT_THAT(file_names(found), ElementsAre("a.sav"));
    }
    // a.sav is reachable through both selectors and belongs to the first one.
    for (const SaveSlot& slot : found.slots) {
        EXPECT_EQ(slot.candidate_release_id, "stalker2");
    }
}

TEST_F(SaveDiscoveryTest, NothingFoundInMissingDirectoriesStillNamesThem) {
    const std::vector<fs::path> missing = {dir.path() / "a", dir.path() / "b", dir.path() / "c"};
    const SaveDiscovery found = discover_save_slots(options({"stalker2"}, paths({{"stalker2", missing}})));
    EXPECT_THAT(found.slots, IsEmpty());
    // The paths come back in the order asked, so a message can tell the user where the search
    // looked.
    EXPECT_EQ(found.searched_paths, missing);
}

TEST_F(SaveDiscoveryTest, EqualTimesAreOrderedByPathWithoutRegardToCase) {
    const std::int64_t same = 1'700'000'000'000'000'000;
    for (const char* name : {"B.sav", "a.sav", "C.sav", "Я.sav", "б.sav", "old.sav", "new.sav"}) {
        write_text(dir.path() / name, name);
        set_modified_ns(dir.path() / name, same);
    }
    // A single nanosecond either way is enough to move a file to the end or the front of the list.
    set_modified_ns(dir.path() / "old.sav", same - 1);
    set_modified_ns(dir.path() / "new.sav", same + 1);
    // Among equal times the lower-cased paths decide. By raw bytes "B.sav" would precede "a.sav"
    // and "Я.sav" would precede "б.sav", so the folding has to cover Cyrillic letters as well.
    EXPECT_THAT(file_names(discover()),
                ElementsAre("new.sav", "a.sav", "B.sav", "C.sav", "б.sav", "Я.sav", "old.sav"));
}

TEST_F(SaveDiscoveryTest, UnchangedFilesAreNeitherReadNorDetectedAgain) {
    write_file(dir.path() / "s2.sav", test::S2SaveBuilder().file());
    write_file(dir.path() / "cop.sav", test::XRaySaveBuilder::for_release("stalker-cop").file());
    write_text(dir.path() / "junk.sav", "junk");
    const std::int64_t time = 1'700'000'000'000'000'000;
    // Distinct times fix the order of the slots, which whole-result comparisons below depend on.
    set_modified_ns(dir.path() / "s2.sav", time + 3);
    set_modified_ns(dir.path() / "cop.sav", time + 2);
    set_modified_ns(dir.path() / "junk.sav", time + 1);
    const SaveDiscovery first = discover();
    ASSERT_EQ(*counting.calls, 3);
    EXPECT_EQ(cache.size(), 3U);

    // Unreadable now, same size and time: only a read would notice.
    std::optional<ScopedMode> unreadable;
    // Root could read the file regardless, so for root the call count alone shows that the cache
    // was used.
    if (!running_as_root()) {
        unreadable.emplace(dir.path() / "s2.sav", 0);
    }
    // Compares whole results, so a verdict from the cache must fill a slot exactly as a fresh one
    // did.
    EXPECT_EQ(discover(), first);
    EXPECT_EQ(*counting.calls, 3);

    // Another detector has verdicts of its own.
    const SaveDiscovery other = discover_save_slots({.release_ids = std::vector<std::string>{"stalker2"},
                                                     .search_paths = paths({{"stalker2", {dir.path()}}}),
                                                     .detector = counting.detector("another"),
                                                     .cache = &cache});
    // The new identity finds no stored verdicts. Root reads all three files, 3 + 3 = 6; otherwise
    // s2.sav cannot be read and never reaches the detector, 3 + 2 = 5.
    EXPECT_EQ(*counting.calls, running_as_root() ? 6 : 5);
    // Entries are kept per path and identity, 3 + 3 = 6. The file that could not be read counts
    // here too.
    EXPECT_EQ(cache.size(), 6U);
    if (!running_as_root()) {
        EXPECT_EQ(other.slots.size(), 3U);
        // Gives the permission back before the steps that follow.
        unreadable.reset();
    }

    // A new modification time (or size) is a new file.
    const fs::path cop = dir.path() / "cop.sav";
    // Only this file's time moves, so exactly one more detection is expected, and the later time
    // also brings the file to the front.
    set_modified_ns(cop, time + 10);
    const SaveDiscovery touched = discover();
    EXPECT_EQ(*counting.calls, running_as_root() ? 7 : 6);
    EXPECT_THAT(file_names(touched), ElementsAre("cop.sav", "s2.sav", "junk.sav"));
    EXPECT_EQ(touched.slots[0].format_id, "stalker-cop");
    EXPECT_EQ(touched.slots[0].modified_ns, time + 10);
    // The content grows from 4 to 11 bytes and the next line puts the old time back, so the size
    // is the only sign of the change.
    write_text(dir.path() / "junk.sav", "longer junk");
    set_modified_ns(dir.path() / "junk.sav", time + 1);
    (void)discover();
    EXPECT_EQ(*counting.calls, running_as_root() ? 8 : 7);
}

TEST_F(SaveDiscoveryTest, WithoutACacheTheProcessWideOneIsUsed) {
    write_text(dir.path() / "junk.sav", "junk");
    DiscoveryOptions request = options({"stalker2"}, paths({{"stalker2", {dir.path()}}}));
    // A null cache selects the process-wide one; it does not switch caching off.
    request.cache = nullptr;
    // An identity used nowhere else in these tests keeps other entries in the shared cache from
    // answering this search.
    request.detector = counting.detector("process-wide cache test");
    // Other tests may have filled the shared cache already, so growth is checked and not the
    // total.
    const std::size_t before = DetectionCache::process().size();
    const SaveDiscovery first = discover_save_slots(request);
    EXPECT_EQ(DetectionCache::process().size(), before + 1);
    EXPECT_EQ(discover_save_slots(request), first);
    EXPECT_EQ(*counting.calls, 1);
    EXPECT_EQ(cache.size(), 0U);
}

TEST_F(SaveDiscoveryTest, AFileThatCannotBeReadBecomesAReadErrorSlotAndIsTriedAgain) {
    if (running_as_root()) {
        GTEST_SKIP() << "root reads every file";
    }
    const fs::path save = dir.path() / "s2.sav";
    write_file(save, test::S2SaveBuilder().file());
    {
        // The inner block ends this object, so the file is readable again for the second search.
        const ScopedMode unreadable(save, 0);
        const SaveDiscovery found = discover();
        ASSERT_EQ(found.slots.size(), 1U);
        const SaveSlot& slot = found.slots[0];
        ASSERT_TRUE(slot.detection_error.has_value());
        EXPECT_THAT(*slot.detection_error, ::testing::StartsWith("OSError: "));
        EXPECT_THAT(*slot.detection_error, ::testing::HasSubstr(save.string()));
        EXPECT_EQ(slot.unsupported_reason,
                  (UnsupportedSaveReason{"read_error", "Ошибка чтения: " + *slot.detection_error}));
        EXPECT_EQ(slot.status_text(), "Ошибка чтения: " + *slot.detection_error);
        EXPECT_EQ(slot.format_id, std::nullopt);
        // No bytes were read, so there was nothing to show the detector.
        EXPECT_EQ(*counting.calls, 0);
    }
    // Readable again with the same size and time: read, not answered from the cache.
    const SaveDiscovery again = discover();
    ASSERT_EQ(again.slots.size(), 1U);
    EXPECT_EQ(again.slots[0].format_id, "stalker2");
    EXPECT_EQ(*counting.calls, 1);
}

TEST_F(SaveDiscoveryTest, ADetectorFailureBecomesADetectionErrorSlot) {
    write_text(dir.path() / "a.sav", "a");
    write_text(dir.path() / "b.sav", "b");
    std::atomic<int> calls = 0;
    DiscoveryOptions request = options({"stalker2"}, paths({{"stalker2", {dir.path()}}}));
    // The lambda holds `calls` by reference, so the request must not be used after this test ends.
    // Both files contain one byte, so data[0] exists.
    request.detector = {"throwing", [&](ByteView data) -> SaveFormatPtr {
                            ++calls;
                            if (data[0] == 'a') {
                                throw SaveError("сломан");
                            }
                            // A thrown int has no message and no common base class, so the slot
                            // falls back to a fixed text; it must not end the search either.
                            throw 42;
                        }};
    const SaveDiscovery found = discover_save_slots(request);
    // The times are left as written, so the order of the two files is not fixed.
    ASSERT_THAT(file_names(found), ::testing::UnorderedElementsAre("a.sav", "b.sav"));
    for (const SaveSlot& slot : found.slots) {
        SCOPED_TRACE(slot.path.string());
        const std::string error = slot.path.filename() == "a.sav"
                                      ? "SaveError: сломан"
                                      : "RuntimeError: внутренняя ошибка без описания";
        EXPECT_EQ(slot.detection_error, error);
        EXPECT_EQ(slot.unsupported_reason,
                  (UnsupportedSaveReason{"detection_error", "Ошибка проверки: " + error}));
        EXPECT_EQ(slot.status_text(), "Ошибка проверки: " + error);
    }
    EXPECT_EQ(discover_save_slots(request), found) << "a failed verdict is remembered like any other";
    // Two searches over two files, yet two calls in total: the second search was answered from the
    // cache.
    EXPECT_EQ(calls, 2);
}

TEST_F(SaveDiscoveryTest, OnlyRegularFilesAreOpened) {
    write_text(dir.path() / "text.sav", "a text file");
    // Opening a FIFO for reading waits for a writer, and none comes here.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.sav").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.sav");
    fs::create_directory(dir.path() / "folder.sav");
    if (fs::exists("/dev/zero")) {
        fs::create_symlink("/dev/zero", dir.path() / "zero.sav");
    }
    const fs::path save = dir.path() / "real.sav";
    write_file(save, test::S2SaveBuilder().file());
    // A link to a regular file counts as a save under its own name.
    fs::create_symlink(save, dir.path() / "link.sav");

    const SaveDiscovery found = discover();

    EXPECT_THAT(file_names(found), ::testing::UnorderedElementsAre("text.sav", "real.sav", "link.sav"));
    // text.sav, real.sav and link.sav are each detected once. The link has a path of its own and
    // so does not share the verdict of its target.
    EXPECT_EQ(*counting.calls, 3);
    for (const SaveSlot& slot : found.slots) {
        EXPECT_EQ(slot.detection_error, std::nullopt) << slot.path;
    }
}

TEST_F(SaveDiscoveryTest, AnOversizedFileIsRefusedWithoutReadingIt) {
    const fs::path big = dir.path() / "big.sav";
    // The limit itself would still be allowed; one byte more is the smallest size that must be
    // refused.
    const std::uint64_t size = MAX_SAVE_FILE_SIZE + 1;
    { std::ofstream create(big); }
    fs::resize_file(big, size);  // sparse: no disk space used
    std::optional<ScopedMode> unreadable;
    if (!running_as_root()) {
        unreadable.emplace(big, 0);  // an attempt to open it would fail with another message
    }
    const SaveDiscovery found = discover();
    ASSERT_EQ(found.slots.size(), 1U);
    const SaveSlot& slot = found.slots[0];
    // The size comes from the file's metadata, so the slot can show it although the content was
    // never read.
    EXPECT_EQ(slot.size, size);
    const std::string error = "SaveError: Файл слишком велик для сейва: " + big.string() + " (больше " +
                              std::to_string(MAX_SAVE_FILE_SIZE) + " байт)";
    EXPECT_EQ(slot.detection_error, error);
    // The refusal counts as a read error and not as a detection error, although its text starts
    // with SaveError.
    EXPECT_EQ(slot.unsupported_reason, (UnsupportedSaveReason{"read_error", "Ошибка чтения: " + error}));
    EXPECT_EQ(*counting.calls, 0);
}

using Optional = std::optional<std::string>;

// What decides a slot's status.
struct StatusCase {
    // Describes the failing case in the output; the other fields up to `reason` are copied into a
    // slot, and `status` is the expected text.
    const char* name;
    Optional format_id;
    Optional format_title;
    Optional detection_error;
    std::optional<UnsupportedSaveReason> reason;
    const char* status;
};

TEST(SaveSlotTest, StatusTextPrefersTheFormatThenTheFailureThenTheReason) {
    const UnsupportedSaveReason read_error{"read_error", "Ошибка чтения: OSError: отказано"};
    const UnsupportedSaveReason detector_failure{"detection_error", "Ошибка проверки: SaveError: x"};
    const UnsupportedSaveReason unknown{"unknown_format", "Не распознано зарегистрированным форматом"};
    // Each case adds or removes one source of the text. A format wins even beside an error, and an
    // empty or absent title is replaced by the id, giving "custom [custom]". An error without a
    // reason is shown as a read error, and a slot with nothing set has a wording of its own.
    const StatusCase cases[] = {
        {"format",
         "stalker-cs",
         "S.T.A.L.K.E.R.: Clear Sky",
         {},
         {},
         "S.T.A.L.K.E.R.: Clear Sky [stalker-cs]"},
        {"format without title", "custom", "", {}, {}, "custom [custom]"},
        {"format over everything", "custom", {}, "OSError: отказано", unknown, "custom [custom]"},
        {"read error", {}, {}, "OSError: отказано", read_error, "Ошибка чтения: OSError: отказано"},
        {"error without reason", {}, {}, "OSError: отказано", {}, "Ошибка чтения: OSError: отказано"},
        {"detector failure", {}, {}, "SaveError: x", detector_failure, "Ошибка проверки: SaveError: x"},
        {"reason", {}, {}, {}, unknown, "Не распознано зарегистрированным форматом"},
        {"nothing", {}, {}, {}, {}, "Не распознано ни одним форматом"},
    };
    for (const StatusCase& c : cases) {
        SaveSlot slot;
        slot.format_id = c.format_id;
        slot.format_title = c.format_title;
        slot.detection_error = c.detection_error;
        slot.unsupported_reason = c.reason;
        EXPECT_EQ(slot.status_text(), c.status) << c.name;
        EXPECT_EQ(slot.game_id(), c.format_id) << c.name;
        // Unlike the status text, the title does not fall back to the id: an empty title stays
        // empty, and an absent one gives the fixed text.
        EXPECT_EQ(slot.game_title(), c.format_title.value_or("Игра не определена")) << c.name;
    }
}

TEST(SaveDiscoveryTables, FamiliesReleasesAndTitles) {
    EXPECT_THAT(GAME_IDS, ElementsAre("stalker2", "cop", "clear_sky", "soc"));
    EXPECT_EQ(game_title("stalker2"), "S.T.A.L.K.E.R. 2: Heart of Chornobyl");
    EXPECT_EQ(game_title("cop"), "S.T.A.L.K.E.R.: Call of Pripyat");
    EXPECT_EQ(game_title("clear_sky"), "S.T.A.L.K.E.R.: Clear Sky");
    EXPECT_EQ(game_title("soc"), "S.T.A.L.K.E.R.: Shadow of Chernobyl");
    // The table knows families, not releases; an id it does not hold comes back unchanged.
    EXPECT_EQ(game_title("stalker-cop"), "stalker-cop");
    EXPECT_THAT(release_ids(), ElementsAre("stalker2", "stalker-soc", "stalker-cs", "stalker-cop",
                                           "stalker-soc-ee", "stalker-cs-ee", "stalker-cop-ee"));
    // Cached verdicts are kept per identity, so the standard detector has to report the agreed
    // constant.
    EXPECT_EQ(slot_detector().identity, SLOT_DETECTOR_IDENTITY);
}

TEST(SaveDiscoveryFailures, ADetectorIsRequiredAndSearchFailuresEscape) {
    DetectionCache cache;
    // A request without a detector is a mistake by the caller and is thrown, not turned into a
    // slot.
    EXPECT_EQ(test::message_of<ValueError>([&] { (void)discover_save_slots({.cache = &cache}); }),
              "discover_save_slots needs a detector with an identity");
    // Failures from the path search also reach the caller, whereas a failing detector just marks
    // the one file.
    EXPECT_EQ(test::message_of<ValueError>([&] {
                  (void)discover_save_slots({.search_paths = [](std::string_view) -> std::vector<fs::path> {
                                                 throw ValueError("Unsupported STALKER game id: 'x'");
                                             },
                                             .detector = slot_detector(),
                                             .cache = &cache});
              }),
              "Unsupported STALKER game id: 'x'");
}

TEST(DetectionCacheTest, EntriesHoldOnlyForTheSizeAndTimeTheyWereMadeFrom) {
    DetectionCache cache;
    cache.store("/saves/a.sav", "fast", {.size = 10, .modified_ns = 20, .format_id = "stalker2"});
    EXPECT_EQ(cache.find("/saves/a.sav", "fast", 10, 20)->format_id, "stalker2");
    // This check and the next two change one thing at a time: the size, the time and the detector
    // identity. Each must miss on its own.
    EXPECT_EQ(cache.find("/saves/a.sav", "fast", 11, 20), std::nullopt);
    EXPECT_EQ(cache.find("/saves/a.sav", "fast", 10, 21), std::nullopt);
    EXPECT_EQ(cache.find("/saves/a.sav", "full", 10, 20), std::nullopt);
    // The same path and identity again: the new entry replaces the old one, so the size stays at
    // 1.
    cache.store("/saves/a.sav", "fast", {.size = 11, .modified_ns = 20});
    // The entry is found but names no format. That is a stored verdict of "not recognised" and
    // differs from a miss, where find returns nothing.
    EXPECT_EQ(cache.find("/saves/a.sav", "fast", 11, 20)->format_id, std::nullopt);
    EXPECT_EQ(cache.size(), 1U);

    // Searches on several threads share it.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run; the cache is shared by reference. No two threads write the same path, so
        // each must find what it has just stored.
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                cache.store(path, "fast", {.size = 1, .modified_ns = i});
                EXPECT_TRUE(cache.find(path, "fast", 1, i).has_value());
            }
        });
    }
    // All threads must be joined before the count is read and before the vector is destroyed, as
    // destroying a running std::thread ends the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 4 threads with 500 paths each, plus the entry from the first part: 2000 + 1.
    EXPECT_EQ(cache.size(), 2001U);
    cache.clear();
    EXPECT_EQ(cache.size(), 0U);
}

}  // namespace
}  // namespace tarvelle
