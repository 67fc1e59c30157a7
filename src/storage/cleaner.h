#pragma once

// The account cleaner: what the disk's pieces do not name goes from an account's piece folder
// ("/" unless the account has another).

#include <cstdint>
#include <string>
#include <vector>

#include "model/disk.h"

namespace tessra {

class FTPCONTROLER;

struct CleanResult {
    bool Cleaned = false;  // false: the account was skipped, Reason says why
    std::string Reason;
    int32_t Deleted = 0;
    int32_t Failed = 0;  // entries that could not be deleted
};

// An entry of an account's piece folder that no piece of the disk names there.
struct StrayEntry {
    std::string Name;
    bool IsFolder = false;
    int32_t Items = -1;      // a folder's entries; -1 when it could not be listed
    bool PieceName = false;  // ends in ".ZIB": perhaps a piece of another disk on the account
    // A file such as this program leaves: a piece name, the temporary name of a copy of the
    // disk file, or a copy that the disk no longer makes.
    bool Leftover = false;
};

// Which strays a listing holds.
enum class StrayScope {
    Everything,  // all that no piece of the disk names
    Leftovers,   // only the leftovers: nothing a site or another program keeps there
};

struct StrayListing {
    bool Listed = false;  // false: log-in, CWD to the piece folder or LIST failed, Reason says why
    std::string Reason;
    std::vector<StrayEntry> Entries;
};

// What CleanAccount would delete from the piece folder of the account at index; deletes nothing.
StrayListing ListStrays(const ZIBDISK& disk, FTPCONTROLER& ftp, int32_t index,
                        StrayScope scope = StrayScope::Everything);

// Deletes exactly these entries from the piece folder of ftp.Account, except names that a piece of
// the disk has come to use since they were listed.
CleanResult DeleteStrays(const ZIBDISK& disk, FTPCONTROLER& ftp,
                         const std::vector<StrayEntry>& entries);

// Deletes from the piece folder of the account at index every file and folder whose name no piece
// of the disk uses on the same server account; "." and ".." are never touched. The names to keep
// are taken after the listing, so a piece that an upload registers meanwhile is kept.
CleanResult CleanAccount(const ZIBDISK& disk, FTPCONTROLER& ftp, int32_t index);

}  // namespace tessra
