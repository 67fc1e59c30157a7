#include "transfer/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "ftp/listing.h"
#include "ftp/server_account.h"
#include "model/sha256.h"
#include "model/text.h"
#include "storage/pieces.h"
#include "storage/seal.h"
#include "storage/shards.h"
#include "transfer/local_path.h"
#include "transfer/transmit.h"

namespace tessra {

// A disk file as it stood when copied under the disk lock.
struct FileCopy {
    std::string Name;
    int64_t Size = 0;  // what its pieces hold: its sealed bytes when sealed
    std::vector<PieceCopy> Pieces;
    std::vector<PieceCopy> Parity;  // in shard order
    int64_t SourceTime = 0;
    std::string SealId;  // empty: stored in the clear
    int64_t PlainSize = 0;
    std::string Sha256;  // of the plain content; empty when unknown
};

namespace {

namespace fs = std::filesystem;

const char* const kCheckFailed = "에러 - 업로드된 파일이 잘못되었습니다.";
const char* const kNoDiskSpace = "에러 - 디스크공간부족";
const char* const kPieceServerDown = "접속 에러 - 서버에 접속할 수 없습니다.";
// A parity piece that no fetch has asked for yet.
const char* const kNotFetched = "-";

FileCopy CopyFile(const ZIBDISK& disk, const UNITEFILE& file) {
    auto lock = disk.Lock();
    ShardPieces shards = CopyShards(disk, file);
    return {file.Name,
            file.StoredSize(),
            std::move(shards.Data),
            std::move(shards.Parity),
            file.SourceTime,
            file.SealId(),
            file.Size,
            std::string(file.Sha256.View())};
}

// Why each piece cannot be used as stored (empty: it can); for a file with parity, what its
// check found. A file without parity must be whole.
bool Readable(const FileCopy& copy, const FileCheck& check, std::vector<std::string>& losses) {
    if (copy.Parity.empty()) return check.Whole();
    if (check.Covered != check.Size) return false;
    size_t lost = 0;
    for (const PieceCheck& piece : check.Pieces) {
        losses.push_back(piece.Ok ? "" : piece.Reason.empty() ? "?" : piece.Reason);
        lost += piece.Ok ? 0 : 1;
    }
    return lost <= copy.Parity.size();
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

// Create a download's temporary file, and put it in place when complete.
Outcome LocalFileOutcome(bool done, std::string error) {
    if (done) return Outcome::Done();
    return Outcome::Failed(Fault::LocalIo, Operation::LocalFile, std::move(error));
}

Outcome CreateLocalFile(PartFile& file) {
    std::string error;
    const bool opened = file.Open(error);
    return LocalFileOutcome(opened, std::move(error));
}

Outcome PlaceLocalFile(PartFile& file) {
    std::string error;
    const bool placed = file.Place(error);
    return LocalFileOutcome(placed, std::move(error));
}

// The local name for a disk or listing name; empty, with the entry failed, when it would
// lead out of the chosen folder.
std::string LocalNameOf(JobContext& job, const std::string& name) {
    std::string local = ToUtf8(name);
    if (IsSafeName(local)) return local;
    job.Fail(UnsafeNameStatus(local));
    return "";
}

// Why sealed bytes did not open (the status of the job): what was thrown by opening them.
std::string SealFailure() {
    try {
        throw;
    } catch (const SealError& e) {
        return e.Fault() == SealFault::Length
                   ? "에러 - 봉인된 파일의 길이가 맞지 않습니다 (" + std::string(e.what()) + ")"
                   : "에러 - 봉인이 열리지 않습니다: 다른 열쇠이거나 바뀐 조각입니다 (" +
                         std::string(e.what()) + ")";
    } catch (const std::exception& e) {
        return "에러 - " + std::string(e.what());
    }
}

// The part file's sealed bytes turned into the file's plain ones, which must have the recorded
// hash; never a file of sealed bytes. Empty when done, else why not.
std::string Unseal(const std::string& partPath, const FileCopy& copy, const SecretBytes& key) {
    try {
        const std::string sha256 =
            UnsealInPlace(partPath, FileSeal(key, copy.SealId, copy.PlainSize));
        if (!copy.Sha256.empty() && sha256 != copy.Sha256)
            return "에러 - 봉인을 연 내용이 기록된 해시와 다릅니다";
        return "";
    } catch (...) {
        return SealFailure();
    }
}

// The job fails with a failed step.
Flow Go(JobContext& job, const Outcome& step) {
    return step.Ok() ? Flow::Continue : job.Fail(step);
}

}  // namespace

// Each piece at its place: the pieces of one account one after the other on each of its
// connections, different accounts at once.
Flow DiskDownloadRun::FetchPieces(const std::vector<PieceFetch>& fetches) {
    // One lane a connection of a server account, in the order of each one's first piece: two
    // records of one server account share its connections, which one lane at a time may use.
    // A file's pieces on one account take turns over its streams, as they were sent.
    struct Group {
        size_t Account;  // in accounts
        size_t Slot;
        std::vector<size_t> Fetches;
    };
    std::vector<Group> groups;
    std::vector<ZIB> accounts;
    std::vector<size_t> seen;  // pieces of each account so far
    for (size_t j = 0; j < fetches.size(); ++j) {
        const ZIB& account = fetches[j].Piece.Account;
        const auto found = std::find_if(accounts.begin(), accounts.end(), [&](const ZIB& known) {
            return SameServerAccount(known, account);
        });
        const auto a = static_cast<size_t>(found - accounts.begin());
        if (found == accounts.end()) {
            accounts.push_back(account);
            seen.push_back(0);
        }
        const size_t slot = job_.Worker              ? job_.Worker->Slot
                            : AllowsStreams(account) ? seen[a]++ % kStreamsPerAccount
                                                     : 0;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.Account == a && g.Slot == slot; });
        if (group == groups.end()) group = groups.insert(groups.end(), Group{a, slot, {}});
        group->Fetches.push_back(j);
    }
    const auto fetch = [&](size_t g, Lane& lane) {
        for (size_t j : groups[g].Fetches) {
            const PieceFetch& piece = fetches[j];
            const std::unique_ptr<std::streambuf> unsealing =
                piece.Unsealer ? piece.Unsealer->PieceSink(piece.Start) : nullptr;
            std::ostream unsealed(unsealing.get());
            std::ofstream file;
            if (!unsealing) file.open(piece.Path, std::ios::binary | std::ios::in | std::ios::out);
            if (!unsealing && !file)
                return void(job_.Fail("에러 - " + std::string(std::strerror(errno))));
            std::ostream& out = unsealing ? unsealed : file;
            if (FetchPiece(piece.Piece, piece.Index, out, piece.Start, piece.Counter, lane,
                           groups[g].Slot, piece.Loss) == Flow::Stop)
                return;
        }
    };
    return RunLanes(job_, groups.size(), fetch, kStreamsPerAccount);
}

// One piece (the index-th of its file) written at start of out; a transfer that fails for a
// passing reason is tried again from the piece's start. A piece with a recorded hash must
// match it; else its size alone is checked. With loss given, a piece that cannot be had is
// not the job's failure: its reason goes there, for parity to stand in.
Flow DiskDownloadRun::FetchPiece(const PieceCopy& piece, size_t index, std::ostream& out,
                                 int64_t start, const std::string& counter, Lane& lane, size_t slot,
                                 std::string* loss) {
    auto fail = [&](const std::string& text) {
        if (!loss) return job_.Fail(text);
        *loss = text;
        return Flow::Continue;
    };
    job_.Control.SetStatus("계정얻기");
    job_.Control.SetStatus("서버접속중");
    job_.Control.PassGate();
    if (job_.Cancelled()) return job_.Control.StopCancelled();
    if (!counter.empty()) {
        job_.Control.SetStatus(counter);
        job_.Row.SetImage(ImageDiskFile);
    } else {
        // Files fetched together have no piece counter: the row still says what it does.
        job_.Control.SetStatus("다운로드중");
    }
    out.seekp(start);
    const PieceRead read = ReadPiece(job_.Connections, piece, {}, out, job_.Control, slot, &lane);
    if (job_.Cancelled()) return job_.Control.StopCancelled();
    // A piece that did not arrive whole must not end as a finished, shorter file.
    if (read.Result.Ok()) {
        lane.Keep(piece.Size);
        return Flow::Continue;
    }
    lane.Drop();
    if (read.Differs) return fail(ChangedPieceStatus(index));
    if (read.Result.Step == Operation::Connect) return fail(kPieceServerDown);
    return fail("에러 - " + OutcomeText(read.Result));
}

// A file that is not whole on its servers, nor can be rebuilt from its parity, is never written.
Flow DiskDownloadRun::FetchFile(UNITEFILE* file, const std::string& localPath,
                                bool showPieceCounter, ListedSizes* listing) {
    const FileCopy copy = CopyFile(job_.Disk, *file);
    std::vector<std::string> losses;
    const FileCheck check =
        copy.Parity.empty() ? CheckPieces(job_.Connections, copy.Pieces, copy.Size,
                                          job_.Worker ? job_.Worker->Slot : 0, listing)
                            : CheckPiecesApart(copy.Pieces, copy.Size, job_.Connections.Timeout);
    if (!Readable(copy, check, losses))
        return job_.Fail(Outcome::Failed(Fault::Damaged, Operation::Download, check.Reason()),
                         kCheckFailed);
    // Refusals come before the local file is created, so an existing one is not emptied.
    if (job_.Disk.IsUploading(file)) return job_.Fail("에러 - 다운로드중인파일입니다");
    if (FreeBytes(localPath) < copy.Size) return job_.Fail(kNoDiskSpace);
    const std::shared_ptr<const SecretBytes> key = job_.Manager.SealKey();
    if (!copy.SealId.empty() && !key)
        return job_.Fail("에러 - 봉인된 파일의 열쇠가 열리지 않았습니다");
    PartFile local(localPath);
    if (Go(job_, CreateLocalFile(local)) == Flow::Stop) return Flow::Stop;
    const bool parity = !copy.Parity.empty();
    // Without parity nothing is rebuilt from the sealed bytes: the chunks open as they come.
    // Each chunk's tag proves its bytes, place and file, which stands for the plain hash.
    std::optional<FileSeal> seal;
    std::unique_ptr<StreamingUnsealer> unsealer;
    const int plainFd =
        !copy.SealId.empty() && !parity ? open(local.Path().c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (plainFd >= 0) {
        seal.emplace(*key, copy.SealId, copy.PlainSize);
        unsealer = std::make_unique<StreamingUnsealer>(*seal, plainFd);
    }
    const size_t count = copy.Pieces.size();
    std::vector<PieceFetch> fetches;
    int64_t start = 0;
    for (size_t j = 0; j < count; ++j) {
        const std::string counter =
            showPieceCounter ? std::to_string(j) + "/" + std::to_string(count) + " 다운로드중" : "";
        if (!parity || losses[j].empty())
            fetches.push_back({copy.Pieces[j], j, local.Path(), start, counter,
                               parity ? &losses[j] : nullptr, unsealer.get()});
        start += copy.Pieces[j].Size;
    }
    // Parity for the pieces already known lost comes at once with the others, from accounts
    // that answer.
    ScratchFiles parityFiles(static_cast<int>(copy.Parity.size()));
    std::vector<std::string> parityLosses(copy.Parity.size(), kNotFetched);
    size_t wanted = static_cast<size_t>(std::count_if(
        losses.begin(), losses.end(), [](const std::string& loss) { return !loss.empty(); }));
    if (wanted > 0) {
        const FileCheck answers = CheckPiecesApart(copy.Parity, 0, job_.Connections.Timeout);
        for (size_t p = 0; p < copy.Parity.size(); ++p)
            if (!answers.Pieces[p].Ok) parityLosses[p] = "?" + answers.Pieces[p].Reason;
    }
    for (size_t p = 0; p < copy.Parity.size() && wanted > 0; ++p) {
        if (parityLosses[p] != kNotFetched) continue;
        parityLosses[p].clear();
        fetches.push_back({copy.Parity[p], count + p, parityFiles.Path(static_cast<int>(p)), 0, "",
                           &parityLosses[p], nullptr});
        --wanted;
    }
    const Flow fetched = FetchPieces(fetches);
    if (plainFd >= 0) close(plainFd);
    if (fetched == Flow::Stop) return Flow::Stop;
    job_.Progress.AddToBase(start);
    if (unsealer) {
        try {
            unsealer->Finish();
        } catch (...) {
            return job_.Fail(SealFailure());
        }
    }
    if (parity && std::any_of(losses.begin(), losses.end(), [](auto& l) { return !l.empty(); }) &&
        Rebuild(copy, losses, parityLosses, parityFiles, local.Path()) == Flow::Stop)
        return Flow::Stop;
    if (!copy.SealId.empty() && !unsealer) {
        local.Out().flush();
        if (const std::string why = Unseal(local.Path(), copy, *key); !why.empty())
            return job_.Fail(why);
    }
    if (Go(job_, PlaceLocalFile(local)) == Flow::Stop) return Flow::Stop;
    // As its source was, so that a sync sees it unchanged.
    if (copy.SourceTime != 0) SetModifiedTime(localPath, copy.SourceTime);
    return Flow::Continue;
}

// The lost data pieces from the others and the parity pieces fetched, more of them if those do
// not suffice, written at their places in the file at partPath; each rebuilt piece must match
// its recorded hash.
Flow DiskDownloadRun::Rebuild(const FileCopy& copy, const std::vector<std::string>& losses,
                              std::vector<std::string>& parityLosses,
                              const ScratchFiles& parityFiles, const std::string& partPath) {
    job_.Control.SetStatus("복구중");
    const int k = static_cast<int>(copy.Pieces.size());
    const int n = static_cast<int>(copy.Parity.size());
    const ShardLayout layout{k, copy.Pieces.front().Size, copy.Size};
    std::vector<bool> present(k + n, false);
    std::vector<ShardPlace> places;
    for (int i = 0; i < k; ++i) {
        present[i] = losses[i].empty();
        places.push_back({partPath, layout.Begin(i), copy.Pieces[i].Size});
    }
    for (int p = 0; p < n; ++p) {
        present[k + p] = parityLosses[p].empty() && copy.Parity[p].Size == layout.ShardSize;
        places.push_back({parityFiles.Path(p), 0, layout.ShardSize});
    }
    int have = static_cast<int>(std::count(present.begin(), present.end(), true));
    for (int p = 0; p < n && have < k; ++p) {
        if (parityLosses[p] != kNotFetched || copy.Parity[p].Size != layout.ShardSize) continue;
        parityLosses[p].clear();
        if (FetchPieces({{copy.Parity[p], static_cast<size_t>(k + p), parityFiles.Path(p), 0, "",
                          &parityLosses[p], nullptr}}) == Flow::Stop)
            return Flow::Stop;
        present[k + p] = parityLosses[p].empty();
        have += present[k + p] ? 1 : 0;
    }
    job_.Control.SetStatus("복구중");
    if (have < k)
        return job_.Fail(Outcome::Failed(Fault::Damaged, Operation::Download, ""), kCheckFailed);
    std::vector<std::string> rebuilt;
    const std::string error =
        FillShards(ErasureCode(k, n), layout.ShardSize, places, present, rebuilt);
    if (!error.empty()) return job_.Fail("에러 - " + error);
    for (int i = 0; i < k; ++i)
        if (!present[i] && !copy.Pieces[i].Sha256.empty() && rebuilt[i] != copy.Pieces[i].Sha256)
            return job_.Fail(ChangedPieceStatus(static_cast<size_t>(i)));
    return Flow::Continue;
}

void DiskDownloadRun::File(const DiskFileDownload& request) {
    if (!request.File) return void(job_.Fail("에러 - 받을 파일이 없습니다"));
    std::string caption;
    {
        auto lock = job_.Disk.Lock();
        caption = request.File->Path + request.File->Name;
        job_.Progress.SetJobSize(Covered(CopyPieces(job_.Disk, *request.File)));
    }
    job_.Row.SetCaption(caption);
    job_.Row.SetColumn(TransferRow::Destination, request.LocalPath);
    job_.Progress.SetBase(0);
    FetchFile(request.File, request.LocalPath, true);
}

void DiskDownloadRun::Files(const DiskFilesDownload& request) {
    std::vector<FolderEntry> files;
    std::string caption;
    int64_t total = 0;
    {
        auto lock = job_.Disk.Lock();
        for (const DiskFileDownload& file : request.Files) {
            if (!file.File) return void(job_.Fail("에러 - 받을 파일이 없습니다"));
            total += Covered(CopyPieces(job_.Disk, *file.File));
            files.push_back({file.File, file.LocalPath});
        }
        caption = files.front().File->Path;
    }
    job_.Row.SetCaption(caption);
    const std::string localFolder = fs::path(files.front().LocalPath).parent_path();
    job_.Row.SetColumn(TransferRow::Destination, JoinLocal(localFolder, ""));
    if (FreeBytes(localFolder) < total) return void(job_.Fail(kNoDiskSpace));
    job_.Progress.SetJobSize(total);
    job_.Progress.SetBase(0);
    FetchAll(files);
}

void DiskDownloadRun::Folder(const DiskFolderDownload& request) {
    if (!request.Folder) return void(job_.Fail("에러 - 받을 폴더가 없습니다"));
    std::string caption;
    std::string name;
    int64_t total;
    {
        auto lock = job_.Disk.Lock();
        caption = request.Folder->Path;
        name = request.Folder->Name;
        job_.Disk.CountDirectory(request.Folder);
        total = request.Folder->Size;
    }
    job_.Row.SetCaption(caption);
    job_.Row.SetColumn(TransferRow::Destination, JoinLocal(request.LocalFolder, ""));
    const std::string localName = LocalNameOf(job_, name);
    if (localName.empty()) return;
    if (FreeBytes(request.LocalFolder) < total) return void(job_.Fail(kNoDiskSpace));
    job_.Progress.SetJobSize(total);
    job_.Progress.SetBase(0);
    const std::string local = JoinLocal(request.LocalFolder, localName);
    std::string error;
    if (!MakeLocalFolder(local, error)) return void(job_.Fail("에러 - " + error));
    FetchFolder(request.Folder, local);
}

// Every file of the tree is held while the folder is fetched, so none of them is deleted under
// the fetch. The local folders are made first, then the files move, several at once.
Flow DiskDownloadRun::FetchFolder(DIRECTORY* folder, const std::string& localFolder) {
    RecordHolds fetching(job_.Disk);
    std::vector<FolderEntry> files;
    if (ListFolder(folder, localFolder, fetching, files) == Flow::Stop) return Flow::Stop;
    return FetchAll(files);
}

Flow DiskDownloadRun::FetchAll(const std::vector<FolderEntry>& files) {
    ListedSizes listing;
    std::vector<std::string> paths;
    for (const FolderEntry& file : files) paths.push_back(file.LocalPath);
    return RunFiles(job_, paths, false, [&](size_t i, JobContext& own) {
        return DiskDownloadRun(own).FetchFile(files[i].File, files[i].LocalPath, false, &listing);
    });
}

// The folder's files into files and its sub-folders made, held by holds, files before folders.
Flow DiskDownloadRun::ListFolder(DIRECTORY* folder, const std::string& localFolder,
                                 RecordHolds& holds, std::vector<FolderEntry>& files) {
    std::vector<UNITEFILE*> own;
    std::vector<DIRECTORY*> subs;
    {
        auto lock = job_.Disk.Lock();
        for (const auto& file : folder->Files) {
            own.push_back(file.get());
            holds.Add(file.get());
        }
        for (const auto& sub : folder->Children) {
            subs.push_back(sub.get());
            holds.Add(sub.get());
        }
    }
    job_.Row.SetColumn(TransferRow::Rate, std::to_string(own.size()));
    for (UNITEFILE* file : own) {
        const std::string localName = LocalNameOf(job_, NameOf(job_.Disk, *file));
        if (localName.empty()) return Flow::Stop;
        files.push_back({file, JoinLocal(localFolder, localName)});
    }
    for (DIRECTORY* sub : subs) {
        const std::string localName = LocalNameOf(job_, NameOf(job_.Disk, *sub));
        if (localName.empty()) return Flow::Stop;
        const std::string local = JoinLocal(localFolder, localName);
        std::string error;
        if (!MakeLocalFolder(local, error)) return job_.Fail("에러 - " + error);
        if (ListFolder(sub, local, holds, files) == Flow::Stop) return Flow::Stop;
    }
    return Flow::Continue;
}

void ServerDownloadRun::File(const ServerFileDownload& request) {
    job_.Row.SetCaption(ServerCaption(request.Account, request.ServerFolder, request.Name));
    job_.Row.SetColumn(TransferRow::Destination, request.LocalPath);
    FTPCONTROLER& ftp = job_.Connections.For(request.Account);
    job_.Control.SetStatus("서버접속중");
    if (ftp.Connect() != 0) return void(job_.Fail("에러 - 서버에 접속할 수 없습니다."));
    // A folder that cannot be entered must not become another folder's file of that name.
    if (ftp.ChangeDirectory("/") != 0 || ftp.ChangeDirectory(request.ServerFolder) != 0)
        return void(job_.Fail("에러 - " + ftp.Status()));
    const int64_t serverSize = ftp.Size(request.Name);
    if (FreeBytes(request.LocalPath) < serverSize) return void(job_.Fail(kNoDiskSpace));
    PartFile local(request.LocalPath);
    if (Go(job_, CreateLocalFile(local)) == Flow::Stop) return;
    job_.Progress.SetJobSize(serverSize);
    const bool fetched = ftp.Download(local.Out(), request.Name) == 0;
    if (job_.Cancelled()) return void(job_.Control.StopCancelled());
    if (!fetched) return void(job_.Fail(ftp.Last()));
    Go(job_, PlaceLocalFile(local));
}

// One failed entry does not stop the fetch; the job ends failed with the first of them.
void ServerDownloadRun::Folder(const ServerFolderDownload& request) {
    FTPCONTROLER& ftp = job_.Connections.For(request.Account);
    job_.Row.SetCaption(ServerCaption(request.Account, request.ServerParent, request.Name));
    job_.Row.SetColumn(TransferRow::Destination,
                       JoinLocal(request.LocalFolder, ToUtf8(request.Name)));
    job_.Control.SetStatus("서버접속중");
    job_.Row.SetImage(ImageServerFolder);
    if (ftp.Connect() != 0) return void(job_.Fail("에러 - 서버를 열수 없습니다."));
    const std::string localName = LocalNameOf(job_, request.Name);
    if (localName.empty()) return;
    const std::string remote = JoinServerPath(request.ServerParent, request.Name);
    ServerTreeSize size;
    if (MeasureServerTree(ftp, remote, size) != 0) return void(job_.Fail("에러 - " + ftp.Status()));
    job_.Progress.SetJobSize(size.Bytes);
    if (FreeBytes(request.LocalFolder) < size.Bytes) return void(job_.Fail(kNoDiskSpace));

    std::map<std::string, std::string> localOf = {
        {remote, JoinLocal(request.LocalFolder, localName)}};
    std::string error;
    if (!MakeLocalFolder(localOf[remote], error)) return void(job_.Fail("에러 - " + error));
    ServerWalk walk;
    walk.Enter = [&](const std::string& folder, const ListingEntry& sub) {
        const std::string local = JoinLocal(localOf[folder], ToUtf8(sub.Name));
        if (!MakeLocalFolder(local, error)) {
            job_.Fail("에러 - " + local + ": " + error);
            return WalkStep::Skip;
        }
        localOf[JoinServerPath(folder, sub.Name)] = local;
        return WalkStep::Go;
    };
    walk.File = [&](const std::string& folder, const ListingEntry& file) {
        const std::string local = JoinLocal(localOf[folder], ToUtf8(file.Name));
        const int result = ftp.DownloadFile(local, file.Name);
        if (job_.Cancelled()) return WalkStep::Stop;
        if (result != 0) job_.Fail("에러 - " + ftp.Status());
        return WalkStep::Go;
    };
    walk.Failed = [&](const std::string& path, const std::string& reason) {
        job_.Fail("에러 - " + path + ": " + reason);
    };
    if (WalkServerTree(ftp, remote, walk) != 0 && !job_.Cancelled())
        job_.Fail("에러 - " + ftp.Status());
    if (job_.Cancelled()) job_.Control.StopCancelled();
}

}  // namespace tessra
