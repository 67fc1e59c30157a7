#pragma once

// Threads with an owner. Every task runs on a thread of its executor's, at most a set number at
// once (more wait their turn in order, taken by a thread as its task ends), and the executor's
// end waits for each task it took, so that no task outlives what its owner lends it. A thread
// ends when nothing waits: a task starts on a thread its starter made, with what a thread
// inherits from it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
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

    // Runs work on a new thread while fewer than the limit run; else it waits for one to end its
    // task. Never blocks the caller.
    std::shared_ptr<Task> Start(std::function<void()> work);

  private:
    struct Worker {
        std::thread Thread;
        bool Ended = false;  // nothing is left for it to do: joined at once
    };
    void Serve(Worker& self);
    // Under the lock.
    void JoinEnded();

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable idle_;  // nothing runs or waits
    std::deque<std::shared_ptr<Task>> waiting_;
    size_t running_ = 0;
    std::list<Worker> workers_;
};

// Runs each of works, all at once on executor but the first, which runs on the caller, and
// waits for them all.
void RunTogether(Executor& executor, const std::vector<std::function<void()>>& works);

}  // namespace tessra
