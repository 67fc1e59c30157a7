/*
 * Keeps a disk, its file's lock, its unsaved changes and its transfers in step as files are
 * opened, saved and closed. A lock comes from LockFor, null when the session has it already, and
 * is handed back through Hold, Opened or Save.
 */
#include "transfer/session.h"

namespace tessra {

Session::Session(ProgressKeeper::Write keep, RecoveryCopier::Told copied)
    : keeper_(std::move(keep)), copier_(std::move(copied)) {}

Session::~Session() {
    // Ends the jobs while the keeper, the copier and the disk they use still exist.
    EndTransfers();
}

std::unique_ptr<DiskFileLock> Session::LockFor(const std::string& path,
                                               std::chrono::milliseconds wait) const {
    if (lock_ && lock_->DiskFile() == path) return nullptr;
    return std::make_unique<DiskFileLock>(path, wait);
}

std::string Session::HeldFile() const {
    return lock_ ? lock_->DiskFile() : std::string();
}

void Session::Hold(std::unique_ptr<DiskFileLock> lock) {
    lock_ = std::move(lock);
    readOnly_ = false;
}

void Session::Opened(const std::string& path, std::unique_ptr<DiskFileLock> lock) {
    if (lock) {
        // A lock that was not obtained marks the file read-only and drops the one held before; a
        // null lock changes neither.
        readOnly_ = !lock->Locked();
        lock_ = readOnly_ ? nullptr : std::move(lock);
    }
    Unsaved.SetDiskFile(readOnly_ ? std::string() : path);
}

void Session::Save(const std::string& path, std::unique_ptr<DiskFileLock> lock, bool nextCopy) {
    if (nextCopy) NextCopyGeneration(Disk);
    Disk.Save(path);
    // Reached only when the write did not throw, so a failed save leaves the lock and the unsaved
    // changes alone.
    if (lock) Hold(std::move(lock));
    Unsaved.Discard();
    Unsaved.SetDiskFile(path);
}

bool Session::CopySaved(const std::string& path) {
    return copier_.Copy(Disk, path);
}

void Session::Close() {
    lock_.reset();
    readOnly_ = false;
    Unsaved.SetDiskFile({});
}

TRANSMITMANAGER& Session::StartTransfers(TransferView& view, bool keep) {
    transfers_ = std::make_unique<TRANSMITMANAGER>(Disk, view);
    // Set before the manager is handed out, so its first job already has the keeper.
    if (keep) transfers_->Keeper = &keeper_;
    return *transfers_;
}

void Session::EndTransfers() {
    transfers_.reset();
}

}  // namespace tessra
