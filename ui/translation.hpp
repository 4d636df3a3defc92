#pragma once
// The interface's language at run time: the Russian source texts, or the English translation from
// the bundle; and how an English interface shows the core's untranslated failure texts.

#include <QString>
#include <filesystem>
#include <memory>

#include "core/base/language.hpp"

class QTranslator;

namespace tarvelle {

// Where the English translation lies under the program's root.
[[nodiscard]] std::filesystem::path english_translation_path(const std::filesystem::path& root);

// Holds the installed translation for its lifetime; one at a time per process.
class InterfaceTranslation {
  public:
    InterfaceTranslation();
    ~InterfaceTranslation();
    InterfaceTranslation(const InterfaceTranslation&) = delete;
    InterfaceTranslation& operator=(const InterfaceTranslation&) = delete;

    // Russian needs nothing; English loads the translation under `root`. False when it cannot be
    // loaded: the interface then stays Russian. Widgets made before this keep their texts.
    bool install(InterfaceLanguage language, const std::filesystem::path& root);

  private:
    void uninstall();

    std::unique_ptr<QTranslator> translator_;
};

// Whether an English translation is installed now.
[[nodiscard]] bool interface_is_english();

// What failed, for the lead-in of a core failure text. `detail` is for a text the window already
// leads in with what failed.
enum class CoreFailure { open, operation, edit, restore, cloud, settings, detail };

// A failure text of the core as the window shows it. The core's texts are stable (callers match
// them) and stay untranslated, so an English interface says so in front of them; the Russian
// interface shows them unchanged.
[[nodiscard]] QString core_failure_text(CoreFailure what, const QString& message);

}  // namespace tarvelle
