#pragma once

// The disk's pieces on their servers: checking them and deleting them with their records.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/disk.h"

namespace tessra {

class ConnectionPool;
class FTPCONTROLER;

// A piece as it stood when copied under the disk lock, with a copy of its account, so that
// it can be reached on its server without the lock.
struct PieceCopy {
    bool AccountKnown = false;
    ZIB Account;
    std::string Name;
    int64_t Size = 0;
    std::string Sha256;  // empty when none is recorded
};

std::vector<PieceCopy> CopyPieces(const ZIBDISK& disk, const UNITEFILE& file);
std::vector<PieceCopy> CopyParityPieces(const ZIBDISK& disk,
                                        const std::vector<ParityPiece>& parity);
// A file's pieces as shards: its data pieces in file order, its parity pieces in shard order.
struct ShardPieces {
    std::vector<PieceCopy> Data;
    std::vector<PieceCopy> Parity;
};
ShardPieces CopyShards(const ZIBDISK& disk, const UNITEFILE& file);
// The pieces, then the parity pieces: everything of the file on the servers.
std::vector<PieceCopy> CopyStoredPieces(const ZIBDISK& disk, const UNITEFILE& file);

struct PieceCheck {
    bool Ok = false;
    std::string Reason;  // why not: "계정없음", "서버에 없음", "크기 다름 n/m", a log-in failure
    bool Differs = false;  // read whole, its bytes are not the recorded ones ("내용 다름")
};

struct FileCheck {
    std::vector<PieceCheck> Pieces;  // in piece order
    int64_t Covered = 0;             // bytes the pieces are recorded with
    int64_t Size = 0;                // the file's size
    // Every piece on its server with its size, and together the whole file.
    bool Whole() const;
    // Why not whole, for a status line; empty when whole.
    std::string Reason() const;
};

// The sizes of the files in the piece folder of each account, listed once; from any thread.
class ListedSizes {
  public:
    // The listed size of name, -1 when not listed; lists ftp's current folder (the account's
    // piece folder) the first time.
    int64_t Of(FTPCONTROLER& ftp, const ZIB& account, const std::string& name);

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::map<std::string, int64_t>> listings_;
};

// Asks each piece's server for its size (one log-in per account) on the connections of the
// slot. A piece whose size the server does not answer is looked up in the listing of its
// account's piece folder.
// With listing given (shared by the files of a folder), the listing is looked at first and
// SIZE asked only where it does not show the recorded size: one command an account instead of
// one a piece.
FileCheck CheckPieces(ConnectionPool& connections, const std::vector<PieceCopy>& pieces,
                      int64_t fileSize, size_t slot = 0, ListedSizes* listing = nullptr);
// The same with a connection pool for each piece: where parity can stand in for a piece, a
// server that hangs must not spend the time-out that the others' checks share in one pool.
FileCheck CheckPiecesApart(const std::vector<PieceCopy>& pieces, int64_t fileSize,
                           std::chrono::milliseconds timeout);
// The same for a file of the disk, on connections of its own.
FileCheck CheckUniteFile(const ZIBDISK& disk, const UNITEFILE& file);

// How a file stored with parity stands: "정상" (every piece there, as many parity shards as
// wanted), "중복 부족" (readable, but fewer accounts may fail than wanted) or "손실".
struct RedundancyVerdict {
    std::string Word;
    std::string Detail;  // the pieces concerned, empty when 정상
    bool Readable = false;
    bool Whole = false;  // 정상
    // "word (detail)" as UTF-8, for showing.
    std::string Text() const;
};
RedundancyVerdict JudgeRedundancy(const FileCheck& data, const FileCheck& parity, int32_t wanted);

struct RedundancyCheck {
    FileCheck Data;
    FileCheck Parity;  // in the order of the file's Parity
    RedundancyVerdict Verdict;
};
// Checks the file's pieces and parity pieces on their servers against the disk's redundancy:
// their sizes, and with contents, also the bytes of every piece of the right size that has a
// recorded hash.
enum class PieceScrutiny { Sizes, Contents };
RedundancyCheck CheckRedundancy(const ZIBDISK& disk, const UNITEFILE& file,
                                PieceScrutiny scrutiny = PieceScrutiny::Sizes);

// The text of a piece whose bytes are not those recorded (index: its place in its file).
std::string ChangedPieceStatus(size_t index);

enum class Removal { Done, NotFound, InUse };

// Makes a removal last (saves the disk file, or writes what the window has not saved yet)
// before any piece goes; may throw, and then nothing is deleted.
using RecordRemoval = std::function<void()>;

// Each takes the records out of the disk, has the removal recorded, then deletes their pieces
// on the servers, best effort: a server that cannot be reached keeps its piece (the account
// cleaner removes such strays later). A crash at any moment leaves at worst a stray, never a
// record naming a deleted piece. A record that a job holds is refused.
void DeleteZibFile(ZIBDISK& disk, UNITEFILE* file, const ZIBFILE* piece,
                   const RecordRemoval& record = {});
// DeleteZibFile's first step: the piece out of the file's record, and what names it on its
// server, for a caller that deletes it over connections of its own.
PieceCopy DetachPiece(ZIBDISK& disk, UNITEFILE* file, const ZIBFILE* piece);
Removal DeleteUniteFile(ZIBDISK& disk, const std::string& name, DIRECTORY* folder = nullptr,
                        const RecordRemoval& record = {});
Removal DeleteDirectory(ZIBDISK& disk, DIRECTORY* folder, const RecordRemoval& record = {});
// The pieces' deletion alone, for records already taken out and recorded as removed; over
// connections when given (a job's, at its slot: an account that allows no more log-ins than
// the job holds is reached over those), which make what they lack. Returns the pieces still
// on their servers, strays for the cleaner.
void DeleteRemotePieces(const std::vector<PieceCopy>& pieces);
std::vector<PieceCopy> DeleteRemotePieces(const std::vector<PieceCopy>& pieces,
                                          ConnectionPool& connections, size_t slot = 0);

}  // namespace tessra
