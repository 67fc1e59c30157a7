#pragma once

// What the transfer-list commands change in a running job, and what the job tells its row
// about itself: pause, cancel, failures, its status and its result. One lock guards it all,
// and it is never held while calling out (a row, the network, another lock): a view may call
// back into the job from any row write.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "storage/piece_io.h"
#include "transfer/transfer_row.h"

namespace tessra {

struct JobResult {
    enum Outcome { Running, Done, Failed, Cancelled };
    Outcome outcome = Running;
    std::string text;  // the error status of a failed job
    // What the job went round on its way (an account it left out), each once; its row names
    // them after its last status, also when it succeeded.
    std::vector<std::string> notices;
};

// Whether a walk over files or pieces goes on after a step.
enum class Flow { Continue, Stop };

class JobControl : public RetryGate {
  public:
    explicit JobControl(TransferRow& row) : row_(row) {}

    // The transfer-list commands, from any thread.
    void Pause();
    void Unpause();
    void Cancel();
    bool Paused() const;
    bool Cancelled() const override;

    // Blocks while paused; called only where the job holds no lock.
    void PassGate();
    // Waits before try number attempt + 2 (0.5 s, then twice as long each time, never beyond
    // timeLeft); false when the job is cancelled meanwhile.
    bool WaitBeforeRetry(int attempt, std::chrono::milliseconds timeLeft) override;

    // The status column; a paused job's row keeps saying it is paused.
    void SetStatus(const std::string& text);
    // An error status; the first one is the job's failure. Always Flow::Stop.
    Flow Fail(const std::string& status);
    // The same for what a step came to, in the words the row has for it.
    Flow Fail(const Outcome& failure);
    // Shows a notice now and keeps it for the end (see JobResult); a notice given before is
    // not repeated.
    void Notice(const std::string& text);
    // Shows the cancel; always Flow::Stop.
    Flow StopCancelled();
    // Failures so far, to tell whether a part of the job failed.
    int32_t Failures() const;

    // Resume and Restart write "대기중" or "재시작" between these two, so that a job started
    // meanwhile writes its own statuses only after it (WaitAnnounced).
    void BeginAnnounce();
    void EndAnnounce();
    void WaitAnnounced();

    // The job ended: the row shows the first failure, the cancel or the success.
    void Finish();
    JobResult Result() const;

  private:
    TransferRow& row_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // paused_, cancelled_ or announcing_ changed
    // All guarded by mutex_.
    bool paused_ = false;
    bool cancelled_ = false;
    std::string failure_;  // the first error status
    std::string status_;   // what the job last said it does, shown again after a pause
    std::vector<std::string> notices_;
    int32_t failures_ = 0;
    int32_t announcing_ = 0;
    JobResult result_;
};

}  // namespace tessra
