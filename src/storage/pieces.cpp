/*
 * Checks whether a file's pieces are still on their servers and takes files, folders and pieces
 * off the disk. Records are first copied into PieceCopy lists under the disk lock, so that the
 * slow server work can run on the copies without it. Checks fill a FileCheck with one PieceCheck
 * per piece, in the same order, and JudgeRedundancy weighs data against parity from two of them.
 * Removals detach the record, run the caller's callback and then delete from the servers, in that
 * order.
 */
#include "storage/pieces.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ftp/connection_pool.h"
#include "ftp/ftp_controler.h"
#include "ftp/listing.h"
#include "ftp/server_account.h"
#include "model/text.h"
#include "storage/piece_contents.h"

namespace tessra {
namespace {

// listingFirst sets the order of the two questions: with a shared listing, that is looked up first
// and SIZE asked only on a mismatch; without one, SIZE comes first and a listing is fetched only
// when it gives nothing.
PieceCheck CheckPiece(ConnectionPool& connections, size_t slot, ListedSizes& listed,
                      bool listingFirst, const PieceCopy& piece) {
    if (!piece.AccountKnown) return {false, "계정없음"};
    ConnectionLease lease = connections.Use(piece.Account, slot);
    if (lease.Connect() != 0) return {false, lease->Status()};
    FTPCONTROLER& ftp = *lease;
    if (EnterPieceFolder(ftp) != 0) return {false, ftp.Status()};
    int64_t size = listingFirst ? listed.Of(ftp, piece.Account, piece.Name) : -1;
    // A listing may round or leave out what SIZE tells exactly.
    if (size != piece.Size) size = ftp.Size(piece.Name);
    if (size < 0 && !listingFirst) size = listed.Of(ftp, piece.Account, piece.Name);
    if (size < 0) return {false, "서버에 없음"};
    if (size != piece.Size)
        return {false, "크기 다름 " + std::to_string(size) + "/" + std::to_string(piece.Size)};
    return {true, ""};
}

// Under the disk lock, before the records leave it: the accounts are those of now.
void CopyTreePieces(const ZIBDISK& disk, const DIRECTORY& folder, std::vector<PieceCopy>& out) {
    for (const auto& file : folder.Files) {
        std::vector<PieceCopy> pieces = CopyStoredPieces(disk, *file);
        out.insert(out.end(), pieces.begin(), pieces.end());
    }
    for (const auto& child : folder.Children) CopyTreePieces(disk, *child, out);
}

void Recorded(const RecordRemoval& record) {
    if (record) record();
}

}  // namespace

// One log-in per account.
void DeleteRemotePieces(const std::vector<PieceCopy>& pieces) {
    ConnectionPool connections;
    DeleteRemotePieces(pieces, connections);
}

// Returns the pieces that could not be deleted. A piece whose server says it is not there counts
// as gone, so the same list can be run again; one with no known account is skipped and not
// returned, as there is nowhere to send the delete.
std::vector<PieceCopy> DeleteRemotePieces(const std::vector<PieceCopy>& pieces,
                                          ConnectionPool& connections, size_t slot) {
    std::vector<PieceCopy> left;
    for (const PieceCopy& piece : pieces) {
        if (!piece.AccountKnown) continue;
        ConnectionLease ftp = connections.Use(piece.Account, slot);
        const bool gone = ftp.Connect() == 0 && EnterPieceFolder(*ftp) == 0 &&
                          (ftp->DeleteFile(piece.Name) == 0 || ftp->Last().Kind == Fault::NotFound);
        if (!gone) left.push_back(piece);
    }
    return left;
}

std::vector<PieceCopy> CopyPieces(const ZIBDISK& disk, const UNITEFILE& file) {
    auto lock = disk.Lock();
    std::vector<PieceCopy> pieces;
    for (const auto& piece : file.Zibs) {
        // A piece whose account record is missing keeps its place, with an empty account and
        // AccountKnown false, so indexes still match file.Zibs.
        const ZIB* zib = disk.GetZib(piece->ZibIndex);
        pieces.push_back(
            {zib != nullptr, zib ? *zib : ZIB{}, piece->Name(), piece->Size, piece->Sha256()});
    }
    return pieces;
}

std::vector<PieceCopy> CopyParityPieces(const ZIBDISK& disk,
                                        const std::vector<ParityPiece>& parity) {
    auto lock = disk.Lock();
    std::vector<PieceCopy> pieces;
    for (const ParityPiece& piece : parity) {
        const ZIB* zib = disk.GetZib(piece.ZibIndex);
        pieces.push_back(
            {zib != nullptr, zib ? *zib : ZIB{}, piece.Name, piece.Size, piece.Sha256});
    }
    return pieces;
}

ShardPieces CopyShards(const ZIBDISK& disk, const UNITEFILE& file) {
    // Held over both copies, so data and parity are of one moment. The callees take the lock
    // again, so it has to be one that a thread may take twice.
    auto lock = disk.Lock();
    std::vector<ParityPiece> parity = file.Parity();
    // ReadRebuilt takes parity by shard place, which the recorded order need not follow.
    std::sort(parity.begin(), parity.end(),
              [](const auto& a, const auto& b) { return a.Shard < b.Shard; });
    return {CopyPieces(disk, file), CopyParityPieces(disk, parity)};
}

std::vector<PieceCopy> CopyStoredPieces(const ZIBDISK& disk, const UNITEFILE& file) {
    auto lock = disk.Lock();
    std::vector<PieceCopy> pieces = CopyPieces(disk, file);
    const std::vector<PieceCopy> parity = CopyParityPieces(disk, file.Parity());
    pieces.insert(pieces.end(), parity.begin(), parity.end());
    return pieces;
}

bool FileCheck::Whole() const {
    for (const PieceCheck& piece : Pieces)
        if (!piece.Ok) return false;
    // Sound pieces are not enough: their recorded sizes must also add up to the file, or part of
    // it is covered by no record.
    return Covered == Size;
}

std::string FileCheck::Reason() const {
    for (size_t i = 0; i < Pieces.size(); ++i)
        if (!Pieces[i].Ok) return std::to_string(i) + "번 조각: " + Pieces[i].Reason;
    if (Covered != Size) return "조각 합계 " + std::to_string(Covered) + "/" + std::to_string(Size);
    return "";
}

// ftp must already be in the piece folder. The first call for a host and user lists it and later
// calls answer from that list, blind to changes since. The lock is held during the listing, so
// threads asking together cause a single one.
int64_t ListedSizes::Of(FTPCONTROLER& ftp, const ZIB& account, const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(account.Host, account.User);
    auto found = listings_.find(key);
    if (found == listings_.end()) {
        std::vector<ListingEntry> entries;
        ftp.ListEntries(entries);
        std::map<std::string, int64_t> sizes;
        for (const ListingEntry& entry : entries)
            if (!entry.IsFolder) sizes[entry.Name] = entry.Bytes;
        found = listings_.emplace(key, std::move(sizes)).first;
    }
    auto size = found->second.find(name);
    return size == found->second.end() ? -1 : size->second;
}

FileCheck CheckPieces(ConnectionPool& connections, const std::vector<PieceCopy>& pieces,
                      int64_t fileSize, size_t slot, ListedSizes* listing) {
    FileCheck check;
    check.Size = fileSize;
    ListedSizes ownListing;
    ListedSizes& listed = listing ? *listing : ownListing;
    for (const PieceCopy& piece : pieces) {
        check.Pieces.push_back(CheckPiece(connections, slot, listed, listing != nullptr, piece));
        // The recorded size, added whether or not the piece was found: Covered tells of gaps in
        // the records, not on the servers.
        check.Covered += piece.Size;
    }
    return check;
}

std::string RedundancyVerdict::Text() const {
    return Detail.empty() ? Word : Word + " (" + ToUtf8(Detail) + ")";
}

// Each lost piece, data or parity, uses up one parity piece. With 4 data and 2 parity pieces and
// wanted 2, one lost gives 중복 부족 with 패리티 1/2, two lost 패리티 0/2, and three 손실; without parity, one
// lost data piece is 손실 already.
RedundancyVerdict JudgeRedundancy(const FileCheck& data, const FileCheck& parity, int32_t wanted) {
    std::string detail;
    size_t lost = 0;
    auto note = [&](const std::string& text) { detail += (detail.empty() ? "" : ", ") + text; };
    auto judge = [&](const FileCheck& check, const char* kind) {
        for (size_t i = 0; i < check.Pieces.size(); ++i) {
            const PieceCheck& piece = check.Pieces[i];
            if (piece.Ok) continue;
            ++lost;
            note(std::to_string(i) + kind + (piece.Differs ? " 내용 다름" : ": " + piece.Reason));
        }
    };
    judge(data, "번 조각");
    judge(parity, "번 패리티");
    const size_t shards = parity.Pieces.size();
    // Returning here when lost > shards also keeps the unsigned shards - lost below from wrapping.
    if (data.Covered != data.Size || lost > shards)
        return {"손실", detail.empty() ? data.Reason() : detail, false, false};
    if (shards - lost < static_cast<size_t>(wanted))
        note("패리티 " + std::to_string(shards - lost) + "/" + std::to_string(wanted));
    if (detail.empty()) return {"정상", "", true, true};
    return {"중복 부족", detail, true, false};
}

namespace {

// Reads every piece whose size held and that has a recorded hash; one whose bytes differ, or
// that cannot be read, no longer counts.
void CheckContents(const std::vector<PieceCopy>& pieces, FileCheck& check,
                   std::chrono::milliseconds timeout) {
    std::vector<size_t> read;
    std::vector<PieceCopy> copies;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (check.Pieces[i].Ok && !pieces[i].Sha256.empty()) {
            read.push_back(i);
            copies.push_back(pieces[i]);
        }
    ConnectionPool connections;
    connections.Timeout = timeout;
    const std::vector<ContentCheck> contents = CheckPieceContents(connections, copies);
    for (size_t j = 0; j < read.size(); ++j) {
        PieceCheck& piece = check.Pieces[read[j]];
        if (contents[j].Content == PieceContent::Changed) {
            piece = {false, "내용 다름", true};
        } else if (contents[j].Content == PieceContent::Unread) {
            piece = {false, contents[j].Reason, false};
        }
    }
}

}  // namespace

RedundancyCheck CheckRedundancy(const ZIBDISK& disk, const UNITEFILE& file,
                                PieceScrutiny scrutiny) {
    std::vector<PieceCopy> data, parity;
    int64_t size;
    int32_t wanted;
    {
        // One lock for all four values, so they agree, let go before any server is asked.
        auto lock = disk.Lock();
        data = CopyPieces(disk, file);
        parity = CopyParityPieces(disk, file.Parity());
        size = file.StoredSize();
        wanted = disk.Redundancy;
    }
    const std::chrono::milliseconds timeout = ConnectionPool().Timeout;
    RedundancyCheck check;
    check.Data = CheckPiecesApart(data, size, timeout);
    // The 0 has no effect on the verdict: JudgeRedundancy looks at the parity's pieces, not at its
    // Covered or Size.
    check.Parity = CheckPiecesApart(parity, 0, timeout);
    if (scrutiny == PieceScrutiny::Contents) {
        CheckContents(data, check.Data, timeout);
        CheckContents(parity, check.Parity, timeout);
    }
    check.Verdict = JudgeRedundancy(check.Data, check.Parity, wanted);
    return check;
}

FileCheck CheckPiecesApart(const std::vector<PieceCopy>& pieces, int64_t fileSize,
                           std::chrono::milliseconds timeout) {
    FileCheck check;
    check.Size = fileSize;
    for (const PieceCopy& piece : pieces) {
        // A pool of its own for each piece, as a pool's time-out is shared by its waits: a silent
        // server then costs its own piece the time and not the ones after it. The price is a
        // log-in per piece.
        ConnectionPool connections;
        connections.Timeout = timeout;
        check.Pieces.push_back(CheckPieces(connections, {piece}, piece.Size).Pieces.front());
        check.Covered += piece.Size;
    }
    return check;
}

std::string ChangedPieceStatus(size_t index) {
    return "에러 - 조각 내용이 다릅니다 (" + std::to_string(index) + "번 조각)";
}

FileCheck CheckUniteFile(const ZIBDISK& disk, const UNITEFILE& file) {
    int64_t size;
    {
        auto lock = disk.Lock();
        size = file.StoredSize();
    }
    ConnectionPool connections;
    return CheckPieces(connections, CopyPieces(disk, file), size);
}

PieceCopy DetachPiece(ZIBDISK& disk, UNITEFILE* file, const ZIBFILE* piece) {
    auto lock = disk.Lock();
    PieceCopy copy;
    // Taken before DetachZibFile, while the record is still there. Size 0 and no hash will do, as
    // deleting uses just the account and the name.
    if (const ZIB* zib = disk.GetZib(piece->ZibIndex)) copy = {true, *zib, piece->Name(), 0, ""};
    disk.DetachZibFile(file, piece);
    return copy;
}

void DeleteZibFile(ZIBDISK& disk, UNITEFILE* file, const ZIBFILE* piece,
                   const RecordRemoval& record) {
    const PieceCopy copy = DetachPiece(disk, file, piece);
    // Run before the delete, so that a callback which saves the disk has done so before any bytes
    // are gone.
    Recorded(record);
    DeleteRemotePieces({copy});
}

Removal DeleteUniteFile(ZIBDISK& disk, const std::string& name, DIRECTORY* folder,
                        const RecordRemoval& record) {
    std::vector<PieceCopy> pieces;
    {
        auto lock = disk.Lock();
        UNITEFILE* file = disk.FindUniteFile(name, folder);
        if (!file) return Removal::NotFound;
        pieces = CopyStoredPieces(disk, *file);
        // Found, copied and detached under one lock, so no other holder of it changes the file in
        // between. InUse returns before any piece is deleted.
        if (!disk.DetachUniteFile(file)) return Removal::InUse;
    }
    Recorded(record);
    // What could not be deleted is not reported: Done means that the file is off the disk.
    DeleteRemotePieces(pieces);
    return Removal::Done;
}

Removal DeleteDirectory(ZIBDISK& disk, DIRECTORY* folder, const RecordRemoval& record) {
    std::vector<PieceCopy> pieces;
    {
        auto lock = disk.Lock();
        // A folder without a Parent, such as a tree's root, is refused like a missing one.
        if (!folder || !folder->Parent) return Removal::NotFound;
        CopyTreePieces(disk, *folder, pieces);
        if (!disk.DetachDirectory(folder)) return Removal::InUse;
    }
    Recorded(record);
    DeleteRemotePieces(pieces);
    return Removal::Done;
}

}  // namespace tessra
