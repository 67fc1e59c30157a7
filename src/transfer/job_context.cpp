#include "transfer/job_context.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "transfer/transmit.h"

namespace tessra {

Flow RunLanes(JobContext& job, size_t tasks, const std::function<void(size_t, Lane&)>& task) {
    const size_t count = std::min<size_t>(
        tasks, static_cast<size_t>(std::max(1, job.Manager.ParallelPieces.load())));
    const std::vector<Lane*> lanes = job.Progress.OpenLanes(count);
    // Failures before the lanes, of a folder's earlier files, do not stop them.
    const int32_t failuresBefore = job.Control.Failures();
    auto stopped = [&] { return job.Cancelled() || job.Control.Failures() != failuresBefore; };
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

Step FtpStep(const FTPCONTROLER& ftp, int result) {
    if (result == 0) return Step::Ok();
    return Step::Failed("에러 - " + ftp.Status, ftp.LastFailureTransient());
}

bool ConnectWithRetries(JobControl& control, FTPCONTROLER& ftp) {
    for (int attempt = 0;; ++attempt) {
        if (ftp.Connect() == 0) return true;
        if (!ftp.LastFailureTransient() || attempt == JobControl::kRetries ||
            !WaitBeforeRetry(control, attempt, ftp))
            return false;
    }
}

}  // namespace tessra
