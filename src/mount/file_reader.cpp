#include "mount/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessra {

FileReader::FileReader(ConnectionPool& connections, std::vector<PieceCopy> pieces,
                       std::vector<PieceCopy> parity)
    : connections_(connections),
      pieces_(std::move(pieces)),
      parity_(std::move(parity)),
      unreadable_(pieces_.size() + parity_.size(), false),
      refused_(pieces_.size(), false) {
    for (const PieceCopy& piece : pieces_) {
        sizes_.push_back(piece.Size);
        starts_.push_back(fileSize_);
        fileSize_ += piece.Size;
    }
}

int64_t FileReader::Read(char* out, int64_t offset, int64_t size) {
    size = std::min(size, fileSize_ - offset);
    if (size <= 0) return 0;
    const std::vector<PieceSpan> spans = MapRange(sizes_, offset, size);
    for (const PieceSpan& span : spans) {
        if (!refused_[span.Piece]) continue;
        failure_ = ChangedPieceStatus(span.Piece);
        return -EIO;
    }
    // The pool outlives every read: the time-out counts from this one's start.
    connections_.StartAfresh();
    const bool read = SkipTo(offset) && ReadSpans(out, spans);
    // Until the next read, the connection may serve another file of an account that
    // allows no more.
    if (stream_) stream_->Pause();
    return read ? size : -EIO;
}

bool FileReader::ReadSpans(char* out, const std::vector<PieceSpan>& spans) {
    for (const PieceSpan& span : spans) {
        if (!ReadSpan(out, span)) return false;
        out += span.Length;
    }
    return true;
}

// The kernel sends reads that follow each other at once, and they may come in another order:
// the transfer goes on over a short gap, its bytes kept for the read that asks for them.
bool FileReader::SkipTo(int64_t offset) {
    if (next_ < 0 || offset <= next_ || offset - next_ > kFillLimit) return true;
    const int64_t from = next_;
    std::vector<char> gap(static_cast<size_t>(offset - from));
    if (!ReadSpans(gap.data(), MapRange(sizes_, from, offset - from))) return false;
    buffer_ = std::move(gap);
    bufferStart_ = from;
    return true;
}

bool FileReader::ReadSpan(char* out, const PieceSpan& span) {
    const size_t piece = span.Piece;
    const int64_t end = span.Offset + span.Length;
    for (int64_t at = span.Offset; at < end;) {
        char* into = out + (at - span.Offset);
        const int64_t fileAt = starts_[piece] + at;
        const int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(buffer_.size());
        if (fileAt >= bufferStart_ && fileAt < bufferEnd) {
            const int64_t n = std::min(end - at, bufferEnd - fileAt);
            std::memcpy(into, buffer_.data() + (fileAt - bufferStart_), static_cast<size_t>(n));
            at += n;
            next_ = fileAt + n;
            continue;
        }
        const bool streaming = stream_ && streamPiece_ == piece && stream_->Position() == at;
        if (!unreadable_[piece] && (streaming || fileAt == next_)) {
            if (Pull(into, piece, at, end - at)) {
                next_ = starts_[piece] + end;
                return true;
            }
            if (refused_[piece] || parity_.empty()) return false;
        }
        const int64_t wanted = std::max(end - at, kRandomChunk);
        const int64_t rounded = (wanted + kRandomChunk - 1) / kRandomChunk * kRandomChunk;
        if (!Fill(piece, at, std::min({rounded, kFillLimit, sizes_[piece] - at}))) return false;
    }
    return true;
}

bool FileReader::Pull(char* out, size_t piece, int64_t offset, int64_t length) {
    if (!stream_ || streamPiece_ != piece || stream_->Position() != offset) {
        stream_.reset();  // its connection first: the account may allow no other
        stream_ = std::make_unique<PieceReadStream>(connections_, pieces_[piece], offset, tries_);
        streamPiece_ = piece;
    }
    const PieceRead read = stream_->Read(out, length);
    if (read.Result.Ok()) {
        if (stream_->Position() == sizes_[piece]) stream_.reset();
        return true;
    }
    stream_.reset();
    if (read.Differs) {
        refused_[piece] = true;
        failure_ = ChangedPieceStatus(piece);
        return false;
    }
    failure_ = pieces_[piece].Name + ": " + OutcomeText(read.Result);
    // A piece its server did not give stays lost for this reader: its server is not waited
    // for again.
    if (!parity_.empty()) unreadable_[piece] = true;
    return false;
}

bool FileReader::Fill(size_t piece, int64_t offset, int64_t length) {
    buffer_.resize(static_cast<size_t>(length));
    const bool read = !unreadable_[piece] && Pull(buffer_.data(), piece, offset, length);
    if (!read &&
        (refused_[piece] || parity_.empty() || !Rebuild(piece, offset, length, buffer_.data()))) {
        buffer_.clear();
        return false;
    }
    bufferStart_ = starts_[piece] + offset;
    return true;
}

bool FileReader::Rebuild(size_t piece, int64_t offset, int64_t length, char* out) {
    // The failed server used up the time-out; the others get one of their own.
    connections_.StartAfresh();
    const Outcome rebuilt = ReadRebuilt(connections_, pieces_, parity_, piece, offset, length, out,
                                        tries_, unreadable_);
    if (rebuilt.Ok()) return true;
    failure_ += " (" + OutcomeText(rebuilt) + ")";
    return false;
}

}  // namespace tessra
