/*
 * Switches the interface between its Russian source texts and an English translator, and puts a
 * lead-in before core messages when English is on. Russian needs no translator because the source
 * strings are Russian already. InterfaceTranslation owns the installed translator, while a
 * process-wide flag tells the free functions which state holds; install and uninstall must change
 * the two together.
 */
#include "ui/translation.hpp"

#include <QCoreApplication>
#include <QTranslator>
#include <atomic>

#include "ui/qt_paths.hpp"

namespace tarvelle {

namespace {

// One flag for the whole process, not one per object, so it matches the real state as long as a
// single InterfaceTranslation holds a translator.
std::atomic<bool> english_installed{false};

// Only the English interface shows these, in front of a core text that stays as the core wrote it.
const char* lead_in(CoreFailure what) {
    // The macro just marks each literal for extraction and returns it untranslated;
    // core_failure_text does the lookup, and its context string has to equal the one given here.
    switch (what) {
        case CoreFailure::open:
            return QT_TRANSLATE_NOOP("tarvelle::CoreFailure",
                                     "Сейв не открыт (сообщение ядра, без перевода): ");
        case CoreFailure::operation:
            return QT_TRANSLATE_NOOP("tarvelle::CoreFailure",
                                     "Операция не выполнена (сообщение ядра, без перевода): ");
        case CoreFailure::edit:
            return QT_TRANSLATE_NOOP("tarvelle::CoreFailure",
                                     "Правка отклонена (сообщение ядра, без перевода): ");
        case CoreFailure::restore:
            return QT_TRANSLATE_NOOP("tarvelle::CoreFailure",
                                     "Восстановление не выполнено (сообщение ядра, без перевода): ");
        case CoreFailure::cloud:
            return QT_TRANSLATE_NOOP("tarvelle::CoreFailure",
                                     "Операция Steam Cloud не выполнена (сообщение ядра, без перевода): ");
        case CoreFailure::settings:
            return QT_TRANSLATE_NOOP("tarvelle::CoreFailure",
                                     "Ошибка настроек (сообщение ядра, без перевода): ");
        // A detail has no failed action to name, so it gets the general lead-in after the switch.
        case CoreFailure::detail:
            break;
    }
    return QT_TRANSLATE_NOOP("tarvelle::CoreFailure", "(сообщение ядра, без перевода) ");
}

}  // namespace

std::filesystem::path english_translation_path(const std::filesystem::path& root) {
    return root / "translations" / "tarvelle_en.qm";
}

InterfaceTranslation::InterfaceTranslation() = default;

InterfaceTranslation::~InterfaceTranslation() {
    uninstall();
}

// Without a translator of its own this does nothing, so repeated calls are fine and an object that
// did not install English leaves the flag alone.
void InterfaceTranslation::uninstall() {
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
        english_installed = false;
    }
}

bool InterfaceTranslation::install(InterfaceLanguage language, const std::filesystem::path& root) {
    // The former translator goes first, so a failed switch to English ends in Russian, not in the
    // previous state.
    uninstall();
    if (language == InterfaceLanguage::russian) {
        return true;
    }
    // Held locally until both loading and installing succeed; on failure it is destroyed here and
    // the flag stays false.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(qt_path(english_translation_path(root))) ||
        !QCoreApplication::installTranslator(translator.get())) {
        return false;
    }
    translator_ = std::move(translator);
    english_installed = true;
    return true;
}

bool interface_is_english() {
    return english_installed;
}

QString core_failure_text(CoreFailure what, const QString& message) {
    if (!interface_is_english()) {
        return message;
    }
    // If the translation has no entry for the lead-in, translate returns the Russian source text.
    return QCoreApplication::translate("tarvelle::CoreFailure", lead_in(what)) + message;
}

}  // namespace tarvelle
