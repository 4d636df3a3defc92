/*
 * Draws an item icon through the interface plugin and stores it as a new PNG file. The plugin
 * function is loaded at run time and takes a JSON request; it answers through three callbacks that
 * fill one Replies object with image bytes, a JSON description and an error text. Only after a
 * zero status is the image written, first to a temporary file and then under its final name.
 * Failures the function detects itself are thrown as SaveError.
 */
#include "cli/icon_command.hpp"

#include <filesystem>
#include <span>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/storage/file_ops.hpp"
#include "core/storage/write_primitives.hpp"
#include "ui/plugin_abi.hpp"

namespace tarvelle::cli {
namespace {

namespace fs = std::filesystem;

struct Replies {
    std::string png;
    std::string info;
    std::string error;
};

// Adds to what is there, so a reply delivered in several pieces is joined in order.
void append(std::string& into, const char* data, std::size_t size) {
    into.append(data, size);
}

}  // namespace

nlohmann::json icon_command(const IconArguments& arguments) {
    UiIconFunction render = nullptr;
    try {
        render = load_ui_function<UiIconFunction>(program_root(), UI_ICON_SYMBOL);
    } catch (const std::exception& error) {
        throw SaveError(std::string("Значки рисует модуль интерфейса, он не загружается: ") + error.what());
    }
    // Made absolute so that a bare name such as "icon.png" has a parent directory for the check
    // and the directory sync below.
    const fs::path out = fs::absolute(arguments.out);
    nlohmann::json request{{"release", arguments.release}, {"key", arguments.key}, {"size", arguments.size}};
    if (!arguments.game_dir.empty()) {
        request["game_dir"] = fs::absolute(arguments.game_dir).string();
    }
    Replies replies;
    const std::string text = request.dump();
    // The lambdas capture nothing, which lets them convert to plain function pointers; `replies`
    // reaches them through the context pointer given last.
    const int status = render(
        text.c_str(),
        [](void* context, const char* data, std::size_t size) {
            append(static_cast<Replies*>(context)->png, data, size);
        },
        [](void* context, const char* data, std::size_t size) {
            append(static_cast<Replies*>(context)->info, data, size);
        },
        [](void* context, const char* data, std::size_t size) {
            append(static_cast<Replies*>(context)->error, data, size);
        },
        &replies);
    if (status != 0) {
        throw SaveError(replies.error.empty() ? std::string("Значок не нарисован") : replies.error);
    }
    FileOps& ops = system_file_ops();
    std::error_code error;
    // The error_code overload makes a failed lookup count as "not a directory" instead of throwing
    // filesystem_error.
    if (!fs::is_directory(out.parent_path(), error)) {
        throw SaveError("Папка output не существует: " + out.parent_path().string());
    }
    // The order matters: the bytes are synced before the file gets its final name, and the
    // directory is synced after that.
    TemporaryFile temporary(ops, out);
    temporary.write_and_sync(
        std::span(reinterpret_cast<const std::uint8_t*>(replies.png.data()), replies.png.size()));
    publish_without_replace(ops, temporary, out);
    sync_directory(ops, out.parent_path());
    nlohmann::json document = nlohmann::json::parse(replies.info);
    // These three members replace any of the same name in the plugin's description.
    document["out"] = out.string();
    document["key"] = arguments.key;
    document["release_id"] = arguments.release;
    return document;
}

}  // namespace tarvelle::cli
