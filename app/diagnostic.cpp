/*
 * Answers the diagnostic mode by probing what the program loads at run time and printing the
 * findings as one JSON document on standard output. diagnostic_main parses the words, fills an
 * object with platform, Qt and helper facts, passes it to report_steam_api and report_lzo, tries
 * the Kraken decoder and lets add_hints finish. The steps share that one object, and add_hints
 * reads keys the earlier ones wrote, so it has to run last.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/entry.hpp"
#include "app/ui_loader.hpp"
#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/cloud/steam_native.hpp"
#include "core/codecs/kraken_decoder.hpp"
#include "core/codecs/lzo1x.hpp"
#include "core/platform/cloud_helper.hpp"
#include "core/platform/steam_api_location.hpp"

namespace tarvelle {

namespace {

// Whether the in-process Steam Cloud worker could be used: the library found and its functions bound
// (the Steam client itself is not asked).
void report_steam_api(nlohmann::json& report, const std::filesystem::path& root) {
    const auto library = locate_libsteam_api({}, root);
    if (!library) {
        report["steam_api"] = "missing";
        report["steam_api_error"] = "libsteam_api не найдена";
        return;
    }
    report["steam_api_path"] = library->string();
    try {
        // The worker is built just to see whether its constructor throws, and it is destroyed at
        // the end of this block. A library that is found but cannot be used ends as "error" with
        // its path already in the report; one that is not found ends as "missing" without a path.
        const SteamNativeWorker probe(*library, {.bundle_root = root});
        report["steam_api"] = "loaded";
    } catch (const std::exception& error) {
        report["steam_api"] = "error";
        report["steam_api_error"] = failure_message(error);
    }
}

// liblzo2 is optional: without it the built-in decoder reads every X-Ray stream.
void report_lzo(nlohmann::json& report) {
    // Absence is an ordinary result here: it yields "missing" and a hint and leaves the exit code
    // alone.
    if (const auto library = native_lzo_library()) {
        report["lzo"] = "loaded";
        report["lzo_path"] = library->string();
        return;
    }
    report["lzo"] = "missing";
    report["lzo_hint"] =
        "liblzo2 не найдена: сейвы оригинальной трилогии распаковывает встроенный декодер LZO1X, "
        "они читаются и без неё. Чтобы длинные потоки распаковывала liblzo2, выполните: sudo apt-get "
        "install liblzo2-2";
}

// What each missing part means for the user and where to get it, beside the technical reason.
void add_hints(nlohmann::json& report, const std::filesystem::path& root) {
    // operator[] on a non-const object inserts null for an absent key, so "qt", "decoder",
    // "helper" and "steam_api" must be set before this call. An unset "decoder" would compare
    // unequal to "loaded", gain a hint and leave a stray null in the output.
    if (report["qt"] == "missing") {
        report["qt_hint"] =
            "Без Qt 6 окно редактора не запускается; --diagnostic и tarvelle-cli работают. Выполните: " +
            std::string(UI_INSTALL_COMMAND);
    }
    if (report["decoder"] != "loaded") {
#ifdef _WIN32
        const std::string where = "как ooz.dll рядом с программой";
#else
        const std::string where = "как libooz.so в системный путь библиотек или как " +
                                  (root / "vendor" / legacy_decoder_file_name()).string();
#endif
        report["decoder_hint"] =
            "Без Kraken decoder сейвы S.T.A.L.K.E.R. 2 не открываются, сейвы оригинальной трилогии "
            "читаются. В дистрибутивах его нет: положите библиотеку с C ABI Kraken_Decompress (ooz) " +
            where;
    }
    if (report["helper"].is_null()) {
        report["helper_hint"] =
            "Без SteamCloudFileManager вкладка Steam Cloud работает только через libsteam_api. Укажите "
            "программу в STALKER2_STEAM_HELPER или положите её в PATH, ~/Applications, ~/Downloads или "
            "~/.local/bin";
    }
    // Covers both "missing" and "error", since either leaves the tab without the library.
    if (report["steam_api"] != "loaded") {
        report["steam_api_hint"] =
            "Без libsteam_api вкладка Steam Cloud работает только через SteamCloudFileManager. Она берётся "
            "из папки установленной игры или из " +
            (root / "vendor").string() + " и требует запущенного клиента Steam";
    }
}

}  // namespace

int diagnostic_main(std::optional<std::vector<std::string>> argv) {
    std::vector<std::string> args = argv ? std::move(*argv) : process_arguments();

    CLI::App parser("Check bundled Qt and native decoder availability", "Tarvelle-diagnostic");
    bool diagnostic = false;
    parser.add_flag("--diagnostic", diagnostic, "probe the bundled decoder and print JSON");
    // The report is the same in every language; the option is taken so that it may stand anywhere.
    std::string language;
    parser.add_option("--lang", language, "interface language (ru or en); the report does not depend on it")
        ->check(CLI::IsMember({"ru", "en"}));
    // CallForHelp derives from ParseError, so its handler has to come first; otherwise --help
    // would print a usage error and return 2.
    try {
        std::reverse(args.begin(), args.end());  // CLI11 takes the words last-first
        parser.parse(args);
    } catch (const CLI::CallForHelp&) {
        std::cout << parser.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << CLI::Formatter().make_usage(&parser, parser.get_name()) << parser.get_name()
                  << ": error: " << error.what() << "\n";
        return 2;
    }
    if (!diagnostic) {
        std::cout << parser.help();
        return 0;
    }

    const auto root = program_root();
    const auto helper = discover_helper();
    // The two branches for "helper" must have one type, hence the explicit json(nullptr). The key
    // is then present but null, which is what add_hints tests.
    nlohmann::json report = {
        {"platform", platform_id()},
        {"machine", machine_name()},
        {"executable", executable_path().string()},
        {"qt", probe_qt_version(root)},
        {"helper", helper ? nlohmann::json(helper->string()) : nlohmann::json(nullptr)},
        {"bundle_root", root.string()},
    };
    if (!helper) {
        report["helper_note"] = helper_absence_reason();
    }
    report_steam_api(report, root);
    report_lzo(report);
    // Stays 0 when Qt, the helper, libsteam_api or liblzo2 is missing; a CodecError from the
    // decoder alone turns it into 2, and the report is still printed.
    int code = 0;
    try {
        const auto decoder = load_decoder();
        const auto file = decoder->file();
        report["decoder"] = "loaded";
        report["decoder_path"] = file ? file->string() : "<embedded>";
    } catch (const CodecError& error) {
        report["decoder"] = "error";
        report["decoder_error"] = error.what();
        code = 2;
    }
    add_hints(report, root);
    // nlohmann's objects keep their keys sorted; non-ASCII text is written as UTF-8.
    std::cout << report.dump(2) << "\n";
    return code;
}

}  // namespace tarvelle
