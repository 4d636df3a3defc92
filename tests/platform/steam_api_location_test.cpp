// Where libsteam_api is looked for: the installed games' directories in their order, then the
// bundle's vendor/, and nowhere a name of the library was not chosen by this program.

#include "core/platform/steam_api_location.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_home.hpp"
#include "tests/support/process_state.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr std::int64_t S2 = 1643320;
constexpr std::int64_t SOC = 4500;

class SteamApiLocationTest : public ::testing::Test {
  protected:
    SteamApiLocationTest() { fake_.make_dir(fake_.steam()); }

    [[nodiscard]] SearchContext linux_context(Environment environment = {}) const {
        return {.system = "Linux", .environment = std::move(environment), .home = fake_.home()};
    }
    [[nodiscard]] std::optional<fs::path> locate(const SearchContext& context) const {
        return locate_libsteam_api(context, bundle_);
    }

    test::FakeHome fake_;
    fs::path bundle_ = fake_.make_dir(fake_.base() / "bundle");
};

TEST(SteamLibraryNamesTest, SixtyFourBitDllFirstOnWindows) {
    EXPECT_THAT(steam_library_names(true), ElementsAre("steam_api64.dll", "steam_api.dll"));
    EXPECT_THAT(steam_library_names(false), ElementsAre("libsteam_api.so"));
}

TEST_F(SteamApiLocationTest, GamesInTableOrderEachDirectoryThenItsFoldersThenTheBundle) {
    // Listed after S.T.A.L.K.E.R. 2 in the install table although installed first.
    const fs::path soc = fake_.install(fake_.steam(), SOC, "STALKER Shadow of Chernobyl");
    const fs::path s2 = fake_.install(fake_.steam(), S2, "S.T.A.L.K.E.R. 2 Heart of Chornobyl");
    const std::vector<fs::path> expected = {
        s2 / "libsteam_api.so",          s2 / "bin/libsteam_api.so",
        s2 / "Binaries/libsteam_api.so", s2 / "_CommonRedist/libsteam_api.so",
        soc / "libsteam_api.so",         bundle_ / "vendor/libsteam_api.so",
    };
    for (const auto& path : expected) {
        fake_.write(path, "ELF");
    }
    fake_.write(s2 / "Binaries/Win64/libsteam_api.so", "ELF");  // deeper folders are not searched
    fake_.make_dir(soc / "bin/libsteam_api.so");                // nor anything but a regular file

    for (const auto& path : expected) {
        SCOPED_TRACE(path);
        EXPECT_EQ(locate(linux_context()), path);
        fs::remove(path);
    }
    EXPECT_EQ(locate(linux_context()), std::nullopt);
}

TEST_F(SteamApiLocationTest, WindowsRulesFindTheDllOfAStalker2Install) {
    const fs::path library = fake_.make_dir(fake_.base() / "D/SteamLibrary");
    const fs::path s2 = fake_.install(library, S2, "S.T.A.L.K.E.R. 2 Heart of Chornobyl");
    const SearchContext windows{.system = "Windows",
                                .environment = Environment{},
                                .home = fake_.home(),
                                .steam_library_roots = std::vector<fs::path>{library}};
    fake_.write(s2 / "libsteam_api.so", "ELF");  // not a Windows name
    EXPECT_EQ(locate(windows), std::nullopt);

    fake_.write(s2 / "steam_api.dll", "MZ");
    fake_.write(s2 / "steam_api64.dll", "MZ");
    EXPECT_EQ(locate(windows), s2 / "steam_api64.dll");
    fs::remove(s2 / "steam_api64.dll");
    EXPECT_EQ(locate(windows), s2 / "steam_api.dll");
}

TEST_F(SteamApiLocationTest, NotFromTheCurrentDirectoryAHelperTheEnvironmentOrOutsideAnInstall) {
    // The current directory.
    const fs::path work = fake_.make_dir(fake_.base() / "work");
    fake_.write(work / "libsteam_api.so", "ELF");
    fake_.write(work / "vendor/libsteam_api.so", "ELF");
    const test::ScopedCurrentPath in_work(work);
    // Beside a helper that the helper discovery would pick, explicit and in a helper root.
    const fs::path helper_dir = fake_.make_dir(fake_.home() / "Applications/SteamCloudFileManager-linux");
    const fs::path helper = fake_.write(helper_dir / "steam-cloud-file-manager", "#!/bin/sh\n");
    fs::permissions(helper, fs::perms::owner_all);
    fake_.write(helper_dir / "libsteam_api.so", "ELF");
    // An unpacked AppImage in the helper cache.
    fake_.write(fake_.home() /
                    ".local/share/Tarvelle/helper-cache/SteamCloudFileManager-1-1/squashfs-root/"
                    "libsteam_api.so",
                "ELF");
    // Directories named by the environment.
    const fs::path lib_dir = fake_.make_dir(fake_.base() / "libs");
    fake_.write(lib_dir / "libsteam_api.so", "ELF");
    // A manifest whose installdir leaves steamapps/common for a directory holding the library.
    fake_.write(fake_.steam() / "steamapps/outside/libsteam_api.so", "ELF");
    fake_.install(fake_.steam(), S2, "../outside", /*create_dir=*/false);

    const Environment environment = {{"STALKER2_STEAM_HELPER", helper.string()},
                                     {"PATH", helper_dir.string()},
                                     {"LD_LIBRARY_PATH", lib_dir.string()},
                                     {"SteamPath", lib_dir.string()}};
    EXPECT_EQ(locate(linux_context(environment)), std::nullopt);
    // Nor a relative bundle root, which would be the current directory's vendor/.
    EXPECT_EQ(locate_libsteam_api(linux_context(environment), fs::path(".")), std::nullopt);
}

}  // namespace
}  // namespace tarvelle
