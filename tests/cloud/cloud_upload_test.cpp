/*
 * Drives upload_cloud against an in-memory transport and judges it by the receipt, the files left
 * on disk, the stages reported and the calls the transport counted. A successful upload reads the
 * remote file afresh, writes a backup and an edited recovery file, then writes, syncs, waits for
 * persistence and reads back. A failure before the write throws CloudTransactionError and leaves
 * the remote file alone; from the write on, a failure comes back as an "uncertain" receipt. The
 * fixture seeds the remote file with the bytes the default edit was analysed from, and loop tests
 * build a new transport where faults must not carry over. A separate table pins how backup names
 * are derived from remote names.
 */
#include "core/cloud/cloud_upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "tests/support/memory_cloud_transport.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::CloudCall;
using test::CloudFault;
using test::MemoryCloudTransport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string REMOTE = "Stalker2/Saved/STEAM/SaveGames/Data/Slot1.sav";
const Bytes OLD_BYTES = {'o', 'l', 'd', ' ', 's', 'a', 'v', 'e'};
const Bytes NEW_BYTES = {'n', 'e', 'w', ' ', 's', 'a', 'v', 'e'};  // same size: a money edit
// Content that matches neither the analysed save nor the edited one, so its digest can stand for a
// changed cloud file or for a wrong label.
const Bytes LONGER_BYTES = {'l', 'o', 'n', 'g', 'e', 'r', ' ', 's', 'a', 'v', 'e'};

// The stream-buffer iterator copies raw characters; a formatted one would skip the space in "old
// save". A file that cannot be opened reads as empty, so a missing artifact shows up as a content
// mismatch.
Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The source digest is taken from the analysed bytes, and the upload compares it with its fresh
// read. With the defaults it agrees with what the fixture seeds, so that check passes unless a
// test changes the remote file.
PreparedEdit cloud_edit(const Bytes& analysed = OLD_BYTES, const Bytes& output = NEW_BYTES,
                        const std::string& remote = REMOTE) {
    return PreparedEdit(EditPlan(SourceRef("cloud", remote, sha256_hex(analysed)), {.money = 1}), output);
}

// A missing directory gives an empty list, where directory_iterator would throw. Iteration order
// is unspecified, so callers must compare without regard to order.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    if (fs::exists(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            out.push_back(entry.path());
        }
    }
    return out;
}

class UploadCloudTest : public ::testing::Test {
  protected:
    UploadCloudTest() { cloud_.put(REMOTE, OLD_BYTES); }

    // Stages are appended to the fixture's list and are not reset by a new upload, so a test that
    // uploads in a loop has to clear stages_ first. The callback captures the fixture and must not
    // outlive it.
    CloudUploadOptions recording(double timeout = DEFAULT_PERSISTED_TIMEOUT) {
        return {.persisted_timeout = timeout,
                .on_stage = [this](const std::string& s) { stages_.push_back(s); }};
    }

    // Holds for uploads of the default edit only: the backup must carry the bytes from before the
    // edit, the recovery file those after it.
    void expect_artifacts(const CloudReceipt& receipt) const {
        EXPECT_EQ(receipt.backup_path().parent_path(), backups_);
        EXPECT_EQ(read_all(receipt.backup_path()), OLD_BYTES);
        EXPECT_EQ(read_all(receipt.recovery_path()), NEW_BYTES);
        for (const auto& path : {receipt.backup_path(), receipt.recovery_path()}) {
            // The mask keeps the nine rwx bits (0777). What remains must be exactly 0600, so any
            // access for group or others fails the check.
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write)
                << path;
        }
    }

    test::TempDir temp_;
    // Neither "cloud" nor "backups" exists at the start, so the upload has to create both levels.
    // The path is built from temp_, which must therefore stay declared above it.
    fs::path backups_ = temp_.path() / "cloud" / "backups";
    MemoryCloudTransport cloud_;
    std::vector<std::string> stages_;
};

TEST_F(UploadCloudTest, VerifiedAfterEveryConfirmationWithBothRecoveryFiles) {
    const auto prepared = cloud_edit();
    // 180 differs from the default of 120, so finding it in the recorded wait proves that the
    // caller's value was passed on.
    const auto receipt = upload_cloud(cloud_, prepared, backups_, recording(180));

    EXPECT_EQ(receipt.status(), "verified");
    EXPECT_EQ(receipt.reason(), std::nullopt);
    EXPECT_EQ(receipt.remote_path(), REMOTE);
    EXPECT_EQ(receipt.output_sha256(), sha256_hex(NEW_BYTES));
    EXPECT_EQ(cloud_.file(REMOTE), NEW_BYTES);
    EXPECT_THAT(stages_, ElementsAre("fresh_read", "backup_created", "recovery_created", "write_sent",
                                     "sync_requested", "persisted", "readback_verified"));
    expect_artifacts(receipt);

    // Both names share "{stem}_{stamp}_{token}": a stamp like
    // 20241201T101530123456Z, 32 hex digits.
    const auto name = receipt.backup_path().filename().string();
    // 6 + 22 + 1 + 32 + 13 = 74 characters. This is an ASSERT because the fixed positions used
    // below are meaningful only at that length.
    ASSERT_EQ(name.size(), std::string("Slot1_").size() + 22 + 1 + 32 + std::string("_ORIGINAL.sav").size());
    EXPECT_EQ(name.substr(0, 6), "Slot1_");
    // The stamp starts at index 6: eight date digits, then 'T' at 14, and as its 22nd character
    // 'Z' at 27.
    EXPECT_EQ(name[6 + 8], 'T');
    EXPECT_EQ(name[6 + 21], 'Z');
    // The token starts at 6 + 22 + 1 = 29. The first character that is not a lowercase hex digit
    // must be the underscore at 61, which makes the token exactly 32 digits long.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6 + 23), 6 + 23 + 32);
    // Cutting the 12 characters of "ORIGINAL.sav" keeps everything up to the last underscore, so
    // the two files of one upload can be matched by their stamp and token.
    EXPECT_EQ(receipt.recovery_path().filename().string(),
              name.substr(0, name.size() - std::string("ORIGINAL.sav").size()) + "EDITED.sav");

    const auto calls = cloud_.calls();
    // Fresh read, write, sync, wait and read-back, in that order, which puts the wait at index 3.
    // The size is asserted first so that the index is valid.
    ASSERT_EQ(calls.size(), 5U);
    EXPECT_EQ(calls[3].call, CloudCall::wait_persisted);
    EXPECT_EQ(calls[3].filename, REMOTE);
    EXPECT_EQ(calls[3].expected_size, NEW_BYTES.size());
    EXPECT_EQ(calls[3].timeout, 180.0);
    // The upload leaves the persistence check to wait_persisted and makes no listing of its own.
    EXPECT_EQ(cloud_.count(CloudCall::list_files), 0);
}

// The options argument is left out altogether, so the value comes from the defaults of
// upload_cloud and not from recording().
TEST_F(UploadCloudTest, DefaultPersistedTimeoutIs120Seconds) {
    (void)upload_cloud(cloud_, cloud_edit(), backups_);
    const auto calls = cloud_.calls();
    ASSERT_EQ(calls.size(), 5U);
    EXPECT_EQ(calls[3].timeout, 120.0);
}

TEST_F(UploadCloudTest, RecoveryFilesExistBeforeTheWriteIsRequested) {
    bool checked = false;
    // The hook runs inside the transport call, so it sees the disk and the remote file as they are
    // at the moment the write is requested.
    cloud_.on_call([&](CloudCall call) {
        if (call != CloudCall::write_file) {
            return;
        }
        checked = true;
        std::vector<Bytes> contents;
        for (const auto& path : entries(backups_)) {
            contents.push_back(read_all(path));
        }
        EXPECT_THAT(contents, ::testing::UnorderedElementsAre(OLD_BYTES, NEW_BYTES));
        // The remote still holds the old bytes here, which shows that the hook fires before the
        // write takes effect.
        EXPECT_EQ(cloud_.file(REMOTE), OLD_BYTES);
    });
    EXPECT_EQ(upload_cloud(cloud_, cloud_edit(), backups_).status(), "verified");
    // Without this flag the test would pass even if the hook never saw a write.
    EXPECT_TRUE(checked);
}

TEST_F(UploadCloudTest, FailuresBeforeTheWriteRaiseAndLeaveTheCloudUntouched) {
    struct Case {
        const char* name;
        std::function<void(MemoryCloudTransport&)> setup;
        PreparedEdit prepared;
        std::string message;
        int reads;
    };
    const PreparedEdit local(EditPlan(SourceRef("local", "/saves/Slot1.sav", sha256_hex(OLD_BYTES))),
                             NEW_BYTES);
    const std::string wrong_digest = sha256_hex(LONGER_BYTES);
    // The third argument states the output digest. It belongs to LONGER_BYTES while the output is
    // NEW_BYTES, so the edit contradicts itself.
    const PreparedEdit mislabelled(EditPlan(SourceRef("cloud", REMOTE, sha256_hex(OLD_BYTES)), {.money = 1}),
                                   NEW_BYTES, wrong_digest);
    // The last column is the number of reads. The plan's kind and the output digest are checked
    // before any contact with the cloud (0); the other cases fail at or just after the fresh read
    // (1).
    const std::vector<Case> cases = {
        {"local plan", {}, local, "Cloud upload требует source kind=cloud", 0},
        {"prepared bytes are not what their digest says",
         {},
         mislabelled,
         "Prepared output SHA256 не совпадает с bytes: expected=" + wrong_digest +
             " actual=" + sha256_hex(NEW_BYTES),
         0},
        {"fresh read fails", [](auto& c) { c.fault(CloudCall::read_file, CloudFault::fail); }, cloud_edit(),
         "ReadFile до WriteFile не удался: ReadFile failed (injected)", 1},
        {"fresh read times out", [](auto& c) { c.fault(CloudCall::read_file, CloudFault::time_out); },
         cloud_edit(), "ReadFile до WriteFile не удался: ReadFile timed out", 1},
        {"cloud changed since analysis", [](auto& c) { c.put(REMOTE, LONGER_BYTES); }, cloud_edit(),
         "Cloud source изменился после анализа: SHA256 expected=" + sha256_hex(OLD_BYTES) +
             " actual=" + sha256_hex(LONGER_BYTES),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCloudTransport cloud;
        cloud.put(REMOTE, OLD_BYTES);
        // Cases without a setup hold an empty std::function, and calling that would throw
        // std::bad_function_call.
        if (c.setup) {
            c.setup(cloud);
        }
        stages_.clear();
        // An exception of any other type escapes this handler and fails the test, so the type is
        // checked along with the message.
        try {
            (void)upload_cloud(cloud, c.prepared, backups_, recording());
            ADD_FAILURE() << "no failure";
        } catch (const CloudTransactionError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(cloud.count(CloudCall::read_file), c.reads);
        EXPECT_EQ(cloud.count(CloudCall::write_file), 0);
        EXPECT_FALSE(fs::exists(backups_)) << "no artifact before the fresh read is checked";
    }
}

TEST_F(UploadCloudTest, AnExistingArtifactNameStopsBeforeTheWrite) {
    const std::string prefix = "Slot1_20250101T000000000000Z_00000000000000000000000000000000";
    // The seam replaces the varying stamp and token with a fixed prefix, so the test can occupy an
    // artifact name before the upload asks for it. The prefix is captured by reference and must
    // outlive the seam.
    const detail::CloudUploadSeams seams{.artifact_prefix = [&](const std::string& stem) {
        EXPECT_EQ(stem, "Slot1");
        return prefix;
    }};
    // With the first name taken the upload stops at the backup; with the second it has already
    // written the backup and stops at the recovery file.
    for (const auto* taken : {"_ORIGINAL.sav", "_EDITED.sav"}) {
        SCOPED_TRACE(taken);
        // The "keep" file of the first round would otherwise block the backup in the second, which
        // has to get as far as the recovery file.
        fs::remove_all(backups_);
        fs::create_directories(backups_);
        const Bytes foreign = {'k', 'e', 'e', 'p'};
        // The temporary stream closes at the end of the statement, so the four bytes are on disk
        // before the upload starts.
        std::ofstream(backups_ / (prefix + taken), std::ios::binary).write("keep", 4);

        try {
            (void)detail::upload_cloud(cloud_, cloud_edit(), backups_, {}, seams);
            ADD_FAILURE() << "no failure";
        } catch (const CloudTransactionError& error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith(std::string(taken) == "_ORIGINAL.sav"
                                                                ? "Не удалось создать cloud backup: "
                                                                : "Не удалось создать edited recovery: "));
        }
        EXPECT_EQ(read_all(backups_ / (prefix + taken)), foreign) << "never overwritten";
        EXPECT_EQ(cloud_.count(CloudCall::write_file), 0);
        EXPECT_EQ(cloud_.file(REMOTE), OLD_BYTES);
    }
    // The ORIGINAL written before the EDITED name was found taken stays on disk.
    EXPECT_EQ(read_all(backups_ / (prefix + "_ORIGINAL.sav")), OLD_BYTES);
}

TEST_F(UploadCloudTest, AnUnusableBackupDirectoryStopsBeforeTheWrite) {
    // backups_ lies below "cloud", and a regular file of that name makes it impossible to create
    // the directory.
    std::ofstream(temp_.path() / "cloud") << "a file where the directory should be";
    try {
        (void)upload_cloud(cloud_, cloud_edit(), backups_);
        ADD_FAILURE() << "no failure";
    } catch (const CloudTransactionError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith("Не удалось подготовить backup directory: "));
    }
    EXPECT_EQ(cloud_.count(CloudCall::write_file), 0);
}

TEST_F(UploadCloudTest, EveryFailureAfterTheWriteIsAnUncertainReceiptWithoutRetry) {
    struct Case {
        const char* name;
        std::function<void(MemoryCloudTransport&)> setup;
        std::string reason;
        std::size_t stages;  // reported before the failure
        int reads;
    };
    // read_file serves both the fresh read and the read-back, so the read-back cases aim at the
    // second read. A fault in the first one would throw and give no receipt.
    const std::vector<Case> cases = {
        {"write fails", [](auto& c) { c.fault(CloudCall::write_file, CloudFault::fail); },
         "WriteFile result uncertain after request: WriteFile failed (injected)", 3, 1},
        {"write times out", [](auto& c) { c.fault(CloudCall::write_file, CloudFault::time_out); },
         "WriteFile result uncertain after request: WriteFile timed out", 3, 1},
        {"sync fails", [](auto& c) { c.fault(CloudCall::sync, CloudFault::fail); },
         "SyncCloudFiles failed after WriteFile; result uncertain: "
         "SyncCloudFiles failed (injected)",
         4, 1},
        {"persisted check fails", [](auto& c) { c.fault(CloudCall::wait_persisted, CloudFault::fail); },
         "persisted=true check failed after WriteFile; result uncertain: "
         "WaitPersisted failed (injected)",
         5, 1},
        {"persisted not seen in time",
         [](auto& c) { c.fault(CloudCall::wait_persisted, CloudFault::time_out); },
         "persisted=true не подтверждён после WriteFile; результат uncertain", 5, 1},
        {"listed with the wrong size", [](auto& c) { c.lie_listed_size(1); },
         "persisted=true не подтверждён после WriteFile; результат uncertain", 5, 1},
        {"listed but not persisted", [](auto& c) { c.never_persist(); },
         "persisted=true не подтверждён после WriteFile; результат uncertain", 5, 1},
        {"read-back fails", [](auto& c) { c.fault(CloudCall::read_file, CloudFault::fail, 2); },
         "ReadFile read-back failed after WriteFile; result uncertain: ReadFile "
         "failed (injected)",
         6, 2},
        {"read-back returns the old bytes", [](auto& c) { c.lie_read(2, OLD_BYTES); },
         "cloud read-back SHA mismatch after WriteFile; result uncertain", 6, 2},
        {"write acknowledged but lost", [](auto& c) { c.drop_writes(); },
         "cloud read-back SHA mismatch after WriteFile; result uncertain", 6, 2},
    };
    // "readback_verified" is left out because no uncertain upload may get that far.
    const std::vector<std::string> all = {"fresh_read", "backup_created", "recovery_created",
                                          "write_sent", "sync_requested", "persisted"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCloudTransport cloud;
        cloud.put(REMOTE, OLD_BYTES);
        c.setup(cloud);
        stages_.clear();

        // There is no try block on purpose: once the write has been requested the remote state is
        // in doubt, so the outcome has to arrive as a receipt, and an exception would fail the
        // test.
        const auto receipt = upload_cloud(cloud, cloud_edit(), backups_, recording());

        EXPECT_EQ(receipt.status(), "uncertain");
        EXPECT_EQ(receipt.reason(), c.reason);
        EXPECT_EQ(receipt.remote_path(), REMOTE);
        EXPECT_EQ(receipt.output_sha256(), sha256_hex(NEW_BYTES));
        expect_artifacts(receipt);
        // The count cuts a prefix of the list. A failed write has 3: fresh_read, backup_created
        // and recovery_created, so "write_sent" is reported only after the write call has
        // returned.
        EXPECT_EQ(stages_, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.stages)));
        EXPECT_EQ(cloud.count(CloudCall::write_file), 1) << "never retried";
        // These are upper bounds because one table covers all the failure points; an upload that
        // stops at the write does not need to reach sync or the wait.
        EXPECT_LE(cloud.count(CloudCall::sync), 1);
        EXPECT_LE(cloud.count(CloudCall::wait_persisted), 1);
        EXPECT_EQ(cloud.count(CloudCall::read_file), c.reads);
    }
}

TEST_F(UploadCloudTest, AStageCallbackThatThrowsChangesNothing) {
    int calls = 0;
    const CloudUploadOptions throwing{.on_stage = [&](const std::string&) {
        ++calls;
        throw std::runtime_error("display gone");
    }};
    const auto receipt = upload_cloud(cloud_, cloud_edit(), backups_, throwing);
    EXPECT_EQ(receipt.status(), "verified");
    // One call for each stage of a successful upload: an exception from the first report does not
    // silence the later ones.
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(cloud_.file(REMOTE), NEW_BYTES);

    MemoryCloudTransport failing;
    failing.put(REMOTE, OLD_BYTES);
    failing.fault(CloudCall::sync, CloudFault::fail);
    // The reason must name the failed sync; the callback's "display gone" must not take its place.
    const auto uncertain = upload_cloud(failing, cloud_edit(), backups_, throwing);
    EXPECT_EQ(uncertain.status(), "uncertain");
    EXPECT_THAT(*uncertain.reason(), HasSubstr("SyncCloudFiles failed"));
}

TEST(CloudBackupStemTest, DerivedFromTheCloudFileName) {
    const std::string long_name(200, 'a');
    // Ё and ё lie outside the contiguous А–я range in Unicode, so a plain range test for Cyrillic
    // letters would lose them.
    const std::string cyrillic = "Сохранение_Ёё";
    // Both slashes separate folders, a trailing one is ignored, and just the last extension is
    // dropped. Runs of unsuitable characters become one underscore, and dots and underscores are
    // trimmed at the ends: "__a  b..c__" gives "a_b..c". If nothing is left the stem is
    // "cloud-save". The literals with \x escapes are split because a following "1" or "b" would be
    // read as another hex digit.
    const struct {
        std::string remote;
        std::string stem;
    } cases[] = {
        {"profile\\Slot 1.sav", "Slot_1"},
        {"Stalker2/Saved/STEAM/SaveGames/Data/QuickSave.sav", "QuickSave"},
        {"Data/!!!.sav", "cloud-save"},
        {"Data/.._.sav", "cloud-save"},
        {"Data/Slot2.sav/", "Slot2"},
        {"", "cloud-save"},
        {"Data/" + long_name + ".sav", std::string(80, 'a')},
        {"Data/" + cyrillic + ".sav", cyrillic},
        {"Data/" +
             [] {
                 std::string s;
                 // "я" takes two bytes in UTF-8, so this name has 100 letters in 200 bytes. The
                 // expected 80 letters are 160 bytes: the limit counts characters, and a cut at 80
                 // bytes would leave 40.
                 for (int i = 0; i < 100; ++i) {
                     s += "я";
                 }
                 return s;
             }() +
             ".sav",
         [] {
             std::string s;
             for (int i = 0; i < 80; ++i) {
                 s += "я";
             }
             return s;
         }()},
        {"Data/save.v2.sav", "save.v2"},
        {"Data/__a  b..c__.sav", "a_b..c"},
        {"Data/Slot\xff\xfe"
         "1.sav",
         "Slot_1"},
        {"Data/a\xe6\x97\xa5\xe6\x9c\xac"
         "b.sav",
         "a_b"},
        {"Data/noextension", "noextension"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cloud_backup_stem(c.remote), c.stem) << c.remote;
    }
}

}  // namespace
}  // namespace tarvelle
