#pragma once

// What the dialogs that start a disk, log in, copy the disk or record hashes ask of the window
// that holds the disk.

#include <QString>
#include <cstdint>

namespace tessra {

class DiskSession {
  public:
    // The disk's file; empty until the disk is saved or opened.
    virtual QString DiskFileName() const = 0;
    // Ends the open disk (asking about running transfers and unsaved changes unless mayCancel
    // is false) and starts a new one from the new-disk dialog's fields; false when the user
    // cancelled.
    virtual bool StartNewDisk(bool mayCancel) = 0;
    // The access level; a file opened for reading only never gives more than Read.
    virtual void SetLevel(int32_t level) = 0;
    // The level changed: the window enables the commands it allows.
    virtual void ApplyRights() = 0;
    // The side file's part changed where the disk file itself does not show it (hashes taken
    // as found, the redundancy): the disk counts as changed until it is saved.
    virtual void SideFileChanged() = 0;
    // Saves the disk to its file (asking for one when it has none); false when not saved.
    virtual bool SaveDisk() = 0;

  protected:
    ~DiskSession() = default;
};

}  // namespace tessra
