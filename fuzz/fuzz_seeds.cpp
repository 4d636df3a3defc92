// Writes every fuzz target's seed corpus from the test fixture builders:
//     fuzz_seeds <dir>    → <dir>/<target>/seed-<n>
// and checks that the seeds meant to be valid are.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/codecs/dds.hpp"
#include "core/codecs/lzo1x.hpp"
#include "core/stalker2/kraken_blocks.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "core/xray/xray_save.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/dds_writer.hpp"
#include "tests/support/lzhuf_encoder.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/xray_archive_writer.hpp"
#include "tests/support/xray_save_builder.hpp"

using namespace tarvelle;
namespace fs = std::filesystem;

namespace {

using Corpus = std::map<std::string, std::vector<Bytes>>;

// Builds seed inputs in memory, grouped by target name, and writes each group to its own
// directory. main first runs seeds_valid, and a failure there ends the program before anything is
// written. corpus() takes the inputs from the fixture builders and puts in front whatever the
// target reads first, such as a size, a plan number or a shape marker. Those prefixes have to
// match how the targets split their input, or a seed is read as something else.
Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Forms the size prefix that the fuzz_kraken_stream target loads from offset 0.
Bytes s64_le(std::int64_t value) {
    Bytes out(8);
    store_le<std::int64_t>(out, 0, value);
    return out;
}

// Low byte first: 4000 is 0x0FA0 and gives A0 0F 00. Higher bits are dropped, so a size has to
// stay below 2^24 to be read back unchanged.
Bytes u24_le(std::size_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16)};
}

Bytes text(const std::string& value) {
    return Bytes(value.begin(), value.end());
}

// The order matters to corpus(), which uses the first file as the standard save and index 4, the
// one with filler, for an extra fuzz_prepare_edit seed.
std::vector<Bytes> s2_files() {
    return {fuzz::s2_standard_file(),
            test::S2SaveBuilder::empty().file(),
            test::S2SaveBuilder().no_name_table().file(),
            test::S2SaveBuilder().extra_anchors(1).file(),
            test::S2SaveBuilder().filler(200, 100, 7).file(),
            test::S2SaveBuilder().declared_grid_count(9).file()};
}

// The position in this array also becomes the leading byte of the fuzz_xray_relations seeds, so
// reordering it changes those seeds.
constexpr std::array<fuzz::Shape, 3> XRAY_SHAPES{fuzz::Shape::xray_soc, fuzz::Shape::xray_cs,
                                                 fuzz::Shape::xray_cop};

// Small images of every kind the decoder reads, edge blocks included.
std::vector<Bytes> dds_files() {
    Bytes blocks(256);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The cast keeps the low eight bits, so i = 7 gives 270 and is stored as 14. As 37 is odd,
        // the 256 bytes are all different.
        blocks[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    const ByteView data(blocks);
    // The byte counts follow from the sizes. DXT1 stores a 4 by 4 block in 8 bytes, so 8 by 8
    // pixels take 4 * 8 = 32. DXT3 and DXT5 use 16 bytes a block, and 6 by 5 rounds up to 2 by 2
    // blocks, which makes 64. The 24-bit image has 48 bytes for three rows, 16 for each, though
    // four pixels fill only 12. The 32-bit one takes 5 * 3 * 4 = 60.
    return {test::dds_file(8, 8, test::dds_fourcc("DXT1"), data.first(32)),
            test::dds_file(6, 5, test::dds_fourcc("DXT3"), data.first(64)),
            test::dds_file(5, 6, test::dds_fourcc("DXT5"), data.first(64)),
            test::dds_file(4, 3, test::dds_bgr24(), data.first(48), 16),
            test::dds_file(5, 3, test::dds_bgra32(), data.first(60))};
}

Corpus corpus() {
    Corpus out;
    const auto s2 = s2_files();
    for (const auto& file : s2) {
        out["fuzz_s2_container"].push_back(fuzz::with_shape(fuzz::Shape::s2_fixed_crc, file));
        out["fuzz_detect"].push_back(fuzz::with_shape(fuzz::Shape::as_is, file));
    }
    // The same file under the other shape, so both ways into the target start from a seed.
    out["fuzz_s2_container"].push_back(fuzz::with_shape(fuzz::Shape::as_is, s2.front()));

    // Kraken framing: stored blocks, and compressed chains that frame large payloads in few bytes.
    const Bytes payload = test::S2SaveBuilder().payload();
    out["fuzz_kraken_stream"].push_back(
        concat(s64_le(static_cast<std::int64_t>(payload.size())), test::stored_kraken_stream(payload)));
    // Two whole blocks and ten bytes make three blocks with a short last one, which is why the
    // chains below are asked for with 3.
    const Bytes large(2 * BLOCK_SIZE + 10, 0x33);
    for (const auto& framing : {test::s2_compressed_chain(3), test::s2_compressed_chain(3, {1})}) {
        const auto framed = test::frame_s2_payload(large, framing);
        out["fuzz_kraken_stream"].push_back(
            concat(s64_le(static_cast<std::int64_t>(large.size())), framed.stream));
    }
    // Three seeds for each leading byte from 0 to 3, twelve in all: one of four bytes and two of
    // eight.
    for (std::uint8_t source = 0; source < 4; ++source) {
        out["fuzz_compact_rebuild"].push_back({source, 0, 0, 0});
        out["fuzz_compact_rebuild"].push_back({source, 0x10, 0x00, 0x40, 0x00, 0x00, 0x04, 0x77});
        out["fuzz_compact_rebuild"].push_back({source, 0x34, 0x12, 0x80, 0xFF, 0xFF, 0x00, 0x01});
    }

    // LZO1X streams of realistic bytes at every level, and LZHUF streams of the same bytes.
    for (const std::size_t size : {0, 1, 100, 4000}) {
        const Bytes raw = test::realistic_payload(size, static_cast<std::uint32_t>(size + 1));
        for (const auto level :
             {test::LzoLevel::literal_only, test::LzoLevel::lzo1x_1, test::LzoLevel::lzo1x_999}) {
            // An LZO1X stream does not carry its decoded size, so the size goes in front. The
            // LZHUF streams below need no prefix, as they begin with their own.
            out["fuzz_lzo1x_decompress"].push_back(concat(u24_le(size), test::lzo_compress(raw, level)));
        }
        out["fuzz_lzo1x_round_trip"].push_back(raw);
        out["fuzz_lzhuf_decompress"].push_back(test::lzhuf_compress(raw));
        out["fuzz_lzhuf_round_trip"].push_back(raw);
    }
    // An LZHUF file table: records whose names share their stems.
    Bytes table;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "configs\\misc\\item_" + std::to_string(i) + ".ltx";
        // The length counts the name and the four 32-bit values around it, 16 bytes, but not its
        // own two. The name for i = 0 has 23 characters, so its record starts with 39.
        append_le<std::uint16_t>(table, static_cast<std::uint16_t>(name.size() + 16));
        for (const std::uint32_t field : {100u + i, 60u + i, 0x1234u * i}) {
            append_le<std::uint32_t>(table, field);
        }
        table.insert(table.end(), name.begin(), name.end());
        append_le<std::uint32_t>(table, 8u + 100u * i);
    }
    out["fuzz_lzhuf_decompress"].push_back(test::lzhuf_compress(table));
    out["fuzz_lzhuf_round_trip"].push_back(table);

    // X-Ray archives: every table coding, stored and LZO1X configs, a 666 header.
    const std::vector<test::XRayArchiveEntry> archive_entries{
        {.name = "configs\\"},
        {.name = "configs\\system.ltx",
         .content = test::realistic_payload(3000, 5),
         .coding = test::XRayEntryCoding::lzo1x},
        {.name = "configs\\text\\eng\\st_items.xml", .content = test::realistic_payload(200, 6)},
    };
    // The entries stay the same and only the coding of the table changes, so these four archives
    // differ in how the table is read.
    for (const auto coding :
         {test::XRayTableCoding::stored, test::XRayTableCoding::lzhuf,
          test::XRayTableCoding::scrambled_worldwide, test::XRayTableCoding::scrambled_russian}) {
        out["fuzz_xray_archive"].push_back(test::build_xray_archive(archive_entries, {.table = coding}).file);
    }
    out["fuzz_xray_archive"].push_back(
        test::build_xray_archive(archive_entries,
                                 {.header = "[header]\nauto_load = true\nentry_point = gamedata\n"})
            .file);

    // X-Ray saves of each release, as files and as payloads to be packed.
    for (std::size_t i = 0; i < XRAY_SHAPES.size(); ++i) {
        const fuzz::Shape shape = XRAY_SHAPES[i];
        const XRayFormatSpec& spec = fuzz::xray_spec(shape);
        const Bytes sample = fuzz::xray_sample_payload(spec);
        const Bytes plain = test::XRaySaveBuilder::for_release(spec.id).payload();
        const Bytes packed = test::xray_file(sample, {.version = spec.outer_versions.front()});
        for (const auto* target : {"fuzz_xray_parse", "fuzz_xray_container", "fuzz_detect"}) {
            out[target].push_back(fuzz::with_shape(shape, sample));
            out[target].push_back(fuzz::with_shape(shape, plain));
            out[target].push_back(fuzz::with_shape(fuzz::Shape::as_is, packed));
        }
        const auto registry = test::relation_registry(
            spec.id, {{.id = 0, .infos = {"esc_intro", "esc_trader"}}, {.id = 7, .infos = {}}},
            {{.character = 0, .personal = {{5, 100}}, .communities = {{1, -300}, {4, 250}}},
             {.character = 7, .personal = {}, .communities = {{0, 10}}}},
            Bytes{0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD});
        // The filled registry gets the byte i and the empty one i + 3, so the six seeds start with
        // 0 to 5, and both bytes of a release are equal modulo three.
        out["fuzz_xray_relations"].push_back(concat(Bytes{static_cast<std::uint8_t>(i)}, registry));
        out["fuzz_xray_relations"].push_back(
            concat(Bytes{static_cast<std::uint8_t>(i + 3)}, test::relation_registry(spec.id, {}, {})));
        // Ten is the number of plans in the fuzz_prepare_xray target, so the two have to change
        // together. The plan byte stands before the shape marker because the target strips it
        // before it calls shaped.
        for (std::uint8_t plan = 0; plan < 10; ++plan) {
            out["fuzz_prepare_xray"].push_back(concat(Bytes{plan}, fuzz::with_shape(shape, sample)));
        }
    }
    // Six is the number of plans in the fuzz_prepare_edit target. No shape marker follows, as that
    // target takes all the remaining bytes as the file.
    for (std::uint8_t plan = 0; plan < 6; ++plan) {
        out["fuzz_prepare_edit"].push_back(concat(Bytes{plan}, s2.front()));
    }
    // Plan 0 changes only the money, here on the save with filler.
    out["fuzz_prepare_edit"].push_back(concat(Bytes{0}, s2[4]));

    // Journals beside the target's backup "a_ORIGINAL.sav" holding "backed up bytes".
    const std::string digest = sha256_hex(text("backed up bytes"));
    // nlohmann turns a list of pairs that each start with a string into an object, and does the
    // same for the nested operation.
    const nlohmann::json valid = {{"version", 1},
                                  {"status", "verified"},
                                  {"created_at", "2024-12-01T10:15:30.123456+00:00"},
                                  {"source_path", "/saves/a.sav"},
                                  {"source_sha256", digest},
                                  {"output_path", "/saves/a.sav"},
                                  {"output_sha256", std::string(64, 'c')},
                                  {"backup_path", "a_ORIGINAL.sav"},
                                  {"operation", {{"mode", "replace"}, {"money", 1}}}};
    out["fuzz_backup_journal"].push_back(text(valid.dump(2)));
    // A copy, so valid stays intact for the later seeds. This journal is still well formed, but
    // its status is another and its backup path leads out of the folder.
    auto other = valid;
    other["status"] = "prepared";
    other["backup_path"] = "../elsewhere/a_ORIGINAL.sav";
    out["fuzz_backup_journal"].push_back(text(other.dump()));
    // Starts again from valid, so the changed status and path do not carry over; this one lacks a
    // field and has another version.
    other = valid;
    other.erase("created_at");
    other["version"] = 2;
    out["fuzz_backup_journal"].push_back(text(other.dump()));
    out["fuzz_backup_journal"].push_back(text("{\"version\": 1, \"status\": \"verified\"}"));

    out["fuzz_json_events"].push_back(text(valid.dump(2)));
    out["fuzz_json_events"].push_back(text(
        R"({"schema_version":1,"releases":{"stalker-cop":{"items":[{"key":"bread","display_name":"Хлеб",)"
        R"("unit_weight":0.3,"max_stack":-1,"slots":["belt"],"note":"a\"b\\c\/\n\u0041"}],"limits":[1e5,0,-0.0,true,null]}}})"));

    for (const auto& file : dds_files()) {
        out["fuzz_dds"].push_back(file);
    }
    return out;
}

// Seeds that must be accepted, so the targets start past the first checks.
bool seeds_valid() {
    // A failure only clears the flag and the checks go on, so one run reports each sample that
    // fails.
    bool ok = true;
    const test::ScopedStoredDecoder decoder;
    for (const auto shape : XRAY_SHAPES) {
        const XRayFormatSpec& spec = fuzz::xray_spec(shape);
        try {
            // Wrapping the payload with with_shape and unwrapping it with shaped is the route the
            // seed takes in a target, so a mismatch between the two shows up here.
            const Bytes file = fuzz::shaped(fuzz::with_shape(shape, fuzz::xray_sample_payload(spec))).file;
            (void)parse_xray(file, spec);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s sample does not parse: %s\n", spec.id.c_str(), error.what());
            ok = false;
        }
    }
    for (const auto& file : dds_files()) {
        try {
            (void)decode_dds(file);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "DDS seed does not decode: %s\n", error.what());
            ok = false;
        }
    }
    try {
        (void)inspect_save(fuzz::s2_standard_file());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "S.T.A.L.K.E.R. 2 sample does not inspect: %s\n", error.what());
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
        return 2;
    }
    // Exit code 1 means a bad sample, while 2 above means wrong arguments, so a build step can
    // tell them apart.
    if (!seeds_valid()) {
        return 1;
    }
    const fs::path root = argv[1];
    for (const auto& [target, seeds] : corpus()) {
        fs::create_directories(root / target);
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            // Numbers start at 0 for each target and files of the same name are replaced. Nothing
            // is deleted, so seeds from an earlier, longer list stay in the directory. Binary mode
            // keeps newline bytes unchanged on Windows.
            std::ofstream file(root / target / ("seed-" + std::to_string(i)),
                               std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(seeds[i].data()),
                       static_cast<std::streamsize>(seeds[i].size()));
        }
    }
    return 0;
}
