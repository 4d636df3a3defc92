// inspect_backup on a mutated journal beside a real backup: it never fails, and a record it calls
// verified names a backup whose bytes have the journal's digest.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/digest.hpp"
#include "core/storage/storage.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;
namespace fs = std::filesystem;

namespace {

// A temporary directory holding one real backup and the path where each input's journal is
// written. The backup is written once and its digest kept as the reference for verified records.
struct Scene {
    fs::path dir;
    fs::path journal;
    std::string backup_sha256;

    Scene() {
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a mutable string and
        // holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "tarvelle-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fuzz::broken("no temporary directory");
        }
        dir = pattern;
        journal = dir / "a_ORIGINAL.json";
        const std::string bytes = "backed up bytes";
        std::ofstream(dir / "a_ORIGINAL.sav", std::ios::binary) << bytes;
        backup_sha256 =
            sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    ~Scene() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so all inputs in a process reuse one directory, and only the journal is rewritten.
    static const Scene scene;
    {
        // The inner block closes the stream, so the journal is flushed to disk before
        // inspect_backup reads it.
        std::ofstream out(scene.journal, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto record = inspect_backup(scene.journal);
    if (record.status == BackupStatus::verified) {
        fuzz::require(!record.error.has_value(), "a verified record with an error");
        fuzz::require(
            record.actual_sha256 == record.source_sha256 && record.source_sha256 == scene.backup_sha256,
            "verified against another digest than the backup's");
    } else {
        fuzz::require(record.error.has_value(), "a refused record without a reason");
    }
    // Holds for refused journals too: a damaged one must still appear in the listing.
    const auto listed = list_backups({scene.dir});
    fuzz::require(!listed.empty(), "the journal is not listed");
    return 0;
}
