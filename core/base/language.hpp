#pragma once
// The language of the interface and the usage text, chosen once from the locale and `--lang`. The
// Russian texts are the source; English is the one translation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelle {

enum class InterfaceLanguage { russian, english };

// The variables that name the locale's language, in the order that decides: unset and empty are
// alike.
struct LocaleVariables {
    std::optional<std::string> language{};     // LANGUAGE, possibly a list "en_GB:en"
    std::optional<std::string> lc_all{};       // LC_ALL
    std::optional<std::string> lc_messages{};  // LC_MESSAGES
    std::optional<std::string> lang{};         // LANG

    [[nodiscard]] static LocaleVariables from_environment();
};

struct LanguageChoice {
    InterfaceLanguage language = InterfaceLanguage::russian;
    // The value of a `--lang` that is neither "ru" nor "en" ("" when the option has none); the
    // language is then the locale's, for the message that says so.
    std::optional<std::string> invalid_value{};
};

// `--lang ru|en` or `--lang=ru|en` among `args` (without the program name; the last one counts,
// and nothing after "--" is an option) overrides the locale. The locale's language is that of the
// first of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG that is set: "C", "POSIX" (also
// with a code set, "C.UTF-8") or none keeps the Russian source texts, as do "ru…" and "uk…";
// anything else is English.
[[nodiscard]] LanguageChoice choose_language(const std::vector<std::string>& args,
                                             const LocaleVariables& locale);

// The usage error of an invalid `--lang`, one line in the choice's language.
[[nodiscard]] std::string language_option_error(const LanguageChoice& choice);

}  // namespace tarvelle
