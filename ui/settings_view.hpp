#pragma once
// The settings tab: the manual Steam root, saved to the settings file, with warnings about manual
// directories that have vanished and what the automatic search finds for every release, so that a
// manual path is only set when that search fails. Game and save directories of the file are kept
// as loaded; only the Steam root is edited here.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/search_context.hpp"
#include "core/platform/settings.hpp"
#include "core/storage/file_ops.hpp"

namespace tarvelle {

class BackgroundTask;

// What the automatic search finds, ignoring the manual paths.
struct AutomaticFindings {
    struct Release {
        std::string title;
        std::optional<std::filesystem::path> save_dir;
        std::optional<std::filesystem::path> game_dir;
        friend bool operator==(const Release&, const Release&) = default;
    };
    // The first candidate root that is a directory.
    std::optional<std::filesystem::path> steam_root{};
    // Official releases in table order; only those with a game or a save directory.
    std::vector<Release> releases{};
    friend bool operator==(const AutomaticFindings&, const AutomaticFindings&) = default;
};

// Reads Steam's files and stats many directories: for a worker thread. A failing part of the
// search only leaves its part empty.
[[nodiscard]] AutomaticFindings find_automatically(const SearchContext& context = {});

using AutomaticSearchFunction = std::function<AutomaticFindings()>;
// A directory chosen by the user, none when cancelled.
using DirectoryChooser =
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& start)>;

struct SettingsViewOptions {
    // Empty: find_automatically on this machine. Runs once, on a worker thread.
    AutomaticSearchFunction search{};
    // Empty: the platform's modal directory dialog.
    DirectoryChooser choose_directory{};
    // Null: the system's calls.
    FileOps* file_ops = nullptr;
};

class SettingsView : public QWidget {
    Q_OBJECT
  public:
    // `location` is the one the settings were loaded from, so a save replaces that very file (and
    // keeps it first when loading refused it). `load_error` is the load's message, if any.
    SettingsView(PathSettings settings, SettingsLocation location, std::optional<QString> load_error,
                 SettingsViewOptions options = {}, QWidget* parent = nullptr);
    ~SettingsView() override;

    // Writes the settings with the field's Steam root; the outcome is in the status line and in
    // one of the two signals.
    void save();

    [[nodiscard]] const PathSettings& settings() const noexcept { return settings_; }
    // Whether the automatic search has not reported yet.
    [[nodiscard]] bool searching() const noexcept { return searching_; }

  Q_SIGNALS:
    void settings_changed(tarvelle::PathSettings settings);
    // "Настройки не сохранены: {error}"
    void save_failed(QString message);

  private:
    void start_search();
    void show_findings(const std::optional<AutomaticFindings>& findings);
    void choose_steam_root();
    void render_warning();

    PathSettings settings_;
    SettingsLocation location_;
    std::optional<QString> load_error_;
    SettingsViewOptions options_;
    bool searching_ = true;
    QPointer<BackgroundTask> search_task_;

    QLineEdit* steam_root_;
    QPushButton* choose_button_;
    QPushButton* clear_button_;
    QLabel* hint_;
    QPushButton* save_button_;
    QLabel* findings_;
    QLabel* status_;
    QLabel* warning_;
};

}  // namespace tarvelle

Q_DECLARE_METATYPE(tarvelle::PathSettings)
Q_DECLARE_METATYPE(tarvelle::AutomaticFindings)
