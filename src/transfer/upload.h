#pragma once

// Upload: a local file or folder tree into the disk, each file as pieces on the accounts,
// most trusted first, each piece whatever its server kept of the rest of the file.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/piece_names.h"
#include "storage/shards.h"
#include "storage/survey.h"
#include "transfer/job_context.h"

namespace tessra {

struct FileUpload;
struct FolderUpload;

// How sending one piece ended.
enum class PieceResult {
    Stored,       // the server kept Bytes of it
    AccountFull,  // it kept nothing: the account takes no more
    TryAgain,     // the connection went before the server could tell: the same account again
    Stop          // the file is to stop (failed or cancelled)
};

struct SentPiece {
    PieceResult Result;
    int64_t Bytes = 0;
};

// How sending a file's pieces ended.
enum class FileSent { Whole, Short, Stopped };

class UploadRun {
  public:
    explicit UploadRun(JobContext& job) : job_(job) {}
    UploadRun(const UploadRun&) = delete;
    UploadRun& operator=(const UploadRun&) = delete;

    void File(const FileUpload& request);
    void Folder(const FolderUpload& request);

  private:
    // A local file to store as the disk folder's file Name.
    struct Source {
        std::string LocalPath;
        int64_t Size;
        DIRECTORY* Folder;
        std::string Name;
    };
    // What becomes of a file of the same name in the folder.
    enum class Existing { Continue, Replace };
    // The listing of an account's "/" and the names the disk's pieces use there.
    struct RootNames {
        std::vector<std::string> Listing;
        std::shared_ptr<const DiskPieceNames> Pieces;
    };
    friend class Reservation;
    struct Span {
        int64_t Begin = 0;
        int64_t End = 0;
    };
    struct SpanEnd {
        Flow Next;
        int64_t Reached;  // short of the span's end when its accounts filled
    };
    struct Target;

    Flow Survey();
    Flow Walk(const std::string& localFolder, DIRECTORY* diskFolder);
    void FolderFile(const std::string& localPath, DIRECTORY* diskFolder);
    // " (name)" in a folder walk, whose row names only the folder, for failure texts.
    std::string Naming(const std::string& name) const;
    // Stores the source; when it is not stored whole, the job fails naming it.
    void Store(const Source& source, Existing existing);
    void StoreNew(const Source& source);
    void Continue(const Source& source, UNITEFILE* file);
    void Replace(const Source& source, UNITEFILE* current, RecordHolds& holding);
    FileSent SendWhole(const Source& source, UNITEFILE* file, int64_t needed,
                       const std::string& pieceBase);
    FileSent SendFile(UNITEFILE* file, const std::string& localPath, const std::string& pieceBase);
    Placement ParityPlacement(int64_t size) const;
    FileSent SendWithParity(UNITEFILE* file, const std::string& localPath,
                            const std::string& pieceBase, const Placement& placement);
    // Sends the span of the file as pieces on the accounts first..last in survey order.
    SpanEnd SendSpan(const Target& target, Span span, size_t first, size_t last, Lane& lane);
    // One piece of at most limit bytes from begin to the account at position k.
    SentPiece SendPiece(const Target& target, size_t k, int64_t begin, int64_t limit, Lane& lane);
    // "/" of the account as listed before the job's first piece there.
    Step ListRoot(FTPCONTROLER& ftp, const AccountRoom& account, RootNames& names);
    std::string FreePieceName(FTPCONTROLER& ftp, const AccountRoom& account, const RootNames& names,
                              const std::string& base, size_t position);
    // Changes the disk's ReservedSize under the survey lock.
    void Reserve(int64_t bytes);
    int64_t RoomNow() const;

    JobContext& job_;
    // The accounts and room the survey found; Room shrinks as the job stores pieces.
    tessra::Survey survey_;
    int64_t othersSentAtSurvey_ = 0;
    int64_t reserved_ = 0;      // this job's part of the disk's ReservedSize; under the survey lock
    std::mutex listingsMutex_;  // guards listings_ against the lanes; a leaf lock
    std::map<const ZIB*, RootNames> listings_;
    bool walking_ = false;  // a folder upload
};

}  // namespace tessra
