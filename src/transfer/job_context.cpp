#include "transfer/job_context.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "transfer/executor.h"
#include "transfer/transmit.h"

namespace tessra {

Flow RunLanes(JobContext& job, size_t tasks, const std::function<void(size_t, Lane&)>& task) {
    const size_t count =
        job.Worker
            ? 1
            : std::min<size_t>(tasks,
                               static_cast<size_t>(std::max(1, job.Manager.ParallelPieces.load())));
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

Flow RunFiles(JobContext& job, const std::vector<std::string>& files, bool upload,
              const std::function<Flow(size_t, JobContext&)>& task) {
    const size_t tasks = files.size();
    const size_t count =
        std::min<size_t>(tasks, static_cast<size_t>(std::max(1, job.Manager.FilesAtOnce.load())));
    job.Progress.SetFiles(static_cast<int32_t>(tasks));
    std::atomic<size_t> next = 0;
    std::atomic<bool> stop = false;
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
        for (size_t i; !stop && !job.Cancelled() && (i = next++) < tasks;) one(i, own);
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
