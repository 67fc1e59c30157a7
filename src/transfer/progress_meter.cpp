#include "transfer/progress_meter.h"

#include <cinttypes>
#include <cstdio>

#include "transfer/job_control.h"

namespace tessra {

std::string ProgressText(int64_t done, int64_t total) {
    return std::to_string(done) + "byte  /  " + std::to_string(total) + "byte";
}

std::optional<Amounts> ParseProgressText(const std::string& text) {
    Amounts amounts;
    if (std::sscanf(text.c_str(), "%" SCNd64 "byte  /  %" SCNd64, &amounts.Done, &amounts.Total) !=
        2)
        return std::nullopt;
    return amounts;
}

std::string RateText(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f KB/s", rate);
    return text;
}

void ProgressMeter::Lane::Work(int64_t count) {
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
    lanes_.clear();
    std::vector<Lane*> lanes;
    for (size_t i = 0; i < count; ++i) {
        lanes_.push_back(std::make_unique<Lane>(*this));
        lanes.push_back(lanes_.back().get());
    }
    WorkBegin();
    return lanes;
}

void ProgressMeter::CloseLanes() {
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
        rate = RateText(seconds > 0 ? static_cast<double>(jobSize_) / 1024 / seconds : 0);
    }
    row_.SetColumn(TransferRow::Rate, rate);
}

void ProgressMeter::SetSending(bool sending) {
    std::lock_guard lock(mutex_);
    sending_ = sending;
}

int64_t ProgressMeter::Moved() const {
    if (lanes_.empty()) return single_;
    int64_t moved = 0;
    for (const auto& lane : lanes_) moved += lane->Moved();
    return moved;
}

void ProgressMeter::Show() {
    pending_ = true;
    while (!writing_.exchange(true)) {
        while (pending_.exchange(false)) Write();
        writing_ = false;
        if (!pending_) return;  // else a change came after the last write: write it too
    }
}

void ProgressMeter::Write() {
    const int64_t moved = Moved();
    std::string progress;
    std::string rate;
    {
        std::lock_guard lock(mutex_);
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - startTime_)
                                 .count();
        if (elapsed > 0) rate_ = (rate_ + static_cast<double>(moved / 1024) / elapsed) * 0.5;
        progress = ProgressText(moved + base_ + done_, jobSize_);
        rate = RateText(rate_);
        if (sending_) sent_ = moved + base_;
    }
    row_.SetColumn(TransferRow::Progress, progress);
    row_.SetColumn(TransferRow::Rate, rate);
}

}  // namespace tessra
