/*
 * Serves reads of a file's plain bytes. Unsealed files go straight to the piece reader; for sealed
 * ones the read is widened to whole chunks, fetched at once, opened one by one in plain_ and
 * copied out in part. opened_ names the chunk plain_ holds between calls, which is why only one
 * caller may read at a time.
 */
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
    // A failed fetch leaves failure_ empty, since Read clears it first, and the reason is then the
    // piece reader's.
    return seal_ && !failure_.empty() ? failure_ : reader_.Failure();
}

int64_t PlainReader::Read(char* out, int64_t offset, int64_t size) {
    if (!seal_) return reader_.Read(out, offset, size);
    failure_.clear();
    // Cut at the plain end; a read that starts there or beyond gives 0 bytes.
    size = std::min(size, seal_->PlainSize() - offset);
    if (size <= 0) return 0;
    int64_t first = offset / kSealChunk;
    const int64_t last = (offset + size - 1) / kSealChunk;
    int64_t at = offset;
    // The chunk opened last is the first of this read when reads follow each other.
    if (first == opened_) {
        // With C for kSealChunk, 30 bytes from C - 10 while chunk 0 is kept: 10 bytes are copied,
        // at becomes C, and only chunk 1 is fetched.
        at = std::min(offset + size, (first + 1) * kSealChunk);
        Copy(out, offset, first, offset, at);
        ++first;
    }
    if (first > last) return size;
    // The other chunks come in one read of their sealed bytes.
    const int64_t sealedBegin = first * kSealedChunk;
    // Chunks before the last are full; the last counts with its own length, which may be shorter.
    const int64_t sealedEnd =
        sealedBegin + (last - first) * kSealedChunk + seal_->PlainLength(last) + kSealTag;
    sealed_.resize(static_cast<size_t>(sealedEnd - sealedBegin));
    const int64_t got = reader_.Read(sealed_.data(), sealedBegin, sealedEnd - sealedBegin);
    if (got < 0) return -EIO;
    // plain_ is about to be overwritten, so a chunk that fails to open must not pass for a kept
    // one in the next read.
    opened_ = -1;
    for (int64_t chunk = first; chunk <= last; ++chunk) {
        const int64_t begin = (chunk - first) * kSealedChunk;
        const int64_t length = seal_->PlainLength(chunk) + kSealTag;
        plain_.resize(static_cast<size_t>(length - kSealTag));
        try {
            if (begin + length > got)
                throw SealError(SealFault::Length, "the sealed pieces end before chunk " +
                                                       std::to_string(chunk) + " does");
            seal_->OpenChunk(chunk,
                             std::string_view(sealed_).substr(static_cast<size_t>(begin),
                                                              static_cast<size_t>(length)),
                             plain_.data());
        } catch (const SealError& e) {
            failure_ = e.what();
            return -EIO;
        }
        const int64_t end = std::min(offset + size, (chunk + 1) * kSealChunk);
        Copy(out, offset, chunk, at, end);
        at = end;
    }
    opened_ = last;
    return size;
}

void PlainReader::Copy(char* out, int64_t offset, int64_t chunk, int64_t from, int64_t to) const {
    std::memcpy(out + (from - offset), plain_.data() + (from - chunk * kSealChunk),
                static_cast<size_t>(to - from));
}

}  // namespace tessra
