// The `tarvelle` executable, run as a process from a private copy of the built bundle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class EntryTest : public ::testing::Test {
  protected:
    EntryTest() {
        const fs::path built(TARVELLE_TEST_BUNDLE_DIR);
        fs::copy_file(built / "tarvelle", root() / "tarvelle");
        fs::copy(built / "lib", root() / "lib", fs::copy_options::recursive);
        if (fs::exists(built / "ui")) {
            fs::copy(built / "ui", root() / "ui", fs::copy_options::recursive);
        }
    }

    fs::path root() const { return fs::canonical(bundle_.path()); }

    test::ProcessResult run(const std::vector<std::string>& args,
                            std::map<std::string, std::optional<std::string>> env = {}) const {
        env.try_emplace("LD_LIBRARY_PATH", std::nullopt);
        env.try_emplace("STALKER2_STEAM_HELPER", std::nullopt);
        // Russian whatever locale the runner has, unless a test names one.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            env.try_emplace(name, std::nullopt);
        }
        return test::run_process(root() / "tarvelle", args, {.environment = env});
    }

    void install_vendor_decoder() const {
        fs::create_directories(root() / "vendor");
        fs::copy_file(TARVELLE_TEST_STANDIN_DECODER, root() / "vendor" / "libooz.so");
    }

  private:
    test::TempDir bundle_;
};

const std::string RUSSIAN_USAGE =
    "Использование: Tarvelle [--help] [--diagnostic] [СЕЙВ]\nОткройте Qt окно редактора локальных "
    "сохранений.\nСЕЙВ: файл сохранения, который сразу открывается на рабочем столе.\n--lang ru|en: язык "
    "интерфейса (по умолчанию по локали).\n";
const std::string ENGLISH_USAGE =
    "Usage: Tarvelle [--help] [--diagnostic] [SAVE]\nOpens the Qt window of the editor for local "
    "saves.\nSAVE: a "
    "save file that opens on the workbench at once.\n--lang ru|en: the interface language (by default the "
    "locale's).\n";

TEST_F(EntryTest, HelpPrintsTheUsageLinesWhereverItStands) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"file.sav", "-h"}}) {
        const auto result = run(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, RUSSIAN_USAGE);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(EntryTest, HelpFollowsTheLocaleAndTheLanguageOption) {
    using Environment = std::map<std::string, std::optional<std::string>>;
    struct Case {
        std::vector<std::string> args;
        Environment env;
        const std::string& usage;
    };
    for (const auto& [args, env, usage] : std::vector<Case>{
             {{"--help"}, {{"LANG", "en_US.UTF-8"}}, ENGLISH_USAGE},
             {{"--help"}, {{"LANGUAGE", "de_DE:ru"}, {"LANG", "ru_RU.UTF-8"}}, ENGLISH_USAGE},
             {{"--help"}, {{"LC_ALL", "uk_UA.UTF-8"}, {"LANG", "en_US.UTF-8"}}, RUSSIAN_USAGE},
             {{"--help"}, {{"LANG", "C.UTF-8"}}, RUSSIAN_USAGE},
             {{"--lang", "en", "--help"}, {}, ENGLISH_USAGE},
             {{"-h", "--lang=en"}, {{"LANG", "ru_RU.UTF-8"}}, ENGLISH_USAGE},
             {{"--lang", "ru", "-h"}, {{"LANG", "en_US.UTF-8"}}, RUSSIAN_USAGE},
         }) {
        const auto result = run(args, env);
        EXPECT_EQ(result.exit_code, 0) << args.front();
        EXPECT_EQ(result.out, usage) << args.front();
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(EntryTest, AnUnknownLanguageIsAUsageErrorThatNeverStartsTheWindow) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> lang;
        std::string error;
    };
    for (const auto& [args, lang, error] : std::vector<Case>{
             {{"--lang", "de", "--help"}, "en_US.UTF-8", "--lang: unknown language \"de\"; use ru or en\n"},
             {{"--lang=fr"}, std::nullopt, "--lang: неизвестный язык «fr»; допустимо ru или en\n"},
             {{"save.sav", "--lang"}, "de_DE", "--lang needs a language: ru or en\n"},
         }) {
        const auto result = run(args, {{"LANG", lang}});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error);
    }
}

TEST_F(EntryTest, TheDiagnosticTakesTheLanguageOptionAndChecksIt) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--diagnostic", "--lang", "en"},
                                                                  {"--lang=ru", "--diagnostic"}}) {
        EXPECT_EQ(nlohmann::json::parse(run(args).out)["decoder"], "error") << args.front();
    }
    const auto refused = run({"--diagnostic", "--lang", "de"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr("--lang"));
}

TEST_F(EntryTest, DiagnosticComesFirstAndItsParserAnswersHelp) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help", "--diagnostic"}, {"--diagnostic", "-h"}}) {
        const auto result = run(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_THAT(result.out, HasSubstr("Check bundled Qt and native decoder availability"));
        EXPECT_THAT(result.out, HasSubstr("Tarvelle-diagnostic"));
        EXPECT_THAT(result.out, HasSubstr("probe the bundled decoder and print JSON"));
        EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Использование")));
    }
}

TEST_F(EntryTest, UnknownDiagnosticArgumentIsAUsageError) {
    const auto result = run({"--diagnostic", "--bogus"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_THAT(result.err, HasSubstr("--bogus"));
    EXPECT_EQ(result.out, "");
}

TEST_F(EntryTest, DiagnosticReportWithoutADecoderExitsWithTwo) {
    const auto result = run({"--diagnostic"});
    EXPECT_EQ(result.exit_code, 2);
    const auto report = nlohmann::json::parse(result.out);

    std::vector<std::string> keys;
    for (const auto& item : report.items()) {
        keys.push_back(item.key());
    }
    EXPECT_THAT(keys, ::testing::ElementsAre("bundle_root", "decoder", "decoder_error", "executable",
                                             "helper", "helper_note", "machine", "platform", "qt",
                                             "steam_api", "steam_api_error"));
    // Printed sorted, two-space indented, Cyrillic as itself, newline at the end.
    EXPECT_THAT(result.out, StartsWith("{\n  \"bundle_root\": "));
    EXPECT_LT(result.out.find("\"decoder\""), result.out.find("\"executable\""));
    EXPECT_THAT(result.out, HasSubstr("Не удалось загрузить decoder"));
    EXPECT_EQ(result.out.back(), '\n');

    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["machine"], info.machine);
    EXPECT_EQ(report["executable"], (root() / "tarvelle").string());
    EXPECT_EQ(report["bundle_root"], root().string());
    EXPECT_TRUE(report["helper"].is_null());
    EXPECT_THAT(report["helper_note"].get<std::string>(),
                StartsWith("SteamCloudFileManager не найден: STALKER2_STEAM_HELPER не задан; "));
    EXPECT_EQ(report["steam_api"], "missing");
    EXPECT_EQ(report["steam_api_error"], "libsteam_api не найдена");
    EXPECT_EQ(report["decoder"], "error");
    EXPECT_THAT(
        report["decoder_error"].get<std::string>(),
        StartsWith(std::string("Не удалось загрузить decoder для ") + info.sysname + "/" + info.machine));
    EXPECT_THAT(report["decoder_error"].get<std::string>(),
                HasSubstr(" или legacy vendor/libooz.so (LibraryLoadError: "));
    EXPECT_THAT(report["qt"].get<std::string>(), ::testing::MatchesRegex(R"(6\.[0-9]+\.[0-9]+.*)"));
}

TEST_F(EntryTest, DiagnosticReportWithTheVendorDecoderExitsWithZero) {
    install_vendor_decoder();
    const auto result = run({"--diagnostic"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["decoder"], "loaded");
    EXPECT_EQ(report["decoder_path"], (root() / "vendor" / "libooz.so").string());
    EXPECT_FALSE(report.contains("decoder_error"));
}

TEST_F(EntryTest, DiagnosticNamesTheCloudHelperFoundInTheHome) {
    const auto home = root() / "home";
    const auto helper = home / "Applications/SteamCloudFileManager-linux/steam-cloud-file-manager";
    fs::create_directories(helper.parent_path());
    std::ofstream(helper) << "#!/bin/sh\n";
    fs::permissions(helper, fs::perms::owner_all);
    const auto result = run({"--diagnostic"}, {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}});
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["helper"], helper.string());
    EXPECT_FALSE(report.contains("helper_note"));

    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    const auto explicit_helper = run({"--diagnostic"}, {{"HOME", home.string()},
                                                        {"XDG_DATA_HOME", std::nullopt},
                                                        {"STALKER2_STEAM_HELPER", helper.string()}});
    const auto without = nlohmann::json::parse(explicit_helper.out);
    EXPECT_TRUE(without["helper"].is_null());
    EXPECT_THAT(without["helper_note"].get<std::string>(),
                HasSubstr("STALKER2_STEAM_HELPER=" + helper.string() + " не исполняемый файл"));
    EXPECT_THAT(without["helper_note"].get<std::string>(), HasSubstr((home / "Applications").string()));
}

TEST_F(EntryTest, DiagnosticTellsWhetherTheBundledSteamLibraryLoads) {
    fs::create_directories(root() / "vendor");
    fs::copy_file(TARVELLE_TEST_FAKE_STEAM_API_FULL, root() / "vendor" / "libsteam_api.so");
    const auto loaded = nlohmann::json::parse(run({"--diagnostic"}, {{"HOME", root().string()}}).out);
    EXPECT_EQ(loaded["steam_api"], "loaded");
    EXPECT_EQ(loaded["steam_api_path"], (root() / "vendor" / "libsteam_api.so").string());
    EXPECT_FALSE(loaded.contains("steam_api_error"));

    fs::remove(root() / "vendor" / "libsteam_api.so");
    fs::copy_file(TARVELLE_TEST_FAKE_STEAM_API_NO_ACCESSOR, root() / "vendor" / "libsteam_api.so");
    const auto refused = nlohmann::json::parse(run({"--diagnostic"}, {{"HOME", root().string()}}).out);
    EXPECT_EQ(refused["steam_api"], "error");
    EXPECT_EQ(refused["steam_api_error"], "libsteam_api не экспортирует ISteamRemoteStorage accessor");
}

TEST_F(EntryTest, SystemLibrarySearchIsTriedBeforeTheVendorFile) {
    install_vendor_decoder();
    const fs::path system_copy = fs::path(TARVELLE_TEST_STANDIN_DECODER);
    const auto result = run({"--diagnostic"}, {{"LD_LIBRARY_PATH", system_copy.parent_path().string()}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["decoder_path"], system_copy.string());
}

TEST_F(EntryTest, DesktopModeWithoutThePluginExplainsHowToInstallTheInterface) {
    fs::remove_all(root() / "ui");
    const auto result = run({});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    const auto newline = result.err.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_THAT(result.err.substr(0, newline),
                StartsWith("Qt UI не установлен. Выполните: sudo apt-get install "));
    EXPECT_THAT(result.err.substr(newline + 1), StartsWith("Детали: "));
    EXPECT_THAT(result.err.substr(newline + 1), HasSubstr("libtarvelle_ui.so"));
}

}  // namespace
}  // namespace tarvelle
