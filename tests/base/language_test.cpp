/*
 * Checks how the interface language is chosen from the command line and the locale variables.
 * choose_language takes the arguments and a LocaleVariables value and returns a LanguageChoice,
 * whose invalid_value is set when --lang was given something unusable; language_option_error turns
 * such a choice into the message for the user. Most tests pass the variables in as plain values,
 * and only the last one touches the process environment, which it puts back before it checks
 * anything.
 */
#include "core/base/language.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarvelle {
namespace {

constexpr auto ru = InterfaceLanguage::russian;
constexpr auto en = InterfaceLanguage::english;

// The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and an empty variable is passed over. Russian
// and Ukrainian give Russian, other real languages give English, and C, POSIX or nothing at all
// give Russian.
TEST(ChooseLanguage, TheFirstLocaleVariableThatIsSetDecides) {
    struct Case {
        const char* what;
        LocaleVariables locale;
        InterfaceLanguage expected;
    };
    // C is a value that decides, not a gap: LC_ALL=C gives Russian although LANG is English. In a
    // LANGUAGE list the first entry that is not empty counts, so ":de_DE:ru" is German and gives
    // English, while "::" has no entry and LANG is asked.
    const std::vector<Case> cases = {
        {"nothing set", {}, ru},
        {"LANG alone", {.lang = "en_US.UTF-8"}, en},
        {"a German LANG", {.lang = "de_DE"}, en},
        {"a Russian LANG", {.lang = "ru_RU.UTF-8"}, ru},
        {"a Ukrainian LANG", {.lang = "uk_UA.UTF-8"}, ru},
        {"a bare language", {.lang = "ru"}, ru},
        {"the C locale", {.lang = "C"}, ru},
        {"C with a code set", {.lang = "C.UTF-8"}, ru},
        {"POSIX", {.lang = "POSIX"}, ru},
        {"LC_MESSAGES over LANG", {.lc_messages = "en_GB.UTF-8", .lang = "ru_RU.UTF-8"}, en},
        {"LC_ALL over LC_MESSAGES", {.lc_all = "ru_RU.UTF-8", .lc_messages = "en_GB.UTF-8"}, ru},
        {"LC_ALL=C over an English LANG", {.lc_all = "C", .lang = "en_US.UTF-8"}, ru},
        {"LANGUAGE over LC_ALL", {.language = "de", .lc_all = "ru_RU.UTF-8"}, en},
        {"the first entry of a LANGUAGE list", {.language = "en_GB:en:ru", .lang = "ru_RU.UTF-8"}, en},
        {"a Russian first entry", {.language = "uk:en_US", .lang = "en_US.UTF-8"}, ru},
        {"empty entries before the first", {.language = ":de_DE:ru", .lang = "ru_RU.UTF-8"}, en},
        {"an empty LANGUAGE is unset", {.language = "", .lang = "ru_RU.UTF-8"}, ru},
        {"a LANGUAGE of colons is unset", {.language = "::", .lang = "de_DE"}, en},
        {"empty LC_ALL and LC_MESSAGES are unset",
         {.lc_all = "", .lc_messages = "", .lang = "de_DE.UTF-8"},
         en},
        {"everything empty", {.language = "", .lc_all = "", .lc_messages = "", .lang = ""}, ru},
        {"a modifier", {.lang = "ru_UA.UTF-8@euro"}, ru},
    };
    for (const auto& [what, locale, expected] : cases) {
        const LanguageChoice choice = choose_language({}, locale);
        EXPECT_EQ(choice.language, expected) << what;
        // A locale in a language the interface lacks is no error; invalid_value is for the option
        // alone.
        EXPECT_FALSE(choice.invalid_value) << what;
    }
}

TEST(ChooseLanguage, TheOptionOverridesTheLocaleAndAnUnknownValueIsKept) {
    struct Case {
        std::vector<std::string> args;
        LocaleVariables locale;
        InterfaceLanguage expected;
        std::optional<std::string> invalid;
    };
    const LocaleVariables english{.lang = "en_US.UTF-8"};
    // LANGUAGE comes before LANG, so this locale stands for Russian in spite of its English LANG.
    const LocaleVariables russian{.language = "ru:en", .lang = "en_US.UTF-8"};
    // The last --lang wins, and what follows "--" is no option. The match is exact: --language is
    // another word and "EN" is not "en". A missing value gives an empty string in invalid_value,
    // which is not the same as nullopt, the sign that nothing was wrong.
    const std::vector<Case> cases = {
        {{"--lang", "ru"}, english, ru, std::nullopt},
        {{"--lang=ru"}, english, ru, std::nullopt},
        {{"--lang", "en"}, russian, en, std::nullopt},
        {{"save.sav", "--lang=en"}, {}, en, std::nullopt},
        {{"--lang", "ru", "--lang", "en"}, {}, en, std::nullopt},
        {{"--", "--lang", "en"}, russian, ru, std::nullopt},
        {{"--language", "en"}, russian, ru, std::nullopt},
        // An invalid value keeps the locale's language for the message that says so.
        {{"--lang", "de"}, english, en, "de"},
        {{"--lang=EN"}, russian, ru, "EN"},
        {{"--lang"}, english, en, ""},
        {{"--lang="}, russian, ru, ""},
    };
    for (const auto& [args, locale, expected, invalid] : cases) {
        std::string joined;
        for (const auto& arg : args) {
            joined += arg + " ";
        }
        const LanguageChoice choice = choose_language(args, locale);
        EXPECT_EQ(choice.language, expected) << joined;
        EXPECT_EQ(choice.invalid_value, invalid) << joined;
    }
}

// An empty invalid_value selects the message about a missing language, any other text is quoted in
// the message about an unknown one.
TEST(ChooseLanguage, TheUsageErrorIsInTheLocalesLanguage) {
    EXPECT_EQ(language_option_error({.language = en, .invalid_value = "de"}),
              "--lang: unknown language \"de\"; use ru or en");
    EXPECT_EQ(language_option_error({.language = en, .invalid_value = ""}),
              "--lang needs a language: ru or en");
    EXPECT_EQ(language_option_error({.language = ru, .invalid_value = "de"}),
              "--lang: неизвестный язык «de»; допустимо ru или en");
    EXPECT_EQ(language_option_error({.language = ru, .invalid_value = ""}),
              "--lang: не указан язык; допустимо ru или en");
}

TEST(ChooseLanguage, TheEnvironmentIsReadAsItIs) {
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // The value is copied because the pointer from getenv may not survive the setenv calls
        // below. Null is kept as nullopt, so that a variable that was unset is unset again and not
        // left empty.
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("LANGUAGE", "en_GB:en", 1);
    ::setenv("LC_ALL", "", 1);
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    // Read while the test values are in place; the loop below restores the old ones before the
    // first check.
    const LocaleVariables read = LocaleVariables::from_environment();
    for (std::size_t index = 0; index < saved.size(); ++index) {
        if (saved[index]) {
            ::setenv(names[index], saved[index]->c_str(), 1);
        } else {
            ::unsetenv(names[index]);
        }
    }
    EXPECT_EQ(read.language, "en_GB:en");
    // A set but empty variable stays an empty string here and differs from the unset LC_MESSAGES;
    // passing over it is left to choose_language.
    EXPECT_EQ(read.lc_all, "");
    EXPECT_EQ(read.lc_messages, std::nullopt);
    EXPECT_EQ(read.lang, "ru_RU.UTF-8");
}

}  // namespace
}  // namespace tarvelle
