#pragma once

// What a window has changed on a disk and not saved yet, kept beside the disk file while it
// matters: pieces that jobs stored and records whose pieces are being deleted must outlast a
// crash of the window, which saves the disk file only when asked. The window offers the kept
// disk when that disk file is next opened.

#include <mutex>
#include <string>

#include "model/disk.h"

namespace tessra {

class UnsavedChanges {
  public:
    explicit UnsavedChanges(const ZIBDISK& disk) : disk_(disk) {}

    // ".NAME.TSD.unsaved" beside the disk file.
    static std::string PathOf(const std::string& diskFile);
    // Whether a crash left changes of the disk file that are newer than it.
    static bool LeftBehind(const std::string& diskFile);

    // The disk file the changes belong to; empty for a disk never saved, whose changes are
    // not kept.
    void SetDiskFile(const std::string& diskFile);
    // From any thread: writes the disk as it stands (atomically, mode 0600). Throws
    // DiskFileError.
    void Write();
    // The changes were saved or dropped.
    void Discard();

  private:
    const ZIBDISK& disk_;
    std::mutex mutex_;  // taken before the disk lock
    std::string diskFile_;
};

}  // namespace tessra
