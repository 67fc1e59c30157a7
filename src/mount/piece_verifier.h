#pragma once

// Checks the pieces of a file that are read whole, in order, against their recorded hashes:
// it is given the bytes as they are read and judges a piece once its last byte has come. A
// piece found changed stays refused: the kernel asks again for a part of what failed, and a
// part alone would pass.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/sha256.h"
#include "storage/pieces.h"

namespace tessra {

class PieceVerifier {
  public:
    explicit PieceVerifier(const std::vector<PieceCopy>& pieces)
        : pieces_(pieces), refused_(pieces.size()) {}

    // length bytes of the piece from offset. A piece is hashed from its start on for as long
    // as its bytes come in order; false, with Failure(), once it is whole and differs.
    bool Add(size_t piece, int64_t offset, const char* bytes, int64_t length);
    const std::string& Failure() const { return failure_; }
    // From any thread.
    bool Refused(size_t piece);

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    void Drop();

    const std::vector<PieceCopy>& pieces_;
    size_t piece_ = kNone;  // the piece being hashed
    int64_t next_ = 0;      // where its bytes go on
    Sha256Hasher hash_;
    std::string failure_;
    std::mutex refusedMutex_;  // Refused is asked while another thread adds
    std::vector<bool> refused_;
};

}  // namespace tessra
