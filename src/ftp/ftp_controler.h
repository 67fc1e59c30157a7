#pragma once

// One FTP connection to one registered account. Operations never throw: they return 0 or
// -1 and leave what they came to in Last(); Status() words it for people.

#include <Poco/Timespan.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/bandwidth.h"
#include "ftp/listing.h"
#include "ftp/outcome.h"
#include "model/disk.h"

namespace Poco::Net {
class FTPClientSession;
class StreamSocketImpl;
}  // namespace Poco::Net

namespace tessra {

class FtpSession;
class Sha256Pipe;

// What one listing may hold, unless the caller allows more entries (AllowListing): a server's
// listing may not go on for ever, but a big account's piece folder holds what its disks put
// there.
constexpr int64_t kListingCap = 16 * 1024 * 1024;
constexpr size_t kListingEntries = 100'000;
// The bytes a listing may take for each entry it is allowed beyond kListingCap's.
constexpr int64_t kListingBytesPerEntry = 256;

// Told of a data transfer's progress, on the transferring thread.
class TransferProgress {
  public:
    virtual ~TransferProgress() = default;
    virtual void WorkBegin() = 0;
    // count: bytes moved so far in this transfer. Called between chunks; may block (pause).
    virtual void Work(int64_t count) = 0;
    virtual void WorkEnd() = 0;
};

class FTPCONTROLER;

// Tells a connection's transfers to progress for as long as it lives (none: leaves them as
// they were told), then to whatever they were told before.
class ProgressScope {
  public:
    ProgressScope(FTPCONTROLER& ftp, TransferProgress* progress);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    FTPCONTROLER& ftp_;
    TransferProgress* before_;
};

// Data connections are passive (EPSV, then PASV), falling back to active for an account
// whose server refuses passive mode; this forces active mode for every connection made
// afterwards (a program setting).
void ForceActiveMode(bool active);

// A PEM file of certificates that FTPS accounts' servers are trusted by, besides the
// system's; empty for none.
void TrustCertificates(const std::string& pemFile);

// The failures of one job's connections share one time-out, counted from the last step that
// went through: a server that stops answering ends the job after one time-out, not one per
// step and retry. Shared by the connections of a pool, which may run on several threads.
class TimeBudget {
  public:
    using Clock = std::chrono::steady_clock;
    // A step went through, or data moved: failures start counting afresh.
    void Succeeded();
    // A step failed in a way that another try might mend.
    void Failed();
    // What the next wait may take: all of timeout, or what is left of it since the last
    // success while failures go on (zero when spent).
    std::chrono::milliseconds Left(std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    Clock::time_point lastSuccess_ = Clock::now();
    bool failing_ = false;
};

// The end of a range of a local file that transfers send, which another thread may bring
// closer while they run: a transfer is handed bytes only below it, so that the bytes past a
// new end are sent by whoever took them over and by no one else. From any thread.
class MovableEnd {
  public:
    // cuttable: another thread may Cut it.
    MovableEnd(int64_t begin, int64_t end, bool cuttable = false)
        : begin_(begin), cuttable_(cuttable), handed_(begin), end_(end) {}

    int64_t Begin() const { return begin_; }
    bool Cuttable() const { return cuttable_; }
    int64_t End() const;
    // The next transfer starts at position.
    void HandFrom(int64_t position);
    // Up to want of the next bytes below the end; moves the position on. queued: bytes handed
    // out before that the system still holds.
    int64_t Take(int64_t want, int64_t queued);
    // Cuts the bytes not yet handed out so that the range keeps about keep of them, its new end
    // on the nearest multiple of grain; the new end, or -1 when fewer than least bytes would be cut
    // off. The bytes from the new end to the old one are the caller's to send.
    int64_t Cut(int64_t keep, int64_t least, int64_t grain);
    // Bytes not yet handed out.
    int64_t Left() const;
    // Bytes handed out that the server has not taken yet, as of the last hand-out.
    int64_t Queued() const;
    // Bytes a second the server took over the last second or so of the transfer under way; 0
    // until known.
    double Speed() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Sample {
        Clock::time_point At;
        int64_t Taken;  // by the server
    };
    double SpeedLocked() const;

    mutable std::mutex mutex_;
    const int64_t begin_;
    const bool cuttable_;
    int64_t handed_;
    int64_t queued_ = 0;
    int64_t end_;
    Clock::time_point started_ = Clock::now();  // of the transfer under way
    bool measuring_ = false;                    // past its start, with samples
    Sample older_{};
    Sample newer_{};
};

class FTPCONTROLER {
  public:
    FTPCONTROLER();
    ~FTPCONTROLER();
    FTPCONTROLER(const FTPCONTROLER&) = delete;
    FTPCONTROLER& operator=(const FTPCONTROLER&) = delete;

    ZIB Account;  // a copy: set by the caller before Connect
    std::atomic<bool> Receiving = false;
    std::atomic<bool> Sending = false;
    TransferProgress* Progress = nullptr;  // told of every data transfer when set
    // The caps its transfers share with other connections (none: no cap).
    BandwidthLimits* Bandwidth = nullptr;
    // Those of its account alone, beside them (none: no cap).
    BandwidthLimits* AccountBandwidth = nullptr;
    // The SYST reply from its fourth character on, kept at log-in; "Unknown" when refused.
    std::string SystemDescription;
    // Bounds the connect and every read and write on the connections, and all the waits of
    // a run of failures together (see TimeBudget).
    std::chrono::milliseconds Timeout{30000};
    // Shared with the other connections of a job; none (every wait gets all of Timeout)
    // for a controller that outlives its failures, such as a window's.
    std::shared_ptr<TimeBudget> Budget;

    // Logs in as Account. A connection to the same host and user is kept when it still
    // answers a NOOP; otherwise a new one is made.
    int Connect();
    int DisConnect();
    bool IsConnected() const;
    // What the last operation came to.
    const Outcome& Last() const { return last_; }
    // The same for people ("정상" after success); never to decide by.
    std::string Status() const { return OutcomeText(last_); }
    // For a walk or a caller that fails a step of its own on this connection.
    void SetOutcome(Outcome outcome) { last_ = std::move(outcome); }
    // The most entries the listings of this connection may hold (never fewer than
    // kListingEntries), with their bytes in proportion; for a folder known to hold many.
    void AllowListing(size_t entries) { listingEntries_ = std::max(entries, kListingEntries); }
    size_t ListingEntries() const { return listingEntries_; }
    int64_t ListingBytes() const {
        return std::max<int64_t>(kListingCap,
                                 static_cast<int64_t>(listingEntries_) * kListingBytesPerEntry);
    }
    // What a wait before another try may take.
    std::chrono::milliseconds TimeLeft() const { return Budget ? Budget->Left(Timeout) : Timeout; }
    // -1 when not connected; otherwise as IsDirectoryLine.
    int IsDirectory(std::string& line);
    int ChangeDirectory(const std::string& path);
    int ChangeToParentDirectory();            // CDUP
    int CurrentDirectory(std::string& path);  // PWD
    // The raw LIST lines of the current folder, dot files included, without line ends. The
    // listing must come whole within the time-out and stay within kListingCap bytes and
    // kListingEntries lines; beyond, the connection is dropped.
    int GetDirectory(std::vector<std::string>& lines);
    // The entries of the current folder, dot files included: from MLSD where the server
    // offers it (exact sizes and types), else from the LIST lines. Bounded as GetDirectory.
    int ListEntries(std::vector<ListingEntry>& entries);
    // SIZE in binary mode; -1 when the server gives none.
    int64_t Size(const std::string& name);
    int DeleteFile(const std::string& name);
    int RemoveDirectory(const std::string& name);
    // Deletes the folder (in the current folder) with everything below it; -1 when anything
    // is left. Ends in the folder it started in.
    int DeleteTree(const std::string& name);
    int Rename(const std::string& oldName, const std::string& newName);
    int MakeDirectory(const std::string& name);
    // Sends at most limit bytes (-1: to the end) of the local file from offset, streaming,
    // into the current folder. kept: the size the server holds afterwards, asked where the
    // piece was stored (-1 when it gives none) whether the upload completed, was cut by a
    // quota or was cancelled. A size above the bytes sent is a server error: -1 and kept -1.
    // With end given, the bytes are those end hands out from offset; watch is told of every
    // chunk read, before it is sent.
    using ReadWatch = std::function<void(int64_t position, const char* bytes, int64_t size)>;
    int Upload(const std::string& localPath, int64_t offset, int64_t limit,
               const std::string& remoteName, int64_t& kept, MovableEnd* end = nullptr,
               const ReadWatch& watch = nullptr);
    // What an upload sends, a chunk at a time: the next at most size bytes into buffer, fewer
    // only at its end.
    using UploadSource = std::function<int64_t(char* buffer, int64_t size)>;
    // A local source's bytes from an offset on, a stream of its own for each try (a sealed
    // file's are made as they are read); throws when the source cannot be read.
    using SourceFrom = std::function<UploadSource(int64_t offset)>;
    // As the local file's Upload, of the bytes from gives from offset on.
    int Upload(const SourceFrom& from, int64_t offset, int64_t limit, const std::string& remoteName,
               int64_t& kept, MovableEnd* end = nullptr, const ReadWatch& watch = nullptr);
    // As above, the bytes source gives; they cannot be read again, so a piece the server kept
    // only part of has no KeptSha256.
    int Upload(const UploadSource& source, int64_t limit, const std::string& remoteName,
               int64_t& kept);
    // After Upload: the SHA-256 of the bytes the server kept, hashed as they were sent (a
    // server that kept fewer has that start read again); empty when it kept none or unknown.
    std::string KeptSha256;
    // Into a new local file; an existing one is never overwritten.
    int DownloadFile(const std::string& localPath, const std::string& remoteName);
    // Written at the stream's current position; hash, when given, is handed every chunk
    // once written.
    int Download(std::ostream& out, const std::string& remoteName, Sha256Pipe* hash = nullptr);
    // At most length bytes (-1: to the end) of the file from offset on; received: the bytes
    // written to out, also when the transfer failed part of the way.
    int Download(std::ostream& out, const std::string& remoteName, Sha256Pipe* hash, int64_t offset,
                 int64_t length, int64_t& received);
    // From any thread: stops the running transfer or listing (or the next one) between chunks
    // and cuts its data connection. The controller stays usable (a listing's is logged out).
    void RequestCancel();

    // A read of a file from offset on (REST, then RETR) that the caller takes a part at a
    // time: BeginRead, ReadSome until it has what it wants or 0 (the end), then EndRead,
    // which cuts the data connection when data is left and keeps the session in step.
    int BeginRead(const std::string& remoteName, int64_t offset);
    // Fills buffer with size bytes, fewer only at the end of the file; -1 on failure.
    int64_t ReadSome(char* buffer, int64_t size);
    int EndRead();
    bool Reading() const { return reading_; }

  private:
    enum class Direction { None, Send, Receive };
    void Begin(Direction direction);
    // Runs one step on the connection; a failure becomes Last() and -1.
    int Guarded(Operation operation, const std::function<void()>& step);
    // -1, with the failure as Last() (the message without the account's password).
    int Fail(Fault fault, Operation operation, const std::string& message, int code = 0);
    // False, with the time-out as Last(), when a run of failures has used up the time-out.
    bool HasTime(Operation operation);
    // What the next socket wait may take.
    Poco::Timespan StepTimeout() const;
    // Tells the budget of a step that went through (a refusal too) or of a failure that
    // another try might mend.
    void CountStep(bool passingFailure);
    void LogIn();  // throws
    std::string MessageAccount() const { return Account.User + "@" + Account.Host; }
    bool StillAnswers();
    void CloseSession();
    void OpenedData();
    void CloseData();
    // Moves the data a chunk at a time, from read (at most size bytes into buffer, fewer only
    // at the end of the data) to write, then to hash when given (the chunk's buffer itself, not
    // a copy); the data connection's waits for one chunk together get one time-out, the
    // deadline.
    using Deadline = std::chrono::steady_clock::time_point;
    using ChunkReader =
        std::function<std::streamsize(char* buffer, std::streamsize size, Deadline deadline)>;
    using ChunkWriter =
        std::function<void(const char* buffer, std::streamsize size, Deadline deadline)>;
    // moved: the bytes moved so far, also when the transfer fails.
    void Pump(const ChunkReader& read, const ChunkWriter& write, Sha256Pipe* hash, int64_t limit,
              int64_t& moved);
    void Transfer(const ChunkReader& read, const ChunkWriter& write, Sha256Pipe* hash,
                  int64_t limit, const std::function<void()>& end, int64_t& moved);
    // An upload from source once open (which may throw a LocalFileError) let it begin;
    // hashOfStart: the hash of the first bytes of a piece the server kept part of.
    // keepLittleInFlight: of a range others may take over (see MovableEnd).
    int Send(const std::function<void()>& open, const UploadSource& source,
             const std::function<std::string(int64_t bytes)>& hashOfStart, int64_t limit,
             const std::string& remoteName, int64_t& kept, bool keepLittleInFlight);
    void ReadListing(std::vector<std::string>& lines);
    int64_t KeptSize(const std::string& folder, const std::string& remoteName);
    int Receive(std::ostream& out, const std::string& remoteName, Sha256Pipe* hash, int64_t offset,
                int64_t length, int64_t& received);

    std::unique_ptr<FtpSession> session_;
    std::string connectedHost_;
    std::string connectedUser_;
    std::string folder_;  // the absolute folder the session is in, when known
    std::chrono::steady_clock::time_point lastUsed_;  // the server's last answer
    Outcome last_;
    size_t listingEntries_ = kListingEntries;
    bool reading_ = false;  // a BeginRead's data connection is open
    std::atomic<bool> cancel_ = false;
    std::mutex dataMutex_;  // guards dataSocket_ against RequestCancel
    Poco::Net::StreamSocketImpl* dataSocket_ = nullptr;
};

}  // namespace tessra
