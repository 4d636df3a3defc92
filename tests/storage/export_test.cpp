/*
 * Checks the two ways of storing an edited save: export_local publishes it as a new file,
 * replace_local puts it over the source. StorageScene supplies the source, the edited bytes and a
 * prepared edit tied to the source's digest; the tests then compare the receipt, the files, the
 * backup and its journal. Refusals are compared by message and by what is left on disk. Changes
 * that strike midway are produced by passing in a PosixFileOps subclass that steps in at a chosen
 * open or link call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/write_primitives.hpp"
#include "tests/storage/storage_fixture.hpp"
#include "tests/support/failures.hpp"

namespace tarvelle::test {
namespace {

// Pointer to the SaveError instance of message_of, so that it can be called like a function on a
// callable and its result compared with the expected text.
constexpr auto save_error = &test::message_of<SaveError>;

// Searching backwards from position 0 leaves the start as the only possible match, so long texts
// are not scanned.
bool starts_with(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Runs `before` just ahead of the n-th open of `path` for reading.
class OpenHook : public PosixFileOps {
  public:
    // Counting starts at 1: seen_ is incremented before it is compared, so nth = 2 lets the first
    // read pass untouched.
    OpenHook(fs::path path, int nth, std::function<void()> before)
        : path_(std::move(path)), nth_(nth), before_(std::move(before)) {}
    // The path must be spelled exactly as given, and the access mode is masked out first because
    // O_RDONLY is not a bit that can be tested by itself. The callback runs before the real open,
    // so that very read already sees the change. seen_ then moves past nth_, so it fires once.
    int open(const fs::path& path, int flags, mode_t mode) override {
        if (path == path_ && (flags & O_ACCMODE) == O_RDONLY && ++seen_ == nth_) {
            before_();
        }
        return PosixFileOps::open(path, flags, mode);
    }

  private:
    fs::path path_;
    int nth_;
    int seen_ = 0;
    std::function<void()> before_;
};

TEST(ExportLocal, PublishesVerifiedOutputWithBackupAndJournal) {
    StorageScene scene;
    const auto output = scene.saves / "QuickSave_edited.sav";
    const auto prepared = scene.prepared();
    const auto receipt = export_local(scene.source, output, prepared, scene.backups);

    EXPECT_EQ(receipt.output_path, output);
    EXPECT_EQ(receipt.output_sha256, sha256_hex(scene.edited));
    EXPECT_EQ(read_bytes(output), scene.edited);
    EXPECT_EQ(mode_of(output), 0600u);
    // An export must leave the source as it was; the edited bytes appear only in the new file.
    EXPECT_EQ(read_bytes(scene.source), scene.original);

    const auto name = receipt.backup_path.filename().string();
    EXPECT_EQ(receipt.backup_path.parent_path(), scene.backups);
    EXPECT_TRUE(starts_with(name, "QuickSave_")) << name;
    // The sample name is 46 characters long and has nothing between its last two underscores; the
    // real one carries 32 more there, 78 in total. Being an ASSERT, it also protects the substr
    // calls below from a name that is too short.
    ASSERT_EQ(name.size(), std::string("QuickSave_20241201T101530123456Z__ORIGINAL.sav").size() + 32) << name;
    // 13 is the length of "_ORIGINAL.sav".
    EXPECT_EQ(name.substr(name.size() - 13), "_ORIGINAL.sav");
    EXPECT_EQ(read_bytes(receipt.backup_path), scene.original);
    EXPECT_EQ(mode_of(receipt.backup_path), 0600u);

    // The journal shares the backup's name: dropping the 4 characters of ".sav" and adding ".json"
    // gives its path, which is how the two are paired later.
    const auto journal_path = scene.backups / (name.substr(0, name.size() - 4) + ".json");
    const auto journal = read_json(journal_path);
    EXPECT_EQ(journal["status"], "verified");
    EXPECT_EQ(journal["version"], 1);
    EXPECT_EQ(journal["output_sha256"], receipt.output_sha256);
    EXPECT_EQ(journal["source_sha256"], sha256_hex(scene.original));
    EXPECT_EQ(journal["source_path"], scene.source.string());
    EXPECT_EQ(journal["output_path"], output.string());
    EXPECT_EQ(journal["backup_path"], receipt.backup_path.string());
    EXPECT_EQ(journal["operation"]["money"], 5000);
    // An export records no mode, which tells its journal apart from that of a replacement, where
    // mode is "replace".
    EXPECT_FALSE(journal["operation"].contains("mode"));
    EXPECT_EQ(mode_of(journal_path), 0600u);
    // Both folders are checked because files are written in each: the output among the saves, the
    // backup and journal among the backups.
    EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
    EXPECT_TRUE(files_ending(scene.backups, ".tmp").empty());
}

TEST(ExportLocal, RelativeBackupDirectoryStillGivesAVerifiedBackup) {
    StorageScene scene;
    const auto previous = fs::current_path();
    // A relative folder is resolved against the process's working directory, so the test moves
    // into its own root for the call. It moves back right afterwards, since other tests share the
    // process.
    fs::current_path(scene.root.path());
    const auto receipt = export_local(scene.source, scene.saves / "out.sav", scene.prepared(), "backups");
    fs::current_path(previous);

    EXPECT_TRUE(receipt.backup_path.is_absolute());
    // Inspected after the working directory has changed back, so this works only if the stored
    // paths do not depend on where the export ran.
    const auto record = inspect_backup(derived_journal_path(receipt.backup_path));
    EXPECT_EQ(record.status, BackupStatus::verified);
    EXPECT_EQ(read_bytes(record.backup_path), scene.original);
}

TEST(ExportLocal, ScopSourceGetsSavBackup) {
    // The backup takes its stem from the source but not its extension: all.scop gives a name
    // starting with "all_" and ending in .sav.
    StorageScene scene;
    const auto source = scene.saves / "all.scop";
    write_file(source, scene.original);
    const auto receipt = export_local(source, scene.saves / "out.scop",
                                      prepared_edit(source, scene.original, scene.edited), scene.backups);
    const auto name = receipt.backup_path.filename().string();
    EXPECT_TRUE(starts_with(name, "all_")) << name;
    EXPECT_EQ(receipt.backup_path.extension(), ".sav");
}

TEST(ExportLocal, RefusalsBeforeAnyBackup) {
    StorageScene scene;
    write_file(scene.saves / "taken.sav", bytes_of("someone else's"));
    // The link's target does not exist, so a check that follows links would call the name free.
    // The export must still treat it as taken.
    fs::create_symlink(scene.saves / "nowhere.sav", scene.saves / "dangling.sav");
    fs::create_directory_symlink(scene.saves, scene.root.path() / "alias");
    const auto prepared = scene.prepared();
    // Matches the source in locator and digest and differs only in its kind, so nothing but the
    // kind check can refuse it.
    const auto cloud = PreparedEdit(
        EditPlan(SourceRef("cloud", scene.source.string(), sha256_hex(scene.original))), scene.edited);
    const auto other = prepared_edit(scene.saves / "Other.sav", scene.original, scene.edited);

    struct Case {
        const char* name;
        std::function<void()> run;
        std::string message;
    };
    // Each case breaks one condition, so its message identifies the check that refused it. The
    // three spellings of the source (direct, through the alias and with dots) give the same
    // refusal, which means the comparison looks at the file reached and not at the text of the
    // path.
    const std::vector<Case> cases = {
        {"cloud source",
         [&] { (void)export_local(scene.source, scene.saves / "o.sav", cloud, scene.backups); },
         "Локальный export требует source kind=local"},
        {"other locator",
         [&] { (void)export_local(scene.source, scene.saves / "o.sav", other, scene.backups); },
         "Путь export не совпадает с source locator из edit plan"},
        {"output is source", [&] { (void)export_local(scene.source, scene.source, prepared, scene.backups); },
         "Output не может совпадать с исходным сейвом"},
        {"output is source through a link",
         [&] {
             (void)export_local(scene.source, scene.root.path() / "alias" / "QuickSave.sav", prepared,
                                scene.backups);
         },
         "Output не может совпадать с исходным сейвом"},
        {"output is source spelled with dots",
         [&] {
             (void)export_local(scene.source, scene.saves / ".." / "saves" / "QuickSave.sav", prepared,
                                scene.backups);
         },
         "Output не может совпадать с исходным сейвом"},
        {"existing output",
         [&] { (void)export_local(scene.source, scene.saves / "taken.sav", prepared, scene.backups); },
         "Output уже существует: " + (scene.saves / "taken.sav").string()},
        {"dangling link output",
         [&] { (void)export_local(scene.source, scene.saves / "dangling.sav", prepared, scene.backups); },
         "Output уже существует: " + (scene.saves / "dangling.sav").string()},
        {"missing output directory",
         [&] { (void)export_local(scene.source, scene.saves / "no" / "o.sav", prepared, scene.backups); },
         "Папка output не существует: " + (scene.saves / "no").string()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(save_error(c.run), c.message) << c.name;
    }
    // One check after the loop covers the whole table: a backup folder created by any case would
    // still be here.
    EXPECT_FALSE(fs::exists(scene.backups));
    EXPECT_EQ(read_bytes(scene.saves / "taken.sav"), bytes_of("someone else's"));
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(fs::exists(scene.saves / "nowhere.sav"));
}

TEST(ExportLocal, SourceChangedAfterAnalysisLeavesNothing) {
    StorageScene scene;
    // Prepared before the source is overwritten, so the plan still carries the digest of the
    // original bytes, which the message reports as expected.
    const auto prepared = scene.prepared();
    write_file(scene.source, bytes_of("the game saved again"));
    const auto output = scene.saves / "o.sav";
    EXPECT_EQ(save_error([&] { (void)export_local(scene.source, output, prepared, scene.backups); }),
              "Источник изменился после анализа: SHA256 expected=" + sha256_hex(scene.original) +
                  " actual=" + sha256_hex(bytes_of("the game saved again")));
    EXPECT_FALSE(fs::exists(output));
    // The check covers backup files alone and makes no demand on the folder itself.
    EXPECT_TRUE(files_ending(scene.backups, ".sav").empty());
}

// Prepared bytes that do not hash to their digest are refused before anything is written, and that
// refusal comes first even when the source has changed too or can no longer be read.
TEST(ExportLocal, PreparedBytesThatAreNotTheirDigestComeFirst) {
    const auto output_of = [](const StorageScene& scene) { return scene.saves / "o.sav"; };
    // The lambdas capture nothing, so they convert to plain function pointers, and each receives
    // the scene it has to alter.
    const struct {
        const char* what;
        void (*spoil_source)(const StorageScene&);
    } cases[] = {
        {"the source as analysed", [](const StorageScene&) {}},
        {"the source changed",
         [](const StorageScene& scene) { write_file(scene.source, bytes_of("again")); }},
        {"the source gone", [](const StorageScene& scene) { fs::remove(scene.source); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StorageScene scene;
        const PreparedEdit genuine = scene.prepared();
        // Passes a digest explicitly: the bytes are the edited ones but the digest is that of the
        // original, so the two disagree whatever state the source is in.
        const PreparedEdit spoilt(genuine.plan(), scene.edited, sha256_hex(scene.original));
        // Runs after both edits are built, so the source changes only in the eyes of the export.
        c.spoil_source(scene);
        EXPECT_EQ(
            save_error([&] { (void)export_local(scene.source, output_of(scene), spoilt, scene.backups); }),
            "Prepared output SHA256 не совпадает с bytes: expected=" + sha256_hex(scene.original) +
                " actual=" + sha256_hex(scene.edited));
        EXPECT_FALSE(fs::exists(output_of(scene)));
        // Also holds when the source is intact, so the digest is checked before the backup folder
        // is made.
        EXPECT_FALSE(fs::exists(scene.backups));
    }
}

TEST(ExportLocal, SourceChangedBeforePublicationKeepsARestorableBackup) {
    StorageScene scene;
    const auto changed = bytes_of("changed while writing");
    // The first read delivers the analysed bytes, which go into the backup. The second is the
    // check just before publication, and the hook changes the source right ahead of it.
    OpenHook ops(scene.source, 2, [&] { write_file(scene.source, changed); });
    const auto output = scene.saves / "o.sav";
    EXPECT_EQ(
        save_error([&] { (void)export_local(scene.source, output, scene.prepared(), scene.backups, ops); }),
        "Источник изменился перед публикацией: SHA256 expected=" + sha256_hex(scene.original) +
            " actual=" + sha256_hex(changed));
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
    // The backup is kept although the export failed, and it holds the bytes from before the
    // change, which may now exist nowhere else.
    const auto backups = files_ending(scene.backups, "_ORIGINAL.sav");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read_bytes(backups[0]), scene.original);
    const auto journal = fs::path(backups[0]).replace_extension(".json");
    // The journal says how the operation ended while inspect_backup judges the backup's bytes, so
    // "aborted" and verified do not contradict each other.
    EXPECT_EQ(read_json(journal)["status"], "aborted") << "nothing was published";
    EXPECT_EQ(inspect_backup(journal).status, BackupStatus::verified) << "and the backup is restorable";
}

// A file system without hard links, as far as publication can tell.
class NoHardLinks : public PosixFileOps {
  public:
    // EPERM is what link reports on a file system without hard links. Everything else still goes
    // through the real operations, so the export gets as far as publication.
    void link(const fs::path&, const fs::path& to) override {
        throw std::system_error(EPERM, std::generic_category(), to.string());
    }
};

TEST(ExportLocal, NoHardLinksFailsAtPublicationWithoutLeftovers) {
    StorageScene scene;
    NoHardLinks ops;
    const auto output = scene.saves / "o.sav";
    // The failure has to reach the caller: the export does not fall back to another way of putting
    // the output in place.
    const auto message =
        save_error([&] { (void)export_local(scene.source, output, scene.prepared(), scene.backups, ops); });
    EXPECT_TRUE(starts_with(message, "Атомарная публикация output не удалась: ")) << message;
    // The system's reason must be part of the message, not just the general sentence in front of
    // it.
    EXPECT_NE(message.find(std::strerror(EPERM)), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
}

TEST(ReplaceLocal, ReplacesSourceAtomicallyWithBackup) {
    StorageScene scene;
    const auto receipt = replace_local(scene.source, scene.prepared(), scene.backups);
    // Output and source are the same path here, so after success the original bytes are left only
    // in the backup.
    EXPECT_EQ(receipt.output_path, scene.source);
    EXPECT_EQ(read_bytes(scene.source), scene.edited);
    EXPECT_EQ(receipt.output_sha256, sha256_hex(scene.edited));
    EXPECT_EQ(read_bytes(receipt.backup_path), scene.original);
    const auto journal = read_json(fs::path(receipt.backup_path).replace_extension(".json"));
    EXPECT_EQ(journal["status"], "verified");
    EXPECT_EQ(journal["operation"]["mode"], "replace");
    EXPECT_EQ(journal["output_path"], scene.source.string());
    EXPECT_EQ(journal["source_path"], scene.source.string());
    EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
}

TEST(ReplaceLocal, Refusals) {
    StorageScene scene;
    const auto link = scene.saves / "link.sav";
    // The link leads to a good save and its plan names the link itself, so the locator check
    // passes and the refusal rests on the symlink alone.
    fs::create_symlink(scene.source, link);
    fs::create_directory(scene.saves / "dir.sav");
    const auto missing = scene.saves / "missing.sav";

    struct Case {
        const char* name;
        fs::path source;
        PreparedEdit prepared;
        std::string message;
    };
    // The plans are built to fail at one check each. In the last case the plan expects the digest
    // of "analysed" while the file still holds the original bytes, so the digests differ without
    // the source being touched.
    const std::vector<Case> cases = {
        {"cloud", scene.source,
         PreparedEdit(EditPlan(SourceRef("cloud", scene.source.string(), sha256_hex(scene.original))),
                      scene.edited),
         "Запись в локальный сейв требует source kind=local"},
        {"other locator", scene.source, prepared_edit(missing, scene.original, scene.edited),
         "Путь записи не совпадает с source locator из edit plan"},
        {"symlink", link, prepared_edit(link, scene.original, scene.edited),
         "Запись в symlink-сейв запрещена"},
        {"directory", scene.saves / "dir.sav",
         prepared_edit(scene.saves / "dir.sav", scene.original, scene.edited),
         "Исходный сейв не найден или не является файлом: " + (scene.saves / "dir.sav").string()},
        {"missing", missing, prepared_edit(missing, scene.original, scene.edited),
         "Исходный сейв не найден или не является файлом: " + missing.string()},
        {"changed", scene.source, prepared_edit(scene.source, bytes_of("analysed"), scene.edited),
         "Источник изменился после анализа: SHA256 expected=" + sha256_hex(bytes_of("analysed")) +
             " actual=" + sha256_hex(scene.original)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(save_error([&] { (void)replace_local(c.source, c.prepared, scene.backups); }), c.message)
            << c.name;
    }
    EXPECT_EQ(read_bytes(scene.source), scene.original);
    // An atomic replacement by rename would swap the link itself for a regular file, so the link
    // must still be one.
    EXPECT_TRUE(fs::is_symlink(link));
    // Holds for the changed source too, so its digest is compared before the backup folder is
    // created.
    EXPECT_FALSE(fs::exists(scene.backups));
}

// The matching export test fires on the second open; here it is the third, because taking the lock
// opens the source for reading as well. If the number of opens changes, this count has to change
// with it.
TEST(ReplaceLocal, SourceChangedBeforeReplacementIsKept) {
    StorageScene scene;
    const auto changed = bytes_of("the game saved meanwhile");
    // The lock, the first read, then the read just before the replacement.
    OpenHook ops(scene.source, 3, [&] { write_file(scene.source, changed); });
    EXPECT_EQ(save_error([&] { (void)replace_local(scene.source, scene.prepared(), scene.backups, ops); }),
              "Источник изменился перед атомарной заменой: SHA256 expected=" + sha256_hex(scene.original) +
                  " actual=" + sha256_hex(changed));
    // The newer save wins: the edit is given up and the bytes written meanwhile stay in place.
    EXPECT_EQ(read_bytes(scene.source), changed);
    EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
}

}  // namespace
}  // namespace tarvelle::test
