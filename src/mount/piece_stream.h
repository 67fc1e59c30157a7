#pragma once

// The open transfer of a file's pieces, one at a time, on a connection taken from a shelf:
// range reads (REST) that go on where the last one ended without asking again.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mount/connection_shelf.h"
#include "storage/pieces.h"

namespace tessra {

class PieceStream {
  public:
    PieceStream(ConnectionShelf& shelf, const std::vector<PieceCopy>& pieces)
        : shelf_(shelf), pieces_(pieces) {}
    ~PieceStream() { Close(); }
    PieceStream(const PieceStream&) = delete;
    PieceStream& operator=(const PieceStream&) = delete;

    // Stands at offset within the piece: goes on there, or asks for the piece from offset.
    // False, with Failure(), when the server fails.
    bool MoveTo(size_t piece, int64_t offset);
    // The next length bytes, all within the piece; false, with Failure(), when the server
    // fails or the piece ends short.
    bool Read(char* out, int64_t length);
    // Ends the transfer; the connection goes back to the shelf. After a cut it is dropped
    // instead, without waiting on a server that may have stopped answering.
    void Close();
    // From another thread: cuts the data connection, so that a Read waiting on it ends (in
    // a failure). A transfer begun after the call is not cut.
    void Cut();
    const std::string& Failure() const { return failure_; }

  private:
    bool Fail(const std::string& reason);
    bool WasCut();

    ConnectionShelf& shelf_;
    const std::vector<PieceCopy>& pieces_;
    std::mutex connectionMutex_;                // guards connection_ and cut_ against Cut
    std::unique_ptr<FTPCONTROLER> connection_;  // set while a piece is being read
    bool cut_ = false;
    size_t piece_ = 0;
    int64_t position_ = 0;  // within the piece
    std::string failure_;
};

}  // namespace tessra
