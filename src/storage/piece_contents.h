#pragma once

// The bytes of a file's pieces read back from their servers: compared with the hashes recorded
// when they were sent, or, for files stored before hashes were kept, hashed as found.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/disk.h"
#include "storage/pieces.h"

namespace tessra {

class ConnectionPool;

// Bytes read so far of all there are to read; called on the reading thread.
using ReadProgress = std::function<void(int64_t done, int64_t total)>;

enum class PieceContent { Same, Changed, NoHash, Unread };
struct ContentCheck {
    PieceContent Content = PieceContent::Unread;
    std::string Reason;  // why Unread
};
// Reads each piece that has a recorded hash from its server and compares (one log-in per
// account).
std::vector<ContentCheck> CheckPieceContents(ConnectionPool& connections,
                                             const std::vector<PieceCopy>& pieces,
                                             const ReadProgress& progress = {});

// "정상", "내용 다름", "해시 없음", or "X" for a piece that could not be read.
const char* ContentWord(PieceContent content);
struct ContentVerdict {
    bool Readable = false;  // every piece read, none changed (some may have no hash)
    std::string Text;       // "정상" only when every piece matched its hash
    PieceContent Content = PieceContent::Same;  // what decided it: Same when all matched
};
ContentVerdict JudgeContents(const std::vector<ContentCheck>& checks);

// The hashes of a file's pieces and of the whole file as its servers hold them now.
struct FoundHashes {
    std::string Failure;              // why they could not be taken; empty when they were
    std::vector<std::string> Pieces;  // in piece order
    std::string File;
};
// Checks every piece's size, then reads them all in order. A piece whose recorded hash
// differs from its bytes fails the file: content found changed is never trusted.
FoundHashes HashAsFound(ConnectionPool& connections, const std::vector<PieceCopy>& pieces,
                        int64_t fileSize, const ReadProgress& progress = {});

// Whether file lacks any hash, its own or a stored piece's.
bool LacksHashes(const ZIBDISK& disk, const UNITEFILE& file);
// Puts found on file's records, under the disk lock, if its pieces are still those read;
// false when the file changed meanwhile.
bool RecordFoundHashes(ZIBDISK& disk, UNITEFILE& file, const std::vector<PieceCopy>& read,
                       const FoundHashes& found);

}  // namespace tessra
