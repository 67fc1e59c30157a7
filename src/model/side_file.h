#pragma once

// The side file "NAME.TSX" beside a disk file "NAME.TSD": what the disk file cannot hold
// (hashes of pieces and of whole files, sizes and quotas of 4 GiB and more). An SQLite database,
// written together with the disk file by ZIBDISK's Save and SaveCopy and read, where it lies,
// by Load, so that no caller can forget it.
//
// Tables: side(key, value) with "format" = 1, "generation" = SHA-256 of the disk file's
// bytes as written, "previous" = that of the disk file it replaced (when known) and
// "redundancy" (the disk's setting); pieces(file, host, user, name, size,
// sha256) where file is the path of its file in the disk; files(file, size, sha256); wide(what,
// host, user, name, value) with what "quota" (host, user), "file" (name = path in the disk) or
// "piece" (host, user, name); recovery(key, salt, opslimit, memlimit, generation) with the disk's
// RecoveryKey when one is set. parity(file, host, user, name, size, shard, sha256): the parity
// pieces, known nowhere else. times(file, size, mtime): the source's modification time of a
// file of that size. accounts(host, user, folder, connections): an account's piece folder and
// the most connections its server allows, for accounts that have either. fullness(host, user,
// held): what an account held when its server last had no room for more. bandwidth(host, user,
// up, down): an account's caps in bytes a second, for accounts that have one. seals(file, id): the
// seal id of each sealed file; sealkey(key, salt, opslimit, memlimit): the disk key, and the
// side row "sealed" whether files stored from now on are sealed. Every piece of a sealed file is
// written in the disk file with the size kLargestDiskFileNumber and kept whole in wide.

#include <memory>
#include <stdexcept>
#include <string>

#include "model/disk.h"

namespace tessra {

class SideFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The original program reads every number of the disk file into 4 bytes: a size or quota
// above this is written as this, and kept whole in the side file.
constexpr int64_t kLargestDiskFileNumber = 0xFFFFFFFF;

std::string SideFilePath(const std::string& diskFile);

// Whether disk has anything for a side file to hold (under the disk lock). A distribution copy
// goes without the recovery key.
bool NeedsSideFile(const ZIBDISK& disk, bool withRecoveryKey);

// What a side file holds, as far as changing it in place needs to know (each file's rows by
// the hash of its path): kept from the Load or save that read or wrote it.
struct SideFileState;

// Whether the side file at sidePath is still the one state tells of.
bool SideFileHolds(const std::string& sidePath, const SideFileState& state);

// A side file's rows, read from the records under the disk lock, so that its file is written
// without it: whole, or as the changes to the side file that last tells of.
class SideFileImage {
  public:
    struct Rows;
    explicit SideFileImage(std::unique_ptr<Rows> rows);
    SideFileImage(SideFileImage&&) noexcept;
    SideFileImage& operator=(SideFileImage&&) noexcept;
    ~SideFileImage();
    bool InPlace() const;
    // In place, and nothing to change.
    bool Unchanged() const;
    // Writes it whole into the empty file at path, as written with a disk file whose SHA-256
    // is diskFileSha256, to replace the one whose SHA-256 is previousSha256 (empty: unknown).
    void WriteTo(const std::string& path, const std::string& diskFileSha256,
                 const std::string& previousSha256) const;
    // Applies its changes to the side file at path in one transaction, synced.
    void UpdateInPlace(const std::string& path, const std::string& diskFileSha256,
                       const std::string& previousSha256) const;
    // What the side file holds once written with the disk file of diskFileSha256; null when
    // it cannot be told (two paths of one hash).
    std::shared_ptr<SideFileState> State(const std::string& diskFileSha256) const;

  private:
    std::unique_ptr<Rows> rows_;
};

// Makes the side file of disk (under the disk lock): as the changes to the side file that
// last tells of (taken over), or whole without it.
SideFileImage MakeSideFile(const ZIBDISK& disk, bool withRecoveryKey,
                           std::shared_ptr<SideFileState> last = nullptr);

// Puts the extras of the side file at sidePath on the records of disk, just read from a disk
// file whose SHA-256 is diskFileSha256 (empty when unknown: taken as changed since): sizes and
// quotas written as kLargestDiskFileNumber take their whole value, then the hashes. A disk
// file of the side file's previous generation (a crash between the two) is matched by keys
// without a word: the side file's rows are a later state of the same disk.
// A piece takes the hash recorded for its server account, piece name and size; a file its
// whole-file hash and its parity pieces when every one of its pieces is one recorded with it
// (and, for the hash, its size too). The recovery key goes to disk.Recovery.
// Rows of the wrong kinds are passed over; of the very disk file the side file was written
// with, every entry must find its record. Throws SideFileError, with no record touched, when
// the side file cannot be read at all (not a database, cut short, a link, a view in it).
struct SideFileApplied {
    std::string Changed;  // the disk file was changed since: what was matched again
    std::string Damage;   // entries that could not be used; empty when every one was
    // Set when every row was found where it was written: the next save writes in place.
    std::shared_ptr<SideFileState> State;
};
SideFileApplied ApplySideFile(const std::string& sidePath, const std::string& diskFileSha256,
                              ZIBDISK& disk);

// Where a side file that cannot be read whole is kept, beside it, never over another.
std::string KeepDamagedSideFile(const std::string& sidePath);

}  // namespace tessra
