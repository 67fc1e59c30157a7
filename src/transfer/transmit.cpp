/*
 * Runs transfer jobs through a queue. Add makes a job with its row, Resume queues it, and
 * StartWaiting gives it a thread when a place is free; there Execute picks the upload or download
 * by the request's type, and Finish hands the job back through Remove, which lets the next one
 * start. The manager's list lock guards the lists, the queue and each job's stage. Ended jobs are
 * kept in finished_ until the next Add or the manager's destructor, since a job's destructor waits
 * for its own thread.
 */
#include "transfer/transmit.h"

#include <algorithm>

#include "ftp/server_account.h"
#include "model/text.h"
#include "transfer/download.h"
#include "transfer/upload.h"

namespace tessra {
namespace {

template <typename Request, typename Together>
TransferRequest OneOrTogether(std::vector<Request> files) {
    // A single file is unwrapped, so its job takes the run's File path instead of Files.
    if (files.size() == 1) return std::move(files.front());
    return Together{std::move(files)};
}

}  // namespace

// Null records are skipped, and server downloads name none. Each of several files is wrapped in a
// request of its own and visited again, so three uploads into one folder add that folder three
// times.
void HoldRequested(RecordHolds& holds, const TransferRequest& request) {
    std::visit(
        [&holds](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, FileUpload> || std::is_same_v<R, FolderUpload> ||
                          std::is_same_v<R, DiskFolderDownload>)
                if (r.Folder) holds.Add(r.Folder);
            if constexpr (std::is_same_v<R, DiskFileDownload>)
                if (r.File) holds.Add(r.File);
            if constexpr (std::is_same_v<R, FilesUpload> || std::is_same_v<R, DiskFilesDownload>)
                for (const auto& file : r.Files) HoldRequested(holds, file);
        },
        request);
}

TransferRequest TogetherUpload(std::vector<FileUpload> files) {
    return OneOrTogether<FileUpload, FilesUpload>(std::move(files));
}

TransferRequest TogetherDownload(std::vector<DiskFileDownload> files) {
    return OneOrTogether<DiskFileDownload, DiskFilesDownload>(std::move(files));
}

// Row is declared first in the class, so it exists before control_ and progress_ bind to it. The
// job starts out Suspended: it has no thread until Resume.
TRANSMIT::TRANSMIT(TRANSMITMANAGER& manager, TransferRequest request)
    : Row(manager.View.AddRow()),
      manager_(manager),
      disk_(manager.Disk),
      request_(std::move(request)),
      holds_(manager.Disk),
      control_(*Row),
      progress_(*Row, control_) {
    Connections.Progress = &progress_;
    Connections.Bandwidth = &manager.Bandwidth;
    Connections.AccountCaps = &manager.AccountCaps;
    // Later jobs open no more than the account allowed this one; the row says it once.
    Connections.OnLimit = [this](const ZIB& account, int32_t most) {
        RememberConnectionLimit(disk_, account, most);
        control_.SetStatus(account.Host + "-" + account.User + ": 연결 " + std::to_string(most) +
                           "개까지");
    };
    // Reads request_, as the parameter was moved from above.
    HoldRequested(holds_, request_);
}

TRANSMIT::~TRANSMIT() {
    // Null for a job that never started. Otherwise the thread uses this object's members, so they
    // must outlive it.
    if (task_) task_->Wait();
}

// Enqueue may start the thread at once; the announcement holds it in Execute until the row is
// written, so that "대기중" cannot overwrite a later status. A second call finds the stage no longer
// Suspended and leaves the row alone.
void TRANSMIT::Resume() {
    control_.BeginAnnounce();
    if (manager_.Enqueue(this)) {
        Row->SetState(TransferRow::State::Moving);
        Row->SetColumn(TransferRow::Status, "대기중");
    }
    control_.EndAnnounce();
}

// Nothing escapes the job's thread: whatever is thrown becomes the job's failure.
void TRANSMIT::Execute() {
    control_.WaitAnnounced();  // after the "대기중" of Resume or Restart
    try {
        Run();
    } catch (const std::exception& e) {
        control_.Fail(std::string("에러 - ") + e.what());
    } catch (...) {
        control_.Fail("에러 - 알 수 없는 오류");
    }
    // Outside the try, so that a failed job ends too: left in running_, it would block WaitAll for
    // good.
    Finish();
}

void TRANSMIT::Run() {
    if (control_.Cancelled()) return;  // cancelled before it started: no FTP work at all
    JobContext job{manager_, disk_, Connections, control_, progress_, *Row, holds_};
    progress_.StartJob();
    // A request type without a line here would still compile, and its job would end having moved
    // nothing.
    std::visit(
        [&job](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, FileUpload>) UploadRun(job).File(r);
            if constexpr (std::is_same_v<R, FolderUpload>) UploadRun(job).Folder(r);
            if constexpr (std::is_same_v<R, FilesUpload>) UploadRun(job).Files(r);
            if constexpr (std::is_same_v<R, DiskFileDownload>) DiskDownloadRun(job).File(r);
            if constexpr (std::is_same_v<R, DiskFilesDownload>) DiskDownloadRun(job).Files(r);
            if constexpr (std::is_same_v<R, DiskFolderDownload>) DiskDownloadRun(job).Folder(r);
            if constexpr (std::is_same_v<R, ServerFileDownload>) ServerDownloadRun(job).File(r);
            if constexpr (std::is_same_v<R, ServerFolderDownload>) ServerDownloadRun(job).Folder(r);
        },
        request_);
}

void TRANSMIT::Finish() {
    Connections.DisConnectAll();
    // Before Remove, so that whoever WaitAll wakes finds no record held by a job.
    holds_.ReleaseAll();
    if (manager_.Keeper) manager_.Keeper->Flush();
    if (!control_.Cancelled() && control_.Failures() == 0) progress_.ShowAverage();
    control_.Finish();
    // Taken last, because rows and the keeper must not be reached under the list lock.
    auto lock = manager_.Lock();
    manager_.Remove(this);
}

JobResult TRANSMIT::Result() const {
    return control_.Result();
}

void TRANSMIT::Pause() {
    control_.Pause();
}

void TRANSMIT::Restart() {
    control_.BeginAnnounce();
    // Before Requeue, which would pass over a job still paused.
    control_.Unpause();
    Row->SetState(TransferRow::State::Moving);
    Row->SetColumn(TransferRow::Status, manager_.Requeue(this) ? "대기중" : "재시작");
    control_.EndAnnounce();
}

// The cancel is marked before Requeue, so that StartWaiting starts a waiting job even with no
// place free, just to end it. A job never resumed is not in the queue and stays Suspended.
void TRANSMIT::Cancel() {
    control_.Cancel();
    Connections.RequestCancel();
    manager_.Requeue(this);
}

TRANSMITMANAGER::TRANSMITMANAGER(ZIBDISK& disk, TransferView& view) : Disk(disk), View(view) {}

TRANSMITMANAGER::~TRANSMITMANAGER() {
    CancelAllAndWait();
    ReleaseEnded();
}

std::shared_ptr<TRANSMIT> TRANSMITMANAGER::Add(TransferRequest request) {
    ReleaseEnded();
    // Made before the list lock is taken, as the constructor calls into the view.
    auto job = std::make_shared<TRANSMIT>(*this, std::move(request));
    bool stopped;
    {
        auto lock = Lock();
        running_.push_back(job);
        // Read under the same lock as the push: either StopAll finds this job in the list, or the
        // flag is seen here.
        stopped = stopped_;
    }
    if (stopped) job->Cancel();
    return job;
}

std::vector<std::shared_ptr<TRANSMIT>> TRANSMITMANAGER::Running() const {
    auto lock = Lock();
    return running_;
}

int32_t TRANSMITMANAGER::Count() const {
    auto lock = Lock();
    return static_cast<int32_t>(running_.size());
}

void TRANSMITMANAGER::WaitAll() {
    auto lock = Lock();
    ended_.wait(lock, [this] { return running_.empty(); });
}

// A job is in running_ from Add on, so waiting for one never resumed blocks until it is resumed
// and ends.
void TRANSMITMANAGER::Wait(const TRANSMIT& job) {
    auto lock = Lock();
    ended_.wait(lock, [this, &job] {
        return std::none_of(running_.begin(), running_.end(),
                            [&job](const auto& p) { return p.get() == &job; });
    });
}

void TRANSMITMANAGER::CancelAll() {
    // Works on a copy, since Cancel and Resume take the list lock themselves.
    for (const auto& job : Running()) {
        job->Cancel();
        job->Resume();  // a job never resumed has no thread to end it
    }
}

void TRANSMITMANAGER::CancelAllAndWait() {
    CancelAll();
    WaitAll();
}

void TRANSMITMANAGER::StopAll() {
    {
        auto lock = Lock();
        stopped_ = true;
    }
    CancelAll();
}

void TRANSMITMANAGER::SetMaxRunning(int32_t count) {
    auto lock = Lock();
    // Lowering the limit stops nothing: with 4 started and a limit of 2, the next job starts once
    // only 1 is left.
    maxRunning_ = std::max(1, count);
    StartWaiting();
}

int32_t TRANSMITMANAGER::MaxRunning() const {
    auto lock = Lock();
    return maxRunning_;
}

bool TRANSMITMANAGER::Enqueue(TRANSMIT* job) {
    auto lock = Lock();
    if (job->stage_ != TRANSMIT::Stage::Suspended) return false;
    job->stage_ = TRANSMIT::Stage::Waiting;
    waiting_.push_back(job);
    StartWaiting();
    return job->stage_ == TRANSMIT::Stage::Waiting;
}

bool TRANSMITMANAGER::Requeue(TRANSMIT* job) {
    auto lock = Lock();
    StartWaiting();
    return job->stage_ == TRANSMIT::Stage::Waiting;
}

// With a limit of 2, one job started and A (paused), B, C (cancelled) and D waiting: A is skipped,
// B starts, C starts beyond the limit as the third, and D waits. The loop runs on past a full
// house to find cancelled jobs.
void TRANSMITMANAGER::StartWaiting() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        TRANSMIT* job = *it;
        const bool paused = job->control_.Paused();
        const bool cancelled = job->control_.Cancelled();
        if ((paused && !cancelled) || (!cancelled && started_ >= maxRunning_)) {
            ++it;
            continue;
        }
        it = waiting_.erase(it);
        job->stage_ = TRANSMIT::Stage::Started;
        ++started_;
        // Set under the list lock, which Finish needs as well, so no job reaches finished_ before
        // its task_ is stored.
        job->task_ = jobs_.Start([job] { job->Execute(); });
    }
}

void TRANSMITMANAGER::SetSealKey(SecretBytes key) {
    auto shared = key.Empty() ? nullptr : std::make_shared<const SecretBytes>(std::move(key));
    std::lock_guard lock(keyMutex_);
    // Jobs that already fetched the old key keep it alive through their own pointer.
    sealKey_ = std::move(shared);
}

std::shared_ptr<const SecretBytes> TRANSMITMANAGER::SealKey() const {
    std::lock_guard lock(keyMutex_);
    return sealKey_;
}

int64_t TRANSMITMANAGER::SentByOthers(const ProgressMeter& own) const {
    auto lock = Lock();
    int64_t sent = 0;
    for (const auto& job : running_)
        if (&job->progress_ != &own) sent += job->progress_.Sent();
    return sent;
}

bool TRANSMITMANAGER::ClaimPieceName(const ZIB& account, const std::string& name) {
    auto lock = Lock();
    // Test and claim are one step under the lock, so two lanes cannot both get a name; "A.b" and
    // "a.B" count as the same.
    return claimedPieceNames_.emplace(account.Host, account.User, AsciiLower(name)).second;
}

void TRANSMITMANAGER::Remove(TRANSMIT* job) {
    auto it = std::find_if(running_.begin(), running_.end(),
                           [job](const std::shared_ptr<TRANSMIT>& p) { return p.get() == job; });
    // Moved, not dropped: destroyed here, the job would wait for the very thread it runs on.
    finished_.push_back(std::move(*it));
    running_.erase(it);
    --started_;
    // With no job left, every claimed name is recorded on the disk or given up; the next jobs
    // list the accounts afresh. Kept, the claims would grow with every piece a long run stores.
    if (running_.empty()) claimedPieceNames_.clear();
    StartWaiting();
    // Wakes all, as WaitAll and each Wait look for different conditions.
    ended_.notify_all();
}

// A finished job's task has nothing left to do but return, so waiting for it is quick.
void TRANSMITMANAGER::ReleaseEnded() {
    std::vector<std::shared_ptr<TRANSMIT>> ended;
    {
        auto lock = Lock();
        ended.swap(finished_);
    }
    // Destroyed after the lock is released, so that waiting for threads does not hold up the list.
    ended.clear();
}

}  // namespace tessra
