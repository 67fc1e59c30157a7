// Downloads: disk files and folders joined from their pieces, and files and folders read
// straight from an account's server.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "ftp/listing.h"
#include "model/text.h"
#include "storage/pieces.h"
#include "transfer/local_path.h"
#include "transfer/transmit.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

const char* const kCheckFailed = "에러 - 업로드된 파일이 잘못되었습니다.";
const char* const kNoDiskSpace = "에러 - 디스크공간부족";
const char* const kPieceServerDown = "접속 에러 - 서버에 접속할 수 없습니다.";

// A disk file as it stood when copied under the disk lock.
struct FileCopy {
    std::string Name;
    int64_t Size = 0;
    std::vector<PieceCopy> Pieces;
};

FileCopy CopyFile(const ZIBDISK& disk, const UNITEFILE& file) {
    auto lock = disk.Lock();
    return {file.Name, file.Size, CopyPieces(disk, file)};
}

int64_t Covered(const std::vector<PieceCopy>& pieces) {
    int64_t sum = 0;
    for (const PieceCopy& piece : pieces) sum += piece.Size;
    return sum;
}

// A held record's name, which a rename may change meanwhile.
template <typename Record>
std::string NameOf(const ZIBDISK& disk, const Record& record) {
    auto lock = disk.Lock();
    return record.Name;
}

// Makes a local folder that may exist already.
bool MakeLocalFolder(const std::string& path, std::string& error) {
    std::error_code ec;
    fs::create_directory(path, ec);
    if (ec) error = ec.message();
    return !ec;
}

std::string ServerCaption(const ZIB& account, const std::string& folder, const std::string& name) {
    return account.Host + "-" + account.User + folder + name;
}

}  // namespace

bool TRANSMIT::CreateLocalFile(PartFile& file) {
    std::string error;
    return file.Open(error) || Fail("에러 - " + error);
}

bool TRANSMIT::PlaceLocalFile(PartFile& file) {
    std::string error;
    return file.Place(error) || Fail("에러 - " + error);
}

std::string TRANSMIT::LocalNameOf(const std::string& name) {
    std::string local = ToUtf8(name);
    if (IsSafeName(local)) return local;
    Fail(UnsafeNameStatus(local));
    return "";
}

// Writes each piece at its place in the file at partPath: the pieces of one account one
// after the other on its connection, different accounts at once. False when the job is to
// stop.
bool TRANSMIT::FetchPieces(const std::vector<PieceCopy>& pieces, const std::string& partPath,
                           bool showPieceCounter) {
    std::vector<int64_t> starts;
    std::vector<std::vector<size_t>> groups;  // in the order of each account's first piece
    std::map<std::pair<std::string, std::string>, size_t> groupOf;
    int64_t start = 0;
    for (size_t j = 0; j < pieces.size(); ++j) {
        starts.push_back(start);
        start += pieces[j].Size;
        const auto key = std::make_pair(pieces[j].Account.Host, pieces[j].Account.User);
        const auto [found, added] = groupOf.emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[found->second].push_back(j);
    }
    const size_t count = pieces.size();
    const bool fetched = RunLanes(groups.size(), [&](size_t g, Lane& lane) {
        std::ofstream out(partPath, std::ios::binary | std::ios::in | std::ios::out);
        if (!out) return void(Fail("에러 - " + std::string(std::strerror(errno))));
        for (size_t j : groups[g]) {
            const std::string counter =
                showPieceCounter ? std::to_string(j) + "/" + std::to_string(count) + " 다운로드중"
                                 : "";
            if (!FetchPiece(pieces[j], out, starts[j], counter, lane)) return;
        }
    });
    progress_.AddToBase(start);
    return fetched;
}

// One piece written at start of out; a transfer that fails for a passing reason is tried
// again from the piece's start. False when the job is to stop.
bool TRANSMIT::FetchPiece(const PieceCopy& piece, std::ostream& out, int64_t start,
                          const std::string& counter, Lane& lane) {
    for (int attempt = 0;; ++attempt) {
        SetStatus("계정얻기");
        FTPCONTROLER& ftp = Connections.For(piece.Account);
        SetStatus("서버접속중");
        PassGate();
        if (Cancelled()) return StopCancelled();
        if (!piece.AccountKnown) return Fail(kPieceServerDown);
        if (!ConnectWithRetries(ftp)) return Cancelled() ? StopCancelled() : Fail(kPieceServerDown);
        if (ftp.ChangeDirectory("/") != 0) return Fail("에러 - " + ftp.Status);
        if (!counter.empty()) {
            SetStatus(counter);
            Row->SetImage(ImageDiskFile);
        }
        out.seekp(start);
        int result;
        {
            LaneProgress progress(ftp, lane);
            result = ftp.Download(out, piece.Name);
        }
        if (Cancelled()) return StopCancelled();
        // A piece that did not arrive whole must not end as a finished, shorter file.
        const bool whole = result == 0 && out.tellp() - std::streampos(start) == piece.Size;
        if (whole)
            lane.Keep(piece.Size);
        else
            lane.Drop();
        if (whole) return true;
        if (result == 0) return Fail("에러 - " + piece.Name + " 조각을 모두 받지 못했습니다");
        if (!ftp.LastFailureTransient() || attempt == kRetries) return Fail("에러 - " + ftp.Status);
        if (!PauseBeforeRetry(attempt, ftp)) return StopCancelled();
    }
}

// A file that is not whole on its servers is never written.
bool TRANSMIT::FetchDiskFile(UNITEFILE* file, const std::string& localPath, bool showPieceCounter) {
    const FileCopy copy = CopyFile(disk_, *file);
    if (!CheckPieces(Connections, copy.Pieces, copy.Size).Whole()) return Fail(kCheckFailed);
    // Refusals come before the local file is created, so an existing one is not emptied.
    if (file->Uploading) return Fail("에러 - 다운로드중인파일입니다");
    if (FreeBytes(localPath) < copy.Size) return Fail(kNoDiskSpace);
    PartFile local(localPath);
    return CreateLocalFile(local) && FetchPieces(copy.Pieces, local.Path(), showPieceCounter) &&
           PlaceLocalFile(local);
}

void TRANSMIT::DownloadDiskFile(const DiskFileDownload& request) {
    if (!request.File) return void(Fail("에러 - 받을 파일이 없습니다"));
    {
        auto lock = disk_.Lock();
        Row->SetCaption(request.File->Path + request.File->Name);
        progress_.SetJobSize(Covered(CopyPieces(disk_, *request.File)));
    }
    Row->SetColumn(TransferRow::Destination, request.LocalPath);
    progress_.SetBase(0);
    FetchDiskFile(request.File, request.LocalPath, true);
}

void TRANSMIT::DownloadDiskFolder(const DiskFolderDownload& request) {
    if (!request.Folder) return void(Fail("에러 - 받을 폴더가 없습니다"));
    std::string name;
    int64_t total;
    {
        auto lock = disk_.Lock();
        Row->SetCaption(request.Folder->Path);
        name = request.Folder->Name;
        disk_.CountDirectory(request.Folder);
        total = request.Folder->Size;
    }
    Row->SetColumn(TransferRow::Destination, JoinLocal(request.LocalFolder, ""));
    const std::string localName = LocalNameOf(name);
    if (localName.empty()) return;
    if (FreeBytes(request.LocalFolder) < total) return void(Fail(kNoDiskSpace));
    progress_.SetJobSize(total);
    progress_.SetBase(0);
    const std::string local = JoinLocal(request.LocalFolder, localName);
    std::string error;
    if (!MakeLocalFolder(local, error)) return void(Fail("에러 - " + error));
    FetchDiskFolder(request.Folder, local);
}

// False when the whole fetch is to stop. The folder's files and sub-folders are held while
// it is fetched, so none of them is deleted under the fetch.
bool TRANSMIT::FetchDiskFolder(DIRECTORY* folder, const std::string& localFolder) {
    RecordHolds fetching(disk_);
    std::vector<UNITEFILE*> files;
    std::vector<DIRECTORY*> subs;
    {
        auto lock = disk_.Lock();
        for (const auto& file : folder->Files) {
            files.push_back(file.get());
            fetching.Add(file.get());
        }
        for (const auto& sub : folder->Children) {
            subs.push_back(sub.get());
            fetching.Add(sub.get());
        }
    }
    Row->SetColumn(TransferRow::Rate, std::to_string(files.size()));
    for (UNITEFILE* file : files) {
        const std::string localName = LocalNameOf(NameOf(disk_, *file));
        if (localName.empty() || !FetchDiskFile(file, JoinLocal(localFolder, localName), false))
            return false;
    }
    for (DIRECTORY* sub : subs) {
        const std::string localName = LocalNameOf(NameOf(disk_, *sub));
        if (localName.empty()) return false;
        const std::string local = JoinLocal(localFolder, localName);
        std::string error;
        if (!MakeLocalFolder(local, error)) return Fail("에러 - " + error);
        if (!FetchDiskFolder(sub, local)) return false;
    }
    return true;
}

void TRANSMIT::DownloadServerFile(const ServerFileDownload& request) {
    Row->SetCaption(ServerCaption(request.Account, request.ServerFolder, request.Name));
    Row->SetColumn(TransferRow::Destination, request.LocalPath);
    FTPCONTROLER& ftp = Connections.For(request.Account);
    SetStatus("서버접속중");
    if (ftp.Connect() != 0) return void(Fail("에러 - 서버에 접속할 수 없습니다."));
    // A folder that cannot be entered must not become another folder's file of that name.
    if (ftp.ChangeDirectory("/") != 0 || ftp.ChangeDirectory(request.ServerFolder) != 0)
        return void(Fail("에러 - " + ftp.Status));
    const int64_t serverSize = ftp.Size(request.Name);
    if (FreeBytes(request.LocalPath) < serverSize) return void(Fail(kNoDiskSpace));
    PartFile local(request.LocalPath);
    if (!CreateLocalFile(local)) return;
    progress_.SetJobSize(serverSize);
    const int result = ftp.Download(local.Out(), request.Name);
    if (Cancelled()) return void(StopCancelled());
    if (result != 0) return void(Fail("에러 - " + ftp.Status));
    PlaceLocalFile(local);
}

// One failed entry does not stop the fetch; the job ends failed with the first of them.
void TRANSMIT::DownloadServerFolder(const ServerFolderDownload& request) {
    FTPCONTROLER& ftp = Connections.For(request.Account);
    Row->SetCaption(ServerCaption(request.Account, request.ServerParent, request.Name));
    Row->SetColumn(TransferRow::Destination, JoinLocal(request.LocalFolder, ToUtf8(request.Name)));
    SetStatus("서버접속중");
    Row->SetImage(ImageServerFolder);
    if (ftp.Connect() != 0) return void(Fail("에러 - 서버를 열수 없습니다."));
    const std::string localName = LocalNameOf(request.Name);
    if (localName.empty()) return;
    const std::string remote = JoinServerPath(request.ServerParent, request.Name);
    ServerTreeSize size;
    if (MeasureServerTree(ftp, remote, size) != 0) return void(Fail("에러 - " + ftp.Status));
    progress_.SetJobSize(size.Bytes);
    if (FreeBytes(request.LocalFolder) < size.Bytes) return void(Fail(kNoDiskSpace));

    std::map<std::string, std::string> localOf = {
        {remote, JoinLocal(request.LocalFolder, localName)}};
    std::string error;
    if (!MakeLocalFolder(localOf[remote], error)) return void(Fail("에러 - " + error));
    ServerWalk walk;
    walk.Enter = [&](const std::string& folder, const ListingEntry& sub) {
        const std::string local = JoinLocal(localOf[folder], ToUtf8(sub.Name));
        if (!MakeLocalFolder(local, error)) {
            Fail("에러 - " + local + ": " + error);
            return WalkStep::Skip;
        }
        localOf[JoinServerPath(folder, sub.Name)] = local;
        return WalkStep::Go;
    };
    walk.File = [&](const std::string& folder, const ListingEntry& file) {
        const std::string local = JoinLocal(localOf[folder], ToUtf8(file.Name));
        const int result = ftp.DownloadFile(local, file.Name);
        if (Cancelled()) return WalkStep::Stop;
        if (result != 0) Fail("에러 - " + ftp.Status);
        return WalkStep::Go;
    };
    walk.Failed = [&](const std::string& path, const std::string& reason) {
        Fail("에러 - " + path + ": " + reason);
    };
    if (WalkServerTree(ftp, remote, walk) != 0 && !Cancelled()) Fail("에러 - " + ftp.Status);
    if (Cancelled()) StopCancelled();
}

}  // namespace tessra
