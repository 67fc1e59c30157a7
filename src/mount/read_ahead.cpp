#include "mount/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tessra {

ReadAhead::ReadAhead(std::unique_ptr<PieceStream> stream, const std::vector<int64_t>& sizes,
                     PieceVerifier& verifier, int64_t from, std::span<const char> held)
    : stream_(std::move(stream)),
      sizes_(sizes),
      fileSize_(std::accumulate(sizes.begin(), sizes.end(), int64_t{0})),
      verifier_(verifier),
      checked_(from + static_cast<int64_t>(held.size())),
      ring_(static_cast<size_t>(kCapacity)),
      start_(from),
      fetched_(from + static_cast<int64_t>(held.size())) {
    // Up to the ring's end, and the rest from its start.
    const size_t at = static_cast<size_t>(from % kCapacity);
    const size_t first = std::min(held.size(), ring_.size() - at);
    std::memcpy(ring_.data() + at, held.data(), first);
    std::memcpy(ring_.data(), held.data() + first, held.size() - first);
    thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    Stop();
}

std::unique_ptr<PieceStream> ReadAhead::Stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        stream_->Cut();
        thread_.join();
    }
    return std::move(stream_);
}

std::string ReadAhead::Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool ReadAhead::Covers(int64_t offset) {
    std::lock_guard lock(mutex_);
    return offset >= start_ && offset < start_ + kCapacity;
}

int64_t ReadAhead::Read(char* out, int64_t offset, int64_t size) {
    std::unique_lock lock(mutex_);
    for (int64_t done = 0; done < size;) {
        const int64_t at = offset + done;
        changed_.wait(lock, [&] { return fetched_ > at || failed_; });
        if (fetched_ <= at) return -1;
        const int64_t n = std::min({size - done, fetched_ - at, kCapacity - at % kCapacity});
        // The thread writes only beyond fetched_, never over bytes from start_ on.
        lock.unlock();
        if (!Check(at + n)) return -1;
        std::memcpy(out + done, ring_.data() + at % kCapacity, static_cast<size_t>(n));
        lock.lock();
        done += n;
        if (offset + done - kKept > start_) {
            start_ = offset + done - kKept;
            changed_.notify_all();
        }
    }
    return size;
}

bool ReadAhead::Check(int64_t end) {
    for (; checked_ < end;) {
        const int64_t length = std::min(end - checked_, kCapacity - checked_ % kCapacity);
        for (const PieceSpan& span : MapRange(sizes_, checked_, length)) {
            const char* bytes = ring_.data() + checked_ % kCapacity;
            if (!verifier_.Add(span.Piece, span.Offset, bytes, span.Length)) {
                std::lock_guard lock(mutex_);
                failure_ = verifier_.Failure();
                return false;
            }
            checked_ += span.Length;
        }
    }
    return true;
}

bool ReadAhead::Fetch(int64_t position, const PieceSpan& span) {
    // A transfer begun after a Stop's cut is not cut: the stop is looked at once it has begun.
    if (!stream_->MoveTo(span.Piece, span.Offset)) return false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return true;
    }
    return stream_->Read(ring_.data() + position % kCapacity, span.Length);
}

void ReadAhead::Run() {
    std::unique_lock lock(mutex_);
    while (fetched_ < fileSize_) {
        changed_.wait(lock, [&] { return stopping_ || fetched_ - start_ < kCapacity; });
        if (stopping_) return;
        const int64_t position = fetched_;
        const int64_t length = std::min({kFetch, kCapacity - (fetched_ - start_),
                                         kCapacity - position % kCapacity, fileSize_ - position});
        const PieceSpan span = MapRange(sizes_, position, length).front();  // within one piece
        lock.unlock();
        const bool fetched = Fetch(position, span);
        lock.lock();
        if (stopping_) return;
        if (!fetched) {
            failed_ = true;
            failure_ = stream_->Failure();
            changed_.notify_all();
            return;
        }
        fetched_ = position + span.Length;
        changed_.notify_all();
    }
}

}  // namespace tessra
