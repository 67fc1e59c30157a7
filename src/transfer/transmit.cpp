#include "transfer/transmit.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace tessra {
namespace {

// The records a request names, held from Add on.
void HoldRequested(RecordHolds& holds, const TransferRequest& request) {
    std::visit(
        [&holds](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, FileUpload> || std::is_same_v<R, FolderUpload> ||
                          std::is_same_v<R, DiskFolderDownload>)
                if (r.Folder) holds.Add(r.Folder);
            if constexpr (std::is_same_v<R, DiskFileDownload>)
                if (r.File) holds.Add(r.File);
        },
        request);
}

}  // namespace

std::string ProgressText(int64_t done, int64_t total) {
    return std::to_string(done) + "byte  /  " + std::to_string(total) + "byte";
}

std::optional<Amounts> ParseProgressText(const std::string& text) {
    Amounts amounts;
    if (std::sscanf(text.c_str(), "%" SCNd64 "byte  /  %" SCNd64, &amounts.Done, &amounts.Total) !=
        2)
        return std::nullopt;
    return amounts;
}

std::string RateText(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f KB/s", rate);
    return text;
}

TRANSMIT::TRANSMIT(TRANSMITMANAGER& manager, TransferRequest request)
    : Row(manager.View.AddRow()),
      manager_(manager),
      disk_(manager.Disk),
      request_(std::move(request)),
      holds_(manager.Disk) {
    Connections.Progress = this;
    HoldRequested(holds_, request_);
}

TRANSMIT::~TRANSMIT() {
    if (thread_.joinable()) thread_.join();
}

void TRANSMIT::Resume() {
    std::lock_guard shown(queueStatusMutex_);
    if (manager_.Enqueue(this)) ShowStatus("대기중");
}

// Nothing escapes the job's thread: whatever is thrown becomes the job's failure.
void TRANSMIT::Execute() {
    { std::lock_guard shown(queueStatusMutex_); }  // after the "대기중" of Resume or Restart
    try {
        Run();
    } catch (const std::exception& e) {
        Fail(std::string("에러 - ") + e.what());
    } catch (...) {
        Fail("에러 - 알 수 없는 오류");
    }
    Finish();
}

void TRANSMIT::Run() {
    if (cancelled_) return;  // cancelled before it started: no FTP work at all
    std::visit(
        [this](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, FileUpload>) UploadFile(r);
            if constexpr (std::is_same_v<R, FolderUpload>) UploadFolder(r);
            if constexpr (std::is_same_v<R, DiskFileDownload>) DownloadDiskFile(r);
            if constexpr (std::is_same_v<R, DiskFolderDownload>) DownloadDiskFolder(r);
            if constexpr (std::is_same_v<R, ServerFileDownload>) DownloadServerFile(r);
            if constexpr (std::is_same_v<R, ServerFolderDownload>) DownloadServerFolder(r);
        },
        request_);
}

bool TRANSMIT::Fail(const std::string& status) {
    SetStatus(status);
    std::lock_guard lock(failureMutex_);
    if (failure_.empty()) failure_ = status;
    ++failures_;
    return false;
}

bool TRANSMIT::StopCancelled() {
    SetStatus("사용자에의해 종료");
    return false;
}

// The first error is what the row ends with, also when later steps of a folder walk wrote
// other texts after it.
void TRANSMIT::Finish() {
    Connections.DisConnectAll();
    holds_.ReleaseAll();
    JobResult result;
    if (!failure_.empty()) {
        result = {JobResult::Failed, failure_};
        ShowStatus(failure_);
        Row->SetImage(ImageError);
    } else if (cancelled_) {
        result = {JobResult::Cancelled, ""};
        Row->Delete();
    } else {
        result = {JobResult::Done, ""};
        ShowStatus("작업완료");
        Row->SetImage(ImageDone);
    }
    {
        std::lock_guard lock(resultMutex_);
        result_ = result;
    }
    auto lock = manager_.Lock();
    manager_.Remove(this);
}

// The row is written outside the gate's lock: a view may call back into the job.
void TRANSMIT::SetStatus(const std::string& text) {
    bool paused;
    {
        std::lock_guard lock(gateMutex_);
        paused = paused_;
    }
    if (!paused) ShowStatus(text);
}

JobResult TRANSMIT::Result() const {
    std::lock_guard lock(resultMutex_);
    return result_;
}

void TRANSMIT::Pause() {
    std::lock_guard lock(gateMutex_);
    paused_ = true;
    ShowStatus("일시정지");
}

void TRANSMIT::Restart() {
    std::lock_guard shown(queueStatusMutex_);
    {
        std::lock_guard lock(gateMutex_);
        paused_ = false;
        gateChanged_.notify_all();
    }
    ShowStatus(manager_.Requeue(this) ? "대기중" : "재시작");
}

void TRANSMIT::Cancel() {
    {
        std::lock_guard lock(gateMutex_);
        cancelled_ = true;
        paused_ = false;
        gateChanged_.notify_all();
    }
    Connections.RequestCancel();
    manager_.Requeue(this);
}

void TRANSMIT::PassGate() {
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait(lock, [this] { return !paused_; });
}

bool TRANSMIT::ConnectWithRetries(FTPCONTROLER& ftp) {
    for (int attempt = 0;; ++attempt) {
        if (ftp.Connect() == 0) return true;
        if (!ftp.LastFailureTransient() || attempt == kRetries || !PauseBeforeRetry(attempt, ftp))
            return false;
    }
}

bool TRANSMIT::PauseBeforeRetry(int attempt, const FTPCONTROLER& ftp) {
    const auto pause = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(500) * (1 << attempt), ftp.TimeLeft());
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait_for(lock, pause, [this] { return cancelled_.load(); });
    return !cancelled_;
}

void TRANSMIT::WorkBegin() {
    std::lock_guard lock(progressMutex_);
    startTime_ = std::chrono::steady_clock::now();
    rate_ = 0;
}

void TRANSMIT::Work(int64_t count) {
    ShowProgress(count);
    PassGate();
}

void TRANSMIT::WorkEnd() {
    std::lock_guard lock(progressMutex_);
    rate_ = 0;
}

// Under one lock, so that the lanes' sums reach the row in the order they grew.
void TRANSMIT::ShowProgress(int64_t moved) {
    std::lock_guard lock(progressMutex_);
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - startTime_)
                       .count();
    if (elapsed > 0) rate_ = (rate_ + static_cast<double>(moved / 1024) / elapsed) * 0.5;
    Row->SetColumn(TransferRow::Progress, ProgressText(moved + base_ + doneBefore_, jobSize_));
    Row->SetColumn(TransferRow::Rate, RateText(rate_));
    if (sending_) Position = moved + base_;
}

void TRANSMIT::Lane::Work(int64_t count) {
    current_ = count;
    job_.ShowProgress(job_.LanesMoved());
    job_.PassGate();
}

void TRANSMIT::Lane::Keep(int64_t bytes) {
    kept_ += bytes;
    current_ = 0;
}

int64_t TRANSMIT::LanesMoved() const {
    int64_t moved = 0;
    for (const auto& lane : lanes_) moved += lane->Moved();
    return moved;
}

bool TRANSMIT::RunLanes(size_t tasks, const std::function<void(size_t, Lane&)>& task) {
    const size_t count =
        std::min<size_t>(tasks, static_cast<size_t>(std::max(1, manager_.ParallelPieces.load())));
    lanes_.clear();
    for (size_t i = 0; i < count; ++i) lanes_.push_back(std::make_unique<Lane>(*this));
    {
        std::lock_guard lock(progressMutex_);
        startTime_ = std::chrono::steady_clock::now();
        rate_ = 0;
    }
    // Failures before the lanes, of a folder's earlier files, do not stop them.
    const int32_t failuresBefore = failures_;
    auto stopped = [&] { return cancelled_ || failures_ != failuresBefore; };
    std::atomic<size_t> next = 0;
    auto run = [&](Lane& lane) {
        try {
            for (size_t i; !stopped() && (i = next++) < tasks;) task(i, lane);
        } catch (const std::exception& e) {
            Fail(std::string("에러 - ") + e.what());
        }
    };
    if (count == 1) {
        run(*lanes_.front());
    } else {
        std::vector<std::thread> threads;
        for (auto& lane : lanes_) threads.emplace_back(run, std::ref(*lane));
        for (auto& thread : threads) thread.join();
    }
    lanes_.clear();
    return !stopped();
}

TRANSMITMANAGER::TRANSMITMANAGER(ZIBDISK& disk, TransferView& view) : Disk(disk), View(view) {}

TRANSMITMANAGER::~TRANSMITMANAGER() {
    CancelAllAndWait();
    ReleaseEnded();
}

std::shared_ptr<TRANSMIT> TRANSMITMANAGER::Add(TransferRequest request) {
    ReleaseEnded();
    auto job = std::make_shared<TRANSMIT>(*this, std::move(request));
    auto lock = Lock();
    running_.push_back(job);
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

void TRANSMITMANAGER::CancelAllAndWait() {
    for (const auto& job : Running()) {
        job->Cancel();
        job->Resume();  // a job never resumed has no thread to end it
    }
    WaitAll();
}

void TRANSMITMANAGER::SetMaxRunning(int32_t count) {
    auto lock = Lock();
    maxRunning_ = std::max(1, count);
    StartWaiting();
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

void TRANSMITMANAGER::StartWaiting() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        TRANSMIT* job = *it;
        bool paused;
        {
            std::lock_guard gate(job->gateMutex_);
            paused = job->paused_;
        }
        const bool cancelled = job->cancelled_;
        if ((paused && !cancelled) || (!cancelled && started_ >= maxRunning_)) {
            ++it;
            continue;
        }
        it = waiting_.erase(it);
        job->stage_ = TRANSMIT::Stage::Started;
        ++started_;
        job->thread_ = std::thread(&TRANSMIT::Execute, job);
    }
}

bool TRANSMITMANAGER::ClaimPieceName(const ZIB& account, const std::string& name) {
    auto lock = Lock();
    return claimedPieceNames_.emplace(account.Host, account.User, name).second;
}

void TRANSMITMANAGER::Remove(TRANSMIT* job) {
    auto it = std::find_if(running_.begin(), running_.end(),
                           [job](const std::shared_ptr<TRANSMIT>& p) { return p.get() == job; });
    finished_.push_back(std::move(*it));
    running_.erase(it);
    --started_;
    StartWaiting();
    ended_.notify_all();
}

// A finished job's thread has nothing left to do but return, so joining it is quick.
void TRANSMITMANAGER::ReleaseEnded() {
    std::vector<std::shared_ptr<TRANSMIT>> ended;
    {
        auto lock = Lock();
        ended.swap(finished_);
    }
    ended.clear();
}

}  // namespace tessra
