#include "app/entry.hpp"

#include <algorithm>
#include <iostream>

#include "app/ui_loader.hpp"
#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"

namespace tarvelle {

namespace {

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
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return run(static_cast<int>(words.size()), pointers.data());
}

}  // namespace

int main(std::optional<std::vector<std::string>> argv) {
    const std::vector<std::string> args = argv ? std::move(*argv) : process_arguments();
    if (has(args, "--diagnostic")) {
        return diagnostic_main(args);
    }
    if (has(args, "--help") || has(args, "-h")) {
        std::cout << "Использование: Tarvelle [--help] [--diagnostic] [СЕЙВ]\n"
                  << "Откройте Qt окно редактора локальных сохранений.\n"
                  << "СЕЙВ: файл сохранения, который сразу открывается на рабочем столе.\n";
        return 0;
    }
    return desktop_main(args);
}

}  // namespace tarvelle
