// How the window feels: the longest stall of the interface thread's event loop while the main
// window opens a 64 MiB S.T.A.L.K.E.R. 2 save and a 65,000-object Call of Pripyat save, while the
// save library refreshes over 200 saves, while it previews and replaces the 64 MiB save, and while
// the backups tab lists and hashes 100 backups of 30 MiB; the time from the open request to the
// summary on screen over the service's own inspection of the same file (read and inspect, one
// thread, no window); and the time from "Предпросмотр" to the preview on screen over the service's
// own preparation of the same plan.
//
// A plain program with repeated samples rather than google-benchmark: a sample runs the event loop
// from the request to a painted result, and its figure is the largest gap between the firings of a
// zero-time timer on the interface thread, which no iteration timer can see. On a machine shared
// with other work most of a long gap can be time the thread waited for a processor; the thread's
// own time on one is reported beside it ("busy"), and a control runs the same inspections on a
// plain thread beside an event loop with no window.
//
// Cold figures come from a fresh process per sample (this program started again with --sample):
// fresh heap, no widget ever painted, an empty detection cache; the files are in the page cache,
// as right after the game wrote them. Warm figures are repeated opens and refreshes in one
// process; the opens alternate between the two saves, so that each replaces the other's snapshot
// as when a user switches saves.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/s2_bench_save.hpp"
#include "bench/xray_bench_save.hpp"
#include "core/base/digest.hpp"
#include "core/platform/save_discovery.hpp"
#include "core/service/editor_service.hpp"
#include "core/service/slot_detector.hpp"
#include "core/storage/journal.hpp"
#include "core/storage/storage.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/xray_save_builder.hpp"
#include "ui/backups_view.hpp"
#include "ui/main_window.hpp"
#include "ui/save_slots_view.hpp"
#include "ui/snapshot_text.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarvelle::Bytes;

constexpr std::size_t S2_PAYLOAD_SIZE = 64U << 20;
constexpr std::uint32_t S2_OWNED = 1000;
constexpr std::uint32_t S2_GRID_ITEMS = 900;
constexpr std::size_t XRAY_OBJECTS = 65000;
constexpr int LIBRARY_S2_SAVES = 100;
constexpr int LIBRARY_COP_SAVES = 100;
constexpr std::size_t LIBRARY_SAVES = LIBRARY_S2_SAVES + LIBRARY_COP_SAVES;

constexpr int COLD_SAMPLES = 5;
constexpr int WARM_SAMPLES = 10;
constexpr double STALL_TARGET_MS = 50;
constexpr double RATIO_TARGET = 1.2;
// Looked at after the result is on screen, for work the window leaves for later.
constexpr int SETTLE_MS = 250;
constexpr int TIMEOUT_MS = 120000;

const char* const S2_FILE = "s2_64mib.sav";
const char* const XRAY_FILE = "cop_65000.scop";
const char* const BACKUPS_DIR = "backups";
constexpr int BACKUP_COUNT = 100;
constexpr std::size_t BACKUP_SIZE = 30U << 20;

// What is being measured, for the message of a sample that never ends.
const char* current_step = "start";

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- Fixtures ----

fs::path s2_library(const fs::path& root) {
    return root / "library/stalker2/SaveGames";
}
fs::path cop_library(const fs::path& root) {
    return root / "library/cop/savedgames";
}

void write_file(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void build_fixtures(const fs::path& root) {
    write_file(root / S2_FILE, tarvelle::test::wrap_s2_payload(tarvelle::bench::make_s2_payload(
                                   S2_PAYLOAD_SIZE, S2_OWNED, S2_GRID_ITEMS)));
    write_file(root / XRAY_FILE, tarvelle::bench::make_xray_save(XRAY_OBJECTS));
    for (int i = 0; i < LIBRARY_S2_SAVES; ++i) {
        const char* kind = i % 4 == 0 ? "QuickSave" : i % 4 == 1 ? "AutoSave" : "ManualSave";
        write_file(s2_library(root) / (std::string(kind) + "_" + std::to_string(i) + ".sav"),
                   tarvelle::test::S2SaveBuilder().money(static_cast<std::uint32_t>(1000 + i)).file());
    }
    // Backups as the editor leaves them: the copy of a source and its journal, each its own file.
    const fs::path backups = root / BACKUPS_DIR;
    const Bytes backup = tarvelle::test::realistic_payload(BACKUP_SIZE);
    const std::string digest = tarvelle::sha256_hex(backup);
    const auto start = tarvelle::utc_now();
    for (int i = 0; i < BACKUP_COUNT; ++i) {
        const auto time = start - std::chrono::minutes(i);
        const fs::path source = root / ("Slot" + std::to_string(i) + ".sav");
        const fs::path path = backups / tarvelle::backup_file_name(source, time, "b" + std::to_string(i));
        write_file(path, backup);
        const std::string journal = tarvelle::journal_text(
            tarvelle::journal_document({.status = "verified",
                                        .created_at = tarvelle::format_created_at(time),
                                        .source_path = source,
                                        .source_sha256 = digest,
                                        .output_path = source,
                                        .output_sha256 = digest,
                                        .backup_path = path,
                                        .operation = {{"mode", "replace"}, {"money", 1}}}));
        write_file(fs::path(path).replace_extension(".json"), Bytes(journal.begin(), journal.end()));
    }
    const Bytes cop = tarvelle::test::XRaySaveBuilder::for_release("stalker-cop").file();
    for (int i = 0; i < LIBRARY_COP_SAVES; ++i) {
        write_file(cop_library(root) /
                       (i == 0 ? std::string("quicksave.scop") : "user_save_" + std::to_string(i) + ".scop"),
                   cop);
    }
}

// ---- Measurement ----

// Which widgets were painted since it was armed, and when the first queued call reached the
// receiver it watches (a worker's result) after it was made.
class EventWatch final : public QObject {
  public:
    explicit EventWatch(const QObject* receiver = nullptr) : receiver_(receiver) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;
    ~EventWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    void arm() {
        armed_ = true;
        painted_.clear();
    }
    [[nodiscard]] bool painted(const QObject* widget) const { return painted_.contains(widget); }
    [[nodiscard]] std::optional<Clock::time_point> delivered_at() const { return delivered_at_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed_ && event->type() == QEvent::Paint) {
            painted_.insert(watched);
        } else if (watched == receiver_ && event->type() == QEvent::MetaCall && !delivered_at_) {
            delivered_at_ = Clock::now();
        }
        return false;
    }

  private:
    const QObject* receiver_;
    bool armed_ = false;
    std::set<const QObject*> painted_;
    std::optional<Clock::time_point> delivered_at_;
};

struct Sample {
    double stall_ms = 0;      // the longest gap between two turns of the event loop
    double stall_cpu_ms = 0;  // the interface thread's time on a processor in that gap
    long stall_blocks = 0;    // the times the thread slept in that gap (a lock, the disk)
    // The longest time the thread was busy in one gap: its time on a processor, or the whole gap
    // when it slept in it. What other processes take from a shared machine is left out.
    double busy_ms = 0;
    double latency_ms = 0;    // from the request to the first turn after the result was painted
    double ready_ms = 0;      // from the request to the window's signal that the result is rendered
    double delivered_ms = 0;  // from the request to the worker's result reaching the window
    double paint_cpu_ms = 0;  // the interface thread's time on a processor from rendered to painted
};

// The calling thread's time on a processor and the number of times it went to sleep.
struct ThreadUsage {
    double cpu_ms = 0;
    long sleeps = 0;

    static ThreadUsage now() {
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return {static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6,
                usage.ru_nvcsw};
    }
};

// How the event loop is watched. A zero-time timer marks every turn, so that every stall is seen,
// but it keeps a processor busy; the latency is measured with a 1 ms timer instead, so that the
// inspection on the worker runs as fast as it would without the benchmark.
enum class Probe { every_turn, millisecond };

// Runs the event loop, makes the request on the probe's first firing, and goes on until `shown`
// holds and then `settled` holds at least SETTLE_MS later.
// `started` is when the request was made, `shown_cpu` the thread's time on a processor when the
// result was seen.
Sample drive(Probe mode, const std::function<void()>& request, const std::function<bool()>& shown,
             const std::function<bool()>& settled, Clock::time_point& started, double& shown_cpu) {
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(mode == Probe::every_turn ? 0 : 1);
    Sample sample;
    bool requested = false;
    bool timed_out = false;
    Clock::time_point last = Clock::now();
    ThreadUsage last_usage = ThreadUsage::now();
    std::optional<Clock::time_point> shown_at;
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        const ThreadUsage usage = ThreadUsage::now();
        const double gap = ms_between(last, now);
        const double cpu = usage.cpu_ms - last_usage.cpu_ms;
        const long sleeps = usage.sleeps - last_usage.sleeps;
        if (gap > sample.stall_ms) {
            sample.stall_ms = gap;
            sample.stall_cpu_ms = cpu;
            sample.stall_blocks = sleeps;
        }
        sample.busy_ms = std::max(sample.busy_ms, sleeps > 0 ? gap : cpu);
        last = now;
        last_usage = usage;
        if (!requested) {
            requested = true;
            started = now;
            request();
            return;
        }
        if (!shown_at && shown()) {
            shown_at = now;
            shown_cpu = usage.cpu_ms;
            sample.latency_ms = ms_between(started, now);
        }
        if (shown_at && ms_between(*shown_at, now) >= SETTLE_MS && settled()) {
            loop.quit();
        } else if (ms_between(started, now) > TIMEOUT_MS) {
            timed_out = true;
            loop.quit();
        }
    });
    probe.start();
    loop.exec();
    if (timed_out) {
        throw std::runtime_error(std::string("the window did not show the result in time: ") + current_step);
    }
    return sample;
}

// Until the window is on screen and nothing it started at construction is left.
void let_window_settle(tarvelle::MainWindow& window) {
    window.show();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    auto* slot_list = window.findChild<tarvelle::SaveSlotsView*>();
    if (slot_list == nullptr || !slot_list->wait_for_worker()) {
        throw std::runtime_error("the library search did not end");
    }
    QCoreApplication::processEvents();
}

Sample measure_open(tarvelle::MainWindow& window, const fs::path& path, Probe mode) {
    current_step = "open";
    EventWatch watch(&window);
    QPointer<QLabel> summary;
    std::optional<QString> failure;
    Clock::time_point ready_at;
    double ready_cpu = 0;
    const auto ready = QObject::connect(&window, &tarvelle::MainWindow::analysis_ready, &window,
                                        [&](const tarvelle::SnapshotPtr& snapshot) {
                                            ready_at = Clock::now();
                                            ready_cpu = ThreadUsage::now().cpu_ms;
                                            const QString expected = tarvelle::summary_text(*snapshot);
                                            for (QLabel* label : window.findChildren<QLabel*>()) {
                                                if (label->text() == expected) {
                                                    summary = label;
                                                }
                                            }
                                            watch.arm();
                                        });
    const auto failed = QObject::connect(&window, &tarvelle::MainWindow::analysis_failed, &window,
                                         [&](const QString& message) { failure = message; });
    const auto start = [&] { window._start_inspect(QString::fromStdString(path.string())); };
    Clock::time_point started;
    double shown_cpu = 0;
    Sample sample = drive(
        mode, start, [&] { return failure || (summary && watch.painted(summary)); },
        [&] { return !window.inspecting(); }, started, shown_cpu);
    QObject::disconnect(ready);
    QObject::disconnect(failed);
    if (failure) {
        throw std::runtime_error("the window failed to open " + path.string() + ": " +
                                 failure->toStdString());
    }
    if (!window.snapshot() || window.snapshot()->path != path) {
        throw std::runtime_error("the window shows another save than " + path.string());
    }
    sample.ready_ms = ms_between(started, ready_at);
    sample.paint_cpu_ms = shown_cpu - ready_cpu;
    if (const auto delivered = watch.delivered_at()) {
        sample.delivered_ms = ms_between(started, *delivered);
    }
    return sample;
}

QAction* refresh_action(tarvelle::MainWindow& window) {
    for (QAction* action : window.actions()) {
        if (action->shortcut() == QKeySequence(Qt::Key_F5)) {
            return action;
        }
    }
    throw std::runtime_error("the window has no F5 action");
}

// F5, until the launcher's table is painted with every save and the slot list holds them too.
Sample measure_refresh(tarvelle::MainWindow& window) {
    auto* table = window.findChild<QTableView*>(QStringLiteral("launcherSaveTable"));
    auto* slot_list = window.findChild<tarvelle::SaveSlotsView*>();
    if (table == nullptr || slot_list == nullptr) {
        throw std::runtime_error("the window has no launcher table or slot list");
    }
    EventWatch watch;
    Clock::time_point ready_at;
    const auto ready = QObject::connect(slot_list, &tarvelle::SaveSlotsView::discovery_ready, &window, [&] {
        ready_at = Clock::now();
        watch.arm();
    });
    QAction* refresh = refresh_action(window);
    Clock::time_point started;
    double shown_cpu = 0;
    Sample sample = drive(
        Probe::every_turn, [&] { refresh->trigger(); },
        [&] {
            return watch.painted(table->viewport()) &&
                   static_cast<std::size_t>(table->model()->rowCount()) == LIBRARY_SAVES &&
                   slot_list->slots().size() == LIBRARY_SAVES;
        },
        [] { return true; }, started, shown_cpu);
    QObject::disconnect(ready);
    if (!slot_list->wait_for_worker(0)) {
        throw std::runtime_error("a library search is still running after the refresh");
    }
    sample.ready_ms = ms_between(started, ready_at);
    return sample;
}

// New money through the window's own field and button.
void stage_money(tarvelle::MainWindow& window) {
    const auto money = window.snapshot() ? window.snapshot()->info.money : std::nullopt;
    if (!money) {
        throw std::runtime_error("the open save shows no money");
    }
    QSpinBox* field = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Новая сумма")) {
            field = qobject_cast<QSpinBox*>(label->buddy());
        }
    }
    if (field == nullptr) {
        throw std::runtime_error("the window has no money field");
    }
    field->setValue(static_cast<int>(*money % 1000000 + 1));
    window._stage_money();
    if (!window._has_staged_changes()) {
        throw std::runtime_error("the money was not staged");
    }
}

void show_section(tarvelle::MainWindow& window, int index) {
    window.findChildren<QPushButton*>(QStringLiteral("navButton")).at(index)->click();
    QCoreApplication::processEvents();
}

// An operation of the window from its request until `line` is painted reading `shown`, and the
// window is idle again.
Sample measure_operation(tarvelle::MainWindow& window, Probe mode, const std::function<void()>& request,
                         QLabel* line, const QString& shown) {
    // The same text again would not be painted again.
    line->setText(QString());
    EventWatch watch(&window);
    std::optional<QString> failure;
    Clock::time_point ready_at;
    const auto armed = [&] {
        ready_at = Clock::now();
        watch.arm();
    };
    const auto previewed = QObject::connect(&window, &tarvelle::MainWindow::preview_ready, &window, armed);
    const auto written = QObject::connect(&window, &tarvelle::MainWindow::apply_ready, &window, armed);
    const auto failed = QObject::connect(&window, &tarvelle::MainWindow::operation_failed, &window,
                                         [&](const QString& message) { failure = message; });
    Clock::time_point started;
    double shown_cpu = 0;
    Sample sample = drive(
        mode, request, [&] { return failure || (watch.painted(line) && line->text().startsWith(shown)); },
        [&] { return !window.busy(); }, started, shown_cpu);
    QObject::disconnect(previewed);
    QObject::disconnect(written);
    QObject::disconnect(failed);
    if (failure) {
        throw std::runtime_error("the operation failed: " + failure->toStdString());
    }
    sample.ready_ms = ms_between(started, ready_at);
    if (const auto delivered = watch.delivered_at()) {
        sample.delivered_ms = ms_between(started, *delivered);
    }
    return sample;
}

QLabel* preview_line(tarvelle::MainWindow& window) {
    show_section(window, 2);
    auto* line = window.findChild<QLabel*>(QStringLiteral("changesPreview"));
    if (line == nullptr) {
        throw std::runtime_error("the window has no preview line");
    }
    return line;
}

// "Предпросмотр", until the changes tab's preview line is painted.
Sample measure_preview(tarvelle::MainWindow& window, Probe mode) {
    current_step = "preview";
    return measure_operation(
        window, mode, [&] { window._start_preview(); }, preview_line(window),
        QStringLiteral("Preview готов"));
}

// A copy of the 64 MiB save opened, its money staged and previewed; then the replace, measured.
Sample measure_replace(tarvelle::MainWindow& window, const fs::path& root, int round) {
    const fs::path slot =
        root / "replace" / ("slot-" + std::to_string(::getpid()) + "-" + std::to_string(round) + ".sav");
    fs::create_directories(slot.parent_path());
    fs::copy_file(root / S2_FILE, slot, fs::copy_options::overwrite_existing);
    // Another save first: a summary that reads as before would not be painted again.
    (void)measure_open(window, root / XRAY_FILE, Probe::millisecond);
    (void)measure_open(window, slot, Probe::millisecond);
    stage_money(window);
    (void)measure_preview(window, Probe::millisecond);
    current_step = "replace";
    const Sample sample = measure_operation(
        window, Probe::every_turn, [&] { window._confirm_and_start_replace(); }, preview_line(window),
        QStringLiteral("Исходный слот заменён"));
    std::error_code ignored;
    fs::remove(slot, ignored);
    return sample;
}

// The backups tab's listing of the 100 journals, each backup hashed, until its table is painted.
Sample measure_backups(const fs::path& root) {
    current_step = "backups";
    tarvelle::BackupView view({root / BACKUPS_DIR});
    view.resize(1000, 600);
    view.show();
    QCoreApplication::processEvents();
    EventWatch watch;
    bool listed = false;
    Clock::time_point started;
    double shown_cpu = 0;
    Sample sample = drive(
        Probe::every_turn,
        [&] {
            watch.arm();
            view.refresh();
        },
        [&] {
            if (!listed && !view.is_listing() && view.records().size() == BACKUP_COUNT) {
                listed = true;
                watch.arm();
            }
            return listed && watch.painted(view.table()->viewport());
        },
        [] { return true; }, started, shown_cpu);
    for (const auto& record : view.records()) {
        if (record.status != tarvelle::BackupStatus::verified) {
            throw std::runtime_error("a bench backup did not verify: " + record.error.value_or("?"));
        }
    }
    return sample;
}

// The preparation the window's preview worker runs, on this thread, over bytes in memory.
double measure_prepare(const tarvelle::EditorService& service, const Bytes& data,
                       const tarvelle::EditPlan& plan) {
    const Clock::time_point start = Clock::now();
    const tarvelle::PreparedEdit prepared =
        service.prepare(data, plan, {.source_name = plan.source().locator()});
    const double elapsed = ms_between(start, Clock::now());
    if (prepared.data().empty()) {
        throw std::runtime_error("the service prepared nothing");
    }
    return elapsed;
}

// What the window's worker does, on this thread: the figure the window is measured against.
double measure_service(const tarvelle::EditorService& service, const fs::path& path) {
    const Clock::time_point start = Clock::now();
    const Bytes data = tarvelle::read_save_file(path);
    const tarvelle::FormatInspection result = service.inspect_result(
        data, {.with_inventory = true, .source_name = path.filename().string(), .catalog_source = path});
    const double elapsed = ms_between(start, Clock::now());
    if (result.info.sha256.empty()) {
        throw std::runtime_error("the service did not inspect " + path.string());
    }
    return elapsed;
}

// The control: the event loop with no window while the service inspects the file on a thread of
// its own. What stalls the loop here is the machine, not the window.
Sample measure_control(const tarvelle::EditorService& service, const fs::path& path) {
    std::atomic<bool> done = false;
    std::thread inspection;
    Clock::time_point started;
    double shown_cpu = 0;
    Sample sample = drive(
        Probe::every_turn,
        [&] {
            inspection = std::thread([&] {
                (void)measure_service(service, path);
                done = true;
            });
        },
        [&] { return done.load(); }, [] { return true; }, started, shown_cpu);
    inspection.join();
    return sample;
}

// ---- The window under test ----

struct Harness {
    std::shared_ptr<std::atomic<bool>> library_on = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<tarvelle::MainWindow> window;
};

// A window over the fixture tree only, whose library is empty until `library_on` is set, so that
// the search at construction costs nothing and a measured refresh is the first to find the saves.
Harness make_window(const fs::path& root, tarvelle::ServicePtr service) {
    Harness harness;
    const fs::path s2 = s2_library(root);
    const fs::path cop = cop_library(root);
    tarvelle::MainWindowOptions options{
        .slot_discovery =
            [on = harness.library_on, s2, cop] {
                if (!*on) {
                    return tarvelle::SaveDiscovery{};
                }
                return tarvelle::discover_save_slots({.release_ids = tarvelle::release_ids(),
                                                      .search_paths =
                                                          [s2, cop](std::string_view selector) {
                                                              if (selector == "stalker2") {
                                                                  return std::vector<fs::path>{s2};
                                                              }
                                                              return selector == "stalker-cop"
                                                                         ? std::vector<fs::path>{cop}
                                                                         : std::vector<fs::path>{};
                                                          },
                                                      .detector = tarvelle::slot_detector()});
            },
        .settings_path = root / "settings/settings.json",
        .installed_families =
            [] {
                return std::set<std::string>{"stalker2", "cop"};
            },
        .backup_dirs = {root / "replace-backups"},
        .confirm = [](QWidget*, const QString&, const QString&) { return true; },
        .settings_search = [] { return tarvelle::AutomaticFindings{}; },
    };
    harness.window = std::make_unique<tarvelle::MainWindow>(std::move(service), std::move(options));
    let_window_settle(*harness.window);
    return harness;
}

// ---- Cold samples: this program again, one sample per process ----

enum class Kind { service, stall, latency, prepare, preview_stall, preview_latency, replace, backups };

struct ColdKind {
    const char* name;
    Kind kind;
    const char* file;  // null: the library refresh
};

constexpr ColdKind COLD_KINDS[] = {
    {"service-s2", Kind::service, S2_FILE},
    {"stall-s2", Kind::stall, S2_FILE},
    {"latency-s2", Kind::latency, S2_FILE},
    {"service-xray", Kind::service, XRAY_FILE},
    {"stall-xray", Kind::stall, XRAY_FILE},
    {"latency-xray", Kind::latency, XRAY_FILE},
    {"refresh", Kind::stall, nullptr},
    {"prepare-s2", Kind::prepare, S2_FILE},
    {"preview-stall-s2", Kind::preview_stall, S2_FILE},
    {"preview-latency-s2", Kind::preview_latency, S2_FILE},
    {"replace-s2", Kind::replace, S2_FILE},
    {"backups", Kind::backups, nullptr},
};

// The plan the window stages for the 64 MiB save, made without a window.
tarvelle::EditPlan money_plan(const Bytes& data, const fs::path& path) {
    const tarvelle::SaveInfo info = tarvelle::EditorService().inspect(data, {.with_inventory = false});
    return tarvelle::EditPlan(tarvelle::SourceRef("local", path.string(), tarvelle::sha256_hex(data)),
                              {.money = *info.money % 1000000 + 1});
}

const ColdKind& cold_kind(std::string_view name) {
    for (const ColdKind& kind : COLD_KINDS) {
        if (name == kind.name) {
            return kind;
        }
    }
    throw std::runtime_error("no sample kind " + std::string(name));
}

// --sample KIND ROOT: prints "sample" and the figures in the order of Sample (for a service
// sample, its time as the latency).
int run_sample(const ColdKind& kind, const fs::path& root) {
    const tarvelle::test::ScopedStoredDecoder decoder;
    const auto service = std::make_shared<const tarvelle::EditorService>();
    Sample sample;
    if (kind.kind == Kind::service) {
        sample.latency_ms = measure_service(*service, root / kind.file);
    } else if (kind.kind == Kind::prepare) {
        const Bytes data = tarvelle::read_save_file(root / kind.file);
        sample.latency_ms = measure_prepare(*service, data, money_plan(data, root / kind.file));
    } else {
        int argc = 1;
        char name[] = "bench_ui_latency";
        char* argv[] = {name, nullptr};
        const QApplication app(argc, argv);
        Harness harness = make_window(root, service);
        if (kind.kind == Kind::backups) {
            sample = measure_backups(root);
        } else if (kind.kind == Kind::replace) {
            sample = measure_replace(*harness.window, root, 0);
        } else if (kind.kind == Kind::preview_stall || kind.kind == Kind::preview_latency) {
            (void)measure_open(*harness.window, root / kind.file, Probe::millisecond);
            stage_money(*harness.window);
            sample = measure_preview(
                *harness.window, kind.kind == Kind::preview_stall ? Probe::every_turn : Probe::millisecond);
        } else if (kind.file == nullptr) {
            *harness.library_on = true;
            sample = measure_refresh(*harness.window);
        } else {
            sample = measure_open(*harness.window, root / kind.file,
                                  kind.kind == Kind::stall ? Probe::every_turn : Probe::millisecond);
        }
    }
    std::printf("sample %.6f %.6f %ld %.6f %.6f %.6f %.6f %.6f\n", sample.stall_ms, sample.stall_cpu_ms,
                sample.stall_blocks, sample.busy_ms, sample.latency_ms, sample.ready_ms, sample.delivered_ms,
                sample.paint_cpu_ms);
    return 0;
}

Sample cold_sample(const ColdKind& kind, const fs::path& root) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--sample";
    std::string kind_arg = kind.name;
    std::string root_arg = root.string();
    char* argv[] = {self.data(), flag.data(), kind_arg.data(), root_arg.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t count = 0; spawned == 0 && (count = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(std::string("the cold sample ") + kind.name + " failed");
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string word;
        Sample sample;
        if (fields >> word >> sample.stall_ms >> sample.stall_cpu_ms >> sample.stall_blocks >>
                sample.busy_ms >> sample.latency_ms >> sample.ready_ms >> sample.delivered_ms >>
                sample.paint_cpu_ms &&
            word == "sample") {
            return sample;
        }
    }
    throw std::runtime_error(std::string("the cold sample ") + kind.name + " printed no figures");
}

// ---- Summary ----

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Figures {
    std::vector<Sample> samples;

    [[nodiscard]] double median_of(double Sample::*field) const {
        std::vector<double> values;
        for (const Sample& sample : samples) {
            values.push_back(sample.*field);
        }
        return median(values);
    }
    [[nodiscard]] double stall() const { return median_of(&Sample::stall_ms); }
    [[nodiscard]] double latency() const { return median_of(&Sample::latency_ms); }
    [[nodiscard]] const Sample& worst() const {
        return *std::max_element(samples.begin(), samples.end(),
                                 [](const Sample& a, const Sample& b) { return a.stall_ms < b.stall_ms; });
    }
};

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

void print_stall(const char* what, const Figures& figures) {
    const Sample& worst = figures.worst();
    const double busy = figures.median_of(&Sample::busy_ms);
    std::printf("  %-44s %7.1f %7.1f (%5.1f CPU, %ld sleeps) %7.1f   wall %s, busy %s\n", what,
                figures.stall(), worst.stall_ms, worst.stall_cpu_ms, worst.stall_blocks, busy,
                verdict(figures.stall() <= STALL_TARGET_MS), verdict(busy <= STALL_TARGET_MS));
}

// With the window's medians: to the worker's result reaching it, to the rendering signal, and the
// interface thread's time on a processor from there to the paint.
void print_ratio(const char* what, const Figures& window, const Figures& service) {
    const double ratio = window.latency() / service.latency();
    std::printf("  %-44s %8.1f ms / %8.1f ms = %5.2fx  target <= %.1f %s\n", what, window.latency(),
                service.latency(), ratio, RATIO_TARGET, verdict(ratio <= RATIO_TARGET));
    std::printf("  %-44s delivered %.1f ms, rendered %.1f ms, then %.1f ms on a processor to the paint\n", "",
                window.median_of(&Sample::delivered_ms), window.median_of(&Sample::ready_ms),
                window.median_of(&Sample::paint_cpu_ms));
}

// Per sample: the longest gap (its time on a processor, sleeps in it) and the longest busy time;
// or the latency (the result delivered, rendered, and the thread's time on a processor from
// rendered to painted); for the service, its time.
void print_samples(const char* what, const Figures& figures, Kind kind) {
    std::printf("  %-14s", what);
    for (const Sample& sample : figures.samples) {
        if (kind == Kind::service || kind == Kind::prepare) {
            std::printf(" %7.1f", sample.latency_ms);
        } else if (kind != Kind::latency && kind != Kind::preview_latency) {
            std::printf(" %.1f (%.1f, %ld) %.1f;", sample.stall_ms, sample.stall_cpu_ms, sample.stall_blocks,
                        sample.busy_ms);
        } else {
            std::printf(" %.1f (%.1f, %.1f, %.1f);", sample.latency_ms, sample.delivered_ms, sample.ready_ms,
                        sample.paint_cpu_ms);
        }
    }
    std::printf("\n");
}

std::string machine_load() {
    std::ifstream in("/proc/loadavg");
    double one_minute = 0;
    in >> one_minute;
    char text[64];
    std::snprintf(text, sizeof text, "load %.1f on %u processors", one_minute,
                  std::thread::hardware_concurrency());
    return text;
}

struct Results {
    std::map<std::string, Figures, std::less<>> cold;
    Figures service_s2, service_xray, stall_s2, stall_xray, latency_s2, latency_xray, control_s2,
        control_xray, first_refresh, repeated_refresh, prepare_s2, preview_stall_s2, preview_latency_s2,
        replace_s2, backups;
};

void print_summary(const Results& r) {
    const auto cold = [&r](const char* name) -> const Figures& { return r.cold.at(name); };
    std::printf(
        "\nLongest stall of the interface thread in ms: the median over the samples, the worst sample\n"
        "with the thread's time on a processor and its sleeps in that gap, and the median of the\n"
        "longest busy time (on a processor, or a whole gap the thread slept in): the stall without\n"
        "what other processes of a shared machine take from it. Now %s.\n",
        machine_load().c_str());
    std::printf("  %-44s %7s %7s %22s %7s   target <= %.0f ms\n", "", "median", "worst", "", "busy",
                STALL_TARGET_MS);
    print_stall("open 64 MiB S.T.A.L.K.E.R. 2 save, cold", cold("stall-s2"));
    print_stall("open 64 MiB S.T.A.L.K.E.R. 2 save, warm", r.stall_s2);
    print_stall("open 65,000-object CoP save, cold", cold("stall-xray"));
    print_stall("open 65,000-object CoP save, warm", r.stall_xray);
    print_stall("control: S.T.A.L.K.E.R. 2 inspection, no window", r.control_s2);
    print_stall("control: CoP inspection, no window", r.control_xray);
    print_stall("library refresh, 200 saves, cold", cold("refresh"));
    print_stall("library refresh, warm, detection cache empty", r.first_refresh);
    print_stall("library refresh, warm, repeated", r.repeated_refresh);
    print_stall("preview of the 64 MiB save, cold", cold("preview-stall-s2"));
    print_stall("preview of the 64 MiB save, warm", r.preview_stall_s2);
    print_stall("replace of the 64 MiB save with backup, cold", cold("replace-s2"));
    print_stall("replace of the 64 MiB save with backup, warm", r.replace_s2);
    print_stall("backups tab: 100 backups of 30 MiB hashed, cold", cold("backups"));
    print_stall("backups tab: 100 backups of 30 MiB hashed, warm", r.backups);
    std::printf("Open request to painted summary over the service's read and inspection, medians:\n");
    print_ratio("64 MiB S.T.A.L.K.E.R. 2 save, cold", cold("latency-s2"), cold("service-s2"));
    print_ratio("64 MiB S.T.A.L.K.E.R. 2 save, warm", r.latency_s2, r.service_s2);
    print_ratio("65,000-object CoP save, cold", cold("latency-xray"), cold("service-xray"));
    print_ratio("65,000-object CoP save, warm", r.latency_xray, r.service_xray);
    std::printf("\"Предпросмотр\" to painted preview over the service's own preparation, medians:\n");
    print_ratio("64 MiB S.T.A.L.K.E.R. 2 money edit, cold", cold("preview-latency-s2"), cold("prepare-s2"));
    print_ratio("64 MiB S.T.A.L.K.E.R. 2 money edit, warm", r.preview_latency_s2, r.prepare_s2);
    std::printf(
        "Library refresh to painted launcher table, medians: cold %.1f ms, warm with the detection "
        "cache empty %.1f ms, repeated %.1f ms\n",
        cold("refresh").latency(), r.first_refresh.latency(), r.repeated_refresh.latency());
}

Results measure_all(const fs::path& root, int cold_samples, int warm_samples) {
    Results r;
    std::printf(
        "%s. Cold samples, one process each; in ms:\n"
        "  stall: longest gap (the thread's time on a processor, sleeps in it) longest busy time;\n"
        "  latency: summary painted (result delivered, rendered, the interface thread's time on a\n"
        "  processor from rendered to painted); service: read and inspection\n",
        machine_load().c_str());
    // Round by round, so that a change in the machine's load falls on every kind alike.
    for (int i = 0; i < cold_samples; ++i) {
        for (const ColdKind& kind : COLD_KINDS) {
            r.cold[kind.name].samples.push_back(cold_sample(kind, root));
        }
    }
    for (const ColdKind& kind : COLD_KINDS) {
        print_samples(kind.name, r.cold[kind.name], kind.kind);
    }

    int argc = 1;
    char name[] = "bench_ui_latency";
    char* argv[] = {name, nullptr};
    const QApplication app(argc, argv);
    const tarvelle::test::ScopedStoredDecoder decoder;
    const auto service = std::make_shared<const tarvelle::EditorService>();
    const fs::path s2 = root / S2_FILE;
    const fs::path xray = root / XRAY_FILE;

    std::printf("Warm samples, one process:\n");
    {
        Harness harness = make_window(root, service);
        // The process's first open of each is a cold one, measured apart.
        (void)measure_open(*harness.window, s2, Probe::millisecond);
        (void)measure_open(*harness.window, xray, Probe::millisecond);
        // The service's inspections and the window's opens take turns, each after the other
        // file, as the window's do.
        for (int i = 0; i < warm_samples; ++i) {
            r.service_s2.samples.push_back({.latency_ms = measure_service(*service, s2)});
            r.latency_s2.samples.push_back(measure_open(*harness.window, s2, Probe::millisecond));
            r.service_xray.samples.push_back({.latency_ms = measure_service(*service, xray)});
            r.latency_xray.samples.push_back(measure_open(*harness.window, xray, Probe::millisecond));
        }
        for (int i = 0; i < warm_samples; ++i) {
            r.stall_s2.samples.push_back(measure_open(*harness.window, s2, Probe::every_turn));
            r.control_s2.samples.push_back(measure_control(*service, s2));
            r.stall_xray.samples.push_back(measure_open(*harness.window, xray, Probe::every_turn));
            r.control_xray.samples.push_back(measure_control(*service, xray));
        }
    }
    print_samples("service-s2", r.service_s2, Kind::service);
    print_samples("service-xray", r.service_xray, Kind::service);
    print_samples("stall-s2", r.stall_s2, Kind::stall);
    print_samples("control-s2", r.control_s2, Kind::stall);
    print_samples("latency-s2", r.latency_s2, Kind::latency);
    print_samples("stall-xray", r.stall_xray, Kind::stall);
    print_samples("control-xray", r.control_xray, Kind::stall);
    print_samples("latency-xray", r.latency_xray, Kind::latency);
    {
        Harness harness = make_window(root, service);
        *harness.library_on = true;
        (void)measure_refresh(*harness.window);
        for (int i = 0; i < warm_samples; ++i) {
            tarvelle::DetectionCache::process().clear();
            r.first_refresh.samples.push_back(measure_refresh(*harness.window));
        }
        for (int i = 0; i < warm_samples; ++i) {
            r.repeated_refresh.samples.push_back(measure_refresh(*harness.window));
        }
    }
    print_samples("refresh-first", r.first_refresh, Kind::stall);
    print_samples("refresh-again", r.repeated_refresh, Kind::stall);
    {
        Harness harness = make_window(root, service);
        const Bytes data = tarvelle::read_save_file(s2);
        const tarvelle::EditPlan plan = money_plan(data, s2);
        (void)measure_open(*harness.window, s2, Probe::millisecond);
        stage_money(*harness.window);
        (void)measure_preview(*harness.window, Probe::millisecond);  // the first is a cold one
        for (int i = 0; i < warm_samples; ++i) {
            r.prepare_s2.samples.push_back({.latency_ms = measure_prepare(*service, data, plan)});
            r.preview_latency_s2.samples.push_back(measure_preview(*harness.window, Probe::millisecond));
        }
        for (int i = 0; i < warm_samples; ++i) {
            r.preview_stall_s2.samples.push_back(measure_preview(*harness.window, Probe::every_turn));
        }
    }
    // A window of its own for each replace, in this warm process: a replaced slot is a new file.
    for (int i = 0; i < warm_samples; ++i) {
        Harness harness = make_window(root, service);
        r.replace_s2.samples.push_back(measure_replace(*harness.window, root, i + 1));
    }
    (void)measure_backups(root);
    for (int i = 0; i < warm_samples; ++i) {
        r.backups.samples.push_back(measure_backups(root));
    }
    print_samples("prepare-s2", r.prepare_s2, Kind::prepare);
    print_samples("preview-lat", r.preview_latency_s2, Kind::preview_latency);
    print_samples("preview-stall", r.preview_stall_s2, Kind::preview_stall);
    print_samples("replace-s2", r.replace_s2, Kind::replace);
    print_samples("backups", r.backups, Kind::backups);
    return r;
}

int count_argument(const char* text) {
    const int value = std::atoi(text);
    if (value < 1) {
        throw std::runtime_error(std::string("not a sample count: ") + text);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    try {
        if (argc == 4 && std::string_view(argv[1]) == "--sample") {
            return run_sample(cold_kind(argv[2]), argv[3]);
        }
        // For a profiler: the fixtures once, then single samples over them.
        if (argc == 3 && std::string_view(argv[1]) == "--fixtures") {
            build_fixtures(argv[2]);
            return 0;
        }
        if (argc != 1 && argc != 3) {
            std::fprintf(stderr,
                         "usage: %s [COLD_SAMPLES WARM_SAMPLES] | --fixtures DIR | --sample KIND DIR\n",
                         argv[0]);
            return 2;
        }
        const int cold_samples = argc == 3 ? count_argument(argv[1]) : COLD_SAMPLES;
        const int warm_samples = argc == 3 ? count_argument(argv[2]) : WARM_SAMPLES;
        std::string pattern = (fs::temp_directory_path() / "tarvelle-bench-ui-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        const fs::path root = pattern;
        int status = 0;
        try {
            build_fixtures(root);
            std::printf("Fixtures: %s %.1f MiB, %s %.1f MiB, %zu library saves\n", S2_FILE,
                        static_cast<double>(fs::file_size(root / S2_FILE)) / (1 << 20), XRAY_FILE,
                        static_cast<double>(fs::file_size(root / XRAY_FILE)) / (1 << 20), LIBRARY_SAVES);
            print_summary(measure_all(root, cold_samples, warm_samples));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_ui_latency: %s\n", error.what());
            status = 1;
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_ui_latency: %s\n", error.what());
        return 1;
    }
}
