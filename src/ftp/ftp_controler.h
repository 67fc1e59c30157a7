#pragma once

// One FTP connection to one registered account. Operations never throw: they return 0 or
// -1 and leave a text in Status ("정상" after success).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/transfer_row.h"
#include "model/disk.h"

namespace Poco::Net {
class FTPClientSession;
class StreamSocketImpl;
}  // namespace Poco::Net

namespace tessra {

class FtpSession;

// Cuts a raw LIST line (Unix or DOS style) down to the entry's name, keeping blanks inside
// the name. 1 for a folder, 0 for a file.
int IsDirectoryLine(std::string& line);

// "<done>byte  /  <total>byte" and "12.50 KB/s", the progress and rate columns.
std::string ProgressText(int64_t done, int64_t total);
std::string RateText(double rate);

class FTPCONTROLER {
  public:
    FTPCONTROLER();
    ~FTPCONTROLER();
    FTPCONTROLER(const FTPCONTROLER&) = delete;
    FTPCONTROLER& operator=(const FTPCONTROLER&) = delete;

    ZIB* Account = nullptr;  // set by the caller before Connect
    std::string Status;
    std::string RemoteName;  // the piece being uploaded; its size is asked when the upload ends
    int32_t DirCount = 0;    // GetSize counts; the caller zeroes them
    int32_t FileCount = 0;
    int64_t TotalSize = 0;              // GetSize sum; Connect zeroes it
    std::atomic<int64_t> Position = 0;  // Base + bytes sent, while an upload runs
    std::atomic<bool> Receiving = false;
    std::atomic<bool> Sending = false;
    TransferRow* Row = nullptr;      // shows the progress when set
    int64_t Base = 0;                // bytes of the current file moved before this transfer
    int64_t JobSize = 0;             // bytes of the whole job
    int64_t DoneBefore = 0;          // bytes of the job's earlier files
    UNITEFILE* UniteFile = nullptr;  // its Uploading flag is raised while a piece is sent
    ZIBFILE* ZibFile = nullptr;      // gets the size the server kept when the upload ends
    ZIBDISK* Disk = nullptr;         // whose lock guards ZibFile->Size; may be null
    std::chrono::steady_clock::time_point StartTime;
    double Rate = 0;  // KB/s, smoothed
    // The SYST reply from its fourth character on, kept at log-in; "Unknown" when refused.
    std::string SystemDescription;
    // Bounds the connect and every read and write on the connections.
    std::chrono::milliseconds Timeout{30000};
    // Called on the transferring thread between chunks of data; may block (pause).
    std::function<void()> BetweenChunks;

    int Connect();
    int DisConnect();
    bool IsConnected() const;
    // -1 when not connected; otherwise as IsDirectoryLine.
    int IsDirectory(std::string& line);
    int ChangeDirectory(const std::string& path);
    int ChangeToParentDirectory();            // CDUP
    int CurrentDirectory(std::string& path);  // PWD
    // Sums the current server folder and everything below into TotalSize, DirCount, FileCount.
    int GetSize();
    // The raw LIST lines of the current folder, without line ends.
    int GetDirectory(std::vector<std::string>& lines);
    // SIZE in binary mode; -1 when the server gives none.
    int64_t Size(const std::string& name);
    int DeleteFile(const std::string& name);
    int RemoveDirectory(const std::string& name);
    int DeleteTree(const std::string& name);
    int Rename(const std::string& oldName, const std::string& newName);
    int MakeDirectory(const std::string& name);
    // Sends at most limit bytes (-1: to the end) of the local file from offset, streaming.
    // Ends disconnected, with ZibFile's Size set to what the server kept.
    int Upload(const std::string& localPath, int64_t offset, int64_t limit,
               const std::string& remoteName);
    // Into a new local file; an existing one is never overwritten.
    int DownloadFile(const std::string& localPath, const std::string& remoteName);
    // Written at the stream's current position.
    int Download(std::ostream& out, const std::string& remoteName);
    // From any thread: stops the running transfer (or the next one) between chunks and cuts
    // its data connection. The controller stays usable.
    void RequestCancel();

  private:
    enum class Direction { None, Send, Receive };
    void Begin(Direction direction);
    // Runs one step on the connection; a failure becomes Status (prefix + message) and -1.
    int Guarded(const char* prefix, const std::function<void()>& step);
    void Fail(const char* prefix, const std::string& message);
    void LogIn();  // throws
    void CloseSession();
    void OpenedData();
    void CloseData();
    void WorkBegin();
    void Work(int64_t count);
    // Reads at most size bytes into buffer; 0 at the end of the data.
    using ChunkReader = std::function<std::streamsize(char* buffer, std::streamsize size)>;
    void Pump(const ChunkReader& read, std::ostream& to, int64_t limit);
    void Transfer(const ChunkReader& read, std::ostream& to, int64_t limit,
                  void (Poco::Net::FTPClientSession::*end)());
    void EndUpload();
    void StorePieceSize(int64_t size);
    int Receive(std::ostream& out, const std::string& remoteName);

    std::unique_ptr<FtpSession> session_;
    std::string connectedHost_;
    std::string connectedUser_;
    std::atomic<bool> cancel_ = false;
    std::mutex dataMutex_;  // guards dataSocket_ against RequestCancel
    Poco::Net::StreamSocketImpl* dataSocket_ = nullptr;
};

}  // namespace tessra
