/*
 * Runs a pipeline over one ring: Receive fills it, Check hashes what has arrived, Read copies out
 * what passed. They agree through the positions start_, checked_ and fetched_, which never go
 * down, and a few flags, all under mutex_ and signalled through changed_. The slow work (network,
 * hashing, copying) is done with the mutex released, since each side touches only its own stretch
 * of the ring. Stop has to come before the stream is used elsewhere.
 */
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
      ring_(static_cast<size_t>(kCapacity)),
      start_(from),
      checked_(from + static_cast<int64_t>(held.size())),
      fetched_(checked_) {
    // Up to the ring's end, and the rest from its start.
    const size_t at = static_cast<size_t>(from % kCapacity);
    // With from 100 bytes short of a multiple of kCapacity and 300 bytes held, 100 go to the
    // ring's end and 200 to its start.
    const size_t first = std::min(held.size(), ring_.size() - at);
    std::copy(held.begin(), held.begin() + first, ring_.begin() + at);
    std::copy(held.begin() + first, held.end(), ring_.begin());
    receiver_ = std::thread([this] { Receive(); });
    checker_ = std::thread([this] { Check(); });
}

ReadAhead::~ReadAhead() {
    Stop();
}

std::unique_ptr<PieceStream> ReadAhead::Stop() {
    if (!receiver_.joinable()) return std::move(stream_);
    {
        std::lock_guard lock(mutex_);
        // Set before the cut, so that a transfer begun too late to be cut is caught by the test in
        // Fetch.
        stopping_ = true;
    }
    changed_.notify_all();
    stream_->Cut();
    receiver_.join();
    checker_.join();
    return std::move(stream_);
}

std::string ReadAhead::Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

void ReadAhead::Fail(const std::string& reason) {
    failed_ = true;
    failure_ = reason;
    changed_.notify_all();
}

bool ReadAhead::Covers(int64_t offset) {
    std::lock_guard lock(mutex_);
    if (failed_ && offset >= checked_) return false;
    return offset >= start_ && offset < start_ + kCapacity;
}

int64_t ReadAhead::Read(char* out, int64_t offset, int64_t size) {
    std::unique_lock lock(mutex_);
    for (int64_t done = 0; done < size;) {
        const int64_t at = offset + done;
        changed_.wait(lock, [&] { return checked_ > at || failed_; });
        // Bytes checked before a failure are still delivered; only a read that needs more than
        // those gives -1.
        if (checked_ <= at) return -1;
        const int64_t n = std::min({size - done, checked_ - at, kCapacity - at % kCapacity});
        // Only bytes beyond fetched_ are written, never over those from start_ on.
        lock.unlock();
        std::memcpy(out + done, ring_.data() + at % kCapacity, static_cast<size_t>(n));
        lock.lock();
        done += n;
        // A read that ends at 1152 KiB lets go of what lies before 640 KiB, which makes room for
        // the receiver.
        if (offset + done - kKept > start_) {
            start_ = offset + done - kKept;
            changed_.notify_all();
        }
    }
    return size;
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

void ReadAhead::Receive() {
    std::unique_lock lock(mutex_);
    while (fetched_ < fileSize_) {
        changed_.wait(lock, [&] { return stopping_ || fetched_ - start_ < kCapacity; });
        if (stopping_) return;
        const int64_t position = fetched_;
        // Bounded by the fetch size, the room left in the ring, the ring's end and the file's end,
        // so the stream can write into one unbroken stretch.
        const int64_t length = std::min({kFetch, kCapacity - (fetched_ - start_),
                                         kCapacity - position % kCapacity, fileSize_ - position});
        const PieceSpan span = MapRange(sizes_, position, length).front();  // within one piece
        lock.unlock();
        const bool fetched = Fetch(position, span);
        lock.lock();
        // Fetch may return true without having read when a stop came in, and a cut transfer looks
        // like a failure: neither may move fetched_ or be reported.
        if (stopping_) return;
        if (!fetched) return Fail(stream_->Failure());
        fetched_ = position + span.Length;
        changed_.notify_all();
    }
}

int64_t ReadAhead::Verify(int64_t position, int64_t end) {
    while (position < end) {
        const int64_t length = std::min(end - position, kCapacity - position % kCapacity);
        for (const PieceSpan& span : MapRange(sizes_, position, length)) {
            const char* bytes = ring_.data() + position % kCapacity;
            if (!verifier_.Add(span.Piece, span.Offset, bytes, span.Length)) return position;
            position += span.Length;
        }
    }
    return position;
}

void ReadAhead::Check() {
    std::unique_lock lock(mutex_);
    while (checked_ < fileSize_) {
        changed_.wait(lock, [&] { return stopping_ || failed_ || fetched_ > checked_; });
        if (stopping_ || failed_) return;
        const int64_t position = checked_;
        const int64_t end = fetched_;
        lock.unlock();
        const int64_t verified = Verify(position, end);
        lock.lock();
        // Progress up to the differing span counts, so reads that end before it still succeed.
        checked_ = verified;
        changed_.notify_all();
        if (verified < end) return Fail(verifier_.Failure());
    }
}

}  // namespace tessra
