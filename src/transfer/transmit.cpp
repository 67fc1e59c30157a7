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
    thread_ = std::thread(&TRANSMIT::Execute, this);
}

// Nothing escapes the job's thread: whatever is thrown becomes the job's failure.
void TRANSMIT::Execute() {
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
    if (failure_.empty()) failure_ = status;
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
    std::lock_guard lock(gateMutex_);
    ShowStatus("재시작");
    paused_ = false;
    gateChanged_.notify_all();
}

void TRANSMIT::Cancel() {
    {
        std::lock_guard lock(gateMutex_);
        cancelled_ = true;
        paused_ = false;
        gateChanged_.notify_all();
    }
    Connections.RequestCancel();
}

void TRANSMIT::PassGate() {
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait(lock, [this] { return !paused_; });
}

bool TRANSMIT::ConnectWithRetries(FTPCONTROLER& ftp) {
    for (int attempt = 0;; ++attempt) {
        if (ftp.Connect() == 0) return true;
        if (!ftp.LastFailureTransient() || attempt == kRetries || !PauseBeforeRetry(attempt))
            return false;
    }
}

bool TRANSMIT::PauseBeforeRetry(int attempt) {
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait_for(lock, std::chrono::milliseconds(500) * (1 << attempt),
                          [this] { return cancelled_.load(); });
    return !cancelled_;
}

void TRANSMIT::WorkBegin() {
    startTime_ = std::chrono::steady_clock::now();
    rate_ = 0;
}

void TRANSMIT::Work(int64_t count) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - startTime_)
                       .count();
    if (elapsed > 0) rate_ = (rate_ + static_cast<double>(count / 1024) / elapsed) * 0.5;
    Row->SetColumn(TransferRow::Progress, ProgressText(count + base_ + doneBefore_, jobSize_));
    Row->SetColumn(TransferRow::Rate, RateText(rate_));
    if (sending_) Position = count + base_;
    PassGate();
}

void TRANSMIT::WorkEnd() {
    rate_ = 0;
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
        // A job never started has no thread to end it.
        if (!job->thread_.joinable()) job->Resume();
    }
    WaitAll();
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
