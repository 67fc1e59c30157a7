/*
 * Adds up the bytes moved by a single transfer, by lanes or by child meters, and writes the sums
 * to a transfer row. A transfer reports through Work, which stores its count, calls Show and then
 * passes the job's gate. Show climbs to the topmost meter, whose Write gathers the sums under
 * mutex_ and touches the row after letting it go.
 */
#include "transfer/progress_meter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "transfer/job_control.h"

namespace tessra {

std::string ProgressText(int64_t done, int64_t total) {
    return std::to_string(done) + "byte  /  " + std::to_string(total) + "byte";
}

std::string RateText(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f KB/s", rate);
    return text;
}

ProgressMeter::ProgressMeter(ProgressMeter& parent)
    : row_(parent.row_), control_(parent.control_), parent_(&parent) {
    // Done without the parent's mutex_, as is the removal in the destructor, so the parent must
    // not be summing its children meanwhile.
    parent_->children_.push_back(this);
}

ProgressMeter::~ProgressMeter() {
    if (parent_) std::erase(parent_->children_, this);
}

void ProgressMeter::Lane::Work(int64_t count) {
    // count is the transfer's total so far, so it replaces the last one. After Work(100) and
    // Work(250) the lane has 250 running; Keep(250) moves them to kept_ and Moved() stays the
    // same.
    current_ = count;
    meter_.Show();
    meter_.control_.PassGate();
}

void ProgressMeter::Lane::Keep(int64_t bytes) {
    kept_ += bytes;
    current_ = 0;
}

void ProgressMeter::WorkBegin() {
    std::lock_guard lock(mutex_);
    startTime_ = std::chrono::steady_clock::now();
    rate_ = 0;
}

void ProgressMeter::Work(int64_t count) {
    single_ = count;
    Show();
    control_.PassGate();
}

void ProgressMeter::WorkEnd() {
    std::lock_guard lock(mutex_);
    rate_ = 0;
}

std::vector<ProgressMeter::Lane*> ProgressMeter::OpenLanes(size_t count) {
    std::vector<Lane*> lanes;
    {
        std::lock_guard lock(mutex_);
        // Destroys the lanes of an earlier call, so pointers to them must be out of use by now.
        // The new ones stay valid until CloseLanes or the next OpenLanes.
        lanes_.clear();
        for (size_t i = 0; i < count; ++i) {
            lanes_.push_back(std::make_unique<Lane>(*this));
            lanes.push_back(lanes_.back().get());
        }
    }
    // Takes mutex_ itself, which is not recursive, hence the block above that lets it go first.
    WorkBegin();
    return lanes;
}

void ProgressMeter::CloseLanes() {
    std::lock_guard lock(mutex_);
    lanes_.clear();
}

void ProgressMeter::SetJobSize(int64_t bytes) {
    std::lock_guard lock(mutex_);
    jobSize_ = bytes;
}

void ProgressMeter::SetBase(int64_t bytes) {
    std::lock_guard lock(mutex_);
    base_ = bytes;
}

void ProgressMeter::AddToBase(int64_t bytes) {
    std::lock_guard lock(mutex_);
    base_ += bytes;
}

void ProgressMeter::AddDone(int64_t bytes) {
    std::lock_guard lock(mutex_);
    done_ += bytes;
}

// Both sums change under one lock. With base_ 500 and done_ 1000, FinishFile(500) leaves 0 and
// 1500, so the total does not jump.
void ProgressMeter::FinishFile(int64_t bytes) {
    std::lock_guard lock(mutex_);
    base_ = 0;
    done_ += bytes;
}

void ProgressMeter::SetFiles(int32_t count) {
    {
        std::lock_guard lock(mutex_);
        files_ = count;
        filesEnded_ = 0;
    }
    Show();
}

void ProgressMeter::FileEnded() {
    {
        std::lock_guard lock(mutex_);
        ++filesEnded_;
    }
    Show();
}

void ProgressMeter::StartJob() {
    std::lock_guard lock(mutex_);
    jobStart_ = std::chrono::steady_clock::now();
}

void ProgressMeter::ShowAverage() {
    std::string rate;
    {
        std::lock_guard lock(mutex_);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - jobStart_).count();
        // Counts the whole job size, not the bytes seen moving: 10485760 bytes in 5 s give 2048.00
        // KB/s.
        rate = RateText(seconds > 0 ? static_cast<double>(jobSize_) / 1024 / seconds : 0);
    }
    row_.SetColumn(TransferRow::Rate, rate);
}

void ProgressMeter::SetSending(bool sending) {
    std::lock_guard lock(mutex_);
    sending_ = sending;
}

int64_t ProgressMeter::MovedLocked() const {
    int64_t moved = single_;
    // Open lanes take the place of single_ even while they have moved nothing, so a count left by
    // an earlier single transfer does not show.
    if (!lanes_.empty()) {
        moved = 0;
        for (const auto& lane : lanes_) moved += lane->Moved();
    }
    return moved;
}

void ProgressMeter::Count(int64_t& progress, int64_t& sent) const {
    std::lock_guard lock(mutex_);
    const int64_t moved = MovedLocked();
    progress += moved + base_ + done_;
    // done_ stays out: sent covers the current file alone, while progress covers the ended ones
    // too.
    if (sending_) sent += moved + base_;
}

bool ProgressMeter::OthersMoving(const Lane& lane) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lanes_.begin(), lanes_.end(), [&lane](const auto& other) {
        return other.get() != &lane && other->Moving();
    });
}

int64_t ProgressMeter::Total() const {
    int64_t total = 0, sent = 0;
    Count(total, sent);
    return total;
}

void ProgressMeter::Show() {
    if (parent_) return parent_->Show();
    // Set before trying for writing_, so a thread that finds a writer has already left its change.
    // The writer looks at pending_ again after clearing writing_, which catches a change made
    // between its last look and that moment.
    pending_ = true;
    while (!writing_.exchange(true)) {
        while (pending_.exchange(false)) Write();
        writing_ = false;
        if (!pending_) return;  // else a change came after the last write: write it too
    }
}

void ProgressMeter::Write() {
    Amounts amounts;
    std::string rate;
    {
        std::lock_guard lock(mutex_);
        int64_t moved = MovedLocked();
        int64_t childrenSent = 0;
        // Takes each child's mutex_ under this one, so a child must never call up to its parent
        // while holding its own.
        for (const ProgressMeter* child : children_) child->Count(moved, childrenSent);
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - startTime_)
                                 .count();
        // Goes halfway from the last rate to the average since WorkBegin: at rate 100, with
        // 3145728 bytes after 3 s, (100 + 1024) * 0.5 = 562. In the first second the rate stays as
        // it was, which also avoids dividing by zero.
        if (elapsed > 0) rate_ = (rate_ + static_cast<double>(moved / 1024) / elapsed) * 0.5;
        amounts = {moved + base_ + done_, jobSize_, filesEnded_, files_};
        rate = RateText(rate_);
        if (sending_) sent_ = moved + base_;
        if (!children_.empty()) sent_ = childrenSent;
    }
    row_.SetAmounts(amounts);
    row_.SetColumn(TransferRow::Progress, ProgressText(amounts.Done, amounts.Total));
    row_.SetColumn(TransferRow::Rate, rate);
}

}  // namespace tessra
