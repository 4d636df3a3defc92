// The plugin's entry: the desktop mode from the Qt application onwards.

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QIcon>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/base/language.hpp"
#include "core/base/runtime.hpp"
#include "ui/command_line.hpp"
#include "ui/icon_render.hpp"
#include "ui/main_window.hpp"
#include "ui/plugin_abi.hpp"
#include "ui/qt_paths.hpp"
#include "ui/translation.hpp"
#include "ui/window_icon.hpp"

TARVELLE_UI_EXPORT int tarvelle_ui_run(int argc, char** argv) {
    using namespace tarvelle;
    // Built before the arguments are examined: QApplication takes out the options Qt itself
    // recognises, so the language and save path checks below see what is left.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelle"));

    std::vector<std::string> words;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        words.push_back(argument.toStdString());
    }
    const LanguageChoice language = choose_language(words, LocaleVariables::from_environment());
    // A bad language option ends the run before any window exists, with exit code 2.
    if (language.invalid_value) {
        std::cerr << language_option_error(language) << "\n";
        return 2;
    }
    // Installed before MainWindow is built, because the texts its constructor sets through tr()
    // are looked up at that moment. The object lives until the event loop ends. A failed load is
    // not fatal.
    InterfaceTranslation translation;
    if (!translation.install(language.language, program_root())) {
        std::cerr << "English translation not loaded from "
                  << english_translation_path(program_root()).string() << "; the interface stays Russian\n";
    }

    std::optional<std::filesystem::path> appdir;
    if (const char* value = std::getenv("APPDIR")) {
        appdir = std::filesystem::path(value);
    }
    const auto roots =
        icon_resource_roots(single_file_resource_root(appdir, executable_path()), program_root());
    if (const auto icon = find_window_icon(roots)) {
        QApplication::setWindowIcon(QIcon(qt_path(*icon)));
    }

    MainWindow window;
    window.show();
    // Inspection starts after the window is shown, and the event loop entered below delivers
    // queued results.
    if (const auto path = save_argument(QCoreApplication::arguments())) {
        window._start_inspect(*path);
    }
    return QApplication::exec();
}

// The loader casts a raw symbol to this function type, which the compiler cannot check there, so a
// changed signature must fail the build here.
static_assert(std::is_same_v<decltype(&tarvelle_ui_run), tarvelle::UiRunFunction>);

TARVELLE_UI_EXPORT int tarvelle_ui_icon(const char* request, tarvelle::UiBytesSink png,
                                        tarvelle::UiBytesSink info, tarvelle::UiBytesSink error,
                                        void* context) {
    using namespace tarvelle;
    // Sends the text to the error sink and yields 1, so a caller can report and return in one
    // statement.
    const auto fail = [&](const std::string& text) {
        error(context, text.data(), text.size());
        return 1;
    };
    try {
        const auto json = nlohmann::json::parse(request);
        // "release" and "key" are required: at() throws when one is missing, and the handler below
        // turns that into an error text. "size" falls back to ITEM_ICON_SIZE.
        IconRenderRequest parsed{.release_id = json.at("release").get<std::string>(),
                                 .game_dir = std::nullopt,
                                 .key = json.at("key").get<std::string>(),
                                 .size = json.value("size", ITEM_ICON_SIZE)};
        // An explicit null is treated like an absent directory.
        if (json.contains("game_dir") && !json.at("game_dir").is_null()) {
            parsed.game_dir = std::filesystem::path(json.at("game_dir").get<std::string>());
        }
        const RenderedIcon rendered = render_item_icon(parsed, *IconDonors::process_donors());
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!rendered.icon.image.save(&buffer, "PNG")) {
            return fail("PNG не записан");
        }
        const std::string description =
            nlohmann::json{
                {"width", rendered.icon.image.width()},
                {"height", rendered.icon.image.height()},
                {"origin", icon_origin_name(rendered.icon.origin)},
                {"catalog", rendered.catalog_origin.empty() ? nlohmann::json(nullptr)
                                                            : nlohmann::json(rendered.catalog_origin)}}
                .dump();
        // Both results are complete before the first sink is called, so a failure in rendering or
        // encoding sends no partial output. The buffers are local, so a receiver must copy them
        // during the call.
        png(context, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        info(context, description.data(), description.size());
        return 0;
    } catch (const std::exception& failure) {
        // Errors are turned into text here because an exception must not cross the C interface.
        return fail(failure.what());
    }
}

static_assert(std::is_same_v<decltype(&tarvelle_ui_icon), tarvelle::UiIconFunction>);
