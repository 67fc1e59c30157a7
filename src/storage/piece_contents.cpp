/*
 * Reads pieces back from their servers, either to hold them against their recorded hashes or to
 * work out hashes that are lacking. Both ways go through ReadInto, which counts the bytes on their
 * way to the target so that progress runs over the whole job. CheckPieceContents throws the bytes
 * away and yields one result a piece, which JudgeContents sums up for the file. HashAsFound hashes
 * each piece and the file in one pass, and RecordFoundHashes enters the result if the disk's
 * pieces still match those read.
 */
#include "storage/piece_contents.h"

#include <ostream>

#include "ftp/connection_pool.h"
#include "ftp/ftp_controler.h"
#include "ftp/server_account.h"
#include "model/sha256.h"
#include "storage/piece_io.h"

namespace tessra {
namespace {

// Passes the bytes on to target and tells progress how many have gone through in all.
class CountingBuffer : public std::streambuf {
  public:
    // Keeps references to target and progress, so both must outlive the buffer. done starts at the
    // size of the pieces before this one.
    CountingBuffer(std::streambuf& target, int64_t done, int64_t total,
                   const ReadProgress& progress)
        : target_(target), done_(done), total_(total), progress_(progress) {}

  protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        const std::streamsize written = target_.sputn(bytes, count);
        // Counts what the target took, which may be less than was offered.
        Count(written);
        return written;
    }
    // The buffer has no put area, so single characters arrive here. An eof carries no character
    // and is answered with success, without counting.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const int_type written = target_.sputc(traits_type::to_char_type(c));
        if (!traits_type::eq_int_type(written, traits_type::eof())) Count(1);
        return written;
    }

  private:
    void Count(std::streamsize bytes) {
        done_ += bytes;
        if (progress_) progress_(done_, total_);
    }

    std::streambuf& target_;
    int64_t done_;
    int64_t total_;
    const ReadProgress& progress_;
};

// With hashedOnly the total covers just the pieces that will be read: sizes 100, 50 (no hash) and
// 30 give 130, so progress can reach its end.
int64_t TotalSize(const std::vector<PieceCopy>& pieces, bool hashedOnly) {
    int64_t total = 0;
    for (const PieceCopy& piece : pieces)
        if (!hashedOnly || !piece.Sha256.empty()) total += piece.Size;
    return total;
}

// Reads piece from its server into target (held against its recorded hash, when it has one);
// done counts what was read before, for progress.
PieceRead ReadInto(ConnectionPool& connections, const PieceCopy& piece, std::streambuf& target,
                   int64_t done, int64_t total, const ReadProgress& progress) {
    CountingBuffer counting(target, done, total, progress);
    std::ostream sink(&counting);
    PlainRetries tries;
    return ReadPiece(connections, piece, {}, sink, tries);
}

// Discards what it is given.
class NoBuffer : public std::streambuf {
  protected:
    // Must claim every byte as written, or the stream would go bad and the read would look failed.
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

FoundHashes NotFound(std::string failure) {
    FoundHashes found;
    found.Failure = std::move(failure);
    return found;
}

}  // namespace

std::vector<ContentCheck> CheckPieceContents(ConnectionPool& connections,
                                             const std::vector<PieceCopy>& pieces,
                                             const ReadProgress& progress) {
    const int64_t total = TotalSize(pieces, true);
    int64_t done = 0;
    std::vector<ContentCheck> checks;
    for (const PieceCopy& piece : pieces) {
        // Not read, and done stays as it is because the total left this piece out.
        if (piece.Sha256.empty()) {
            checks.push_back({PieceContent::NoHash, ""});
            continue;
        }
        NoBuffer nowhere;
        const PieceRead read = ReadInto(connections, piece, nowhere, done, total, progress);
        if (read.Result.Ok())
            checks.push_back({PieceContent::Same, ""});
        else if (read.Result.Kind == Fault::Damaged)
            checks.push_back({PieceContent::Changed, ""});
        else
            checks.push_back({PieceContent::Unread, OutcomeText(read.Result)});
        // Added after a failed read too, so that the next piece's progress starts from the right
        // place.
        done += piece.Size;
    }
    return checks;
}

const char* ContentWord(PieceContent content) {
    switch (content) {
        case PieceContent::Same:
            return "정상";
        case PieceContent::Changed:
            return "내용 다름";
        case PieceContent::NoHash:
            return "해시 없음";
        case PieceContent::Unread:
            break;
    }
    return "X";
}

// A changed piece outranks an unread one wherever they stand: for Unread, Changed the verdict
// names piece 1 as changed. Pieces without a hash still pass, but with a note. An empty list
// passes as whole.
ContentVerdict JudgeContents(const std::vector<ContentCheck>& checks) {
    for (size_t i = 0; i < checks.size(); ++i)
        if (checks[i].Content == PieceContent::Changed)
            return {false, ChangedPieceStatus(i), PieceContent::Changed};
    for (size_t i = 0; i < checks.size(); ++i)
        if (checks[i].Content == PieceContent::Unread)
            return {false,
                    "에러 - " + std::to_string(i) + "번 조각을 읽지 못했습니다 (" +
                        checks[i].Reason + ")",
                    PieceContent::Unread};
    for (const ContentCheck& check : checks)
        if (check.Content == PieceContent::NoHash)
            return {true, "해시 없음 - 해시가 없는 조각은 크기만 검사했습니다",
                    PieceContent::NoHash};
    return {true, "정상"};
}

FoundHashes HashAsFound(ConnectionPool& connections, const std::vector<PieceCopy>& pieces,
                        int64_t fileSize, const ReadProgress& progress) {
    // Sizes are compared first, so that a file with a missing or cut piece fails before everything
    // is downloaded.
    const FileCheck sizes = CheckPieces(connections, pieces, fileSize);
    if (!sizes.Whole())
        return NotFound("에러 - 업로드된 파일이 잘못되었습니다. (" + sizes.Reason() + ")");
    FoundHashes found;
    Sha256Buffer whole;
    int64_t done = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Passes its bytes on to whole, so the pieces have to be read in file order. After a bad
        // piece the function must return, since those bytes are already in the file's hash.
        Sha256Buffer piece(&whole);
        const PieceRead read = ReadInto(connections, pieces[i], piece, done, fileSize, progress);
        if (read.Differs) return NotFound(ChangedPieceStatus(i));
        // A Damaged result goes on to the size and hash comparisons below, which judge the bytes
        // that arrived.
        if (!read.Result.Ok() && read.Result.Kind != Fault::Damaged)
            return NotFound("에러 - " + std::to_string(i) + "번 조각을 읽지 못했습니다 (" +
                            OutcomeText(read.Result) + ")");
        // For a piece with no recorded hash, this is the check on how much arrived.
        if (piece.Count() != pieces[i].Size)
            return NotFound("에러 - 업로드된 파일이 잘못되었습니다. (" + std::to_string(i) +
                            "번 조각: 크기 다름 " + std::to_string(piece.Count()) + "/" +
                            std::to_string(pieces[i].Size) + ")");
        found.Pieces.push_back(piece.Final());
        if (!pieces[i].Sha256.empty() && found.Pieces.back() != pieces[i].Sha256)
            return NotFound(ChangedPieceStatus(i));
        done += pieces[i].Size;
    }
    found.File = whole.Final();
    return found;
}

// The file counts as lacking when its own hash or that of a single piece is missing.
bool LacksHashes(const ZIBDISK& disk, const UNITEFILE& file) {
    auto lock = disk.Lock();
    if (file.Sha256.empty()) return true;
    for (const auto& piece : file.Zibs)
        if (piece->Sha256().empty()) return true;
    return false;
}

bool RecordFoundHashes(ZIBDISK& disk, UNITEFILE& file, const std::vector<PieceCopy>& read,
                       const FoundHashes& found) {
    // Held over both loops, so the pieces cannot change between being compared and being given
    // their hashes.
    auto lock = disk.Lock();
    if (!found.Failure.empty() || file.Zibs.size() != read.size()) return false;
    // The reading ran without this lock, so a piece may have been replaced or moved to another
    // account meanwhile. All are compared before the first hash is set, so a mismatch leaves the
    // file's hashes as they were.
    for (size_t i = 0; i < read.size(); ++i) {
        const ZIBFILE& piece = *file.Zibs[i];
        const ZIB* zib = disk.GetZib(piece.ZibIndex);
        if (piece.Name() != read[i].Name || piece.Size != read[i].Size || !zib ||
            zib->Host != read[i].Account.Host || zib->User != read[i].Account.User)
            return false;
    }
    for (size_t i = 0; i < read.size(); ++i) file.Zibs[i]->SetSha256(found.Pieces[i]);
    file.Sha256 = found.File;
    disk.Touch();
    return true;
}

}  // namespace tessra
