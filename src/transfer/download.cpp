// Downloads: disk files and folders joined from their pieces, and files and folders read
// straight from an account's server.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "model/text.h"
#include "transfer/local_path.h"
#include "transfer/transmit.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

const char* const kCheckFailed = "에러 - 업로드된 파일이 잘못되었습니다.";
const char* const kNoDiskSpace = "에러 - 디스크공간부족";
const char* const kPieceServerDown = "접속 에러 - 서버에 접속할 수 없습니다.";

std::string SystemErrorStatus() {
    return std::string("에러 - ") + std::strerror(errno);
}

}  // namespace

bool TRANSMIT::CreateLocalFile(std::ofstream& out, const std::string& path) {
    errno = 0;
    out.open(path, std::ios::binary | std::ios::trunc);
    if (out) return true;
    SetStatus(errno ? SystemErrorStatus() : "에러 - " + path);
    return false;
}

bool TRANSMIT::CreateTarget(std::ofstream& out, int64_t size) {
    if (FreeBytes(Target) < size) {
        SetStatus(kNoDiskSpace);
        return false;
    }
    return CreateLocalFile(out, Target);
}

std::string TRANSMIT::LocalNameOf(const std::string& name) {
    std::string local = ToUtf8(name);
    if (IsSafeName(local)) return local;
    SetStatus(UnsafeNameStatus(local));
    return "";
}

bool TRANSMIT::StopFailed(const std::string& status) {
    SetStatus(status);
    Failed = true;
    return false;
}

// Joins the pieces of a file in order into out. False when the job is to stop.
bool TRANSMIT::FetchPieces(UNITEFILE* file, std::ofstream& out, bool showPieceCounter) {
    const int32_t count = file->ZibCount();
    for (int32_t j = 0; j < count; ++j) {
        ZIBFILE* piece = Disk.GetZibFile(file, j);
        SetStatus("계정얻기");
        Controler.Account = Disk.GetZib(piece->ZibIndex);
        SetStatus("서버접속중");
        PassGate();
        if (Cancelled) {
            SetStatus("사용자에의해 종료");
            return false;
        }
        if (!Controler.Account || Controler.Connect() != 0) return StopFailed(kPieceServerDown);
        Controler.ChangeDirectory("/");
        if (showPieceCounter) {
            SetStatus(std::to_string(j) + "/" + std::to_string(count) + " 다운로드중");
            Row->SetImage(ImageDiskFile);
        }
        const auto before = out.tellp();
        const int result = Controler.Download(out, piece->Name);
        if (Cancelled) {
            SetStatus("사용자에의해 종료");
            return false;
        }
        // A piece that did not arrive whole must not end as a finished, shorter file.
        if (result != 0) return StopFailed("에러 - " + Controler.Status);
        if (out.tellp() - before != piece->Size)
            return StopFailed("에러 - " + piece->Name + " 조각을 모두 받지 못했습니다");
        Controler.Base += piece->Size;
    }
    return true;
}

void TRANSMIT::DownloadDiskFile() {
    Row->SetCaption(UniteFile->Path + UniteFile->Name);
    Row->SetColumn(TransferRow::Destination, Target);
    if (!Disk.CheckUniteFile(UniteFile)) {
        StopFailed(kCheckFailed);
        return;
    }
    // Refusals come before the local file is created, so an existing one is not emptied.
    if (UniteFile->Uploading) {
        SetStatus("에러 - 다운로드중인파일입니다");
        return;
    }
    std::ofstream out;
    if (!CreateTarget(out, UniteFile->Size)) return;
    Controler.JobSize = Disk.UploadedSize(UniteFile);
    Controler.Base = 0;
    FetchPieces(UniteFile, out, true);
}

void TRANSMIT::DownloadDiskFolder() {
    Row->SetCaption(Directory->Path + Directory->Name + "\\");
    Row->SetColumn(TransferRow::Destination, JoinLocal(Folder, Target));
    DIRECTORY* folder = Disk.FindDirectory(Extra, Directory);
    if (!folder) {
        SetStatus("에러 - 폴더를 찾을 수 없습니다 (" + Extra + ")");
        return;
    }
    const std::string localName = LocalNameOf(Extra);
    if (localName.empty()) return;
    int64_t total;
    {
        auto lock = Disk.Lock();
        Disk.CountDirectory(folder);
        total = folder->Size;
    }
    if (FreeBytes(Folder) < total) {
        SetStatus(kNoDiskSpace);
        return;
    }
    Controler.JobSize = total;
    Controler.Base = 0;
    const std::string local = JoinLocal(Folder, localName);
    std::error_code ec;
    fs::create_directory(local, ec);
    FetchDiskFolder(folder, local);
}

// False when the whole fetch is to stop.
bool TRANSMIT::FetchDiskFolder(DIRECTORY* folder, const std::string& localFolder) {
    Row->SetColumn(TransferRow::Rate, std::to_string(folder->FileCount()));
    for (int32_t i = 0; i < folder->FileCount(); ++i) {
        UNITEFILE* file = Disk.FindUniteFile(Disk.GetUniteFileName(i, folder), folder);
        const std::string localName = LocalNameOf(file->Name);
        if (localName.empty()) return StopFailed(Status());
        if (!Disk.CheckUniteFile(file)) return StopFailed(kCheckFailed);
        std::ofstream out;
        if (!CreateLocalFile(out, JoinLocal(localFolder, localName))) return StopFailed(Status());
        if (!FetchPieces(file, out, false)) return false;
    }
    for (int32_t i = 0; i < folder->ChildCount(); ++i) {
        DIRECTORY* sub = Disk.FindDirectory(Disk.GetDirectoryName(i, folder), folder);
        const std::string localName = LocalNameOf(sub->Name);
        if (localName.empty()) return StopFailed(Status());
        const std::string local = JoinLocal(localFolder, localName);
        std::error_code ec;
        fs::create_directory(local, ec);
        if (!FetchDiskFolder(sub, local)) return false;
    }
    return true;
}

void TRANSMIT::DownloadServerFile() {
    Row->SetCaption(Account->Host + "-" + Account->User + Folder + FileName);
    Row->SetColumn(TransferRow::Destination, Target);
    Controler.Account = Account;
    SetStatus("서버접속중");
    if (Controler.Connect() != 0) {
        SetStatus("에러 - 서버에 접속할 수 없습니다.");
        return;
    }
    Controler.ChangeDirectory("/");
    Controler.ChangeDirectory(Folder);
    ServerSize = Controler.Size(FileName);
    std::ofstream out;
    if (!CreateTarget(out, ServerSize)) return;
    Controler.JobSize = ServerSize;
    if (Controler.Download(out, FileName) != 0 && !Cancelled)
        SetStatus("에러 - " + Controler.Status);
    if (Cancelled) SetStatus("사용자에의해 종료");
}

void TRANSMIT::DownloadServerFolder() {
    Controler.Account = Account;
    Row->SetCaption(Account->Host + "-" + Account->User + Extra + Target);
    Row->SetColumn(TransferRow::Destination, JoinLocal(Folder, Target));
    SetStatus("서버접속중");
    Row->SetImage(ImageServerFolder);
    if (Controler.Connect() != 0) {
        SetStatus("에러 - 서버를 열수 없습니다.");
        return;
    }
    const std::string localName = LocalNameOf(Target);
    if (localName.empty()) return;
    Controler.ChangeDirectory(Extra);
    Controler.ChangeDirectory(Target);
    Controler.GetSize();
    Controler.JobSize = Controler.TotalSize;
    Controler.ChangeDirectory("..");
    if (FreeBytes(Folder) < Controler.JobSize) {
        SetStatus(kNoDiskSpace);
        return;
    }
    const std::string local = JoinLocal(Folder, localName);
    std::error_code ec;
    fs::create_directory(local, ec);
    FetchServerFolder(Target, local);
}

// One failed file does not stop the fetch; a failed or cancelled folder does.
bool TRANSMIT::FetchServerFolder(const std::string& name, const std::string& localFolder) {
    Controler.ChangeDirectory(name);
    std::vector<std::string> lines;
    Controler.GetDirectory(lines);
    for (std::string& entry : lines) {
        const bool isFolder = Controler.IsDirectory(entry) == 1;
        const std::string localName = LocalNameOf(entry);
        if (localName.empty()) continue;  // that entry fails; the others are still fetched
        const std::string local = JoinLocal(localFolder, localName);
        if (isFolder) {
            std::error_code ec;
            fs::create_directory(local, ec);
            if (!FetchServerFolder(entry, local) || Failed || Cancelled) return false;
        } else {
            Controler.DownloadFile(local, entry);
            if (Cancelled) return false;
        }
    }
    Controler.ChangeDirectory("..");
    return true;
}

}  // namespace tessra
