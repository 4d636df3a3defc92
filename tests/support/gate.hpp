#pragma once
// Holds a worker inside a call until the test lets it go, so that a test can look at the window
// while an operation is still running.

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tarvelle::test {

class Gate {
  public:
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Called by the worker: returns once the gate is open.
    void pass() {
        entered_ = true;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
        passed_ = true;
    }
    [[nodiscard]] bool entered() const { return entered_; }
    [[nodiscard]] bool passed() const { return passed_; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::atomic<bool> entered_ = false;
    std::atomic<bool> passed_ = false;
};

}  // namespace tarvelle::test
