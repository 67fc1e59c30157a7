#pragma once

// The one way a piece's bytes go to its server and come back: on a pool's connection to its
// account, in the account's piece folder. A failure that may pass is tried again (a read from
// where the bytes stopped, a store from the piece's start), all waits within the pool's shared
// time-out; a whole piece read is checked against its recorded size and hash as it arrives, a
// store's kept size is asked of the server and the hash of what it kept taken as it went.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "ftp/connection_pool.h"
#include "ftp/outcome.h"
#include "model/sha256.h"
#include "storage/pieces.h"

namespace tessra {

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

// Where a stored piece's bytes come from, from its start again for each try: a range of a
// local file from Offset (handed out by End when given; Watch is told of each chunk read), of
// the bytes From gives in place of the file's own when given (a sealed file's), or the stream
// Open makes.
struct PieceSource {
    std::string LocalPath;
    int64_t Offset = 0;
    MovableEnd* End = nullptr;
    FTPCONTROLER::ReadWatch Watch = nullptr;
    std::function<FTPCONTROLER::UploadSource()> Open = nullptr;
    FTPCONTROLER::SourceFrom From = nullptr;

    // The bytes of a block of memory that outlives the store.
    static PieceSource Memory(const std::string& bytes);
};

struct PieceWrite {
    // As the store ended: NoRoom when the account is full at what it kept, Transient with
    // bytes kept when the connection went part of the way.
    Outcome Result;
    int64_t Kept = -1;   // the size the server gives the piece afterwards; -1 when unknown
    std::string Sha256;  // of the bytes kept; empty when none or unknown
};

// Stores at most limit bytes (-1: all) of source as name in the piece folder of the lease's
// account, on the lease, logging in when it is not. A failure that may pass and leaves nothing
// known kept is tried again from the piece's start; progress, when given, is told of the
// transfers.
PieceWrite WritePiece(ConnectionLease& lease, const std::string& name, const PieceSource& source,
                      int64_t limit, RetryGate& gate, TransferProgress* progress = nullptr);

}  // namespace tessra
