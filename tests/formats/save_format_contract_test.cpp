// What every registered save format promises, checked once per adapter.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/base/digest.hpp"
#include "core/formats/formats.hpp"
#include "core/model/save_info.hpp"
#include "core/service/default_registry.hpp"
#include "core/stalker2/stalker2_format.hpp"
#include "core/xray/xray_format.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

// One row per format. The members are factories, so a test builds its own format object and save
// bytes inside its body instead of sharing them with other tests.
struct ContractCase {
    std::string name;
    std::function<SaveFormatPtr()> format;
    std::function<Bytes()> save;
    // Edits that change the save, given its inspection.
    std::function<EditPlanEdits(const SaveInfo&)> change;
    // Checks the change in the re-inspected output.
    std::function<void(const SaveInfo& before, const SaveInfo& after)> changed;
};

// Lists Stalker2Format by hand and adds one case per entry of XRAY_FORMATS, so a new spec is
// tested without an edit here, as long as XRaySaveBuilder::for_release can build a save for its
// id. The money edits dereference info.money, so the built save must report an amount.
std::vector<ContractCase> contract_cases() {
    std::vector<ContractCase> cases{
        {.name = "stalker2",
         .format = [] { return std::make_shared<const Stalker2Format>(); },
         .save = [] { return test::S2SaveBuilder().file(); },
         .change = [](const SaveInfo& info) { return EditPlanEdits{.money = *info.money + 1000}; },
         .changed = [](const SaveInfo& before,
                       const SaveInfo& after) { EXPECT_EQ(after.money, *before.money + 1000); }},
    };
    for (const XRayFormatSpec& spec : XRAY_FORMATS) {
        // The stored lambdas run after this loop has ended, so they copy spec or its id. The name
        // lambda may capture by reference because it is called on the spot.
        cases.push_back(
            {.name =
                 [&] {
                     std::string name = spec.id;
                     // GoogleTest allows only letters, digits and underscores in parameter names,
                     // so an id like a-b becomes a_b.
                     std::replace(name.begin(), name.end(), '-', '_');
                     return name;
                 }(),
             .format = [spec] { return std::make_shared<const XRayFormat>(spec); },
             .save = [id = spec.id] { return test::XRaySaveBuilder::for_release(id).file(); },
             .change = [](const SaveInfo& info) { return EditPlanEdits{.money = *info.money + 1000}; },
             .changed = [](const SaveInfo& before,
                           const SaveInfo& after) { EXPECT_EQ(after.money, *before.money + 1000); }});
    }
    return cases;
}

class SaveFormatContract : public ::testing::TestWithParam<ContractCase> {
  protected:
    // GoogleTest builds a new fixture for each test, so this object exists before the body calls
    // the case's save factory and lasts until the body ends.
    test::ScopedStoredDecoder decoder_;
};

// Bytes no format may take for a save.
std::vector<Bytes> foreign_inputs() {
    std::vector<Bytes> out{{}, {0}, {1, 2, 3, 4}, Bytes(8, 0), Bytes(64, 0xFF)};
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::size_t size : {16u, 300u, 5000u}) {
        Bytes noise(size);
        for (auto& b : noise) {
            b = static_cast<std::uint8_t>(random());
        }
        out.push_back(std::move(noise));
    }
    return out;
}

// A real save cut short or with one byte changed: a format may or may not still take it.
std::vector<Bytes> damaged_inputs(const Bytes& save) {
    std::vector<Bytes> out;
    // A 1000-byte save is kept to 250, 500 and 999 bytes. The save must not be empty, since size()
    // - 1 would wrap around.
    for (std::size_t keep : {save.size() / 4, save.size() / 2, save.size() - 1}) {
        out.emplace_back(save.begin(), save.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    for (std::size_t at : {std::size_t{0}, save.size() / 2, save.size() - 1}) {
        Bytes flipped = save;
        // XOR with a non-zero value changes the byte whatever it held, so no copy can equal the
        // original.
        flipped[at] ^= 0x5A;
        out.push_back(std::move(flipped));
    }
    return out;
}

TEST_P(SaveFormatContract, DetectionNeverThrowsAndRefusesForeignBytes) {
    const auto format = GetParam().format();
    for (const auto& bytes : foreign_inputs()) {
        // Starts true so that a detect that throws is not taken for a refusal.
        bool accepted = true;
        EXPECT_NO_THROW(accepted = format->detect(bytes)) << bytes.size();
        EXPECT_FALSE(accepted) << "accepted " << bytes.size() << " foreign bytes";
        // Called without asking has_detect_fast(), so a format that reports no fast test must
        // still answer false here.
        EXPECT_NO_THROW(accepted = format->detect_fast(bytes));
        EXPECT_FALSE(accepted) << "fast test accepted " << bytes.size() << " foreign bytes";
    }
    for (const auto& bytes : damaged_inputs(GetParam().save())) {
        EXPECT_NO_THROW((void)format->detect(bytes));
        EXPECT_NO_THROW((void)format->detect_fast(bytes));
    }
}

TEST_P(SaveFormatContract, RefusalReasonIsStableText) {
    const auto format = GetParam().format();
    if (!format->has_detection_reason()) {
        GTEST_SKIP() << "no detection_reason";
    }
    auto inputs = foreign_inputs();
    for (auto& damaged : damaged_inputs(GetParam().save())) {
        inputs.push_back(std::move(damaged));
    }
    for (const auto& bytes : inputs) {
        if (format->detect(bytes)) {
            continue;
        }
        const auto first = format->detection_reason(bytes);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(format->detection_reason(bytes), first);
    }
}

TEST_P(SaveFormatContract, ADetectedSaveInspectsAndAnEditRoundTrips) {
    const auto format = GetParam().format();
    const Bytes save = GetParam().save();
    ASSERT_TRUE(format->detect(save));
    if (format->has_detect_fast()) {
        EXPECT_TRUE(format->detect_fast(save));
    }
    const auto before = format->inspect(save);
    EXPECT_EQ(before.sha256, sha256_hex(save));

    const EditPlan plan(SourceRef("local", "contract.sav", sha256_hex(save)), GetParam().change(before));
    const auto prepared = format->prepare(save, plan);
    EXPECT_NE(prepared.data(), save);
    EXPECT_TRUE(format->detect(prepared.data())) << "the output must be a save of the same format";
    // The new amount is read back from the output bytes, not from the plan: a save with 500 must
    // now report 1500.
    GetParam().changed(before, format->inspect(prepared.data()));
}

// The generator turns the case name into the test suffix, as in
// Formats/SaveFormatContract.RefusalReasonIsStableText/stalker2, so names must be unique.
INSTANTIATE_TEST_SUITE_P(Formats, SaveFormatContract, ::testing::ValuesIn(contract_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvelle
