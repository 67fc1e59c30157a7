#pragma once

// The lock of a disk file, so that two programs (two windows, a window and tessra-cli) never
// write one disk file over each other.

#include <chrono>
#include <string>

namespace tessra {

// ".NAME.lock" beside the disk file, naming the process that holds it: its id, program and
// host, a line each. A lock whose process has ended on this host is taken over; age alone
// never makes a lock stale, since a window may keep a disk open for days.
class DiskFileLock {
  public:
    // Tries once, or again until wait has passed; Locked() is false when another live
    // process holds the file.
    explicit DiskFileLock(std::string diskFile,
                          std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    ~DiskFileLock();  // removes the lock file when held
    DiskFileLock(const DiskFileLock&) = delete;
    DiskFileLock& operator=(const DiskFileLock&) = delete;

    bool Locked() const { return locked_; }
    // Why the lock could not be made when no other process holds it (a folder that does not
    // exist or cannot be written); empty otherwise.
    const std::string& Failure() const { return failure_; }
    const std::string& DiskFile() const { return diskFile_; }

  private:
    std::string diskFile_;
    bool locked_ = false;
    std::string failure_;
};

std::string LockFileOf(const std::string& diskFile);

}  // namespace tessra
