#pragma once

// The one way a piece's bytes come back from its server: a range of it into a sink, on the
// pool's connection to its account, in the account's piece folder. A failure that may pass is
// tried again from where the bytes stopped, all waits within the pool's shared time-out; a
// whole piece is checked against its recorded size and hash as it arrives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>

#include "ftp/connection_pool.h"
#include "ftp/outcome.h"
#include "model/sha256.h"
#include "storage/pieces.h"

namespace tessra {

class TransferProgress;

// When to try again: between tries, the caller's pause and cancel.
class RetryGate {
  public:
    static constexpr int kRetries = 3;
    virtual ~RetryGate() = default;
    virtual bool Cancelled() const = 0;
    // Waits before try number attempt + 2, never beyond timeLeft; false when cancelled
    // meanwhile.
    virtual bool WaitBeforeRetry(int attempt, std::chrono::milliseconds timeLeft) = 0;
};

// Waits as a job does (0.5 s, then twice as long each time), cancelled from any thread.
class PlainRetries : public RetryGate {
  public:
    bool Cancelled() const override { return cancelled_; }
    bool WaitBeforeRetry(int attempt, std::chrono::milliseconds timeLeft) override;
    void Cancel() { cancelled_ = true; }

  private:
    std::atomic<bool> cancelled_ = false;
};

struct PieceRange {
    int64_t Offset = 0;
    int64_t Length = -1;  // to the piece's recorded end
};

struct PieceRead {
    // Damaged: fewer bytes than the range has, or (a whole piece read) not the recorded ones.
    Outcome Result;
    int64_t Bytes = 0;     // handed to the sink
    bool Differs = false;  // Damaged with every byte there: they differ from the recorded hash
};

// Reads range of piece into sink (written from its current position) on the connection of
// slot (see ConnectionPool::For); progress, when given, is told of the transfers.
PieceRead ReadPiece(ConnectionPool& connections, const PieceCopy& piece, PieceRange range,
                    std::ostream& sink, RetryGate& gate, size_t slot = 0,
                    TransferProgress* progress = nullptr);

// A piece read from an offset on as the caller takes its bytes, for readers that come back
// for more (a mount's open file): the transfer stays open between reads. As in ReadPiece,
// a failure that may pass goes on from where the bytes stopped, and bytes read from the
// piece's start to its end are checked against its hash as they come. Between reads Pause
// lends the connection to the pool, which gives it to another use only when the account
// allows no other; the range is then asked for again from where it stood.
class PieceReadStream {
  public:
    PieceReadStream(ConnectionPool& connections, const PieceCopy& piece, int64_t offset,
                    RetryGate& gate);
    ~PieceReadStream();
    PieceReadStream(const PieceReadStream&) = delete;
    PieceReadStream& operator=(const PieceReadStream&) = delete;

    // The next length bytes, all within the piece, into out. Damaged when the piece ends
    // short, or once its last byte came and, read whole, it is not the recorded one
    // (Differs); after a failure the stream is of no more use.
    PieceRead Read(char* out, int64_t length);
    int64_t Position() const { return position_; }  // within the piece
    void Pause();

  private:
    // A connection in the piece folder with the piece's transfer at position_.
    bool Begin();
    // Ends the transfer and gives the connection back.
    void End();
    // The lent connection back, unless another use took it.
    void TakeBack();

    ConnectionPool& connections_;
    const PieceCopy piece_;
    RetryGate& gate_;
    int64_t position_;
    const bool hashed_;  // read from the start
    Sha256Hasher hash_;
    std::optional<ConnectionLease> lease_;
    LentConnection lent_;
    bool reading_ = false;  // the transfer on the lease (or the lent connection) is at position_
};

// Rebuilds length bytes from offset of the data piece lost (of data, in file order) from the
// same range of other pieces and the parity pieces (in shard order), reading ranges of as
// many as the code needs. unreadable (one flag a piece, data then parity) leaves pieces out
// and is marked with those that fail on the way, so that later calls do not wait for them
// again. Done only when out holds the bytes.
Outcome ReadRebuilt(ConnectionPool& connections, const std::vector<PieceCopy>& data,
                    const std::vector<PieceCopy>& parity, size_t lost, int64_t offset,
                    int64_t length, char* out, RetryGate& gate, std::vector<bool>& unreadable);

}  // namespace tessra
