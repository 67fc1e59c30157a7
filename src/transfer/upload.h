#pragma once

// Upload: a local file or folder tree into the disk, each file as pieces on the accounts,
// most trusted first, each piece whatever its server kept of the rest of the file.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/piece_names.h"
#include "storage/pieces.h"
#include "storage/shards.h"
#include "storage/survey.h"
#include "transfer/job_context.h"

namespace tessra {

class FileSeal;
class StoredBytes;
struct FileUpload;
struct FolderUpload;
struct FilesUpload;

// How sending one piece ended.
enum class PieceResult {
    Stored,    // the server kept Bytes of it
    Full,      // it kept Bytes (maybe none) and has no room for more
    Closed,    // it kept nothing, and the account is not used again in this job
    TryAgain,  // the connection went before the piece folder was listed: the same account again
    Lost,      // the server stopped answering: the account is left out of the job
    Stop       // the file is to stop (failed or cancelled)
};

struct SentPiece {
    PieceResult Result;
    int64_t Bytes = 0;
};

// How sending a file's pieces ended.
enum class FileSent { Whole, Short, Stopped };

class UploadRun {
  public:
    explicit UploadRun(JobContext& job);
    ~UploadRun();
    UploadRun(const UploadRun&) = delete;
    UploadRun& operator=(const UploadRun&) = delete;

    void File(const FileUpload& request);
    void Folder(const FolderUpload& request);
    void Files(const FilesUpload& request);

  private:
    struct Shared;
    // The run of one of the files that move at once, sharing the job's survey.
    UploadRun(JobContext& job, Shared& shared);
    // A local file to store as the disk folder's file Name.
    struct Source {
        std::string LocalPath;
        int64_t Size;
        int64_t Time;  // its modification time as the upload began (ns since 1970)
        DIRECTORY* Folder;
        std::string Name;
    };
    // What becomes of a file of the same name in the folder.
    enum class Existing { Continue, Replace };
    // The listing of an account's piece folder and the names the disk's pieces use there.
    struct RootNames {
        std::shared_ptr<const std::set<std::string>> Listed;  // in lower case
        std::shared_ptr<const DiskPieceNames> Pieces;
        // The listing may leave files out (a server that hides pieces, or one that cannot be
        // told so yet): every new name is asked for.
        bool AskEachName = true;
        // The disk keeps no piece there to tell by: the first piece stored will tell.
        bool Untold = false;
    };
    friend class Reservation;
    struct SpanEnd {
        Flow Next;
        int64_t Reached;  // short of the span's end when its accounts filled
    };
    struct Target;

    // One of the files of a folder or of files chosen together: where it goes, and what
    // becomes of a file of its name there.
    struct QueuedFile {
        std::string LocalPath;
        DIRECTORY* Folder;
        std::string Name;
        Existing IfExisting;
    };
    class RecordTurn;

    Flow Survey();
    // Makes the disk folders of the local tree (held by holds) and lists its files in order.
    Flow Walk(const std::string& localFolder, DIRECTORY* diskFolder, RecordHolds& holds,
              std::vector<QueuedFile>& files);
    // Stores the files, several at once; their records keep the order of files.
    void StoreAll(const std::vector<QueuedFile>& files);
    void StoreQueued(const QueuedFile& file, RecordTurn& turn);
    // " (name)" in a folder walk, whose row names only the folder, for failure texts.
    std::string Naming(const std::string& name) const;
    // Stores the source; when it is not stored whole, the job fails naming it.
    // turn: a new file's record is made in it, so that records keep the order of the sources.
    void Store(const Source& source, Existing existing, RecordTurn* turn = nullptr);
    void StoreNew(const Source& source, RecordTurn* turn);
    void Continue(const Source& source, UNITEFILE* file);
    void Replace(const Source& source, UNITEFILE* current, RecordHolds& holding);
    // Tells, as a notice, of each piece its server kept.
    void DeletePieces(const std::vector<PieceCopy>& pieces);
    // plainBase: the base of the names of its pieces unless it is sealed.
    FileSent SendWhole(const Source& source, UNITEFILE* file, int64_t needed,
                       const std::string& plainBase);
    // Where the file's pieces come from: its source sealed under the disk key when the file is
    // sealed; none when the job has no key for it (the job failed).
    std::optional<StoredBytes> BytesOf(const UNITEFILE* file, const std::string& localPath);
    // A new file's record is sealed when the disk is.
    void SealIfSealing(UNITEFILE* file) const;
    FileSent SendFile(UNITEFILE* file, StoredBytes& bytes, const std::string& localPath,
                      const std::string& pieceBase);
    Placement ParityPlacement(int64_t size) const;
    FileSent SendWithParity(UNITEFILE* file, StoredBytes& bytes, const std::string& pieceBase,
                            const Placement& placement);
    // Sends the range of the file as pieces on the accounts first..last in survey order, over
    // the connection of the slot to each.
    SpanEnd SendSpan(const Target& target, MovableEnd& range, size_t first, size_t last, Lane& lane,
                     size_t slot);
    // One piece of at most limit bytes of the range from begin to the account at position k.
    SentPiece SendPiece(const Target& target, size_t k, int64_t begin, int64_t limit,
                        MovableEnd& range, Lane& lane, size_t slot);
    // The slot of this run's connections: its file's among the files moving at once.
    size_t OwnSlot() const { return job_.Worker ? job_.Worker->Slot : 0; }
    // Held while an account's listing is made or changed.
    std::shared_ptr<std::mutex> ListingLock(const ZIB* account);
    // The account's piece folder as listed before the job's first piece there.
    Outcome ListRoot(FTPCONTROLER& ftp, const AccountRoom& account, RootNames& names);
    void TellByStoredPiece(FTPCONTROLER& ftp, const AccountRoom& account, const std::string& name);
    std::string FreePieceName(FTPCONTROLER& ftp, const AccountRoom& account, const RootNames& names,
                              const std::string& base, size_t position);
    // Reserves bytes when the room left takes them; under the survey lock, so that the files
    // moving at once do not reserve the same room.
    bool ReserveIfRoom(int64_t bytes);
    // Changes the disk's ReservedSize under the survey lock.
    void Reserve(int64_t bytes);
    int64_t RoomNow() const;
    // Under the survey lock.
    int64_t RoomNowLocked() const;
    // The survey's accounts with the room left of each.
    std::vector<AccountRoom> EligibleNow() const;
    // Takes up to bytes of the room left on the account at place k; returns what it took.
    int64_t ClaimRoom(size_t k, int64_t bytes);
    // Gives back what a piece claimed and did not fill.
    void ReturnRoom(size_t k, int64_t bytes);
    // The place of the account of the most trusted level with room for bytes that would send
    // them soonest after what is queued for it, where they are then queued (until Unqueue);
    // none when no account of that level has the room.
    std::optional<size_t> QueueOnSoonest(int64_t bytes);
    void Unqueue(size_t k, int64_t bytes);
    // A piece of kept bytes went to the account at place k in took, beside others (together
    // in all, counting it) that went at the same time.
    void Measured(size_t k, int32_t together, int64_t kept,
                  std::chrono::steady_clock::duration took);
    // The account at place k takes no more in this job.
    void Close(size_t k);
    // How many accounts were left out so far.
    size_t LeftOutCount() const;
    // Its server has no room for more: later surveys take it for full at what it holds.
    void Full(size_t k);
    // Its server stopped answering: the job goes on without it, and its row names it.
    void LeaveOut(size_t k);

    JobContext& job_;
    std::unique_ptr<Shared> own_;  // for the job's own run
    Shared& shared_;
};

// The hash of a file stored whole from the local file at localPath: a file of one piece in the
// clear has that piece's hash; the others' source is read again against the pieces' hashes
// (sealed with seal when the file is sealed). Empty when it no longer holds what they were made
// of, or when a sealed file has no seal.
std::string WholeFileHash(const ZIBDISK& disk, const UNITEFILE& file, const std::string& localPath,
                          std::shared_ptr<const FileSeal> seal = nullptr);

}  // namespace tessra
