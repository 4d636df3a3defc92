// The choice between the in-process worker and the helper program, over the stand-in libsteam_api
// and a recording stand-in for the helper worker.

#include "core/cloud/steam_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/cloud/steam_native.hpp"
#include "core/cloud/steam_worker.hpp"
#include "tests/support/fake_steam_api.hpp"
#include "tests/support/process_state.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::FakeSteamApi;
using test::FakeSteamVariant;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the helper factory built; only the calls matter.
class HelperStandIn final : public CloudSession {
  public:
    explicit HelperStandIn(fs::path helper) : helper(std::move(helper)) {}
    // Counted so that a test can show the helper is handed over without having been started.
    void start() override { ++starts; }
    void connect(std::int64_t) override {}
    void close() noexcept override {}
    std::vector<CloudFile> list_files() override { return {}; }
    Bytes read_file(const std::string&) override { return {}; }
    void write_file(const std::string&, ByteView) override {}
    void sync() override {}
    bool wait_persisted(const std::string&, std::uint64_t, double) override { return false; }

    fs::path helper;
    int starts = 0;
};

// With the recording factory this path is merely stored and compared, so nothing has to exist
// there.
const fs::path HELPER = "/opt/scfm/steam-cloud-file-manager";

class MakeCloudWorkerTest : public ::testing::Test {
  protected:
    CloudWorkerOptions options(const FakeSteamApi& steam) {
        return {.native_factory = [&steam] { return std::make_shared<SteamNativeWorker>(steam.library()); },
                .helper_factory =
                    [this](const fs::path& helper) {
                        // The fixture keeps a share of the worker it returns, so a test can
                        // compare identities and read the start count afterwards.
                        helpers_.push_back(std::make_shared<HelperStandIn>(helper));
                        return helpers_.back();
                    },
                .log = [this](const std::string& text) { log_.push_back(text); }};
    }

    std::vector<std::shared_ptr<HelperStandIn>> helpers_;
    std::vector<std::string> log_;
};

TEST_F(MakeCloudWorkerTest, AStartedNativeWorkerWhenTheLibraryStarts) {
    const FakeSteamApi steam;
    const auto worker = make_cloud_worker(HELPER, options(steam));
    ASSERT_NE(dynamic_cast<SteamNativeWorker*>(worker.get()), nullptr);
    EXPECT_THAT(log_, ElementsAre("Steam Cloud: нативный worker (libsteam_api) запущен"));
    EXPECT_THAT(helpers_, IsEmpty());
    ASSERT_EQ(steam.calls().size(), 1U);  // started, not yet connected
    // The worker can be connected just as it was returned, with no further start by the caller.
    worker->connect();
}

TEST_F(MakeCloudWorkerTest, TheHelperUnstartedOrUnavailableWhenTheNativeWorkerCannotStart) {
    // The failures arise at different moments: a missing export when the worker is constructed, a
    // failed initialisation when it is started. The missing FileWrite is also not a
    // SteamNativeUnavailableError, so the fallback cannot depend on that type alone.
    const std::pair<FakeSteamVariant, std::string> cases[] = {
        {FakeSteamVariant::no_accessor, "libsteam_api не экспортирует ISteamRemoteStorage accessor"},
        {FakeSteamVariant::init_fails, "SteamAPI_InitFlat rc=2: no client"},
        {FakeSteamVariant::no_file_write,
         "libsteam_api не экспортирует SteamAPI_ISteamRemoteStorage_FileWrite"},
    };
    for (const auto& [variant, error] : cases) {
        SCOPED_TRACE(error);
        // Both lists grow with each choice, and the checks below expect the entries of this
        // variant alone.
        helpers_.clear();
        log_.clear();
        const FakeSteamApi steam(variant);

        const auto worker = make_cloud_worker(HELPER, options(steam));
        ASSERT_EQ(helpers_.size(), 1U);
        EXPECT_EQ(worker, helpers_[0]);
        EXPECT_EQ(helpers_[0]->helper, HELPER);
        // Starting the helper is left to the caller, unlike the native worker, which comes back
        // started.
        EXPECT_EQ(helpers_[0]->starts, 0);
        EXPECT_THAT(log_,
                    ElementsAre("Steam Cloud: нативный worker недоступен (" + error + "); использую helper"));

        // With no helper path there is nothing to fall back on. The more specific handler comes
        // first, so a native error passed on unchanged is told apart from the combined message.
        try {
            (void)make_cloud_worker(std::nullopt, options(steam));
            ADD_FAILURE() << "no failure";
        } catch (const SteamNativeUnavailableError& wrong) {
            ADD_FAILURE() << "the backend's own failure: " << wrong.what();
        } catch (const SteamCloudError& failure) {
            EXPECT_EQ(
                std::string(failure.what()),
                "Steam Cloud недоступен: нативный worker не поднялся и SteamCloudFileManager не найден (" +
                    error + ")");
        }
        // Still the one helper from the first choice: the factory is not called without a path.
        EXPECT_EQ(helpers_.size(), 1U);
    }
}

TEST_F(MakeCloudWorkerTest, TheDefaultHelperIsTheHelperWorkerForThatPath) {
    const FakeSteamApi steam(FakeSteamVariant::init_fails);
    auto chosen = options(steam);
    // A null factory selects the built-in default, which has to produce a real SteamWorker.
    chosen.helper_factory = nullptr;
    // Logging must not decide the outcome: the helper is still returned although the log callback
    // throws.
    chosen.log = [](const std::string&) { throw std::runtime_error("a broken log"); };
    const auto worker = make_cloud_worker(HELPER, chosen);
    const auto* helper = dynamic_cast<SteamWorker*>(worker.get());
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->helper(), HELPER);
}

TEST(PrepareSteamEnvironmentTest, SetsTheAppIdsWhereUnsetAndKeepsAValueAlreadyThere) {
    // One variable is set and the other is not, so a single run shows both rules: 480 survives and
    // the missing one becomes 1643320.
    const test::ScopedVariable app("SteamAppId", "480");
    const test::ScopedVariable game("SteamGameId", std::nullopt);
    prepare_steam_environment();
    const FakeSteamApi steam;
    SteamNativeWorker worker(steam.library());
    worker.start();
    EXPECT_THAT(steam.calls(), ElementsAre("SteamAPI_InitFlat SteamAppId=480 SteamGameId=1643320"));
}

}  // namespace
}  // namespace tarvelle
