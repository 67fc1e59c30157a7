#include "transfer/job_context.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "transfer/executor.h"
#include "transfer/transmit.h"

namespace tessra {

Flow RunLanes(JobContext& job, size_t tasks, const std::function<void(size_t, Lane&)>& task,
              size_t perAccount) {
    const size_t count =
        job.Worker
            ? 1
            : std::min<size_t>(tasks, perAccount * static_cast<size_t>(std::max(
                                                       1, job.Manager.ParallelPieces.load())));
    const std::vector<Lane*> lanes = job.Progress.OpenLanes(count);
    // Failures before the lanes, of a folder's earlier files, and of the files moving beside
    // this one, do not stop them.
    auto failures = [&job] {
        return job.Worker ? job.Worker->Failures.load() : job.Control.Failures();
    };
    const int32_t failuresBefore = failures();
    auto stopped = [&] { return job.Cancelled() || failures() != failuresBefore; };
    std::atomic<size_t> next = 0;
    auto run = [&](Lane& lane) {
        try {
            for (size_t i; !stopped() && (i = next++) < tasks;) task(i, lane);
        } catch (const std::exception& e) {
            job.Fail(std::string("에러 - ") + e.what());
        }
    };
    if (count == 1) {
        run(*lanes.front());
    } else {
        std::vector<std::function<void()>> works;
        for (Lane* lane : lanes) works.emplace_back([&run, lane] { run(*lane); });
        RunTogether(job.Manager.Lanes(), works);
    }
    job.Progress.CloseLanes();
    return stopped() ? Flow::Stop : Flow::Continue;
}

namespace {

// How many of a job's files move at once: from the manager's FilesAtOnce up to its
// MostFilesAtOnce, a step up each time the last one moved more a second than before. Over a
// long link a small file's round trips, not the link, bound what one connection moves.
class FilesGrowth {
  public:
    FilesGrowth(size_t start, size_t most, const ProgressMeter& progress)
        : progress_(progress), allowed_(start), most_(most) {}

    // Waits until the worker at place w may take files; false once it never will.
    bool MayRun(size_t w, const std::function<bool()>& over) {
        std::unique_lock lock(mutex_);
        while (w >= allowed_) {
            if (over() || settled_) return false;
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        return true;
    }

    // After each file: measures the step's rate once it had time to show, and grows.
    void FileDone() {
        std::lock_guard lock(mutex_);
        if (settled_) return;
        const auto now = Clock::now();
        ++files_;
        // Every worker of the step has moved a file, and the new ones logged in.
        if (now - since_ < kWindow || files_ < allowed_) return;
        const int64_t moved = progress_.Total();
        const double rate = static_cast<double>(moved - movedSince_) /
                            std::chrono::duration<double>(now - since_).count();
        if (rate < lastRate_ * kGain || allowed_ >= most_) {
            settled_ = true;
        } else {
            lastRate_ = rate;
            allowed_ = std::min(most_, allowed_ * 2);
        }
        since_ = now;
        movedSince_ = moved;
        files_ = 0;
        changed_.notify_all();
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWindow = std::chrono::seconds(1);
    static constexpr double kGain = 1.15;  // what a step must add to be worth the next

    const ProgressMeter& progress_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t allowed_;
    const size_t most_;
    bool settled_ = false;
    Clock::time_point since_ = Clock::now();
    int64_t movedSince_ = 0;
    size_t files_ = 0;
    double lastRate_ = 0;
};

}  // namespace

Flow RunFiles(JobContext& job, const std::vector<std::string>& files, bool upload,
              const std::function<Flow(size_t, JobContext&)>& task) {
    const size_t tasks = files.size();
    const size_t start = static_cast<size_t>(std::max(1, job.Manager.FilesAtOnce.load()));
    const size_t most =
        std::max(start, static_cast<size_t>(std::max(1, job.Manager.MostFilesAtOnce.load())));
    const size_t count = std::min(tasks, most);
    job.Progress.SetFiles(static_cast<int32_t>(tasks));
    std::atomic<size_t> next = 0;
    std::atomic<bool> stop = false;
    FilesGrowth growth(std::min(start, count), count, job.Progress);
    auto over = [&] { return stop || job.Cancelled() || next >= tasks; };
    // One file of the own context, told to the row as it ended.
    auto one = [&](size_t i, JobContext& own) {
        FileFailure failure;
        own.File = &failure;
        const int64_t before = own.Progress.Total();
        try {
            if (task(i, own) == Flow::Stop) stop = true;
        } catch (const std::exception& e) {
            own.Fail(std::string("에러 - ") + e.what());
            stop = true;
        }
        own.File = nullptr;
        FileEnd end{
            files[i],    upload,        FileEnd::Result::Done, own.Progress.Total() - before,
            failure.Why, failure.Status};
        if (failure.Failed)
            end.Ended = FileEnd::Result::Failed;
        else if (job.Cancelled())
            end.Ended = FileEnd::Result::Cancelled;
        job.Progress.FileEnded();
        job.Row.FileEnded(end);
    };
    auto run = [&](JobContext& own) {
        const size_t place = own.Worker ? own.Worker->Slot : 0;
        if (!growth.MayRun(place, over)) return;
        for (size_t i; !stop && !job.Cancelled() && (i = next++) < tasks;) {
            one(i, own);
            growth.FileDone();
        }
    };
    if (count <= 1) {
        JobContext own = job;
        run(own);
    } else {
        std::vector<std::unique_ptr<ProgressMeter>> meters;
        std::vector<std::unique_ptr<FileWorker>> workers;
        std::vector<JobContext> contexts;
        for (size_t w = 0; w < count; ++w) {
            meters.push_back(std::make_unique<ProgressMeter>(job.Progress));
            workers.push_back(std::make_unique<FileWorker>());
            workers.back()->Slot = w;
            contexts.push_back({job.Manager, job.Disk, job.Connections, job.Control, *meters.back(),
                                job.Row, job.Holds, workers.back().get()});
        }
        job.Progress.WorkBegin();
        std::vector<std::function<void()>> works;
        for (JobContext& own : contexts) works.emplace_back([&run, &own] { run(own); });
        RunTogether(job.Manager.Files(), works);
        // What the files moved stays in the row once their meters go.
        int64_t done = 0;
        for (const auto& meter : meters) done += meter->Total();
        contexts.clear();
        meters.clear();
        job.Progress.AddDone(done);
    }
    // What a stop or a cancel left before its turn.
    for (size_t i = std::min(next.load(), tasks); i < tasks; ++i)
        job.Row.FileEnded({files[i], upload,
                           job.Cancelled() ? FileEnd::Result::Cancelled : FileEnd::Result::NotBegun,
                           0, Outcome::Done(), ""});
    return stop || job.Cancelled() ? Flow::Stop : Flow::Continue;
}

bool ConnectWithRetries(JobControl& control, ConnectionLease& ftp) {
    for (int attempt = 0;; ++attempt) {
        if (ftp.Connect() == 0) return true;
        if (!ftp->Last().MayPass() || attempt == JobControl::kRetries ||
            !WaitBeforeRetry(control, attempt, *ftp))
            return false;
    }
}

}  // namespace tessra
