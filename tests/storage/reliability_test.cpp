// Reliability of the storage operations: a fault injected at every single file operation, the
// process killed at every operation boundary, and exports racing for one output name. After each
// run the files on disk are checked against the invariants that protect the user's save.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "tests/storage/storage_fixture.hpp"

namespace tarvelle::test {
namespace {

using Json = nlohmann::json;

// Calls the system, counting every operation. fsync is counted but not performed: neither a
// failed call nor a killed process depends on data reaching the disk, and real flushes would
// make hundreds of runs slow.
class CountingOps : public PosixFileOps {
  public:
    std::function<void(const char* op)> before_each;  // may throw or kill
    int calls = 0;
    std::vector<std::string> log;

    int open(const fs::path& path, int flags, mode_t mode) override {
        tick((flags & O_CREAT) != 0 ? "create" : "open");
        return PosixFileOps::open(path, flags, mode);
    }
    std::size_t read(int fd, std::span<std::uint8_t> buffer) override {
        tick("read");
        return PosixFileOps::read(fd, buffer);
    }
    std::size_t write(int fd, ByteView data) override {
        tick("write");
        return PosixFileOps::write(fd, data);
    }
    void fsync(int) override { tick("fsync"); }
    void close(int fd) override {
        try {
            tick("close");
        } catch (...) {
            PosixFileOps::close(fd);  // a failed close still releases the descriptor
            throw;
        }
        PosixFileOps::close(fd);
    }
    void link(const fs::path& existing, const fs::path& new_path) override {
        tick("link");
        PosixFileOps::link(existing, new_path);
    }
    void rename(const fs::path& from, const fs::path& to) override {
        tick("rename");
        PosixFileOps::rename(from, to);
    }
    void exchange(const fs::path& first, const fs::path& second) override {
        tick("exchange");
        PosixFileOps::exchange(first, second);
    }
    void chmod(const fs::path& path, mode_t mode) override {
        tick("chmod");
        PosixFileOps::chmod(path, mode);
    }
    void chown(const fs::path& path, uid_t owner, gid_t group) override {
        tick("chown");
        PosixFileOps::chown(path, owner, group);
    }
    bool try_lock(int fd) override {
        tick("lock");
        return PosixFileOps::try_lock(fd);
    }
    void unlink(const fs::path& path) override {
        tick("unlink");
        PosixFileOps::unlink(path);
    }
    void mkdir(const fs::path& path, mode_t mode) override {
        tick("mkdir");
        PosixFileOps::mkdir(path, mode);
    }

    [[nodiscard]] int count(std::string_view op) const {
        return static_cast<int>(std::count(log.begin(), log.end(), op));
    }

    // The call number of the first `op` that completed, or 0.
    [[nodiscard]] int first(std::string_view op) const {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i] == op) {
                return static_cast<int>(i) + 1;
            }
        }
        return 0;
    }

  private:
    void tick(const char* op) {
        ++calls;
        if (before_each) {
            before_each(op);
        }
        log.emplace_back(op);
    }
};

enum class Operation { export_local, replace_local, restore_backup, restore_in_place };

const char* name_of(Operation operation) {
    switch (operation) {
        case Operation::export_local:
            return "export_local";
        case Operation::replace_local:
            return "replace_local";
        case Operation::restore_backup:
            return "restore_backup";
        case Operation::restore_in_place:
            return "restore_in_place";
    }
    return "";
}

// The messages each operation may fail with (prefixes).
const std::vector<std::string>& step_messages(Operation operation) {
    static const std::vector<std::string> export_steps = {"Не удалось прочитать source: ",
                                                          "Не удалось подготовить backup directory: ",
                                                          "Не удалось создать backup: ",
                                                          "Не удалось проверить backup: ",
                                                          "Не удалось записать временный output: ",
                                                          "Не удалось записать journal: ",
                                                          "Не удалось повторно проверить source: ",
                                                          "Атомарная публикация output не удалась: ",
                                                          "Не удалось прочитать published output: ",
                                                          "Сейв записан и проверен (",
                                                          "Local export не удался: "};
    static const std::vector<std::string> replace_steps = {
        "Не удалось прочитать source: ",       "Не удалось подготовить backup directory: ",
        "Не удалось создать backup: ",         "Не удалось проверить backup: ",
        "Не удалось записать временный output: ", "Не удалось перенести права доступа сейва: ",
        "Не удалось записать journal: ",       "Не удалось повторно проверить source: ",
        "Атомарная замена save не удалась: ",  "Не удалось прочитать replaced save: ",
        "Сейв записан и проверен (",           "Замена локального сейва не удалась: "};
    static const std::vector<std::string> restore_steps = {
        "Не удалось прочитать backup: ", "Не удалось записать временный restore: ",
        "Атомарная публикация output не удалась: ", "Не удалось прочитать restored output: ",
        "Restore не удался: ",
        // The journal is inspected afresh: a fault there leaves the record not restorable.
        "Backup недоступен для восстановления (corrupt): "};
    static const std::vector<std::string> in_place_steps = {
        "Не удалось прочитать backup: ",
        "Не удалось прочитать текущий слот: ",
        "Не удалось подготовить backup directory: ",
        "Не удалось создать safety backup: ",
        "Не удалось проверить backup: ",
        "Не удалось записать временный restore: ",
        "Не удалось перенести права доступа сейва: ",
        "Не удалось записать restore journal: ",
        "Не удалось повторно проверить текущий слот: ",
        "Атомарная замена save не удалась: ",
        "Не удалось прочитать restored slot: ",
        "Сейв записан и проверен (",
        "Восстановление исходного слота не удалось: ",
        "Backup недоступен для восстановления (corrupt): "};
    switch (operation) {
        case Operation::export_local:
            return export_steps;
        case Operation::replace_local:
            return replace_steps;
        case Operation::restore_backup:
            return restore_steps;
        case Operation::restore_in_place:
            break;
    }
    return in_place_steps;
}

// One run of one operation on a fresh scene. Restores start from a verified replacement: the slot
// holds the edited bytes and the journal the original ones.
struct Trial {
    Operation operation;
    StorageScene scene;
    fs::path output = scene.root.path() / "out" / "result.sav";
    std::optional<fs::path> journal;
    std::string journal_before;

    explicit Trial(Operation op) : operation(op) {
        fs::create_directories(output.parent_path());
        if (operation == Operation::restore_backup || operation == Operation::restore_in_place) {
            CountingOps quick;
            const auto receipt = replace_local(scene.source, scene.prepared(), scene.backups, quick);
            journal = fs::path(receipt.backup_path).replace_extension(".json");
            journal_before = read_text(*journal);
        }
    }

    void run(FileOps& ops) {
        switch (operation) {
            case Operation::export_local:
                (void)export_local(scene.source, output, scene.prepared(), scene.backups, ops);
                return;
            case Operation::replace_local:
                (void)replace_local(scene.source, scene.prepared(), scene.backups, ops);
                return;
            case Operation::restore_backup:
                (void)restore_backup(*journal, output, ops);
                return;
            case Operation::restore_in_place:
                (void)restore_in_place(*journal, ops);
                return;
        }
    }

    // The file that the operation publishes, and its bytes before and after.
    [[nodiscard]] fs::path target() const {
        return operation == Operation::export_local || operation == Operation::restore_backup ? output
                                                                                              : scene.source;
    }
    [[nodiscard]] Bytes target_before() const {
        return operation == Operation::restore_in_place ? scene.edited : scene.original;
    }
    [[nodiscard]] Bytes target_after() const {
        return operation == Operation::replace_local || operation == Operation::export_local ? scene.edited
                                                                                             : scene.original;
    }
    [[nodiscard]] bool publishes_new_file() const {
        return operation == Operation::export_local || operation == Operation::restore_backup;
    }

    // Whether the publishing call completed and stands: the hard link of a new file, or an exchange
    // of names that was not undone (renames only update journals).
    [[nodiscard]] bool published(const CountingOps& ops) const {
        return publishes_new_file() ? ops.first("link") != 0 : ops.count("exchange") % 2 == 1;
    }

    // No backup file is ever partial, with or without its journal.
    void check_backups_whole(const std::string& context) const {
        for (const auto& path : files_ending(scene.backups, "_ORIGINAL.sav")) {
            const auto bytes = read_bytes(path);
            EXPECT_TRUE(bytes == scene.original || bytes == scene.edited) << context << ": " << path;
        }
    }

    [[nodiscard]] std::vector<fs::path> temporaries() const {
        std::vector<fs::path> found;
        for (const auto& dir : {scene.saves, scene.backups, output.parent_path()}) {
            for (const auto& path : files_ending(dir, ".tmp")) {
                found.push_back(path);
            }
        }
        return found;
    }

    // Invariants that hold after any interruption, a crash included. `published` says whether the
    // operation got past its publication step; `finished` whether it completed.
    void check_disk(bool published, bool finished, const std::string& context) const {
        SCOPED_TRACE(context);
        // The source of an export or restore to a new file is never touched.
        if (publishes_new_file()) {
            EXPECT_EQ(read_bytes(scene.source),
                      operation == Operation::export_local ? scene.original : scene.edited);
            EXPECT_EQ(fs::exists(output), published);
            if (published) {
                EXPECT_EQ(read_bytes(output), target_after());
            }
        } else {
            EXPECT_EQ(read_bytes(scene.source), published ? target_after() : target_before());
        }
        if (journal) {
            EXPECT_EQ(read_text(*journal), journal_before);
        }
        // Every journal is whole, and names a backup holding exactly the bytes it records.
        for (const auto& path : files_ending(scene.backups, ".json")) {
            Json document;
            ASSERT_NO_THROW(document = read_json(path)) << path;
            const auto status = document.value("status", "");
            EXPECT_TRUE(status == "backup_verified" || status == "aborted" || status == "verified") << path;
            EXPECT_EQ(sha256_hex(read_bytes(document.value("backup_path", ""))),
                      document.value("source_sha256", ""))
                << path;
            if (path != journal) {
                EXPECT_EQ(status == "verified", finished) << path;
                EXPECT_FALSE(status == "aborted" && published) << path << ": aborted, yet published";
                // Whatever happened, the backup can be restored from its journal.
                EXPECT_EQ(inspect_backup(path).status, BackupStatus::verified) << path;
            }
        }
    }
};

constexpr Operation ALL[] = {Operation::export_local, Operation::replace_local, Operation::restore_backup,
                             Operation::restore_in_place};

int calls_of(Operation operation) {
    Trial trial(operation);
    CountingOps ops;
    trial.run(ops);
    return ops.calls;
}

// The step boundaries: the calls before which the files on disk can differ, that is every call
// that changes them. Between two of these only reads happen, so a kill there looks the same.
std::vector<int> kill_points(Operation operation) {
    Trial trial(operation);
    CountingOps ops;
    trial.run(ops);
    std::vector<int> points;
    for (std::size_t i = 0; i < ops.log.size(); ++i) {
        const auto& op = ops.log[i];
        if (op == "create" || op == "write" || op == "link" || op == "rename" || op == "exchange" ||
            op == "unlink" || op == "mkdir" || op == "chmod" || op == "chown") {
            points.push_back(static_cast<int>(i) + 1);
        }
    }
    return points;
}

TEST(StorageFaults, EveryFailedOperationLeavesTheSaveSafe) {
    int injected = 0;
    int failures = 0;
    for (const auto operation : ALL) {
        const int total = calls_of(operation);
        for (const int error : {EIO, ENOSPC}) {
            for (int fail_at = 1; fail_at <= total; ++fail_at) {
                Trial trial(operation);
                CountingOps ops;
                bool injected_here = false;
                ops.before_each = [&](const char* op) {
                    // Removing a temporary name is cleanup, not a step; it is never failed.
                    if (ops.calls == fail_at && std::strcmp(op, "unlink") != 0) {
                        injected_here = true;
                        throw std::system_error(error, std::generic_category(), "injected");
                    }
                };
                const auto context =
                    fmt::format("{} with {} at call {}", name_of(operation), std::strerror(error), fail_at);
                std::optional<std::string> message;
                try {
                    trial.run(ops);
                } catch (const SaveError& failure) {
                    message = failure.what();
                }
                injected += injected_here ? 1 : 0;
                if (message) {
                    ++failures;
                    const auto& steps = step_messages(operation);
                    EXPECT_TRUE(
                        std::any_of(steps.begin(), steps.end(),
                                    [&](const std::string& step) { return message->rfind(step, 0) == 0; }))
                        << context << ": " << *message;
                    EXPECT_NE(message->find(std::strerror(error)), std::string::npos)
                        << context << ": " << *message;
                }
                EXPECT_TRUE(trial.temporaries().empty()) << context;
                trial.check_disk(trial.published(ops), !message.has_value(), context);
                trial.check_backups_whole(context);
            }
        }
    }
    std::cout << "[ storage ] injected faults: " << injected << ", failed operations: " << failures << "\n";
    EXPECT_GT(injected, 0);
}

// What a killed process may leave: a backup or journal cut short before its journal exists, and
// stray temporary files; never a changed source, a partial output or a journal that lies.
void check_after_kill(const Trial& trial, const std::string& context) {
    SCOPED_TRACE(context);
    const auto target = trial.target();
    const bool exists = fs::exists(target);
    if (trial.publishes_new_file()) {
        EXPECT_EQ(read_bytes(trial.scene.source),
                  trial.operation == Operation::export_local ? trial.scene.original : trial.scene.edited);
    }
    const bool published = exists && read_bytes(target) == trial.target_after();
    if (exists && !published) {
        EXPECT_FALSE(trial.publishes_new_file()) << "partial output";
        EXPECT_EQ(read_bytes(target), trial.target_before());
    }
    if (trial.journal) {
        EXPECT_EQ(read_text(*trial.journal), trial.journal_before);
    }
    for (const auto& path : files_ending(trial.scene.backups, ".json")) {
        Json document;
        try {
            document = read_json(path);
        } catch (const std::exception&) {
            // Killed while writing the journal: its backup was complete before.
            const auto backup = read_bytes(fs::path(path).replace_extension(".sav"));
            EXPECT_TRUE(backup == trial.scene.original || backup == trial.scene.edited) << path;
            continue;
        }
        const auto status = document.value("status", "");
        EXPECT_TRUE(status == "backup_verified" || status == "aborted" || status == "verified") << path;
        EXPECT_EQ(sha256_hex(read_bytes(document.value("backup_path", ""))),
                  document.value("source_sha256", ""))
            << path;
        if (status == "verified" && path != trial.journal) {
            EXPECT_TRUE(published) << path;
        }
        if (path != trial.journal) {
            // A journal exists only for a backup that was read back: restorable whenever the kill came.
            EXPECT_EQ(inspect_backup(path).status, BackupStatus::verified) << path;
        }
    }
}

TEST(StorageCrashes, KillAtEveryOperationBoundary) {
    int kills = 0;
    int leftovers = 0;
    // A restore to a new file publishes exactly as an export does; the three others differ.
    for (const auto operation :
         {Operation::export_local, Operation::replace_local, Operation::restore_in_place}) {
        for (const int kill_at : kill_points(operation)) {
            Trial trial(operation);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                CountingOps ops;
                ops.before_each = [&](const char*) {
                    if (ops.calls == kill_at) {
                        ::kill(::getpid(), SIGKILL);
                    }
                };
                try {
                    trial.run(ops);
                } catch (...) {
                    _exit(1);
                }
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const auto context = fmt::format("{} killed at call {}", name_of(operation), kill_at);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << context;
            ++kills;
            leftovers += static_cast<int>(trial.temporaries().size());
            check_after_kill(trial, context);
        }
    }
    std::cout << "[ storage ] kill points: " << kills
              << ", stray temporary files left by kills: " << leftovers << "\n";
}

// Holds every caller at the publishing link until `parties` callers have arrived.
class LinkGate : public PosixFileOps {
  public:
    explicit LinkGate(std::ptrdiff_t parties) : barrier_(parties) {}
    void link(const fs::path& existing, const fs::path& new_path) override {
        barrier_.arrive_and_wait();
        PosixFileOps::link(existing, new_path);
    }

  private:
    std::barrier<> barrier_;
};

TEST(StorageRace, TwoExportsToOneOutputExactlyOneWins) {
    for (const bool gated : {true, false}) {
        for (int round = 0; round < (gated ? 3 : 10); ++round) {
            StorageScene scene;
            const auto output = scene.saves / "shared.sav";
            LinkGate gate(2);
            FileOps& ops = gated ? static_cast<FileOps&>(gate) : system_file_ops();
            std::vector<std::string> outcomes(2);
            const auto racer = [&](std::size_t index) {
                try {
                    (void)export_local(scene.source, output, scene.prepared(), scene.backups, ops);
                    outcomes[index] = "won";
                } catch (const SaveError& error) {
                    outcomes[index] = error.what();
                }
            };
            std::thread first(racer, 0);
            std::thread second(racer, 1);
            first.join();
            second.join();

            const auto context = fmt::format("gated={} round {}", gated, round);
            EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "won"), 1) << context;
            const auto lost = outcomes[0] == "won" ? outcomes[1] : outcomes[0];
            EXPECT_EQ(lost, "Output уже существует: " + output.string()) << context;
            EXPECT_EQ(read_bytes(output), scene.edited) << context;
            EXPECT_EQ(read_bytes(scene.source), scene.original) << context;
            EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty()) << context;

            // Both racers that got as far as a backup still have it, with an honest journal.
            const auto backups = files_ending(scene.backups, "_ORIGINAL.sav");
            EXPECT_EQ(backups.size(), gated ? 2u : backups.size()) << context;
            EXPECT_GE(backups.size(), 1u) << context;
            int verified = 0;
            for (const auto& backup : backups) {
                EXPECT_EQ(read_bytes(backup), scene.original) << context;
                const auto status = read_json(fs::path(backup).replace_extension(".json"))["status"];
                verified += status == "verified" ? 1 : 0;
            }
            EXPECT_EQ(verified, 1) << context;
        }
    }
}

}  // namespace
}  // namespace tarvelle::test
