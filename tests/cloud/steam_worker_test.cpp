/*
 * Runs a SteamWorker against a fake helper program and checks both ends: what the caller gets
 * back, and which request lines and processes the helper logged. A test stores files in the fake,
 * scripts its misbehaviour with configure(), calls the worker and then reads the log. The process
 * count tells whether a failure kept the running helper or replaced it, so most tests end on it.
 * Requests start a helper on demand, and start() only makes that moment explicit. The last fixture
 * puts upload_cloud on top of the same pair and checks its receipt and the recovery files on disk.
 */
#include "core/cloud/steam_worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "tests/support/fake_helper_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string DATA = std::string(SAVE_PREFIX);
const std::string SLOT = DATA + "Slot1.sav";

// Short time-outs that still let a helper work under the sanitizers on a busy machine.
const SteamWorkerOptions SHORT{.timeout_scale = 0.1, .poll_interval = 0.02};
// Every time-out at its floor of one second, for the tests that wait for one.
const SteamWorkerOptions QUICK{.timeout_scale = 0.001, .poll_interval = 0.02};

// The seed fixes the result: std::mt19937 yields the same sequence on every platform, and the cast
// keeps the low eight bits of each number. Tests that need two different contents pass different
// seeds.
Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Drops the pid from the logged requests so that a whole conversation can be compared as a list of
// strings.
std::vector<std::string> lines(const std::vector<test::LoggedRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& request : requests) {
        out.push_back(request.line);
    }
    return out;
}

// Catches SteamCloudError and nothing else, so an exception of another type escapes and fails the
// test. The text in brackets stands for "no exception", which makes a missing failure readable in
// the mismatch.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const SteamCloudError& error) {
        return error.what();
    }
    return "(no SteamCloudError)";
}

// The braces build nested objects, because nlohmann::json turns a list of string-led pairs into an
// object. fault("GetFiles", {{"delay_ms", 5000}}) gives {"faults":{"GetFiles":{"delay_ms":5000}}}.
Json fault(const std::string& request, Json settings) {
    return {{"faults", {{request, std::move(settings)}}}};
}

// GoogleTest builds a new fixture for each test, so the request log and the process count start
// empty every time.
class SteamWorkerTest : public ::testing::Test {
  protected:
    explicit SteamWorkerTest(SteamWorkerOptions options = SHORT) : worker_(fake_.program(), options) {}

    // Must stay ahead of worker_: the worker's constructor takes the program path from it, and
    // members are destroyed in reverse order, so the worker goes while the helper directory still
    // exists.
    test::FakeHelperDir fake_;
    SteamWorker worker_;
};

TEST_F(SteamWorkerTest, DrivesTheHelperThroughHandshakeConnectListReadAndWrite) {
    const Bytes old_bytes = {1, 2, 3};
    fake_.put(SLOT, old_bytes, 1700000000);
    worker_.start();
    worker_.connect();
    EXPECT_THAT(worker_.list_files(),
                ElementsAre(CloudFile{
                    .name = SLOT, .size = 3, .timestamp = 1700000000, .is_persisted = true, .exists = true}));
    EXPECT_EQ(worker_.read_file(SLOT), old_bytes);
    const Bytes new_bytes = random_bytes(140000, 1);  // three pieces of the streamed request
    worker_.write_file(SLOT, new_bytes);
    worker_.sync();
    EXPECT_EQ(fake_.stored(SLOT), new_bytes);
    EXPECT_EQ(worker_.read_file(SLOT), new_bytes);
    worker_.close();

    // Read after close() so that the log includes the farewell: Ping, Connect, GetFiles, ReadFile,
    // WriteFile, SyncCloudFiles, ReadFile and Exit make eight lines.
    const auto requests = fake_.requests();
    // An ASSERT, since the indexing below would run past the end of a shorter log.
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(fake_.processes().size(), 1u);
    EXPECT_EQ(requests[0].line, R"({"type":"Ping"})");
    // These comparisons are on exact text, so member order counts: "type" comes first, although a
    // plain nlohmann::json object would sort "app_id" ahead of it.
    EXPECT_EQ(requests[1].line, R"({"type":"Connect","app_id":1643320})");
    EXPECT_EQ(requests[2].line, R"({"type":"GetFiles"})");
    EXPECT_EQ(requests[3].line, R"({"type":"ReadFile","filename":")" + SLOT + R"("})");
    // Parsed rather than compared as text, because the line carries 140000 numbers.
    const Json write = Json::parse(requests[4].line);
    EXPECT_EQ(write["type"], "WriteFile");
    EXPECT_EQ(write["data"].get<Bytes>(), new_bytes);
    EXPECT_EQ(requests[5].line, R"({"type":"SyncCloudFiles"})");
    EXPECT_EQ(requests[7].line, R"({"type":"Exit"})");
}

TEST_F(SteamWorkerTest, WritesCompactAsciiLinesAndAnEmptyFileAsAnEmptyList) {
    const std::string name = DATA + "Сохранение.sav";
    worker_.write_file(name, Bytes{});
    EXPECT_EQ(fake_.stored(name), Bytes{});
    // There was no start() call, so the log opens with the Ping of the start that write_file made
    // itself. The write is the last line.
    EXPECT_EQ(lines(fake_.requests()).back(),
              R"({"type":"WriteFile","filename":")" + DATA +
                  R"(\u0421\u043e\u0445\u0440\u0430\u043d\u0435\u043d\u0438\u0435.sav","data":[]})");
}

// The filter and the order are checked together. The two files with the highest timestamp, 300,
// are the ones that must vanish: one lies outside the prefix, the other does not end in .sav.
// A.SAV stays, so the case of the extension does not matter.
TEST_F(SteamWorkerTest, ListsOnlySavesBelowThePrefixNewestFirst) {
    fake_.put(DATA + "A.SAV", {1}, 100);
    fake_.put("Stalker2/Saved/STEAM/SaveGames/Config.sav", {2}, 300);
    fake_.put(DATA + "b.json", {3}, 300);
    fake_.put(DATA + "C.sav", {4, 4}, 100);
    fake_.put(DATA + "D.sav", {5}, 200);
    std::vector<std::string> names;
    for (const auto& file : worker_.list_files()) {
        names.push_back(file.name);
    }
    // Equal timestamps keep the helper's order.
    EXPECT_THAT(names, ElementsAre(DATA + "D.sav", DATA + "A.SAV", DATA + "C.sav"));

    // An entry with nothing but a name is accepted, and the fields it lacks take defaults. Note
    // that a missing "exists" counts as true while a missing "is_persisted" counts as false.
    fake_.configure(
        fault("GetFiles", {{"raw", R"({"type":"Files","files":[{"name":")" + DATA + R"(x.sav"}]})"}}));
    EXPECT_THAT(
        worker_.list_files(),
        ElementsAre(CloudFile{
            .name = DATA + "x.sav", .size = 0, .timestamp = 0, .is_persisted = false, .exists = true}));
    // A response without a "files" member is an empty listing and not an error.
    fake_.configure(fault("GetFiles", {{"raw", R"({"type":"Files"})"}}));
    EXPECT_THAT(worker_.list_files(), IsEmpty());
    // A field of the wrong type is different from a missing one: the text "big" as a size fails
    // the whole listing, and the message quotes the response.
    fake_.configure(fault(
        "GetFiles", {{"raw", R"({"type":"Files","files":[{"name":")" + DATA + R"(x.sav","size":"big"}]})"}}));
    EXPECT_THAT(failure_of([&] { static_cast<void>(worker_.list_files()); }),
                StartsWith("Неожиданный GetFiles response: {"));
}

// Each row replaces the helper's answer with a raw line. 255 is the highest element that passes
// and 256 fails, as does 1.5. A data member that is a string is reported just like a missing one.
// The type is judged before the data, so a "Files" answer with a valid list still fails. Newlines
// inside an error message come out as " | ".
TEST_F(SteamWorkerTest, ReadFileChecksTheResponseAndItsByteList) {
    const struct {
        std::string raw;
        std::string failure;  // empty: the bytes below
        Bytes bytes;
    } cases[] = {
        {R"({"type":"FileData","data":[]})", "", {}},
        {R"({"type":"FileData","data":[0,255,7]})", "", {0, 255, 7}},
        {R"({"type":"FileData","data":[1,256]})", "ReadFile: некорректный массив байт", {}},
        {R"({"type":"FileData","data":[1.5]})", "ReadFile: некорректный массив байт", {}},
        {R"({"type":"FileData"})", "ReadFile: поле data отсутствует", {}},
        {R"({"type":"FileData","data":"AAEC"})", "ReadFile: поле data отсутствует", {}},
        {R"({"type":"Files","data":[1]})", "Неожиданный ReadFile response: Files", {}},
        {R"({"type":"Error","message":"no such file\nin the cloud"})", "no such file | in the cloud", {}},
        {R"({"type":"Error"})", "Unknown worker error", {}},
    };
    for (const auto& c : cases) {
        // Takes effect in the helper that is already running, which the process count after the
        // loop depends on.
        fake_.configure(fault("ReadFile", {{"raw", c.raw}}));
        if (c.failure.empty()) {
            EXPECT_EQ(worker_.read_file(SLOT), c.bytes) << c.raw;
        } else {
            EXPECT_EQ(failure_of([&] { static_cast<void>(worker_.read_file(SLOT)); }), c.failure) << c.raw;
        }
    }
    // None of these leaves the byte stream in doubt: one helper answered them all.
    EXPECT_EQ(fake_.processes().size(), 1u);
}

// The limit is inclusive: with max_file_bytes at 4, four bytes are read and five are refused.
TEST(SteamWorkerLimitsTest, AFileOverTheLimitTearsTheHelperDown) {
    test::FakeHelperDir fake;
    SteamWorker worker(fake.program(), {.timeout_scale = SHORT.timeout_scale, .max_file_bytes = 4});
    fake.put(SLOT, {1, 2, 3, 4});
    EXPECT_EQ(worker.read_file(SLOT), (Bytes{1, 2, 3, 4}));
    fake.put(SLOT, {1, 2, 3, 4, 5});
    EXPECT_EQ(failure_of([&] { static_cast<void>(worker.read_file(SLOT)); }),
              "ReadFile: файл слишком большой (>4 bytes)");
    fake.put(SLOT, {1});
    EXPECT_EQ(worker.read_file(SLOT), Bytes{1});
    // The first helper served the reads of four and five bytes. The refusal ended it, so the read
    // of one byte came from a second process.
    EXPECT_EQ(fake.processes().size(), 2u);
}

// A well-formed Error answer is a failure of one request and says nothing against the connection,
// so the process and its handshake must survive it.
TEST_F(SteamWorkerTest, AnErrorResponseKeepsTheHelperProcess) {
    fake_.put(SLOT, {9});
    fake_.configure(fault("ReadFile", {{"error", "Steam is busy"}}));
    EXPECT_EQ(failure_of([&] { static_cast<void>(worker_.read_file(SLOT)); }), "Steam is busy");
    fake_.configure();
    EXPECT_EQ(worker_.read_file(SLOT), Bytes{9});
    // request() is the general entry point, and it too turns an Error answer into an exception.
    EXPECT_EQ(failure_of([&] {
                  static_cast<void>(worker_.request({{"type", "Nope"}}, 5.0));
              }),
              "Unknown request type: Nope");
    // On success the caller gets the whole response object, including its type.
    EXPECT_EQ(worker_.request({{"type", "SyncCloudFiles"}}, 5.0), Json({{"type", "Ok"}}));
    EXPECT_EQ(fake_.processes().size(), 1u);
    const auto sent = lines(fake_.requests());
    // One Ping for four requests shows that the handshake was not repeated after the failures.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), R"({"type":"Ping"})"), 1);
}

// The handshake is part of start(), so a helper that runs but answers wrongly counts as not
// started. The second process shows that the next start() launches afresh instead of asking the
// old one again.
TEST_F(SteamWorkerTest, AWrongPongStopsTheHelperAndFailsTheStart) {
    fake_.configure({{"pong", "Pang"}});
    EXPECT_EQ(failure_of([&] { worker_.start(); }), R"(Helper не ответил Pong: {"type":"Pang"})");
    fake_.configure();
    worker_.start();
    EXPECT_EQ(fake_.processes().size(), 2u);
}

TEST_F(SteamWorkerTest, ALineThatIsNotJsonFailsTheRequestAndTheNextOneStartsANewHelper) {
    fake_.put(SLOT, {1});
    fake_.configure(fault("GetFiles", {{"raw", "Steam says hello"}}));
    EXPECT_EQ(failure_of([&] { static_cast<void>(worker_.list_files()); }),
              R"(Steam worker вернул не JSON: "Steam says hello")");
    fake_.configure();
    EXPECT_EQ(worker_.list_files().size(), 1u);
    const auto requests = fake_.requests();
    // The failed GetFiles is not sent again behind the caller's back. The second pair of lines
    // belongs to the second list_files() call.
    EXPECT_THAT(lines(requests), ElementsAre(R"({"type":"Ping"})", R"({"type":"GetFiles"})",
                                             R"({"type":"Ping"})", R"({"type":"GetFiles"})"));
    EXPECT_NE(requests[0].pid, requests[2].pid);
}

// Rows with torn_down set leave the position in the output stream unknown, or the process gone, so
// the next call needs a new helper. An answer of the wrong type was still read as one whole line,
// so that helper stays. Its message lists "files" before "type" because nlohmann::json keeps
// members sorted by name.
TEST(SteamWorkerMisbehaviourTest, EveryMisbehaviourEndsInOneClearFailureAndANewHelperNextTime) {
    const struct {
        const char* what;
        Json settings;
        std::string failure;
        bool torn_down;
    } cases[] = {
        {"crash after error output",
         fault("GetFiles", {{"stderr", {"first problem", "", "second problem"}}, {"crash", true}}),
         "Steam worker завершился/закрыл stdout stderr=first problem | second problem", true},
        {"oversized line", fault("GetFiles", {{"oversize", 5000}}),
         "Ответ Steam worker слишком большой (>1000 bytes)", true},
        {"not an object", fault("GetFiles", {{"raw", "[1,2]"}}), "Steam worker вернул JSON не-объект", true},
        {"too slow", fault("GetFiles", {{"delay_ms", 5000}}), "Таймаут ответа Steam worker", true},
        {"wrong type", fault("GetFiles", {{"reply_type", "Ok"}}),
         R"(Неожиданный GetFiles response: {"files":[],"type":"Ok"})", false},
    };
    for (const auto& c : cases) {
        // A new fake for each row keeps the process counts apart.
        test::FakeHelperDir fake;
        SteamWorker worker(fake.program(),
                           {.timeout_scale = QUICK.timeout_scale, .max_response_bytes = 1000});
        worker.start();
        // The helper is already up, so the settings must reach a running process. The "wrong type"
        // row needs the same of the reset further down, since its helper is never replaced.
        fake.configure(c.settings);
        EXPECT_EQ(failure_of([&] { static_cast<void>(worker.list_files()); }), c.failure) << c.what;
        fake.configure();
        EXPECT_THAT(worker.list_files(), IsEmpty()) << c.what;
        EXPECT_EQ(fake.processes().size(), c.torn_down ? 2u : 1u) << c.what;
    }
}

// The fake sends a complete FileData line that nobody requested after the listing. Were it left in
// the pipe, read_file would return 6 instead of 7. The second process shows that the worker starts
// over rather than trying to skip the line.
TEST_F(SteamWorkerTest, OutputNobodyAskedForIsNeverTakenForTheNextAnswer) {
    fake_.put(SLOT, {7});
    fake_.configure(fault("GetFiles", {{"extra", R"({"type":"FileData","data":[6]})"}}));
    EXPECT_EQ(worker_.list_files().size(), 1u);
    fake_.configure();
    EXPECT_EQ(worker_.read_file(SLOT), Bytes{7});
    EXPECT_EQ(fake_.processes().size(), 2u);
}

TEST_F(SteamWorkerTest, FailuresToStartNameTheirCause) {
    EXPECT_EQ(failure_of([] { SteamWorker("/nonexistent/steam-cloud-file-manager").start(); }),
              "SteamCloudFileManager не найден: /nonexistent/steam-cloud-file-manager");

    test::TempDir dir;
    const fs::path broken = dir.path() / "steam-cloud-file-manager";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the worker tries to run it.
    std::ofstream(broken) << "not a program";
    EXPECT_THAT(failure_of([&] { SteamWorker(broken, SHORT).start(); }),
                StartsWith("Не удалось запустить helper: "));

    // A helper without the execute permission gets it.
    fs::permissions(fake_.program(), fs::perms::owner_read | fs::perms::owner_write);
    // start() itself adds the missing permission on disk, which the next check reads back.
    worker_.start();
    EXPECT_NE(fs::status(fake_.program()).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(SteamWorkerTest, TheHelperFindsItsLibrariesFirstAndThisProcessKeepsItsEnvironment) {
    const char* before = std::getenv("LD_LIBRARY_PATH");
    // Copied into a string, because the pointer from getenv may stop being valid once the
    // environment changes.
    const std::optional<std::string> previous = before ? std::optional<std::string>(before) : std::nullopt;
    worker_.start();
    // The helper's own directory comes first, then the old value after a colon. An unset or empty
    // value adds no colon, since the loader reads an empty entry as the current directory.
    const std::string expected =
        fake_.program().parent_path().string() + (previous && !previous->empty() ? ":" + *previous : "");
    EXPECT_EQ(fake_.library_path(), expected);
    const char* after = std::getenv("LD_LIBRARY_PATH");
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, previous);
}

// The flag alone is not enough: for a stored file of three bytes, waiting for size 4 runs into its
// time-out and returns false.
TEST_F(SteamWorkerTest, WaitPersistedSeesThePersistedFlagWithTheExactSize) {
    worker_.write_file(SLOT, Bytes{1, 2, 3});
    EXPECT_TRUE(worker_.wait_persisted(SLOT, 3, 5.0));
    EXPECT_FALSE(worker_.wait_persisted(SLOT, 4, 0.2));

    fake_.configure({{"never_persist", true}});
    worker_.write_file(SLOT, Bytes{1, 2, 3});
    EXPECT_FALSE(worker_.wait_persisted(SLOT, 3, 0.2));
    const auto sent = lines(fake_.requests());
    // The test never calls sync(), so these requests come from wait_persisted itself. The number
    // of polls depends on timing, hence a lower bound.
    EXPECT_GE(std::count(sent.begin(), sent.end(), R"({"type":"SyncCloudFiles"})"), 2);
}

TEST(SteamWorkerCloseTest, ClosingAWorkerWhoseHelperHasExitedDoesNotWaitForTheExitAnswer) {
    test::FakeHelperDir fake;
    fake.configure({{"exit_after", {"Ping"}}});
    // An "Exit" answer waited for in full would take ten seconds here.
    SteamWorker worker(fake.program(), {.timeout_scale = 5.0});
    worker.start();
    // The clock starts after start(), so only close() is measured. The bound of five seconds is
    // half the full wait.
    const auto begin = std::chrono::steady_clock::now();
    worker.close();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

TEST_F(SteamWorkerTest, CloseAsksTheHelperToExitAndTheNextRequestStartsANewOne) {
    worker_.close();  // nothing started: nothing sent
    EXPECT_THAT(fake_.requests(), IsEmpty());
    worker_.start();
    // The second close() finds nothing to end, which the single Exit line confirms.
    worker_.close();
    worker_.close();
    EXPECT_THAT(lines(fake_.requests()), ElementsAre(R"({"type":"Ping"})", R"({"type":"Exit"})"));
    EXPECT_THAT(worker_.list_files(), IsEmpty());
    EXPECT_EQ(fake_.processes().size(), 2u);
    {
        // Leaving this scope without close() lets the destructor do the work. The other helper is
        // idle meanwhile, so the last line in the shared log is the one the destructor sent.
        SteamWorker other(fake_.program(), SHORT);
        other.start();
    }
    EXPECT_EQ(lines(fake_.requests()).back(), R"({"type":"Exit"})");
}

// The upload transaction over the helper: the recovery files stay whatever the helper does.
class HelperUploadTest : public ::testing::Test {
  protected:
    // Members are initialised before this body runs, so old_bytes_ is ready even though it is
    // declared below.
    HelperUploadTest() { fake_.put(SLOT, old_bytes_); }

    // The plan names its source by the SHA-256 of old_bytes_, so the slot should hold those bytes
    // when an upload begins. The new content is random and not a real save: the transaction moves
    // and compares bytes without reading them as a save.
    CloudReceipt upload(double persisted_timeout = 5.0) {
        const PreparedEdit prepared(EditPlan(SourceRef("cloud", SLOT, sha256_hex(old_bytes_)), {.money = 1}),
                                    new_bytes_);
        return upload_cloud(worker_, prepared, backups_.path(), {.persisted_timeout = persisted_timeout});
    }

    // A file that cannot be opened gives an empty result, which then fails against the 20000
    // expected bytes.
    static Bytes read_all(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The backup holds what the cloud had before, the recovery file what was meant to replace it.
    // Both are expected for every outcome.
    void expect_recovery_files(const CloudReceipt& receipt) const {
        EXPECT_EQ(read_all(receipt.backup_path()), old_bytes_);
        EXPECT_EQ(read_all(receipt.recovery_path()), new_bytes_);
    }

    test::FakeHelperDir fake_;
    test::TempDir backups_;
    // QUICK keeps time-outs at one second, so a helper that delays its answer by 5000 ms is sure
    // to miss them.
    SteamWorker worker_{fake_.program(), QUICK};
    Bytes old_bytes_ = random_bytes(20000, 2);
    Bytes new_bytes_ = random_bytes(20000, 3);
};

TEST_F(HelperUploadTest, AConfirmedUploadIsVerified) {
    const CloudReceipt receipt = upload();
    EXPECT_EQ(receipt.status(), "verified");
    EXPECT_EQ(fake_.stored(SLOT), new_bytes_);
    expect_recovery_files(receipt);
}

// Once WriteFile has been sent, a failure cannot prove that the cloud is unchanged. The receipt
// therefore says "uncertain" with a reason, and upload_cloud returns it instead of throwing.
TEST_F(HelperUploadTest, AnUploadTheHelperDoesNotConfirmIsUncertain) {
    const struct {
        const char* what;
        Json settings;
        std::string reason;
    } cases[] = {
        {"other bytes stored",
         {{"corrupt_writes", true}},
         "cloud read-back SHA mismatch after WriteFile; result uncertain"},
        {"crash on the write", fault("WriteFile", {{"crash", true}}),
         "WriteFile result uncertain after request: Steam worker завершился/закрыл stdout"},
        {"write too slow", fault("WriteFile", {{"delay_ms", 5000}}),
         "WriteFile result uncertain after request: Таймаут ответа Steam worker"},
        {"never persisted",
         {{"never_persist", true}},
         "persisted=true не подтверждён после WriteFile; результат uncertain"},
    };
    for (const auto& c : cases) {
        // The previous row may have left other bytes in the slot, while the plan expects the old
        // ones.
        fake_.put(SLOT, old_bytes_);
        // configure() replaces the earlier settings. If they added up, the crash of the second row
        // would also hit the rows after it.
        fake_.configure(c.settings);
        const CloudReceipt receipt = upload(0.3);
        EXPECT_EQ(receipt.status(), "uncertain") << c.what;
        EXPECT_EQ(receipt.reason(), c.reason) << c.what;
        expect_recovery_files(receipt);
    }
}

}  // namespace
}  // namespace tarvelle
