/*
 * Searches for saves on a worker thread and lists them in a table, from which a double click or
 * Enter asks for one to be opened. refresh() starts a worker, whose result or failure is shown
 * first; worker_finished() then releases it and starts another search if one was requested
 * meanwhile. worker_ marks the current search, and wait_for_worker() may clear it early, so late
 * signals are compared with it. The model holds a plain copy of the slots, replaced as a whole
 * after each successful search.
 */
#include "ui/save_slots_view.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/errors.hpp"
#include "core/service/slot_detector.hpp"
#include "ui/qt_paths.hpp"
#include "ui/translation.hpp"

namespace tarvelle {

namespace {

// The values double as model column numbers, and COLUMNS, being last, gives their count. A new
// column has to be placed before it.
enum Column { NAME, SIZE, MODIFIED, STATUS, COLUMNS };

}  // namespace

// Sizes below 1024 stay in whole bytes, so 1023 gives "1023 B", while 1536 gives "1.5 KB".
QString format_size(std::uint64_t size) {
    if (size < 1024) {
        return QStringLiteral("%1 B").arg(size);
    }
    static const char* const units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(size) / 1024.0;
    std::size_t unit = 0;
    // The second condition stops at the last unit, so two terabytes are shown as "2048.0 GB"
    // instead of reading past the array.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString format_modified(std::int64_t modified_ns) {
    // Integer division drops the part below a millisecond, which the text, precise to a second,
    // would not show anyway.
    const qint64 ms = modified_ns / 1'000'000;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
    if (!time.isValid()) {
        return QCoreApplication::translate("SaveSlotsView", "неизвестно");
    }
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

SlotDiscoveryWorker::SlotDiscoveryWorker(DiscoveryFunction discover, QObject* parent)
    : QThread(parent), discover_(std::move(discover)) {}

void SlotDiscoveryWorker::run() {
    try {
        // The result travels as a shared pointer to const data, so passing it between threads
        // copies a pointer and not the lists.
        Q_EMIT completed(std::make_shared<const SaveDiscovery>(discover_()));
    } catch (const std::exception& error) {
        Q_EMIT failed(QString::fromStdString(describe(error)));
    } catch (...) {
        Q_EMIT failed(QStringLiteral("RuntimeError: unknown failure"));
    }
}

void SaveSlotsModel::set_slots(std::vector<SaveSlot> slots) {
    // The reset calls must surround the change: attached views then discard their old indexes
    // instead of using them on the new rows.
    beginResetModel();
    slots_ = std::move(slots);
    endResetModel();
}

int SaveSlotsModel::rowCount(const QModelIndex& parent) const {
    // The model is a flat table, so a valid parent, meaning a cell, has no rows beneath it.
    return parent.isValid() ? 0 : static_cast<int>(slots_.size());
}

int SaveSlotsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant SaveSlotsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const SaveSlot& slot = slots_[static_cast<std::size_t>(index.row())];
    // The tooltip is the same in each column and gives the full path, since the name column shows
    // just the file name and slots in different directories may share one.
    if (role == Qt::ToolTipRole) {
        return qt_path(slot.path);
    }
    switch (index.column()) {
        case NAME:
            return qt_path(slot.path.filename());
        case SIZE:
            return format_size(slot.size);
        case MODIFIED:
            return format_modified(slot.modified_ns);
        case STATUS:
            return QString::fromStdString(slot.status_text());
        default:
            return {};
    }
}

QVariant SaveSlotsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case NAME:
            return tr("Слот");
        case SIZE:
            return tr("Размер");
        case MODIFIED:
            return tr("Изменён");
        case STATUS:
            return tr("Игра / статус");
        default:
            return {};
    }
}

// An empty discover function selects the standard search. The child widgets and the model have
// this view as their parent, so Qt deletes them with it.
SaveSlotsView::SaveSlotsView(DiscoveryFunction discover, QWidget* parent)
    : QWidget(parent),
      discover_(discover ? std::move(discover) : DiscoveryFunction([] {
          // Evaluated at each search and on the worker's thread, so obtaining the detector does
          // not hold up the interface either.
          return discover_save_slots({.detector = slot_detector()});
      })),
      model_(new SaveSlotsModel(this)),
      refresh_button_(new QPushButton(tr("Обновить список"), this)),
      status_(new QLabel(tr("Список ещё не обновлялся"), this)),
      paths_hint_(new QLabel(tr("Каталоги поиска появятся после обновления"), this)),
      table_(new QTableView(this)),
      hint_(new QLabel(
          tr("Сохранения ещё не искали. Нажми «Обновить список»; слот открывается только двойным щелчком."),
          this)),
      error_(new QLabel(this)) {
    // The completed signal is queued from the worker's thread, which requires its argument type to
    // be registered.
    qRegisterMetaType<DiscoveryPtr>();
    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(refresh_button_);
    toolbar->addWidget(status_, 1);

    paths_hint_->setObjectName(QStringLiteral("discoveryHint"));
    paths_hint_->setStyleSheet(QStringLiteral("color: palette(mid);"));
    paths_hint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    paths_hint_->setWordWrap(true);

    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    QHeaderView* header = table_->horizontalHeader();
    for (const int column : {NAME, SIZE, MODIFIED}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    header->setSectionResizeMode(STATUS, QHeaderView::Stretch);

    hint_->setWordWrap(true);
    error_->setWordWrap(true);
    error_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(toolbar);
    layout->addWidget(paths_hint_);
    layout->addWidget(table_, 1);
    layout->addWidget(hint_);
    layout->addWidget(error_);

    connect(refresh_button_, &QPushButton::clicked, this, &SaveSlotsView::refresh);
    // Captured by value in the connections below, since they outlive this constructor. The row is
    // checked against the current slots because the table may have no current row.
    const auto open_row = [this](const QModelIndex& index) {
        if (index.isValid() && static_cast<std::size_t>(index.row()) < model_->slots().size()) {
            Q_EMIT open_requested(qt_path(model_->slots()[static_cast<std::size_t>(index.row())].path));
        }
    };
    connect(table_, &QTableView::doubleClicked, this, open_row);
    // Enter opens the current row, so the list works without a mouse.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // The widget context limits the shortcut to when the table itself has focus, so Enter
        // keeps its usual meaning elsewhere. Return and the keypad's Enter are separate keys in
        // Qt, hence the loop.
        auto* enter = new QShortcut(QKeySequence(key), table_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, [this, open_row] { open_row(table_->currentIndex()); });
    }
}

SaveSlotsView::~SaveSlotsView() {
    if (!wait_for_worker(destroy_wait_ms_) && worker_) {
        // A search has no cancellation point: it is left to end on its own and then deletes itself,
        // so no running thread is ever destroyed.
        worker_->disconnect(this);
        // While it is still a child of this view, the thread object would be deleted by the
        // QObject destructor, and destroying a running QThread aborts the program.
        worker_->setParent(nullptr);
        connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    }
}

void SaveSlotsView::refresh() {
    // Requests made during a search collapse into one flag, so three calls lead to a single
    // further search.
    if (worker_) {
        another_wanted_ = true;
        return;
    }
    refresh_button_->setEnabled(false);
    status_->setText(tr("Поиск сохранений… файлы не изменяются"));
    error_->clear();
    error_->hide();
    worker_ = new SlotDiscoveryWorker(discover_, this);
    connect(worker_, &SlotDiscoveryWorker::completed, this, &SaveSlotsView::show_result);
    connect(worker_, &SlotDiscoveryWorker::failed, this, [this](const QString& message) {
        show_failure(core_failure_text(CoreFailure::detail, message));
    });
    // A search forgotten by wait_for_worker may still report; only the current one ends the wait.
    connect(worker_, &QThread::finished, this, [this, worker = worker_.data()] {
        if (worker_ == worker) {
            worker_finished();
        }
    });
    // Started after all connections are made, so no signal from a quick search is missed.
    worker_->start();
}

// Blocks the calling thread for at most the given time. It returns true when no search is left and
// false when one is still running, in which case nothing is changed.
bool SaveSlotsView::wait_for_worker(int timeout_ms) {
    if (!worker_) {
        return true;
    }
    if (!worker_->wait(QDeadlineTimer(timeout_ms))) {
        return false;
    }
    worker_->deleteLater();
    // Clearing this makes the finished signal that may still be queued fail the comparison in
    // refresh(), so worker_finished() does not run for a search already released here. A pending
    // request for another search is dropped as well.
    worker_ = nullptr;
    another_wanted_ = false;
    refresh_button_->setEnabled(true);
    return true;
}

void SaveSlotsView::closeEvent(QCloseEvent* event) {
    if (!wait_for_worker()) {
        // The window stays open if the search does not end in time, so closing can be tried again.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// Replaces the list, the searched paths and the texts together. Finding no slots is a normal
// result with its own hint, and any error left from an earlier search is cleared.
void SaveSlotsView::show_result(const DiscoveryPtr& discovery) {
    table_->clearSelection();
    model_->set_slots(discovery->slots);
    searched_ = discovery->searched_paths;
    if (searched_.empty()) {
        paths_hint_->setText(tr("Каталоги поиска не определены."));
        paths_hint_->setToolTip(tr("пути не определены"));
    } else {
        paths_hint_->setText(tr("Искали в %1 стандартных каталогах (наведи, чтобы увидеть список; ничего не "
                                "создавалось и не изменялось).")
                                 .arg(searched_.size()));
        QStringList lines;
        for (const auto& path : searched_) {
            lines << QStringLiteral("• %1").arg(qt_path(path));
        }
        paths_hint_->setToolTip(lines.join(QLatin1Char('\n')));
    }
    const auto count = discovery->slots.size();
    if (count > 0) {
        hint_->setText(
            tr("Найдено сохранений: %1. Открытие выполняется только двойным щелчком по строке.").arg(count));
        status_->setText(tr("Найдено сохранений: %1").arg(count));
    } else {
        hint_->setText(
            tr("Сохранения не найдены — это не ошибка. Проверь пути выше или выбери файл вручную "
               "кнопкой «Открыть сохранение…»."));
        status_->setText(tr("Сохранения не найдены; ручной выбор доступен"));
    }
    error_->clear();
    error_->hide();
    Q_EMIT discovery_ready(discovery);
}

// Leaves the model and the searched paths alone, so the slots of the last successful search can
// still be opened.
void SaveSlotsView::show_failure(const QString& message) {
    status_->setText(tr("Поиск не выполнен; текущий список сохранён"));
    error_->setText(tr("Не удалось найти сохранения: %1").arg(message));
    error_->show();
    Q_EMIT discovery_failed(message);
}

void SaveSlotsView::worker_finished() {
    refresh_button_->setEnabled(true);
    if (worker_) {
        worker_->deleteLater();
        worker_ = nullptr;
    }
    if (another_wanted_) {
        // Cleared before the next search is scheduled; left set, it would start a new search after
        // each one that ended. The zero timer runs refresh() from the event loop, after this
        // handler has returned.
        another_wanted_ = false;
        QTimer::singleShot(0, this, &SaveSlotsView::refresh);
    }
}

}  // namespace tarvelle
