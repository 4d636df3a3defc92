/*
 * Chooses what the process does from its argument words: the diagnostic report, a language error,
 * the usage text or the Qt window. main tests them in that order, and desktop_main loads the
 * plugin at run time and hands it a rebuilt argc and argv.
 */
#include "app/entry.hpp"

#include <algorithm>
#include <iostream>

#include "app/ui_loader.hpp"
#include "core/base/errors.hpp"
#include "core/base/language.hpp"
#include "core/base/runtime.hpp"

namespace tarvelle {

namespace {

// Matches whole words only, so "--diagnostic=1" is not "--diagnostic".
bool has(const std::vector<std::string>& args, std::string_view word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

int desktop_main(const std::vector<std::string>& args) {
    UiRunFunction run = nullptr;
    try {
        run = load_ui_plugin(program_root());
    } catch (const std::exception& error) {
        std::cerr << "Qt UI не установлен. Выполните: " << UI_INSTALL_COMMAND << "\n"
                  << "Детали: " << error.what() << "\n";
        return 2;
    }
    std::vector<std::string> words;
    words.push_back(executable_path().string());
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer into words, so they are taken once it is complete: growing the vector
    // could move the strings. With one argument, words holds 2 entries and pointers 3, the last
    // being the null that ends an argv; the count passed is 2.
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return run(static_cast<int>(words.size()), pointers.data());
}

std::string usage_text(InterfaceLanguage language) {
    if (language == InterfaceLanguage::english) {
        return "Usage: Tarvelle [--help] [--diagnostic] [SAVE]\n"
               "Opens the Qt window of the editor for local saves.\n"
               "SAVE: a save file that opens on the workbench at once.\n"
               "--lang ru|en: the interface language (by default the locale's).\n";
    }
    return "Использование: Tarvelle [--help] [--diagnostic] [СЕЙВ]\n"
           "Откройте Qt окно редактора локальных сохранений.\n"
           "СЕЙВ: файл сохранения, который сразу открывается на рабочем столе.\n"
           "--lang ru|en: язык интерфейса (по умолчанию по локали).\n";
}

}  // namespace

int main(std::optional<std::vector<std::string>> argv) {
    const std::vector<std::string> args = argv ? std::move(*argv) : process_arguments();
    // Comes before the language check, so in this mode diagnostic_main's own parser judges --lang.
    if (has(args, "--diagnostic")) {
        return diagnostic_main(args);
    }
    const LanguageChoice language = choose_language(args, LocaleVariables::from_environment());
    if (language.invalid_value) {
        std::cerr << language_option_error(language) << "\n";
        return 2;
    }
    if (has(args, "--help") || has(args, "-h")) {
        std::cout << usage_text(language.language);
        return 0;
    }
    return desktop_main(args);
}

}  // namespace tarvelle
