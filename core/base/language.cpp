/*
 * Chooses the interface language from the locale variables, then lets the command line override
 * it. The locale's answer is worked out first, so that a bad option value still leaves a language
 * in which language_option_error() can word its message. The variables arrive as a plain struct,
 * and only from_environment() reads the process environment.
 */
#include "core/base/language.hpp"

#include <cstdlib>

namespace tarvelle {

namespace {

constexpr std::string_view OPTION = "--lang";

// Keeps an unset variable apart from an empty one, and copies the text because later changes to
// the environment may overwrite getenv's storage.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Only `text` is folded, so `prefix` must be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t index = 0; index < prefix.size(); ++index) {
        char c = text[index];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[index]) {
            return false;
        }
    }
    return true;
}

// The locale name a variable holds: LANGUAGE's first entry of its list, anything else as it is.
std::string_view locale_name(const std::optional<std::string>& value, bool is_list) {
    if (!value) {
        return {};
    }
    // The view points into the caller's optional, which must outlive it.
    std::string_view text = *value;
    if (is_list) {
        // gettext skips empty entries of the list, as in ":en".
        while (!text.empty() && text.front() == ':') {
            text.remove_prefix(1);
        }
        // Without a colon find() gives npos and the whole text stays; ":en:ru" gives "en".
        text = text.substr(0, text.find(':'));
    }
    return text;
}

// The first variable with a non-empty name decides alone: LANGUAGE "en:ru" gives English even when
// LANG is "ru_RU.UTF-8". With none set the answer is Russian.
InterfaceLanguage locale_language(const LocaleVariables& locale) {
    const std::pair<const std::optional<std::string>*, bool> order[] = {{&locale.language, true},
                                                                        {&locale.lc_all, false},
                                                                        {&locale.lc_messages, false},
                                                                        {&locale.lang, false}};
    for (const auto& [value, is_list] : order) {
        const std::string_view name = locale_name(*value, is_list);
        if (name.empty()) {
            continue;
        }
        // Cuts off the encoding and modifier, so that "C.UTF-8" counts as "C".
        const std::string_view base = name.substr(0, name.find_first_of(".@"));
        if (base == "C" || base == "POSIX" || starts_with_ascii_nocase(name, "ru") ||
            starts_with_ascii_nocase(name, "uk")) {
            return InterfaceLanguage::russian;
        }
        return InterfaceLanguage::english;
    }
    return InterfaceLanguage::russian;
}

}  // namespace

LocaleVariables LocaleVariables::from_environment() {
    return {.language = variable("LANGUAGE"),
            .lc_all = variable("LC_ALL"),
            .lc_messages = variable("LC_MESSAGES"),
            .lang = variable("LANG")};
}

LanguageChoice choose_language(const std::vector<std::string>& args, const LocaleVariables& locale) {
    LanguageChoice choice{.language = locale_language(locale)};
    // Empty optional means the option was not given; an empty string means it was given without a
    // value. A repeated option overwrites the earlier one, so the last wins.
    std::optional<std::string> requested;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string_view argument = args[index];
        if (argument == "--") {
            break;
        }
        if (argument == OPTION) {
            // The next argument is taken as the value whatever it looks like, even "--", and is
            // skipped by the scan.
            requested = index + 1 < args.size() ? args[index + 1] : std::string();
            // The equals sign is required, so that "--language" is not taken for this option.
            ++index;
        } else if (argument.starts_with(OPTION) && argument.size() > OPTION.size() &&
                   argument[OPTION.size()] == '=') {
            requested = std::string(argument.substr(OPTION.size() + 1));
        }
    }
    if (!requested) {
        return choice;
    }
    // The match is exact: "RU" ends up as an invalid value.
    if (*requested == "ru") {
        choice.language = InterfaceLanguage::russian;
    } else if (*requested == "en") {
        choice.language = InterfaceLanguage::english;
    } else {
        // The language stays the one from the locale.
        choice.invalid_value = std::move(requested);
    }
    return choice;
}

// An empty value, from "--lang=" or a final "--lang", gets the message about a missing language
// instead of quoting nothing.
std::string language_option_error(const LanguageChoice& choice) {
    const std::string value = choice.invalid_value.value_or("");
    if (choice.language == InterfaceLanguage::english) {
        return value.empty() ? "--lang needs a language: ru or en"
                             : "--lang: unknown language \"" + value + "\"; use ru or en";
    }
    return value.empty() ? "--lang: не указан язык; допустимо ru или en"
                         : "--lang: неизвестный язык «" + value + "»; допустимо ru или en";
}

}  // namespace tarvelle
