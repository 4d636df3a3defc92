/*
 * Opens X-Ray archive volumes, reads their chunk list, mount header and file table, and extracts
 * chosen entries into memory. Bytes come through ArchiveSource, backed by a file descriptor or a
 * view in memory, so the same parsing serves both. read_archive drives the steps: walk_chunks
 * finds the parts, mount_info reads the header, table_records decodes and checks the table, and
 * Selection and extract pick and verify entries. A broken container raises
 * ArchiveUnavailableError, while a broken entry is logged and skipped. The folder-level functions
 * list archives in mount order and let the later one win a clash.
 */
#include "core/catalog/xray_archive.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/base/small_files.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/catalog/catalog.hpp"
#include "core/catalog/xray_log.hpp"
#include "core/codecs/lzhuf.hpp"
#include "core/codecs/lzo1x.hpp"
#include "core/codecs/xray_scrambler.hpp"

namespace tarvelle {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t DATA_CHUNK = 0;
constexpr std::uint32_t TABLE_CHUNK = 1;
constexpr std::uint32_t HEADER_CHUNK = 666;
// The high bit of a chunk's type is a flag apart from the number: type 0x80000001 is chunk 1, the
// table, in compressed form.
constexpr std::uint32_t COMPRESSED = 0x80000000u;
// A 32-bit type, then a 32-bit body size, both little-endian; the size does not count these eight
// bytes.
constexpr std::size_t CHUNK_HEADER = 8;
// The fixed part before a record's name: a 16-bit length field and three 32-bit values, 2 + 12 =
// 14 bytes.
constexpr std::size_t RECORD_HEADER = 14;
constexpr std::string_view DEFAULT_MOUNT = "gamedata/";

spdlog::logger& log() {
    return detail::xray_catalog_log();
}

[[noreturn]] void unavailable(std::string_view reason) {
    throw ArchiveUnavailableError(std::string(reason));
}

// Where an archive's bytes come from: positioned reads, so only the table and the chosen entries
// are ever read.
class ArchiveSource {
  public:
    virtual ~ArchiveSource() = default;
    [[nodiscard]] virtual std::uint64_t size() const noexcept = 0;
    // Exactly `length` bytes at `offset` into `out`; false when the source ends earlier or fails.
    [[nodiscard]] virtual bool read_at(std::uint64_t offset, std::size_t length, Bytes& out) const = 0;
};

// An archive file; only a regular file is ever opened (a FIFO or a device would block or never end).
class ArchiveFile final : public ArchiveSource {
  public:
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, which matters because the
    // file type is checked after opening. O_NOCTTY keeps a terminal device from becoming the
    // controlling terminal.
    explicit ArchiveFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
        if (fd_ < 0) {
            unavailable("cannot open the X-Ray archive: " + std::generic_category().message(errno));
        }
        struct stat info {};
        // The check looks at the open descriptor and not at the path, so it describes the very
        // file that will be read. The descriptor is closed by hand because a constructor that
        // throws does not get its destructor run.
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd_);
            unavailable("the X-Ray archive is not a regular file");
        }
        // The size at the time of opening. If the file shrinks later, read_at meets the end early
        // and returns false.
        size_ = static_cast<std::uint64_t>(info.st_size);
    }
    // The object owns its descriptor; a copy would close the same number twice.
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ~ArchiveFile() override { ::close(fd_); }

    [[nodiscard]] std::uint64_t size() const noexcept override { return size_; }

    [[nodiscard]] bool read_at(std::uint64_t offset, std::size_t length, Bytes& out) const override {
        out.resize(length);
        std::size_t filled = 0;
        // pread may deliver fewer bytes than asked, so the loop goes on from where the last call
        // stopped. It takes an explicit offset and leaves the descriptor's position alone, so
        // reads do not depend on their order.
        while (filled < length) {
            const ssize_t got =
                ::pread(fd_, out.data() + filled, length - filled, static_cast<off_t>(offset + filled));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the file ended before the requested length. The buffer then has its full
            // size but is not completely filled, so callers must not use it after false.
            if (got <= 0) {
                return false;
            }
            filled += static_cast<std::size_t>(got);
        }
        return true;
    }

  private:
    int fd_;
    std::uint64_t size_ = 0;
};

// Borrows the view without copying, so the bytes must outlive the source; read_at hands out
// copies, so extracted entries may outlive both.
class ArchiveBytes final : public ArchiveSource {
  public:
    explicit ArchiveBytes(ByteView bytes) noexcept : bytes_(bytes) {}
    [[nodiscard]] std::uint64_t size() const noexcept override { return bytes_.size(); }
    [[nodiscard]] bool read_at(std::uint64_t offset, std::size_t length, Bytes& out) const override {
        // The offset is tested first so that the subtraction cannot wrap, and no sum is formed
        // that could overflow. With 100 bytes, offset 96 and length 8 fail because only 4 bytes
        // are left.
        if (offset > bytes_.size() || length > bytes_.size() - offset) {
            return false;
        }
        const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
        out.assign(first, first + static_cast<std::ptrdiff_t>(length));
        return true;
    }

  private:
    ByteView bytes_;
};

// Where the parts of an archive lie, as absolute offsets of chunk bodies, past their headers.
// walk_chunks returns it with data_begin and table_at set, which is why later steps dereference
// these two unchecked; header_at may stay empty.
struct ChunkLayout {
    std::optional<std::uint64_t> data_begin;
    // The farthest end among the data chunks. With data_begin it gives the span that parse_table
    // holds record offsets against.
    std::uint64_t data_end = 0;
    std::optional<std::uint64_t> table_at;
    std::size_t table_size = 0;
    bool table_compressed = false;
    std::optional<std::uint64_t> header_at;
    std::size_t header_size = 0;
};

// Hops from header to header without reading the bodies, so the cost depends on the number of
// chunks and not on their size. A step covers at least the eight header bytes, so an empty chunk
// still moves the walk forward.
ChunkLayout walk_chunks(const ArchiveSource& file) {
    ChunkLayout layout;
    Bytes head;
    for (std::uint64_t at = 0; at < file.size();) {
        if (file.size() - at < CHUNK_HEADER || !file.read_at(at, CHUNK_HEADER, head)) {
            unavailable("truncated X-Ray archive chunk");
        }
        const auto type = load_le<std::uint32_t>(head, 0);
        const auto size = load_le<std::uint32_t>(head, 4);
        const std::uint64_t body = at + CHUNK_HEADER;
        // The test above left at least eight bytes after the chunk's start, so body is not past
        // the end and the subtraction cannot wrap.
        if (size > file.size() - body) {
            unavailable("X-Ray archive chunk exceeds file");
        }
        // The flag is masked off for the comparison and kept for the table chunk alone; data
        // entries show compression through their two sizes in the table.
        switch (type & ~COMPRESSED) {
            case DATA_CHUNK:
                if (!layout.data_begin) {
                    layout.data_begin = body;
                }
                layout.data_end = std::max(layout.data_end, body + size);
                break;
            case TABLE_CHUNK:
                // A second table makes the archive unusable, whereas a repeated 666 header is
                // ignored in favour of the first.
                if (layout.table_at) {
                    unavailable("multiple X-Ray archive headers");
                }
                layout.table_at = body;
                layout.table_size = size;
                layout.table_compressed = (type & COMPRESSED) != 0;
                break;
            case HEADER_CHUNK:
                if (!layout.header_at) {
                    layout.header_at = body;
                    layout.header_size = size;
                }
                break;
            default:
                break;
        }
        at = body + size;
    }
    if (!layout.table_at || !layout.data_begin) {
        unavailable("X-Ray archive has no data/header chunks");
    }
    return layout;
}

// UTF-8, else Windows-1251, else UTF-8 with the bad bytes replaced.
std::string game_text(ByteView bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto text = decode_foreign_text(raw)) {
        return std::move(*text);
    }
    return utf8_replaced(raw);
}

// ---- the 666 header ----

struct MountInfo {
    std::string mount{DEFAULT_MOUNT};
    bool auto_load = true;
};

std::string header_value(std::string_view line) {
    std::string_view value = trim_view(line);
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
        value.remove_suffix(1);
    }
    return trimmed(value);
}

// The [header] section's entry_point and auto_load, when written.
std::pair<std::optional<std::string>, std::optional<std::string>> header_keys(std::string_view text) {
    std::optional<std::string> entry_point;
    std::optional<std::string> auto_load;
    bool in_header = false;
    // Takes one line per turn; a last line without a newline is taken whole, since substr accepts
    // npos as its length. When a key is written twice, the later line replaces the earlier.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim_view(line.substr(0, line.find(';')));
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            // Another section switches reading off, and so does a bracket left open. For [header],
            // close is 7 and the six characters from position 1 are compared.
            in_header = close != std::string_view::npos &&
                        ascii_iequals(trim_view(line.substr(1, close - 1)), "header");
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_header || equals == std::string_view::npos) {
            continue;
        }
        const std::string key = ascii_lower(trim_view(line.substr(0, equals)));
        if (key == "entry_point") {
            entry_point = header_value(line.substr(equals + 1));
        } else if (key == "auto_load") {
            auto_load = header_value(line.substr(equals + 1));
        }
    }
    return {entry_point, auto_load};
}

// A header that cannot be read costs a warning and leaves the defaults, mounted at start-up under
// gamedata, instead of failing the archive.
MountInfo mount_info(const ArchiveSource& file, const ChunkLayout& layout, const fs::path& path) {
    MountInfo info;
    if (!layout.header_at) {
        return info;  // Shadow of Chernobyl writes none; its archives hold gamedata
    }
    Bytes bytes;
    if (layout.header_size > XRAY_ARCHIVE_MAX_PART_SIZE ||
        !file.read_at(*layout.header_at, layout.header_size, bytes)) {
        log().warn("X-Ray archive {}: unreadable header; mounted at {}", path.filename().string(),
                   DEFAULT_MOUNT);
        return info;
    }
    const std::string text = game_text(bytes);
    const auto [entry_point, auto_load] = header_keys(text);

    std::string point = ascii_lower(entry_point.value_or(""));
    std::replace(point.begin(), point.end(), '\\', '/');
    while (point.ends_with('/')) {
        point.pop_back();
    }
    // A header without an entry point compares as empty and gets the warning as well. The
    // comparison decides the warning alone: the mount stays at the default either way.
    if (point != "gamedata" && point != "$fs_root$/gamedata" && point != "$game_data$") {
        log().warn("X-Ray archive {}: entry point {} is not the game data folder; mounted at {}",
                   path.filename().string(), quoted_text(entry_point.value_or("")), DEFAULT_MOUNT);
    }
    if (auto_load) {
        const std::string value = ascii_lower(*auto_load);
        // Four words turn mounting off; other values, an empty one included, leave it on.
        info.auto_load = !(value == "false" || value == "0" || value == "off" || value == "no");
    }
    return info;
}

// ---- the file table ----

struct TableRecord {
    std::string name;  // "\" turned into "/"
    // The size after decompression; equal to compressed_size when the entry is stored as it is.
    std::uint32_t real_size = 0;
    std::uint32_t compressed_size = 0;
    // Taken over the decompressed content; 0 means that extract makes no comparison.
    std::uint32_t crc = 0;
    // Counted from the start of the archive, not from the data chunk; a record with 0 is passed
    // over by Selection::wants.
    std::uint32_t offset = 0;
};

std::string decoded_name(ByteView bytes) {
    std::string name = game_text(bytes);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The records, or none when the bytes are no table of this archive: broken framing, or data outside
// the data chunks (such as an offset into the table itself).
std::optional<std::vector<TableRecord>> parse_table(ByteView table, const ChunkLayout& layout) {
    std::vector<TableRecord> records;
    ByteReader in(table, "X-Ray archive file table", &raise<ArchiveUnavailableError>);
    while (!in.at_end()) {
        // Lengths are tested before reading, so that broken framing comes back as an empty result
        // and not as an exception, and table_records can go on to another key.
        if (!in.can_read(RECORD_HEADER)) {
            return std::nullopt;
        }
        const std::uint16_t name_field = in.u16();
        TableRecord record;
        record.real_size = in.u32();
        record.compressed_size = in.u32();
        record.crc = in.u32();
        // The field counts what follows it: three 32-bit values, the name and the offset, so 16
        // bytes belong to the numbers. A field of 36 means a 20-byte name and a record of 38 bytes
        // in all; below 16 the subtraction would wrap.
        if (name_field < 16 || !in.can_read(name_field - 16u)) {
            return std::nullopt;
        }
        record.name = decoded_name(in.bytes(name_field - 16u));
        if (!in.can_read(4)) {
            return std::nullopt;
        }
        record.offset = in.u32();
        // The sum is formed in 64 bits, since two large 32-bit values could wrap and seem to fit.
        // With data from 8 to 1008, an entry of 16 bytes at 1000 ends at 1016 and refuses the
        // whole table. A zero offset skips the test, as such a record is not extracted.
        if (record.offset != 0 && (record.offset < *layout.data_begin ||
                                   std::uint64_t{record.offset} + record.compressed_size > layout.data_end)) {
            return std::nullopt;
        }
        records.push_back(std::move(record));
    }
    // Without this test, an empty decoding would pass as a valid table and end the search for the
    // right key.
    if (records.empty()) {
        return std::nullopt;
    }
    return records;
}

// An LZHUF table, or none when the decoder refuses it. A declared size of 0 is refused here too, as
// the engine does: such a table holds nothing.
std::optional<Bytes> decode_table(ByteView body) {
    // The length is tested first so that the load stays within the body; shorter input is left to
    // the decoder.
    if (body.size() >= LZHUF_SIZE_PREFIX && load_le<std::uint32_t>(body, 0) == 0) {
        return std::nullopt;
    }
    try {
        // A refusal is an expected outcome while keys are being tried, so CodecError becomes an
        // empty result; other exceptions pass through.
        return lzhuf_decompress(body);
    } catch (const CodecError&) {
        return std::nullopt;
    }
}

// The first table reading that holds together: a stored table as it is; a compressed one LZHUF-decoded,
// and when that refuses, descrambled with the worldwide key, then the Russian one.
std::vector<TableRecord> table_records(const ArchiveSource& file, const ChunkLayout& layout) {
    // Checked ahead of read_at, which allocates the full length up front.
    if (layout.table_size > XRAY_ARCHIVE_MAX_PART_SIZE) {
        unavailable("X-Ray archive file table is too large");
    }
    Bytes body;
    if (!file.read_at(*layout.table_at, layout.table_size, body)) {
        unavailable("truncated X-Ray archive chunk");
    }
    if (!layout.table_compressed) {
        if (auto records = parse_table(body, layout)) {
            return std::move(*records);
        }
        unavailable("no verified X-Ray archive header variant");
    }
    // Once the body decodes without a key, the keys are not tried, even when the records then fail
    // to parse.
    if (auto plain = decode_table(body)) {
        if (auto records = parse_table(*plain, layout)) {
            return std::move(*records);
        }
        unavailable("no verified X-Ray archive header variant");
    }
    // Decoding alone does not prove a key right; the records must also parse against the chunk
    // layout before it is accepted.
    for (const auto key : {TableScrambleKey::worldwide, TableScrambleKey::russian}) {
        if (auto decoded = decode_table(descramble_table(body, key))) {
            if (auto records = parse_table(*decoded, layout)) {
                return std::move(*records);
            }
        }
    }
    unavailable("no verified X-Ray archive header variant");
}

// ---- selection and extraction ----

std::string normalised_name(std::string_view name) {
    // Folds case, turns separators into "/" and drops leading ones, so \Textures\UI\A.dds and
    // textures/ui/a.dds compare equal. A name made of slashes alone becomes empty.
    std::string out = case_folded(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    const std::size_t first = out.find_first_not_of('/');
    out.erase(0, first == std::string::npos ? out.size() : first);
    return out;
}

// Both names must already be normalised. The wanted one may be the tail of a longer path but has
// to start at a folder boundary: ui/a.dds matches textures/ui/a.dds and not textures/gui/a.dds.
bool names_match(std::string_view entry, std::string_view wanted) {
    return entry == wanted || (entry.size() > wanted.size() && entry.ends_with(wanted) &&
                               entry[entry.size() - wanted.size() - 1] == '/');
}

// The read options, folded once ahead of the pass over the table so that wants compares like with
// like. An empty suffix list selects nothing, and so does a names list that is present but empty.
struct Selection {
    std::vector<std::string> suffixes;
    std::optional<std::vector<std::string>> names;

    explicit Selection(const XRayArchiveReadOptions& options) {
        for (const auto& suffix : options.suffixes) {
            suffixes.push_back(case_folded(suffix));
        }
        if (options.names) {
            names.emplace();
            for (const auto& name : *options.names) {
                names->push_back(normalised_name(name));
            }
        }
    }

    [[nodiscard]] bool wants(const TableRecord& record) const {
        if (record.offset == 0) {
            return false;
        }
        const std::string name = normalised_name(record.name);
        if (std::none_of(suffixes.begin(), suffixes.end(),
                         [&](const std::string& suffix) { return name.ends_with(suffix); })) {
            return false;
        }
        if (names) {
            return std::any_of(names->begin(), names->end(),
                               [&](const std::string& wanted) { return names_match(name, wanted); });
        }
        // Without a names list, the path must contain one of these folders. Both spellings are
        // needed, since configs/ does not contain config/.
        return name.find("config/") != std::string::npos || name.find("configs/") != std::string::npos ||
               name.find("localization/") != std::string::npos;
    }
};

// The entry's content, or why it cannot be trusted.
std::variant<Bytes, std::string> extract(const ArchiveSource& file, const TableRecord& record) {
    // Both sizes are checked before a buffer is allocated for them; an entry of exactly the limit
    // still passes.
    if (record.real_size > XRAY_ARCHIVE_MAX_PART_SIZE ||
        record.compressed_size > XRAY_ARCHIVE_MAX_PART_SIZE) {
        return std::string("larger than 64 MiB");
    }
    Bytes stored;
    if (!file.read_at(record.offset, record.compressed_size, stored)) {
        return std::string("its bytes cannot be read");
    }
    Bytes content;
    // The table has no flag for compression: equal sizes mean the bytes are stored as they are,
    // and differing sizes mean LZO data that should unpack to real_size.
    if (record.compressed_size == record.real_size) {
        content = std::move(stored);
    } else {
        try {
            content = lzo1x_decompress(stored, record.real_size);
        } catch (const std::exception& error) {
            return failure_message(error);
        }
    }
    // The sum covers the unpacked content, so it also catches a decompression that ran through but
    // gave wrong bytes.
    if (record.crc != 0 && compute_crc32(content) != record.crc) {
        return std::string("its CRC-32 does not match the table");
    }
    return content;
}

struct ReadResult {
    MountInfo mount;
    std::vector<XRayArchiveEntry> entries;
};

// With `mounted_only`, an archive the game does not mount at start-up is opened for its header alone.
ReadResult read_archive(const ArchiveSource& file, const fs::path& path,
                        const XRayArchiveReadOptions& options, bool mounted_only) {
    // The header is read ahead of the table, so an archive that is not mounted costs no table
    // decoding and can report auto_load off even when its table is damaged.
    const ChunkLayout layout = walk_chunks(file);
    ReadResult result{.mount = mount_info(file, layout, path), .entries = {}};
    if (mounted_only && !result.mount.auto_load) {
        return result;
    }
    const Selection selection(options);
    for (auto& record : table_records(file, layout)) {
        if (!selection.wants(record)) {
            continue;
        }
        auto content = extract(file, record);
        if (auto* reason = std::get_if<std::string>(&content)) {
            log().warn("Skipping entry {} of X-Ray archive {}: {}", record.name, path.filename().string(),
                       *reason);
            continue;
        }
        result.entries.push_back(
            {.name = std::move(record.name), .content = std::move(std::get<Bytes>(content))});
    }
    return result;
}

XRayArchive archive_of(ReadResult result) {
    return XRayArchive{.mount = std::move(result.mount.mount),
                       .auto_load = result.mount.auto_load,
                       .entries = std::move(result.entries)};
}

bool is_archive_name(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string extension = ascii_lower(std::string_view(name).substr(dot));
    return extension.starts_with(".db") || extension.starts_with(".xdb");
}

// One listing of a folder, read once for every question asked of it: a catalog search asks about
// each folder above a save, and listing a home folder a dozen times cost more than the save's parse.
struct Listing {
    std::vector<fs::directory_entry> entries;
    bool failed = false;  // not read to its end
};

// Uses the error-code calls, so a folder that cannot be listed sets failed instead of throwing.
// The error is tested before the iterator is read, and entries listed up to that point are kept.
Listing list_folder(const fs::path& folder) {
    Listing out;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        out.entries.push_back(*it);
    }
    out.failed = static_cast<bool>(error);
    return out;
}

// The archives directly in a folder, by byte-wise name; none when it cannot be listed.
std::vector<fs::path> archives_in(const Listing& folder) {
    if (folder.failed) {
        return {};
    }
    std::vector<fs::path> out;
    for (const fs::directory_entry& entry : folder.entries) {
        std::error_code status_error;
        // A status error makes the test false, so that entry is left out quietly. Links are
        // followed: a link to a regular file counts.
        if (entry.is_regular_file(status_error) && is_archive_name(entry.path())) {
            out.push_back(entry.path());
        }
    }
    // Directory order is unspecified and mount order settles clashes, so this sort is what makes
    // the winner repeatable.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return out;
}

// The sub-folders named `name` in any case, by byte-wise name.
std::vector<fs::path> folders_named(const Listing& root, std::string_view name) {
    std::vector<fs::path> out;
    for (const fs::directory_entry& entry : root.entries) {
        std::error_code status_error;
        // A case-sensitive file system may hold both Patches and patches; both are returned, and
        // the sort puts Patches first.
        if (ascii_iequals(entry.path().filename().string(), name) && entry.is_directory(status_error)) {
            out.push_back(entry.path());
        }
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return out;
}

// The order matters: archives in patches come last and so replace files of the same path from the
// root and the other folders.
constexpr std::array<std::string_view, 5> ARCHIVE_FOLDERS = {"mp", "levels", "resources", "localization",
                                                             "patches"};

// The folders in the order the game's file system list mounts them.
std::vector<fs::path> candidate_archives_in(const Listing& root) {
    std::vector<fs::path> out = archives_in(root);
    for (const std::string_view folder : ARCHIVE_FOLDERS) {
        for (const auto& found : folders_named(root, folder)) {
            const auto archives = archives_in(list_folder(found));
            out.insert(out.end(), archives.begin(), archives.end());
        }
    }
    return out;
}

}  // namespace

// Entries are read even when auto_load is off; the caller finds the flag in the result. The file
// is closed on return, which is fine because the entries own their bytes.
XRayArchive read_xray_archive(const fs::path& path, const XRayArchiveReadOptions& options) {
    return archive_of(read_archive(ArchiveFile(path), path, options, false));
}

namespace detail {

XRayArchive read_xray_archive_bytes(ByteView bytes, const XRayArchiveReadOptions& options) {
    // The path given here fills the place of a file name in log messages; no file is opened.
    return archive_of(read_archive(ArchiveBytes(bytes), "(bytes)", options, false));
}

}  // namespace detail

std::vector<fs::path> candidate_archives(const fs::path& root) {
    return candidate_archives_in(list_folder(root));
}

std::vector<fs::path> candidate_asset_archives(const fs::path& root) {
    return candidate_archives(root);
}

namespace {

// Catalogs are searched in every folder above a save, so a stray ".db" file of another program in
// one of them is no damaged game archive worth a warning.
bool looks_like_install(const fs::path& root, const Listing& listing) {
    // One sign is enough: a gamedata folder, one of the archive folders, or an archive named
    // gamedata.*. The answer sets the log level in read_xray_archives and does not change which
    // archives are read.
    std::error_code error;
    if (fs::is_directory(root / "gamedata", error)) {
        return true;
    }
    for (const std::string_view folder : ARCHIVE_FOLDERS) {
        if (!folders_named(listing, folder).empty()) {
            return true;
        }
    }
    for (const auto& archive : archives_in(listing)) {
        if (ascii_lower(archive.filename().string()).starts_with("gamedata.")) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<XRayPackedFile> read_xray_archives(const fs::path& root) {
    // The case-folded key both detects clashes between archives and gives the output its sorted
    // order.
    std::map<std::string, XRayPackedFile> merged;
    const Listing listing = list_folder(root);
    const auto level = looks_like_install(root, listing) ? spdlog::level::warn : spdlog::level::debug;
    for (const auto& path : candidate_archives_in(listing)) {
        ReadResult result;
        try {
            // The default options pick .ltx and .xml files in config and localization folders.
            // Failures are caught per archive, so the next ones are still read.
            result = read_archive(ArchiveFile(path), path, {}, true);
        } catch (const std::exception& error) {
            log().log(level, "Skipping X-Ray archive {}: {}", path.filename().string(),
                      failure_message(error));
            continue;
        }
        if (!result.mount.auto_load) {
            log().info("Skipping X-Ray archive {}: its header turns auto_load off", path.filename().string());
            continue;
        }
        for (auto& entry : result.entries) {
            std::string virtual_path = result.mount.mount + entry.name;
            std::string key = case_folded(virtual_path);
            // Path and content are replaced together, so the spelling kept is that of the archive
            // mounted last.
            merged.insert_or_assign(std::move(key), XRayPackedFile{.path = std::move(virtual_path),
                                                                   .content = std::move(entry.content)});
        }
    }
    std::vector<XRayPackedFile> out;
    out.reserve(merged.size());
    for (auto& [key, file] : merged) {
        out.push_back(std::move(file));
    }
    return out;
}

std::optional<Bytes> read_xray_asset(const fs::path& root, std::string_view relative) {
    std::string wanted = normalised_name(relative);
    if (!wanted.ends_with(".dds")) {
        wanted += ".dds";
    }
    const XRayArchiveReadOptions options{.suffixes = {".dds"},
                                         .names = std::vector<std::string>{wanted, "gamedata/" + wanted}};
    const auto archives = candidate_asset_archives(root);
    // The last archive mounted wins, as in the game.
    for (auto path = archives.rbegin(); path != archives.rend(); ++path) {
        ReadResult result;
        try {
            result = read_archive(ArchiveFile(*path), *path, options, true);
        } catch (const std::exception& error) {
            log().debug("Skipping X-Ray archive {}: {}", path->filename().string(), failure_message(error));
            continue;
        }
        if (!result.mount.auto_load) {
            log().debug("Skipping X-Ray archive {}: its header turns auto_load off",
                        path->filename().string());
            continue;
        }
        for (auto& entry : result.entries) {
            if (names_match(normalised_name(entry.name), wanted)) {
                return std::move(entry.content);
            }
        }
    }
    return std::nullopt;
}

}  // namespace tarvelle
