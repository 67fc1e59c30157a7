#include "mount/upload_queue.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "model/text.h"
#include "transfer/silent_view.h"

namespace tessra {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

UploadQueue::UploadQueue(ZIBDISK& disk, std::function<void()> save,
                         std::function<void(const FilePtr&, StoreOutcome)> stored)
    : disk_(disk), keeper_(std::move(save)), stored_(std::move(stored)) {
    worker_ = std::thread([this] { Work(); });
}

UploadQueue::~UploadQueue() {
    Cancel();
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void UploadQueue::Add(FilePtr file, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({std::move(file), Clock::now() + delay});
    }
    changed_.notify_all();
}

void UploadQueue::Withdraw(const FilePtr& file) {
    std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [&](const Entry& entry) { return entry.File == file; });
    file->State = SpooledFile::Store::Idle;
}

void UploadQueue::Stop(const FilePtr& file) {
    std::lock_guard lock(mutex_);
    if (running_ != file) return;
    stopping_ = true;
    if (manager_)
        for (const auto& job : manager_->Running()) job->Cancel();
}

void UploadQueue::WaitWhileRunning(const FilePtr& file) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ != file; });
}

size_t UploadQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + (running_ ? 1 : 0);
}

void UploadQueue::Finish() {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    for (Entry& entry : waiting_) entry.Due = std::min(entry.Due, Clock::now());
    changed_.notify_all();
    changed_.wait(lock, [this] { return waiting_.empty() && !running_; });
}

bool UploadQueue::Finishing() const {
    std::lock_guard lock(mutex_);
    return finishing_;
}

void UploadQueue::Cancel() {
    std::deque<Entry> dropped;
    {
        auto diskLock = disk_.Lock();
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        dropped.swap(waiting_);
        if (manager_)
            for (const auto& job : manager_->Running()) job->Cancel();
        for (const Entry& entry : dropped) {
            entry.File->State = SpooledFile::Store::Idle;
            std::fprintf(stderr, "tessra-cli mount: %s: upload cancelled (its data stays in %s)\n",
                         ToUtf8(entry.File->Name).c_str(), entry.File->Path.c_str());
        }
    }
    changed_.notify_all();
    for (const Entry& entry : dropped) stored_(entry.File, StoreOutcome::Cancelled);
}

void UploadQueue::Work() {
    for (;;) {
        {
            // Until a store is due.
            std::unique_lock lock(mutex_);
            for (;;) {
                if (ending_ && waiting_.empty()) return;
                if (waiting_.empty()) {
                    changed_.wait(lock);
                    continue;
                }
                const auto first =
                    std::min_element(waiting_.begin(), waiting_.end(),
                                     [](const Entry& a, const Entry& b) { return a.Due < b.Due; });
                if (first->Due <= Clock::now()) break;
                changed_.wait_until(lock, first->Due);
            }
        }
        // Taken under the disk lock, so that the mount sees it either waiting or running.
        FilePtr file;
        FileUpload upload;
        {
            auto diskLock = disk_.Lock();
            std::lock_guard lock(mutex_);
            const auto due = std::find_if(waiting_.begin(), waiting_.end(),
                                          [](const Entry& e) { return e.Due <= Clock::now(); });
            if (due == waiting_.end()) continue;  // withdrawn meanwhile
            file = due->File;
            waiting_.erase(due);
            running_ = file;
            stopping_ = false;
            file->State = SpooledFile::Store::Running;
            file->StorePath = file->Path;
            if (file->Writers > 0) {
                const std::string copy = file->Path + ".store";
                std::error_code ec;
                fs::copy_file(file->Path, copy, fs::copy_options::overwrite_existing, ec);
                if (!ec) file->StorePath = copy;
            }
            file->Dirty = false;
            file->Taken = file->Changes;
            const UNITEFILE* replaced = disk_.FindUniteFile(file->Name, file->Folder);
            file->ReplacedSize = replaced ? replaced->Size : 0;
            upload = {file->StorePath, file->Folder, file->Name, replaced != nullptr};
        }
        const StoreOutcome outcome = StoreOne(upload);
        stored_(file, outcome);
        {
            std::lock_guard lock(mutex_);
            running_.reset();
        }
        changed_.notify_all();
    }
}

StoreOutcome UploadQueue::StoreOne(const FileUpload& upload) {
    SilentView view;
    TRANSMITMANAGER manager(disk_, view);
    manager.Keeper = &keeper_;
    std::shared_ptr<TRANSMIT> job = manager.Add(upload);
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || stopping_) job->Cancel();
        manager_ = &manager;
    }
    job->Resume();
    manager.WaitAll();
    {
        std::lock_guard lock(mutex_);
        manager_ = nullptr;
    }
    keeper_.Flush();
    const JobResult result = job->Result();
    if (result.outcome == JobResult::Done) return StoreOutcome::Stored;
    if (result.outcome == JobResult::Cancelled) return StoreOutcome::Cancelled;
    std::fprintf(stderr, "tessra-cli mount: %s: %s\n", ToUtf8(upload.DiskName).c_str(),
                 ToUtf8(result.text).c_str());
    return StoreOutcome::Failed;
}

}  // namespace tessra
