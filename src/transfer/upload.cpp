// Upload: a local file or folder tree into the disk, each file as pieces on the accounts,
// most trusted first, each piece whatever its server kept of the rest of the file.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "storage/pieces.h"
#include "transfer/local_path.h"
#include "transfer/transmit.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

// Target + position in the account order + attempt + ".ZIB", the first that no line of the
// listing of "/" contains and that no other piece of this run has taken.
std::string PieceName(const std::string& target, size_t position,
                      const std::vector<std::string>& listing,
                      const std::function<bool(const std::string&)>& claim) {
    for (int attempt = 0;; ++attempt) {
        std::string name = target + std::to_string(position) + std::to_string(attempt) + ".ZIB";
        if (std::none_of(
                listing.begin(), listing.end(),
                [&](const std::string& line) { return line.find(name) != std::string::npos; }) &&
            claim(name))
            return name;
    }
}

// Size of a readable local file; on failure the system's message.
bool OpenForReading(const std::string& path, int64_t& size, std::string& error) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || fs::is_directory(path, ec)) {
        error = std::strerror(errno ? errno : EISDIR);
        return false;
    }
    size = static_cast<int64_t>(in.tellg());
    return true;
}

bool IsFolder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !entry.is_symlink(ec);  // no walking into link loops
}

// Only regular files are read: a FIFO, a socket or a device would block the job.
bool IsFile(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec);
}

// The entries of a local folder in name order, read whole so that no iterator can throw
// mid-walk.
std::vector<fs::directory_entry> LocalEntries(const std::string& folder, std::error_code& ec) {
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

int64_t LocalTreeSize(const std::string& folder) {
    int64_t total = 0;
    std::error_code ec;
    for (const auto& entry : LocalEntries(folder, ec)) {
        if (IsFolder(entry))
            total += LocalTreeSize(entry.path().string());
        else if (IsFile(entry))
            total += static_cast<int64_t>(entry.file_size(ec));
    }
    return total;
}

std::string InUseStatus(const std::string& name) {
    return "에러 - 다른 작업이 쓰고 있는 파일입니다 (" + name + ")";
}

// How many of rest bytes each account takes: the first accounts (in survey order) whose room
// covers it, each as much as the others as far as its room allows, so that the accounts
// sent to at once finish together.
std::vector<int64_t> EvenShares(const std::vector<int64_t>& rooms, int64_t rest) {
    std::vector<size_t> used;
    int64_t covered = 0;
    for (size_t k = 0; k < rooms.size() && covered < rest; ++k) {
        if (rooms[k] <= 0) continue;
        used.push_back(k);
        covered += rooms[k];
    }
    std::stable_sort(used.begin(), used.end(),
                     [&rooms](size_t a, size_t b) { return rooms[a] < rooms[b]; });
    std::vector<int64_t> shares(rooms.size(), 0);
    for (size_t i = 0; i < used.size(); ++i) {
        const int64_t others = static_cast<int64_t>(used.size() - i);
        shares[used[i]] = std::min(rooms[used[i]], others == 1 ? rest : rest / others);
        rest -= shares[used[i]];
    }
    return shares;
}

std::string FolderPath(const ZIBDISK& disk, const DIRECTORY& folder) {
    auto lock = disk.Lock();
    return folder.Path + folder.Name;
}

}  // namespace

// Reserved bytes of the disk, released exactly once whatever way the upload ends.
class Reservation {
  public:
    Reservation(TRANSMIT& job, int64_t bytes) : job_(job), bytes_(bytes) { job_.Reserve(bytes_); }
    ~Reservation() { job_.Reserve(-bytes_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    TRANSMIT& job_;
    int64_t bytes_;
};

bool TRANSMIT::SurveyAccounts() {
    SetStatus("계정추출중");
    if (disk_.ServerCount() == 0) return Fail("에러 - 등록된계정가없음");
    // One upload at a time measures the accounts, so that it sees what the others reserved.
    auto surveying = manager_.SurveyLock();
    survey_ = tessra::SurveyAccounts(disk_, Connections, holds_);
    // What the others had sent was counted as used on the servers, yet is reserved too.
    auto list = manager_.Lock();
    for (const auto& job : manager_.running_)
        if (job.get() != this) othersSentAtSurvey_ += job->progress_.Sent();
    return true;
}

// The one survey of the job, less what the job has stored since, less what the other uploads
// reserve now.
int64_t TRANSMIT::RoomNow() const {
    auto lock = manager_.SurveyLock();
    int64_t room = othersSentAtSurvey_ - (disk_.ReservedSize - reserved_);
    for (const AccountRoom& account : survey_.Eligible) room += std::max<int64_t>(account.Room, 0);
    return room;
}

void TRANSMIT::Reserve(int64_t bytes) {
    auto lock = manager_.SurveyLock();
    disk_.ReservedSize += bytes;
    reserved_ += bytes;
}

void TRANSMIT::UploadFile(const FileUpload& request) {
    Row->SetCaption(request.LocalPath);
    if (!request.Folder) return void(Fail("에러 - 올릴 폴더가 없습니다"));
    if (!SurveyAccounts()) return;
    Row->SetColumn(TransferRow::Destination, FolderPath(disk_, *request.Folder) + "\\" +
                                                 fs::path(request.LocalPath).filename().string());
    SetStatus("파일업로드시작");
    Row->SetImage(ImageFileUpload);

    UNITEFILE* file;
    std::string localPath;
    std::string pieceBase = request.DiskName;
    {
        auto lock = disk_.Lock();
        file = disk_.FindUniteFile(request.DiskName, request.Folder);
        if (file && disk_.IsHeld(file)) return void(Fail(InUseStatus(request.DiskName)));
        if (file) {  // a re-upload continues from what the pieces hold
            localPath = file->SourceFile;
            pieceBase = fs::path(localPath).filename().string();
        } else {
            localPath = request.LocalPath;
            file = disk_.NewUniteFile(request.DiskName, localPath, 0, "", request.Folder);
        }
        holds_.Add(file);
    }
    int64_t size = 0;
    std::string error;
    if (!OpenForReading(localPath, size, error)) return void(Fail("에러 - " + error));
    {
        auto lock = disk_.Lock();
        file->Size = size;
    }
    // A re-upload needs room only for what its pieces do not hold yet.
    const int64_t missing = size - disk_.UploadedSize(file);
    if (missing > RoomNow()) return void(Fail("에러 - 공간부족"));
    progress_.SetJobSize(size);
    Reservation reserved(*this, missing);
    UploadPieces(file, localPath, pieceBase);
}

void TRANSMIT::UploadFolder(const FolderUpload& request) {
    const fs::path local = fs::path(request.LocalFolder).lexically_normal();
    const std::string name = (local.has_filename() ? local : local.parent_path()).filename();
    Row->SetCaption(JoinLocal(request.LocalFolder, ""));
    if (!request.Folder || name.empty()) return void(Fail("에러 - 올릴 폴더가 없습니다"));
    if (!SurveyAccounts()) return;
    Row->SetColumn(TransferRow::Destination, FolderPath(disk_, *request.Folder));
    SetStatus("디렉토리업로드시작");
    Row->SetImage(ImageFolderUpload);
    DIRECTORY* folder;
    {
        auto lock = disk_.Lock();
        folder = disk_.FindDirectory(name, request.Folder);
        if (!folder) folder = disk_.NewDirectory(name, request.Folder);
        holds_.Add(folder);
    }
    progress_.SetJobSize(LocalTreeSize(request.LocalFolder));
    WalkFolder(request.LocalFolder, folder);
}

// False when the whole walk is to stop.
bool TRANSMIT::WalkFolder(const std::string& localFolder, DIRECTORY* diskFolder) {
    std::error_code ec;
    const std::vector<fs::directory_entry> entries = LocalEntries(localFolder, ec);
    if (ec) return Fail("에러 - " + localFolder + ": " + ec.message());
    for (const auto& entry : entries) {
        if (IsFolder(entry)) {
            const std::string name = entry.path().filename().string();
            RecordHolds walking(disk_);
            DIRECTORY* sub;
            {
                auto lock = disk_.Lock();
                sub = disk_.FindDirectory(name, diskFolder);
                if (!sub) sub = disk_.NewDirectory(name, diskFolder);
                walking.Add(sub);
            }
            if (!WalkFolder(entry.path().string(), sub) || Cancelled()) return false;
        } else if (IsFile(entry)) {
            if (!UploadLocalFile(entry.path().string(), diskFolder) || Cancelled()) return false;
        }
    }
    return true;
}

// One file of a folder walk; a file of the same name is replaced. False when the whole walk
// is to stop.
bool TRANSMIT::UploadLocalFile(const std::string& localPath, DIRECTORY* diskFolder) {
    const std::string name = fs::path(localPath).filename().string();
    int64_t size = 0;
    std::string error;
    // Never registered, nor replacing a file of its name, as it could never be uploaded.
    if (!OpenForReading(localPath, size, error)) return Fail("에러 - " + error);
    if (DeleteUniteFile(disk_, name, diskFolder) == Removal::InUse) {
        Fail(InUseStatus(name));
        return true;  // the walk goes on with the others
    }
    RecordHolds sending(disk_);
    UNITEFILE* file;
    {
        auto lock = disk_.Lock();
        file = disk_.NewUniteFile(name, localPath, size, "", diskFolder);
        if (!file) {  // a folder upload put it there meanwhile
            Fail("에러 - 이미 있는 이름입니다 (" + name + ")");
            return true;
        }
        sending.Add(file);
    }
    if (RoomNow() < size) return true;  // registered without pieces, as it does not fit
    {
        Reservation reserved(*this, size);
        if (!Cancelled()) UploadPieces(file, localPath, name);
    }
    if (Cancelled()) return StopCancelled();
    progress_.AddDone(size);
    return true;
}

// Where the pieces of one upload go in the file's piece list: the disk file joins pieces in
// list order, so a piece sent later for an earlier range is placed before the pieces of the
// later ranges. Every call runs under the disk lock.
class PieceOrder {
  public:
    PieceOrder(ZIBDISK& disk, UNITEFILE* file) : disk_(disk), file_(file) {
        auto lock = disk_.Lock();
        before_ = file_->Zibs.size();
        begin_ = disk_.UploadedSize(file_);
    }

    // A new empty piece for the range from begin.
    ZIBFILE* Add(int32_t zibIndex, const std::string& name, int64_t begin) {
        auto lock = disk_.Lock();
        size_t position = before_;
        auto next = starts_.lower_bound(begin);
        if (next != starts_.begin()) position = IndexOf(std::prev(next)->second) + 1;
        ZIBFILE* piece = disk_.NewZibFile(file_, zibIndex, name, 0);
        auto& zibs = file_->Zibs;
        std::rotate(zibs.begin() + static_cast<std::ptrdiff_t>(position), zibs.end() - 1,
                    zibs.end());
        starts_[begin] = piece;
        return piece;
    }

    void Remove(const ZIBFILE* piece) {
        auto lock = disk_.Lock();
        std::erase_if(starts_, [piece](const auto& entry) { return entry.second == piece; });
        disk_.DetachZibFile(file_, piece);
    }

    // The pieces after the first gap: the list cannot say where they belong.
    std::vector<const ZIBFILE*> AfterGap() const {
        auto lock = disk_.Lock();
        std::vector<const ZIBFILE*> stray;
        int64_t reached = begin_;
        for (const auto& [begin, piece] : starts_) {
            if (begin == reached && stray.empty())
                reached += piece->Size;
            else
                stray.push_back(piece);
        }
        return stray;
    }

  private:
    size_t IndexOf(const ZIBFILE* piece) const {
        for (size_t i = 0; i < file_->Zibs.size(); ++i)
            if (file_->Zibs[i].get() == piece) return i;
        return file_->Zibs.size();
    }

    ZIBDISK& disk_;
    UNITEFILE* file_;
    size_t before_;  // pieces of an earlier run
    int64_t begin_;  // the bytes they hold
    std::map<int64_t, ZIBFILE*> starts_;
};

struct TRANSMIT::UploadTarget {
    UNITEFILE* File;
    std::string LocalPath;
    std::string PieceBase;
    PieceOrder& Order;
};

// The accounts take consecutive ranges of the rest of the file, each at most its room, in
// survey order, and send them at once (EvenShares); what they leave (a server that kept less) is
// then sent piece after piece on whatever room is left.
void TRANSMIT::UploadPieces(UNITEFILE* file, const std::string& localPath,
                            const std::string& pieceBase) {
    int64_t size;
    {
        auto lock = disk_.Lock();
        size = file->Size;
    }
    PieceOrder order(disk_, file);
    const UploadTarget target{file, localPath, pieceBase, order};
    offset_ = disk_.UploadedSize(file);
    progress_.SetBase(offset_);
    struct Share {
        size_t Account;
        Span Range;
    };
    std::vector<int64_t> rooms;
    for (const AccountRoom& account : survey_.Eligible) rooms.push_back(account.Room);
    const std::vector<int64_t> amounts = EvenShares(rooms, size - offset_);
    std::vector<Share> shares;
    int64_t begin = offset_;
    for (size_t k = 0; k < amounts.size(); ++k) {
        if (amounts[k] <= 0) continue;
        shares.push_back({k, {begin, begin + amounts[k]}});
        begin += amounts[k];
    }
    std::vector<Span> left;
    file->Uploading = true;
    progress_.SetSending(true);
    bool going = true;
    if (shares.size() > 1 && manager_.ParallelPieces > 1) {
        std::vector<int64_t> reached(shares.size());
        going = RunLanes(shares.size(), [&](size_t i, Lane& lane) {
            const Share& share = shares[i];
            SendSpan(target, share.Range, share.Account, share.Account, lane, reached[i]);
        });
        for (size_t i = 0; i < shares.size(); ++i)
            if (reached[i] < shares[i].Range.End) left.push_back({reached[i], shares[i].Range.End});
        offset_ = disk_.UploadedSize(file);
        progress_.SetBase(offset_);
    } else if (offset_ < size) {
        left.push_back({offset_, size});
    }
    for (size_t i = 0; going && i < left.size(); ++i) {
        going = RunLanes(1, [&](size_t, Lane& lane) {
            int64_t reached;
            if (SendSpan(target, left[i], 0, survey_.Eligible.size() - 1, lane, reached) &&
                reached < left[i].End)
                Fail("에러 - 서버정보오류");
        });
        offset_ = disk_.UploadedSize(file);
        progress_.SetBase(offset_);
    }
    progress_.SetSending(false);
    file->Uploading = false;
    for (const ZIBFILE* piece : order.AfterGap()) DeleteZibFile(disk_, file, piece);
}

bool TRANSMIT::SendSpan(const UploadTarget& target, Span span, size_t first, size_t last,
                        Lane& lane, int64_t& reached) {
    reached = span.Begin;
    size_t k = first;
    int retries = 0;
    while (reached < span.End && k <= last && k < survey_.Eligible.size()) {
        AccountRoom& account = survey_.Eligible[k];
        if (account.Room <= 0) {  // this job filled what the survey found free
            ++k;
            continue;
        }
        int64_t stored = 0;
        if (!SendPiece(target, k, reached, std::min(span.End - reached, account.Room), lane,
                       stored))
            return false;
        if (Cancelled()) return StopCancelled();
        if (stored > 0) {
            reached += stored;
            account.Room -= stored;
            retries = 0;
        } else if (stored < 0 && retries < kRetries) {
            // The connection went before the server could tell what it kept: same account again.
            if (!PauseBeforeRetry(retries++, Connections.For(account.Account)))
                return StopCancelled();
        } else {
            account.Room = 0;  // the account is full
            ++k;
            retries = 0;
        }
    }
    return true;
}

// One piece of limit bytes from begin to the account at position k. False when the file is
// to stop; stored: what the server kept (0 when the piece was removed as empty, -1 when the
// connection failed before the server could tell).
bool TRANSMIT::SendPiece(const UploadTarget& target, size_t k, int64_t begin, int64_t limit,
                         Lane& lane, int64_t& stored) {
    const AccountRoom& account = survey_.Eligible[k];
    FTPCONTROLER& ftp = Connections.For(account.Account);
    SetStatus("서버접속중");
    PassGate();
    if (Cancelled()) return StopCancelled();
    if (!ConnectWithRetries(ftp))
        return Cancelled() ? StopCancelled() : Fail("에러 - 네트워크연결실패");
    // "/" is listed once per account and job; the names taken since are claimed in the manager.
    // Without the listing the name could be one another piece already has.
    std::vector<std::string> listing;
    bool listed;
    {
        std::lock_guard lock(listingsMutex_);
        auto found = listings_.find(account.Zib);
        listed = found != listings_.end();
        if (listed) listing = found->second;
    }
    if (ftp.ChangeDirectory("/") != 0 || (!listed && ftp.GetDirectory(listing) != 0)) {
        // The connection may have gone since its last answer: the same account again.
        if (!ftp.LastFailureTransient() || ftp.TimeLeft() <= std::chrono::milliseconds(0))
            return Fail("에러 - " + ftp.Status);
        stored = -1;
        return true;
    }
    if (!listed) {
        std::lock_guard lock(listingsMutex_);
        listings_.emplace(account.Zib, listing);
    }
    const std::string name = PieceName(target.PieceBase, k, listing, [&](const std::string& n) {
        return manager_.ClaimPieceName(account.Account, n);
    });
    ZIBFILE* piece = target.Order.Add(disk_.IndexOfZib(account.Zib), name, begin);
    SetStatus("업로드중");
    int64_t kept = -1;
    if (!Cancelled()) {
        LaneProgress progress(ftp, lane);
        ftp.Upload(target.LocalPath, begin, limit, name, kept);
    }
    if (kept > 0) {
        lane.Keep(kept);
        auto lock = disk_.Lock();
        piece->Size = kept;
        stored = kept;
        return true;
    }
    lane.Drop();
    // An empty piece would fail every later check: it never stays registered.
    target.Order.Remove(piece);
    // A server that stopped answering is not taken for a full account.
    if (ftp.TimeLeft() <= std::chrono::milliseconds(0)) return Fail("에러 - " + ftp.Status);
    if (ftp.IsConnected()) ftp.DeleteFile(name);
    stored = kept < 0 && ftp.LastFailureTransient() ? -1 : 0;
    return true;
}

}  // namespace tessra
