#pragma once

// The progress and rate columns of one job. The running transfer, or the lanes that move a
// file's pieces at once, add their bytes from their own threads; one place turns the sums into
// the two texts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ftp/ftp_controler.h"
#include "transfer/transfer_row.h"

namespace tessra {

class JobControl;

class ProgressMeter : public TransferProgress {
  public:
    ProgressMeter(TransferRow& row, JobControl& control) : row_(row), control_(control) {}
    // The meter of one of the files a job moves at once: it counts that file's bytes, which the
    // parent's row shows with the others'. Made and destroyed while none of the parent's files
    // move.
    explicit ProgressMeter(ProgressMeter& parent);
    ~ProgressMeter() override;
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // Progress of the pieces one thread moves; the row shows the sum over all lanes.
    class Lane : public TransferProgress {
      public:
        explicit Lane(ProgressMeter& meter) : meter_(meter) {}
        void WorkBegin() override { current_ = 0; }
        void Work(int64_t count) override;
        void WorkEnd() override {}
        // The running transfer ends: its bytes count as moved, or not at all.
        void Keep(int64_t bytes);
        void Drop() { current_ = 0; }
        int64_t Moved() const { return kept_ + current_; }
        bool Moving() const { return current_ > 0; }

      private:
        ProgressMeter& meter_;
        std::atomic<int64_t> kept_ = 0;
        std::atomic<int64_t> current_ = 0;
    };

    // A single transfer on one of the job's connections, when no lanes run.
    void WorkBegin() override;
    void Work(int64_t count) override;
    void WorkEnd() override;

    // count lanes, whose sum the row shows until CloseLanes; called only while no lane runs.
    std::vector<Lane*> OpenLanes(size_t count);
    void CloseLanes();

    // The columns show moved + Base + Done of JobSize bytes.
    void SetJobSize(int64_t bytes);
    // Bytes of the current file moved before the running transfer or lanes.
    void SetBase(int64_t bytes);
    void AddToBase(int64_t bytes);
    // A file of the job is done with: its bytes count before the next file's.
    void AddDone(int64_t bytes);
    // The same for a file whose bytes Base held: the next file's start from 0.
    void FinishFile(int64_t bytes);
    // A job of several files: their count, and one more of them ended.
    void SetFiles(int32_t count);
    void FileEnded();
    // While an upload sends, Sent() is Base + what its transfer or lanes moved.
    void SetSending(bool sending);
    // The job starts its work; once it is done, the rate column shows its average rate.
    void StartJob();
    void ShowAverage();
    int64_t Sent() const { return sent_; }
    // All it counts: moved, Base and Done.
    int64_t Total() const;
    // Whether a lane other than lane is in the middle of a transfer.
    bool OthersMoving(const Lane& lane) const;

  private:
    // Writes the columns with the latest sums, outside any lock. One thread at a time writes;
    // a thread that finds another writing leaves its change to it, so that the texts reach the
    // row in the order the sums grew.
    void Show();
    void Write();
    // Under mutex_: what the running transfer or lanes moved, and for a parent, the whole of
    // what its children count.
    int64_t MovedLocked() const;
    // A child's part of the parent's row, and of what its uploads sent.
    void Count(int64_t& progress, int64_t& sent) const;

    TransferRow& row_;
    JobControl& control_;
    ProgressMeter* const parent_ = nullptr;
    std::vector<ProgressMeter*> children_;  // changed only while none of them moves
    std::atomic<int64_t> single_ = 0;       // bytes of the running single transfer
    std::atomic<bool> pending_ = false;     // a change not yet written
    std::atomic<bool> writing_ = false;     // a thread is in Show's writing loop
    std::atomic<int64_t> sent_ = 0;

    // Guards what follows. A leaf lock but for a parent's, which takes its children's under it.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    int64_t base_ = 0;
    int64_t jobSize_ = 0;
    int64_t done_ = 0;
    int32_t files_ = 0;
    int32_t filesEnded_ = 0;
    bool sending_ = false;
    std::chrono::steady_clock::time_point startTime_;
    std::chrono::steady_clock::time_point jobStart_ = std::chrono::steady_clock::now();
    double rate_ = 0;  // KB/s, smoothed
};

}  // namespace tessra
