#pragma once

// Threads with an owner. Every task runs on a thread its executor keeps, at most a set number at
// once (more wait their turn in order), and the executor's end waits for each task it took, so
// that no task outlives what its owner lends it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessra {

// One task started on an executor.
class Task {
  public:
    // Blocks until the task ended; then throws what it threw.
    void Wait();
    bool Done() const;

  private:
    friend class Executor;

    std::function<void()> work_;  // released on the worker once run
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::exception_ptr failure_;
};

class Executor {
  public:
    explicit Executor(size_t limit);
    // Waits for every task started, the waiting ones run first.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Runs work on an idle thread, or a new one while fewer than the limit exist; else it waits
    // for one. Never blocks the caller.
    std::shared_ptr<Task> Start(std::function<void()> work);

  private:
    void Serve();

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a task waits, or the executor ends
    std::condition_variable idle_;  // nothing runs or waits
    std::deque<std::shared_ptr<Task>> waiting_;
    size_t idleThreads_ = 0;
    size_t running_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

// Runs each of works, all at once on executor but the first, which runs on the caller, and
// waits for them all.
void RunTogether(Executor& executor, const std::vector<std::function<void()>>& works);

}  // namespace tessra
