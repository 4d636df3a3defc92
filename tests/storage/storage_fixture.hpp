/*
 * Writes, reads and lists files on disk and builds the edits that storage tests apply to them. The
 * readers stack: read_json parses what read_text converts from the bytes of read_bytes.
 * Constructing a StorageScene puts its source save on disk, and prepared() then pairs that save's
 * digest with the replacement bytes.
 */
#pragma once
// Small helpers for the storage suites: files on a real temporary directory and prepared edits.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/digest.hpp"
#include "core/model/edit_model.hpp"
#include "core/storage/storage.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle::test {

namespace fs = std::filesystem;

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// ASSERT_TRUE needs a void function and returns from this one only, so the calling test carries on
// after a failed write.
inline void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline Bytes read_bytes(const fs::path& path) {
    // A file that cannot be opened gives empty bytes, just like an empty file; read_json then
    // throws, as empty text is not JSON.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const fs::path& path) {
    const auto data = read_bytes(path);
    return std::string(data.begin(), data.end());
}

inline nlohmann::json read_json(const fs::path& path) {
    return nlohmann::json::parse(read_text(path));
}

// Files in `directory` whose names end with `suffix`, sorted.
inline std::vector<fs::path> files_ending(const fs::path& directory, std::string_view suffix) {
    std::vector<fs::path> found;
    if (!fs::is_directory(directory)) {
        return found;
    }
    for (const auto& entry : fs::directory_iterator(directory)) {
        const auto name = entry.path().filename().string();
        // The length test comes first because the unsigned subtraction would wrap for a shorter
        // name. For "a.bak" and ".bak" the comparison starts at 5 - 4 = 1.
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

inline unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// A prepared edit of `source` (analysed as `analysed`) whose output is `output`.
inline PreparedEdit prepared_edit(const fs::path& source, const Bytes& analysed, const Bytes& output,
                                  EditPlanEdits edits = {.money = 5000}) {
    // The digest comes from `analysed`, not from the file, so passing other bytes models a source
    // that changed after analysis.
    return PreparedEdit(EditPlan(SourceRef("local", source.string(), sha256_hex(analysed)), std::move(edits)),
                        output);
}

// A save directory, a backup directory and a source save with known bytes.
struct StorageScene {
    // Must stay first: the paths below are initialised from it in declaration order.
    TempDir root;
    fs::path saves = root.path() / "saves";
    fs::path backups = root.path() / "backups";
    fs::path source = saves / "QuickSave.sav";
    Bytes original = bytes_of("original save bytes");
    Bytes edited = bytes_of("edited save bytes, longer than the original");

    StorageScene() {
        fs::create_directories(saves);
        write_file(source, original);
    }
    [[nodiscard]] PreparedEdit prepared() const { return prepared_edit(source, original, edited); }
};

}  // namespace tarvelle::test
