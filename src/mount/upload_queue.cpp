/*
 * Stores spooled files on the disk in batches, on one worker thread. Add puts a file in waiting_
 * with a due time; Work sleeps until the earliest, TakeDue moves what is due to running_, StoreAll
 * uploads it as one job, Outcomes judges each file by its record, and stored_ is told before
 * running_ is emptied. mutex_ guards the queue's state; where the disk lock is needed too, it is
 * taken first, and the queue holds neither while it waits for a job or calls stored_.
 */
#include "mount/upload_queue.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "model/text.h"
#include "transfer/local_path.h"
#include "transfer/silent_view.h"

namespace tessra {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// At most this many files go in one job, so that a long copy-in is written to the disk file
// and its spool emptied as it goes.
constexpr size_t kMostTogether = 4096;

UploadQueue::UploadQueue(ZIBDISK& disk, std::function<void()> save,
                         std::function<void(const Ended&)> stored)
    : disk_(disk), keeper_(std::move(save)), stored_(std::move(stored)) {
    worker_ = std::thread([this] { Work(); });
}

UploadQueue::~UploadQueue() {
    // Cancel comes first because the worker returns only once waiting_ is empty; a job under way
    // is cut short rather than waited out in full.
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
    // Drops every entry of the file, as Add does not look for one already waiting. A store under
    // way is ended by Stop instead.
    std::erase_if(waiting_, [&](const Entry& entry) { return entry.File == file; });
    file->State = SpooledFile::Store::Idle;
}

// Cancels the whole job the file is in, without waiting for its end. Files stored with it that did
// not get through come out as Again, unless the queue itself was cancelled. Before the job exists,
// the mark in stopped_ is enough: StoreAll looks at it.
void UploadQueue::Stop(const FilePtr& file) {
    std::lock_guard lock(mutex_);
    if (!running_.contains(file)) return;
    stopped_.insert(file);
    if (manager_)
        for (const auto& job : manager_->Running()) job->Cancel();
}

void UploadQueue::WaitWhileRunning(const FilePtr& file) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_.contains(file); });
}

size_t UploadQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + running_.size();
}

void UploadQueue::Finish() {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    // Makes every waiting file due now; one already overdue keeps its time. The wait also ends
    // when Cancel empties the queue and the running job is over.
    for (Entry& entry : waiting_) entry.Due = std::min(entry.Due, Clock::now());
    changed_.notify_all();
    changed_.wait(lock, [this] { return waiting_.empty() && running_.empty(); });
}

bool UploadQueue::Finishing() const {
    std::lock_guard lock(mutex_);
    return finishing_;
}

void UploadQueue::Cancel() {
    Ended dropped;
    {
        auto diskLock = disk_.Lock();
        std::lock_guard lock(mutex_);
        // Stays set, so a job made from files added later is cancelled before it starts.
        cancelled_ = true;
        if (manager_)
            for (const auto& job : manager_->Running()) job->Cancel();
        for (const Entry& entry : waiting_) {
            entry.File->State = SpooledFile::Store::Idle;
            std::fprintf(stderr, "tessra-cli mount: %s: upload cancelled (its data stays in %s)\n",
                         ToUtf8(entry.File->Name).c_str(), entry.File->Path.c_str());
            dropped.emplace_back(entry.File, StoreOutcome::Cancelled);
        }
        waiting_.clear();
    }
    changed_.notify_all();
    // Called with both locks released, so that the callback may take them or call the queue.
    if (!dropped.empty()) stored_(dropped);
}

void UploadQueue::Changed(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        // The first change sets the time and later ones do not push it back: with a delay of 5 s,
        // changes at 0 s and 3 s are both written at 5 s.
        if (!diskChanged_) diskChanged_ = Clock::now() + delay;
    }
    changed_.notify_all();
}

void UploadQueue::Work() {
    for (;;) {
        bool diskChanged = false;
        {
            // Until a store is due or a change beside them is.
            std::unique_lock lock(mutex_);
            for (;;) {
                const auto now = Clock::now();
                if (diskChanged_ && *diskChanged_ <= now) {
                    diskChanged_.reset();
                    // Else the store to come writes it.
                    if (waiting_.empty()) {
                        diskChanged = true;
                        break;
                    }
                }
                if (ending_ && waiting_.empty()) return;
                // The earlier of the two times wins: a change due in 5 s and a file due in 2 s
                // wake the thread in 2 s. The maximum means nothing is scheduled, and only a
                // notification ends the wait.
                auto wake = diskChanged_.value_or(Clock::time_point::max());
                if (!waiting_.empty()) {
                    const auto first = std::min_element(
                        waiting_.begin(), waiting_.end(),
                        [](const Entry& a, const Entry& b) { return a.Due < b.Due; });
                    if (first->Due <= now) break;
                    wake = std::min(wake, first->Due);
                }
                if (wake == Clock::time_point::max())
                    changed_.wait(lock);
                else
                    changed_.wait_until(lock, wake);
            }
        }
        if (diskChanged) {
            keeper_.FileStored();
            continue;
        }
        std::vector<Taken> taken;
        {
            auto diskLock = disk_.Lock();
            taken = TakeDue();
        }
        if (taken.empty()) continue;  // withdrawn meanwhile
        const JobResult result = StoreAll(taken);
        // What the job stored is written before the spool lets go of it.
        keeper_.Flush();
        Ended ended;
        {
            auto diskLock = disk_.Lock();
            ended = Outcomes(taken, result);
        }
        stored_(ended);
        {
            std::lock_guard lock(mutex_);
            // Emptied only after stored_ has returned, so WaitWhileRunning also waits for the
            // callback, and a file it adds again is in waiting_ before Finish can see both sets
            // empty.
            running_.clear();
            stopped_.clear();
        }
        changed_.notify_all();
    }
}

// Taken under the disk lock, so that the mount sees each file either waiting or running.
std::vector<UploadQueue::Taken> UploadQueue::TakeDue() {
    std::lock_guard lock(mutex_);
    std::vector<Taken> taken;
    const auto now = Clock::now();
    // Entries beyond the limit stay due and go in the next round: of 5000 due files, 4096 are
    // taken now and 904 after this job.
    for (auto entry = waiting_.begin(); entry != waiting_.end() && taken.size() < kMostTogether;) {
        if (entry->Due > now) {
            ++entry;
            continue;
        }
        const FilePtr& file = entry->File;
        running_.insert(file);
        file->State = SpooledFile::Store::Running;
        file->StorePath = file->Path;
        // A file still open for writing is uploaded from a copy, so that writes during the job do
        // not change what it reads.
        if (file->Writers > 0) {
            const std::string copy = file->Path + ".store";
            std::error_code ec;
            fs::copy_file(file->Path, copy, fs::copy_options::overwrite_existing, ec);
            if (!ec) file->StorePath = copy;
        }
        // The upload records the time its source shows.
        SetModifiedTime(file->StorePath, file->Time);
        file->Dirty = false;
        file->Taken = file->Changes;
        // The record standing before the store is kept, with the size at this moment, for Outcomes
        // to compare with; the file itself may change while the job runs.
        const UNITEFILE* replaced = disk_.FindUniteFile(file->Name, file->Folder);
        file->ReplacedSize = replaced ? replaced->Size : 0;
        taken.push_back({file, replaced, file->Size});
        entry = waiting_.erase(entry);
    }
    return taken;
}

JobResult UploadQueue::StoreAll(const std::vector<Taken>& taken) {
    std::vector<FileUpload> files;
    for (const Taken& one : taken)
        files.push_back(
            {one.File->StorePath, one.File->Folder, one.File->Name, one.Replaced != nullptr});
    SilentView view;
    TRANSMITMANAGER manager(disk_, view);
    manager.Keeper = &keeper_;
    if (sealKey_) manager.SetSealKey(*sealKey_);
    std::shared_ptr<TRANSMIT> job = manager.Add(TogetherUpload(std::move(files)));
    {
        std::lock_guard lock(mutex_);
        // Checked in the same locked block that publishes manager_: a Stop or Cancel before it
        // left its mark, and one after it finds the job through manager_, so none is missed.
        if (cancelled_ || !stopped_.empty()) job->Cancel();
        manager_ = &manager;
    }
    job->Resume();
    manager.WaitAll();
    {
        std::lock_guard lock(mutex_);
        // The manager is local to this call; the pointer is cleared before it is destroyed, so
        // that Stop and Cancel do not reach a dead object.
        manager_ = nullptr;
    }
    const JobResult result = job->Result();
    if (result.outcome == JobResult::Failed)
        std::fprintf(stderr, "tessra-cli mount: %s\n", ToUtf8(result.text).c_str());
    return result;
}

// A file is stored when a record of its own stands under its name, whole; the job's outcome
// tells what ended the others.
UploadQueue::Ended UploadQueue::Outcomes(const std::vector<Taken>& taken, const JobResult& result) {
    std::lock_guard lock(mutex_);
    Ended ended;
    for (const Taken& one : taken) {
        const SpooledFile& file = *one.File;
        const UNITEFILE* now = disk_.FindUniteFile(file.Name, file.Folder);
        StoreOutcome outcome;
        // A stopped store starts again as what its file became, even if it ended whole.
        if (stopped_.contains(one.File))
            outcome = StoreOutcome::Cancelled;
        else if (now && now != one.Replaced && disk_.UploadedSize(now) == now->Size &&
                 now->Size == one.Size)
            outcome = StoreOutcome::Stored;
        else if (result.outcome != JobResult::Cancelled)
            outcome = StoreOutcome::Failed;
        else
            outcome = cancelled_ ? StoreOutcome::Cancelled : StoreOutcome::Again;
        ended.emplace_back(one.File, outcome);
    }
    return ended;
}

}  // namespace tessra
