#pragma once

// Which names in the piece folder of a server account belong to the disk's pieces: the one answer
// that the cleaner, the window's warnings and the naming of new pieces share.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/disk.h"

namespace tessra {

// The name of a piece: the file's name (base), its account's place in the account order and
// the attempt, then ".ZIB"; a base too long for that is cut so that the name fits a folder
// entry (the disk record keeps the whole name).
std::string PieceName(const std::string& base, size_t position, int attempt);

// What the disk's pieces, parity pieces too, take on the server account of account, through
// any of the disk's records of that server account.
using DiskHoldings = PieceIndex::Holdings;
DiskHoldings HoldingsOn(const ZIBDISK& disk, const ZIB& account);

// The base of a sealed file's piece names, in place of its name: drawn from its random seal id,
// so that it says nothing of the file's name, folder or extension, and no two files share it.
std::string SealedPieceBase(std::string_view sealId);

// How many entries a listing of the piece folder of account may hold: what the disk keeps
// there, twice over (other disks may share the account), and the usual allowance beside it.
size_t ListingAllowance(const ZIBDISK& disk, const ZIB& account);
size_t ListingAllowance(size_t pieces);

class DiskPieceNames {
  public:
    // The names that pieces of the disk, parity pieces too, use on the server account of
    // account, through any of the disk's records of that server account, and the name of the
    // disk's copy where the disk makes copies. Asked of the disk's piece index as it is at
    // each question, so a piece recorded meanwhile counts too.
    DiskPieceNames(const ZIBDISK& disk, const ZIB& account);

    // Compared without case: a server that ignores case holds one file for both names.
    bool Contains(const std::string& name) const;
    // Whether the disk keeps a piece there and listed (names in lower case) holds every one.
    bool AllPiecesIn(const std::set<std::string>& listed) const;
    bool NoPieces() const { return Count() == 0; }
    size_t Count() const;

  private:
    const ZIBDISK& disk_;
    std::vector<int32_t> records_;  // the disk's records of the server account
    bool copies_ = false;
};

}  // namespace tessra
