/*
 * Checks how a save file is matched to a format, how a failed match is reported, and how an item
 * catalog is looked for above the file. Scripted formats take the place of real ones, so each
 * registry test sets what detection answers and then looks at the order of asking, the collected
 * reasons or the diagnostic text. The catalog tests build directories in a temporary place, and
 * one records which of them the loader is asked about.
 */
#include "core/formats/formats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/formats/catalog_search.hpp"
#include "core/model/save_info.hpp"
#include "core/service/default_registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A format whose every answer the test chooses.
class ScriptedFormat final : public SaveFormat {
  public:
    ScriptedFormat(std::string id, std::string title) : id_(std::move(id)), title_(std::move(title)) {}

    std::function<bool(ByteView)> accepts = [](ByteView) { return false; };
    // Left empty, fast and reason make their has_ methods answer false. The calls below
    // dereference them unchecked, so a caller must ask has_ first, and a fast script must not
    // throw because detect_fast is noexcept.
    std::optional<std::function<bool(ByteView)>> fast;
    std::optional<std::function<std::string(ByteView)>> reason;

    const std::string& id() const noexcept override { return id_; }
    const std::string& title() const noexcept override { return title_; }
    const std::string& release_id() const noexcept override { return id_; }
    const std::string& edition() const noexcept override { return edition_; }
    const FormatCapabilities& capabilities() const noexcept override { return capabilities_; }
    bool detect(ByteView data) const noexcept override {
        // Deliberately lets a throwing script escape: the registry must cope with a broken adapter.
        return call(data);
    }
    // Throws, as prepare does, so that a registry which did more than detect would show up in a
    // test.
    SaveInfo inspect(ByteView, bool) const override { throw SaveError("not used"); }
    PreparedEdit prepare(ByteView, const EditPlan&, const PrepareContext&) const override {
        throw SaveError("not used");
    }
    bool has_detect_fast() const noexcept override { return fast.has_value(); }
    bool detect_fast(ByteView data) const noexcept override { return (*fast)(data); }
    bool has_detection_reason() const noexcept override { return reason.has_value(); }
    // Not noexcept, so a script may throw here; one test relies on that to see how the registry
    // reports it.
    std::string detection_reason(ByteView data) const override { return (*reason)(data); }

  private:
    // A throwing script counts as a refusal, because detect is noexcept and an exception leaving
    // it would call std::terminate.
    bool call(ByteView data) const {
        try {
            return accepts(data);
        } catch (...) {
            return false;
        }
    }
    std::string id_, title_, edition_ = "original";
    FormatCapabilities capabilities_;
};

std::shared_ptr<ScriptedFormat> format(std::string id, std::string title) {
    return std::make_shared<ScriptedFormat>(std::move(id), std::move(title));
}

const Bytes FOUR_BYTES{1, 2, 3, 4};

TEST(FormatRegistry, FirstAcceptingFormatInRegistrationOrderWins) {
    auto first = format("a", "A");
    auto second = format("b", "B");
    auto third = format("c", "C");
    int third_asked = 0;
    second->accepts = [](ByteView data) { return data.size() == 4; };
    // Accepts any data and counts the calls, so zero afterwards proves that the walk stopped
    // before it.
    third->accepts = [&](ByteView) { return ++third_asked > 0; };
    detail::FormatRegistry registry;
    for (const auto& f : {first, second, third}) {
        registry.add(f);
    }
    EXPECT_EQ(registry.detect(FOUR_BYTES), second);
    EXPECT_EQ(third_asked, 0) << "later formats are not asked once one accepts";
    // One byte fails second's size test, so the walk goes on to third.
    EXPECT_EQ(registry.detect(Bytes{1}), third);

    // The cheap walk uses a format's fast test only where it has one.
    second->fast = [](ByteView) { return false; };
    first->fast = [](ByteView) { return true; };
    // first refuses in full detection but passes its fast test, so the two walks give different
    // answers for the same data.
    EXPECT_EQ(registry.detect(FOUR_BYTES, true), first);
    EXPECT_EQ(registry.detect(FOUR_BYTES), second);
}

TEST(FormatRegistry, RegistrationRefusesATakenIdAndLookupRefusesAnUnknownOne) {
    detail::FormatRegistry registry;
    registry.add(format("stalker2", "S2"));
    try {
        registry.add(format("stalker2", "other"));
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Format ID already registered: 'stalker2'");
    }
    // The refused registration must leave no trace: one entry, still with the first title.
    EXPECT_EQ(registry.all().size(), 1u);
    EXPECT_EQ(registry.by_id("stalker2")->title(), "S2");
    EXPECT_THROW((void)registry.by_id("stalker-soc"), LookupError);
}

TEST(FormatRegistry, FailuresGiveEachFormatsOwnReason) {
    auto silent = format("silent", "Silent");
    auto explained = format("explained", "Explained");
    explained->reason = [](ByteView data) { return "слишком коротко: " + std::to_string(data.size()); };
    auto broken_reason = format("broken", "Broken");
    broken_reason->reason = [](ByteView) -> std::string { throw XRaySaveError("X-Ray save: header"); };
    detail::FormatRegistry registry;
    for (const auto& f : {silent, explained, broken_reason}) {
        registry.add(f);
    }
    // A format without a reason gets a fixed phrase, one with a reason gives its own text, and one
    // whose reason throws is reported by exception type and message. The order is that of
    // registration.
    EXPECT_THAT(registry.failures(FOUR_BYTES),
                ElementsAre(DetectionFailure{"silent", "Silent", "сигнатура не подтверждена"},
                            DetectionFailure{"explained", "Explained", "слишком коротко: 4"},
                            DetectionFailure{"broken", "Broken", "XRaySaveError: X-Ray save: header"}));

    explained->accepts = [](ByteView) { return true; };
    EXPECT_TRUE(registry.failures(FOUR_BYTES).empty()) << "no reasons once a format accepts";
}

TEST(FormatRegistry, SharedDiagnosticNamesTheFileItsSizeEveryReasonAndEveryFormat) {
    auto s2 = format("stalker2", "S.T.A.L.K.E.R. 2: Heart of Chornobyl");
    s2->reason = [](ByteView) { return "SaveError: Файл слишком маленький и не похож на STALKER 2 .sav"; };
    auto soc = format("stalker-soc", "S.T.A.L.K.E.R.: Shadow of Chernobyl");
    detail::FormatRegistry registry;
    registry.add(s2);
    registry.add(soc);

    const auto error = registry.error(FOUR_BYTES, "  quick.sav ");
    EXPECT_STREQ(
        error.what(),
        "Error: Формат файла 'quick.sav' не распознан (размер: 4 байт). Причины: "
        "stalker2 (S.T.A.L.K.E.R. 2: Heart of Chornobyl) — SaveError: Файл слишком маленький и не похож "
        "на STALKER 2 .sav; stalker-soc (S.T.A.L.K.E.R.: Shadow of Chernobyl) — сигнатура не подтверждена. "
        "Поддерживаются сейчас: stalker2 — S.T.A.L.K.E.R. 2: Heart of Chornobyl, stalker-soc — "
        "S.T.A.L.K.E.R.: Shadow of Chernobyl.");
    EXPECT_EQ(error.size(), 4u);
    EXPECT_EQ(error.failures().size(), 2u);
    EXPECT_EQ(error.supported().size(), 2u);
    // describe puts the type name in front, 22 characters with colon and space, whereas
    // failure_text shows this error without it.
    EXPECT_EQ(describe(error).substr(0, 22), "FormatDetectionError: ");

    // A blank name and a missing one both fall back to the same placeholder.
    for (const std::optional<std::string>& blank :
         {std::optional<std::string>(" "), std::optional<std::string>()}) {
        EXPECT_THAT(
            registry.error(Bytes{}, blank).what(),
            ::testing::StartsWith("Error: Формат файла '<без имени>' не распознан (размер: 0 байт)."));
    }
    EXPECT_STREQ(detail::FormatRegistry().error(Bytes{}, "x").what(),
                 "Error: Формат файла 'x' не распознан (размер: 0 байт). Причины: зарегистрированные форматы "
                 "отсутствуют. Поддерживаются сейчас: нет зарегистрированных форматов.");
}

// What a front end shows: the diagnostic as it is, every other failure under its type name.
TEST(FailureText, TheDiagnosticAloneKeepsItsOwnWords) {
    const auto diagnostic = detail::FormatRegistry().error(FOUR_BYTES, "quick.sav");
    EXPECT_EQ(failure_text(diagnostic), diagnostic.what());
    EXPECT_EQ(failure_text(SaveError("Error: Формат файла 'a.sav' не распознан")),
              "Error: Формат файла 'a.sav' не распознан")
        << "the words decide, as a worker passes messages on";
    EXPECT_EQ(failure_text(XRaySaveError("X-Ray save: OBJECT chunk обрезан")),
              "XRaySaveError: X-Ray save: OBJECT chunk обрезан");
    // Starting with "Error: " is not enough to count as the diagnostic, and the line break becomes
    // a space to keep the text on one line.
    EXPECT_EQ(failure_text(SaveError("Error: чужая\nошибка")), "SaveError: Error: чужая ошибка");
}

TEST(CatalogWalk, TriesTheFilesDirectoryThenEveryAncestor) {
    test::TempDir dir;
    // Resolves symbolic links in the temporary path, so the expected paths compare equal to the
    // ones found.
    const auto root = fs::canonical(dir.path());
    fs::create_directories(root / "game" / "saves" / "slot");
    const auto save = root / "game" / "saves" / "slot" / "quick.sav";
    // The temporary stream closes at the end of the statement, so the file exists before the
    // search.
    std::ofstream(save) << "x";

    const auto dirs = detail::catalog_search_dirs(save.string());
    ASSERT_GE(dirs.size(), 4u);
    EXPECT_EQ(dirs[0], root / "game" / "saves" / "slot");
    EXPECT_EQ(dirs[1], root / "game" / "saves");
    EXPECT_EQ(dirs[2], root / "game");
    EXPECT_EQ(dirs.back(), root.root_path());
    EXPECT_EQ(detail::catalog_search_dirs((root / "game").string())[0], root / "game")
        << "a directory starts itself";

    std::vector<fs::path> asked;
    // The loader answers null for slot, throws for saves and returns a catalog for game. Neither
    // null nor an exception may end the walk, so three directories are asked and the temporary
    // root above them is not.
    const auto found = find_catalog_upwards(save.string(), [&](const fs::path& d) -> ItemCatalogPtr {
        asked.push_back(d);
        if (d == root / "game" / "saves") {
            throw std::runtime_error("unreadable configuration");
        }
        if (d == root / "game") {
            return std::make_shared<ItemCatalog>("stalker2", std::vector<ItemDefinition>{}, d);
        }
        return nullptr;
    });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->source_root(), root / "game");
    EXPECT_EQ(asked.size(), 3u) << "the walk stops at the first catalog";
}

TEST(CatalogWalk, FindsNothingForMissingOrRelativeUnknownNames) {
    // Finds a catalog in any directory, so a null result below can only mean that no directory was
    // tried.
    const CatalogLoader<ItemCatalog> everywhere = [](const fs::path& d) {
        return std::make_shared<ItemCatalog>("stalker2", std::vector<ItemDefinition>{}, d);
    };
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("cloud/SaveGame_0042.sav")}) {
        EXPECT_TRUE(detail::catalog_search_dirs(name).empty()) << name.value_or("<none>");
        EXPECT_EQ(find_catalog_upwards(name, everywhere), nullptr);
    }
}

TEST(CatalogWalk, ExpandsTheHomeDirectory) {
    test::TempDir home;
    const auto root = fs::canonical(home.path());
    fs::create_directories(root / "saves");
    const char* old = std::getenv("HOME");
    // Copied at once, since the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old ? old : "";
    setenv("HOME", root.c_str(), 1);
    // The file does not exist but its directory does, and that is enough for the search to begin
    // there.
    const auto dirs = detail::catalog_search_dirs("~/saves/missing.sav");
    // HOME is shared by the whole process, so it is set again before the checks, as a failing
    // ASSERT leaves the test early.
    setenv("HOME", saved.c_str(), 1);
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs[0], root / "saves");
}

}  // namespace
}  // namespace tarvelle
