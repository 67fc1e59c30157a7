/*
 * Holds transfers to a rate by tracking when the bytes moved so far are paid for. A transfer asks
 * Chunk how much to move, moves it, then calls Moved, which pushes that time on and sleeps until
 * it comes. Transfers sharing a limit push the same time, so their bytes add up.
 */
#include "ftp/bandwidth.h"

#include <algorithm>
#include <thread>

namespace tessra {

namespace {

constexpr auto kDepth = std::chrono::milliseconds(100);
// A cancel is seen within this while a transfer waits.
constexpr auto kWaitStep = std::chrono::milliseconds(20);
constexpr int64_t kLeastChunk = 4096;

}  // namespace

void BandwidthLimit::SetRate(int64_t bytesPerSecond) {
    std::lock_guard lock(mutex_);
    rate_ = std::max<int64_t>(bytesPerSecond, 0);
}

int64_t BandwidthLimit::Rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

int64_t BandwidthLimit::Chunk(int64_t want) const {
    const int64_t rate = Rate();
    // At 8000 bytes a second a quarter is 2000, so the floor of 4096 applies.
    return rate > 0 ? std::min(want, std::max(kLeastChunk, rate / 4)) : want;
}

void BandwidthLimit::Moved(int64_t count, const std::atomic<bool>& stop) {
    Clock::time_point until;
    {
        std::lock_guard lock(mutex_);
        if (rate_ <= 0) return;
        const Clock::time_point now = Clock::now();
        // After an idle spell at 1,000,000 bytes a second, 150,000 bytes cost 150 ms, less 100 ms
        // saved: a wait of 50 ms.
        due_ = std::max(due_, now - std::chrono::duration_cast<Clock::duration>(kDepth));
        due_ += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(count) / static_cast<double>(rate_)));
        until = due_;
    }
    // Slept without the lock, so that other connections can add their bytes meanwhile.
    for (Clock::time_point now; !stop && (now = Clock::now()) < until;)
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kWaitStep));
}

BandwidthLimits* AccountBandwidth::For(const ZIB& account) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(account.Host, account.User);
    auto found = caps_.find(key);
    if (found == caps_.end()) {
        // Only an account without a pair gets null; one whose rates drop to 0 keeps its pair, now
        // unlimited, as connections may still hold the pointer.
        if (account.UpRate <= 0 && account.DownRate <= 0) return nullptr;
        found = caps_.emplace(key, std::make_unique<BandwidthLimits>()).first;
    }
    found->second->Up.SetRate(account.UpRate);
    found->second->Down.SetRate(account.DownRate);
    return found->second.get();
}

}  // namespace tessra
