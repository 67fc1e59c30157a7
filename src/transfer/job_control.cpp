/*
 * Keeps a job's pause, cancel and failure state under one lock and mirrors it to the row, which is
 * written only after the lock is released. Worker threads stop in PassGate, WaitBeforeRetry and
 * WaitAnnounced; the commands change the flags and wake them through changed_. Fail and Notice
 * gather what Finish later turns into the row's last text and the stored result.
 */
#include "transfer/job_control.h"

#include <algorithm>

namespace tessra {

void JobControl::Pause() {
    {
        std::lock_guard lock(mutex_);
        paused_ = true;
    }
    row_.SetState(TransferRow::State::Paused);
    // Written past SetStatus, so that status_ keeps the job's own text for PassGate to show again.
    row_.SetColumn(TransferRow::Status, "일시정지");
}

void JobControl::Unpause() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    changed_.notify_all();
}

void JobControl::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // PassGate waits for paused_ to clear, so a cancel must clear it to let a paused job go on to
    // its end.
    paused_ = false;
    changed_.notify_all();
}

bool JobControl::Paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool JobControl::Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void JobControl::PassGate() {
    std::unique_lock lock(mutex_);
    if (!paused_) return;
    // After Restart has said "재시작", so that the job's own status comes last.
    changed_.wait(lock, [this] { return !paused_ && announcing_ == 0; });
    if (cancelled_) return;
    // The row said "일시정지", then "재시작": it says again what the job does.
    const std::string status = status_;
    // The status is copied before this, as another thread may replace status_ once the lock is
    // free.
    lock.unlock();
    row_.SetState(TransferRow::State::Moving);
    row_.SetColumn(TransferRow::Status, status);
}

// Attempts 0, 1 and 2 wait 500, 1000 and 2000 ms; with 1500 ms left the last is cut to 1500. Only
// a cancel ends the wait early, not an unpause.
bool JobControl::WaitBeforeRetry(int attempt, std::chrono::milliseconds timeLeft) {
    const auto pause = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(500) * (1 << attempt), timeLeft);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, pause, [this] { return cancelled_; });
    return !cancelled_;
}

void JobControl::SetStatus(const std::string& text) {
    bool paused;
    {
        std::lock_guard lock(mutex_);
        // Stored during a pause too, so that PassGate shows the latest text rather than the one
        // from before it.
        status_ = text;
        paused = paused_;
    }
    if (paused) return;
    row_.SetState(TransferRow::State::Moving);
    row_.SetColumn(TransferRow::Status, text);
}

Flow JobControl::Fail(const std::string& status) {
    // Once cancelled, what fails next (a listing or transfer the cancel cut) is the cancel's.
    if (Cancelled()) return StopCancelled();
    SetStatus(status);
    // Must follow SetStatus, which sets the state to Moving.
    row_.SetState(TransferRow::State::Failed);
    std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = status;
    // Counted also when failure_ is already set: RunLanes compares the count with an earlier one
    // to see new failures.
    ++failures_;
    return Flow::Stop;
}

Flow JobControl::Fail(const Outcome& failure) {
    return Fail("에러 - " + OutcomeText(failure));
}

void JobControl::Notice(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (std::find(notices_.begin(), notices_.end(), text) != notices_.end()) return;
        notices_.push_back(text);
    }
    SetStatus(text);
}

Flow JobControl::StopCancelled() {
    SetStatus("사용자에의해 종료");
    return Flow::Stop;
}

int32_t JobControl::Failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

void JobControl::BeginAnnounce() {
    std::lock_guard lock(mutex_);
    // A count, not a flag: when two announcements overlap, the first to end leaves 1 and the
    // waiters stay.
    ++announcing_;
}

void JobControl::EndAnnounce() {
    std::lock_guard lock(mutex_);
    --announcing_;
    changed_.notify_all();
}

void JobControl::WaitAnnounced() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return announcing_ == 0; });
}

// The first error is what the row ends with, also when later steps of a folder walk wrote
// other texts after it.
void JobControl::Finish() {
    JobResult result;
    {
        std::lock_guard lock(mutex_);
        // A failure outranks a cancel, so a job that failed before it was cancelled keeps its row
        // and error.
        result.outcome = !failure_.empty() ? JobResult::Failed
                         : cancelled_      ? JobResult::Cancelled
                                           : JobResult::Done;
        result.text = failure_;
        result.notices = notices_;
    }
    std::string notices;
    // Notices A and B become " (A, B)".
    for (const std::string& notice : result.notices)
        notices += (notices.empty() ? " (" : ", ") + notice;
    if (!notices.empty()) notices += ")";
    switch (result.outcome) {
        case JobResult::Failed:
            row_.SetState(TransferRow::State::Failed);
            row_.SetColumn(TransferRow::Status, result.text + notices);
            row_.SetImage(ImageError);
            break;
        case JobResult::Cancelled:
            row_.Delete();
            break;
        default:
            row_.SetState(TransferRow::State::Done);
            row_.SetColumn(TransferRow::Status, "작업완료" + notices);
            row_.SetImage(ImageDone);
    }
    // Stored after the row is written, so Result says Running until then.
    std::lock_guard lock(mutex_);
    result_ = result;
}

JobResult JobControl::Result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

}  // namespace tessra
