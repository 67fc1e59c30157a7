#pragma once

// Which names in the piece folder of a server account belong to the disk's pieces: the one answer
// that the cleaner, the window's warnings and the naming of new pieces share.

#include <set>
#include <string>

#include "model/disk.h"

namespace tessra {

class DiskPieceNames {
  public:
    // The names that pieces of the disk, parity pieces too, use on the server account of
    // account, through any of the disk's records of that server account.
    DiskPieceNames(const ZIBDISK& disk, const ZIB& account);

    // Compared without case: a server that ignores case holds one file for both names.
    bool Contains(const std::string& name) const;
    void Add(const std::string& name);

  private:
    std::set<std::string> lowered_;
};

}  // namespace tessra
