#pragma once

// Reads a disk file at any offset from its pieces, with range reads (REST) on connections
// taken from a shelf. Sequential reads go on over one open data connection, fetching ahead
// into a bounded buffer; a piece read whole from its start is checked against its hash.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/sha256.h"
#include "mount/connection_shelf.h"
#include "storage/pieces.h"

namespace tessra {

class FileReader {
  public:
    FileReader(ConnectionShelf& shelf, std::vector<PieceCopy> pieces);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Up to size bytes from offset into out (fewer only at the end of the file); -EIO when a
    // server fails or a piece is not what was recorded, with the reason in Failure(). One
    // caller at a time.
    int64_t Read(char* out, int64_t offset, int64_t size);
    const std::string& Failure() const { return failure_; }

    // What one reader fetches ahead of a sequential read; the buffer holds no more.
    static constexpr int64_t kAheadLimit = 1 << 20;
    // A read that does not follow the last one fetches only this much (rounded up to it).
    static constexpr int64_t kRandomChunk = 64 << 10;

  private:
    // The open transfer of one piece.
    struct Stream {
        std::unique_ptr<FTPCONTROLER> Connection;
        size_t Piece = 0;
        int64_t Position = 0;  // within the piece
        bool Hashing = false;  // it started at the piece's start: hashed as it goes
        Sha256Hasher Hash;
    };

    // Fetches bytes of one piece from offset into the buffer; false with failure_ set.
    bool Fill(size_t piece, int64_t offset, int64_t length);
    bool MoveStream(size_t piece, int64_t offset);
    bool ReadStream(char* out, int64_t length);
    void CloseStream();
    bool Fail(const std::string& reason);

    ConnectionShelf& shelf_;
    const std::vector<PieceCopy> pieces_;
    std::vector<int64_t> sizes_;
    std::vector<int64_t> starts_;
    Stream stream_;
    bool streaming_ = false;
    std::vector<char> buffer_;  // file bytes from bufferStart_
    int64_t bufferStart_ = 0;
    int64_t lastEnd_ = -1;  // where the previous read ended
    int64_t ahead_ = kRandomChunk;
    std::string failure_;
};

}  // namespace tessra
