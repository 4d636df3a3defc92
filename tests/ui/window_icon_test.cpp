/*
 * Checks how the window icon is searched for and which directories are searched. Small files are
 * laid out in a temporary directory, and the path found is compared with the one expected: roots
 * are tried in order, and within a root the SVG comes before the PNG. A single-file build's
 * unpacked directory becomes the first root only if the running program lies inside it.
 */
#include "ui/window_icon.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories too, so a case can name a nested file directly.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "icon";
}

TEST(WindowIcon, FirstRegularFileInRootOrderWins) {
    struct Case {
        std::string label;
        std::vector<std::string> files;  // relative to the temp dir: "first/..." or "second/..."
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"svg before png",
         {"first/assets/app_icon.svg", "first/assets/app_icon_256.png"},
         "first/assets/app_icon.svg"},
        {"first root's png before second root's svg",
         {"first/assets/app_icon_256.png", "second/assets/app_icon.svg"},
         "first/assets/app_icon_256.png"},
        {"falls through to the second root",
         {"second/assets/app_icon_256.png"},
         "second/assets/app_icon_256.png"},
        {"none at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        for (const auto& f : c.files) {
            touch(dir.path() / f);
        }
        const auto found = find_window_icon({dir.path() / "first", dir.path() / "second"});
        if (c.expected) {
            ASSERT_TRUE(found) << c.label;
            EXPECT_EQ(*found, dir.path() / *c.expected) << c.label;
        } else {
            EXPECT_FALSE(found) << c.label;
        }
    }
}

TEST(WindowIcon, ADirectoryNamedLikeTheIconIsNotAnIcon) {
    test::TempDir dir;
    // The SVG would win if it were a file, so getting the PNG shows that the directory was passed
    // over.
    fs::create_directories(dir.path() / "assets" / "app_icon.svg");
    touch(dir.path() / "assets" / "app_icon_256.png");
    EXPECT_EQ(find_window_icon({dir.path()}), dir.path() / "assets" / "app_icon_256.png");
}

TEST(WindowIcon, UnpackedRootCountsOnlyWhenItHoldsTheRunningProgram) {
    test::TempDir dir;
    // Resolves links in the temporary path, so both paths start from the same real directory.
    const auto appdir = fs::canonical(dir.path());
    const auto inside = appdir / "usr" / "bin" / "tarvelle";
    touch(inside);
    // This lies beside the temporary directory, not in it, and is therefore removed by hand below.
    touch(appdir.string() + "-other/tarvelle");

    EXPECT_EQ(single_file_resource_root(appdir, inside), appdir);
    EXPECT_FALSE(single_file_resource_root(std::nullopt, inside));
    EXPECT_FALSE(single_file_resource_root(fs::path(), inside));
    EXPECT_FALSE(single_file_resource_root(appdir / "usr" / "lib", inside));
    // A sibling whose name merely begins like the image directory is not inside it.
    EXPECT_FALSE(single_file_resource_root(appdir, appdir.string() + "-other/tarvelle"));
    fs::remove_all(appdir.string() + "-other");

    EXPECT_EQ(icon_resource_roots(appdir, "/opt/tarvelle"), (std::vector<fs::path>{appdir, "/opt/tarvelle"}));
    EXPECT_EQ(icon_resource_roots(std::nullopt, "/opt/tarvelle"), (std::vector<fs::path>{"/opt/tarvelle"}));
}

}  // namespace
}  // namespace tarvelle
