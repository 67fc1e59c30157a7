#include "storage/piece_names.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "ftp/ftp_controler.h"
#include "ftp/listing.h"
#include "ftp/server_account.h"
#include "model/text.h"
#include "storage/recovery.h"

namespace tessra {

std::string PieceName(const std::string& base, size_t position, int attempt) {
    return FitName(base, std::to_string(position) + std::to_string(attempt) + ".ZIB");
}

std::string SealedPieceBase(std::string_view sealId) {
    static constexpr char kContext[] = "tessra piece name";
    unsigned char hash[12];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(sealId.data()),
                       sealId.size(), reinterpret_cast<const unsigned char*>(kContext),
                       sizeof kContext - 1);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string base;
    for (const unsigned char byte : hash) {
        base += kDigits[byte >> 4];
        base += kDigits[byte & 15];
    }
    return base;
}

DiskPieceNames::DiskPieceNames(const ZIBDISK& disk, const ZIB& account) {
    std::vector<ZIB> accounts;
    {
        auto lock = disk.Lock();
        for (int32_t i = 0; i < disk.ServerCount(); ++i) accounts.push_back(*disk.GetZib(i));
    }
    // Name look-ups happen without the disk lock.
    std::vector<bool> same(accounts.size());
    for (size_t i = 0; i < accounts.size(); ++i) same[i] = SameServerAccount(accounts[i], account);
    auto lock = disk.Lock();
    copies_ = disk.Recovery.Set();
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
    // The copy of the disk file is the disk's own, like its pieces.
    const std::string lowered = AsciiLower(name);
    return lowered_.count(lowered) > 0 || (copies_ && lowered == AsciiLower(kCopyName));
}

bool DiskPieceNames::AllPiecesIn(const std::set<std::string>& listed) const {
    return !lowered_.empty() &&
           std::all_of(lowered_.begin(), lowered_.end(),
                       [&listed](const std::string& name) { return listed.count(name) > 0; });
}

void DiskPieceNames::Add(const std::string& name) {
    lowered_.insert(AsciiLower(name));
}

size_t ListingAllowance(size_t pieces) {
    return kListingEntries + 2 * pieces;
}

DiskHoldings HoldingsOn(const ZIBDISK& disk, const ZIB& account) {
    std::vector<ZIB> accounts;
    {
        auto lock = disk.Lock();
        for (int32_t i = 0; i < disk.ServerCount(); ++i) accounts.push_back(*disk.GetZib(i));
    }
    // Name look-ups happen without the disk lock.
    std::vector<bool> same(accounts.size());
    for (size_t i = 0; i < accounts.size(); ++i) same[i] = SameServerAccount(accounts[i], account);
    const auto onAccount = [&same](int32_t index) {
        return index >= 0 && static_cast<size_t>(index) < same.size() && same[index];
    };
    DiskHoldings held;
    const auto add = [&held](int64_t size) {
        ++held.Pieces;
        held.Bytes = SaturatingAdd(held.Bytes, std::max<int64_t>(0, size));
    };
    auto lock = disk.Lock();
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE& file = *disk.GetUniteFile(i);
        for (const auto& piece : file.Zibs)
            if (onAccount(piece->ZibIndex)) add(piece->Size);
        for (const ParityPiece& piece : file.Parity())
            if (onAccount(piece.ZibIndex)) add(piece.Size);
    }
    return held;
}

size_t ListingAllowance(const ZIBDISK& disk, const ZIB& account) {
    return ListingAllowance(HoldingsOn(disk, account).Pieces);
}

}  // namespace tessra
