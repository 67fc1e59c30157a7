/*
 * Takes files in the order added and uploads each with a transmit manager of its own, then reports
 * the outcome through stored_. busy_ stays set from the moment a file leaves waiting_ until its
 * report has returned, so Pending and Finish do not miss one in between. Cancelling is final:
 * cancelled_ is never reset, and a file added later is taken up but its job is cancelled.
 */
#include "mount/upload_queue.h"

#include <cstdio>

#include "model/text.h"
#include "transfer/silent_view.h"

namespace tessra {

UploadQueue::UploadQueue(ZIBDISK& disk, std::function<void()> save,
                         std::function<void(const SpooledFile&, bool ok)> stored)
    : disk_(disk), keeper_(std::move(save)), stored_(std::move(stored)) {
    worker_ = std::thread([this] { Work(); });
}

UploadQueue::~UploadQueue() {
    // Empties the queue and cancels the running job first, so that the join does not wait for
    // whole uploads.
    Cancel();
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void UploadQueue::Add(SpooledFile file) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(file));
    }
    changed_.notify_all();
}

size_t UploadQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + (busy_ ? 1 : 0);
}

void UploadQueue::Finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

void UploadQueue::Cancel() {
    std::deque<SpooledFile> dropped;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        dropped.swap(waiting_);
        if (running_)
            for (const auto& job : running_->Running()) job->Cancel();
    }
    changed_.notify_all();
    // Reported with the mutex released and on the calling thread, so stored_ may run here while
    // the worker runs it for another file.
    for (const SpooledFile& file : dropped) {
        std::fprintf(stderr, "tessra-cli mount: %s: upload cancelled (its data stays in %s)\n",
                     ToUtf8(file.Name).c_str(), file.SpoolPath.c_str());
        stored_(file, false);
    }
}

void UploadQueue::Work() {
    for (;;) {
        SpooledFile file;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
            // Ending alone does not stop the loop: what is still waiting is worked off first.
            if (waiting_.empty()) return;
            file = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
        }
        const bool ok = StoreOne(file);
        stored_(file, ok);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

bool UploadQueue::StoreOne(const SpooledFile& file) {
    SilentView view;
    TRANSMITMANAGER manager(disk_, view);
    manager.Keeper = &keeper_;
    bool replace;
    {
        auto lock = disk_.Lock();
        replace = disk_.FindUniteFile(file.Name, file.Folder) != nullptr;
    }
    std::shared_ptr<TRANSMIT> job =
        manager.Add(FileUpload{file.SpoolPath, file.Folder, file.Name, replace});
    {
        std::lock_guard lock(mutex_);
        // Both under one lock: a Cancel before this is seen in cancelled_, and one after it finds
        // the manager in running_.
        if (cancelled_) job->Cancel();
        running_ = &manager;
    }
    job->Resume();
    manager.WaitAll();
    {
        std::lock_guard lock(mutex_);
        // Cleared while the manager still exists, since Cancel would otherwise reach into a
        // destroyed one.
        running_ = nullptr;
    }
    keeper_.Flush();
    const JobResult result = job->Result();
    if (result.outcome == JobResult::Done) return true;
    std::fprintf(
        stderr, "tessra-cli mount: %s: %s (its data stays in %s)\n", ToUtf8(file.Name).c_str(),
        result.outcome == JobResult::Cancelled ? "upload cancelled" : ToUtf8(result.text).c_str(),
        file.SpoolPath.c_str());
    return false;
}

}  // namespace tessra
