#pragma once
// A function run once on its own thread, its result handed back as a queued signal.

#include <QThread>
#include <QVariant>
#include <functional>

namespace tarvelle {

class BackgroundTask : public QThread {
    Q_OBJECT
  public:
    // A function that throws delivers an invalid result.
    explicit BackgroundTask(std::function<QVariant()> task, QObject* parent = nullptr);

  Q_SIGNALS:
    void done(QVariant result);

  protected:
    void run() override;

  private:
    std::function<QVariant()> task_;
};

// Leaves a thread that still runs to end on its own and delete itself, so that no running thread
// is ever destroyed with its owner; a finished one is deleted at once.
void release_thread(QThread* thread);

}  // namespace tarvelle
