/*
 * Lays out a fake home directory with Steam's text files and folders for discovery code to search.
 * library_folders and install compose VDF text and hand it to write(), which creates parent
 * directories, so neither needs the Steam root or library to exist beforehand. Strings that may
 * hold special characters pass through vdf_quoted.
 */
#include "tests/support/fake_home.hpp"

#include <fstream>
#include <stdexcept>

namespace tarvelle::test {

namespace fs = std::filesystem;

FakeHome::FakeHome() : home_(dir_.path() / "home") {
    fs::create_directories(home_);
}

fs::path FakeHome::write(const fs::path& path, std::string_view text) const {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path;
}

fs::path FakeHome::make_dir(const fs::path& path) const {
    fs::create_directories(path);
    return path;
}

std::string vdf_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Both characters have a meaning inside a quoted VDF string, so a\b is written as "a\\b".
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

void FakeHome::library_folders(const fs::path& root, const std::vector<fs::path>& libraries,
                               bool flat) const {
    // The first entry is not a library, so a reader has to tell it from the numbered keys "0", "1"
    // and so on.
    std::string text = "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\"-4711\"\n";
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const std::string key = vdf_quoted(std::to_string(i));
        // The flat form maps the index straight to the path; the other nests the path in an object
        // beside a label and an app list.
        if (flat) {
            text += "\t" + key + "\t" + vdf_quoted(libraries[i].string()) + "\n";
        } else {
            text += "\t" + key + "\n\t{\n\t\t\"path\"\t\t" + vdf_quoted(libraries[i].string()) +
                    "\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n\t\t}\n\t}\n";
        }
    }
    write(root / "steamapps/libraryfolders.vdf", text + "}\n");
}

fs::path FakeHome::install(const fs::path& library, std::int64_t app_id, std::string_view installdir,
                           bool create_dir) const {
    // The manifest is written in either case, so create_dir = false leaves an app that is
    // registered but has no directory on disk.
    write(library / "steamapps" / ("appmanifest_" + std::to_string(app_id) + ".acf"),
          "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(app_id) +
              "\"\n\t\"name\"\t\t\"x\"\n\t\"installdir\"\t\t" + vdf_quoted(installdir) + "\n}\n");
    // The path uses the plain name, while the manifest holds its escaped form.
    const fs::path dir = library / "steamapps/common" / installdir;
    if (create_dir) {
        fs::create_directories(dir);
    }
    return dir;
}

}  // namespace tarvelle::test
