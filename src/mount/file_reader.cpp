#include "mount/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ftp/server_account.h"
#include "mount/piece_map.h"

namespace tessra {

FileReader::FileReader(ConnectionShelf& shelf, std::vector<PieceCopy> pieces)
    : shelf_(shelf), pieces_(std::move(pieces)) {
    int64_t start = 0;
    for (const PieceCopy& piece : pieces_) {
        sizes_.push_back(piece.Size);
        starts_.push_back(start);
        start += piece.Size;
    }
}

FileReader::~FileReader() {
    CloseStream();
}

bool FileReader::Fail(const std::string& reason) {
    failure_ = reason;
    CloseStream();
    buffer_.clear();
    return false;
}

void FileReader::CloseStream() {
    if (!streaming_) return;
    streaming_ = false;
    stream_.Connection->EndRead();
    shelf_.PutBack(std::move(stream_.Connection));
}

// The stream goes on where it is when it already stands at offset of the piece; else the
// piece is asked for again from offset.
bool FileReader::MoveStream(size_t piece, int64_t offset) {
    if (streaming_ && stream_.Piece == piece && stream_.Position == offset) return true;
    const PieceCopy& copy = pieces_[piece];
    if (!copy.AccountKnown) return Fail(copy.Name + ": 계정없음");
    if (streaming_ && !SameServerAccount(stream_.Connection->Account, copy.Account)) CloseStream();
    if (!streaming_) stream_.Connection = shelf_.Take(copy.Account);
    streaming_ = true;
    FTPCONTROLER& ftp = *stream_.Connection;
    if (ftp.Connect() != 0 || ftp.ChangeDirectory("/") != 0 ||
        ftp.BeginRead(copy.Name, offset) != 0)
        return Fail(copy.Name + ": " + ftp.Status);
    stream_.Piece = piece;
    stream_.Position = offset;
    stream_.Hashing = offset == 0 && !copy.Sha256.empty();
    if (stream_.Hashing) stream_.Hash = Sha256Hasher();
    return true;
}

// A piece that ends short of its recorded size, or whose bytes read whole differ from its
// hash, is damaged.
bool FileReader::ReadStream(char* out, int64_t length) {
    const PieceCopy& copy = pieces_[stream_.Piece];
    const int64_t got = stream_.Connection->ReadSome(out, length);
    if (got < 0) return Fail(copy.Name + ": " + stream_.Connection->Status);
    if (got < length) return Fail(copy.Name + ": 조각을 모두 받지 못했습니다");
    stream_.Position += got;
    if (stream_.Hashing) stream_.Hash.Update(out, static_cast<size_t>(got));
    if (stream_.Position < copy.Size) return true;
    const bool changed = stream_.Hashing && stream_.Hash.Final() != copy.Sha256;
    CloseStream();
    if (changed) return Fail(ChangedPieceStatus(stream_.Piece));
    return true;
}

bool FileReader::Fill(size_t piece, int64_t offset, int64_t length) {
    buffer_.resize(static_cast<size_t>(length));
    if (!MoveStream(piece, offset) || !ReadStream(buffer_.data(), length)) return false;
    bufferStart_ = starts_[piece] + offset;
    return true;
}

int64_t FileReader::Read(char* out, int64_t offset, int64_t size) {
    // Reads that follow each other fetch more and more ahead, up to the limit.
    ahead_ = offset == lastEnd_ ? std::min(ahead_ * 2, kAheadLimit) : kRandomChunk;
    int64_t done = 0;
    for (const PieceSpan& span : MapRange(sizes_, offset, size)) {
        int64_t at = starts_[span.Piece] + span.Offset;
        const int64_t end = at + span.Length;
        while (at < end) {
            const int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(buffer_.size());
            if (at < bufferStart_ || at >= bufferEnd) {
                const int64_t inPiece = at - starts_[span.Piece];
                const int64_t wanted = std::max(end - at, ahead_);
                const int64_t rounded = (wanted + kRandomChunk - 1) / kRandomChunk * kRandomChunk;
                if (!Fill(span.Piece, inPiece, std::min(rounded, sizes_[span.Piece] - inPiece)))
                    return -EIO;
                continue;
            }
            const int64_t n = std::min(end, bufferEnd) - at;
            std::memcpy(out + done, buffer_.data() + (at - bufferStart_), static_cast<size_t>(n));
            done += n;
            at += n;
        }
    }
    lastEnd_ = offset + done;
    return done;
}

}  // namespace tessra
