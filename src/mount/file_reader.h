#pragma once

// Reads a disk file at any offset from its pieces, with range reads (REST) on connections
// taken from a shelf. A read that does not follow the last one fetches a little more than it
// asks for; once reads follow each other, a read-ahead thread fetches the next bytes while
// the reads take them out.
//
// A piece read whole, in order, is checked against its hash. A file with parity pieces reads
// what a piece's server does not give from the same range of the others and the parity, and
// goes to its server no more once it failed.
//
// Memory: an open file holds at most kFillLimit bytes fetched by its reads and, while it is
// read in order, ReadAhead::kCapacity bytes of read-ahead (and two threads): 5 MiB, whatever
// the amount read. In all: 5 MiB for every file open for reading at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/connection_pool.h"
#include "mount/connection_shelf.h"
#include "mount/piece_stream.h"
#include "mount/piece_verifier.h"
#include "mount/read_ahead.h"
#include "storage/piece_io.h"
#include "storage/pieces.h"

namespace tessra {

class FileReader {
  public:
    // parity: the parity pieces in shard order; timeout: of the reads that rebuild.
    FileReader(ConnectionShelf& shelf, std::vector<PieceCopy> pieces,
               std::vector<PieceCopy> parity = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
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
    // Reads without read-ahead, through the buffer.
    int64_t ReadHere(char* out, int64_t offset, int64_t size);
    // Fetches bytes of one piece from offset into the buffer; false with failure_ set.
    bool Fill(size_t piece, int64_t offset, int64_t length);
    // The same bytes rebuilt from the other pieces and the parity.
    bool Rebuild(size_t piece, int64_t offset, int64_t length);
    bool AnyLost(int64_t offset, int64_t size) const;
    // Read-ahead from offset on, starting with what the buffer holds from there.
    void StartAhead(int64_t offset);
    void StopAhead();

    ConnectionShelf& shelf_;
    const std::vector<PieceCopy> pieces_;
    const std::vector<PieceCopy> parity_;
    ConnectionPool rebuildConnections_;
    PlainRetries rebuildTries_;
    std::vector<bool> unreadable_;  // data pieces, then parity pieces
    std::vector<int64_t> sizes_;
    std::vector<int64_t> starts_;
    int64_t fileSize_ = 0;
    std::unique_ptr<PieceStream> stream_;  // the read-ahead's while it runs
    PieceVerifier verifier_;
    std::vector<char> buffer_;  // file bytes from bufferStart_
    int64_t bufferStart_ = 0;
    int64_t lastEnd_ = -1;  // where the previous read ended
    std::string failure_;
    // Last: it ends (and hands the stream back) before the pieces it reads go.
    std::unique_ptr<ReadAhead> ahead_;
};

}  // namespace tessra
