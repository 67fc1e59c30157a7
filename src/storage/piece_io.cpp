#include "storage/piece_io.h"

#include <algorithm>
#include <ostream>
#include <thread>

#include "ftp/connection_pool.h"
#include "ftp/ftp_controler.h"
#include "model/sha256.h"

namespace tessra {
namespace {

// Tells the connection's transfers to progress for as long as it lives.
class ProgressFor {
  public:
    ProgressFor(FTPCONTROLER& ftp, TransferProgress* progress) : ftp_(ftp), before_(ftp.Progress) {
        if (progress) ftp_.Progress = progress;
    }
    ~ProgressFor() { ftp_.Progress = before_; }
    ProgressFor(const ProgressFor&) = delete;
    ProgressFor& operator=(const ProgressFor&) = delete;

  private:
    FTPCONTROLER& ftp_;
    TransferProgress* before_;
};

Outcome Damaged(std::string words) {
    return Outcome::Failed(Fault::Damaged, Operation::Download, std::move(words));
}

}  // namespace

bool PlainRetries::WaitBeforeRetry(int attempt, std::chrono::milliseconds timeLeft) {
    auto pause = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(500) * (1 << attempt),
                                                     timeLeft);
    constexpr auto kStep = std::chrono::milliseconds(50);
    for (; pause > std::chrono::milliseconds(0) && !cancelled_; pause -= kStep)
        std::this_thread::sleep_for(std::min(pause, kStep));
    return !cancelled_;
}

PieceRead ReadPiece(ConnectionPool& connections, const PieceCopy& piece, PieceRange range,
                    std::ostream& sink, RetryGate& gate, size_t slot, TransferProgress* progress) {
    PieceRead read;
    const int64_t begin = std::clamp<int64_t>(range.Offset, 0, piece.Size);
    const int64_t wanted = range.Length < 0 ? piece.Size - begin
                                            : std::min(range.Length, piece.Size - begin);
    // Only a whole piece can be held against its hash.
    const bool hashed = begin == 0 && wanted == piece.Size && !piece.Sha256.empty();
    if (!piece.AccountKnown) {
        read.Result = Outcome::Failed(Fault::Unreachable, Operation::Connect, "계정없음");
        return read;
    }
    FTPCONTROLER& ftp = connections.For(piece.Account, slot);
    ProgressFor told(ftp, progress);
    Sha256Pipe hashing;
    for (int attempt = 0;; ++attempt) {
        if (gate.Cancelled()) {
            read.Result = Outcome::Failed(Fault::Cancelled, Operation::Download, "");
            return read;
        }
        int64_t received = 0;
        const bool done =
            ftp.Connect() == 0 && ftp.ChangeDirectory(piece.Account.PieceFolder()) == 0 &&
            ftp.Download(sink, piece.Name, hashed ? &hashing : nullptr, begin + read.Bytes,
                         wanted - read.Bytes, received) == 0;
        read.Bytes += received;
        read.Result = ftp.Last();
        if (done || read.Bytes == wanted) break;
        if (!read.Result.MayPass() || read.Result.Kind == Fault::TooManyConnections ||
            attempt == RetryGate::kRetries || !gate.WaitBeforeRetry(attempt, ftp.TimeLeft()))
            return read;
    }
    if (gate.Cancelled()) {
        read.Result = Outcome::Failed(Fault::Cancelled, Operation::Download, "");
    } else if (read.Bytes < wanted) {
        read.Result = Damaged(piece.Name + " 조각을 모두 받지 못했습니다");
    } else if (hashed && hashing.Final() != piece.Sha256) {
        read.Result = Damaged("조각 내용이 다릅니다");
        read.Differs = true;
    } else {
        read.Result = Outcome::Done();
    }
    return read;
}

}  // namespace tessra
