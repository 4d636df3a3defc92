// tarvelle-cli, run as a process from the built bundle, with the stand-in decoder on the loader path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/base/digest.hpp"
#include "tests/support/process.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the built command-line program through inspect, edit, backups and restore on a generated
// save, and judges it by exit code, output streams and the files left on disk. The fixture writes
// a fresh save and an empty backup folder for each test; run starts the process, and run_json adds
// the checks for success and parses stdout. Edits are confirmed by reading the result back, either
// byte for byte or with a second inspect. Failed operations are expected to exit with 1 and bad
// usage with 2, with stdout left empty.
Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary destroyed at the end of the statement, so the data is flushed and the
// file closed before a child process opens it. An existing file is truncated.
void write_all(const fs::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in an unspecified order; sorting makes two listings of the
    // same folder comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Member initialisers run before the constructor body, so the paths declared at the bottom are
// ready when the body writes the save. Each test gets its own instance, and so its own folder, a
// save holding 777 money and an empty backup folder.
class CliTest : public ::testing::Test {
  protected:
    CliTest() {
        write_all(save_, test::S2SaveBuilder().money(777).file());
        fs::create_directories(backups_);
    }

    test::ProcessResult run(const std::vector<std::string>& args) const {
        // The decoder is found through the dynamic loader, so the child gets the folder of the
        // library rather than the path of the library itself.
        const auto decoder_dir = fs::path(TARVELLE_TEST_STANDIN_DECODER).parent_path().string();
        return test::run_process(fs::path(TARVELLE_TEST_BUNDLE_DIR) / "tarvelle-cli", args,
                                 {.environment = {{"LD_LIBRARY_PATH", decoder_dir}}});
    }

    // Runs a command that must succeed and returns its document.
    json run_json(const std::vector<std::string>& args) const {
        const auto result = run(args);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a
        // failed command the code goes on to the parse, which throws on output that is not JSON
        // and so still ends the test.
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return json::parse(result.out);
    }

    test::TempDir temp_;
    // Canonical, because tests compare paths printed by the program with these as plain strings,
    // where a symlinked temporary root could differ. It has to stay after temp_ and before the
    // paths derived from it.
    fs::path root_ = fs::canonical(temp_.path());
    fs::path save_ = root_ / "quick.sav";
    fs::path backups_ = root_ / "backups";
};

TEST_F(CliTest, InspectPrintsTheFormatTheSaveAndItsItems) {
    const auto result = run({"inspect", save_.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("{\n  \"capabilities\": {\n")) << "sorted keys, two-space indent";

    const auto doc = json::parse(result.out);
    // Parsing and dumping again must give the same bytes, so key order, indent, number format and
    // unescaped non-ASCII text are all pinned, not just the values.
    EXPECT_EQ(result.out, doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n")
        << "the serializer's own layout";
    EXPECT_EQ(doc["format_id"], "stalker2");
    EXPECT_EQ(doc["format_title"], "S.T.A.L.K.E.R. 2: Heart of Chornobyl");
    EXPECT_EQ(doc["release_id"], "stalker2");
    EXPECT_EQ(doc["edition"], "s2");
    EXPECT_EQ(doc["capabilities"]["read_inventory"], true);
    EXPECT_EQ(doc["catalog_found"], false);
    const auto& info = doc["info"];
    EXPECT_EQ(info["money"], 777);
    EXPECT_EQ(info["crc_ok"], true);
    // The digest covers the file as it lies on disk, so it can be recomputed here from the raw
    // bytes.
    EXPECT_EQ(info["sha256"], sha256_hex(read_all(save_)));
    EXPECT_TRUE(info["orphans"].is_array());

    const auto& items = info["inventory"];
    const auto medkit = std::find_if(items.begin(), items.end(),
                                     [](const json& item) { return item["handle"] == test::S2_MEDKIT; });
    // Guards the dereferences below, which would be undefined on the end iterator.
    ASSERT_NE(medkit, items.end()) << items.dump();
    EXPECT_EQ((*medkit)["handle_hex"], "0x30000013");
    EXPECT_EQ((*medkit)["count"], 3);
    EXPECT_EQ((*medkit)["position"], "5,0");
    EXPECT_EQ((*medkit)["size_text"], "1×1");
    // A 1×1 item covers one cell, so the list holds just its own position, 5,0.
    EXPECT_EQ((*medkit)["cells"], json::parse("[[5, 0]]"));
    EXPECT_TRUE((*medkit).contains("placement_type"));

    EXPECT_TRUE(run_json({"inspect", save_.string(), "--no-inventory"})["info"]["inventory"].empty());
}

TEST_F(CliTest, EditWritesANewFileWithBackupAndJournalAndNeverOverwrites) {
    const auto out = root_ / "edited.sav";
    // Taken before the edit, to be compared afterwards with both the source and the backup.
    const auto before = read_all(save_);
    const auto doc = run_json({"edit", save_.string(), "--money", "5000", "--stack", "0x30000013=7", "--out",
                               out.string(), "--backup-dir", backups_.string()});

    EXPECT_EQ(read_all(save_), before) << "the source stays as it was";
    EXPECT_EQ(doc["receipt"]["output_path"], out.string());
    EXPECT_EQ(doc["receipt"]["output_sha256"], sha256_hex(read_all(out)));
    const auto& summary = doc["summary"];
    EXPECT_EQ(summary["old_money"], 777);
    EXPECT_EQ(summary["new_money"], 5000);
    // 805306387 is 0x30000013 in decimal, so the handle typed in hex comes back in both forms.
    EXPECT_EQ(summary["changed_stacks"],
              json::parse(
                  R"([{"handle": 805306387, "handle_hex": "0x30000013", "old_count": 3, "new_count": 7}])"));
    EXPECT_TRUE(summary["rebuild_mode"].is_string());
    // Only the sum is checked: how the blocks split between preserved and rebuilt is left open,
    // but at least one must be counted.
    EXPECT_GE(summary["preserved_blocks"].get<int>() + summary["rebuilt_blocks"].get<int>(), 1);

    // Reads the new file in a separate process, so the edit is proved from the bytes written and
    // not from the summary alone.
    const auto written = run_json({"inspect", out.string()});
    EXPECT_EQ(written["info"]["money"], 5000);

    // The backup holds the source; its journal is listed as verified.
    const fs::path backup = doc["receipt"]["backup_path"].get<std::string>();
    EXPECT_EQ(read_all(backup), before);
    const auto listed = run_json({"backups", "--dir", backups_.string()});
    // The listing must hold exactly one entry before listed[0] is used, as the index is unchecked
    // on a const document.
    ASSERT_EQ(listed.size(), 1U) << listed.dump();
    EXPECT_EQ(listed[0]["status"], "verified");
    EXPECT_EQ(listed[0]["backup_path"], backup.string());
    EXPECT_EQ(listed[0]["source_path"], save_.string());

    // A second edit to the same output is refused and changes nothing.
    const auto names = names_in(backups_);
    // Asks for 6000 so that an overwrite would show: the output must still read 5000 at the end.
    const auto again = run({"edit", save_.string(), "--money", "6000", "--out", out.string(), "--backup-dir",
                            backups_.string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_THAT(again.err, StartsWith("SaveError: "));
    EXPECT_THAT(again.err, HasSubstr("уже существует"));
    // The first newline is also the last character, so the message is a single terminated line.
    EXPECT_EQ(again.err.find('\n'), again.err.size() - 1) << "one line";
    EXPECT_EQ(run_json({"inspect", out.string()})["info"]["money"], 5000);
}

TEST_F(CliTest, ReplaceAndRestoreInPlace) {
    // Kept in memory because --replace overwrites the only save in the root folder; both restores
    // are measured against these bytes.
    const auto original = read_all(save_);
    const auto edited =
        run_json({"edit", save_.string(), "--money", "42", "--replace", "--backup-dir", backups_.string()});
    EXPECT_EQ(edited["receipt"]["output_path"], save_.string());
    EXPECT_EQ(run_json({"inspect", save_.string()})["info"]["money"], 42);

    // The journal lies beside its backup under the same name with the extension .json, so its path
    // is derived from the receipt.
    const auto journal =
        fs::path(edited["receipt"]["backup_path"].get<std::string>()).replace_extension(".json");
    ASSERT_TRUE(fs::exists(journal)) << journal;
    const auto restored = run_json({"restore", journal.string(), "--in-place"});
    EXPECT_EQ(read_all(save_), original);
    EXPECT_EQ(restored["output_sha256"], sha256_hex(original));
    // An in-place restore overwrites the edited save, so that state is backed up first and its
    // path reported.
    EXPECT_TRUE(restored["safety_backup_path"].is_string());

    const auto copy = root_ / "copy.sav";
    const auto to_new = run_json({"restore", journal.string(), "--out", copy.string()});
    EXPECT_EQ(read_all(copy), original);
    // Restoring to a new path replaces nothing, so there is no safety backup and the field is
    // null.
    EXPECT_EQ(to_new["safety_backup_path"], nullptr);
}

TEST_F(CliTest, AHardLinkedSaveIsReplacedOnlyWhenSplittingIsAsked) {
    const auto other = root_ / "other-name.sav";
    // Both names now refer to one file, so a write through either would show under the other.
    fs::create_hard_link(save_, other);
    const auto original = read_all(save_);
    const std::vector<std::string> edit{"edit",      save_.string(), "--money",        "42",
                                        "--replace", "--backup-dir", backups_.string()};
    const auto refused = run(edit);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("жёсткие ссылки"));
    // The refusal must come before any write: the bytes are still the original ones.
    EXPECT_EQ(read_all(save_), original);

    // The same command with one more flag, so the flag alone accounts for the different result.
    auto split = edit;
    split.push_back("--split-links");
    (void)run_json(split);
    EXPECT_EQ(run_json({"inspect", save_.string()})["info"]["money"], 42);
    // The second name keeps the old content, which shows that the save was replaced by a separate
    // file and not written through the shared one.
    EXPECT_EQ(read_all(other), original);
}

TEST_F(CliTest, AnUnknownFileFailsWithTheDetectionDiagnostic) {
    const auto mystery = root_ / "mystery.sav";
    // 64 equal bytes match no known format, and the length is what the diagnostic reports as its
    // size.
    write_all(mystery, Bytes(64, 0x5A));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"inspect", mystery.string()},
             {"edit", mystery.string(), "--money", "1", "--out", (root_ / "x.sav").string(), "--backup-dir",
              backups_.string()},
         }) {
        const auto result = run(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err,
                    StartsWith("Error: Формат файла 'mystery.sav' не распознан (размер: 64 байт)"))
            << "the diagnostic as it is, without a second lead-in";
        EXPECT_THAT(result.err, HasSubstr("'mystery.sav'"));
        EXPECT_THAT(result.err, HasSubstr("64 байт"));
    }
    // Detection fails before the edit writes anything, so there is neither an output nor a backup.
    EXPECT_FALSE(fs::exists(root_ / "x.sav"));
    EXPECT_TRUE(fs::is_empty(backups_));

    // A file that cannot be opened is reported as a system error, distinct from one that opens but
    // is not recognised.
    const auto missing = run({"inspect", (root_ / "absent.sav").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_THAT(missing.err, StartsWith("OSError: "));
}

TEST_F(CliTest, MissingBackupFoldersAndJournalsAreFailuresNotEmptyResults) {
    const auto none = run({"backups", "--dir", (root_ / "nowhere").string()});
    EXPECT_EQ(none.exit_code, 1);
    // Full equality, newline included: the message is the whole of stderr.
    EXPECT_EQ(none.err, "SaveError: Папка backup не существует: " + (root_ / "nowhere").string() + "\n");
    EXPECT_EQ(none.out, "");

    // The folder exists but this file was not created, so the failure concerns the journal and not
    // its folder.
    const auto journal = backups_ / "typo.json";
    const auto restore = run({"restore", journal.string(), "--in-place"});
    EXPECT_EQ(restore.exit_code, 1);
    EXPECT_EQ(restore.err, "SaveError: Journal не найден: " + journal.string() + "\n");
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndTouchNothing) {
    const auto out = (root_ / "out.sav").string();
    const auto backup_dir = backups_.string();
    // Each row breaks one rule and names the text that must appear for it. For example,
    // 0x1FFFFFFFF needs 33 bits where a handle has 32, and 10:u8 has an offset and a kind but no
    // value.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, ""},
        {{"frobnicate"}, ""},
        {{"inspect"}, "FILE"},
        {{"edit", save_.string(), "--money", "1", "--backup-dir", backup_dir}, "--out PATH or --replace"},
        {{"edit", save_.string(), "--money", "1", "--out", out, "--replace", "--backup-dir", backup_dir},
         "excludes"},
        {{"edit", save_.string(), "--out", out, "--backup-dir", backup_dir}, "at least one"},
        {{"edit", save_.string(), "--stack", "7", "--out", out, "--backup-dir", backup_dir}, "HANDLE=COUNT"},
        {{"edit", save_.string(), "--stack", "0x1FFFFFFFF=2", "--out", out, "--backup-dir", backup_dir},
         "32-bit"},
        {{"edit", save_.string(), "--stack", "12=many", "--out", out, "--backup-dir", backup_dir}, "COUNT"},
        {{"edit", save_.string(), "--money", "lots", "--out", out, "--backup-dir", backup_dir}, "--money"},
        {{"edit", save_.string(), "--raw", "10:u8", "--out", out, "--backup-dir", backup_dir},
         "OFFSET:KIND:VALUE"},
        {{"restore", "j.json"}, "--out PATH or --in-place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = run(c.args);
        // Exit code 2 marks a usage error, as against 1 for an operation that failed. The restore
        // row names a journal that does not exist and still gets 2, so its options are checked
        // before the file is looked for.
        EXPECT_EQ(result.exit_code, 2) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    // Checked once after the loop, since the rows share one output path and one backup folder; a
    // write by any of them would show here.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(backups_));

    // One line, with the program's name, whatever the parser says.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"frobnicate"}, {"inspect"}, {"edit", "--nope"}}) {
        const auto result = run(args);
        EXPECT_THAT(result.err, StartsWith("tarvelle-cli: ")) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }

    const auto help = run({"edit", "--help"});
    // Asking for help is not an error: exit code 0, with the text on stdout instead of stderr.
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out, HasSubstr("HANDLE=COUNT"));
}

TEST_F(CliTest, RepeatedOptionsAllReachThePlan) {
    const auto out = root_ / "raw.sav";
    // Two raw writes into the leading filler of the payload, and two stacks.
    const auto doc = run_json({"edit", save_.string(), "--raw", "0:u8:7", "--raw", "0x1:u16:0x0102",
                               "--stack", "805306386=59", "--stack", "0x30000013=1", "--out", out.string(),
                               "--backup-dir", backups_.string()});
    const auto& summary = doc["summary"];
    // The two writes do not overlap: the u8 at offset 0 takes byte 0 and the u16 at offset 1 takes
    // bytes 1 and 2.
    ASSERT_EQ(summary["raw_patches"].size(), 2U) << summary.dump();
    // The offset typed as 0x1 comes back as the number 1, while the value keeps its text as typed.
    EXPECT_EQ(summary["raw_patches"][1], json::parse(R"({"offset": 1, "kind": "u16", "value": "0x0102"})"));
    ASSERT_EQ(summary["changed_stacks"].size(), 2U);
    // 805306386 is 0x30000012, a different stack from 0x30000013. The expected order is 59 and
    // then 1, the order given on the command line.
    EXPECT_EQ(summary["changed_stacks"][0]["new_count"], 59);
    EXPECT_EQ(summary["changed_stacks"][1]["new_count"], 1);
}

}  // namespace
}  // namespace tarvelle
