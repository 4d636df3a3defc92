// The in-process Steam Cloud worker over the stand-in libsteam_api, whose remote storage is a
// directory and which logs every call it receives.

#include "core/cloud/steam_native.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "core/base/digest.hpp"
#include "tests/support/fake_home.hpp"
#include "tests/support/fake_steam_api.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::FakeSteamApi;
using test::FakeSteamVariant;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Placed under SAVE_PREFIX because listings leave out files that lie elsewhere.
const std::string REMOTE = std::string(SAVE_PREFIX) + "Slot1.sav";
const Bytes OLD_BYTES = {'o', 'l', 'd', ' ', 's', 'a', 'v', 'e'};
const Bytes NEW_BYTES = {'n', 'e', 'w', ' ', 's', 'a', 'v', 'e'};
// Well below the 0.05 timeout used for waits that are meant to run out, so such a wait can look
// more than once before it gives up.
const SteamNativeOptions FAST{.poll_interval = 0.001};

// Turns the outcome of a call into text that can be compared in one expectation: the message of
// the wanted type, a marked message for any other standard exception, or "no failure". Types
// derived from Failure match as well, so asking for a base class does not show which subclass was
// thrown.
template <typename Failure>
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure.what();
    } catch (const std::exception& other) {
        return std::string("another failure: ") + other.what();
    }
    return "no failure";
}

Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class NativeWorkerTest : public ::testing::Test {
  protected:
    // Started and connected; the calls it took are forgotten.
    std::unique_ptr<SteamNativeWorker> connected() {
        auto worker = std::make_unique<SteamNativeWorker>(steam_.library(), FAST);
        // connect() also starts the worker when that has not been done. Forgetting the calls
        // afterwards makes calls()[0] the first call of the operation under test.
        worker->connect();
        steam_.forget_calls();
        return worker;
    }

    // Owned by the fixture, so it outlives the workers made in a test body and can still log their
    // shutdown.
    FakeSteamApi steam_;
};

TEST(NativeWorkerBindingTest, FirstExportedAccessorFromV020Down) {
    const std::pair<FakeSteamVariant, const char*> cases[] = {
        {FakeSteamVariant::full, "SteamAPI_SteamRemoteStorage_v020"},
        {FakeSteamVariant::only_v016, "SteamAPI_SteamRemoteStorage_v016"},
    };
    for (const auto& [variant, accessor] : cases) {
        SCOPED_TRACE(accessor);
        const FakeSteamApi steam(variant);
        SteamNativeWorker worker(steam.library());
        EXPECT_EQ(worker.library_path(), steam.library());
        worker.connect(APP_ID);
        // A single accessor is called. With the full library the newest wins; with the other, the
        // names that are not exported are passed over without a call.
        EXPECT_THAT(steam.calls_of("SteamAPI_SteamRemoteStorage"), ElementsAre(accessor));
    }
}

TEST(NativeWorkerBindingTest, LibrariesThatCannotServeAreRefusedAtConstruction) {
    const test::TempDir temp;
    const fs::path text_file = temp.path() / "libsteam_api.so";
    // The file exists under the expected name, so the refusal has to come from loading it and not
    // from the search for it.
    std::ofstream(text_file) << "not a library";
    struct Case {
        std::function<fs::path()> library;
        bool unavailable;  // SteamNativeUnavailableError, else another SteamCloudError
        std::string message;
    };
    // The table's lambdas refer to these two libraries, so they are kept alive for the whole loop.
    const FakeSteamApi no_accessor(FakeSteamVariant::no_accessor);
    const FakeSteamApi no_file_write(FakeSteamVariant::no_file_write);
    // A library without an accessor counts as unavailable, while one that lacks a needed storage
    // function gives the general error. A directory is treated like a missing file.
    const Case cases[] = {
        {[&] { return no_accessor.library(); }, true,
         "libsteam_api не экспортирует ISteamRemoteStorage accessor"},
        {[&] { return no_file_write.library(); }, false,
         "libsteam_api не экспортирует SteamAPI_ISteamRemoteStorage_FileWrite"},
        {[&] { return temp.path() / "missing/libsteam_api.so"; }, true, "libsteam_api не найдена"},
        {[&] { return temp.path(); }, true, "libsteam_api не найдена"},
        // A bare name would go through the system's library search, which finds this one.
        {[] { return fs::path(TARVELLE_TEST_FOREIGN_LIBRARY).filename(); }, true, "libsteam_api не найдена"},
        {[&] { return text_file; }, true, "Не удалось загрузить libsteam_api: "},
    };
    for (const auto& [library, unavailable, message] : cases) {
        SCOPED_TRACE(library());
        // Construction alone must fail; neither start() nor connect() is called.
        const auto construct = [&] { SteamNativeWorker worker(library()); };
        if (unavailable) {
            EXPECT_THAT(failure_of<SteamNativeUnavailableError>(construct), StartsWith(message));
        } else {
            // Two probes are needed: the first settles the message, the second shows that the
            // error is not of the narrower "unavailable" type.
            EXPECT_EQ(failure_of<SteamCloudError>(construct), message);
            EXPECT_EQ(failure_of<SteamNativeUnavailableError>(construct), "another failure: " + message);
        }
    }
}

TEST(NativeWorkerBindingTest, ABareNameIsRefusedEvenInTheLibrarysOwnDirectory) {
    const FakeSteamApi steam;
    // With the library's directory as the current one, the bare name does lead to an existing
    // file, so the refusal must come from the form of the path.
    const test::ScopedCurrentPath beside(steam.library().parent_path());
    EXPECT_EQ(failure_of<SteamNativeUnavailableError>(
                  [] { SteamNativeWorker worker(fs::path("libsteam_api.so")); }),
              "libsteam_api не найдена");
}

TEST(NativeWorkerBindingTest, TildeExpandedAndTheSearchUsedWithoutAPath) {
    const FakeSteamApi steam;
    const fs::path dir = steam.library().parent_path();
    {
        // HOME becomes the parent of the library's directory. For a library at
        // /tmp/x/libsteam_api.so, HOME is /tmp and the path ~/x/libsteam_api.so has to expand to
        // the same file.
        const test::ScopedVariable home("HOME", dir.parent_path().string());
        const SteamNativeWorker worker(fs::path("~") / dir.filename() / "libsteam_api.so");
        EXPECT_EQ(worker.library_path(), steam.library());
    }

    const test::FakeHome fake;
    const fs::path bundle = fake.make_dir(fake.base() / "bundle");
    // The empty environment and the made-up home keep the search away from a Steam installation on
    // the machine running the test.
    SteamNativeOptions options{
        .context = {.system = "Linux", .environment = Environment{}, .home = fake.home()},
        .bundle_root = bundle};
    // The same options fail here and succeed once the copy is in place, which ties the later find
    // to bundle/vendor.
    EXPECT_EQ(
        failure_of<SteamNativeUnavailableError>([&] { SteamNativeWorker worker(std::nullopt, options); }),
        "libsteam_api не найдена");
    fs::create_directories(bundle / "vendor");
    fs::copy_file(steam.library(), bundle / "vendor/libsteam_api.so");
    SteamNativeWorker worker(std::nullopt, options);
    EXPECT_EQ(worker.library_path(), bundle / "vendor/libsteam_api.so");
    worker.connect();
}

TEST(NativeWorkerStartTest, InitFlatWhenExportedElseInitAndFailuresMeanUnavailable) {
    struct Case {
        FakeSteamVariant variant;
        const char* init;
        const char* failure;  // none: starts
    };
    const Case cases[] = {
        {FakeSteamVariant::full, "SteamAPI_InitFlat", nullptr},
        {FakeSteamVariant::no_init_flat, "SteamAPI_Init", nullptr},
        {FakeSteamVariant::init_fails, "SteamAPI_InitFlat", "SteamAPI_InitFlat rc=2: no client"},
        {FakeSteamVariant::init_only_fails, "SteamAPI_Init",
         "SteamAPI_Init вернул false (клиент Steam не запущен?)"},
    };
    for (const auto& [variant, init, failure] : cases) {
        SCOPED_TRACE(init + std::string(" ") + (failure ? failure : ""));
        const FakeSteamApi steam(variant);
        SteamNativeWorker worker(steam.library());
        if (failure != nullptr) {
            EXPECT_EQ(failure_of<SteamNativeUnavailableError>([&] { worker.start(); }), failure);
            // Initialisation did not succeed, so there is nothing to undo and closing must not
            // call SteamAPI_Shutdown.
            worker.close();
            EXPECT_THAT(steam.calls_of("SteamAPI_Shutdown"), IsEmpty());
        } else {
            worker.start();
            worker.start();  // once initialised, nothing
        }
        // One call in each case: a second start() does not initialise again, and a failing
        // InitFlat is not followed by an attempt with plain Init.
        ASSERT_EQ(steam.calls().size(), 1U);
        // The added space matters, because "SteamAPI_Init" alone is also a prefix of
        // "SteamAPI_InitFlat".
        EXPECT_THAT(steam.calls()[0], StartsWith(std::string(init) + " "));
    }
}

// Setting the app ids is the work of prepare_steam_environment(). The worker must start without
// adding them, which the log shows as "(unset)" for both.
TEST(NativeWorkerStartTest, LeavesTheEnvironmentAsItFindsIt) {
    const test::ScopedVariable app("SteamAppId", std::nullopt);
    const test::ScopedVariable game("SteamGameId", std::nullopt);
    const FakeSteamApi steam;
    SteamNativeWorker worker(steam.library());
    worker.start();
    EXPECT_THAT(steam.calls(), ElementsAre("SteamAPI_InitFlat SteamAppId=(unset) SteamGameId=(unset)"));
}

TEST_F(NativeWorkerTest, AnotherAppIdFailsWithoutTouchingTheRemoteStorage) {
    SteamNativeWorker worker(steam_.library());
    // The library is initialised before the id is refused, which is why one call is logged. The
    // refusal leaves the worker unconnected, as the failing listing below shows.
    EXPECT_EQ(failure_of<SteamCloudError>([&] { worker.connect(4500); }),
              "Нативный worker инициализирован для app_id=1643320, запрошен 4500");
    ASSERT_EQ(steam_.calls().size(), 1U);
    EXPECT_THAT(steam_.calls()[0], StartsWith("SteamAPI_InitFlat "));
    EXPECT_EQ(failure_of<SteamCloudError>([&] { (void)worker.list_files(); }),
              "Steam Cloud не подключён (native)");
}

TEST_F(NativeWorkerTest, EveryRemoteOperationNeedsAConnection) {
    SteamNativeWorker worker(steam_.library(), FAST);
    // The lambdas share one worker, so the same listing can be tried again further down after
    // start().
    const std::function<void()> operations[] = {
        [&] { (void)worker.list_files(); },
        [&] { (void)worker.read_file(REMOTE); },
        [&] { worker.write_file(REMOTE, NEW_BYTES); },
        [&] { worker.sync(); },
        [&] { (void)worker.wait_persisted(REMOTE, NEW_BYTES.size(), 1.0); },
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(failure_of<SteamCloudError>(operation), "Steam Cloud не подключён (native)");
    }
    // Starting is not connecting: the library is initialised, but the storage operations are still
    // refused.
    worker.start();
    EXPECT_EQ(failure_of<SteamCloudError>(operations[0]), "Steam Cloud не подключён (native)");
    ASSERT_EQ(steam_.calls().size(), 1U);  // the initialisation alone
}

TEST_F(NativeWorkerTest, CloseShutsDownOnceAndTheWorkerStartsAgain) {
    {
        SteamNativeWorker never_started(steam_.library());
        // Closing a worker that was never started is allowed, even twice, and the destructor that
        // follows adds no call either.
        never_started.close();
        never_started.close();
    }
    EXPECT_THAT(steam_.calls(), IsEmpty());

    auto worker = connected();
    worker->close();
    worker->close();
    EXPECT_THAT(steam_.calls(), ElementsAre("SteamAPI_Shutdown"));
    EXPECT_EQ(failure_of<SteamCloudError>([&] { (void)worker->list_files(); }),
              "Steam Cloud не подключён (native)");

    steam_.forget_calls();
    worker->connect();
    worker.reset();  // a worker dropped while connected shuts its session down
    // Initialisation, the storage accessor and the shutdown. The accessor is fetched again because
    // closing ended the earlier session.
    ASSERT_EQ(steam_.calls().size(), 3U);
    EXPECT_THAT(steam_.calls()[0], StartsWith("SteamAPI_InitFlat "));
    EXPECT_EQ(steam_.calls()[2], "SteamAPI_Shutdown");
}

TEST_F(NativeWorkerTest, ListsSavesBelowThePrefixNewestFirstWithTheirFlags) {
    const std::string data(SAVE_PREFIX);
    // The expected order differs from the order of insertion, and three files share the time 100.
    // The extension is matched without regard to case, so A.SAV stays. b.json and Config.sav are
    // left out, although their time of 500 would put them first.
    steam_.put(data + "d.sav", Bytes(4), 100);
    steam_.put(data + "A.SAV", Bytes(3), 100);
    steam_.put(data + "c.sav", Bytes(2), 300);
    steam_.put(data + "e.sav", Bytes(1), 100);
    steam_.put(data + "\xff.sav", Bytes(5), 200);  // not UTF-8: shown with a replacement character
    steam_.put(data + "b.json", Bytes(1), 500);
    steam_.put("Stalker2/Saved/STEAM/SaveGames/Config.sav", Bytes(1), 500);
    auto worker = connected();

    const auto files = worker->list_files();
    // Callbacks are pumped before the listing is read.
    EXPECT_EQ(steam_.calls()[0], "SteamAPI_RunCallbacks");
    // Both flags are fixed to true, so each expected entry checks them together with the name,
    // size and time.
    const auto file = [](std::string name, std::int64_t size, std::int64_t timestamp) {
        return CloudFile{.name = std::move(name),
                         .size = size,
                         .timestamp = timestamp,
                         .is_persisted = true,
                         .exists = true};
    };
    // EF BF BD is U+FFFD in UTF-8. Only the displayed name changes: the size 5 and time 200 still
    // have to be those of the file stored under the raw byte.
    EXPECT_THAT(files, ElementsAre(file(data + "c.sav", 2, 300), file(data + "\xef\xbf\xbd.sav", 5, 200),
                                   file(data + "A.SAV", 3, 100), file(data + "d.sav", 4, 100),
                                   file(data + "e.sav", 1, 100)));

    // Changed under a connected worker, so the flag must be read anew for each listing and not
    // remembered from the first.
    steam_.configure({.never_persist = true});
    for (const auto& listed : worker->list_files()) {
        EXPECT_FALSE(listed.is_persisted) << listed.name;
    }
}

TEST_F(NativeWorkerTest, SortingKeepsSteamsOrderAmongManyEqualTimes) {
    std::vector<std::string> newer;
    std::vector<std::string> older;
    // Common implementations of std::sort use insertion sort on short ranges and so look stable
    // there; 40 entries are enough to expose a sort that loses the order of equals.
    for (int i = 0; i < 40; ++i) {
        // The padding makes name order equal to number order, s02 before s10.
        const std::string name =
            std::string(SAVE_PREFIX) + (i < 10 ? "s0" : "s") + std::to_string(i) + ".sav";
        // Multiples of three, 0 to 39, give 14 files with the time 300; the other 26 have 100.
        steam_.put(name, Bytes(1), i % 3 == 0 ? 300 : 100);
        (i % 3 == 0 ? newer : older).push_back(name);
    }
    // Expected is the newer group followed by the older one, each in the order in which it was
    // added.
    newer.insert(newer.end(), older.begin(), older.end());
    auto worker = connected();
    std::vector<std::string> names;
    for (const auto& file : worker->list_files()) {
        names.push_back(file.name);
    }
    EXPECT_EQ(names, newer);
}

TEST_F(NativeWorkerTest, ReadsTheWholeFileUpToTheLimit) {
    steam_.put(REMOTE, OLD_BYTES);
    // An empty file that exists must read as empty bytes and not be taken for a missing one.
    steam_.put(std::string(SAVE_PREFIX) + "empty.sav", {});
    auto worker = connected();
    EXPECT_EQ(worker->read_file(REMOTE), OLD_BYTES);
    EXPECT_EQ(steam_.calls()[0], "SteamAPI_RunCallbacks");
    EXPECT_EQ(worker->read_file(std::string(SAVE_PREFIX) + "empty.sav"), Bytes{});

    // The limit is inclusive: 67108864 bytes are read, one more is refused.
    steam_.put_sized(REMOTE, MAX_FILE_BYTES);
    EXPECT_EQ(worker->read_file(REMOTE).size(), MAX_FILE_BYTES);

    steam_.put_sized(REMOTE, MAX_FILE_BYTES + 1);
    steam_.forget_calls();
    EXPECT_EQ(failure_of<SteamCloudError>([&] { (void)worker->read_file(REMOTE); }),
              "ReadFile: файл слишком большой (>67108864 bytes)");
    // The size is checked before the content is requested, so an oversized file causes no read at
    // all.
    EXPECT_THAT(steam_.calls_of("FileRead"), IsEmpty());
}

TEST_F(NativeWorkerTest, ReadFailsForAMissingFileAndAShortCount) {
    steam_.put(REMOTE, OLD_BYTES);
    auto worker = connected();
    EXPECT_EQ(failure_of<SteamCloudError>([&] { (void)worker->read_file(REMOTE + ".bak"); }),
              "ReadFile: файл отсутствует в облаке: " + REMOTE + ".bak");
    // Steam delivers 7 of the 8 bytes of "old save". This has to be an error, since a shortened
    // result would otherwise pass for the whole save.
    steam_.configure({.short_read = true});
    EXPECT_EQ(failure_of<SteamCloudError>([&] { (void)worker->read_file(REMOTE); }),
              "ReadFile: прочитано 7 из 8 байт");
}

TEST_F(NativeWorkerTest, WritesThenPumpsAndRefusesOversizedOrRejectedWrites) {
    auto worker = connected();
    worker->write_file(REMOTE, NEW_BYTES);
    EXPECT_EQ(steam_.remote(REMOTE), NEW_BYTES);
    // The callbacks are pumped after the write, and nothing else reaches the library.
    EXPECT_THAT(steam_.calls(), ElementsAre("FileWrite " + REMOTE, "SteamAPI_RunCallbacks"));

    steam_.forget_calls();
    const Bytes oversized(MAX_FILE_BYTES + 1);
    EXPECT_EQ(failure_of<SteamCloudError>([&] { worker->write_file(REMOTE, oversized); }),
              "WriteFile: файл слишком большой (>67108864 bytes)");
    // The size is refused before the library is called, so the remote file cannot be touched.
    EXPECT_THAT(steam_.calls(), IsEmpty());

    steam_.configure({.reject_writes = true});
    // The attempt uses OLD_BYTES while the remote holds NEW_BYTES, so a write that slipped through
    // would be visible below.
    EXPECT_EQ(failure_of<SteamCloudError>([&] { worker->write_file(REMOTE, OLD_BYTES); }),
              "WriteFile: Steam отклонил запись " + REMOTE);
    EXPECT_EQ(steam_.remote(REMOTE), NEW_BYTES);
}

TEST_F(NativeWorkerTest, SyncPumpsCallbacks) {
    auto worker = connected();
    worker->sync();
    // No storage call is made: pumping callbacks is all that sync() asks of the library.
    EXPECT_THAT(steam_.calls(), ElementsAre("SteamAPI_RunCallbacks"));
}

TEST_F(NativeWorkerTest, WaitPersistedNeedsTheNameTheSizeAndThePersistedFlag) {
    steam_.put(REMOTE, NEW_BYTES);
    auto worker = connected();
    EXPECT_TRUE(worker->wait_persisted(REMOTE, NEW_BYTES.size(), 5.0));
    // One look at the listing is enough when the file is already persisted; the wait returns at
    // once and does not use up its timeout of 5.0.
    EXPECT_EQ(steam_.calls_of("GetFileCount").size(), 1U);

    struct Case {
        std::string name;
        std::uint64_t size;
        bool never_persist;
    };
    // Each case breaks one condition: a size that is off by one, a name that differs only in the
    // case of its first letter, and a file that is not flagged as persisted.
    const Case cases[] = {
        {REMOTE, NEW_BYTES.size() + 1, false},
        {std::string(SAVE_PREFIX) + "slot1.sav", NEW_BYTES.size(), false},
        {REMOTE, NEW_BYTES.size(), true},
    };
    for (const auto& [name, size, never_persist] : cases) {
        SCOPED_TRACE(name + " " + std::to_string(size));
        steam_.configure({.never_persist = never_persist});
        steam_.forget_calls();
        // Running out of time is reported as false and not as an exception. The short timeout
        // matters because these waits last to the end.
        EXPECT_FALSE(worker->wait_persisted(name, size, 0.05));
        EXPECT_THAT(steam_.calls_of("GetFileCount"), Not(IsEmpty()));
    }
}

class NativeUploadTest : public NativeWorkerTest {
  protected:
    // The base class has already built steam_, so the remote file can be seeded here with the
    // bytes the edit's source digest is taken from.
    NativeUploadTest() { steam_.put(REMOTE, OLD_BYTES); }

    // Runs the real upload over the native worker. Both recovery files are checked here, so each
    // outcome, verified or uncertain, has to leave them behind.
    CloudReceipt upload(const test::FakeSteamConfig& config) {
        steam_.configure(config);
        auto worker = connected();
        const PreparedEdit prepared(EditPlan(SourceRef("cloud", REMOTE, sha256_hex(OLD_BYTES)), {.money = 1}),
                                    NEW_BYTES);
        // The short timeout keeps the case that never persists from waiting for the full default.
        auto receipt = upload_cloud(*worker, prepared, backups_, {.persisted_timeout = 0.05});
        EXPECT_EQ(read_all(receipt.backup_path()), OLD_BYTES);
        EXPECT_EQ(read_all(receipt.recovery_path()), NEW_BYTES);
        return receipt;
    }

    test::TempDir temp_;
    fs::path backups_ = temp_.path() / "backups";
};

TEST_F(NativeUploadTest, VerifiedWhenTheCloudHoldsTheUploadedBytes) {
    const auto receipt = upload({});
    EXPECT_EQ(receipt.status(), "verified");
    EXPECT_EQ(steam_.remote(REMOTE), NEW_BYTES);
}

TEST_F(NativeUploadTest, UncertainWhenTheWriteIsRejectedNotPersistedOrStoredOtherwise) {
    // The three cases are caught at different steps: the write call, the wait and the read-back.
    // For a rejected write the worker's message follows the upload's own prefix. Corrupted content
    // is noticed only when the digest of the read-back is compared.
    const std::pair<test::FakeSteamConfig, std::string> cases[] = {
        {{.reject_writes = true},
         "WriteFile result uncertain after request: WriteFile: Steam отклонил запись " + REMOTE},
        {{.never_persist = true}, "persisted=true не подтверждён после WriteFile; результат uncertain"},
        {{.corrupt_writes = true}, "cloud read-back SHA mismatch after WriteFile; result uncertain"},
    };
    for (const auto& [config, reason] : cases) {
        SCOPED_TRACE(reason);
        // An earlier case may have changed the remote file. Without the old bytes back in place,
        // the fresh read would not match the source digest, and the upload would throw where a
        // receipt is expected.
        steam_.put(REMOTE, OLD_BYTES);
        const auto receipt = upload(config);
        EXPECT_EQ(receipt.status(), "uncertain");
        EXPECT_EQ(receipt.reason(), reason);
    }
}

}  // namespace
}  // namespace tarvelle
