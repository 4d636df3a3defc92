// tarvelle-cli cloud: listing, downloading and uploading through the fake helper program and the
// fake libsteam_api, with the upload transaction's refusals and outcomes as exit codes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/base/bytes.hpp"
#include "core/base/digest.hpp"
#include "tests/support/fake_helper_dir.hpp"
#include "tests/support/fake_home.hpp"
#include "tests/support/process.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built tarvelle-cli as a child process and judges it from outside: exit code, JSON on
// stdout, error line on stderr, and what the fake helper stored or was asked. The fixture first
// puts a save worth 100 into the cloud slot and an edited one worth 999999 on disk, so a test can
// tell by content which side a file came from. Contents and faults are set on the helper before
// the run they are meant for. The last test swaps in a private bundle, where the library must
// answer and the helper must stay idle.
const std::string DATA = "Stalker2/Saved/STEAM/SaveGames/Data/";
const std::string SLOT = DATA + "Slot 1.sav";

// Reads in binary so no byte is translated. A file that cannot be opened yields empty Bytes
// instead of an error, so a missing file shows up as a content mismatch in the comparisons below.
Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed when the statement ends and a child
// process started next sees the whole file. The parent folder must already exist.
void write_bytes(const fs::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A folder that does not exist gives an empty list, so callers need no check of their own. Sorting
// is needed because directory_iterator yields entries in no fixed order.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CliCloudTest : public ::testing::Test {
  protected:
    // Runs after the member initialisers, so edited_path_ and both saves are ready here. The
    // slot's time, 1700000200, is the baseline that the listing test's newer entry has to beat.
    CliCloudTest() {
        helper_.put(SLOT, original_, 1700000200);
        write_bytes(edited_path_, edited_);
    }

    // No Steam install and no bundle library: the helper serves.
    test::ProcessResult cloud(std::vector<std::string> args, const fs::path& program = CLI) const {
        // Puts the subcommand in front, so {"list"} runs as "cloud list" and tests write just what
        // follows it.
        args.insert(args.begin(), "cloud");
        const auto decoder_dir = fs::path(TARVELLE_TEST_STANDIN_DECODER).parent_path().string();
        return test::run_process(program, args,
                                 {.environment = {{"LD_LIBRARY_PATH", decoder_dir},
                                                  {"HOME", home_.home().string()},
                                                  {"XDG_DATA_HOME", std::nullopt},
                                                  {"STEAM_DIR", std::nullopt},
                                                  {"STALKER2_STEAM_HELPER", helper_.program().string()}}});
    }

    // Passes when the first newline is also the last character: "a\n" has it at 1 with size 2,
    // while "a\nb\n" has it at 1 with size 4 and fails. The emptiness check is not redundant: for
    // an empty string find gives npos and size() - 1 wraps to the same value, so the second check
    // alone would pass.
    static void expect_one_error_line(const test::ProcessResult& result) {
        EXPECT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }

    // Looks for the quoted method name in the raw request lines. It reports that a write was asked
    // for, whether or not the helper carried it out.
    [[nodiscard]] bool wrote() const {
        const auto requests = helper_.requests();
        return std::any_of(requests.begin(), requests.end(), [](const auto& request) {
            return request.line.find("\"WriteFile\"") != std::string::npos;
        });
    }

    // Static, because cloud() uses it as a default argument and a non-static member cannot serve
    // there.
    inline static const fs::path CLI = fs::path(TARVELLE_TEST_BUNDLE_DIR) / "tarvelle-cli";
    test::FakeHome home_;
    test::FakeHelperDir helper_;
    Bytes original_ = test::S2SaveBuilder().money(100).file();
    Bytes edited_ = test::S2SaveBuilder().money(999999).file();
    // Built from home_, so home_ must stay declared above: members are initialised in declaration
    // order.
    fs::path edited_path_ = home_.base() / "edited.sav";
    // The fixture does not create this folder; it is just handed to put as --backup-dir.
    fs::path backups_ = home_.base() / "backups";
};

TEST_F(CliCloudTest, ListsTheSavesBelowTheDataFolderNewestFirst) {
    // The upper-case extension must count as a save too.
    helper_.put(DATA + "Newer.SAV", Bytes(7, 1), 1700000900);
    // Both decoys carry later times than Newer.SAV. This one has the right extension but sits one
    // level above the Data folder, and notes.json is in the folder with the wrong extension, so
    // either one slipping through would also disturb the order.
    helper_.put("Stalker2/Saved/STEAM/SaveGames/Config.sav", Bytes(3, 1), 1700000950);
    helper_.put(DATA + "notes.json", Bytes(3, 1), 1700000990);
    const auto result = cloud({"list"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto files = json::parse(result.out);
    // The slot from the fixture plus Newer.SAV. A fatal check, since the lines below index the
    // array.
    ASSERT_EQ(files.size(), 2U) << files.dump();
    EXPECT_EQ(files[0]["name"], DATA + "Newer.SAV");
    EXPECT_EQ(files[0]["size"], 7);
    EXPECT_EQ(files[0]["timestamp"], 1700000900);
    EXPECT_EQ(files[1]["name"], SLOT);
    EXPECT_EQ(files[1]["size"], original_.size());
    EXPECT_EQ(files[1]["persisted"], true);
}

TEST_F(CliCloudTest, GetWritesANewFileAndNeverOverwritesOne) {
    const auto out = home_.base() / "slot.sav";
    const auto result = cloud({"get", SLOT, "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto document = json::parse(result.out);
    EXPECT_EQ(file_bytes(out), original_);
    EXPECT_EQ(document["sha256"], sha256_hex(original_));
    EXPECT_EQ(document["out"], out.string());

    // The cloud copy changes before the second get, so an overwrite would leave edited_ in the
    // output and the comparison with original_ below would notice it.
    helper_.put(SLOT, edited_, 1700000300);
    const auto again = cloud({"get", SLOT, "--out", out.string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "SaveError: Output уже существует: " + out.string() + "\n");
    EXPECT_EQ(file_bytes(out), original_);

    // The helper prints two lines and then crashes during the read. Two lines matter: if they were
    // passed on as they are, the error would span several lines and fail the one-line check.
    helper_.configure({{"faults", {{"ReadFile", {{"stderr", {"disk one", "disk two"}}, {"crash", true}}}}}});
    const auto failed = home_.base() / "failed.sav";
    const auto crashed = cloud({"get", SLOT, "--out", failed.string()});
    EXPECT_EQ(crashed.exit_code, 1);
    expect_one_error_line(crashed);
    EXPECT_THAT(crashed.err, HasSubstr("SteamCloudError: "));
    EXPECT_FALSE(fs::exists(failed));
    // Looks for the output's stem instead of its full name, so a partial or temporary file named
    // after it is caught as well.
    for (const auto& entry : files_in(home_.base())) {
        EXPECT_THAT(entry.filename().string(), Not(HasSubstr("failed"))) << "nothing left beside the output";
    }
}

TEST_F(CliCloudTest, PutUploadsThroughTheTransactionAndVerifies) {
    // The expected digest is that of the save now in the cloud, the one about to be replaced, not
    // of the file being uploaded.
    const auto result = cloud({"put", edited_path_.string(), SLOT, "--expect-sha256", sha256_hex(original_),
                               "--backup-dir", backups_.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto receipt = json::parse(result.out);
    EXPECT_EQ(receipt["status"], "verified");
    EXPECT_EQ(receipt["format_id"], "stalker2");
    EXPECT_EQ(helper_.stored(SLOT), edited_);
    // The two files have opposite roles: the backup holds what the slot contained before, the
    // recovery copy holds what was sent.
    EXPECT_EQ(file_bytes(receipt["backup_path"].get<std::string>()), original_);
    EXPECT_EQ(file_bytes(receipt["recovery_path"].get<std::string>()), edited_);
    // The blank in "Slot 1.sav" becomes an underscore in the backup's file name.
    EXPECT_THAT(receipt["backup_path"].get<std::string>(), HasSubstr("/Slot_1_"));
}

TEST_F(CliCloudTest, PutRefusesBeforeAnyWrite) {
    const auto garbage = home_.base() / "garbage.sav";
    write_bytes(garbage, Bytes(4096, 0x5A));
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    // Exit code 1 marks a refusal over the file or the cloud's state, 2 a malformed argument. The
    // third case passes the digest of edited_ while the slot holds original_; the last one,
    // "12ab", is valid hexadecimal but has 4 digits instead of 64.
    const std::vector<Case> cases = {
        {{garbage.string(), SLOT}, 1, "garbage.sav"},
        {{edited_path_.string(), DATA + "Missing.sav"}, 1, "put заменяет только существующий cloud save"},
        {{edited_path_.string(), SLOT, "--expect-sha256", sha256_hex(edited_)},
         1,
         "Cloud source изменился после анализа: SHA256 expected=" + sha256_hex(edited_)},
        {{edited_path_.string(), SLOT, "--expect-sha256", "12ab"},
         2,
         "--expect-sha256 needs 64 hexadecimal digits"},
    };
    for (const auto& test_case : cases) {
        auto args = test_case.args;
        args.insert(args.begin(), "put");
        args.insert(args.end(), {"--backup-dir", backups_.string()});
        const auto result = cloud(args);
        EXPECT_EQ(result.exit_code, test_case.exit_code) << test_case.message;
        expect_one_error_line(result);
        EXPECT_THAT(result.err, HasSubstr(test_case.message));
        // A refusal prints no receipt, unlike the failures after a write in the next test, which
        // do.
        EXPECT_EQ(result.out, "");
    }
    // Both checks are needed: comparing the store alone would miss a write that put the same bytes
    // back.
    EXPECT_FALSE(wrote());
    EXPECT_EQ(helper_.stored(SLOT), original_);
}

TEST_F(CliCloudTest, PutEndsUncertainOrProvenUnchangedAfterTheWrite) {
    // The write goes through but stores other bytes, so the read-back digest cannot match. That is
    // exit code 3, with the error on stderr and the receipt still on stdout.
    helper_.configure({{"corrupt_writes", true}});
    const auto corrupted = cloud({"put", edited_path_.string(), SLOT, "--backup-dir", backups_.string()});
    EXPECT_EQ(corrupted.exit_code, 3) << corrupted.err;
    expect_one_error_line(corrupted);
    EXPECT_THAT(corrupted.err, HasSubstr("cloud read-back SHA mismatch after WriteFile; result uncertain"));
    const auto receipt = json::parse(corrupted.out);
    EXPECT_EQ(receipt["status"], "uncertain");
    EXPECT_EQ(file_bytes(receipt["backup_path"].get<std::string>()), original_);
    EXPECT_EQ(file_bytes(receipt["recovery_path"].get<std::string>()), edited_);

    // The corrupted upload left other bytes in the slot. Without this reset the later comparison
    // with original_ would fail for the wrong reason.
    helper_.put(SLOT, original_, 1700000400);
    helper_.configure(
        {{"faults", {{"WriteFile", {{"stderr", {"quota one", "quota two"}}, {"crash", true}}}}}});
    const auto crashed = cloud({"put", edited_path_.string(), SLOT, "--backup-dir", backups_.string()});
    // The helper dies during WriteFile, yet the slot turns out to hold its old content, so the run
    // ends with 1 and not 3. The receipt's status stays "uncertain" all the same.
    EXPECT_EQ(crashed.exit_code, 1) << crashed.err;
    expect_one_error_line(crashed);
    EXPECT_THAT(crashed.err, HasSubstr("remote unchanged"));
    EXPECT_THAT(crashed.err, HasSubstr("WriteFile result uncertain after request: "));
    EXPECT_EQ(json::parse(crashed.out)["status"], "uncertain");
    EXPECT_EQ(helper_.stored(SLOT), original_);
    // Two uploads with a backup and a recovery copy each make 4, so the second run must not reuse
    // or remove the files of the first.
    EXPECT_EQ(files_in(backups_).size(), 4U) << "both uploads kept their two recovery files";
}

TEST_F(CliCloudTest, TheInProcessLibraryIsPreferredWhenTheBundleShipsIt) {
    // A private bundle whose vendor/ holds the fake library with its own remote storage.
    const auto bundle = home_.make_dir(home_.base() / "bundle");
    const fs::path built(TARVELLE_TEST_BUNDLE_DIR);
    // The program is copied and run from the new folder, which leaves the shared test bundle
    // without a vendor library for the other tests.
    fs::copy_file(built / "tarvelle-cli", bundle / "tarvelle-cli");
    fs::copy(built / "lib", bundle / "lib", fs::copy_options::recursive);
    fs::create_directories(bundle / "ui");
    const auto vendor = home_.make_dir(bundle / "vendor");
    fs::copy_file(TARVELLE_TEST_FAKE_STEAM_API_FULL, vendor / "libsteam_api.so");
    // DATA ends in a slash and SLOT is DATA plus the file name, so this creates exactly the folder
    // the save below goes into.
    fs::create_directories(vendor / "storage" / DATA);
    write_bytes(vendor / "storage" / SLOT, edited_);

    const auto result = cloud({"list"}, bundle / "tarvelle-cli");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto files = json::parse(result.out);
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0]["size"], edited_.size());
    // The empty request log shows that the helper was left out, and the library's own log that it
    // did the work. A missing calls.log reads as empty and fails too.
    EXPECT_THAT(helper_.requests(), ::testing::IsEmpty()) << "the helper was not started";
    EXPECT_THAT(file_bytes(vendor / "calls.log"), Not(::testing::IsEmpty()));
}

}  // namespace
}  // namespace tarvelle
