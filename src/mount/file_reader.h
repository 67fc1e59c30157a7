#pragma once

// Reads a disk file at any offset from its pieces, on connections of the mount's pool. A read
// that does not follow the last one fetches a little more than it asks for; reads that follow
// each other take their bytes from one open transfer of the piece, which waits for the next
// read on a connection lent to the pool meanwhile (see PieceReadStream). No thread of its own:
// the reads do the work, and a closed file leaves none behind.
//
// A piece read whole, in order, is checked against its hash. A file with parity pieces reads
// what a piece's server does not give from the same range of the others and the parity, and
// goes to its server no more once it failed.
//
// Memory: an open file holds at most kFillLimit bytes fetched by its reads, whatever the
// amount read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/connection_pool.h"
#include "mount/piece_map.h"
#include "storage/piece_io.h"
#include "storage/pieces.h"

namespace tessra {

class FileReader {
  public:
    // parity: the parity pieces in shard order.
    FileReader(ConnectionPool& connections, std::vector<PieceCopy> pieces,
               std::vector<PieceCopy> parity = {});
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Up to size bytes from offset into out (fewer only at the end of the file); -EIO when a
    // server fails or a piece is not what was recorded, with the reason in Failure(). One
    // caller at a time.
    int64_t Read(char* out, int64_t offset, int64_t size);
    const std::string& Failure() const { return failure_; }

    // A read that does not follow the last one fetches this much at least (rounded up to it).
    static constexpr int64_t kRandomChunk = 64 << 10;
    // The most that such a read fetches at once.
    static constexpr int64_t kFillLimit = 1 << 20;

  private:
    // The spans' bytes into out, one after the other; false with failure_ set.
    bool ReadSpans(char* out, const std::vector<PieceSpan>& spans);
    // A read a little beyond the last one reads the bytes between into the buffer on the
    // way; false with failure_ set.
    bool SkipTo(int64_t offset);
    // The span's bytes into out; false with failure_ set.
    bool ReadSpan(char* out, const PieceSpan& span);
    // length bytes of the piece from offset, from the open transfer (one opened there);
    // false with failure_ set, the transfer ended.
    bool Pull(char* out, size_t piece, int64_t offset, int64_t length);
    // Fetches bytes of one piece from offset into the buffer; false with failure_ set.
    bool Fill(size_t piece, int64_t offset, int64_t length);
    // The same bytes rebuilt from the other pieces and the parity.
    bool Rebuild(size_t piece, int64_t offset, int64_t length, char* out);

    ConnectionPool& connections_;
    const std::vector<PieceCopy> pieces_;
    const std::vector<PieceCopy> parity_;
    PlainRetries tries_;
    std::vector<bool> unreadable_;  // data pieces, then parity pieces
    std::vector<bool> refused_;     // data pieces found changed: the kernel asks again for a
                                    // part of what failed, and a part alone would pass
    std::vector<int64_t> sizes_;
    std::vector<int64_t> starts_;
    int64_t fileSize_ = 0;
    std::unique_ptr<PieceReadStream> stream_;
    size_t streamPiece_ = 0;
    std::vector<char> buffer_;  // file bytes from bufferStart_
    int64_t bufferStart_ = 0;
    int64_t next_ = -1;  // where the last byte given was followed
    std::string failure_;
};

}  // namespace tessra
