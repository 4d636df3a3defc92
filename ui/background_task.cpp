#include "ui/background_task.hpp"

namespace tarvelle {

BackgroundTask::BackgroundTask(std::function<QVariant()> task, QObject* parent)
    : QThread(parent), task_(std::move(task)) {}

void BackgroundTask::run() {
    QVariant result;
    try {
        result = task_();
    } catch (const std::exception& error) {
        qWarning("Background task failed: %s", error.what());
    }
    Q_EMIT done(result);
}

void release_thread(QThread* thread) {
    if (thread == nullptr) {
        return;
    }
    thread->disconnect();
    thread->setParent(nullptr);
    // Connected before the check, so that an end between the two is not missed; a second
    // deleteLater is harmless.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished()) {
        thread->deleteLater();
    }
}

}  // namespace tarvelle
