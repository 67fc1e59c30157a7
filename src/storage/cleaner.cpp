/*
 * Finds the entries in an account's piece folder that no piece of the disk names, and deletes them
 * on request. List copies the account under the disk lock, talks to the server after releasing it,
 * and then sorts the entries against the names to keep. DeleteStrays takes such a list and gathers
 * the names afresh, since time may have passed; CleanAccount runs one after the other on the same
 * connection.
 */
#include "storage/cleaner.h"

#include <algorithm>
#include <vector>

#include "ftp/ftp_controler.h"
#include "ftp/listing.h"
#include "ftp/server_account.h"
#include "storage/piece_names.h"
#include "storage/recovery.h"

namespace tessra {
namespace {

// Compares the exact case: "a.ZIB" matches, "a.zib" does not.
bool PieceLike(const std::string& name) {
    const std::string suffix = ".ZIB";
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Usable entries of the folder in the piece folder; -1 when it cannot be listed. Ends in the
// piece folder.
int32_t CountItems(FTPCONTROLER& ftp, const std::string& name) {
    std::vector<ListingEntry> entries;
    const bool listed = ftp.ChangeDirectory(JoinServerPath(ftp.Account.PieceFolder(), name)) == 0 &&
                        ftp.ListEntries(entries) == 0;
    EnterPieceFolder(ftp);
    // An empty folder gives 0, so -1 stays reserved for a failed listing.
    if (!listed) return -1;
    return static_cast<int32_t>(
        std::count_if(entries.begin(), entries.end(),
                      [](const auto& entry) { return IsUsableName(entry.Name); }));
}

StrayListing List(const ZIBDISK& disk, FTPCONTROLER& ftp, int32_t index, bool countItems,
                  StrayScope scope) {
    StrayListing listing;
    {
        // Held just for the copy: zib points into the disk, and the server's answers must not keep
        // other users of the disk waiting.
        auto lock = disk.Lock();
        const ZIB* zib = disk.GetZib(index);
        if (!zib) {
            listing.Reason = "계정없음";
            return listing;
        }
        ftp.Account = *zib;
    }
    // Depends on the account set above, and has to precede the listing it limits.
    ftp.AllowListing(ListingAllowance(disk, ftp.Account));
    std::vector<ListingEntry> entries;
    if (ftp.Connect() != 0 || EnterPieceFolder(ftp) != 0 || ftp.ListEntries(entries) != 0) {
        listing.Reason = ftp.Status();
        return listing;
    }
    // Taken after the listing, so that a piece an upload registers meanwhile is kept.
    const DiskPieceNames keep(disk, ftp.Account);
    for (const ListingEntry& entry : entries) {
        if (!IsUsableName(entry.Name) || keep.Contains(entry.Name)) continue;
        StrayEntry stray{entry.Name, entry.IsFolder, -1, PieceLike(entry.Name)};
        // The copy itself is a stray only where the disk makes none.
        stray.Leftover = !entry.IsFolder && (stray.PieceName || entry.Name == kCopyUploadName ||
                                             entry.Name == kCopyName);
        if (scope == StrayScope::Leftovers && !stray.Leftover) continue;
        // Costs a further listing for each folder, so CleanAccount goes without. Under Leftovers
        // no folder gets this far, as Leftover is set for files alone.
        if (entry.IsFolder && countItems) stray.Items = CountItems(ftp, entry.Name);
        listing.Entries.push_back(stray);
    }
    listing.Listed = true;
    return listing;
}

}  // namespace

StrayListing ListStrays(const ZIBDISK& disk, FTPCONTROLER& ftp, int32_t index, StrayScope scope) {
    return List(disk, ftp, index, true, scope);
}

CleanResult DeleteStrays(const ZIBDISK& disk, FTPCONTROLER& ftp,
                         const std::vector<StrayEntry>& entries) {
    CleanResult result;
    if (ftp.Connect() != 0 || EnterPieceFolder(ftp) != 0) {
        result.Reason = ftp.Status();
        return result;
    }
    // The caller's list may be old: a name that a piece has taken since then is skipped and
    // counted neither as deleted nor as failed.
    const DiskPieceNames keep(disk, ftp.Account);
    for (const StrayEntry& entry : entries) {
        if (keep.Contains(entry.Name)) continue;
        const int deleted =
            entry.IsFolder ? ftp.DeleteTree(entry.Name) : ftp.DeleteFile(entry.Name);
        ++(deleted == 0 ? result.Deleted : result.Failed);
        // One entry that cannot be deleted does not stop the rest, but a lost connection does. The
        // counts so far are returned with Cleaned still false.
        if (!ftp.IsConnected()) {
            result.Reason = ftp.Status();
            return result;
        }
    }
    // Means the whole list was gone through; Failed may still be above zero.
    result.Cleaned = true;
    return result;
}

CleanResult CleanAccount(const ZIBDISK& disk, FTPCONTROLER& ftp, int32_t index) {
    const StrayListing strays = List(disk, ftp, index, false, StrayScope::Everything);
    if (!strays.Listed) return CleanResult{false, strays.Reason};
    return DeleteStrays(disk, ftp, strays.Entries);
}

}  // namespace tessra
