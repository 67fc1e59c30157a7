/*
 * Runs queued functions on at most limit_ threads and reports how they ended through Task. Start
 * appends to waiting_ and may add a thread; Serve takes from the front until the queue is empty,
 * then ends, and a later Start joins it. The executor's mutex_ guards queue, counter and thread
 * list, a task's own mutex_ its outcome, so waiting on a task does not hold up the queue.
 */
#include "transfer/executor.h"

#include <algorithm>

namespace tessra {

void Task::Wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_; });
    if (failure_) std::rethrow_exception(failure_);
}

bool Task::Done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

// With a limit of 0 no thread would be made and a queued task would never run.
Executor::Executor(size_t limit) : limit_(std::max<size_t>(1, limit)) {}

Executor::~Executor() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
    for (Worker& worker : workers_) worker.Thread.join();
}

std::shared_ptr<Task> Executor::Start(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    task->work_ = std::move(work);
    std::lock_guard lock(mutex_);
    JoinEnded();
    waiting_.push_back(task);
    // At the limit the task is only queued: JoinEnded has just removed the ended workers, and
    // those left look at waiting_ again under this lock before they end.
    if (workers_.size() < limit_) {
        Worker& worker = workers_.emplace_back();
        worker.Thread = std::thread([this, &worker] { Serve(worker); });
    }
    return task;
}

void Executor::JoinEnded() {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.Ended) return false;
        worker.Thread.join();  // it only returns, holding nothing
        return true;
    });
}

void Executor::Serve(Worker& self) {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
        std::shared_ptr<Task> task = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task->work_();
        } catch (...) {
            failure = std::current_exception();
        }
        task->work_ = nullptr;  // what it held goes on this thread
        {
            // Set only after work_ is released, so its captures are gone once Wait returns.
            std::lock_guard done(task->mutex_);
            task->done_ = true;
            task->failure_ = failure;
        }
        task->ended_.notify_all();
        task.reset();
        lock.lock();
        --running_;
    }
    self.Ended = true;
    if (running_ == 0) idle_.notify_all();
}

void RunTogether(Executor& executor, const std::vector<std::function<void()>>& works) {
    if (works.empty()) return;
    std::vector<std::shared_ptr<Task>> tasks;
    for (size_t i = 1; i < works.size(); ++i) tasks.push_back(executor.Start(works[i]));
    std::exception_ptr failure;
    try {
        works.front()();
    } catch (...) {
        failure = std::current_exception();
    }
    // Each waited for before anything goes that the works were lent.
    for (const auto& task : tasks) try {
            task->Wait();
        } catch (...) {
            // Order in works decides, not time: if 1 and 3 throw, 1's is kept.
            if (!failure) failure = std::current_exception();
        }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tessra
