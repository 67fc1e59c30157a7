#pragma once

// Storing files again at the disk's redundancy, for repair and drain: each file is downloaded
// to a local copy (rebuilding what was lost) and uploaded in its own place; its new pieces are
// whole before the old ones go, and its description and source stay.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/disk.h"
#include "storage/pieces.h"
#include "transfer/transmit.h"

namespace tessra {

// How one file came out of a run.
struct RepairOutcome {
    std::string Path;    // folder path and name, as recorded
    bool Tried = false;  // stored again, or tried to
    bool Whole = false;  // at the disk's redundancy afterwards
    std::string Text;    // its standing afterwards, or "복구 실패"
    std::string Why;     // the failed job's status, when Text is "복구 실패"
};

// Which files a run stores again.
enum class RepairChoice {
    NotWhole,  // those not whole at the disk's redundancy; one that cannot be read is only told
    Every      // all of them (a drain: their pieces must leave an account)
};

class RepairRun {
  public:
    // Holds the files and their folders from now on, so that none is deleted before its turn.
    // scrutiny: what the check of a file that NotWhole stores again looks at; with Contents,
    // a piece whose bytes differ from its hash counts as lost.
    RepairRun(TRANSMITMANAGER& manager, const std::vector<UNITEFILE*>& files, RepairChoice choice,
              PieceScrutiny scrutiny = PieceScrutiny::Sizes);
    RepairRun(const RepairRun&) = delete;
    RepairRun& operator=(const RepairRun&) = delete;

    // Each file in turn, with jobs of the manager; told hears of each file as it ends, on the
    // calling thread. Returns when every file was told or the run was cancelled.
    void Run(const std::function<void(const RepairOutcome&)>& told);
    // From any thread: the job under way is cancelled and no further file starts.
    void Cancel();
    bool Cancelled() const;
    size_t Count() const { return files_.size(); }

  private:
    struct Held {
        UNITEFILE* File;
        std::unique_ptr<RecordHolds> Hold;  // let go just before the upload replaces it
    };
    // Local copies go into the folder scratch.
    RepairOutcome Repair(Held& held, const std::string& scratch);
    RepairOutcome StoreAgain(Held& held, const std::string& scratch);
    JobResult RunJob(TransferRequest request);

    TRANSMITMANAGER& manager_;
    ZIBDISK& disk_;
    const RepairChoice choice_;
    const PieceScrutiny scrutiny_;
    std::vector<Held> files_;
    RecordHolds folders_;
    mutable std::mutex mutex_;  // guards what follows
    bool cancelled_ = false;
    std::shared_ptr<TRANSMIT> current_;
};

// The files with a piece or a parity piece on the account at index.
std::vector<UNITEFILE*> FilesOnAccount(const ZIBDISK& disk, int32_t index);

}  // namespace tessra
