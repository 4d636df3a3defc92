/*
 * Runs an OperationWorker to its end and checks what it reported: a prepared edit, an export
 * receipt or a failure text. The fixture builds the inputs around one shared buffer whose digest
 * also goes into the plan, and run() connects the signals, starts the worker, waits and returns
 * what arrived. A preview has to come before a copy, because the copy is handed the PreparedEdit
 * that the preview produced. The refusal cases withhold the paths or that edit, and the last test
 * supplies bytes of a foreign format.
 */
#include "ui/operation_worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "core/base/digest.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui/qt_application.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// An empty optional means the signal never came. Progress texts pile up in order, while a repeated
// result or failure would overwrite the earlier one.
struct Outcome {
    std::vector<QString> progress;
    std::optional<PreparedEdit> prepared;
    std::optional<ExportReceipt> receipt;
    std::optional<QString> failure;
};

Outcome run(OperationWorker& worker) {
    // The lambdas keep references to this local and stay connected after the return, so a worker
    // goes through run() once.
    Outcome outcome;
    QObject::connect(&worker, &OperationWorker::progress,
                     [&](const QString& text) { outcome.progress.push_back(text); });
    QObject::connect(&worker, &OperationWorker::preview_ready,
                     [&](const PreparedEdit& p) { outcome.prepared = p; });
    QObject::connect(&worker, &OperationWorker::apply_ready,
                     [&](const ExportReceipt& r) { outcome.receipt = r; });
    QObject::connect(&worker, &OperationWorker::failed, [&](const QString& text) { outcome.failure = text; });
    worker.start();
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value; after a timeout the caller still gets whatever arrived.
    EXPECT_TRUE(worker.wait(20000));
    QCoreApplication::processEvents();  // the queued notifications
    return outcome;
}

class OperationWorkerTest : public ::testing::Test {
  protected:
    OperationInputs inputs(OperationMode mode, Bytes data) const {
        // The digest is taken from the shared buffer, as data has been moved from by then. Source,
        // destination and backup paths stay unset for the tests to fill in.
        const auto shared = std::make_shared<const Bytes>(std::move(data));
        return {.service = service_,
                .mode = mode,
                .data = shared,
                .plan = EditPlan(SourceRef("local", source_.string(), sha256_hex(*shared)), {.money = 4321})};
    }

    // Declared first, so it is built before the other members and destroyed after them. Likewise
    // source_ reads temp_ and must stay below it.
    test::Application app_;
    test::ScopedStoredDecoder decoder_;
    test::TempDir temp_;
    fs::path source_ = temp_.path() / "quick.sav";
    ServicePtr service_ = std::make_shared<const EditorService>();
};

TEST_F(OperationWorkerTest, APreviewThenItsCopyThroughTheService) {
    const Bytes save = test::S2SaveBuilder().money(5).file();
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // worker starts.
    std::ofstream(source_, std::ios::binary)
        .write(reinterpret_cast<const char*>(save.data()), static_cast<std::streamsize>(save.size()));
    OperationWorker preview(inputs(OperationMode::preview, save));
    const Outcome previewed = run(preview);
    ASSERT_TRUE(previewed.prepared) << previewed.failure.value_or("").toStdString();
    EXPECT_EQ(previewed.progress, std::vector<QString>{"Подготовка preview: проверка SHA и round-trip…"});
    // The save was built with 5 and the plan asks for 4321, so this value can only come from the
    // edit.
    EXPECT_EQ(service_->inspect(previewed.prepared->data()).money, 4321);

    OperationInputs apply = inputs(OperationMode::apply, save);
    apply.source = source_;
    apply.destination = temp_.path() / "copy.sav";
    apply.backup_dir = temp_.path() / "backups";
    OperationWorker writer(std::move(apply));
    writer.set_prepared(*previewed.prepared);
    const Outcome written = run(writer);
    ASSERT_TRUE(written.receipt) << written.failure.value_or("").toStdString();
    EXPECT_EQ(written.receipt->output_path, temp_.path() / "copy.sav");
    // Equal digests tie the written copy to the very bytes that were previewed.
    EXPECT_EQ(written.receipt->output_sha256, previewed.prepared->output_sha256());
    EXPECT_EQ(written.progress, std::vector<QString>{"Создание backup, запись и read-back SHA…"});
}

TEST_F(OperationWorkerTest, RefusesWhatItCannotDoWithOneMessage) {
    const Bytes save = test::S2SaveBuilder().file();
    struct Case {
        const char* name;
        OperationMode mode;
        bool paths;
        bool prepared;
        std::string failure;
    };
    // Each case lacks just one thing, either the paths or the prepared edit, so the expected text
    // shows which check refused.
    const std::vector<Case> cases = {
        {"copy without paths", OperationMode::apply, false, true,
         "SaveError: Для apply нужны source, output и backup paths"},
        {"replace without paths", OperationMode::replace, false, true,
         "SaveError: Для replace нужны source и backup paths"},
        {"copy without a preview", OperationMode::apply, true, false,
         "SaveError: Для apply отсутствует PreparedEdit"},
        {"replace without a preview", OperationMode::replace, true, false,
         "SaveError: Для apply отсутствует PreparedEdit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationInputs given = inputs(c.mode, save);
        if (c.paths) {
            given.source = source_;
            given.destination = temp_.path() / "copy.sav";
            given.backup_dir = temp_.path() / "backups";
        }
        OperationWorker worker(std::move(given));
        if (c.prepared) {
            // A one-byte edit with a made-up digest is enough, because these cases must stop at
            // the missing paths.
            worker.set_prepared(PreparedEdit(
                EditPlan(SourceRef("local", "x", std::string(64, 'a')), {.money = 1}), Bytes{1}));
        }
        const Outcome outcome = run(worker);
        EXPECT_EQ(outcome.failure.value_or("(none)").toStdString(), c.failure);
        EXPECT_FALSE(outcome.receipt);
        EXPECT_FALSE(fs::exists(temp_.path() / "copy.sav"));
    }
}

TEST_F(OperationWorkerTest, AForeignFileFailsWithTheDetectionDiagnosticUnchanged) {
    // The plan carries the digest of these same 100 bytes, so what fails is recognising the
    // format, not a SHA mismatch.
    OperationWorker worker(inputs(OperationMode::preview, Bytes(100, 0x42)));
    const Outcome outcome = run(worker);
    ASSERT_TRUE(outcome.failure);
    EXPECT_THAT(outcome.failure->toStdString(), StartsWith(std::string(DETECTION_DIAGNOSTIC_LEAD)));
    EXPECT_FALSE(outcome.prepared);
}

}  // namespace
}  // namespace tarvelle
