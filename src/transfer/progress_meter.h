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
    // While an upload sends, Sent() is Base + what its transfer or lanes moved.
    void SetSending(bool sending);
    // The job starts its work; once it is done, the rate column shows its average rate.
    void StartJob();
    void ShowAverage();
    int64_t Sent() const { return sent_; }

  private:
    // Writes the columns with the latest sums, outside any lock. One thread at a time writes;
    // a thread that finds another writing leaves its change to it, so that the texts reach the
    // row in the order the sums grew.
    void Show();
    void Write();
    int64_t Moved() const;

    TransferRow& row_;
    JobControl& control_;
    std::atomic<int64_t> single_ = 0;  // bytes of the running single transfer
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<bool> pending_ = false;  // a change not yet written
    std::atomic<bool> writing_ = false;  // a thread is in Show's writing loop
    std::atomic<int64_t> sent_ = 0;

    mutable std::mutex mutex_;  // guards what follows; a leaf lock
    int64_t base_ = 0;
    int64_t jobSize_ = 0;
    int64_t done_ = 0;
    bool sending_ = false;
    std::chrono::steady_clock::time_point startTime_;
    std::chrono::steady_clock::time_point jobStart_ = std::chrono::steady_clock::now();
    double rate_ = 0;  // KB/s, smoothed
};

}  // namespace tessra
