/*
 * Shows the form for the manual Steam root, saves it through the settings storage and reports what
 * an automatic search finds on this machine. Construction queues start_search, which runs the
 * search in a BackgroundTask; its result comes back as a QVariant, is unpacked by findings_of and
 * drawn by show_findings. Saving takes a separate path: the field is checked, written to disk, and
 * then adopted into settings_. The warning label is derived from settings_ and load_error_, so
 * render_warning has to run again after either changes.
 */
#include "ui/settings_view.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/base/runtime.hpp"
#include "core/model/releases.hpp"
#include "core/platform/platforms.hpp"
#include "core/platform/save_search.hpp"
#include "ui/background_task.hpp"
#include "ui/qt_paths.hpp"
#include "ui/translation.hpp"

namespace tarvelle {

namespace fs = std::filesystem;

namespace {

// Floor for the reduced hint font: 9 pt becomes 8, while 7.5 pt stops at 7 instead of dropping to
// 6.5.
constexpr double MIN_HINT_POINTS = 7.0;

// The text can be selected with the mouse, so that paths and error messages can be copied out of
// the view.
QLabel* selectable_label(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A part of the search that fails has found nothing.
template <typename Search>
auto or_nothing(const Search& search) -> decltype(search()) {
    try {
        return search();
    } catch (const std::exception&) {
        // The empty value of whatever type the search returns: no value for an optional, no
        // elements for a vector. Exceptions not derived from std::exception pass through.
        return {};
    }
}

// Candidates are tried in the order steam_roots gives them, so that order decides between two
// existing installations.
std::optional<fs::path> first_steam_root(const SearchContext& context) {
    for (const auto& root : steam_roots(context)) {
        if (is_directory_quietly(root)) {
            return root;
        }
    }
    return std::nullopt;
}

// An entry whose directory is gone does not end the loop: if a release is listed twice and the
// first folder was deleted, the second is still returned.
std::optional<fs::path> game_dir_of(const std::vector<InstalledGame>& games, const std::string& release_id) {
    for (const auto& game : games) {
        if (game.release_id() == release_id && is_directory_quietly(game.install_dir())) {
            return game.install_dir();
        }
    }
    return std::nullopt;
}

// A result holding some other type yields no value, which show_findings displays like a search
// that found nothing.
std::optional<AutomaticFindings> findings_of(const QVariant& result) {
    if (!result.canConvert<AutomaticFindings>()) {
        return std::nullopt;
    }
    return result.value<AutomaticFindings>();
}

// Qt returns an empty string when the dialog is cancelled, and that becomes no value here. Its
// paths use forward slashes, hence the conversion to the platform's separators.
std::optional<QString> choose_with_dialog(QWidget* parent, const QString& title, const QString& start) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, start);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return QDir::toNativeSeparators(chosen);
}

}  // namespace

// The steps are wrapped in or_nothing separately, so an exception in one of them, say while
// listing installed games, still leaves the Steam root and the save directories in the result.
AutomaticFindings find_automatically(const SearchContext& context) {
    AutomaticFindings out;
    out.steam_root = or_nothing([&] { return first_steam_root(context); });
    const auto games = or_nothing([&] { return installed_games(context); });
    // Built once and reused for the whole release table. The optional is there for a constructor
    // that throws: search is then empty, the save lookups below give no value, and game
    // directories are still reported.
    auto search = or_nothing([&] { return std::optional<SaveSearch>(std::in_place, context); });
    for (const auto& release : official_releases()) {
        auto save_dir = or_nothing([&]() -> std::optional<fs::path> {
            if (!search) {
                return std::nullopt;
            }
            const auto paths = search->paths(release.id());
            // The first existing candidate wins, so the order of paths matters. The match is
            // copied into the returned optional because the list itself ends with this lambda.
            const auto found = std::find_if(paths.begin(), paths.end(), is_directory_quietly);
            return found == paths.end() ? std::nullopt : std::optional(*found);
        });
        auto game_dir = game_dir_of(games, release.id());
        if (save_dir || game_dir) {
            out.releases.push_back({release.title(), std::move(save_dir), std::move(game_dir)});
        }
    }
    return out;
}

// The widgets are children of the view, which therefore deletes them. searching_ is already true
// from its initializer, so searching() covers the time before the task is started as well.
SettingsView::SettingsView(PathSettings settings, SettingsLocation location,
                           std::optional<QString> load_error, SettingsViewOptions options, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      location_(std::move(location)),
      load_error_(std::move(load_error)),
      options_(std::move(options)),
      steam_root_(new QLineEdit(this)),
      choose_button_(new QPushButton(tr("Выбрать…"), this)),
      clear_button_(new QPushButton(tr("Очистить"), this)),
      hint_(selectable_label(tr("Сканирую…"), "discoveryHint", this)),
      save_button_(new QPushButton(tr("Сохранить настройки"), this)),
      findings_(selectable_label(tr("Сканирую…"), "settingsFindings", this)),
      status_(selectable_label(QString(), "settingsStatus", this)),
      warning_(selectable_label(QString(), "settingsWarning", this)) {
    // Registers the type at run time, so that settings_changed can also be delivered through a
    // queued connection.
    qRegisterMetaType<PathSettings>();
    // Filling the empty functions here lets start_search and choose_steam_root call them
    // unchecked; calling an empty std::function would throw. A null file_ops stays null and is
    // resolved in save().
    if (!options_.search) {
        options_.search = [] { return find_automatically(); };
    }
    if (!options_.choose_directory) {
        options_.choose_directory = choose_with_dialog;
    }

    auto* intro = new QLabel(tr("Ручные пути имеют приоритет: папка сохранений → папка игры → корень Steam. "
                                "Пути сохраняются локально; программа ничего не пишет в каталог игры."),
                             this);
    intro->setWordWrap(true);

    steam_root_->setObjectName(QStringLiteral("settingsSteamRoot"));
    steam_root_->setPlaceholderText(tr("Не задано — использовать автопоиск"));
    if (settings_.steam_root()) {
        steam_root_->setText(qt_path(*settings_.steam_root()));
    }
    auto* steam_label = new QLabel(tr("Корень Steam"), this);
    steam_label->setBuddy(steam_root_);
    steam_root_->setAccessibleName(steam_label->text());
    choose_button_->setObjectName(QStringLiteral("settingsChooseButton"));
    clear_button_->setObjectName(QStringLiteral("settingsClearButton"));
    save_button_->setObjectName(QStringLiteral("settingsSaveButton"));

    QFont hint_font = hint_->font();
    // A font sized in pixels reports a point size of -1; it is left as it is.
    if (hint_font.pointSizeF() > 0) {
        hint_font.setPointSizeF(std::max(hint_font.pointSizeF() - 1.0, MIN_HINT_POINTS));
        hint_->setFont(hint_font);
    }
    hint_->setStyleSheet(QStringLiteral("color: palette(mid);"));
    findings_->setStyleSheet(QStringLiteral("color: palette(mid);"));

    auto* field_row = new QHBoxLayout;
    field_row->addWidget(steam_root_, 1);
    field_row->addWidget(choose_button_);
    field_row->addWidget(clear_button_);
    auto* field_column = new QVBoxLayout;
    field_column->addLayout(field_row);
    field_column->addWidget(hint_);
    auto* form = new QFormLayout;
    form->addRow(steam_label, field_column);

    auto* save_row = new QHBoxLayout;
    save_row->addWidget(save_button_);
    save_row->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addLayout(save_row);
    layout->addWidget(new QLabel(tr("Автопоиск нашёл (все игры сразу — выбирать не нужно):"), this));
    layout->addWidget(findings_);
    layout->addWidget(status_);
    layout->addWidget(warning_);
    layout->addStretch();

    connect(choose_button_, &QPushButton::clicked, this, &SettingsView::choose_steam_root);
    // Clearing empties the field and nothing more. The stored root goes away when the user saves
    // the empty field.
    connect(clear_button_, &QPushButton::clicked, steam_root_, &QLineEdit::clear);
    connect(save_button_, &QPushButton::clicked, this, &SettingsView::save);

    render_warning();
    // From the event loop, so that whoever builds the view has connected it first.
    QTimer::singleShot(0, this, &SettingsView::start_search);
}

// The pointer is null if the view dies before the queued start, or after the finished task has
// deleted itself.
SettingsView::~SettingsView() {
    // A search cannot be interrupted: it ends on its own and its result is dropped.
    release_thread(search_task_.data());
}

void SettingsView::start_search() {
    // The task has no parent, so destroying the view does not delete a running thread. The search
    // function is copied into the lambda, which keeps the worker away from the view's members.
    auto* task = new BackgroundTask([search = options_.search] { return QVariant::fromValue(search()); });
    search_task_ = task;
    // With the view as context, the lambda runs in the view's thread, where widgets may be
    // touched, and is disconnected when the view is destroyed.
    connect(task, &BackgroundTask::done, this,
            [this](const QVariant& result) { show_findings(findings_of(result)); });
    connect(task, &QThread::finished, task, &QObject::deleteLater);
    // Started after both connections are made, so a very quick search cannot finish unheard.
    task->start();
}

void SettingsView::show_findings(const std::optional<AutomaticFindings>& findings) {
    // Cleared for a missing result too, otherwise searching() would stay true after a search
    // without findings.
    searching_ = false;
    const AutomaticFindings found = findings.value_or(AutomaticFindings{});
    hint_->setText(found.steam_root ? tr("Автопоиск: %1").arg(qt_path(*found.steam_root))
                                    : tr("Автопоиск: ничего не найдено — задай путь вручную"));
    QStringList lines;
    lines << (found.steam_root ? tr("Корень Steam: %1").arg(qt_path(*found.steam_root))
                               : tr("Корень Steam: не найден"));
    for (const auto& release : found.releases) {
        // The save directory takes precedence: a release with both shows its saves path and not
        // its game path. One with neither, which a search supplied through the options could
        // return, gets no line.
        const QString where = release.save_dir   ? tr("сейвы: %1").arg(qt_path(*release.save_dir))
                              : release.game_dir ? tr("игра: %1").arg(qt_path(*release.game_dir))
                                                 : QString();
        if (!where.isEmpty()) {
            lines << tr("%1 — %2").arg(QString::fromStdString(release.title), where);
        }
    }
    // The Steam root line is present whether or not a root was found, so a single line means that
    // no release was listed.
    if (lines.size() == 1) {
        lines << tr("Установленных игр не найдено.");
    }
    findings_->setText(lines.join(QLatin1Char('\n')));
}

void SettingsView::choose_steam_root() {
    const QString typed = steam_root_->text().trimmed();
    // The dialog opens at the path typed so far, or at the home directory for a blank field. The
    // choice goes into the field alone; it is kept once save() runs.
    const QString start = typed.isEmpty() ? QDir::homePath() : qt_path(expand_user(std_path(typed)));
    if (const auto chosen = options_.choose_directory(this, tr("Выбрать каталог"), start)) {
        steam_root_->setText(*chosen);
    }
}

void SettingsView::render_warning() {
    QStringList lines;
    if (load_error_) {
        lines << *load_error_;
    }
    // Checks the settings as last loaded or saved, not the text being typed. Several vanished
    // paths share one line, separated by commas.
    if (const auto missing = missing_manual_paths(settings_); !missing.empty()) {
        QStringList paths;
        for (const auto& path : missing) {
            paths << qt_path(path);
        }
        lines << tr("Сохранённый путь исчез: %1. Выбери каталог заново; автопоиск снова доступен.")
                     .arg(paths.join(QStringLiteral(", ")));
    }
    if (lines.isEmpty()) {
        lines << tr("Автопоиск используется, если ручной путь не задан или недоступен.");
    }
    warning_->setText(lines.join(QLatin1Char('\n')));
}

// Nothing in the view's stored state changes until the file is written, so a failure leaves
// settings() and the typed text as they were, ready for another try.
void SettingsView::save() {
    const auto fail = [this](const QString& error) {
        const QString message = tr("Настройки не сохранены: %1").arg(error);
        status_->setText(message);
        Q_EMIT save_failed(message);
    };
    const QString typed = steam_root_->text().trimmed();
    std::optional<fs::path> root;
    // A field that is empty or holds only spaces leaves root without a value, which is how the
    // manual root is removed.
    if (!typed.isEmpty()) {
        root = expand_user(std_path(typed));
        // Refused before anything is written: a relative path such as games/steam would depend on
        // the directory the program was started from.
        if (!root->is_absolute()) {
            fail(tr("%1: укажи абсолютный путь").arg(tr("Корень Steam")));
            return;
        }
    }
    PathSettings updated;
    SettingsSave saved;
    try {
        updated = settings_.with_steam_root(root);
        saved = save_settings(updated, location_,
                              options_.file_ops != nullptr ? *options_.file_ops : system_file_ops());
    } catch (const std::exception& error) {
        fail(core_failure_text(CoreFailure::detail, QString::fromStdString(error.what())));
        return;
    }
    // Adopted after the write has succeeded. The load error goes with it, since it described the
    // file just replaced, and both must be updated before render_warning reads them.
    settings_ = std::move(updated);
    load_error_.reset();
    render_warning();
    // Shows the stored form of the path, without the surrounding spaces that may have been typed.
    steam_root_->setText(settings_.steam_root() ? qt_path(*settings_.steam_root()) : QString());
    QString message = tr("Настройки сохранены: %1").arg(qt_path(saved.path));
    if (saved.refused_copy) {
        message += tr(" (прежний файл сохранён как %1)").arg(qt_path(*saved.refused_copy));
    }
    status_->setText(message);
    // Emitted last, so a receiver that asks the view for settings() gets the new values.
    Q_EMIT settings_changed(settings_);
}

}  // namespace tarvelle
