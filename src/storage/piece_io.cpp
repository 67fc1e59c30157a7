/*
 * Moves the bytes of pieces over leased connections, trying again while a RetryGate allows.
 * ReadPiece and WritePiece run the same round: look for a cancel, connect the lease, enter the
 * piece folder, transfer, then decide from the connection's last outcome whether another round is
 * worth it. PieceReadStream spreads one download over many Read calls, with position_, lease_ and
 * reading_ saying where it stands. ReadRebuilt sits on top of ReadPiece and turns ranges of other
 * pieces into the range of a lost one.
 */
#include "storage/piece_io.h"

#include <algorithm>
#include <ostream>
#include <thread>

#include "ftp/connection_pool.h"
#include "ftp/ftp_controler.h"
#include "ftp/server_account.h"
#include "model/sha256.h"
#include "storage/erasure.h"

namespace tessra {
namespace {

// Writes into a block of memory, and no further.
class MemoryBuffer : public std::streambuf {
  public:
    MemoryBuffer(char* begin, int64_t size) { setp(begin, begin + size); }
};

Outcome Damaged(std::string words) {
    return Outcome::Failed(Fault::Damaged, Operation::Download, std::move(words));
}

}  // namespace

bool PlainRetries::WaitBeforeRetry(int attempt, std::chrono::milliseconds timeLeft) {
    // Doubles from 500 ms: attempts 0, 1 and 2 wait 500, 1000 and 2000 ms, each cut to timeLeft.
    // It is slept in short steps so that a Cancel from another thread ends the wait within about
    // 50 ms.
    auto pause = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(500) * (1 << attempt), timeLeft);
    constexpr auto kStep = std::chrono::milliseconds(50);
    for (; pause > std::chrono::milliseconds(0) && !cancelled_; pause -= kStep)
        std::this_thread::sleep_for(std::min(pause, kStep));
    return !cancelled_;
}

PieceRead ReadPiece(ConnectionPool& connections, const PieceCopy& piece, PieceRange range,
                    std::ostream& sink, RetryGate& gate, size_t slot, TransferProgress* progress) {
    PieceRead read;
    // Offsets outside the piece are clamped and the length is cut to what is left: of a 100-byte
    // piece, offset 30 with length -1 or 90 wants 70 bytes, and offset 150 wants none.
    const int64_t begin = std::clamp<int64_t>(range.Offset, 0, piece.Size);
    const int64_t wanted =
        range.Length < 0 ? piece.Size - begin : std::min(range.Length, piece.Size - begin);
    // Only a whole piece can be held against its hash.
    const bool hashed = begin == 0 && wanted == piece.Size && !piece.Sha256.empty();
    if (!piece.AccountKnown) {
        read.Result = Outcome::Failed(Fault::Unreachable, Operation::Connect, "계정없음");
        return read;
    }
    // The slot's connection for this read alone; the account may allow fewer than one a slot.
    ConnectionLease lease = connections.Use(piece.Account, slot);
    // Outside the loop, because a resumed read must go on with the hash of the bytes that earlier
    // attempts already put in the sink.
    Sha256Pipe hashing;
    for (int attempt = 0;; ++attempt) {
        if (gate.Cancelled()) {
            read.Result = Outcome::Failed(Fault::Cancelled, Operation::Download, "");
            return read;
        }
        int64_t received = 0;
        bool done = lease.Connect() == 0;
        // A refused connection may have moved the lease to another of the account's.
        FTPCONTROLER& ftp = *lease;
        {
            ProgressScope told(ftp, progress);
            done = done && EnterPieceFolder(ftp) == 0 &&
                   ftp.Download(sink, piece.Name, hashed ? &hashing : nullptr, begin + read.Bytes,
                                wanted - read.Bytes, received) == 0;
        }
        // Counted even when the transfer failed, since those bytes are in the sink: if 300 of 1000
        // arrived, the next attempt asks for 700 from begin + 300.
        read.Bytes += received;
        read.Result = ftp.Last();
        // Having all the bytes is enough, even if the transfer then ended in an error. One that
        // ended well but short also leaves the loop, to become Damaged below.
        if (done || read.Bytes == wanted) break;
        if (!read.Result.MayPass() || attempt == RetryGate::kRetries ||
            !gate.WaitBeforeRetry(attempt, ftp.TimeLeft()))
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

// Each call of Open gives a reader with its own at, starting from 0, so a retried store sends the
// block from its first byte. Ten bytes read 4 at a time come as 4, 4, 2 and then 0.
PieceSource PieceSource::Memory(const std::string& bytes) {
    PieceSource source;
    source.Open = [&bytes] {
        return [&bytes, at = size_t{0}](char* buffer, int64_t size) mutable {
            const size_t part = std::min(bytes.size() - at, static_cast<size_t>(size));
            std::copy_n(bytes.data() + at, part, buffer);
            at += part;
            return static_cast<int64_t>(part);
        };
    };
    return source;
}

PieceWrite WritePiece(ConnectionLease& lease, const std::string& name, const PieceSource& source,
                      int64_t limit, RetryGate& gate, TransferProgress* progress) {
    PieceWrite write;
    for (int attempt = 0;; ++attempt) {
        if (gate.Cancelled()) {
            write.Result = Outcome::Failed(Fault::Cancelled, Operation::Upload, "");
            return write;
        }
        const bool connected = lease.Connect() == 0;
        // A refused connection may have moved the lease to another of the account's.
        FTPCONTROLER& ftp = *lease;
        // Reset in each round, so that a failed connection or folder change reads as unknown and
        // not as the count of the round before.
        write.Kept = -1;
        if (connected && EnterPieceFolder(ftp) == 0) {
            ProgressScope told(ftp, progress);
            if (source.Open)
                ftp.Upload(source.Open(), limit, name, write.Kept);
            else if (source.From)
                ftp.Upload(source.From, source.Offset, limit, name, write.Kept, source.End,
                           source.Watch);
            else
                ftp.Upload(source.LocalPath, source.Offset, limit, name, write.Kept, source.End,
                           source.Watch);
        }
        write.Result = ftp.Last();
        write.Sha256 = write.Kept > 0 ? ftp.KeptSha256 : "";
        // What the server kept is the piece. A connection gone before the server could tell is
        // worth another try; a silent server, whose time-out is spent, is not.
        const Fault kind = write.Result.Kind;
        // Another round needs time left and nothing known of what was kept; even a Kept of 0 is an
        // answer from the server. Besides faults that may pass, a connection that was made and
        // then dropped qualifies.
        const bool again =
            write.Kept < 0 && kind != Fault::TimedOut && kind != Fault::Cancelled &&
            ftp.TimeLeft() > std::chrono::milliseconds(0) &&
            (write.Result.MayPass() || (connected && !write.Result.Ok() && !ftp.IsConnected()));
        if (!again || attempt == RetryGate::kRetries) return write;
        // Clears what the failed store may have left under the name. write.Result is already
        // taken, so the outcome of this delete does not replace it.
        if (ftp.IsConnected()) ftp.DeleteFile(name);
        if (!gate.WaitBeforeRetry(attempt, ftp.TimeLeft())) {
            write.Result = Outcome::Failed(Fault::Cancelled, Operation::Upload, "");
            return write;
        }
    }
}

// hashed_ is computed from position_, which must stay declared before it, as members are
// initialised in order of declaration.
PieceReadStream::PieceReadStream(ConnectionPool& connections, const PieceCopy& piece,
                                 int64_t offset, RetryGate& gate)
    : connections_(connections),
      piece_(piece),
      gate_(gate),
      position_(std::clamp<int64_t>(offset, 0, piece.Size)),
      hashed_(position_ == 0 && !piece.Sha256.empty()) {}

PieceReadStream::~PieceReadStream() {
    End();
}

// Acts only after a Pause with a transfer open. When the pool has given the connection away,
// lease_ stays empty and Begin asks for the range again from position_.
void PieceReadStream::TakeBack() {
    if (lease_ || !reading_) return;
    if (std::optional<ConnectionLease> back = connections_.Reclaim(lent_))
        lease_.emplace(std::move(*back));
}

// Takes a lent connection back first: its transfer is still open and has to be ended before the
// lease is let go.
void PieceReadStream::End() {
    TakeBack();
    if (lease_ && reading_) (*lease_)->EndRead();
    reading_ = false;
    lease_.reset();
}

void PieceReadStream::Pause() {
    if (lease_) lent_ = std::move(*lease_).Lend();
    lease_.reset();
}

bool PieceReadStream::Begin() {
    TakeBack();
    if (lease_ && reading_) return true;
    reading_ = false;
    if (!lease_) lease_.emplace(connections_.UseAny(piece_.Account));
    // lease_ stays set on failure too, because Read then takes the outcome and the time left from
    // its connection.
    if (lease_->Connect() != 0) return false;
    // A refused connection may have moved the lease to another of the account's.
    FTPCONTROLER& ftp = **lease_;
    reading_ = EnterPieceFolder(ftp) == 0 && ftp.BeginRead(piece_.Name, position_) == 0;
    return reading_;
}

PieceRead PieceReadStream::Read(char* out, int64_t length) {
    PieceRead read;
    if (!piece_.AccountKnown) {
        read.Result = Outcome::Failed(Fault::Unreachable, Operation::Connect, "계정없음");
        return read;
    }
    length = std::min(length, piece_.Size - position_);
    for (int attempt = 0; read.Bytes < length;) {
        if (gate_.Cancelled()) {
            read.Result = Outcome::Failed(Fault::Cancelled, Operation::Download, "");
            return read;
        }
        // Tells a transfer begun in this round from one carried over: the latter may just have
        // been cut, while a fresh one that brings nothing shows that the piece has no more.
        const bool fresh = !reading_;
        const bool begun = Begin();
        FTPCONTROLER& ftp = **lease_;
        // A failure loses what it read of this part: it is asked for again from position_.
        const int64_t got = begun ? ftp.ReadSome(out + read.Bytes, length - read.Bytes) : -1;
        if (got >= 0) {
            if (hashed_) hash_.Update(out + read.Bytes, static_cast<size_t>(got));
            read.Bytes += got;
            position_ += got;
            if (read.Bytes == length) break;
            // The data ended early: a cut transfer, asked for again from there, or the
            // piece's end when a transfer begun there brings nothing.
            End();
            if (fresh && got == 0) {
                read.Result = Damaged(piece_.Name + " 조각을 모두 받지 못했습니다");
                return read;
            }
            // Spends no attempt; the loop still ends, as each fresh transfer brings bytes, fails
            // or returns above.
            continue;
        }
        read.Result = ftp.Last();
        reading_ = false;
        if (!read.Result.MayPass() || attempt == RetryGate::kRetries ||
            !gate_.WaitBeforeRetry(attempt++, ftp.TimeLeft()))
            return read;
    }
    read.Result = Outcome::Done();
    // The hash is judged only with the last byte, so a Damaged here can come after earlier parts
    // were handed out as Done.
    if (position_ < piece_.Size) return read;
    End();
    if (hashed_ && hash_.Final() != piece_.Sha256) {
        read.Result = Damaged("조각 내용이 다릅니다");
        read.Differs = true;
    }
    return read;
}

Outcome ReadRebuilt(ConnectionPool& connections, const std::vector<PieceCopy>& data,
                    const std::vector<PieceCopy>& parity, size_t lost, int64_t offset,
                    int64_t length, char* out, RetryGate& gate, std::vector<bool>& unreadable) {
    const size_t k = data.size(), n = parity.size();
    Outcome last = Damaged("복구할 패리티 조각이 없습니다");
    if (n == 0 || lost >= k || data.empty() || unreadable.size() != k + n || length <= 0)
        return last;
    const int64_t shardSize = data.front().Size;
    const ErasureCode code(static_cast<int>(k), static_cast<int>(n));
    const auto piece = [&](size_t shard) -> const PieceCopy& {
        return shard < k ? data[shard] : parity[shard - k];
    };
    unreadable[lost] = true;
    for (;;) {
        std::vector<bool> present(k + n);
        // A parity piece whose size differs from the first data piece's is left out, while a data
        // piece may be shorter.
        for (size_t i = 0; i < k + n; ++i)
            present[i] = !unreadable[i] && (i < k || piece(i).Size == shardSize);
        const ErasureRebuild rebuild(code, present);
        if (!rebuild.Possible()) return last;
        // Past a shorter last data piece its shard reads as zeros, as the parity was made.
        std::vector<std::vector<uint8_t>> sources;
        bool allRead = true;
        for (int shard : rebuild.Sources()) {
            const PieceCopy& source = piece(static_cast<size_t>(shard));
            sources.emplace_back(static_cast<size_t>(length), 0);
            // With 200 bytes wanted from offset 900, a last piece of 1000 bytes gives 100 and its
            // other 100 stay zero; from offset 1000 on it is not read at all.
            const int64_t within = std::clamp<int64_t>(source.Size - offset, 0, length);
            if (within == 0) continue;
            MemoryBuffer memory(reinterpret_cast<char*>(sources.back().data()), within);
            std::ostream sink(&memory);
            const PieceRead read = ReadPiece(connections, source, {offset, within}, sink, gate);
            if (read.Result.Ok()) continue;
            if (read.Result.Kind == Fault::Cancelled) return read.Result;
            last = read.Result;
            // Each failed round rules out one more piece, so the outer loop ends: either the rest
            // suffices or Possible turns false. Sources already read are read again.
            unreadable[static_cast<size_t>(shard)] = true;
            allRead = false;
            break;
        }
        if (!allRead) continue;
        std::vector<const uint8_t*> in;
        for (const auto& bytes : sources) in.push_back(bytes.data());
        std::vector<std::vector<uint8_t>> rebuilt(
            rebuild.Lost().size(), std::vector<uint8_t>(static_cast<size_t>(length)));
        std::vector<uint8_t*> outs;
        for (auto& bytes : rebuilt) outs.push_back(bytes.data());
        rebuild.Run(in, outs, static_cast<size_t>(length));
        const auto place =
            std::find(rebuild.Lost().begin(), rebuild.Lost().end(), static_cast<int>(lost));
        std::copy_n(rebuilt[static_cast<size_t>(place - rebuild.Lost().begin())].begin(), length,
                    out);
        return Outcome::Done();
    }
}

}  // namespace tessra
