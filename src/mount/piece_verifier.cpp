/*
 * Hashes a piece from offset 0 as its bytes arrive and compares at its recorded size; a mismatch
 * marks it refused for good. Add belongs to one thread, while Refused may be called beside it.
 * Runs that start in mid-piece pass unhashed.
 */
#include "mount/piece_verifier.h"

namespace tessra {

void PieceVerifier::Drop() {
    if (piece_ == kNone) return;
    hash_.Final();  // starts afresh
    piece_ = kNone;
}

bool PieceVerifier::Add(size_t piece, int64_t offset, const char* bytes, int64_t length) {
    const PieceCopy& copy = pieces_[piece];
    if (offset == 0 && !copy.Sha256.empty()) {
        Drop();
        piece_ = piece;
        next_ = 0;
    } else if (piece != piece_ || offset != next_) {
        if (piece == piece_) Drop();  // a gap or a step back: the piece goes unchecked
        return true;
    }
    hash_.Update(bytes, static_cast<size_t>(length));
    next_ += length;
    if (next_ < copy.Size) return true;
    // Final below resets the hasher, so a later Drop must find nothing to finish.
    piece_ = kNone;
    if (hash_.Final() == copy.Sha256) return true;
    failure_ = ChangedPieceStatus(piece);
    std::lock_guard lock(refusedMutex_);
    refused_[piece] = true;
    return false;
}

bool PieceVerifier::Refused(size_t piece) {
    std::lock_guard lock(refusedMutex_);
    return refused_[piece];
}

}  // namespace tessra
