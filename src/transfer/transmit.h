#pragma once

// Transfer jobs: each runs on a thread of the manager's with an FTP connection of its own, and
// shows itself as one row of the transfer list.
//
// Lock order: a lock is only taken while holding locks above it in this list.
//   1. the manager's survey lock: one upload at a time measures the accounts; guards the
//      disk's ReservedSize. Held across the survey's network calls, by design.
//   2. the manager's list lock: the job list, the queue, the piece names claimed.
//   3. a job's control lock (JobControl): pause, cancel, failures, status, result.
//   4. the disk lock (ZIBDISK::Lock).
//   5. the connection pool's lock.
// The progress keeper's lock (and the window's unsaved-changes lock under it) is taken holding
// none of 1-5; the write it guards takes the disk lock. Leaf locks, under which no other lock
// is taken: the progress meter's (a parent meter takes its children's under its own), an
// upload's listings and room, a row's own, the cache of host addresses, an executor's (a job
// starts under the list lock). An upload holds an account's listing lock, holding none of 1-5,
// across that account's listing of its piece folder; the range of a piece others may take over
// has a leaf lock of its own. No row of the transfer list is written while any of 1-5 is held:
// a view may call back into the job (Cancel from a status) on the writing thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "ftp/bandwidth.h"
#include "ftp/connection_pool.h"
#include "model/disk.h"
#include "storage/pieces.h"
#include "storage/survey.h"
#include "transfer/executor.h"
#include "transfer/job_control.h"
#include "transfer/local_path.h"
#include "transfer/progress_keeper.h"
#include "transfer/progress_meter.h"
#include "transfer/transfer_row.h"

namespace tessra {

// What to transfer, one type per kind of job. Records named here are held by the job from
// Add to its end, so they cannot be deleted under it.

// A local file into a disk folder. When the folder already holds a file of that name, the
// upload continues it from its pieces (a re-upload: LocalPath must be its unchanged source),
// or with Replace stores LocalPath whole as a new file that then takes the old one's place.
struct FileUpload {
    std::string LocalPath;
    DIRECTORY* Folder = nullptr;
    std::string DiskName;
    bool Replace = false;
};

// A local folder tree into the sub-folder of Folder named like it (made when missing).
struct FolderUpload {
    std::string LocalFolder;
    DIRECTORY* Folder = nullptr;
};

// Files chosen together: one job with one survey, its files moving several at once as a
// folder's do, each as its own FileUpload would.
struct FilesUpload {
    std::vector<FileUpload> Files;
};

struct DiskFileDownload {
    UNITEFILE* File = nullptr;
    std::string LocalPath;
};

// Disk files chosen together, fetched in one job several at once.
struct DiskFilesDownload {
    std::vector<DiskFileDownload> Files;
};

// A disk folder with everything below it into LocalFolder/<its name>.
struct DiskFolderDownload {
    DIRECTORY* Folder = nullptr;
    std::string LocalFolder;
};

// Name in the server folder ServerFolder (an absolute path) of the account.
struct ServerFileDownload {
    ZIB Account;
    std::string ServerFolder;
    std::string Name;
    std::string LocalPath;
};

// The folder Name in the server folder ServerParent (absolute, ending in "/") into
// LocalFolder/Name.
struct ServerFolderDownload {
    ZIB Account;
    std::string ServerParent;
    std::string Name;
    std::string LocalFolder;
};

using TransferRequest =
    std::variant<FileUpload, FolderUpload, FilesUpload, DiskFileDownload, DiskFilesDownload,
                 DiskFolderDownload, ServerFileDownload, ServerFolderDownload>;

// Files chosen together as one request: the file's own when there is one.
TransferRequest TogetherUpload(std::vector<FileUpload> files);
TransferRequest TogetherDownload(std::vector<DiskFileDownload> files);

// Holds the records a request names: a job does from Add to its end, a front end that may
// send the request again after the job ended does too.
void HoldRequested(RecordHolds& holds, const TransferRequest& request);

class TRANSMITMANAGER;

class TRANSMIT {
  public:
    TRANSMIT(TRANSMITMANAGER& manager, TransferRequest request);
    ~TRANSMIT();
    TRANSMIT(const TRANSMIT&) = delete;
    TRANSMIT& operator=(const TRANSMIT&) = delete;

    // Queues the job: it starts when fewer jobs than the manager allows run, in the order of
    // Resume; meanwhile its row says "대기중".
    void Resume();
    // The transfer-list commands, from any thread. A paused waiting job lets the jobs after
    // it start; a cancelled one ends at once.
    void Pause();
    void Restart();
    void Cancel();

    JobResult Result() const;
    const TransferRequest& Request() const { return request_; }

    const std::shared_ptr<TransferRow> Row;
    ConnectionPool Connections;  // one per account the job reaches

  private:
    friend class TRANSMITMANAGER;

    void Execute();
    void Run();
    void Finish();

    TRANSMITMANAGER& manager_;
    ZIBDISK& disk_;
    const TransferRequest request_;
    RecordHolds holds_;  // released when the job ends
    JobControl control_;
    ProgressMeter progress_;

    enum class Stage { Suspended, Waiting, Started };
    Stage stage_ = Stage::Suspended;  // under the manager's list lock
    std::shared_ptr<Task> task_;      // started under the manager's list lock
};

class TRANSMITMANAGER {
  public:
    TRANSMITMANAGER(ZIBDISK& disk, TransferView& view);
    // Cancels what still runs and waits for every job's thread.
    ~TRANSMITMANAGER();

    // A new suspended job with its row at the bottom of the list; it holds the records its
    // request names from now on.
    std::shared_ptr<TRANSMIT> Add(TransferRequest request);
    // Jobs not yet ended, oldest first.
    std::vector<std::shared_ptr<TRANSMIT>> Running() const;
    int32_t Count() const;
    // Blocks until no job runs.
    void WaitAll();
    // Blocks until the job ended.
    void Wait(const TRANSMIT& job);
    // At most this many jobs run at once (at least 1); the others wait in order.
    void SetMaxRunning(int32_t count);
    int32_t MaxRunning() const;
    static constexpr int32_t kDefaultMaxRunning = 2;
    // Accounts whose pieces of one file move at once; 1 sends and fetches them one after the
    // other.
    std::atomic<int32_t> ParallelPieces = kDefaultParallelPieces;
    static constexpr int32_t kDefaultParallelPieces = 4;
    // Files of a folder that move at once, each over connections of its own: FilesAtOnce at
    // first, then more, up to MostFilesAtOnce, while each step up moves more a second.
    std::atomic<int32_t> FilesAtOnce = kDefaultFilesAtOnce;
    static constexpr int32_t kDefaultFilesAtOnce = 4;
    std::atomic<int32_t> MostFilesAtOnce = kDefaultMostFilesAtOnce;
    static constexpr int32_t kDefaultMostFilesAtOnce = 32;
    // Cancels every running job and waits for all of them: afterwards no job holds a record,
    // so the disk may be replaced.
    void CancelAllAndWait();
    // From any thread, for a program told to end (Ctrl-C): cancels every running job, and each
    // one added from now on as it is added, so that no new work starts.
    void StopAll();
    // The caps on what the jobs' connections move a second, all of them together.
    BandwidthLimits Bandwidth;
    // Those of single accounts, at the rates of their records.
    AccountBandwidth AccountCaps;

    ZIBDISK& Disk;
    TransferView& View;
    // Told of every piece stored and every file finished, so that the front end makes them
    // last (none: they last when the front end saves). Set before the first job starts.
    ProgressKeeper* Keeper = nullptr;

    // The disk key that sealed files are sealed and opened with, as the front end opened it;
    // null until then (or given empty), when a job that needs it fails. From any thread.
    void SetSealKey(SecretBytes key);
    std::shared_ptr<const SecretBytes> SealKey() const;

    // What the uploads of the running jobs share.
    // Guards the account survey of uploads and the disk's ReservedSize, so that one upload
    // at a time measures the accounts and sees what the others reserved. It is held across
    // network calls, hence apart from the list lock: adding a job never waits for a survey.
    std::unique_lock<std::mutex> SurveyLock() const {
        return std::unique_lock<std::mutex>(surveyMutex_);
    }
    // What the uploads of the other jobs have sent so far, as their meters tell.
    int64_t SentByOthers(const ProgressMeter& own) const;
    // Takes a piece name (without regard to case) on the account while jobs run; false when a
    // running job took it before.
    bool ClaimPieceName(const ZIB& account, const std::string& name);

    // Where the files a job moves at once, and the pieces of one file, run beside the job's
    // own thread.
    Executor& Files() { return files_; }
    Executor& Lanes() { return lanes_; }

  private:
    friend class TRANSMIT;
    // Guards the list and the end of a job.
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }
    // Under Lock: takes the job off the running list; it is released at the next Add.
    void Remove(TRANSMIT* job);
    // Queues a suspended job; true when it has to wait.
    bool Enqueue(TRANSMIT* job);
    // The job was restarted or cancelled: it may start now. True when it still waits.
    bool Requeue(TRANSMIT* job);
    // Under Lock: starts waiting jobs in order while there is room; a cancelled one always
    // starts, as it ends at once, and a paused one is passed over.
    void StartWaiting();
    void ReleaseEnded();
    void CancelAll();

    // First, so that they go last: every job's thread is theirs. Jobs are held to maxRunning
    // by the queue below; the limits only stop a runaway.
    static constexpr size_t kThreadLimit = 64;
    Executor jobs_{kThreadLimit};
    Executor files_{kThreadLimit};
    Executor lanes_{kThreadLimit};
    mutable std::mutex surveyMutex_;  // the survey lock
    mutable std::mutex keyMutex_;     // a leaf lock; guards sealKey_
    std::shared_ptr<const SecretBytes> sealKey_;
    mutable std::mutex mutex_;  // the list lock; guards all that follows
    std::condition_variable ended_;
    std::vector<std::shared_ptr<TRANSMIT>> running_;  // oldest first
    std::vector<std::shared_ptr<TRANSMIT>> finished_;
    std::deque<TRANSMIT*> waiting_;  // in the order of Resume
    int32_t started_ = 0;            // jobs whose thread runs
    int32_t maxRunning_ = kDefaultMaxRunning;
    bool stopped_ = false;  // StopAll
    std::set<std::tuple<std::string, std::string, std::string>> claimedPieceNames_;
};

}  // namespace tessra
