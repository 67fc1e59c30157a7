/*
 * Collects, at construction, the lowercased names that the disk's data and parity pieces use on
 * one server account, plus the name of the disk file's copy. Contains answers from that set
 * without going back to the disk, so a name given out later is known only after Add.
 */
#include "storage/piece_names.h"

#include <vector>

#include "ftp/server_account.h"
#include "model/text.h"
#include "storage/recovery.h"

namespace tessra {

DiskPieceNames::DiskPieceNames(const ZIBDISK& disk, const ZIB& account) {
    std::vector<ZIB> accounts;
    {
        auto lock = disk.Lock();
        for (int32_t i = 0; i < disk.ServerCount(); ++i) accounts.push_back(*disk.GetZib(i));
    }
    // The copy of the disk file is the disk's own, like its pieces.
    Add(kCopyName);
    // Name look-ups happen without the disk lock.
    std::vector<bool> same(accounts.size());
    for (size_t i = 0; i < accounts.size(); ++i) same[i] = SameServerAccount(accounts[i], account);
    auto lock = disk.Lock();
    // The disk may have gained servers between the two locks, so an index can lie past the end of
    // same; such pieces are left out, like those with a negative index.
    auto onAccount = [&same](int32_t zibIndex) {
        return zibIndex >= 0 && static_cast<size_t>(zibIndex) < same.size() && same[zibIndex];
    };
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE& file = *disk.GetUniteFile(i);
        for (const auto& piece : file.Zibs)
            if (onAccount(piece->ZibIndex)) Add(piece->Name());
        for (const ParityPiece& piece : file.Parity())
            if (onAccount(piece.ZibIndex)) Add(piece.Name);
    }
}

bool DiskPieceNames::Contains(const std::string& name) const {
    return lowered_.count(AsciiLower(name)) > 0;
}

void DiskPieceNames::Add(const std::string& name) {
    lowered_.insert(AsciiLower(name));
}

}  // namespace tessra
