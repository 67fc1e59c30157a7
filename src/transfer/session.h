#pragma once

// A disk file opened for work, as each front end holds one: the disk, the lock of its file, the
// changes not saved yet, the transfer manager whose jobs use them and the recovery copies of its
// saves. A file is locked, then loaded; a save makes the image under the disk lock and writes it
// outside (ZIBDISK::Save).

#include <chrono>
#include <memory>
#include <string>

#include "model/disk.h"
#include "model/disk_file_lock.h"
#include "model/unsaved_changes.h"
#include "transfer/progress_keeper.h"
#include "transfer/recovery_copier.h"
#include "transfer/transmit.h"

namespace tessra {

class Session {
  public:
    // keep records the disk as it stands while jobs store pieces (see ProgressKeeper); copied
    // hears how the recovery copies of each save went, on the copier's thread.
    Session(ProgressKeeper::Write keep, RecoveryCopier::Told copied);
    // The jobs are cancelled and ended first, the copies asked for are made.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ZIBDISK Disk;
    // Kept beside the held file while jobs store pieces and before pieces are deleted.
    UnsavedChanges Unsaved{Disk};

    // The lock of path, tried once or again until wait has passed; none when the session
    // holds it already. Taken before path is read or written.
    std::unique_ptr<DiskFileLock> LockFor(const std::string& path,
                                          std::chrono::milliseconds wait = {}) const;
    // The file whose lock the session holds; empty when none.
    std::string HeldFile() const;
    // The file read last is held by another program: its saves would go over the other's.
    bool ReadOnly() const { return readOnly_; }

    // Holds lock (LockFor's, Locked) from now on, before its file is read.
    void Hold(std::unique_ptr<DiskFileLock> lock);
    // Once path was read with lock (LockFor's): holds it from now on, and keeps the unsaved
    // changes beside it; when another program holds it, the file counts as read-only.
    void Opened(const std::string& path, std::unique_ptr<DiskFileLock> lock);
    // Writes the disk to path, holding lock (LockFor's, which must be Locked) from now on;
    // with nextCopy, the save gets the next generation of recovery copies. Throws
    // DiskFileError, the session then as before.
    void Save(const std::string& path, std::unique_ptr<DiskFileLock> lock, bool nextCopy);
    // Leaves the copies of the save to path in the background; false when the disk leaves none.
    // Throws RecoveryError when they cannot be made.
    bool CopySaved(const std::string& path);
    // A new disk: the lock goes, and nothing is kept beside a file.
    void Close();

    // The transfer manager, its jobs shown by view; with keep, what they store is recorded as
    // they go. Ended (and its jobs cancelled) by EndTransfers or the session's end.
    TRANSMITMANAGER& StartTransfers(TransferView& view, bool keep);
    TRANSMITMANAGER& Transfers() const { return *transfers_; }
    void EndTransfers();

  private:
    std::unique_ptr<DiskFileLock> lock_;
    bool readOnly_ = false;
    ProgressKeeper keeper_;
    RecoveryCopier copier_;
    std::unique_ptr<TRANSMITMANAGER> transfers_;  // last: its jobs use all the above
};

}  // namespace tessra
