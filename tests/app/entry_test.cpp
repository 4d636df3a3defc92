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

// GoogleTest builds a new fixture for each test, so a test may delete the ui folder or add a
// vendor folder without touching the built bundle or another test.
class EntryTest : public ::testing::Test {
  protected:
    EntryTest() {
        const fs::path built(TARVELLE_TEST_BUNDLE_DIR);
        fs::copy_file(built / "tarvelle", root() / "tarvelle");
        fs::copy(built / "lib", root() / "lib", fs::copy_options::recursive);
        // The ui folder is optional: a bundle built without the interface can still run the tests
        // that do not need it.
        if (fs::exists(built / "ui")) {
            fs::copy(built / "ui", root() / "ui", fs::copy_options::recursive);
        }
    }

    // The tests compare whole paths with those the program prints. Resolving links here keeps them
    // equal when the temporary folder is reached through a symbolic link.
    fs::path root() const { return fs::canonical(bundle_.path()); }

    // Starts the copied program with a controlled environment. A variable mapped to nullopt is one
    // the program should find unset; `env` is taken by value, so the additions stay within this
    // call.
    test::ProcessResult run(const std::vector<std::string>& args,
                            std::map<std::string, std::optional<std::string>> env = {}) const {
        // try_emplace adds a default only where the test has no entry of its own, so a test that
        // passes LD_LIBRARY_PATH keeps its value.
        env.try_emplace("LD_LIBRARY_PATH", std::nullopt);
        env.try_emplace("STALKER2_STEAM_HELPER", std::nullopt);
        // Russian whatever locale the runner has, unless a test names one.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            env.try_emplace(name, std::nullopt);
        }
        return test::run_process(root() / "tarvelle", args, {.environment = env});
    }

    // Gives the decoder the name and folder where the program looks inside its bundle. The copied
    // bundle has no vendor folder of its own, so this has to run before run() in a test that needs
    // a decoder.
    void install_vendor_decoder() const {
        fs::create_directories(root() / "vendor");
        fs::copy_file(TARVELLE_TEST_STANDIN_DECODER, root() / "vendor" / "libooz.so");
    }

  private:
    // Members are initialized before the constructor body, so the folder exists when the body
    // calls root().
    test::TempDir bundle_;
};

// Both usage texts are compared in full, down to the last newline, so a change of wording in the
// program has to be made here too.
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
    // The last case puts the option after a file name: help still wins over opening the save.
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
        // A reference is enough because both usage strings live at namespace scope and outlast the
        // table.
        const std::string& usage;
    };
    // The cases fix the order of precedence: --lang beats the environment, and LANGUAGE and LC_ALL
    // each beat LANG. Only the first entry of LANGUAGE counts, so "de_DE:ru" gives English and
    // does not fall through to ru. Ukrainian and the C locale give Russian, other languages
    // English. The option also works when it stands after -h.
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
        // nullopt leaves LANG unset, which selects the Russian message in the second case.
        std::optional<std::string> lang;
        std::string error;
    };
    // A refused option cannot choose the language of its own error, so the locale does: en_US and
    // de_DE give English, no locale gives Russian. The last case has --lang at the end with no
    // value to take.
    for (const auto& [args, lang, error] : std::vector<Case>{
             {{"--lang", "de", "--help"}, "en_US.UTF-8", "--lang: unknown language \"de\"; use ru or en\n"},
             {{"--lang=fr"}, std::nullopt, "--lang: неизвестный язык «fr»; допустимо ru или en\n"},
             {{"save.sav", "--lang"}, "de_DE", "--lang needs a language: ru or en\n"},
         }) {
        const auto result = run(args, {{"LANG", lang}});
        // Usage errors exit with 2 and write to stderr only. The --help in the first case does not
        // rescue the bad option.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error);
    }
}

TEST_F(EntryTest, TheDiagnosticTakesTheLanguageOptionAndChecksIt) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--diagnostic", "--lang", "en"},
                                                                  {"--lang=ru", "--diagnostic"}}) {
        // The parse throws on anything but JSON, so this line also proves that a report was
        // printed. The decoder is "error" because no vendor decoder was installed in this bundle.
        EXPECT_EQ(nlohmann::json::parse(run(args).out)["decoder"], "error") << args.front();
    }
    // The language is checked before the report is printed, so stdout stays empty.
    const auto refused = run({"--diagnostic", "--lang", "de"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr("--lang"));
}

TEST_F(EntryTest, DiagnosticComesFirstAndItsParserAnswersHelp) {
    // --diagnostic takes over wherever it stands, even after --help, and its own help is printed
    // instead of the usage of the window.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help", "--diagnostic"}, {"--diagnostic", "-h"}}) {
        const auto result = run(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_THAT(result.out, HasSubstr("Check bundled Qt and native decoder availability"));
        EXPECT_THAT(result.out, HasSubstr("Tarvelle-diagnostic"));
        EXPECT_THAT(result.out, HasSubstr("probe the bundled decoder and print JSON"));
        // No locale is set here, so the usage of the window would be in Russian; its first word
        // must not appear.
        EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Использование")));
    }
}

TEST_F(EntryTest, UnknownDiagnosticArgumentIsAUsageError) {
    const auto result = run({"--diagnostic", "--bogus"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_THAT(result.err, HasSubstr("--bogus"));
    // Nothing is probed after a bad argument: a script that reads stdout gets no half-valid
    // report.
    EXPECT_EQ(result.out, "");
}

TEST_F(EntryTest, DiagnosticReportWithoutADecoderExitsWithTwo) {
    // Exit code 2 here comes with a full report on stdout, unlike a usage error, which leaves
    // stdout empty.
    const auto result = run({"--diagnostic"});
    EXPECT_EQ(result.exit_code, 2);
    const auto report = nlohmann::json::parse(result.out);

    // Collects the exact set of keys. nlohmann::json sorts object keys by itself, so this list
    // says nothing about the printed order; that is checked on the raw text below.
    std::vector<std::string> keys;
    for (const auto& item : report.items()) {
        keys.push_back(item.key());
    }
    // liblzo2 is on every test machine: the fixture builders link it.
    EXPECT_THAT(
        keys, ::testing::ElementsAre("bundle_root", "decoder", "decoder_error", "decoder_hint", "executable",
                                     "helper", "helper_hint", "helper_note", "lzo", "lzo_path", "machine",
                                     "platform", "qt", "steam_api", "steam_api_error", "steam_api_hint"));
    // Printed sorted, two-space indented, Cyrillic as itself, newline at the end.
    EXPECT_THAT(result.out, StartsWith("{\n  \"bundle_root\": "));
    // The closing quote in the search text keeps "decoder_error" and "decoder_hint" from matching.
    EXPECT_LT(result.out.find("\"decoder\""), result.out.find("\"executable\""));
    EXPECT_THAT(result.out, HasSubstr("Не удалось загрузить decoder"));
    EXPECT_EQ(result.out.back(), '\n');

    // The expected system and machine names come from the running kernel, so the test is not tied
    // to one architecture.
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["machine"], info.machine);
    EXPECT_EQ(report["executable"], (root() / "tarvelle").string());
    EXPECT_EQ(report["bundle_root"], root().string());
    // The key stays in the report with a null value when no helper is found, and helper_note
    // carries the reason.
    EXPECT_TRUE(report["helper"].is_null());
    EXPECT_THAT(report["helper_note"].get<std::string>(),
                StartsWith("SteamCloudFileManager не найден: STALKER2_STEAM_HELPER не задан; "));
    // No libsteam_api was found at all, which is "missing"; a file that is found but cannot be
    // used gives "error".
    EXPECT_EQ(report["steam_api"], "missing");
    EXPECT_EQ(report["steam_api_error"], "libsteam_api не найдена");
    EXPECT_EQ(report["decoder"], "error");
    EXPECT_THAT(
        report["decoder_error"].get<std::string>(),
        StartsWith(std::string("Не удалось загрузить decoder для ") + info.sysname + "/" + info.machine));
    EXPECT_THAT(report["decoder_error"].get<std::string>(),
                HasSubstr(" или legacy vendor/libooz.so (LibraryLoadError: "));
    // Any Qt 6 release passes, with or without a suffix after the third number.
    EXPECT_THAT(report["qt"].get<std::string>(), ::testing::MatchesRegex(R"(6\.[0-9]+\.[0-9]+.*)"));

    // Each missing part says what it costs and where to get it, with this bundle's own vendor folder.
    const auto decoder_hint = report["decoder_hint"].get<std::string>();
    EXPECT_THAT(decoder_hint, StartsWith("Без Kraken decoder сейвы S.T.A.L.K.E.R. 2 не открываются"));
    EXPECT_THAT(decoder_hint, HasSubstr(" как " + (root() / "vendor" / "libooz.so").string()));
    EXPECT_THAT(
        report["helper_hint"].get<std::string>(),
        StartsWith("Без SteamCloudFileManager вкладка Steam Cloud работает только через libsteam_api"));
    const auto steam_api_hint = report["steam_api_hint"].get<std::string>();
    EXPECT_THAT(steam_api_hint, StartsWith("Без libsteam_api вкладка Steam Cloud работает только через "));
    EXPECT_THAT(steam_api_hint, HasSubstr(" из " + (root() / "vendor").string() + " "));
}

TEST_F(EntryTest, DiagnosticReportWithTheVendorDecoderExitsWithZero) {
    install_vendor_decoder();
    const auto result = run({"--diagnostic"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["decoder"], "loaded");
    EXPECT_EQ(report["decoder_path"], (root() / "vendor" / "libooz.so").string());
    // The error and hint keys are left out on success, not set to null, so contains() is the right
    // test.
    EXPECT_FALSE(report.contains("decoder_error"));
    EXPECT_FALSE(report.contains("decoder_hint"));
}

TEST_F(EntryTest, DiagnosticNamesTheCloudHelperFoundInTheHome) {
    const auto home = root() / "home";
    const auto helper = home / "Applications/SteamCloudFileManager-linux/steam-cloud-file-manager";
    fs::create_directories(helper.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // permissions change and the program looks at it.
    std::ofstream(helper) << "#!/bin/sh\n";
    fs::permissions(helper, fs::perms::owner_all);
    // HOME points into the bundle and XDG_DATA_HOME is unset, so a helper installed for the user
    // who runs the tests is not picked up.
    const auto result = run({"--diagnostic"}, {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}});
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["helper"], helper.string());
    EXPECT_FALSE(report.contains("helper_note"));
    EXPECT_FALSE(report.contains("helper_hint"));

    // Without the execute bit the same file no longer counts as a helper, whether the variable
    // names it or the search in the home finds it.
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    const auto explicit_helper = run({"--diagnostic"}, {{"HOME", home.string()},
                                                        {"XDG_DATA_HOME", std::nullopt},
                                                        {"STALKER2_STEAM_HELPER", helper.string()}});
    const auto without = nlohmann::json::parse(explicit_helper.out);
    EXPECT_TRUE(without["helper"].is_null());
    EXPECT_THAT(without["helper_note"].get<std::string>(),
                HasSubstr("STALKER2_STEAM_HELPER=" + helper.string() + " не исполняемый файл"));
    // The note also lists the home folder: a bad STALKER2_STEAM_HELPER does not end the search.
    EXPECT_THAT(without["helper_note"].get<std::string>(), HasSubstr((home / "Applications").string()));
    EXPECT_TRUE(without.contains("helper_hint"));
}

TEST_F(EntryTest, DiagnosticTellsWhetherTheBundledSteamLibraryLoads) {
    fs::create_directories(root() / "vendor");
    fs::copy_file(TARVELLE_TEST_FAKE_STEAM_API_FULL, root() / "vendor" / "libsteam_api.so");
    // HOME is moved to the bundle root so that a Steam library in the real home cannot stand in
    // for the one under test.
    const auto loaded = nlohmann::json::parse(run({"--diagnostic"}, {{"HOME", root().string()}}).out);
    EXPECT_EQ(loaded["steam_api"], "loaded");
    EXPECT_EQ(loaded["steam_api_path"], (root() / "vendor" / "libsteam_api.so").string());
    EXPECT_FALSE(loaded.contains("steam_api_error"));
    EXPECT_FALSE(loaded.contains("steam_api_hint"));

    // copy_file without options fails when the target exists, so the first library has to go
    // before the second takes its name.
    fs::remove(root() / "vendor" / "libsteam_api.so");
    fs::copy_file(TARVELLE_TEST_FAKE_STEAM_API_NO_ACCESSOR, root() / "vendor" / "libsteam_api.so");
    const auto refused = nlohmann::json::parse(run({"--diagnostic"}, {{"HOME", root().string()}}).out);
    // The library is there but lacks the accessor, so the state is "error" and not "missing".
    EXPECT_EQ(refused["steam_api"], "error");
    EXPECT_EQ(refused["steam_api_error"], "libsteam_api не экспортирует ISteamRemoteStorage accessor");
    EXPECT_THAT(refused["steam_api_hint"].get<std::string>(), StartsWith("Без libsteam_api "));
}

TEST_F(EntryTest, DiagnosticNamesTheLiblzo2ItLoadsAndSaysTheBuiltInDecoderServesWithout) {
    // The library search path comes first, so a folder on it decides which liblzo2 the core finds.
    const auto real = root() / "real";
    fs::create_directories(real);
    fs::copy_file(TARVELLE_TEST_LZO2_LIBRARY, real / "liblzo2.so.2");
    const auto loaded =
        nlohmann::json::parse(run({"--diagnostic"}, {{"LD_LIBRARY_PATH", real.string()}}).out);
    EXPECT_EQ(loaded["lzo"], "loaded");
    // The path is the file in the planted folder, which shows that the copy on the search path was
    // loaded and not the one of the system.
    EXPECT_EQ(loaded["lzo_path"], (real / "liblzo2.so.2").string());
    EXPECT_FALSE(loaded.contains("lzo_hint"));

    // A library of that name without lzo1x_decompress_safe, under both names the core tries.
    const auto foreign = root() / "foreign";
    fs::create_directories(foreign);
    // Both names are covered because the search could otherwise go on to the real liblzo2 of the
    // machine.
    fs::copy_file(TARVELLE_TEST_FOREIGN_LIBRARY, foreign / "liblzo2.so.2");
    fs::copy_file(TARVELLE_TEST_FOREIGN_LIBRARY, foreign / "liblzo2.so");
    const auto missing =
        nlohmann::json::parse(run({"--diagnostic"}, {{"LD_LIBRARY_PATH", foreign.string()}}).out);
    // Unlike the Steam library, a liblzo2 without the needed function is reported as "missing",
    // with a hint and no path.
    EXPECT_EQ(missing["lzo"], "missing");
    EXPECT_FALSE(missing.contains("lzo_path"));
    EXPECT_EQ(missing["lzo_hint"],
              "liblzo2 не найдена: сейвы оригинальной трилогии распаковывает встроенный декодер LZO1X, они "
              "читаются и без неё. Чтобы длинные потоки распаковывала liblzo2, выполните: sudo apt-get "
              "install liblzo2-2");
}

TEST_F(EntryTest, SystemLibrarySearchIsTriedBeforeTheVendorFile) {
    install_vendor_decoder();
    // The same decoder lies in the vendor folder and on the search path, so both would load and
    // only the reported path tells which came first.
    const fs::path system_copy = fs::path(TARVELLE_TEST_STANDIN_DECODER);
    const auto result = run({"--diagnostic"}, {{"LD_LIBRARY_PATH", system_copy.parent_path().string()}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["decoder_path"], system_copy.string());
}

TEST_F(EntryTest, DiagnosticWithoutQtSaysWhatStillWorksAndHowToInstallIt) {
    // The loader stops at the first file of the name on the search path: an unreadable one there
    // stands for a machine without Qt.
    fs::remove_all(root() / "ui");
    const auto shadow = root() / "shadow";
    // The folder is named in LD_LIBRARY_PATH for the child process alone; the Qt libraries of the
    // machine stay untouched.
    fs::create_directories(shadow);
    std::ofstream(shadow / "libQt6Core.so.6") << "not a library\n";
    const auto report =
        nlohmann::json::parse(run({"--diagnostic"}, {{"LD_LIBRARY_PATH", shadow.string()}}).out);
    EXPECT_EQ(report["qt"], "missing");
    EXPECT_EQ(report["qt_hint"],
              "Без Qt 6 окно редактора не запускается; --diagnostic и tarvelle-cli работают. Выполните: "
              "sudo apt-get install libqt6widgets6 libqt6svg6 qt6-qpa-plugins");
}

TEST_F(EntryTest, DesktopModeWithoutThePluginExplainsHowToInstallTheInterface) {
    fs::remove_all(root() / "ui");
    // No arguments means desktop mode, which needs the plugin from the ui folder.
    const auto result = run({});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    const auto newline = result.err.find('\n');
    // The test must stop here without a newline: npos + 1 wraps to 0, and the checks of the second
    // line would then read the first.
    ASSERT_NE(newline, std::string::npos);
    EXPECT_THAT(result.err.substr(0, newline),
                StartsWith("Qt UI не установлен. Выполните: sudo apt-get install "));
    EXPECT_THAT(result.err.substr(newline + 1), StartsWith("Детали: "));
    // The details name the plugin file, so the user can see what failed to load behind the general
    // advice.
    EXPECT_THAT(result.err.substr(newline + 1), HasSubstr("libtarvelle_ui.so"));
}

}  // namespace
}  // namespace tarvelle
