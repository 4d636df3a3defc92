// The direction of dependencies: every #include of the source tree is read, and an include against
// the order of the folders fails the suite. Tests, benchmarks and fuzz targets may include anything.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A folder may include its own headers and those of folders with a lower level; folders of one
// level stand side by side and never include each other. The same order is in docs/ARCHITECTURE.md.
struct Folder {
    std::string_view path;
    // Only the comparison of two levels matters. core/stalker2 and core/xray both have 5, so
    // neither may include the other.
    int level;
};
// A new source folder needs an entry here, or quoted includes of its headers are reported as "no
// known folder". The order of the entries has no effect, as folder_of() looks at all of them.
constexpr Folder FOLDERS[] = {
    {"core/base", 0},     {"core/codecs", 1}, {"core/model", 2},   {"core/catalog", 3},  {"core/formats", 4},
    {"core/stalker2", 5}, {"core/xray", 5},   {"core/storage", 6}, {"core/platform", 7}, {"core/cloud", 8},
    {"core/service", 9},  {"app", 10},        {"cli", 10},         {"ui", 10},
};
// The one header two front ends share: the C ABI between the program and its interface plugin.
constexpr std::string_view FRONT_END_CONTRACT = "ui/plugin_abi.hpp";

// Finds the longest listed folder that contains the path. The '/' after the prefix is required, so
// "core/baseline/x.hpp" does not count as core/base. A file directly in core, such as
// "core/x.hpp", has no folder, because core itself is not listed.
std::optional<Folder> folder_of(std::string_view path) {
    std::optional<Folder> best;
    for (const Folder& folder : FOLDERS) {
        if (path.starts_with(folder.path) && path.size() > folder.path.size() &&
            path[folder.path.size()] == '/' && (!best || folder.path.size() > best->path.size())) {
            best = folder;
        }
    }
    return best;
}

// Qt class headers have a capital after the Q: QWidget matches, Queue.h does not. Module paths
// such as QtCore/qglobal.h match by their prefix.
bool is_qt_header(std::string_view header) {
    return (header.size() > 1 && header[0] == 'Q' && header[1] >= 'A' && header[1] <= 'Z') ||
           header.starts_with("qt") || header.starts_with("Qt");
}

struct Include {
    bool angled;
    std::string header;
};

// `#include <x>` or `#include "x"`, blanks allowed around the '#'.
std::optional<Include> include_of(std::string_view line) {
    // Captures `line` by reference: each call moves the same view forward, so the steps below have
    // to run in this order.
    const auto skip_blanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
    };
    skip_blanks();
    if (!line.starts_with('#')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with("include")) {
        return std::nullopt;
    }
    line.remove_prefix(7);
    skip_blanks();
    // This also drops longer words such as include_next, where "_next" follows the seven letters
    // removed above.
    if (line.empty() || (line.front() != '<' && line.front() != '"')) {
        return std::nullopt;
    }
    const bool angled = line.front() == '<';
    // The search starts at 1, or an opening quote would be taken for its own closing one.
    const auto end = line.find(angled ? '>' : '"', 1);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    // Copies the name out, because the view points into a buffer that the next getline overwrites.
    // For "core/x.hpp" the closing quote is at 11, so 10 characters are taken from position 1.
    return Include{angled, std::string(line.substr(1, end - 1))};
}

// One line per include that breaks the order, "file:line: what".
std::vector<std::string> include_order_violations(const fs::path& root) {
    std::vector<std::string> out;
    std::vector<fs::path> files;
    for (const std::string_view top : {"core", "app", "cli", "ui"}) {
        // A missing top folder is skipped without a report, which lets small planted trees and an
        // empty one go through.
        if (!fs::is_directory(root / top)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const auto extension = entry.path().extension();
            if (entry.is_regular_file() &&
                (extension == ".cpp" || extension == ".hpp" || extension == ".c" || extension == ".h")) {
                files.push_back(entry.path());
            }
        }
    }
    // Directory iteration has no fixed order. Sorting makes the report repeatable, and the
    // planted-tree test depends on it.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        // The path relative to the root, with forward slashes, is the form that the folder table
        // uses.
        const std::string name = fs::relative(file, root).generic_string();
        const auto from = folder_of(name);
        const bool in_core = name.starts_with("core/");
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const auto include = include_of(line);
            if (!include) {
                continue;
            }
            const std::string& header = include->header;
            const std::string where = name + ":" + std::to_string(number) + ": ";
            // Angled includes are checked for Qt in the core and for nothing else.
            if (include->angled) {
                if (in_core && is_qt_header(header)) {
                    out.push_back(where + "Qt in the core: <" + header + ">");
                }
                continue;
            }
            // This has to come before the folder lookup: these folders are not in the table and
            // would be reported as unknown.
            if (header.starts_with("tests/") || header.starts_with("bench/") || header.starts_with("fuzz/")) {
                out.push_back(where + "includes test code: \"" + header + "\"");
                continue;
            }
            const auto to = folder_of(header);
            if (!to) {
                // Outside the core a bare name such as "x.hpp" is let through; with a slash, or
                // anywhere in the core, an unknown folder is a violation.
                if (in_core || header.find('/') != std::string::npos) {
                    out.push_back(where + "includes a header of no known folder: \"" + header + "\"");
                }
                continue;
            }
            if (!from) {
                out.push_back(where + "lies in no known folder");
                // The fault lies with the file and not with this include, so one report is enough
                // and the other lines are skipped.
                break;
            }
            // core/model (2) may include core/base (0), but not the other way round. The shared
            // contract lifts the ban between folders of one level: app and ui are both 10, so app
            // may include this one header of ui.
            const bool allowed = to->path == from->path || to->level < from->level ||
                                 (header == FRONT_END_CONTRACT && from->level == to->level && !in_core);
            if (!allowed) {
                out.push_back(where + std::string(from->path) + " includes " + std::string(to->path) +
                              ": \"" + header + "\"");
            }
        }
    }
    return out;
}

// Creates the parent folders first, as an ofstream does not. The temporary stream closes at once,
// so the text is on disk before the tree is scanned.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(IncludeOrder, TheSourceTreeKeepsTheOrderOfItsFolders) {
    const fs::path root(TARVELLE_TEST_SOURCE_DIR);
    // Guards against a wrong root: missing folders are skipped, so the scan would find nothing and
    // the test would pass without reading a file.
    ASSERT_TRUE(fs::is_directory(root / "core" / "base")) << root;
    EXPECT_THAT(include_order_violations(root), IsEmpty());
}

TEST(IncludeOrder, EveryKindOfViolationInAPlantedTreeIsFound) {
    test::TempDir temp;
    const fs::path root = temp.path();
    // Headers are judged by name alone, so the included files need not exist in the planted tree.
    write(root / "core/base/bytes.hpp", "#include <cstdint>\n");
    write(root / "core/model/edit_model.hpp",
          "#include \"core/base/bytes.hpp\"\n#include \"core/model/x.hpp\"\n");
    write(root / "core/stalker2/patcher.hpp", "#include \"core/xray/xray_save.hpp\"\n");  // a sibling
    write(root / "core/base/digest.hpp", "\n#include \"core/model/edit_model.hpp\"\n");   // upwards
    write(root / "core/xray/widget.cpp", "#include <QWidget>\n");
    write(root / "core/service/editor_service.cpp", "#include \"cli/cli.hpp\"\n");
    write(root / "core/storage/storage.cpp", "#include \"tests/support/temp_dir.hpp\"\n");
    write(root / "core/codecs/lzo1x.cpp", "#include \"editor/bytes.hpp\"\n");
    // Only the second include is a violation; the first is the shared contract.
    write(root / "app/ui_loader.hpp", "#include \"ui/plugin_abi.hpp\"\n#include \"ui/main_window.hpp\"\n");
    write(root / "ui/main_window.cpp",
          "#include <QMainWindow>\n#include \"core/service/editor_service.hpp\"\n");

    // ElementsAre wants exactly these entries in this order, so the allowed includes above are
    // tested too: an extra report for one of them would fail. The order is that of the sorted
    // paths, not of the writes.
    EXPECT_THAT(
        include_order_violations(root),
        ElementsAre("app/ui_loader.hpp:2: app includes ui: \"ui/main_window.hpp\"",
                    "core/base/digest.hpp:2: core/base includes core/model: \"core/model/edit_model.hpp\"",
                    "core/codecs/lzo1x.cpp:1: includes a header of no known folder: \"editor/bytes.hpp\"",
                    "core/service/editor_service.cpp:1: core/service includes cli: \"cli/cli.hpp\"",
                    "core/stalker2/patcher.hpp:1: core/stalker2 includes core/xray: "
                    "\"core/xray/xray_save.hpp\"",
                    "core/storage/storage.cpp:1: includes test code: \"tests/support/temp_dir.hpp\"",
                    "core/xray/widget.cpp:1: Qt in the core: <QWidget>"));
}

TEST(IncludeOrder, AnEmptyTreeHasNothingToReport) {
    test::TempDir temp;
    EXPECT_THAT(include_order_violations(temp.path()), IsEmpty());
    // The first character that is not blank is '/', so the '#' further on is never looked at.
    write(temp.path() / "core/base/text.cpp",
          "// #include \"core/model/x.hpp\" in a comment is no include\n");
    EXPECT_THAT(include_order_violations(temp.path()), IsEmpty());
}

}  // namespace
}  // namespace tarvelle
