/*
 * Writes archives with build_xray_archive into a temporary folder and reads them back through the
 * catalog's functions. The first tests read a single archive and cover table codings, entry
 * selection, damaged entries, broken structure and the header chunk. The install tests place
 * several archives under one root and check which are found, in what order they are mounted and
 * whose copy of a file wins. Log messages are checked through LogCapture, which must exist before
 * the read that it observes.
 */
#include "core/catalog/xray_archive.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_archive_writer.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::XRayEntryCoding;
using test::XRayTableCoding;
using test::XRayTableRecord;
using Entry = test::XRayArchiveEntry;

// Fixes the expected exception type once, so the tests below compare nothing but the message.
constexpr auto message_of = &test::message_of<ArchiveUnavailableError>;

Bytes text(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

std::string as_text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A config large enough that LZO1X saves something.
Bytes config(std::string_view tag) {
    // The repeated lines are what makes the text compressible: with the tag "system" it is 10
    // sections of 30 bytes and 30 of 31, 1230 bytes in all. The tag makes the contents differ
    // between entries, so mixing two of them up cannot pass unnoticed.
    std::string out;
    for (int i = 0; i < 40; ++i) {
        out += "[section_" + std::to_string(i) + "]\ninv_name = " + std::string(tag) + "\n";
    }
    return text(out);
}

// Replaces a file that already exists, which the table-driven tests rely on when they reuse one
// path for all their cases. The function has to return void because ASSERT_TRUE leaves it with a
// plain return; a failure there ends this helper but not the calling test.
void write_file(const fs::path& path, ByteView bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

fs::path write_archive(const fs::path& path, const std::vector<Entry>& entries,
                       const test::XRayArchiveOptions& options = {}) {
    write_file(path, test::build_xray_archive(entries, options).file);
    return path;
}

// What the packer puts in a configs archive: folders, packed and stored configs, a script and a
// texture, neither of which the catalog reads.
std::vector<Entry> sample_entries() {
    // The order matters: other tests edit table records by position, where 2 is the LZO1X-packed
    // system.ltx and 3 the stored st_items.xml. With the default selection three of the seven
    // entries come back.
    return {
        {.name = "configs\\"},
        {.name = "configs\\text\\"},
        {.name = "configs\\system.ltx", .content = config("system"), .coding = XRayEntryCoding::lzo1x},
        {.name = "configs\\text\\eng\\st_items.xml", .content = text("<string_table/>")},
        {.name = "scripts\\bind_stalker.script", .content = text("function init() end")},
        {.name = "textures\\ui\\ui_icon_equipment.dds", .content = text("DDS icons")},
        {.name = "configs\\empty.ltx", .content = {}},
    };
}

// Keeps the order of the archive's entries, so comparing the result with a list also checks their
// order.
std::vector<std::string> names_of(const XRayArchive& archive) {
    std::vector<std::string> out;
    for (const auto& entry : archive.entries) {
        out.push_back(entry.name);
    }
    return out;
}

// The lines the archive reader logs, while the fixture lives.
class LogCapture {
  public:
    // The sink keeps the last 64 messages. The level is lowered to debug because spdlog drops
    // messages below a logger's level before they reach its sinks, and one test looks for a debug
    // line.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        // The logger is found by name in spdlog's global registry. If nothing has registered it
        // yet it is created here, and the name then leads later lookups to this same logger.
        logger_ = spdlog::get("xray_catalog");
        if (!logger_) {
            logger_ = spdlog::stderr_logger_mt("xray_catalog");
        }
        logger_->sinks().push_back(sink_);
        previous_level_ = logger_->level();
        logger_->set_level(spdlog::level::debug);
    }
    // A copy would remove the sink and restore the level a second time, possibly while the
    // original is still capturing.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Puts the shared logger back as it was. Without this, sinks would pile up from test to test
    // and the debug level would stay on. Sinks are compared by pointer, so just this object's own
    // sink is removed.
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger_->set_level(previous_level_);
    }
    // Lines come back formatted, with the level in brackets before the message, which lets a test
    // search for "[debug] Skipping" and so check the level as well.
    [[nodiscard]] std::string text() const {
        std::string out;
        for (const auto& line : sink_->last_formatted()) {
            out += line;
        }
        return out;
    }

  private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
    // Overwritten in the constructor before the level changes; the destructor restores it.
    spdlog::level::level_enum previous_level_ = spdlog::level::info;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder.
class XRayArchiveTest : public ::testing::Test {
  protected:
    test::TempDir dir;
};

TEST_F(XRayArchiveTest, ReadsTheConfigsOfEveryTableCoding) {
    const struct {
        std::string name;
        XRayTableCoding coding;
    } cases[] = {
        {"stored", XRayTableCoding::stored},
        {"LZHUF", XRayTableCoding::lzhuf},
        {"scrambled, worldwide key", XRayTableCoding::scrambled_worldwide},
        {"scrambled, Russian key", XRayTableCoding::scrambled_russian},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four codings carry the same entries, so the expectations below are the same for each
        // of them; only the way the table is written changes.
        const auto path = write_archive(dir.path() / "configs.db", sample_entries(), {.table = c.coding});
        const XRayArchive archive = read_xray_archive(path);
        EXPECT_EQ(archive.mount, "gamedata/");
        EXPECT_TRUE(archive.auto_load);
        // Backslashes become slashes, table order is kept, and folders, the script and the texture
        // are left out. The assertion is fatal because the lines below index three entries.
        ASSERT_EQ(names_of(archive),
                  (std::vector<std::string>{"configs/system.ltx", "configs/text/eng/st_items.xml",
                                            "configs/empty.ltx"}));
        EXPECT_EQ(archive.entries[0].content, config("system")) << "LZO1X-packed";
        EXPECT_EQ(as_text(archive.entries[1].content), "<string_table/>") << "stored";
        EXPECT_TRUE(archive.entries[2].content.empty());
    }
}

TEST_F(XRayArchiveTest, SelectsBySuffixAndWholeNameSegments) {
    const auto path = write_archive(dir.path() / "resources.db0", sample_entries());
    // Passing std::nullopt for names and passing a list are different requests: without a list,
    // the suffix .dds finds nothing even though the archive holds such a file.
    const auto read = [&](std::vector<std::string> suffixes, std::optional<std::vector<std::string>> names) {
        return names_of(
            read_xray_archive(path, {.suffixes = std::move(suffixes), .names = std::move(names)}));
    };
    EXPECT_EQ(read({".dds"}, std::vector<std::string>{"ui/ui_icon_equipment.dds"}),
              std::vector<std::string>{"textures/ui/ui_icon_equipment.dds"});
    // The suffix is matched without regard to case, while the returned name keeps the spelling
    // stored in the archive.
    EXPECT_EQ(read({".DDS"}, std::vector<std::string>{"textures/ui/ui_icon_equipment.dds"}),
              std::vector<std::string>{"textures/ui/ui_icon_equipment.dds"});
    // As plain text this is a tail of textures/ui/ui_icon_equipment.dds, but it begins in the
    // middle of the segment "ui", so it must not match.
    EXPECT_TRUE(read({".dds"}, std::vector<std::string>{"i/ui_icon_equipment.dds"}).empty());
    EXPECT_TRUE(read({".dds"}, std::nullopt).empty()) << "without names only config and text entries";
    EXPECT_EQ(read({".script"}, std::vector<std::string>{"bind_stalker.script"}),
              std::vector<std::string>{"scripts/bind_stalker.script"});
}

// A bad entry costs that entry alone: the table is chosen by its structure, then every entry is
// checked on its own.
TEST_F(XRayArchiveTest, AnEntryThatFailsVerificationIsLoggedAndSkipped) {
    // The positions matter, since the edits below address records 3, 4 and 5. A CRC of 0 is
    // accepted without a match, which is why no_crc.ltx is expected among the results, whereas the
    // wrong nonzero CRC costs its entry.
    std::vector<Entry> entries{
        {.name = "configs\\good.ltx", .content = config("good"), .coding = XRayEntryCoding::lzo1x},
        {.name = "configs\\wrong_crc.ltx", .content = config("crc"), .crc = 0xDEADBEEF},
        {.name = "configs\\no_crc.ltx",
         .content = config("no crc"),
         .coding = XRayEntryCoding::lzo1x,
         .crc = 0},
        {.name = "configs\\broken_stream.ltx", .content = config("stream"), .coding = XRayEntryCoding::lzo1x},
        {.name = "configs\\wrong_size.ltx", .content = config("size"), .coding = XRayEntryCoding::lzo1x},
        {.name = "configs\\huge.ltx", .content = config("huge"), .coding = XRayEntryCoding::lzo1x},
    };
    // The edits change what the table claims and leave the packed data as it was, so each damaged
    // record disagrees with a stream that is itself intact.
    const auto path = write_archive(
        dir.path() / "configs.db", entries,
        {.edit_records = [](std::vector<XRayTableRecord>& records, const test::XRayArchiveLayout&) {
            records[3].compressed_size -= 3;  // the stream loses its end
            // Claims one byte more than the stream unpacks to.
            records[4].real_size += 1;
            records[5].real_size = 0x10000000;  // 256 MiB claimed
        }});
    // Created after the archive is written and before it is read, so the captured text belongs to
    // this read.
    const LogCapture log;
    const XRayArchive archive = read_xray_archive(path);
    ASSERT_EQ(names_of(archive), (std::vector<std::string>{"configs/good.ltx", "configs/no_crc.ltx"}));
    EXPECT_EQ(archive.entries[0].content, config("good"));
    EXPECT_EQ(archive.entries[1].content, config("no crc"));
    // Each skipped entry must be named in the log with its slash-separated name and the archive's
    // file name without its folder.
    for (const std::string name : {"wrong_crc", "broken_stream", "wrong_size", "huge"}) {
        EXPECT_NE(log.text().find("Skipping entry configs/" + name + ".ltx of X-Ray archive configs.db"),
                  std::string::npos)
            << name << "\n"
            << log.text();
    }
}

TEST_F(XRayArchiveTest, RefusesArchivesWhoseStructureDoesNotHold) {
    const auto valid = test::build_xray_archive(sample_entries());
    // Cutting bytes off the end shortens the body of the last chunk while its header still states
    // the full size.
    const auto truncated = [&](std::size_t cut) { return Bytes(valid.file.begin(), valid.file.end() - cut); };
    // Appends raw bytes after the last complete chunk, where the reader expects another chunk
    // header. Five bytes are too few for the eight that a header takes.
    const auto with = [&](const Bytes& extra) {
        Bytes out = valid.file;
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    // Builds an otherwise valid archive whose records were changed before the table was encoded,
    // so the chunks stay well formed and the fault lies in the records alone.
    const auto edited =
        [](std::function<void(std::vector<XRayTableRecord>&, const test::XRayArchiveLayout&)> edit,
           XRayTableCoding coding = XRayTableCoding::lzhuf) {
            return test::build_xray_archive(sample_entries(),
                                            {.table = coding, .edit_records = std::move(edit)})
                .file;
        };
    const Bytes data_chunk = test::chunk(0, text("data"));
    // Puts one hand-made table chunk behind a valid data chunk of four bytes, so that a refusal
    // can only come from the table's type or body.
    const auto alone = [&](std::uint32_t type, const Bytes& body) {
        Bytes out = data_chunk;
        const Bytes table = test::chunk(type, body);
        out.insert(out.end(), table.begin(), table.end());
        return out;
    };
    // Shared by all cases in which the chunks are sound but no way of reading the table gives
    // records that hold together.
    const std::string no_variant = "no verified X-Ray archive header variant";
    // The sizes of the hand-made tables follow from the record layout: a 2-byte length field that
    // counts 16 bytes besides the name, then those bytes. A record therefore takes at least 18
    // bytes, so 13 is cut short, and 18 zero bytes form a record whose length field is 0, below
    // the minimum of 16.
    const struct {
        std::string name;
        Bytes file;
        std::string reason;
    } cases[] = {
        {"a chunk header cut short", with(Bytes(5, 0)), "truncated X-Ray archive chunk"},
        {"a chunk body past the end", truncated(1), "X-Ray archive chunk exceeds file"},
        {"two file tables",
         test::build_xray_archive(sample_entries(), {.trailing_chunks = {{1, Bytes(18, 0)}}}).file,
         "multiple X-Ray archive headers"},
        {"no data chunk", test::chunk(1, test::xray_file_table({{.name = "configs\\a.ltx"}})),
         "X-Ray archive has no data/header chunks"},
        {"no table chunk", data_chunk, "X-Ray archive has no data/header chunks"},
        {"an empty file", {}, "X-Ray archive has no data/header chunks"},
        {"an offset into the table chunk", edited([](auto& records, const auto& layout) {
             records[2].offset = static_cast<std::uint32_t>(layout.table_body);
         }),
         no_variant},
        {"a stored table with an offset into the table chunk",
         edited([](auto& records,
                   const auto& layout) { records[3].offset = static_cast<std::uint32_t>(layout.table_body); },
                XRayTableCoding::stored),
         no_variant},
        {"stored bytes running past the data",
         edited([](auto& records, const auto&) { records[3].compressed_size = 1u << 20; }), no_variant},
        {"an offset before the data", edited([](auto& records, const auto& layout) {
             // One byte before the data body, which still lies inside the file, so a check against
             // the file size alone would let it through.
             records[3].offset = static_cast<std::uint32_t>(layout.data_begin - 1);
         }),
         no_variant},
        {"an LZHUF table declaring 0 bytes", alone(0x80000001u, Bytes(4, 0)), no_variant},
        {"an LZHUF table shorter than its size", alone(0x80000001u, Bytes(3, 0)), no_variant},
        {"an empty stored table", alone(1, {}), no_variant},
        {"a record cut short", alone(1, Bytes(13, 0)), no_variant},
        {"a name field below 16", alone(1, Bytes(18, 0)), no_variant},
        {"a name past the table",
         alone(1,
               [] {
                   Bytes table = test::xray_file_table({{.name = "configs\\a.ltx"}});
                   // The name has 13 characters, so the record takes 31 bytes and its name ends at
                   // byte 27. Cutting it to 25 removes the 4-byte offset and the last two
                   // characters of the name.
                   table.resize(table.size() - 6);
                   return table;
               }()),
         no_variant},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten for each case, so nothing from the previous case is left in
        // it.
        write_file(dir.path() / "gamedata.db0", c.file);
        EXPECT_EQ(message_of([&] { (void)read_xray_archive(dir.path() / "gamedata.db0"); }), c.reason);
    }
}

TEST_F(XRayArchiveTest, OnlyARegularFileIsOpened) {
    const fs::path fifo = dir.path() / "gamedata.db0";
    // A blocking open of a FIFO for reading waits until a writer appears, so the type has to be
    // checked without one. A reader that simply opened the path would hang here instead of
    // failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(message_of([&] { (void)read_xray_archive(fifo); }), "the X-Ray archive is not a regular file");
    fs::create_directories(dir.path() / "folder.db");
    EXPECT_EQ(message_of([&] { (void)read_xray_archive(dir.path() / "folder.db"); }),
              "the X-Ray archive is not a regular file");
    // The wording for a missing file is left open; it just has to be an ArchiveUnavailableError
    // with some message.
    EXPECT_FALSE(message_of([&] { (void)read_xray_archive(dir.path() / "missing.db"); }).empty());
    // The FIFO and the folder both carry names that match an archive, yet neither is offered as a
    // candidate.
    EXPECT_TRUE(candidate_archives(dir.path()).empty());
}

TEST_F(XRayArchiveTest, TheHeaderChunkGivesTheMountPointAndWhetherTheGameLoadsIt) {
    const struct {
        std::string name;
        // std::nullopt writes no header chunk at all, which is not the same as a header without an
        // entry point: the first is silent, the second warns.
        std::optional<std::string> header;
        bool auto_load;
        bool warns;
    } cases[] = {
        {"no header (Shadow of Chernobyl)", std::nullopt, true, false},
        {"gamedata", "[header]\nauto_load = true\nentry_point = gamedata\n", true, false},
        {"the root alias", "[header]\nentry_point = $fs_root$\\gamedata\\\nauto_load = true\n", true, false},
        {"the root alias, other slashes and case",
         "[Header]\r\nEntry_Point = $FS_ROOT$/GameData/ ; packed\r\n", true, false},
        {"the game data alias", "[header]\nentry_point = $game_data$\n", true, false},
        {"an unknown mount point", "[header]\nentry_point = $level$\\\n", true, true},
        {"no entry point", "[header]\nauto_load = true\n", true, true},
        {"entry_point outside [header]", "[other]\nentry_point = gamedata\n", true, true},
        {"auto_load false", "[header]\nauto_load = false\nentry_point = gamedata\n", false, false},
        {"auto_load 0", "[header]\nauto_load = 0\nentry_point = gamedata\n", false, false},
        {"auto_load OFF", "[header]\nauto_load = OFF\nentry_point = gamedata\n", false, false},
        {"auto_load No in quotes", "[header]\nauto_load = \"No\"\nentry_point = gamedata\n", false, false},
        {"auto_load on", "[header]\nauto_load = on\nentry_point = gamedata\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write_archive(dir.path() / "xpatch_02.db", sample_entries(), {.header = c.header});
        const LogCapture log;
        const XRayArchive archive = read_xray_archive(path);
        // The mount point is the same in every case. An unknown or absent entry point causes a
        // warning and does not move the files elsewhere.
        EXPECT_EQ(archive.mount, "gamedata/");
        EXPECT_EQ(archive.auto_load, c.auto_load);
        // An archive marked as not loaded still returns its entries here. Leaving it out is up to
        // the functions that read a complete install.
        EXPECT_EQ(archive.entries.size(), 3u);
        EXPECT_EQ(log.text().find("is not the game data folder") != std::string::npos, c.warns) << log.text();
    }
}

// The layout of a Call of Pripyat install, folder names in any case, with a file of every kind that
// is not an archive.
class XRayInstallTest : public XRayArchiveTest {
  protected:
    fs::path root() const { return dir.path(); }
    // Each archive gets two files with separate jobs. The system file is shared, and its text
    // tells which archive won; the other is named after the archive's stem, so
    // patches/xpatch_01.db adds configs/xpatch_01.ltx, and its presence tells whether that archive
    // was mounted at all.
    fs::path archive(const fs::path& relative, std::string_view system,
                     const test::XRayArchiveOptions& options = {},
                     std::string system_name = "configs\\system.ltx") {
        return write_archive(
            root() / relative,
            {{.name = "configs\\"},
             {.name = system_name, .content = text(system), .coding = XRayEntryCoding::stored},
             {.name = "configs\\" + relative.stem().string() + ".ltx", .content = text("own")}},
            options);
    }
};

TEST_F(XRayInstallTest, CandidatesAreEveryDbAndXdbFileInMountOrder) {
    // The names are listed in the order they must be mounted: the root first, then mp, levels,
    // resources, localization and patches, sorted by name within a folder. The comparison below is
    // exact, so a new name has to go in its proper place.
    std::vector<fs::path> expected;
    for (const char* name : {"gamedata.db0", "gamedata.db9", "gamedata.dba", "mods.xdb0", "mp/mp_x.db",
                             "levels/levels.db0", "Resources/configs.db", "Resources/resources.db0",
                             "localization/xenglish.db", "Patches/xpatch_01.db", "Patches/xpatch_02.DB"}) {
        expected.push_back(archive(name, name));
    }
    // Near misses: an extension that is not an archive's, a name that is "db" with no dot, .db in
    // the middle of a name, and proper archive names in folders that are not searched.
    for (const char* other :
         {"readme.txt", "gamedata.bak", "db", "resources/notes.db.txt", "bin/x.db", "gamedata/configs.db"}) {
        write_file(root() / other, text("not an archive"));
    }
    // These have matching names but are folders or a FIFO, so the name alone must not be enough.
    fs::create_directories(root() / "patches.db");
    fs::create_directories(root() / "levels" / "inner.db");
    ASSERT_EQ(::mkfifo((root() / "fifo.db").c_str(), 0600), 0);

    EXPECT_EQ(candidate_archives(root()), expected);
    EXPECT_EQ(candidate_asset_archives(root()), expected);
}

TEST_F(XRayInstallTest, ALaterArchiveWinsAndEveryPathIsMountedUnderGamedata) {
    archive("gamedata.db0", "root");
    archive("resources/configs.db", "resources");
    archive("localization/xenglish.db", "localization");
    archive("patches/xpatch_01.db", "patch 01", {.table = XRayTableCoding::stored});
    // Spells the shared file System.ltx where the other archives write system.ltx. Both must count
    // as one path, or the result would hold two system files.
    archive("patches/xpatch_02.db", "patch 02", {.header = "[header]\nentry_point = $fs_root$\\gamedata\\\n"},
            "configs\\System.ltx");
    archive("mp/mp_levels.db", "not mounted",
            {.header = "[header]\nauto_load = false\nentry_point = gamedata\n"});
    // Five bytes cannot hold a chunk header, so this archive is refused as a whole; the others
    // must still be read.
    write_file(root() / "levels" / "levels.db0", text("trunc"));

    const LogCapture log;
    const auto files = read_xray_archives(root());
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(file.path);
    }
    // The list is sorted without regard to case: a plain byte order would put System.ltx first,
    // since capitals sort before small letters. The path keeps the winner's spelling, and there is
    // no mp_levels.ltx because that archive is not loaded.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"gamedata/configs/configs.ltx", "gamedata/configs/gamedata.ltx",
                                        "gamedata/configs/System.ltx", "gamedata/configs/xenglish.ltx",
                                        "gamedata/configs/xpatch_01.ltx", "gamedata/configs/xpatch_02.ltx"}));
    const auto system = std::find_if(files.begin(), files.end(), [](const XRayPackedFile& file) {
        return file.path.ends_with("System.ltx");
    });
    ASSERT_NE(system, files.end());
    EXPECT_EQ(as_text(system->content), "patch 02");
    EXPECT_NE(log.text().find("Skipping X-Ray archive levels.db0: truncated X-Ray archive chunk"),
              std::string::npos)
        << log.text();
    // An archive left out for auto_load = false is logged too, so its absence can be explained.
    EXPECT_NE(log.text().find("Skipping X-Ray archive mp_levels.db"), std::string::npos) << log.text();
}

TEST_F(XRayInstallTest, AStrayDbFileOutsideAnInstallIsNoWarning) {
    // Catalogs are looked for in every folder above a save; other programs keep ".db" files too.
    write_file(root() / "places.db", text("SQLite format 3"));
    // Each call makes its own LogCapture, so the second result holds only the messages of the
    // second read.
    const auto line = [&] {
        const LogCapture log;
        EXPECT_TRUE(read_xray_archives(root()).empty());
        return log.text();
    };
    const std::string outside = line();
    EXPECT_NE(outside.find("[debug] Skipping X-Ray archive places.db"), std::string::npos) << outside;
    // An empty resources folder is enough for the root to count as an install, and the same stray
    // file is then reported as a warning instead of a debug message.
    std::filesystem::create_directories(root() / "resources");
    const std::string inside = line();
    EXPECT_NE(inside.find("[warning] Skipping X-Ray archive places.db"), std::string::npos) << inside;
}

TEST_F(XRayInstallTest, PrecedenceRunsPatchesOverLocalizationOverResourcesOverTheRoot) {
    archive("gamedata.db0", "root");
    // Reads the whole root anew on each call, so an archive added between two calls must show up
    // in the next result. Archives are added from the lowest precedence to the highest and none is
    // removed, so each step proves that the new one overrides all before it.
    const auto system_text = [&] {
        const auto files = read_xray_archives(root());
        const auto found = std::find_if(files.begin(), files.end(), [](const XRayPackedFile& file) {
            return file.path == "gamedata/configs/system.ltx";
        });
        return found == files.end() ? std::string("(none)") : as_text(found->content);
    };
    EXPECT_EQ(system_text(), "root");
    archive("resources/configs.db", "resources");
    EXPECT_EQ(system_text(), "resources");
    archive("localization/xenglish.db", "localization");
    EXPECT_EQ(system_text(), "localization");
    archive("patches/xpatch_02.db", "patch");
    EXPECT_EQ(system_text(), "patch");
    // A root that does not exist gives an empty result and no exception.
    EXPECT_TRUE(read_xray_archives(root() / "missing").empty());
}

TEST_F(XRayInstallTest, AnAssetComesFromTheLastArchiveThatHoldsAVerifiedCopy) {
    // Without a crc argument the writer records the true checksum; with one, the record carries
    // the given value and the content stays unchanged.
    const auto texture = [](std::string_view content, std::optional<std::uint32_t> crc = std::nullopt) {
        return std::vector<Entry>{
            {.name = "textures\\ui\\"},
            {.name = "textures\\ui\\ui_icon_equipment.dds", .content = text(content), .crc = crc},
            {.name = "textures\\ui\\ui_icon_npc.dds", .content = text("npc")},
        };
    };
    write_archive(root() / "resources" / "resources.db0", texture("resources"));
    EXPECT_EQ(read_xray_asset(root(), "ui\\ui_icon_equipment"), text("resources"));
    // A leading slash, the textures folder, the extension and the letter case are all optional in
    // a request; the bare file name on the next line works too.
    EXPECT_EQ(read_xray_asset(root(), "/Textures/UI/ui_icon_equipment.DDS"), text("resources"));
    EXPECT_EQ(read_xray_asset(root(), "ui_icon_npc"), text("npc"));
    EXPECT_EQ(read_xray_asset(root(), "i\\ui_icon_equipment"), std::nullopt) << "part of a segment";
    EXPECT_EQ(read_xray_asset(root(), "ui\\ui_icon"), std::nullopt);

    write_archive(root() / "patches" / "xpatch_01.db", texture("patch"));
    EXPECT_EQ(read_xray_asset(root(), "ui\\ui_icon_equipment"), text("patch"));
    // The newest copy fails its CRC, so the search must go on to xpatch_01 and neither return
    // damaged bytes nor give up.
    write_archive(root() / "patches" / "xpatch_02.db", texture("damaged", 0xDEADBEEF));
    EXPECT_EQ(read_xray_asset(root(), "ui\\ui_icon_equipment"), text("patch"));
    // This copy is intact and comes last, but its archive is not loaded, so it must not win.
    write_archive(root() / "patches" / "xpatch_03.db", texture("not loaded"),
                  {.header = "[header]\nauto_load = off\nentry_point = gamedata\n"});
    EXPECT_EQ(read_xray_asset(root(), "ui\\ui_icon_equipment"), text("patch"));
}

}  // namespace
}  // namespace tarvelle
