#pragma once

// The virtual disk in memory: accounts, the folder tree, its files and their pieces.
// Texts are byte strings kept exactly as they stand in the disk file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/compact_text.h"
#include "model/datetime.h"
#include "model/piece_index.h"
#include "model/piece_list.h"
#include "model/record_heap.h"
#include "model/secret_bytes.h"

namespace tessra {

enum DiskKind : int32_t { NormalDisk = 0, ReadOnlyCopy = 1, WritableCopy = 2 };
enum AccessLevel : int32_t { Guest = 0, Read = 1, Write = 2, Admin = 3 };

// A sealed file's content is cut into chunks of kSealChunk plain bytes, each kSealTag bytes
// longer sealed (storage/seal.h): its pieces hold SealedSize of its plain size.
inline constexpr int64_t kSealChunk = 64 << 10;
inline constexpr int64_t kSealTag = 16;
int64_t ChunkCount(int64_t plainSize);
int64_t SealedSize(int64_t plainSize);

// The most accounts a disk lets a file lose (its Redundancy).
constexpr int32_t kMostRedundancy = 3;

struct DIRECTORY;
struct UNITEFILE;

// One registered FTP account.
struct ZIB {
    std::string Host;  // "name" or "name:port"
    std::string User;
    std::string Password;
    int32_t Trust = 0;  // 0 most trusted .. 4
    int64_t Quota = 0;
    TDateTime RegisterDate;
    // Beyond what the disk file holds (side file only):
    // The folder the account's pieces live in, absolute; empty for "/".
    std::string Folder;
    // The most connections at once the server let this account have; 0 while it refused none.
    int32_t MostConnections = 0;
    // What the account held when its server last had no room for more (a file-system quota
    // below Quota); 0 while it never said so. Its room is never taken for more than this.
    int64_t HeldWhenFull = 0;
    // Bytes a second that all transfers to and from the account move at most, each way; 0 for
    // no cap.
    int64_t UpRate = 0;
    int64_t DownRate = 0;
    // What the last whole listing of the piece folder found beside the disk's own pieces, so
    // that a job need not list a big folder again while that stays true.
    struct FolderSurvey {
        int64_t OthersHeld = 0;  // bytes of what no piece of the disk is
        int64_t Entries = 0;     // files and folders listed, the disk's own too
        int64_t At = 0;          // when, in seconds since 1970; 0: not surveyed
    } Surveyed;

    const std::string& PieceFolder() const;
};

// One piece of a file: a remote file in the piece folder of the account at ZibIndex. A piece of
// a disk's file changes its account, name and size only through ZIBDISK, which keeps its
// piece index (SetPieceSize, ShiftPieceAccounts).
struct ZIBFILE {
    int32_t ZibIndex = 0;
    int64_t Size = 0;

    TextPart Name() const { return texts_.First(); }
    // Of the bytes the server kept; empty when unknown (side file only).
    TextPart Sha256() const { return texts_.Second(); }
    void SetName(std::string_view name) { texts_.SetFirst(name); }
    void SetSha256(std::string_view sha256) { texts_.SetSecond(sha256); }

    // In the record heap (record_heap.h).
    static void* operator new(size_t size);
    static void operator delete(void* record, size_t size);

  private:
    CompactTextPair texts_;  // the name, then the hash: one pointer for both
};

// A parity piece of a file: a remote file in the piece folder of the account at ZibIndex holding
// parity computed from the file's pieces (its data shards). Only the side file records it, so that
// the disk file, and the original program, see the data pieces alone: a plain file.
struct ParityPiece {
    int32_t ZibIndex = 0;
    std::string Name;
    int64_t Size = 0;
    int32_t Shard = 0;  // which parity shard, from 0
    std::string Sha256;
};

// What few files have, behind one pointer of the file record.
struct FileExtras {
    CompactText About;
    std::vector<ParityPiece> Parity;  // side file only
    std::string SealId;               // side file only; empty: stored in the clear

    // In the record heap (record_heap.h).
    static void* operator new(size_t size);
    static void operator delete(void* record, size_t size);
};

// A disk holds millions of these: their texts are compact, the Path that the files of a
// folder have in common is shared, and what few files have is kept apart.
struct UNITEFILE {
    CompactText Name;
    SharedText Path;  // folder's Path + folder's Name + "\", fixed at creation
    CompactText SourceFile;
    int64_t Size = 0;
    TDateTime MakeDate;
    TDateTime ChangeDate;
    DIRECTORY* Directory = nullptr;
    PieceList Zibs;      // in file order
    CompactText Sha256;  // of the whole file once stored whole; empty when unknown (side file only)
    // The source's modification time when it was stored, in nanoseconds since 1970; 0 when
    // unknown (side file only: the disk file's dates stay those of the disk).
    int64_t SourceTime = 0;

    int32_t ZibCount() const { return static_cast<int32_t>(Zibs.size()); }
    const CompactText& About() const { return Extras().About; }
    const std::vector<ParityPiece>& Parity() const { return Extras().Parity; }
    // The random id a sealed file's key is derived from (storage/seal.h); empty when its
    // pieces hold its plain bytes.
    const std::string& SealId() const { return Extras().SealId; }
    bool Sealed() const { return !SealId().empty(); }
    // What its pieces hold once it is stored whole: its sealed bytes when sealed.
    int64_t StoredSize() const { return Sealed() ? SealedSize(Size) : Size; }
    void SetAbout(std::string_view about);
    // A file of a disk takes its parity through ZIBDISK::SetParity, which keeps the piece index.
    void SetParity(std::vector<ParityPiece> parity);
    void SetSealId(std::string id);

    // In the record heap (record_heap.h).
    static void* operator new(size_t size);
    static void operator delete(void* record, size_t size);

  private:
    const FileExtras& Extras() const;
    FileExtras& MadeExtras();
    void DropEmptyExtras();

    std::unique_ptr<FileExtras> extras_;  // null while the file has none of them
};

struct DIRECTORY {
    std::string Name;
    std::string Path;  // parent's Path + parent's Name + "\", fixed at creation
    std::string About;
    // Totals of everything below, valid after ZIBDISK::CountDirectory.
    int32_t ChildDirectoryCount = 0;
    int32_t UniteFileCount = 0;
    int64_t Size = 0;
    TDateTime MakeDate;
    TDateTime ChangeDate;
    DIRECTORY* Parent = nullptr;
    std::vector<std::unique_ptr<DIRECTORY>> Children;
    std::vector<std::unique_ptr<UNITEFILE>> Files;

    int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
    int32_t FileCount() const { return static_cast<int32_t>(Files.size()); }
};

// What encrypts the copies of the disk file left on its accounts: the key derived from the
// recovery passphrase (which is never kept) with its salt and cost. Kept in the side file
// only, never in the disk file nor in a distribution copy.
struct RecoveryKey {
    SecretBytes Key;  // empty: no copies are made
    std::string Salt;
    uint64_t OpsLimit = 0;
    uint64_t MemLimit = 0;
    int64_t Generation = 0;  // of the latest copy; grows with each save that copies
    bool Set() const { return !Key.Empty(); }
    // No more copies. The generation stays, so that copies made after copies are turned on
    // again are newer than any an account may still hold.
    void TurnOff() {
        const int64_t generation = Generation;
        *this = RecoveryKey();
        Generation = generation;
    }
};

// The key of a sealed disk as the side file keeps it (never the disk file): in the clear (Salt
// empty), or wrapped under the key Argon2id derives from a passphrase with Salt at that cost.
struct StoredSealKey {
    std::string Bytes;  // the key, or the nonce and the sealed key when wrapped; empty: none yet
    std::string Salt;
    uint64_t OpsLimit = 0;
    uint64_t MemLimit = 0;
    bool Set() const { return !Bytes.empty(); }
    bool Wrapped() const { return !Salt.empty(); }
};

struct SideFileState;  // side_file.h

// Raised by Save and Load; the message names the problem.
class DiskFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ZIBDISK {
  public:
    ZIBDISK();
    ~ZIBDISK();
    ZIBDISK(const ZIBDISK&) = delete;
    ZIBDISK& operator=(const ZIBDISK&) = delete;

    // The disk-wide lock. Every operation takes it; hold it yourself across several
    // operations that must see one state. Never hold it across network I/O.
    std::unique_lock<std::recursive_mutex> Lock() const {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

    int32_t Kind = NormalDisk;
    std::string Label;
    std::string About;
    std::string SpareText;
    std::string ReadPassword;
    std::string WritePassword;
    std::string MasterPassword;
    TDateTime MakeDate;
    // Bytes running uploads still mean to send; never stored. Guarded by the transfer
    // manager's survey lock, not by Lock.
    int64_t ReservedSize = 0;
    int32_t Permission = Admin;  // never stored
    int64_t TotalQuota = 0;      // as of the last SumQuota
    // How many accounts a file stored from now on may lose and still be read (0 to
    // kMostRedundancy); kept in the side file only.
    int32_t Redundancy = 0;
    // Whether files stored from now on are sealed (their content and piece names say nothing
    // on the servers), and the disk key they are sealed under; side file only.
    bool Sealed = false;
    StoredSealKey SealKey;
    // What the last Load has to tell of the side file (entries matched again after another
    // program changed the disk file, or a damaged side file left out); empty when nothing.
    std::string SideFileNotice;
    RecoveryKey Recovery;
    DIRECTORY* Current = nullptr;

    // Grows with every change made through these methods or announced with Touch (a change
    // of a record's fields): whether the disk changed, without writing it out.
    uint64_t Revision() const { return revision_.load(std::memory_order_relaxed); }
    void Touch() { revision_.fetch_add(1, std::memory_order_relaxed); }

    DIRECTORY* Root() const { return root_.get(); }
    int32_t ServerCount() const;
    int32_t FileCount() const;
    int32_t DirectoryCount() const;

    // Both free every record: they throw DiskFileError while a job holds one (end the jobs
    // first). Initialize also sets the disk's fields to those of a new disk.
    void Initialize();
    void Clear();
    // Writes atomically (temporary file renamed over the target, mode 0600). Of each file only
    // the pieces before the first one still being sent (size 0) are written: the gap-free
    // start that a re-upload can continue from. Stale temporary files of killed saves go.
    // The side file (side_file.h) follows the disk file here, in Load and in SaveCopy.
    void Save(const std::string& path) const;
    // The bytes Save writes, to tell whether the disk changed since it was saved or read.
    std::string FileImage() const;
    // The SHA-256 of FileImage(), made without holding the whole image.
    std::string FileImageSha256() const;
    // Takes the bytes of an image in parts.
    using ImageSink = std::function<void(std::string_view part)>;
    // Writes a distribution copy of kind ReadOnlyCopy or WritableCopy from a snapshot of the
    // disk, which stays as it is: the copy holds only the password that opens it at its kind.
    void SaveCopy(const std::string& path, int32_t kind, const std::string& password) const;
    // Asked, with the reason, whether to go on without a side file that cannot be read.
    using GoOnWithoutSideFile = std::function<bool(const std::string& damage)>;
    // On any failure throws DiskFileError and leaves the disk exactly as it was; refused
    // like Clear while a job holds a record. A side file that cannot be read is left out, as
    // SideFileNotice tells, unless goOn says no: then false, and the disk stays as it was.
    bool Load(const std::string& path, const GoOnWithoutSideFile& goOn = nullptr);

    ZIB* AddZib();
    ZIB* GetZib(int32_t index) const;          // null outside the list
    int32_t IndexOfZib(const ZIB* zib) const;  // -1 when it is not in the list
    int DeleteZib(int32_t index);              // -1 when there is none or a job holds it
    void SumQuota();

    // Records that running jobs use. A held record is never freed: deleting it (or a folder
    // above it), replacing it and deleting its account are refused until it is released.
    // Holds are counted, so several jobs may hold the same record.
    void Hold(const void* record);
    void Release(const void* record);
    bool IsHeld(const void* record) const;
    // The folder or anything below it is held.
    bool InUse(const DIRECTORY* folder) const;
    bool AnyHeld() const;
    // Files whose pieces an upload is sending: a download refuses them meanwhile. Kept beside
    // the holds rather than in every record (a disk has millions of files, few ever uploading).
    void MarkUploading(const UNITEFILE* file, bool uploading);
    bool IsUploading(const UNITEFILE* file) const;

    DIRECTORY* NewDirectory(const std::string& name, DIRECTORY* parent = nullptr);
    DIRECTORY* FindDirectory(const std::string& name, DIRECTORY* parent = nullptr) const;
    std::string GetDirectoryName(int32_t index, DIRECTORY* parent = nullptr) const;
    int32_t IndexOfDirectory(const DIRECTORY* folder, DIRECTORY* parent = nullptr) const;
    void CountDirectory(DIRECTORY* folder);
    // -1 for the root, or a new parent that is the folder itself or lies below it.
    int MoveDirectory(DIRECTORY* folder, DIRECTORY* newParent);

    UNITEFILE* NewUniteFile(const std::string& name, const std::string& sourceFile, int64_t size,
                            const std::string& about, DIRECTORY* folder = nullptr);
    // A file record outside the disk, for folder, to be stored before it replaces the file
    // of its name there.
    std::unique_ptr<UNITEFILE> MakeUniteFile(const std::string& name, const std::string& sourceFile,
                                             int64_t size, const std::string& about,
                                             DIRECTORY* folder = nullptr) const;
    // Swaps record (made by MakeUniteFile) into the place of file, in its folder and in the
    // disk-wide list: afterwards record holds the replaced file. False, with nothing changed,
    // while a job holds file.
    bool ReplaceUniteFile(UNITEFILE* file, std::unique_ptr<UNITEFILE>& record);
    UNITEFILE* GetUniteFile(int32_t index) const;  // in the disk-wide list; null outside it
    UNITEFILE* FindUniteFile(const std::string& name, DIRECTORY* folder = nullptr) const;
    std::string GetUniteFileName(int32_t index, DIRECTORY* folder = nullptr) const;
    int MoveUniteFile(UNITEFILE* file, DIRECTORY* newFolder);

    ZIBFILE* NewZibFile(UNITEFILE* file, int32_t zibIndex, const std::string& name, int64_t size);
    // The pieces' fields that the piece index keeps change only through these (and the loader).
    void SetPieceSize(const UNITEFILE* file, ZIBFILE* piece, int64_t size);
    void SetParity(UNITEFILE* file, std::vector<ParityPiece> parity);
    // The pieces, parity pieces too, of accounts after removed move one place down.
    void ShiftPieceAccounts(int32_t removed);
    ZIBFILE* GetZibFile(const UNITEFILE* file, int32_t index) const;  // null outside the list
    int64_t UploadedSize(const UNITEFILE* file) const;

    // What the pieces, parity pieces too, of the disk's files take on the accounts at
    // zibIndexes (the records of one server account), whether one of them has a name (without
    // case), and whether keys (PieceIndex::NameKey) hold all their names. The index behind
    // these is built at the first question and kept by every change of pieces since.
    PieceIndex::Holdings PiecesOn(const std::vector<int32_t>& zibIndexes) const;
    bool PieceNamed(const std::vector<int32_t>& zibIndexes, std::string_view name) const;
    bool AllPiecesNamedIn(const std::vector<int32_t>& zibIndexes,
                          const std::unordered_set<uint64_t>& keys) const;

    // Take a record out of the disk with everything below it and hand it over, so that its
    // pieces can be deleted on the servers without the lock. Null when a job holds it (or
    // something below it), and for the root.
    std::unique_ptr<UNITEFILE> DetachUniteFile(UNITEFILE* file);
    std::unique_ptr<DIRECTORY> DetachDirectory(DIRECTORY* folder);
    // Takes a piece out of its file and hands it over.
    std::unique_ptr<ZIBFILE> DetachZibFile(UNITEFILE* file, const ZIBFILE* piece);

  private:
    struct Head {
        int32_t Kind;
        std::string MasterPassword;
        std::string WritePassword;
        std::string ReadPassword;
    };
    // The disk file's bytes for head; with flush given, handed to it in parts instead.
    std::string Image(const Head& head, const ImageSink& flush = nullptr) const;
    // Saves the disk file for head and its side file, the recovery key in it when asked.
    void Write(const std::string& path, const Head& head, bool withRecoveryKey) const;
    DIRECTORY* FolderOr(DIRECTORY* folder) const { return folder ? folder : Current; }
    std::unique_ptr<DIRECTORY> MakeRoot() const;
    void AppendFile(std::unique_ptr<UNITEFILE> file, DIRECTORY* folder);
    // Takes the files of a folder tree out of the disk-wide list; counts follow.
    void ForgetTree(const DIRECTORY& folder);
    void RefuseWhileHeld() const;
    void TakeContentOf(ZIBDISK& other);
    const PieceIndex& Index() const;
    // The index to keep up with a change of file's pieces: null while it is not built, and
    // for a record outside the disk (a successor not yet in place).
    PieceIndex* IndexFor(const UNITEFILE* file) const;
    friend class DiskFileReader;

    mutable std::recursive_mutex mutex_;
    // Taken before the disk lock, by Write only.
    mutable std::mutex writing_;
    // The disk file last read or written at a path: its SHA-256, and which file it was
    // (IdentityOf in disk_file.cpp).
    struct WrittenFile {
        std::string Sha256;
        std::string Identity;
    };
    // A leaf lock: the disk file last read or written at each path, and what the side file
    // there holds.
    mutable std::mutex replacing_;
    mutable std::map<std::string, WrittenFile> written_;
    mutable std::map<std::string, std::shared_ptr<SideFileState>> sideStates_;
    std::vector<std::unique_ptr<ZIB>> zibs_;
    std::unique_ptr<DIRECTORY> root_;
    std::vector<UNITEFILE*> allFiles_;  // every file, in order of creation
    int32_t directoryCount_ = 0;
    std::unordered_map<const void*, int32_t> holds_;
    std::unordered_set<const UNITEFILE*> uploading_;
    mutable std::unique_ptr<PieceIndex> pieceIndex_;  // null until asked for
    std::atomic<uint64_t> revision_ = 0;
};

// Holds records of a disk for as long as it lives; released under the disk lock.
class RecordHolds {
  public:
    explicit RecordHolds(ZIBDISK& disk) : disk_(disk) {}
    ~RecordHolds() { ReleaseAll(); }
    RecordHolds(const RecordHolds&) = delete;
    RecordHolds& operator=(const RecordHolds&) = delete;

    void Add(const void* record);
    void ReleaseAll();

  private:
    ZIBDISK& disk_;
    std::vector<const void*> records_;
};

// The pieces of a file that the disk file records: those before the first one still being
// sent (size 0).
std::vector<const ZIBFILE*> SentPieces(const UNITEFILE& file);
size_t SentPieceCount(const UNITEFILE& file);

// A byte count as whole kilobytes: 1536 -> "1KB"; below 1024 (negatives too) -> "0KB".
std::string SizeText(int64_t bytes);
// The Korean name of a trust level; anything outside 0..4 is "장난하냐?".
std::string TrustName(int32_t trust);

}  // namespace tessra
