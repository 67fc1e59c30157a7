#include "mount/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mount/piece_map.h"

namespace tessra {

FileReader::FileReader(ConnectionShelf& shelf, std::vector<PieceCopy> pieces,
                       std::vector<PieceCopy> parity, std::chrono::milliseconds timeout)
    : shelf_(shelf),
      pieces_(std::move(pieces)),
      parity_(std::move(parity)),
      unreadable_(pieces_.size() + parity_.size(), false),
      stream_(std::make_unique<PieceStream>(shelf_, pieces_)),
      verifier_(pieces_) {
    rebuildConnections_.Timeout = timeout;
    for (const PieceCopy& piece : pieces_) {
        sizes_.push_back(piece.Size);
        starts_.push_back(fileSize_);
        fileSize_ += piece.Size;
    }
}

int64_t FileReader::Read(char* out, int64_t offset, int64_t size) {
    size = std::min(size, fileSize_ - offset);
    if (size <= 0) return 0;
    for (const PieceSpan& span : MapRange(sizes_, offset, size)) {
        if (!verifier_.Refused(span.Piece)) continue;
        failure_ = ChangedPieceStatus(span.Piece);
        return -EIO;
    }
    // A piece its server failed to give is rebuilt here, never read ahead.
    const bool lost = AnyLost(offset, size);
    if (ahead_ && (lost || !ahead_->Covers(offset))) StopAhead();
    if (!ahead_ && !lost && offset == lastEnd_) StartAhead(offset);
    int64_t got = ahead_ ? ahead_->Read(out, offset, size) : ReadHere(out, offset, size);
    if (got < 0 && ahead_) {
        failure_ = ahead_->Failure();
        StopAhead();
        if (!parity_.empty()) got = ReadHere(out, offset, size);
    }
    if (got < 0) return -EIO;
    lastEnd_ = offset + got;
    return got;
}

void FileReader::StartAhead(int64_t offset) {
    const int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(buffer_.size());
    std::span<const char> held;
    if (offset >= bufferStart_ && offset < bufferEnd)
        held = std::span<const char>(buffer_).subspan(static_cast<size_t>(offset - bufferStart_));
    ahead_ = std::make_unique<ReadAhead>(std::move(stream_), sizes_, verifier_, offset, held);
    buffer_ = {};  // the read-ahead holds its bytes now
}

void FileReader::StopAhead() {
    stream_ = ahead_->Stop();
    ahead_.reset();
}

bool FileReader::AnyLost(int64_t offset, int64_t size) const {
    for (const PieceSpan& span : MapRange(sizes_, offset, size))
        if (unreadable_[span.Piece]) return true;
    return false;
}

bool FileReader::Rebuild(size_t piece, int64_t offset, int64_t length) {
    const Outcome rebuilt =
        ReadRebuilt(rebuildConnections_, pieces_, parity_, piece, offset, length, buffer_.data(),
                    rebuildTries_, unreadable_);
    if (rebuilt.Ok()) return true;
    failure_ += " (" + OutcomeText(rebuilt) + ")";
    return false;
}

bool FileReader::Fill(size_t piece, int64_t offset, int64_t length) {
    buffer_.resize(static_cast<size_t>(length));
    const bool read = !unreadable_[piece] && stream_->MoveTo(piece, offset) &&
                      stream_->Read(buffer_.data(), length);
    if (!read && !unreadable_[piece]) failure_ = stream_->Failure();
    // A piece its server did not give stays lost for this reader: its server is not waited
    // for again.
    if (!read && !parity_.empty()) unreadable_[piece] = true;
    if (!read && (parity_.empty() || !Rebuild(piece, offset, length))) {
        buffer_.clear();
        return false;
    }
    if (!verifier_.Add(piece, offset, buffer_.data(), length)) {
        failure_ = verifier_.Failure();
        buffer_.clear();
        return false;
    }
    bufferStart_ = starts_[piece] + offset;
    return true;
}

int64_t FileReader::ReadHere(char* out, int64_t offset, int64_t size) {
    int64_t done = 0;
    for (const PieceSpan& span : MapRange(sizes_, offset, size)) {
        int64_t at = starts_[span.Piece] + span.Offset;
        const int64_t end = at + span.Length;
        while (at < end) {
            const int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(buffer_.size());
            if (at < bufferStart_ || at >= bufferEnd) {
                const int64_t inPiece = at - starts_[span.Piece];
                const int64_t wanted = std::max(end - at, kRandomChunk);
                const int64_t rounded = (wanted + kRandomChunk - 1) / kRandomChunk * kRandomChunk;
                const int64_t length =
                    std::min({rounded, kFillLimit, sizes_[span.Piece] - inPiece});
                if (!Fill(span.Piece, inPiece, length)) return -1;
                continue;
            }
            const int64_t n = std::min(end, bufferEnd) - at;
            std::memcpy(out + done, buffer_.data() + (at - bufferStart_), static_cast<size_t>(n));
            done += n;
            at += n;
        }
    }
    return done;
}

}  // namespace tessra
