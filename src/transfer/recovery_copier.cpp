/*
 * Passes copy rounds to one background thread through a single slot, next_. Copy prepares a round
 * on the caller's thread and overwrites what waits there; Work takes it out and makes the copies
 * with mutex_ free.
 */
#include "transfer/recovery_copier.h"

namespace tessra {

RecoveryCopier::RecoveryCopier(Told told) : told_(std::move(told)) {}

RecoveryCopier::~RecoveryCopier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
}

bool RecoveryCopier::Copy(const ZIBDISK& disk, const std::string& diskPath) {
    std::optional<CopyRound> round = PrepareCopies(disk, diskPath);
    if (!round) return false;
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(round);
    }
    if (!started_) thread_.Start([this] { Work(); });  // only where copies are left
    started_ = true;
    wake_.notify_one();
    return true;
}

void RecoveryCopier::Work() {
    for (;;) {
        CopyRound round;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return next_ || stopping_; });
            // Ends only on an empty slot, so a round still waiting when stopping_ is set is made
            // first.
            if (!next_) return;
            round = std::move(*next_);
            next_.reset();
        }
        CopyReport report;
        try {
            report = LeaveCopies(round);
        } catch (const std::exception& e) {
            // Put into the report, so told_ hears of this round too and the thread goes on.
            report.Failures.push_back(e.what());
        }
        if (told_) told_(round, report);
    }
}

}  // namespace tessra
