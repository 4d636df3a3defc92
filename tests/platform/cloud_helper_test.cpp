/*
 * Builds small home directories on disk and checks which Steam Cloud helper program is picked
 * there and how the pick becomes a command to run. The discovery tests write program files with
 * chosen names, permissions and ages, describe the home in a SearchContext and compare the single
 * path that discover_helper returns. The remaining tests hand a file to resolve_helper_command,
 * which uses a plain program where it lies and unpacks an AppImage below a cache directory. Those
 * AppImages are packed with squashfs-tools during the test, so their fixture must confirm that the
 * tools exist before a test body runs.
 */
#include "core/platform/cloud_helper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base/errors.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/fake_home.hpp"
#include "tests/support/process.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::FakeHome;

// A program file with or without execute permission, modified `age` ago.
fs::path program(const FakeHome& home, const fs::path& path, bool executable = true,
                 std::chrono::hours age = std::chrono::hours(0)) {
    const auto file = home.write(path, "#!/bin/sh\n");
    // The permissions are replaced, not added to, so the outcome does not depend on the umask the
    // file was written under.
    fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    // Set after the write, because writing content would move the time back to now. Tests that
    // rank by time pass an explicit age instead of counting on the short gap between two calls.
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    return file;
}

// PATH points at a folder that is not created here, so searching it finds nothing until a test
// replaces the entry. HOME is entry 0 and PATH entry 1, with `extra` appended behind them; tests
// that overwrite `environment->at(1)` depend on that order.
SearchContext linux_context(const FakeHome& home, Environment extra = {}) {
    Environment environment = {{"HOME", home.home().string()}, {"PATH", (home.base() / "no-bin").string()}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return {.system = "linux", .environment = environment, .home = home.home()};
}

TEST(DiscoverHelper, ExplicitVariableWinsOnlyForAnExecutableFile) {
    const FakeHome home;
    const auto bin = home.make_dir(home.base() / "bin");
    const auto on_path = program(home, bin / "steam-cloud-file-manager");
    const auto explicit_helper = program(home, home.base() / "tools/my-helper");
    const auto not_executable = program(home, home.base() / "tools/plain", false);

    // Each call names a different file in the variable while PATH holds a usable helper, so the
    // result shows whether the variable was followed or passed over.
    const auto with = [&](const fs::path& chosen) {
        auto context = linux_context(home, {{std::string(HELPER_ENV), chosen.string()}});
        context.environment->at(1).second = bin.string();  // PATH
        return discover_helper(context);
    };
    EXPECT_EQ(with(explicit_helper), explicit_helper);
    // A chosen file that cannot be executed, or does not exist, is no error: the search falls
    // through to PATH.
    EXPECT_EQ(with(not_executable), on_path);
    EXPECT_EQ(with(home.base() / "tools/missing"), on_path);
}

TEST(DiscoverHelper, SearchPathTriesTheNamesInOrder) {
    const FakeHome home;
    const auto first = home.make_dir(home.base() / "first");
    const auto second = home.make_dir(home.base() / "second");
    // The earlier folder holds only the less preferred name. Trying folders first and names second
    // would return this file; the expected result needs the names to be the outer loop.
    program(home, first / "SteamCloudFileManager");
    const auto preferred = program(home, second / "steam-cloud-file-manager");
    auto context = linux_context(home);
    context.environment->at(1).second = first.string() + ":" + second.string();
    EXPECT_EQ(discover_helper(context), preferred);
}

TEST(DiscoverHelper, RanksALibraryBesideTheHelperThenTheNewestThenThePath) {
    const FakeHome home;
    const auto downloads = home.home() / "Downloads";
    const auto newer = program(home, downloads / "SteamCloudFileManager-2.AppImage");
    // Written second but dated 48 hours back, so the order of creation cannot explain the result.
    program(home, downloads / "SteamCloudFileManager-1.AppImage", true, std::chrono::hours(48));
    EXPECT_EQ(discover_helper(linux_context(home)), newer) << "the newer of two AppImages";

    // 24 * 30 = 720 hours makes this the oldest of the three files, so by time alone it would come
    // last.
    const auto with_library =
        program(home, home.home() / "Applications/SteamCloudFileManager-linux/steam-cloud-file-manager", true,
                std::chrono::hours(24 * 30));
    home.write(with_library.parent_path() / "libsteam_api.so", "");
    EXPECT_EQ(discover_helper(linux_context(home)), with_library) << "a library beside beats a newer file";
}

TEST(DiscoverHelper, IgnoresFilesWithoutExecutePermissionAndFindsNothingInAnEmptyHome) {
    const FakeHome home;
    EXPECT_EQ(discover_helper(linux_context(home)), std::nullopt);
    // This file and the next fail one condition each: the first has a fitting name but no execute
    // bit, the second is executable but has a name that does not fit.
    program(home, home.home() / "Downloads/SteamCloudFileManager.AppImage", false);
    program(home, home.home() / ".local/bin/notes.txt");
    EXPECT_EQ(discover_helper(linux_context(home)), std::nullopt);
    // A suffix after the known name, here an architecture, still matches in this folder.
    const auto in_local_bin = program(home, home.home() / ".local/bin/steam-cloud-file-manager-x86_64");
    EXPECT_EQ(discover_helper(linux_context(home)), in_local_bin);
}

TEST(DiscoverHelper, WindowsRootsPatternsAndCaseRules) {
    const FakeHome home;
    const auto desktop_helper = program(home, home.home() / "Desktop/SteamCloudFileManager-1.2.exe", false);
    const SearchContext windows = {.system = "windows",
                                   .environment = Environment{{"USERPROFILE", home.home().string()}},
                                   .home = home.home()};
    EXPECT_EQ(discover_helper(windows), desktop_helper) << "no execute bit needed on Windows";

    const auto programs = home.make_dir(home.base() / "Program Files");
    // One hour older than the Desktop file, so it loses on time until the DLL is put beside it.
    // The prefix `my-` and the upper-case extension exercise the name pattern as well.
    const auto lower =
        program(home, programs / "my-steam-cloud-file-manager.EXE", false, std::chrono::hours(1));
    auto with_programs = windows;
    with_programs.environment->push_back({"PROGRAMFILES", programs.string()});
    EXPECT_EQ(discover_helper(with_programs), desktop_helper) << "the newer of the two";
    home.write(lower.parent_path() / "steam_api64.dll", "");
    EXPECT_EQ(discover_helper(with_programs), lower) << "matched ignoring case, library beside it";
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An AppImage as they are laid out: the runtime program with a squashfs image of `tree` appended.
fs::path make_appimage(const FakeHome& home, const fs::path& tree, const fs::path& out) {
    const auto image = home.base() / "image.squashfs";
    // Calls on one home share this image path, and mksquashfs adds to an existing image by
    // default. Removing the file and passing -noappend keep the contents of an earlier call out.
    fs::remove(image);
    const auto made = test::run_process(
        "/usr/bin/mksquashfs", {tree.string(), image.string(), "-noappend", "-quiet", "-no-progress"});
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns a path.
    EXPECT_EQ(made.exit_code, 0) << made.err;
    fs::create_directories(out.parent_path());
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before anything tries to run it.
    std::ofstream(out, std::ios::binary) << file_text(TARVELLE_TEST_APPIMAGE_RUNTIME) << file_text(image);
    fs::permissions(out, fs::perms::owner_all);
    return out;
}

class AppImageHelper : public ::testing::Test {
  protected:
    // Both FAIL and GTEST_SKIP in SetUp keep the test body from running. With the CI variable set,
    // missing tools are a failure, so the AppImage tests cannot drop out unnoticed there.
    void SetUp() override {
        if (!fs::exists("/usr/bin/mksquashfs") || !fs::exists("/usr/bin/unsquashfs")) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << "squashfs-tools are not installed";
            }
            GTEST_SKIP() << "squashfs-tools are not installed";
        }
        // The program's name equals the stem of SteamCloudFileManager.AppImage; resolution looks
        // for usr/bin/<stem> inside the unpacked tree.
        program(home_, home_.base() / "tree/usr/bin/SteamCloudFileManager");
        home_.write(home_.base() / "tree/libsteam_api.so", "");
    }
    FakeHome home_;
    // Initialised from home_, so it has to stay declared after it. The folder itself is not
    // created here.
    fs::path cache_ = home_.base() / "cache";
};

TEST_F(AppImageHelper, UnpacksOnceIntoTheCacheAndRunsTheProgramInside) {
    const auto appimage = make_appimage(home_, home_.base() / "tree",
                                        home_.home() / "Downloads/SteamCloudFileManager.AppImage");
    const auto command = resolve_helper_command(appimage, cache_);
    const auto tree = command.library_dir;
    EXPECT_EQ(tree.filename(), "squashfs-root");
    // The layout is cache/<entry>/squashfs-root. For an AppImage of 1000 bytes the entry name
    // would start with "SteamCloudFileManager-1000-".
    EXPECT_EQ(tree.parent_path().parent_path(), cache_);
    EXPECT_TRUE(tree.parent_path().filename().string().starts_with(
        "SteamCloudFileManager-" + std::to_string(fs::file_size(appimage)) + "-"));
    EXPECT_EQ(command.executable, tree / "usr/bin/SteamCloudFileManager");
    // The packed program had permissions for its owner alone, so this bit has to be added on the
    // way into the cache.
    EXPECT_NE(fs::status(command.executable).permissions() & fs::perms::others_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_regular_file(tree / "libsteam_api.so"));

    home_.write(tree / "marker", "kept");
    EXPECT_EQ(resolve_helper_command(appimage, cache_).executable, command.executable);
    EXPECT_TRUE(fs::exists(tree / "marker")) << "a known AppImage is not unpacked again";

    // The size stays the same and only the time moves by five seconds, which must be enough to
    // give the file an entry of its own.
    fs::last_write_time(appimage, fs::last_write_time(appimage) + std::chrono::seconds(5));
    const auto newer = resolve_helper_command(appimage, cache_);
    EXPECT_NE(newer.library_dir, tree);
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_), fs::directory_iterator()), 2)
        << "the old entry stays";
}

TEST_F(AppImageHelper, RefusesWhatCannotBeRun) {
    // The packed tree is the good one; just the file name differs. Unpacking therefore works and
    // the lookup of usr/bin/Other is what fails.
    const auto other = make_appimage(home_, home_.base() / "tree", home_.home() / "Downloads/Other.AppImage");
    try {
        (void)resolve_helper_command(other, cache_);
        FAIL() << "resolved";
    } catch (const SteamCloudError& error) {
        // The entry name in the middle of the path depends on the file, so the message is compared
        // from both ends.
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("Внутренний бинарник не найден в распакованном AppImage: " +
                                        cache_.string()));
        EXPECT_TRUE(message.ends_with("/squashfs-root/usr/bin/Other")) << message;
    }

    // An AppImage is unpacked by running it, so a shell script can take its place and decide the
    // exit code and the error output. The two stderr lines come back joined by " | ".
    const auto failing = home_.write(home_.base() / "bad/Failing.AppImage",
                                     "#!/bin/sh\necho first >&2\necho second >&2\nexit 3\n");
    fs::permissions(failing, fs::perms::owner_all);
    EXPECT_EQ(test::message_of<SteamCloudError>([&] { (void)extract_appimage(failing, cache_); }),
              "Не удалось распаковать AppImage: exit code 3: first | second");

    // Exit code 0 is not taken as proof of success: the squashfs-root folder has to exist
    // afterwards.
    const auto silent = home_.write(home_.base() / "bad/Silent.AppImage", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(test::message_of<SteamCloudError>([&] { (void)extract_appimage(silent, cache_); }),
              "AppImage распакован, но squashfs-root не появился");
    // The test never made this file executable; extraction has to do that before it can start it.
    EXPECT_NE(fs::status(silent).permissions() & fs::perms::group_exec, fs::perms::none);

    EXPECT_EQ(test::message_of<SteamCloudError>(
                  [&] { (void)extract_appimage(home_.base() / "none.AppImage", cache_); }),
              "AppImage не найден: " + (home_.base() / "none.AppImage").string());
}

TEST(ResolveHelperCommand, RunsAPlainProgramInPlace) {
    const FakeHome home;
    const auto helper = program(home, home.base() / "apps/steam-cloud-file-manager");
    const auto command = resolve_helper_command(helper, home.base() / "cache");
    EXPECT_EQ(command.executable, helper);
    EXPECT_EQ(command.library_dir, helper.parent_path());
    // A plain program must not even cause the cache folder to be created.
    EXPECT_FALSE(fs::exists(home.base() / "cache"));
}

}  // namespace
}  // namespace tarvelle
