/*
 * Turns a command line into one call on the editor's services and one JSON document. run()
 * declares the options, which CLI11 writes straight into the command structs, then makes the
 * checks the parser leaves open, and then dispatches to the helper of the parsed subcommand. Most
 * helpers return a document that run() prints once they have finished; inspect and catalog print
 * their own. Exceptions from the helpers end in run(), which maps them to exit codes, while cloud
 * commands bring their own code.
 */
#include "cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "cli/catalog_command.hpp"
#include "cli/cloud_command.hpp"
#include "cli/edit_plan.hpp"
#include "cli/icon_command.hpp"
#include "cli/json_output.hpp"
#include "cli/platform_commands.hpp"
#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/platform/platforms.hpp"
#include "core/service/editor_service.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/storage/storage.hpp"

namespace tarvelle::cli {
namespace {

namespace fs = std::filesystem;

// Not called EXIT_FAILURE, because that is a macro of the C library and would be replaced before
// the compiler saw the name.
constexpr int EXIT_FAILURE_CODE = 1;
constexpr int EXIT_USAGE = 2;

// The option parser keeps references to these fields, so an instance has to stay alive and in
// place until parsing is done. The same holds for the other command structs.
struct InspectCommand {
    std::string file{};
    bool no_inventory{};
};

// `out` and `replace` exclude each other in the parser, and run() refuses a command with neither,
// so edit() can choose by `replace` alone. An empty `backup_dir` means the editor's default
// folder.
struct EditCommand {
    std::string file{};
    EditArguments edits{};
    std::string out{};
    bool replace{};
    bool split_links{};
    std::string backup_dir{};
};

// Empty means the editor's own backup folders; folders named here replace those and are not added
// to them.
struct BackupsCommand {
    std::vector<std::string> dirs{};
};

// As with an edit, run() lets through exactly one of `out` and `in_place`.
struct RestoreCommand {
    std::string journal{};
    std::string out{};
    bool in_place{};
};

// The name detection reports: the file name, as the desktop program shows it.
std::string display_name(const fs::path& path) {
    return path.filename().string();
}

Bytes read_save(const fs::path& path) {
    return read_save_file(path);
}

// Writes to the stream itself instead of returning a document, which is why run() returns right
// after it. The path goes in twice: its file name for detection, the whole path as the place to
// start the catalog search from.
void inspect(const EditorService& service, const InspectCommand& command, std::ostream& out) {
    const fs::path path(command.file);
    const Bytes data = read_save(path);
    write_inspection(out, service.inspect_result(data, {.with_inventory = !command.no_inventory,
                                                        .source_name = display_name(path),
                                                        .catalog_source = path}));
}

// What the preparation proved: the whole proof for S.T.A.L.K.E.R. 2, the money for X-Ray.
nlohmann::json summary(const FormatInspection& inspection, const PreparedEdit& prepared) {
    // Without a proof the summary is JSON null, so the key is still present in the edit's result.
    if (!prepared.proof()) {
        return nullptr;
    }
    const EditProof& proof = *prepared.proof();
    if (inspection.format_id == "stalker2") {
        return to_json(proof);
    }
    // A sum the proof does not hold becomes null, so both keys are there for a reader either way.
    return {{"old_money", proof.old_money ? nlohmann::json(*proof.old_money) : nullptr},
            {"new_money", proof.new_money ? nlohmann::json(*proof.new_money) : nullptr}};
}

// Inspects, plans, prepares and only then writes. The digest in the plan, the inspection and the
// preparation all rest on the one `data` buffer read here, so the file must not be read again in
// between: a game saving meanwhile would make them describe different bytes.
nlohmann::json edit(const EditorService& service, const EditCommand& command) {
    const fs::path path(command.file);
    // The options are read before the file, so a typo costs no inspection.
    (void)edits_from_arguments(command.edits);
    const Bytes data = read_save(path);
    // The inspection's decode of the save serves the preparation too, and goes before the write.
    std::optional<S2DecodeScope> decoded(std::in_place, data);
    // The inventory is asked for although the result does not print it. The catalogs found on the
    // way are handed to prepare() below, so both steps work from the same ones.
    const auto inspection = service.inspect_result(
        data, {.with_inventory = true, .source_name = display_name(path), .catalog_source = path});
    // The inspection digested these very bytes; a second pass over a large save would double it.
    std::string source_sha256 = inspection.info.sha256.empty() ? sha256_hex(data) : inspection.info.sha256;
    // The path is made absolute so that the recorded source does not depend on the directory the
    // command was started from.
    const auto plan = build_edit_plan(
        SourceRef("local", fs::absolute(path).string(), std::move(source_sha256)), command.edits);
    const auto prepared = service.prepare(data, plan,
                                          {.source_name = display_name(path),
                                           .catalog = inspection.catalog,
                                           .game_catalog = inspection.game_catalog});
    // From here on only `inspection` and `prepared` are needed. Resetting the scope by hand ends
    // it now; left alone it would last until the function returns, through the whole write.
    decoded.reset();
    auto result_summary = summary(inspection, prepared);
    fs::path backup_dir = command.backup_dir;
    // Only the default folder is created here. A folder given with --backup-dir is passed on as it
    // stands, so a mistyped one is not silently made by this function.
    if (backup_dir.empty()) {
        backup_dir = backup_dirs().front();
        create_private_directories(backup_dir);
    }
    // Both ways take the backup folder and yield a receipt. `split_links` goes along with a
    // replacement only, as an export to a new file leaves the source's hard links alone.
    const auto receipt = command.replace ? service.replace_local(path, prepared, backup_dir,
                                                                 {.split_hard_links = command.split_links})
                                         : service.export_local(path, command.out, prepared, backup_dir);
    return {{"format_id", inspection.format_id},
            {"receipt", to_json(receipt)},
            {"summary", std::move(result_summary)}};
}

nlohmann::json backups(const BackupsCommand& command) {
    std::vector<fs::path> dirs(command.dirs.begin(), command.dirs.end());
    if (dirs.empty()) {
        // The editor's own folders; one that does not exist yet simply holds no backups.
        dirs = backup_dirs();
    }
    // Loops over the folders from the command line, not over `dirs`: a named folder that is
    // missing is an error, while a missing default one is accepted. The check precedes the
    // listing, so one bad name yields no partial list.
    for (const auto& dir : command.dirs) {
        std::error_code error;
        if (!fs::is_directory(dir, error)) {
            throw SaveError("Папка backup не существует: " + dir);
        }
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto& record : list_backups(dirs)) {
        out.push_back(to_json(record));
    }
    return out;
}

// A bare journal name that is not in the working directory is looked up in the backup folders, as
// `backups` lists them.
fs::path journal_path(const std::string& given) {
    // A name with a folder part, such as ./a.json, is taken literally and is not searched for.
    // symlink_status looks at the link itself, so even a dangling link in the working directory
    // counts as found and stops the search.
    const fs::path journal(given);
    std::error_code error;
    if (journal.has_parent_path() || fs::exists(fs::symlink_status(journal, error))) {
        return journal;
    }
    // The first folder that holds the name wins, so the order of backup_dirs() decides between
    // equal names.
    for (const auto& dir : backup_dirs()) {
        if (fs::exists(fs::symlink_status(dir / journal, error))) {
            return dir / journal;
        }
    }
    // Found nowhere: the name goes on unchanged, so the restore works with what the user typed and
    // not with a guessed folder.
    return journal;
}

// The journal is resolved once, before the choice of target, so both kinds of restore accept a
// bare name.
nlohmann::json restore(const EditorService& service, const RestoreCommand& command) {
    const fs::path journal = journal_path(command.journal);
    return to_json(command.in_place ? service.restore_in_place(journal)
                                    : service.restore_local(journal, command.out));
}

}  // namespace

// Returns the process exit code: 0 for success and help, 1 for a failure, 2 for a usage error, or
// whatever code a cloud command chose. The order matters: parse, then check, then build the
// service, so a mistyped command does no work on any save.
int run(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    CLI::App app("Inspect and edit S.T.A.L.K.E.R. saves from the command line", "tarvelle-cli");
    // Exactly one subcommand is required, and the last branch of the dispatch below relies on it.
    app.require_subcommand(1);

    InspectCommand inspect_command;
    auto* inspect_app = app.add_subcommand("inspect", "print what a save holds");
    inspect_app->add_option("FILE", inspect_command.file, "the save file")->required();
    inspect_app->add_flag("--no-inventory", inspect_command.no_inventory, "skip the inventory");

    EditCommand edit_command;
    auto* edit_app = app.add_subcommand("edit", "write an edited copy of a save, or replace it");
    edit_app->add_option("FILE", edit_command.file, "the save file")->required();
    edit_app->add_option("--money", edit_command.edits.money, "new money");
    // A vector option would otherwise take every word that follows. With expected(1), `--stack
    // 5=10 game.sav` leaves game.sav to FILE, and TakeAll collects the values of repeated options
    // instead of rejecting them.
    edit_app->add_option("--stack", edit_command.edits.stacks, "HANDLE=COUNT, repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    edit_app->add_option("--raw", edit_command.edits.raw, "OFFSET:KIND:VALUE, repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Applies the same one-value, take-all rule as --stack. `into` is kept by reference inside the
    // option, so it has to be a field that lives until the parse, not a temporary.
    const auto repeatable = [edit_app](const std::string& name, std::vector<std::string>& into,
                                       const std::string& help) {
        edit_app->add_option(name, into, help + ", repeatable")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    repeatable("--durability", edit_command.edits.durability, "X-Ray: HANDLE=VALUE, condition 0…1");
    repeatable("--remove", edit_command.edits.remove, "X-Ray: HANDLE, removes the item's registry record");
    repeatable("--add", edit_command.edits.add, "X-Ray: KEY[=QUANTITY], a catalog item");
    repeatable("--goodwill", edit_command.edits.goodwill, "X-Ray: FACTION=VALUE");
    edit_app->add_option("--faction", edit_command.edits.faction, "X-Ray: the player's new community KEY");
    repeatable("--upgrades", edit_command.edits.upgrades,
               "X-Ray: HANDLE=KEY,KEY, the item's whole upgrade set");
    repeatable("--placement", edit_command.edits.placement,
               "X-Ray: HANDLE=slot:N, HANDLE=belt or HANDLE=ruck");
    auto* out_option = edit_app->add_option("--out", edit_command.out, "write to this new file");
    auto* replace_flag = edit_app->add_flag("--replace", edit_command.replace, "replace FILE itself");
    // The exclusion works in both directions, so giving the two together is a parse error
    // whichever comes first. Giving neither is not, and is checked after the parse.
    out_option->excludes(replace_flag);
    edit_app->add_flag("--split-links", edit_command.split_links,
                       "with --replace: allow replacing a save that has other hard links");
    edit_app->add_option("--backup-dir", edit_command.backup_dir,
                         "where the backup and journal go (default: the editor's backup folder)");

    BackupsCommand backups_command;
    auto* backups_app = app.add_subcommand("backups", "list backups and their journals");
    backups_app->add_option("--dir", backups_command.dirs, "a backup directory, repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    RestoreCommand restore_command;
    auto* restore_app = app.add_subcommand("restore", "restore a verified backup");
    restore_app->add_option("JOURNAL", restore_command.journal, "the backup's journal")->required();
    auto* restore_out = restore_app->add_option("--out", restore_command.out, "restore to this new file");
    auto* in_place_flag =
        restore_app->add_flag("--in-place", restore_command.in_place, "restore over the recorded source");
    restore_out->excludes(in_place_flag);

    CatalogArguments catalog_command;
    auto* catalog_app = app.add_subcommand(
        "catalog", "print a release's item, community and upgrade catalog as the editor reads it");
    catalog_app
        ->add_option("--release", catalog_command.release, "an official release id, for example stalker-cop")
        ->required();
    catalog_app->add_option("--game-dir", catalog_command.game_dir,
                            "read this install alone (default: the catalog shipped with the program)");

    IconArguments icon_arguments;
    auto* icon_app = app.add_subcommand("icon", "write the icon the window shows for an item as a PNG file");
    icon_app
        ->add_option("--release", icon_arguments.release, "an official release id, for example stalker-cop")
        ->required();
    icon_app->add_option(
        "--game-dir", icon_arguments.game_dir,
        "read this install alone (default: the shipped catalog, icons of the installed games)");
    // Both ends of the range are allowed; 0 or 1025 is rejected while parsing and exits with 2.
    icon_app->add_option("--size", icon_arguments.size, "the icon's box in pixels (default 30)")
        ->check(CLI::Range(1, 1024));
    icon_app->add_option("KEY", icon_arguments.key, "the item's key")->required();
    icon_app->add_option("--out", icon_arguments.out, "write to this new PNG file")->required();

    CloudArguments cloud_arguments;
    auto* cloud_app =
        app.add_subcommand("cloud", "list, download and upload the S.T.A.L.K.E.R. 2 saves in Steam Cloud");
    // One of list, get or put has to follow, which lets the dispatch take put as the remaining
    // case.
    cloud_app->require_subcommand(1);
    auto* cloud_list = cloud_app->add_subcommand("list", "print the cloud saves, newest first");
    auto* cloud_get = cloud_app->add_subcommand("get", "download a cloud save to a new file");
    cloud_get->add_option("NAME", cloud_arguments.name, "the remote path as cloud list prints it")
        ->required();
    cloud_get->add_option("--out", cloud_arguments.out, "write to this new file")->required();
    auto* cloud_put = cloud_app->add_subcommand(
        "put", "upload a save over an existing cloud save, with a recovery copy of both first");
    // get and put bind NAME to the same field. That causes no clash, since just one of the two
    // subcommands can be parsed in a run.
    cloud_put->add_option("FILE", cloud_arguments.file, "the local save to upload")->required();
    cloud_put->add_option("NAME", cloud_arguments.name, "the remote path as cloud list prints it")
        ->required();
    cloud_put->add_option("--expect-sha256", cloud_arguments.expect_sha256,
                          "refuse unless the cloud file still has this SHA-256 (as cloud get printed it)");
    cloud_put->add_option("--backup-dir", cloud_arguments.backup_dir,
                          "keep the recovery copies here (default: the editor's backup folder)");

    // Gives `paths` and `saves` the same three options, each bound to its own SystemArguments, so
    // one command's values cannot reach the other.
    const auto system_flags = [](CLI::App* command, SystemArguments& into) {
        command->add_option("--system", into.system, "search as on this system: Linux or Windows");
        command->add_option("--home", into.home, "the user's home directory");
        command->add_option("--root", into.root,
                            "a directory under which the searched system's disk is mounted");
    };
    SystemArguments paths_command;
    auto* paths_app =
        app.add_subcommand("paths", "print the editor's folders, Steam libraries, games and save folders");
    system_flags(paths_app, paths_command);
    paths_app
        ->add_option("--steam-root", paths_command.steam_roots,
                     "a Steam root instead of the usual ones, repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    SavesArguments saves_command;
    auto* saves_app = app.add_subcommand("saves", "find every save file and tell which format reads it");
    system_flags(saves_app, saves_command.system);
    saves_app->add_option("--release", saves_command.releases, "an official release id, repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    saves_app->add_option("--settings", saves_command.settings,
                          "the settings file (default: the editor's own)");

    // Prints the message and returns the code for the caller to return; it does not leave run() by
    // itself.
    const auto usage_error = [&](const std::string& message) {
        err << "tarvelle-cli: " << message << "\n";
        return EXIT_USAGE;
    };
    try {
        std::reverse(args.begin(), args.end());  // CLI11 takes the words last-first
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        // Help (of the program or of one subcommand) is no error.
        if (error.get_exit_code() == 0) {
            // For help, CLI11 writes the text to `out` and returns 0, so asking for it counts as
            // success in a script.
            return app.exit(error, out, err);
        }
        std::string message = error.what();
        if (message.empty()) {
            message =
                "a command is needed: inspect, edit, backups, restore, paths, saves, catalog, icon or cloud "
                "(see --help)";
        }
        return usage_error(message);
    }

    // These checks look at combinations the option declarations cannot express: a choice where one
    // is required, and a list where at least one entry is.
    if (edit_app->parsed()) {
        if (edit_command.out.empty() && !edit_command.replace) {
            return usage_error("edit needs --out PATH or --replace");
        }
        if (edit_command.edits.empty()) {
            return usage_error(
                "edit needs at least one of --money, --stack, --raw, --durability, --remove, --add, "
                "--goodwill, --faction, --upgrades, --placement");
        }
    }
    if (restore_app->parsed() && restore_command.out.empty() && !restore_command.in_place) {
        return usage_error("restore needs --out PATH or --in-place");
    }

    try {
        // Built only after the command line has been accepted, and inside the try, so an exception
        // from its construction is reported like any other failure.
        const EditorService service;
        if (cloud_app->parsed()) {
            cloud_arguments.action = cloud_list->parsed() ? "list" : cloud_get->parsed() ? "get" : "put";
            const auto outcome = cloud_command(service, cloud_arguments);
            // Both streams may be used in one run: an upload that stays uncertain prints its
            // receipt on `out` and its reason on `err`, with a nonzero code.
            if (!outcome.document.is_null()) {
                out << dump(outcome.document);
            }
            if (!outcome.error_line.empty()) {
                err << outcome.error_line << "\n";
            }
            return outcome.exit_code;
        }
        // Filled by the branches that share the print at the end; a branch that writes its own
        // output has to return before it.
        nlohmann::json document;
        if (inspect_app->parsed()) {
            inspect(service, inspect_command, out);
            return 0;
        }
        if (edit_app->parsed()) {
            document = edit(service, edit_command);
        } else if (backups_app->parsed()) {
            document = backups(backups_command);
        } else if (catalog_app->parsed()) {
            // The shipped document's own key order, not the sorted one of the other commands.
            out << catalog_command_document(catalog_command)
                       .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
            return 0;
        } else if (icon_app->parsed()) {
            document = icon_command(icon_arguments);
        } else if (paths_app->parsed()) {
            document = paths_document(paths_command);
        } else if (saves_app->parsed()) {
            std::vector<std::string> warnings;
            document = saves_document(saves_command, warnings);
            // Warnings go to the error stream, so standard output stays a single JSON document,
            // and they do not change the exit code.
            for (const auto& warning : warnings) {
                err << "tarvelle-cli: " << warning << "\n";
            }
        } else {
            // No test is needed: one subcommand is always parsed and the others were handled
            // above. A new subcommand needs its own branch before this one, or it would run a
            // restore.
            document = restore(service, restore_command);
        }
        // Reached only when the helper has returned, so a failed command on this path leaves no
        // half document on standard output.
        out << dump(document);
        return 0;
    } catch (const UsageError& error) {
        // Handlers are tried from the top, so this one has to stand before the general one. It
        // covers option values whose text proves malformed only when a helper reads it, and gives
        // them code 2 instead of 1.
        return usage_error(error.what());
    } catch (const std::exception& error) {
        err << failure_text(error) << "\n";
        return EXIT_FAILURE_CODE;
    }
}

}  // namespace tarvelle::cli
