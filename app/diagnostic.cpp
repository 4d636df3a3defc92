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
        const SteamNativeWorker probe(*library, {.bundle_root = root});
        report["steam_api"] = "loaded";
    } catch (const std::exception& error) {
        report["steam_api"] = "error";
        report["steam_api_error"] = failure_message(error);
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
    // nlohmann's objects keep their keys sorted; non-ASCII text is written as UTF-8.
    std::cout << report.dump(2) << "\n";
    return code;
}

}  // namespace tarvelle
