#pragma once

// A disk file's own bytes at any offset: those of its pieces, or for a sealed file its chunks
// opened, each read only when a read touches it. The chunk opened last is kept, so that reads
// in order smaller than a chunk fetch and open it once.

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
    // The chunk into plain_; false with failure_ set.
    bool Open(int64_t chunk);

    FileReader reader_;
    const std::unique_ptr<FileSeal> seal_;
    int64_t opened_ = -1;  // the chunk in plain_
    std::string sealed_;
    std::string plain_;
    std::string failure_;
};

}  // namespace tessra
