#pragma once

// Stores files written through the mount on a thread of its own, with the same upload job as
// tessra-cli put (placement, room cap, hashes): the files due at once go as one job, which
// surveys and logs in once and moves several of them at once over the connections it keeps,
// writing the disk file as put does. A file that replaces one of the disk keeps the old pieces
// until the new ones are whole.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "transfer/progress_keeper.h"
#include "transfer/transmit.h"

namespace tessra {

// A file written through the mount, waiting in the local spool until a store of its newest
// bytes is recorded: until then it, not the disk, is the file. Guarded by the disk lock.
struct SpooledFile {
    enum class Store { Idle, Waiting, Running };

    DIRECTORY* Folder = nullptr;  // where it is to stand, as renamed
    std::string Name;
    std::string Entry;      // its journal entry: disk, place, bytes and base version
    std::string Path;       // the newest bytes
    std::string StorePath;  // what the store under way reads: Path, or an older copy
    std::string Base;       // the version of the disk's file it began from; empty for none
    int Writers = 0;
    bool Dirty = false;    // Path holds bytes no store has taken
    bool Removed = false;  // unlinked: its handles still read and write Path
    Store State = Store::Idle;
    int Failures = 0;      // stores failed in a row
    uint64_t Changes = 0;  // writes and cuts so far
    uint64_t Taken = 0;    // of those, what the running store sends
    uint64_t Kept = 0;     // of those, what a store recorded
    int64_t Size = 0;
    int64_t Time = 0;          // modification time, ns since 1970
    int64_t ReplacedSize = 0;  // of the disk's file the running store replaces
};

// Again: cut short by the stop of another file stored in the same job; to be stored again.
enum class StoreOutcome { Stored, Failed, Cancelled, Again };

class UploadQueue {
  public:
    using FilePtr = std::shared_ptr<SpooledFile>;
    using Ended = std::vector<std::pair<FilePtr, StoreOutcome>>;
    // save makes the disk last (the disk file written); stored is told of the stores of each
    // job once it ended and what they stored is written, under no lock (a failure's reason on
    // standard error).
    UploadQueue(ZIBDISK& disk, std::function<void()> save,
                std::function<void(const Ended&)> stored);
    ~UploadQueue();  // cancels what is left
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    // Under the disk lock, for a file set Waiting: its store starts once delay has passed. A
    // file still open for writing (synced) is stored from a copy of its bytes.
    void Add(FilePtr file, std::chrono::milliseconds delay);
    // Under the disk lock: takes a Waiting file out of the queue.
    void Withdraw(const FilePtr& file);
    // Under the disk lock: the store of a Running file stops (told as Cancelled), and with it
    // those of the files in the same job (told as Again, unless stored meanwhile).
    void Stop(const FilePtr& file);
    // Under no lock: blocks while file is stored.
    void WaitWhileRunning(const FilePtr& file);
    // The disk changed beside the stores (a folder made): once delay has passed it is written
    // on the queue's thread as a stored file would be, unless a store is waiting, which writes
    // it; so the caller does not wait for the disk file.
    void Changed(std::chrono::milliseconds delay);
    size_t Pending() const;
    // Blocks until every file added is stored (or failed); those waiting start at once, a
    // retry still after its delay.
    void Finish();
    bool Finishing() const;
    // Before the first Add: the disk key the stores seal with (null: none open).
    void SetSealKey(std::shared_ptr<const SecretBytes> key) { sealKey_ = std::move(key); }
    // From any thread: the running uploads stop and the waiting ones are dropped; each is
    // reported as cancelled.
    void Cancel();

  private:
    struct Entry {
        FilePtr File;
        std::chrono::steady_clock::time_point Due;
    };
    // What a job takes: the file, the record it replaces (if any) and its size then.
    struct Taken {
        FilePtr File;
        const UNITEFILE* Replaced;
        int64_t Size;
    };
    void Work();
    // Under the disk lock: the due files, set Running.
    std::vector<Taken> TakeDue();
    JobResult StoreAll(const std::vector<Taken>& taken);
    // Under the disk lock, once the job ended: how each file's store ended.
    Ended Outcomes(const std::vector<Taken>& taken, const JobResult& result);

    ZIBDISK& disk_;
    ProgressKeeper keeper_;
    const std::function<void(const Ended&)> stored_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> waiting_;
    std::set<FilePtr> running_;  // the files whose store runs
    std::set<FilePtr> stopped_;  // of those, the ones to stop
    TRANSMITMANAGER* manager_ = nullptr;
    std::shared_ptr<const SecretBytes> sealKey_;
    bool cancelled_ = false;
    bool finishing_ = false;
    bool ending_ = false;
    std::optional<std::chrono::steady_clock::time_point> diskChanged_;  // when Changed is due
    std::thread worker_;
};

}  // namespace tessra
