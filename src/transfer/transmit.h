#pragma once

// Transfer jobs: each runs on a thread of its own with an FTP connection of its own, and
// shows itself as one row of the transfer list.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/ftp_controler.h"
#include "ftp/transfer_row.h"
#include "model/disk.h"

namespace tessra {

// The transfer list as the core sees it: it only ever adds rows.
class TransferView {
  public:
    virtual ~TransferView() = default;
    virtual std::shared_ptr<TransferRow> AddRow() = 0;
};

// Row images.
enum RowImage {
    ImageError = 1,
    ImageDone = 2,
    ImageDiskFile = 3,
    ImageServerFolder = 4,
    ImageFileUpload = 5,
    ImageFolderUpload = 6
};

class TRANSMITMANAGER;

class TRANSMIT {
  public:
    explicit TRANSMIT(TRANSMITMANAGER& manager);
    ~TRANSMIT();
    TRANSMIT(const TRANSMIT&) = delete;
    TRANSMIT& operator=(const TRANSMIT&) = delete;

    // What to transfer; set by the creating command before Resume.
    ZIB* Account = nullptr;          // server downloads
    DIRECTORY* Directory = nullptr;  // upload destination; folder holding a disk download
    UNITEFILE* UniteFile = nullptr;  // disk-file download
    std::string Folder;              // local folder; server folder of a server-file download
    std::string FileName;
    std::string Target;
    std::string Extra;
    bool IsUpload = true;
    bool IsDownload = false;
    bool IsFolderUpload = false;

    // Working values.
    int64_t ServerSize = 0;
    int64_t FreeSpace = 0;
    int64_t Offset = 0;
    std::atomic<bool> Cancelled = false;
    bool Failed = false;

    TRANSMITMANAGER& Manager;
    ZIBDISK& Disk;
    std::shared_ptr<TransferRow> Row;
    FTPCONTROLER Controler;

    // Starts the job's thread.
    void Resume();
    // The transfer-list commands, called from the user-interface thread.
    void Pause();
    void Restart();
    void Cancel();

    std::string Status() const { return Row->Text(TransferRow::Status); }

  private:
    friend class TRANSMITMANAGER;
    void Execute();
    void Finish();
    void SetStatus(const std::string& text) { Row->SetColumn(TransferRow::Status, text); }
    // The pause gate: blocks while paused; called only where the job holds no lock.
    void PassGate();

    // Upload.
    void RunUpload();
    void SurveyAccounts();
    void UploadFile();
    void UploadFolder();
    bool WalkFolder(const std::string& localFolder, DIRECTORY* diskFolder);
    void UploadPieces(UNITEFILE* file, const std::string& localPath);
    // Changes the disk's ReservedSize under the survey lock.
    void Reserve(int64_t bytes);

    // Download.
    void DownloadDiskFile();
    void DownloadDiskFolder();
    bool FetchDiskFolder(DIRECTORY* folder, const std::string& localFolder);
    bool FetchPieces(UNITEFILE* file, std::ofstream& out, bool showPieceCounter);
    void DownloadServerFile();
    void DownloadServerFolder();
    bool FetchServerFolder(const std::string& name, const std::string& localFolder);
    // The local name for a disk or listing name; empty, with the status set, when it would
    // lead out of the chosen folder.
    std::string LocalNameOf(const std::string& name);
    // Ends a step with an error: the status, Failed set; false for "stop".
    bool StopFailed(const std::string& status);
    // Create (or empty) a local file; false with the status set when that fails.
    bool CreateLocalFile(std::ofstream& out, const std::string& path);
    // Creates Target when its file system has room for size bytes.
    bool CreateTarget(std::ofstream& out, int64_t size);

    // Accounts the upload may use, in order of use, with the room each had at the survey
    // less what this job has stored there since.
    struct Eligible {
        int32_t index;
        int64_t room;
    };
    std::vector<Eligible> eligible_;

    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool paused_ = false;
    std::thread thread_;
};

class TRANSMITMANAGER {
  public:
    TRANSMITMANAGER(ZIBDISK& disk, TransferView& view);
    // Cancels what still runs and waits for every job's thread.
    ~TRANSMITMANAGER();

    // A new suspended job with its row at the bottom of the list.
    TRANSMIT* Add();
    TRANSMIT* Get(int32_t index) const;
    int32_t IndexOf(const TRANSMIT* job) const;
    int32_t Count() const;
    // Blocks until no job runs.
    void WaitAll();

    ZIBDISK& Disk;
    TransferView& View;
    // Guards the list and the end of a job.
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }
    // Guards the account survey of uploads and the disk's ReservedSize, so that one upload
    // at a time measures the accounts and sees what the others reserved. It is held across
    // network calls, hence apart from the list lock: adding a job never waits for a survey.
    // Taken before the list lock when both are needed.
    std::unique_lock<std::mutex> SurveyLock() const {
        return std::unique_lock<std::mutex>(surveyMutex_);
    }

  private:
    friend class TRANSMIT;
    // Under Lock: takes the job off the running list; it is released at the next Add.
    void Remove(TRANSMIT* job);
    void ReleaseEnded();

    mutable std::mutex mutex_;
    mutable std::mutex surveyMutex_;
    std::condition_variable ended_;
    std::vector<std::unique_ptr<TRANSMIT>> running_;  // oldest first
    std::vector<std::unique_ptr<TRANSMIT>> finished_;
};

}  // namespace tessra
