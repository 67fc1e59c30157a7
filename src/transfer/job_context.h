#pragma once

// What the run of one request works with, and the steps every kind of run shares.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/connection_pool.h"
#include "model/disk.h"
#include "transfer/job_control.h"
#include "transfer/progress_meter.h"

namespace tessra {

class TRANSMITMANAGER;

// What sets one of the files a job moves at once apart from the others.
struct FileWorker {
    size_t Slot = 0;                    // its connections to each account
    std::atomic<int32_t> Failures = 0;  // of its files
};

// The first failure of one of a job's several files, from whichever lane of it failed.
struct FileFailure {
    std::mutex Mutex;
    bool Failed = false;
    Outcome Why;  // Kind None where the failure came as words only
    std::string Status;

    void Take(const Outcome& why, const std::string& status) {
        std::lock_guard lock(Mutex);
        if (Failed) return;
        Failed = true;
        Why = why;
        Status = status;
    }
};

// The parts of a job a run uses; the job owns them all.
struct JobContext {
    TRANSMITMANAGER& Manager;
    ZIBDISK& Disk;
    ConnectionPool& Connections;
    JobControl& Control;
    ProgressMeter& Progress;
    TransferRow& Row;
    RecordHolds& Holds;            // released when the job ends
    FileWorker* Worker = nullptr;  // set while files move at once
    FileFailure* File = nullptr;   // set while one of several files moves

    bool Cancelled() const { return Control.Cancelled(); }
    Flow Fail(const std::string& status) { return Fail(Outcome::Done(), status); }
    Flow Fail(const Outcome& failure) { return Fail(failure, "에러 - " + OutcomeText(failure)); }
    // Words of the job's own for a failure of the kind why says.
    Flow Fail(const Outcome& why, const std::string& status) {
        if (Cancelled()) return Control.StopCancelled();
        if (Worker) ++Worker->Failures;
        if (File) File->Take(why, status);
        return Control.Fail(status);
    }
    // The connection to the account this run uses.
    FTPCONTROLER& Connection(const ZIB& account) {
        return Connections.For(account, Worker ? Worker->Slot : 0);
    }
    // The same for this run's use alone, or one the run shares with the others when the account
    // allows fewer connections than files move at once.
    ConnectionLease Use(const ZIB& account) {
        return Connections.Use(account, Worker ? Worker->Slot : 0);
    }
};

using Lane = ProgressMeter::Lane;

// Over a long link one connection fills only part of it: a big file's pieces on one account
// move over this many connections at once, where the account allows that many.
constexpr size_t kStreamsPerAccount = 2;
inline bool AllowsStreams(const ZIB& account) {
    return account.MostConnections <= 0 ||
           account.MostConnections >= static_cast<int32_t>(kStreamsPerAccount);
}

// Runs task(i, lane) for i in [0, tasks), at most the manager's ParallelPieces at once (times
// perAccount, for tasks that go perAccount at a time to each account), each thread with a lane
// of its own; a task's failure or a cancel stops the rest. Stop when one failed or the job was
// cancelled. A file moved beside others runs its tasks one after the other.
Flow RunLanes(JobContext& job, size_t tasks, const std::function<void(size_t, Lane&)>& task,
              size_t perAccount = 1);

// Runs task(i, file) for each of the files (their local paths) in order, at most the manager's
// FilesAtOnce at once: each file with a context of its own (its connections and meter; the rest
// is the job's). A task that returns Stop, or a cancel, starts no more. Stop when that
// happened. The row is told the count of files, and of each file how it ended.
Flow RunFiles(JobContext& job, const std::vector<std::string>& files, bool upload,
              const std::function<Flow(size_t, JobContext&)>& task);

// Connects, trying again after a failure that may pass (one connection too many, too, when
// the job holds no other); false when it failed or the job was cancelled meanwhile.
bool ConnectWithRetries(JobControl& control, ConnectionLease& ftp);

// Waits before try number attempt + 2 on the connection, never beyond what is left of its
// time-out; false when the job is cancelled meanwhile.
inline bool WaitBeforeRetry(JobControl& control, int attempt, const FTPCONTROLER& ftp) {
    return control.WaitBeforeRetry(attempt, ftp.TimeLeft());
}

}  // namespace tessra
