// Storage under what a hostile or unlucky run does to it: every legal file name, names that are not
// UTF-8, relative paths, moved folders, read-only and hard-linked saves, another program writing the
// same save, a full disk. Real temporary directories; faults through the file-operations seam.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "tests/storage/storage_fixture.hpp"
#include "tests/support/failures.hpp"

namespace tarvelle::test {
namespace {

using Json = nlohmann::json;
// Runs a callable and returns the text of the SaveError it throws; the tests below read an empty
// string as "nothing was thrown".
constexpr auto save_error = &test::message_of<SaveError>;

// Calls `before(op, path)` ahead of every operation that names a file.
class HookOps : public PosixFileOps {
  public:
    // Empty until a test sets it. A hook that throws keeps the real operation from happening at
    // all, which is how the tests inject a fault at one exact step.
    std::function<void(std::string_view op, const fs::path& path)> before;

    int open(const fs::path& path, int flags, mode_t mode) override {
        // The flag separates files being made from files being read, so a hook can fail the
        // creation of a temporary without disturbing reads in the same folder.
        call((flags & O_CREAT) != 0 ? "create" : "open", path);
        return PosixFileOps::open(path, flags, mode);
    }
    void link(const fs::path& existing, const fs::path& new_path) override {
        // The hook sees the name that is about to appear, not the one it comes from; rename below
        // does the same.
        call("link", new_path);
        PosixFileOps::link(existing, new_path);
    }
    void rename(const fs::path& from, const fs::path& to) override {
        call("rename", to);
        PosixFileOps::rename(from, to);
    }
    void exchange(const fs::path& first, const fs::path& second) override {
        // The second name is the one reported, and the race test compares it with the save's path,
        // so swapping the arguments here would silently disarm that hook.
        call("exchange", second);
        PosixFileOps::exchange(first, second);
    }

  private:
    void call(std::string_view op, const fs::path& path) {
        if (before) {
            before(op, path);
        }
    }
};

// A journal lies beside its backup and differs only in extension: x_ORIGINAL.sav goes with
// x_ORIGINAL.json. The copy is needed because replace_extension changes the path it is called on.
fs::path journal_of(const fs::path& backup) {
    return fs::path(backup).replace_extension(".json");
}

// Counts bytes, not characters, because the file system's limit of 255 applies to bytes. An empty
// directory gives 0.
std::size_t longest_name(const fs::path& directory) {
    std::size_t longest = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        longest = std::max(longest, entry.path().filename().string().size());
    }
    return longest;
}

// Restores in place and checks that the slot holds `bytes` again.
void restore_and_check(const fs::path& journal, const fs::path& slot, const Bytes& bytes,
                       const std::string& context) {
    const auto receipt = restore_in_place(journal);
    EXPECT_EQ(receipt.output_path, slot) << context;
    EXPECT_EQ(read_bytes(slot), bytes) << context;
}

TEST(StorageNames, EverySaveNameAFileSystemAllowsCanBeReplacedAndRestored) {
    const std::string cyrillic = "\xD0\xA1\xD0\xB5\xD0\xB9\xD0\xB2";  // four two-byte characters
    std::vector<std::string> stems;
    // A stem of 251 plus ".sav" is exactly 255 bytes, the longest legal name. A backup adds 69
    // bytes to the stem (separators, a 22-byte stamp, a 32-byte token and "_ORIGINAL.sav") and its
    // journal 70, so a stem of 185 gives a journal name of just 255 bytes and 186 is the first
    // that does not fit.
    for (const std::size_t length : {1, 120, 121, 163, 164, 185, 186, 240, 251}) {
        stems.push_back(std::string(length, 'a'));
    }
    stems.push_back([&] {
        std::string stem;
        // Adds 8 bytes a turn and stops at 248, since 256 would pass 250; with the final "x" and
        // ".sav" the file name is 253 bytes.
        while (stem.size() + cyrillic.size() <= 250) {
            stem += cyrillic;
        }
        return stem + "x";  // 249 bytes: a cut inside a character would be easy to get wrong
    }());
    for (const auto& stem : stems) {
        StorageScene scene;
        const auto source = scene.saves / (stem + ".sav");
        write_file(source, scene.original);
        const auto receipt =
            replace_local(source, prepared_edit(source, scene.original, scene.edited), scene.backups);
        const auto context = fmt::format("stem of {} bytes", stem.size());
        EXPECT_EQ(read_bytes(source), scene.edited) << context;
        // A stem of 251 bytes would need 320 for its backup name, so long stems have to be cut for
        // this to hold.
        EXPECT_LE(longest_name(scene.backups), 255u) << context;
        const auto document = read_json(journal_of(receipt.backup_path));
        EXPECT_EQ(document["status"], "verified") << context;
        // The hex key appears when a path cannot be written as UTF-8. A cut through the middle of
        // a two-byte Cyrillic character would bring it in, so its absence shows that the cut fell
        // between characters.
        EXPECT_FALSE(document.contains("backup_path_hex")) << context << ": a shortened name stays UTF-8";
        restore_and_check(journal_of(receipt.backup_path), source, scene.original, context);
    }
}

TEST(StorageNames, OutputNamesUpToTheLimitArePublished) {
    // These lengths include the extension, hence the 4 taken off below. The temporary's name is
    // built from the output's with a leading dot and a ".tmp" ending, so for an output of 255
    // bytes it must be shortened, or creating it would fail.
    for (const std::size_t length : {200, 234, 245, 255}) {
        StorageScene scene;
        const auto output = scene.saves / (std::string(length - 4, 'b') + ".sav");
        const auto receipt = export_local(scene.source, output, scene.prepared(), scene.backups);
        EXPECT_EQ(read_bytes(output), scene.edited) << length;
        EXPECT_EQ(receipt.output_path, output);
        EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty()) << length;
    }
}

// The bytes ff and fe occur nowhere in UTF-8, and e9 would have to be followed by continuation
// bytes, not by "S". JSON text must be UTF-8, so such paths need the separate hex keys to survive
// the trip through the journal.
TEST(StorageNames, PathsThatAreNotUtf8AreRecordedByteForByte) {
    TempDir root;
    const auto saves = root.path() / "saves\xff";
    const auto backups = root.path() / "backups\xfe";
    const auto source = saves / "Quick\xe9Save.sav";
    fs::create_directories(saves);
    const auto original = bytes_of("original");
    const auto edited = bytes_of("edited");
    write_file(source, original);

    const auto receipt = replace_local(source, prepared_edit(source, original, edited), backups);
    const auto document = read_json(journal_of(receipt.backup_path));
    EXPECT_EQ(document["status"], "verified");
    EXPECT_TRUE(document.contains("source_path_hex"));
    EXPECT_TRUE(document.contains("backup_path_hex"));

    const auto records = list_backups({backups});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, BackupStatus::verified) << records[0].error.value_or("");
    // Compared as raw strings, so one replaced or dropped byte would show.
    EXPECT_EQ(records[0].source_path, source.string()) << "every byte of the name comes back";
    restore_and_check(records[0].journal_path, source, original, "in place");
}

// Fails the last journal update of an operation: the rename over the journal after publication.
class FailingFinalUpdate : public HookOps {
  public:
    // The hook captures this, so the object must stay where it was built while operations use it;
    // a copy's hook would still point at the first object.
    explicit FailingFinalUpdate(fs::path journal_dir) : journal_dir_(std::move(journal_dir)) {
        before = [this](std::string_view op, const fs::path& path) {
            // Matches only a rename onto a .json file directly in the journal folder. The
            // journal's first version must arrive in another way, and publishing the save touches
            // another folder, so both go through before the fault strikes.
            if (op == "rename" && path.parent_path() == journal_dir_ && path.extension() == ".json") {
                throw std::system_error(ENOSPC, std::generic_category(), path.string());
            }
        };
    }

  private:
    fs::path journal_dir_;
};

TEST(StorageFailures, AFailedLastJournalUpdateSaysWhatWasWrittenAndTheBackupStaysRestorable) {
    StorageScene scene;
    FailingFinalUpdate ops(scene.backups);
    const auto message =
        save_error([&] { (void)replace_local(scene.source, scene.prepared(), scene.backups, ops); });
    // The caller must learn that the save did change even though the operation ended in an error;
    // a plain failure message would suggest that the old bytes are still there.
    EXPECT_TRUE(message.starts_with("Сейв записан и проверен (" + scene.source.string() +
                                    "), но journal не отмечен как завершённый: "))
        << message;
    // The system's own reason must be passed on inside the longer message.
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
    EXPECT_EQ(read_bytes(scene.source), scene.edited);

    const auto journals = files_ending(scene.backups, ".json");
    ASSERT_EQ(journals.size(), 1u);
    // The failed rename leaves the previous journal whole, with the status it had before
    // publication.
    EXPECT_EQ(read_json(journals[0])["status"], "backup_verified");
    const auto record = inspect_backup(journals[0]);
    // Two different statuses: this one is the verdict of the inspection, while journal_status
    // repeats what the file says. An unfinished journal therefore does not make a good backup
    // count as bad.
    EXPECT_EQ(record.status, BackupStatus::verified);
    EXPECT_EQ(record.journal_status, "backup_verified");
    restore_and_check(journals[0], scene.source, scene.original, "after the failed update");

    // The same for an export: the output is there, and the message says so.
    StorageScene other;
    // A second hook is needed because each one is tied to a single journal folder.
    FailingFinalUpdate export_ops(other.backups);
    const auto output = other.saves / "copy.sav";
    const auto exported = save_error(
        [&] { (void)export_local(other.source, output, other.prepared(), other.backups, export_ops); });
    EXPECT_TRUE(exported.starts_with("Сейв записан и проверен (" + output.string() + ")")) << exported;
    EXPECT_EQ(read_bytes(output), other.edited);
}

TEST(StorageFailures, AFailureAfterTheBackupMarksItsJournalAbortedAndRestorable) {
    for (const bool replace : {true, false}) {
        StorageScene scene;
        HookOps ops;
        ops.before = [&](std::string_view op, const fs::path& path) {
            // The temporary for the new save is the first file made in the saves folder, and by
            // then the backup and its journal already exist in theirs. Failing here therefore
            // lands after the backup and before publication.
            if (op == "create" && path.parent_path() == scene.saves && path.extension() == ".tmp") {
                throw std::system_error(ENOSPC, std::generic_category(), path.string());
            }
        };
        const auto output = scene.saves / "copy.sav";
        const auto message = save_error([&] {
            if (replace) {
                (void)replace_local(scene.source, scene.prepared(), scene.backups, ops);
            } else {
                (void)export_local(scene.source, output, scene.prepared(), scene.backups, ops);
            }
        });
        EXPECT_NE(message, "") << replace;
        EXPECT_EQ(read_bytes(scene.source), scene.original);
        // In the replace round this name is not used at all, so the check matters for the export.
        EXPECT_FALSE(fs::exists(output));
        const auto journals = files_ending(scene.backups, ".json");
        ASSERT_EQ(journals.size(), 1u) << "no backup without its journal";
        // The journal is closed as aborted, yet the backup it describes still passes inspection
        // below: the status tells how the operation ended, not whether the backup is usable.
        EXPECT_EQ(read_json(journals[0])["status"], "aborted");
        EXPECT_EQ(list_backups({scene.backups}).size(), 1u);
        EXPECT_EQ(inspect_backup(journals[0]).status, BackupStatus::verified);
        if (replace) {
            // Nothing was published, so an in-place restore has nothing to undo.
            const auto receipt = restore_in_place(journals[0]);
            // The save still holds the original bytes, so the restore overwrites nothing and takes
            // no safety backup.
            EXPECT_FALSE(receipt.safety_backup_path);
            EXPECT_EQ(read_bytes(scene.source), scene.original);
        }
    }
}

// Changes the working directory for its lifetime.
class WorkingDirectory {
  public:
    // The old directory is saved in the initializer, before the body changes it. The working
    // directory belongs to the whole process, so no other thread may depend on relative paths
    // meanwhile.
    explicit WorkingDirectory(const fs::path& to) : before_(fs::current_path()) { fs::current_path(to); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    // The earlier directory must still exist at this point, because an exception leaving a
    // destructor ends the process.
    ~WorkingDirectory() { fs::current_path(before_); }

  private:
    fs::path before_;
};

TEST(StoragePaths, RelativePathsAreRecordedAbsoluteAndRestoreFromAnywhere) {
    StorageScene scene;
    // The expected paths are compared as text with recorded ones, so links in the temporary
    // directory's own path must be resolved first.
    const auto root = fs::canonical(scene.root.path());
    fs::path journal;
    {
        // Lives only in this block, so the listings after it run from the original directory
        // again.
        const WorkingDirectory here(root);
        const auto relative = fs::path("saves") / "QuickSave.sav";
        const auto receipt =
            replace_local(relative, prepared_edit(relative, scene.original, scene.edited), "backups");
        journal = journal_of(receipt.backup_path);
        const auto document = read_json(journal);
        // The save was named as saves/QuickSave.sav, but a relative path in the journal would mean
        // another file as soon as the working directory changed.
        EXPECT_EQ(document["source_path"], (root / "saves" / "QuickSave.sav").string());
        EXPECT_EQ(document["backup_path"], receipt.backup_path.string());
        EXPECT_TRUE(receipt.backup_path.is_absolute());

        // An in-place restore given a relative journal records its safety backup absolute too.
        const auto restored = restore_in_place(fs::relative(journal, root));
        // The save held the edited bytes when it was restored, so these had to be backed up first.
        ASSERT_TRUE(restored.safety_backup_path);
        EXPECT_TRUE(restored.safety_backup_path->is_absolute());
    }
    for (const auto& record : list_backups({root / "backups"})) {
        EXPECT_EQ(record.status, BackupStatus::verified)
            << record.journal_path << ": " << record.error.value_or("");
    }
    // One backup comes from the replacement and one is the safety backup of the restore.
    EXPECT_EQ(list_backups({root / "backups"}).size(), 2u);

    // From another working directory the restore still finds the real save: undoing the restore
    // puts the edited bytes back there, and nothing appears here.
    TempDir elsewhere;
    fs::create_directories(elsewhere.path() / "saves");
    // Declared after the directory it enters, so it is destroyed first and the process has left
    // before that directory's object ends.
    const WorkingDirectory there(elsewhere.path());
    // The list is taken once, before the loop, so backups made by the restore inside it are not
    // visited.
    for (const auto& record : list_backups({root / "backups"})) {
        // Picks the safety backup, which holds the edited bytes. The save has thus gone from
        // original to edited, back to original, and now to edited again.
        if (record.operation.value("mode", "") == "restore") {
            (void)restore_in_place(record.journal_path);
        }
    }
    EXPECT_EQ(read_bytes(root / "saves" / "QuickSave.sav"), scene.edited);
    EXPECT_FALSE(fs::exists(elsewhere.path() / "saves" / "QuickSave.sav"));
}

TEST(StoragePaths, AJournalWithARelativeSaveIsNotRestoredInPlace) {
    StorageScene scene;
    const auto receipt = replace_local(scene.source, scene.prepared(), scene.backups);
    const auto journal = journal_of(receipt.backup_path);
    // Rewrites a valid journal so that only its two save paths change; the backup and its hashes
    // still match.
    auto document = read_json(journal);
    document["source_path"] = "QuickSave.sav";  // as older versions recorded it
    document["output_path"] = "QuickSave.sav";
    write_file(journal, bytes_of(document.dump(2)));
    // A relative path would be resolved against whatever directory the process happens to be in
    // and could overwrite an unrelated save, so the message points to restoring into a new file
    // instead.
    EXPECT_EQ(save_error([&] { (void)restore_in_place(journal); }),
              "Journal хранит относительный путь сейва (QuickSave.sav): восстановите backup в новый файл");
    EXPECT_EQ(read_bytes(scene.source), scene.edited);
    const auto copy = scene.saves / "restored.sav";
    (void)restore_backup(journal, copy);
    // The same journal works once the caller names the destination, since the recorded save path
    // is then not needed.
    EXPECT_EQ(read_bytes(copy), scene.original);
}

TEST(StoragePaths, AMovedBackupFolderIsListedOnceAndStaysRestorable) {
    StorageScene scene;
    const auto receipt = replace_local(scene.source, scene.prepared(), scene.backups);
    const auto moved = scene.root.path() / "moved";
    // The journal inside still records the backup under the old folder, so the backup has to be
    // found beside the journal.
    fs::rename(scene.backups, moved);
    const auto records = list_backups({moved});
    // The backup and its journal must be paired into one record, not listed as a broken journal
    // plus a stray backup.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, BackupStatus::verified) << records[0].error.value_or("");
    EXPECT_EQ(records[0].backup_path, moved / receipt.backup_path.filename());
    restore_and_check(records[0].journal_path, scene.source, scene.original, "moved");
}

TEST(StorageIdentity, AReplacementKeepsThePermissionBitsAndTheOwner) {
    StorageScene scene;
    // Deliberately not 0600, the mode new temporaries get, so matching bits at the end prove that
    // they were carried over from the old save.
    ASSERT_EQ(::chmod(scene.source.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Only root may give a file to another owner, so foreign ids are tried only then; otherwise
    // the process's own ids are expected.
    if (root) {
        ASSERT_EQ(::chown(scene.source.c_str(), 4321, 4322), 0);
    }
    (void)replace_local(scene.source, scene.prepared(), scene.backups);
    struct stat info {};
    ASSERT_EQ(::stat(scene.source.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, root ? 4321u : ::geteuid());
    EXPECT_EQ(info.st_gid, root ? 4322u : ::getegid());
    for (const auto& backup : files_ending(scene.backups, ".sav")) {
        // The backup must not inherit 0640 from the save, which would let the group read it.
        EXPECT_EQ(mode_of(backup), 0600u) << "backups stay the user's own";
    }
}

TEST(StorageIdentity, ReadOnlyAndHardLinkedSavesAreRefusedUnlessSplittingIsAllowed) {
    StorageScene scene;
    // There is no exception for root, who could open the file for writing regardless, so the
    // refusal cannot rest on a failed open.
    ASSERT_EQ(::chmod(scene.source.c_str(), 0444), 0);
    EXPECT_EQ(
        save_error([&] { (void)replace_local(scene.source, scene.prepared(), scene.backups); }),
        "Сейв доступен только для чтения: " + scene.source.string() + "; сохраните изменения в новый файл");
    // Makes the save writable again, so that the next refusal can come only from the second name.
    ASSERT_EQ(::chmod(scene.source.c_str(), 0644), 0);

    const auto other_name = scene.saves / "SameSave.sav";
    // Replacing a save puts a new file under its name, so any other hard link would go on showing
    // the old bytes. That split has to be asked for.
    fs::create_hard_link(scene.source, other_name);
    EXPECT_TRUE(save_error([&] {
                    (void)replace_local(scene.source, scene.prepared(), scene.backups);
                }).starts_with("У сейва 2 имён (жёсткие ссылки): замена отделит "));
    EXPECT_FALSE(fs::exists(scene.backups)) << "refused before the first byte";

    (void)replace_local(scene.source, scene.prepared(), scene.backups, {.split_hard_links = true});
    EXPECT_EQ(read_bytes(scene.source), scene.edited);
    // After the split the second name still leads to the old file, with its content untouched.
    EXPECT_EQ(read_bytes(other_name), scene.original);
}

TEST(StorageRaces, AWriteOfAnotherProgramJustBeforeTheSwapIsKeptAndReportedHonestly) {
    const auto game = bytes_of("the game saved right now");
    // The first pass tests a replacement, the second an in-place restore of a save that was
    // replaced beforehand.
    for (const bool in_place : {false, true}) {
        StorageScene scene;
        std::optional<fs::path> journal;
        if (in_place) {
            journal = journal_of(replace_local(scene.source, scene.prepared(), scene.backups).backup_path);
        }
        HookOps ops;
        // The write must happen once. The operation may swap a second time to put the other
        // program's version back, and without this flag the hook would write again at that moment.
        bool written = false;
        ops.before = [&](std::string_view op, const fs::path& path) {
            // Runs directly before the swap, so a comparison made any earlier still sees the old
            // save; only a look at what the swap brought out can notice the change.
            if (op == "exchange" && path == scene.source && !written) {
                written = true;
                write_file(scene.source, game);
            }
        };
        const auto message = save_error([&] {
            if (in_place) {
                (void)restore_in_place(*journal, ops);
            } else {
                (void)replace_local(scene.source, scene.prepared(), scene.backups, ops);
            }
        });
        EXPECT_TRUE(message.find("Сейв изменила другая программа во время записи: " + scene.source.string() +
                                 "; её версия оставлена на месте, изменения не записаны") !=
                    std::string::npos)
            << message;
        EXPECT_EQ(read_bytes(scene.source), game) << "the other program's save survives";
        EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
        for (const auto& path : files_ending(scene.backups, ".json")) {
            // In the restore pass this skips the journal of the earlier, successful replacement.
            // In the first pass the optional is empty and equals no path, so every journal is
            // checked.
            if (path != journal) {
                EXPECT_EQ(read_json(path)["status"], "aborted") << path;
                EXPECT_EQ(inspect_backup(path).status, BackupStatus::verified) << path;
            }
        }
    }
}

TEST(StorageRaces, TwoEditorsOfOneSaveNeverBothReportSuccess) {
    // Which thread wins depends on scheduling, so several rounds are run.
    for (int round = 0; round < 6; ++round) {
        StorageScene scene;
        // Slow swaps keep both editors in flight at once.
        HookOps ops;
        // The pause sits between an editor's preparations and its swap, so both can find the save
        // unchanged. The hook keeps no state of its own, which lets two threads share it.
        ops.before = [](std::string_view op, const fs::path&) {
            if (op == "exchange") {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        };
        // Each thread writes only its own element and both are read after the joins, so no lock is
        // needed.
        std::vector<std::string> outcomes(2);
        const auto editor = [&](std::size_t index) {
            outcomes[index] =
                save_error([&] { (void)replace_local(scene.source, scene.prepared(), scene.backups, ops); });
        };
        std::thread first(editor, 0);
        std::thread second(editor, 1);
        first.join();
        second.join();
        const auto context = fmt::format("round {}: {} | {}", round, outcomes[0], outcomes[1]);
        // An empty outcome is a success, and there must be exactly one: none would mean that both
        // lost, two that one edit was overwritten unnoticed.
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), ""), 1) << context;
        // Both editors write the same bytes, so the content cannot tell who won; the count of
        // verified journals below confirms that only one claims it.
        EXPECT_EQ(read_bytes(scene.source), scene.edited) << context;
        int verified = 0;
        for (const auto& path : files_ending(scene.backups, ".json")) {
            verified += read_json(path)["status"] == "verified" ? 1 : 0;
        }
        EXPECT_EQ(verified, 1) << context;
    }
}

// A file system that cannot swap names.
class NoExchange : public PosixFileOps {
  public:
    // EINVAL is what Linux reports when a file system does not support the exchange flag, so it
    // must be taken as "not available here" and not as a failed write.
    void exchange(const fs::path&, const fs::path& second) override {
        throw std::system_error(EINVAL, std::generic_category(), second.string());
    }
};

TEST(StorageRaces, WithoutSwappingNamesTheReplacementFallsBackToARename) {
    StorageScene scene;
    // An unusual mode, so that its presence after the fallback shows the bits were copied there
    // too.
    ASSERT_EQ(::chmod(scene.source.c_str(), 0604), 0);
    NoExchange ops;
    const auto receipt = replace_local(scene.source, scene.prepared(), scene.backups, ops);
    EXPECT_EQ(read_bytes(scene.source), scene.edited);
    EXPECT_EQ(mode_of(scene.source), 0604u);
    EXPECT_EQ(read_json(journal_of(receipt.backup_path))["status"], "verified");
    EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
}

// A file system of one mebibyte, where the test may mount one.
class SmallDisk {
  public:
    // Mounting needs privileges that ordinary test runs lack; the failure is only remembered in
    // ok_, and the test then skips itself.
    SmallDisk() { ok_ = ::mount("tarvelle-test", dir_.path().c_str(), "tmpfs", 0, "size=1m") == 0; }
    // A copy would unmount the same directory a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // The body runs before the members are destroyed, so the disk is unmounted before dir_ ends; a
    // directory that is still a mount point cannot be removed.
    ~SmallDisk() {
        if (ok_) {
            ::umount(dir_.path().c_str());
        }
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] const fs::path& path() const noexcept { return dir_.path(); }

  private:
    TempDir dir_;
    bool ok_ = false;
};

TEST(StorageSpace, ADiskWithoutRoomForBackupAndOutputIsRefusedBeforeTheFirstByte) {
    SmallDisk disk;
    if (!disk.ok()) {
        GTEST_SKIP()
            << "no tmpfs can be mounted here; disk-full faults are injected in the reliability suite";
    }
    const auto saves = disk.path() / "saves";
    fs::create_directories(saves);
    const auto source = saves / "big.sav";
    // The save takes 600 of the 1024 KiB and leaves at most 424, while a backup and an output need
    // 1200 more.
    const Bytes original(600 * 1024, 0x11);
    const Bytes edited(600 * 1024, 0x22);
    write_file(source, original);
    const auto message = save_error([&] {
        (void)replace_local(source, prepared_edit(source, original, edited), disk.path() / "backups");
    });
    EXPECT_TRUE(message.starts_with("Недостаточно места на диске: нужно ")) << message;
    EXPECT_EQ(read_bytes(source), original);
    // Even the backup folder is missing, so the space check must come before anything is created.
    EXPECT_FALSE(fs::exists(disk.path() / "backups")) << "nothing was written";
}

TEST(StorageErrors, AFullDiskNamesTheFileNotADescriptor) {
    StorageScene scene;
    class FullDisk : public PosixFileOps {
      public:
        // A write knows only its descriptor, so the error it raises cannot name the file; the
        // layer above has to add the path.
        std::size_t write(int, ByteView) override {
            throw std::system_error(ENOSPC, std::generic_category(), "fd 9");
        }
    } ops;
    const auto message =
        save_error([&] { (void)replace_local(scene.source, scene.prepared(), scene.backups, ops); });
    // The backup is the first file written, so it is the one that fails. The check stops at
    // "QuickSave_" because a stamp and a random token follow.
    EXPECT_TRUE(message.starts_with("Не удалось создать backup: " + scene.backups.string() + "/QuickSave_"))
        << message;
    EXPECT_EQ(message.find("fd 9"), std::string::npos) << message;
}

TEST(StorageErrors, AJournalThatDoesNotExistIsNamedAsSuch) {
    StorageScene scene;
    const auto typo = scene.backups / "QuickSave_typo_ORIGINAL.json";
    // Both ways of restoring must report the missing journal by its path, before any complaint
    // about the backup or the destination.
    EXPECT_EQ(save_error([&] { (void)restore_in_place(typo); }), "Journal не найден: " + typo.string());
    EXPECT_EQ(save_error([&] { (void)restore_backup(typo, scene.saves / "x.sav"); }),
              "Journal не найден: " + typo.string());
}

TEST(StorageMemory, ASaveLargerThanAnyFormatAcceptsIsRefusedUnread) {
    TempDir dir;
    const auto huge = dir.path() / "huge.sav";
    { std::ofstream out(huge, std::ios::binary); }
    // The operand is 64 bits wide because 2 shifted by 30 is 2147483648, one more than a 32-bit
    // int can hold.
    fs::resize_file(huge, std::uintmax_t{2} << 30);  // sparse: costs no disk
    EXPECT_EQ(
        save_error([&] { (void)read_save_file(huge); }),
        fmt::format("Файл слишком велик для сейва: {} (больше {} байт)", huge.string(), MAX_SAVE_FILE_SIZE));
}

}  // namespace
}  // namespace tarvelle::test
