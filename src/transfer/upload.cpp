// Upload: a local file or folder tree into the disk, each file as pieces on the accounts,
// most trusted first, each piece whatever its server kept of the rest of the file.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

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
        if (job.get() != this) othersSentAtSurvey_ += job->Position;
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
    if (size > RoomNow()) return void(Fail("에러 - 공간부족"));
    jobSize_ = size;
    Reservation reserved(*this, size - disk_.UploadedSize(file));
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
    jobSize_ = LocalTreeSize(request.LocalFolder);
    doneBefore_ = 0;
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
    if (DeleteUniteFile(disk_, name, diskFolder) == Removal::InUse) {
        Fail(InUseStatus(name));
        return true;  // the walk goes on with the others
    }
    int64_t size = 0;
    std::string error;
    const bool readable = OpenForReading(localPath, size, error);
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
    if (!readable) return Fail("에러 - " + error);
    if (RoomNow() < size) return true;  // registered without pieces, as it does not fit
    {
        Reservation reserved(*this, size);
        if (!Cancelled()) UploadPieces(file, localPath, name);
    }
    if (Cancelled()) return StopCancelled();
    doneBefore_ += size;
    return true;
}

void TRANSMIT::UploadPieces(UNITEFILE* file, const std::string& localPath,
                            const std::string& pieceBase) {
    offset_ = disk_.UploadedSize(file);
    int64_t size;
    {
        auto lock = disk_.Lock();
        size = file->Size;
    }
    size_t k = 0;
    int retries = 0;
    while (offset_ < size) {
        if (k >= survey_.Eligible.size()) return void(Fail("에러 - 서버정보오류"));
        if (survey_.Eligible[k].Room <= 0) {  // this job filled what the survey found free
            ++k;
            continue;
        }
        int64_t stored = 0;
        if (!SendPiece(file, localPath, pieceBase, k, size, stored)) return;
        if (Cancelled()) return void(StopCancelled());
        if (stored > 0) {
            offset_ += stored;
            survey_.Eligible[k].Room -= stored;
            retries = 0;
        } else if (stored < 0 && retries < kRetries) {
            // The connection went before the server could tell what it kept: same account again.
            if (!PauseBeforeRetry(retries++)) return void(StopCancelled());
        } else {
            ++k;  // the account is full
            retries = 0;
        }
    }
}

// One piece of the rest of the file to the account at position k. False when the file is to
// stop; stored: what the server kept (0 when the piece was removed as empty, -1 when the
// connection failed before the server could tell).
bool TRANSMIT::SendPiece(UNITEFILE* file, const std::string& localPath,
                         const std::string& pieceBase, size_t k, int64_t size, int64_t& stored) {
    AccountRoom& account = survey_.Eligible[k];
    FTPCONTROLER& ftp = Connections.For(account.Account);
    SetStatus("서버접속중");
    PassGate();
    if (Cancelled()) return StopCancelled();
    if (!ConnectWithRetries(ftp))
        return Cancelled() ? StopCancelled() : Fail("에러 - 네트워크연결실패");
    if (ftp.ChangeDirectory("/") != 0) return Fail("에러 - " + ftp.Status);
    // "/" is listed once per account and job; the names taken since are claimed in the manager.
    // Without the listing the name could be one another piece already has.
    auto listed = listings_.find(account.Zib);
    if (listed == listings_.end()) {
        std::vector<std::string> lines;
        if (ftp.GetDirectory(lines) != 0) return Fail("에러 - " + ftp.Status);
        listed = listings_.emplace(account.Zib, std::move(lines)).first;
    }
    const std::string name = PieceName(pieceBase, k, listed->second, [&](const std::string& n) {
        return manager_.ClaimPieceName(account.Account, n);
    });
    base_ = offset_;
    ZIBFILE* piece;
    {
        auto lock = disk_.Lock();
        piece = disk_.NewZibFile(file, disk_.IndexOfZib(account.Zib), name, 0);
    }
    SetStatus("업로드중");
    int64_t kept = -1;
    if (!Cancelled()) {
        file->Uploading = true;
        sending_ = true;
        ftp.Upload(localPath, offset_, std::min(size - offset_, account.Room), name, kept);
        sending_ = false;
        file->Uploading = false;
    }
    if (kept > 0) {
        auto lock = disk_.Lock();
        piece->Size = kept;
        stored = kept;
        return true;
    }
    // An empty piece would fail every later check: it never stays registered.
    {
        auto lock = disk_.Lock();
        disk_.DetachZibFile(file, piece);
    }
    if (ftp.IsConnected()) ftp.DeleteFile(name);
    stored = kept < 0 && ftp.LastFailureTransient() ? -1 : 0;
    return true;
}

}  // namespace tessra
