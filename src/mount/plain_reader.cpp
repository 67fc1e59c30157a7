#include "mount/plain_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessra {

PlainReader::PlainReader(ConnectionPool& connections, ShardPieces shards,
                         std::unique_ptr<FileSeal> seal)
    : reader_(connections, std::move(shards.Data), std::move(shards.Parity)),
      seal_(std::move(seal)) {}

const std::string& PlainReader::Failure() const {
    return seal_ && !failure_.empty() ? failure_ : reader_.Failure();
}

int64_t PlainReader::Read(char* out, int64_t offset, int64_t size) {
    if (!seal_) return reader_.Read(out, offset, size);
    failure_.clear();
    size = std::min(size, seal_->PlainSize() - offset);
    if (size <= 0) return 0;
    for (int64_t at = offset; at < offset + size;) {
        const int64_t chunk = at / kSealChunk;
        if (!Open(chunk)) return -EIO;
        const int64_t from = at - chunk * kSealChunk;
        const int64_t length = std::min(offset + size - at, seal_->PlainLength(chunk) - from);
        std::memcpy(out + (at - offset), plain_.data() + from, static_cast<size_t>(length));
        at += length;
    }
    return size;
}

bool PlainReader::Open(int64_t chunk) {
    if (chunk == opened_) return true;
    opened_ = -1;
    const int64_t length = seal_->PlainLength(chunk);
    sealed_.resize(static_cast<size_t>(length + kSealTag));
    plain_.resize(static_cast<size_t>(length));
    const int64_t got =
        reader_.Read(sealed_.data(), chunk * kSealedChunk, static_cast<int64_t>(sealed_.size()));
    if (got < 0) return false;
    try {
        if (got != static_cast<int64_t>(sealed_.size()))
            throw SealError(SealFault::Length, "the sealed pieces end before chunk " +
                                                   std::to_string(chunk) + " does");
        seal_->OpenChunk(chunk, sealed_, plain_.data());
    } catch (const SealError& e) {
        failure_ = e.what();
        return false;
    }
    opened_ = chunk;
    return true;
}

}  // namespace tessra
