/*
 * Spaces out calls of one write function as pieces and files are reported stored. Every entry
 * point takes mutex_ for the whole call, so a report that comes during a write waits for it to
 * end.
 */
#include "transfer/progress_keeper.h"

#include <algorithm>
#include <exception>

namespace tessra {

ProgressKeeper::ProgressKeeper(Write write, std::chrono::milliseconds every)
    : write_(std::move(write)), every_(every) {}

void ProgressKeeper::PieceStored() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    WriteIfDue(every_);
}

void ProgressKeeper::FileStored() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    WriteIfDue(Clock::duration::zero());
}

bool ProgressKeeper::FileReplaced() {
    std::lock_guard lock(mutex_);
    return WriteNow();
}

void ProgressKeeper::Flush() {
    std::lock_guard lock(mutex_);
    if (pending_) WriteNow();
}

void ProgressKeeper::WriteIfDue(Clock::duration gap) {
    // With every_ at 3 s and a last write of 0.5 s, a piece and a file both wait 5 s. What comes
    // sooner stays pending for a later report or Flush.
    if (Clock::now() - last_ >= std::max(gap, took_ * 10)) WriteNow();
}

bool ProgressKeeper::WriteNow() {
    const auto start = Clock::now();
    bool written = true;
    try {
        write_();
    } catch (const std::exception&) {
        // The end of the job writes again and reports what fails then.
        written = false;
    }
    last_ = Clock::now();
    took_ = last_ - start;
    pending_ = false;
    return written;
}

}  // namespace tessra
