#pragma once

// Stores files written through the mount, one after the other on a thread of its own, with
// the same upload job as tessra-cli put (placement, room cap, hashes); a file that replaces
// one of the disk keeps the old pieces until the new ones are whole.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "transfer/progress_keeper.h"
#include "transfer/transmit.h"

namespace tessra {

// A file written to the local spool, to become the disk file Name in Folder.
struct SpooledFile {
    DIRECTORY* Folder = nullptr;
    std::string Name;
    std::string SpoolPath;
};

class UploadQueue {
  public:
    // save makes the disk last (the disk file written); stored is told of every file whose
    // upload ended (ok false: it failed or was cancelled, with the reason on standard error).
    UploadQueue(ZIBDISK& disk, std::function<void()> save,
                std::function<void(const SpooledFile&, bool ok)> stored);
    ~UploadQueue();  // cancels what is left
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    void Add(SpooledFile file);
    size_t Pending() const;
    // Blocks until every file added is stored (or failed).
    void Finish();
    // From any thread: the running upload stops and the waiting ones are dropped; each is
    // reported as not stored.
    void Cancel();

  private:
    void Work();
    bool StoreOne(const SpooledFile& file);

    ZIBDISK& disk_;
    ProgressKeeper keeper_;
    const std::function<void(const SpooledFile&, bool)> stored_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SpooledFile> waiting_;
    bool busy_ = false;  // an upload runs
    bool cancelled_ = false;
    bool ending_ = false;
    TRANSMITMANAGER* running_ = nullptr;  // the manager of the upload that runs
    std::thread worker_;
};

}  // namespace tessra
