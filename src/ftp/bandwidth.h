#pragma once

// A cap on the bytes a second that transfers move together: a token bucket that every
// connection given it takes from between chunks of data, so that the cap holds for all the
// connections of a manager at once, whatever their number.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "model/disk.h"

namespace tessra {

class BandwidthLimit {
  public:
    // Bytes a second; 0 (as at first) for none. From any thread.
    void SetRate(int64_t bytesPerSecond);
    int64_t Rate() const;
    // At most want bytes for the next chunk: a quarter of a second's worth, so that the waits
    // between chunks stay short and the transfer's progress is told often.
    int64_t Chunk(int64_t want) const;
    // count bytes were moved: waits until the rate allows them, or until stop is set.
    void Moved(int64_t count, const std::atomic<bool>& stop);

  private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    int64_t rate_ = 0;
    // When the bytes moved so far are paid for; time not used before now is kept up to a
    // tenth of a second, the bucket's depth.
    Clock::time_point due_{};
};

// Each direction has a cap of its own.
struct BandwidthLimits {
    BandwidthLimit Up;
    BandwidthLimit Down;
};

// The caps of single accounts, beside the manager's for all: one pair per server account,
// which every connection to it takes from.
class AccountBandwidth {
  public:
    // The account's caps at the rates its record names (set again on every call); none when
    // it names none.
    BandwidthLimits* For(const ZIB& account);

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<BandwidthLimits>> caps_;
};

}  // namespace tessra
