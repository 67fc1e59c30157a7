#include "transfer/transmit.h"

#include <algorithm>

namespace tessra {

TRANSMIT::TRANSMIT(TRANSMITMANAGER& manager)
    : Manager(manager), Disk(manager.Disk), Row(manager.View.AddRow()) {
    Controler.Disk = &Disk;
    Controler.Row = Row.get();
    Controler.BetweenChunks = [this] { PassGate(); };
}

TRANSMIT::~TRANSMIT() {
    if (thread_.joinable()) thread_.join();
}

void TRANSMIT::Resume() {
    thread_ = std::thread(&TRANSMIT::Execute, this);
}

void TRANSMIT::Execute() {
    if (IsUpload)
        RunUpload();
    else if (IsDownload)
        FileName.empty() ? DownloadDiskFolder() : DownloadDiskFile();
    else
        FileName.empty() ? DownloadServerFolder() : DownloadServerFile();
    Finish();
}

void TRANSMIT::Finish() {
    auto lock = Manager.Lock();
    if (Status().find("에러") != std::string::npos) {
        Row->SetImage(ImageError);
    } else if (Cancelled) {
        Row->Delete();
    } else {
        SetStatus("작업완료");
        Row->SetImage(ImageDone);
    }
    Manager.Remove(this);
}

void TRANSMIT::Pause() {
    std::lock_guard lock(gateMutex_);
    paused_ = true;
    SetStatus("일시정지");
}

void TRANSMIT::Restart() {
    std::lock_guard lock(gateMutex_);
    SetStatus("재시작");
    paused_ = false;
    gateChanged_.notify_all();
}

void TRANSMIT::Cancel() {
    {
        std::lock_guard lock(gateMutex_);
        Cancelled = true;
        paused_ = false;
        gateChanged_.notify_all();
    }
    Controler.RequestCancel();
}

void TRANSMIT::PassGate() {
    std::unique_lock lock(gateMutex_);
    gateChanged_.wait(lock, [this] { return !paused_; });
}

TRANSMITMANAGER::TRANSMITMANAGER(ZIBDISK& disk, TransferView& view) : Disk(disk), View(view) {}

TRANSMITMANAGER::~TRANSMITMANAGER() {
    {
        auto lock = Lock();
        for (auto& job : running_) job->Cancel();
    }
    WaitAll();
    ReleaseEnded();
}

TRANSMIT* TRANSMITMANAGER::Add() {
    ReleaseEnded();
    auto lock = Lock();
    running_.push_back(std::make_unique<TRANSMIT>(*this));
    return running_.back().get();
}

TRANSMIT* TRANSMITMANAGER::Get(int32_t index) const {
    auto lock = Lock();
    if (index < 0 || static_cast<size_t>(index) >= running_.size()) return nullptr;
    return running_[index].get();
}

int32_t TRANSMITMANAGER::IndexOf(const TRANSMIT* job) const {
    auto lock = Lock();
    for (size_t i = 0; i < running_.size(); ++i)
        if (running_[i].get() == job) return static_cast<int32_t>(i);
    return -1;
}

int32_t TRANSMITMANAGER::Count() const {
    auto lock = Lock();
    return static_cast<int32_t>(running_.size());
}

void TRANSMITMANAGER::WaitAll() {
    auto lock = Lock();
    ended_.wait(lock, [this] { return running_.empty(); });
}

void TRANSMITMANAGER::Remove(TRANSMIT* job) {
    auto it = std::find_if(running_.begin(), running_.end(),
                           [job](const std::unique_ptr<TRANSMIT>& p) { return p.get() == job; });
    finished_.push_back(std::move(*it));
    running_.erase(it);
    ended_.notify_all();
}

// A finished job's thread has nothing left to do but return, so joining it is quick.
void TRANSMITMANAGER::ReleaseEnded() {
    std::vector<std::unique_ptr<TRANSMIT>> ended;
    {
        auto lock = Lock();
        ended.swap(finished_);
    }
    ended.clear();
}

}  // namespace tessra
