// prepare_edit with one of a few fixed plans over mutated S.T.A.L.K.E.R. 2 saves (the CRC-32 trailer
// made to match). Failures are SaveError; a prepared output must inspect again and hold the money
// the plan asked for.

#include <vector>

#include "core/base/digest.hpp"
#include "core/model/save_info.hpp"
#include "core/stalker2/prepare_edit.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/s2_save_builder.hpp"

using namespace tarvelle;

namespace {

// Splits the input into a plan choice and a save: the first byte modulo the number of plans picks
// the entry, and the remaining bytes are the file. The output of prepare_edit is then inspected as
// a fresh save and compared with what the plan asked for.
const std::vector<EditPlanEdits>& plans() {
    // Inputs choose a plan by its position, so inserting an entry changes what the existing corpus
    // files run.
    static const std::vector<EditPlanEdits> all{
        {.money = 999999},
        {.stacks = {{.handle = test::S2_AMMO, .count = 30}}},
        {.moves = {{.handle = test::S2_MEDKIT, .x = 6, .y = 1}}},
        {.detach = {{.handle = test::S2_MEDKIT, .deep = true}}},
        {.money = 7,
         .stacks = {{.handle = test::S2_MEDKIT, .count = 9}},
         .moves = {{.handle = test::S2_AMMO, .x = 7}}},
        {.raw = {{.offset = 100, .kind = "u32", .value = "0x01020304"}}},
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const test::ScopedStoredDecoder decoder;
    if (size < 2) {
        return 0;
    }
    const EditPlanEdits& edits = plans()[data[0] % plans().size()];
    Bytes file(data + 1, data + size);
    // The trailer takes four bytes, so a shorter file is left as it is. The repair has to come
    // before the plan is built, because the plan carries the SHA-256 of the bytes it applies to.
    if (file.size() >= 4) {
        test::fix_s2_crc(file);
    }
    const EditPlan plan(SourceRef("local", "/saves/fuzz.sav", sha256_hex(file)), edits);
    fuzz::expect_family<SaveError>([&] {
        const PreparedEdit prepared = prepare_edit(file, plan);
        SaveInfo info;
        try {
            info = inspect_save(prepared.data());
        } catch (const std::exception& error) {
            // Left to escape, a SaveError from inspect_save would pass for an accepted refusal by
            // prepare_edit, so it is caught here and reported as broken.
            fuzz::broken(std::string("a prepared edit does not inspect again: ") + error.what());
        }
        fuzz::require(info.crc_ok, "a prepared edit with a wrong CRC-32");
        if (edits.money) {
            fuzz::require(info.money == edits.money, "a prepared edit without the money asked for");
        }
        fuzz::require(prepared.output_sha256() == sha256_hex(prepared.data()),
                      "the output digest is not the output's");
    });
    return 0;
}
