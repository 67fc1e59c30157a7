#include "transfer/job_context.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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
        std::vector<std::thread> threads;
        for (Lane* lane : lanes) threads.emplace_back(run, std::ref(*lane));
        for (auto& thread : threads) thread.join();
    }
    job.Progress.CloseLanes();
    return stopped() ? Flow::Stop : Flow::Continue;
}

Flow RunFiles(JobContext& job, size_t tasks, const std::function<Flow(size_t, JobContext&)>& task) {
    const size_t count =
        std::min<size_t>(tasks, static_cast<size_t>(std::max(1, job.Manager.FilesAtOnce.load())));
    std::atomic<size_t> next = 0;
    std::atomic<bool> stop = false;
    auto run = [&](JobContext& own) {
        try {
            for (size_t i; !stop && !job.Cancelled() && (i = next++) < tasks;)
                if (task(i, own) == Flow::Stop) stop = true;
        } catch (const std::exception& e) {
            own.Fail(std::string("에러 - ") + e.what());
            stop = true;
        }
    };
    if (count <= 1) {
        run(job);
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
        std::vector<std::thread> threads;
        for (JobContext& own : contexts) threads.emplace_back(run, std::ref(own));
        for (auto& thread : threads) thread.join();
        // What the files moved stays in the row once their meters go.
        int64_t done = 0;
        for (const auto& meter : meters) done += meter->Total();
        contexts.clear();
        meters.clear();
        job.Progress.AddDone(done);
    }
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
