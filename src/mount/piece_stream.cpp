/*
 * Reads pieces from their FTP servers over one connection at a time: MoveTo takes a connection
 * from the shelf and opens the transfer, Read advances it and Close hands it back. Read uses the
 * connection untested, so a MoveTo must have succeeded just before it. Cut, from another thread,
 * only marks and cancels; the reading thread does the closing.
 */
#include "mount/piece_stream.h"

#include <utility>

#include "ftp/server_account.h"

namespace tessra {

bool PieceStream::Fail(const std::string& reason) {
    failure_ = reason;
    Close();
    return false;
}

void PieceStream::Close() {
    // The connection leaves the member under the lock but is ended outside it, so a Cut meanwhile
    // does not wait on the server and finds nothing to cancel.
    std::unique_ptr<FTPCONTROLER> connection;
    bool cut;
    {
        std::lock_guard lock(connectionMutex_);
        connection = std::move(connection_);
        cut = std::exchange(cut_, false);
    }
    if (!connection) return;
    if (cut)
        connection->DisConnect();
    else
        connection->EndRead();
    shelf_.PutBack(std::move(connection));
}

bool PieceStream::WasCut() {
    std::lock_guard lock(connectionMutex_);
    return cut_;
}

void PieceStream::Cut() {
    std::lock_guard lock(connectionMutex_);
    if (!connection_) return;
    connection_->RequestCancel();
    cut_ = true;
}

bool PieceStream::MoveTo(size_t piece, int64_t offset) {
    if (WasCut()) Close();
    if (connection_ && piece_ == piece && position_ == offset) return true;
    const PieceCopy& copy = pieces_[piece];
    if (!copy.AccountKnown) return Fail(copy.Name + ": 계정없음");
    // A connection to the same account is kept for a jump or the next piece; only the transfer is
    // asked for anew.
    if (connection_ && !SameServerAccount(connection_->Account, copy.Account)) Close();
    if (!connection_) {
        std::unique_ptr<FTPCONTROLER> taken = shelf_.Take(copy.Account);
        std::lock_guard lock(connectionMutex_);
        connection_ = std::move(taken);
    }
    FTPCONTROLER& ftp = *connection_;
    if (ftp.Connect() != 0 || EnterPieceFolder(ftp) != 0 || ftp.BeginRead(copy.Name, offset) != 0)
        return Fail(copy.Name + ": " + ftp.Status());
    piece_ = piece;
    position_ = offset;
    return true;
}

// A piece that ends short of its recorded size is damaged.
bool PieceStream::Read(char* out, int64_t length) {
    const PieceCopy& copy = pieces_[piece_];
    const int64_t got = connection_->ReadSome(out, length);
    if (got < 0) return Fail(copy.Name + ": " + connection_->Status());
    if (got < length) return Fail(copy.Name + ": 조각을 모두 받지 못했습니다");
    position_ += got;
    // At the piece's last byte the connection goes back at once, not at the next MoveTo.
    if (position_ >= copy.Size) Close();
    return true;
}

}  // namespace tessra
