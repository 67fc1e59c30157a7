/*
 * Makes the names that pieces get on their servers and answers which names there are the disk's
 * own. A question about an account first finds the disk's records of that server account through
 * RecordsOf, then asks the disk's piece index with them. DiskPieceNames keeps those record places
 * for later questions, and ListingAllowance turns a piece count into a limit for listings.
 */
#include "storage/piece_names.h"

#include <sodium.h>

#include <unordered_set>
#include <vector>

#include "ftp/ftp_controler.h"
#include "ftp/listing.h"
#include "ftp/server_account.h"
#include "model/text.h"
#include "storage/recovery.h"

namespace tessra {

// Position 3 and attempt 1 give the ending 31.ZIB.
std::string PieceName(const std::string& base, size_t position, int attempt) {
    return FitName(base, std::to_string(position) + std::to_string(attempt) + ".ZIB");
}

// The same seal id gives the same base: a 12-byte hash, keyed with kContext without its closing
// zero, written as 24 lowercase hex digits.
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

namespace {

// The places of the disk's records of the server account of account. Name look-ups happen
// without the disk lock.
std::vector<int32_t> RecordsOf(const ZIBDISK& disk, const ZIB& account) {
    std::vector<ZIB> accounts;
    {
        auto lock = disk.Lock();
        // Copied in index order, so a place in accounts is also the record's index in the disk.
        for (int32_t i = 0; i < disk.ServerCount(); ++i) accounts.push_back(*disk.GetZib(i));
    }
    std::vector<int32_t> records;
    for (size_t i = 0; i < accounts.size(); ++i)
        if (SameServerAccount(accounts[i], account)) records.push_back(static_cast<int32_t>(i));
    return records;
}

}  // namespace

DiskPieceNames::DiskPieceNames(const ZIBDISK& disk, const ZIB& account)
    : disk_(disk), records_(RecordsOf(disk, account)) {
    auto lock = disk.Lock();
    copies_ = disk.Recovery.Set();
}

bool DiskPieceNames::Contains(const std::string& name) const {
    // The copy of the disk file is the disk's own, like its pieces.
    return disk_.PieceNamed(records_, name) ||
           (copies_ && AsciiLower(name) == AsciiLower(kCopyName));
}

bool DiskPieceNames::AllPiecesIn(const std::set<std::string>& listed) const {
    std::unordered_set<uint64_t> keys;
    for (const std::string& name : listed) keys.insert(PieceIndex::NameKey(name));
    // A disk with no pieces there must answer false, though trivially none of them is missing from
    // the listing.
    return !NoPieces() && disk_.AllPiecesNamedIn(records_, keys);
}

size_t DiskPieceNames::Count() const {
    return disk_.PiecesOn(records_).Pieces;
}

size_t ListingAllowance(size_t pieces) {
    return kListingEntries + 2 * pieces;
}

DiskHoldings HoldingsOn(const ZIBDISK& disk, const ZIB& account) {
    return disk.PiecesOn(RecordsOf(disk, account));
}

size_t ListingAllowance(const ZIBDISK& disk, const ZIB& account) {
    return ListingAllowance(HoldingsOn(disk, account).Pieces);
}

}  // namespace tessra
