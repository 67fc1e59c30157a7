// Upload: a local file or folder tree into the disk, each file as pieces on the accounts,
// most trusted first, each piece whatever its server kept of the rest of the file.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "transfer/local_path.h"
#include "transfer/transmit.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

// Accounts with no more than this left are not used.
constexpr int64_t kMinimumRoom = 1024;

// Target + position in the account order + attempt + ".ZIB", the first that no line of the
// listing of "/" contains.
std::string PieceName(const std::string& target, size_t position,
                      const std::vector<std::string>& listing) {
    for (int attempt = 0;; ++attempt) {
        std::string name = target + std::to_string(position) + std::to_string(attempt) + ".ZIB";
        if (std::none_of(listing.begin(), listing.end(), [&](const std::string& line) {
                return line.find(name) != std::string::npos;
            }))
            return name;
    }
}

// Size of a readable local file; on failure the system's message.
bool OpenForReading(const std::string& path, int64_t& size, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || fs::is_directory(path)) {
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

int64_t LocalTreeSize(const std::string& folder) {
    int64_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (IsFolder(entry))
            total += LocalTreeSize(entry.path().string());
        else if (entry.is_regular_file(ec))
            total += static_cast<int64_t>(entry.file_size(ec));
    }
    return total;
}

}  // namespace

void TRANSMIT::RunUpload() {
    Row->SetCaption(Folder.empty() ? FileName : JoinLocal(Folder, FileName));
    SetStatus("계정추출중");
    if (Disk.ServerCount() == 0) {
        SetStatus("에러 - 등록된계정가없음");
        return;
    }
    SurveyAccounts();
    if (IsFolderUpload)
        UploadFolder();
    else
        UploadFile();
}

// One upload at a time measures the accounts, so that it sees what the others reserved.
void TRANSMIT::SurveyAccounts() {
    auto survey = Manager.SurveyLock();
    for (int32_t trust = 0; trust <= 4; ++trust) {
        for (int32_t index = 0; index < Disk.ServerCount(); ++index) {
            ZIB* zib = Disk.GetZib(index);
            if (zib->Trust != trust) continue;
            Controler.Account = zib;
            if (Controler.Connect() != 0) continue;
            Controler.ChangeDirectory("/");
            Controler.GetSize();
            int64_t room = zib->Quota - Controler.TotalSize;
            if (room > kMinimumRoom) {
                FreeSpace += room;
                eligible_.push_back({index, room});
            }
        }
    }
    FreeSpace -= Disk.ReservedSize;
    // What the others already sent was counted as used on the servers, yet is reserved too.
    auto list = Manager.Lock();
    for (const auto& job : Manager.running_)
        if (job.get() != this) FreeSpace += job->Controler.Position;
}

void TRANSMIT::Reserve(int64_t bytes) {
    auto lock = Manager.SurveyLock();
    Disk.ReservedSize += bytes;
}

void TRANSMIT::UploadFile() {
    Row->SetColumn(TransferRow::Destination, Directory->Path + Directory->Name + "\\" +
                                                 fs::path(FileName).filename().string());
    SetStatus("파일업로드시작");
    Row->SetImage(ImageFileUpload);

    UNITEFILE* file;
    std::string localPath;
    {
        auto lock = Disk.Lock();
        file = Disk.FindUniteFile(Target, Directory);
        if (file) {  // a re-upload continues from what the pieces hold
            localPath = file->SourceFile;
            Target = fs::path(localPath).filename().string();
        } else {
            localPath = JoinLocal(Folder, FileName);
            file = Disk.NewUniteFile(Target, localPath, 0, "", Directory);
        }
    }
    int64_t size = 0;
    std::string error;
    if (!OpenForReading(localPath, size, error)) {
        SetStatus("에러 - " + error);
        return;
    }
    {
        auto lock = Disk.Lock();
        file->Size = size;
    }
    if (size > FreeSpace) {
        SetStatus("에러 - 공간부족");
        return;
    }
    Controler.JobSize = size;
    const int64_t need = size - Disk.UploadedSize(file);
    Reserve(need);
    UploadPieces(file, localPath);
    Reserve(-need);
}

void TRANSMIT::UploadFolder() {
    Row->SetColumn(TransferRow::Destination, Directory->Path + Directory->Name);
    SetStatus("디렉토리업로드시작");
    Row->SetImage(ImageFolderUpload);
    DIRECTORY* folder;
    {
        auto lock = Disk.Lock();
        folder = Disk.FindDirectory(Target, Directory);
        if (!folder) folder = Disk.NewDirectory(Target, Directory);
    }
    const std::string local = JoinLocal(Folder, Target);
    Controler.JobSize = LocalTreeSize(local);
    Controler.DoneBefore = 0;
    WalkFolder(local, folder);
}

// False when the whole walk is to stop.
bool TRANSMIT::WalkFolder(const std::string& localFolder, DIRECTORY* diskFolder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(localFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (IsFolder(entry)) {
            DIRECTORY* sub;
            {
                auto lock = Disk.Lock();
                sub = Disk.FindDirectory(name, diskFolder);
                if (!sub) sub = Disk.NewDirectory(name, diskFolder);
            }
            if (!WalkFolder(entry.path().string(), sub) || Failed || Cancelled) return false;
            continue;
        }
        if (Disk.FindUniteFile(name, diskFolder)) Disk.DeleteUniteFile(name, diskFolder);
        int64_t size = 0;
        std::string error;
        bool readable = OpenForReading(entry.path().string(), size, error);
        UNITEFILE* file = Disk.NewUniteFile(name, entry.path().string(), size, "", diskFolder);
        if (!readable) {
            SetStatus("에러 - " + error);
            Failed = true;
            return false;
        }
        if (FreeSpace >= size) {
            Target = name;
            Reserve(size);
            if (!Cancelled) UploadPieces(file, entry.path().string());
            Reserve(-size);
            if (Cancelled) {
                SetStatus("사용자에의해 종료");
                return false;
            }
            FreeSpace -= size;
            Controler.DoneBefore += size;
        }
        if (Cancelled) return false;
    }
    return true;
}

void TRANSMIT::UploadPieces(UNITEFILE* file, const std::string& localPath) {
    Offset = Disk.UploadedSize(file);
    const int64_t size = file->Size;
    size_t k = 0;
    while (Offset < size) {
        if (k >= eligible_.size()) {
            SetStatus("에러 - 서버정보오류");
            Failed = true;
            return;
        }
        Eligible& account = eligible_[k];
        if (account.room <= 0) {  // this job filled what the survey found free
            ++k;
            continue;
        }
        Controler.Account = Disk.GetZib(account.index);
        SetStatus("서버접속중");
        PassGate();
        if (Cancelled) {
            SetStatus("사용자에의해 종료");
            return;
        }
        if (Controler.Connect() != 0) {
            SetStatus("에러 - 네트워크연결실패");
            Failed = true;
            return;
        }
        Controler.ChangeDirectory("/");
        std::vector<std::string> listing;
        Controler.GetDirectory(listing);
        const std::string name = PieceName(Target, k, listing);
        Controler.Base = Offset;
        ZIBFILE* piece = Disk.NewZibFile(file, account.index, name, 0);
        Controler.ZibFile = piece;
        Controler.RemoteName = name;
        Controler.UniteFile = file;
        SetStatus("업로드중");
        if (!Cancelled)
            Controler.Upload(localPath, Offset, std::min(size - Offset, account.room), name);
        int64_t stored;
        {
            auto lock = Disk.Lock();
            stored = piece->Size;
        }
        if (stored <= 0) {
            // An empty piece would fail every later check: it never stays registered.
            Controler.DisConnect();
            Disk.DeleteZibFile(file, piece);
            ++k;
        } else {
            Offset += stored;
            account.room -= stored;
        }
        if (Cancelled) {
            SetStatus("사용자에의해 종료");
            return;
        }
    }
}

}  // namespace tessra
