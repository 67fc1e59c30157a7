#pragma once

// A disk file's own bytes at any offset: those of its pieces, or for a sealed file its chunks
// opened, only those a read touches, fetched in one read. The chunk opened last is kept, so
// that reads in order smaller than a chunk fetch and open it once.

#include <cstdint>
#include <memory>
#include <string>

#include "mount/file_reader.h"
#include "storage/seal.h"

namespace tessra {

class PlainReader {
  public:
    // seal: null for a file stored in the clear.
    PlainReader(ConnectionPool& connections, ShardPieces shards, std::unique_ptr<FileSeal> seal);

    // Up to size plain bytes from offset into out (fewer only at the end); -EIO with the reason
    // in Failure() when a server fails, a piece is not what was recorded or a chunk does not
    // open. One caller at a time.
    int64_t Read(char* out, int64_t offset, int64_t size);
    const std::string& Failure() const;

  private:
    // The plain bytes [from, to) of chunk, the one in plain_, into out, which begins at offset.
    void Copy(char* out, int64_t offset, int64_t chunk, int64_t from, int64_t to) const;

    FileReader reader_;
    const std::unique_ptr<FileSeal> seal_;
    int64_t opened_ = -1;  // the chunk in plain_
    std::string sealed_;   // the chunks of a read
    std::string plain_;    // the chunk opened last
    std::string failure_;
};

}  // namespace tessra
