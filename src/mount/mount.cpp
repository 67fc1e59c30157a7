#define FUSE_USE_VERSION 31
#include "mount/mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ftp/connection_pool.h"
#include "model/access.h"
#include "model/disk_paths.h"
#include "model/text.h"
#include "mount/file_reader.h"
#include "mount/plain_reader.h"
#include "mount/upload_queue.h"
#include "storage/pieces.h"
#include "storage/shards.h"
#include "storage/survey.h"
#include "transfer/stop_signals.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

void Report(const std::string& text) {
    std::fprintf(stderr, "tessra-cli mount: %s\n", ToUtf8(text).c_str());
}

// A disk date (local days since 1899-12-30) as a system time. mktime reads the zone again at
// every call (a stat of /etc/localtime), which a listing of many files would wait for: the
// offset of each local hour is kept.
time_t SystemTime(const TDateTime& date) {
    const auto local = static_cast<time_t>((date.Value - 25569.0) * 86400.0);
    const time_t hour = local - (local % 3600 + 3600) % 3600;
    static std::mutex mutex;
    static std::unordered_map<time_t, time_t> offsets;  // a local hour's from UTC
    std::lock_guard lock(mutex);
    const auto [at, added] = offsets.try_emplace(hour);
    if (added) {
        tm parts{};
        gmtime_r(&hour, &parts);
        parts.tm_isdst = -1;
        at->second = hour - mktime(&parts);
    }
    return local - at->second;
}

using SpoolPtr = std::shared_ptr<SpooledFile>;

// A closed file waits this long before its store starts, so that the rename or unlink that
// usually follows a temporary file (rsync, sed -i, editors) finds it still waiting.
constexpr std::chrono::milliseconds kSettle{300};

constexpr size_t kNameMax = 255;

// Stores tried in a row before the end of the mount gives a file up (it stays in the spool).
constexpr int kFinalTries = 3;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The modification time a stored file shows: its source's, else the disk's date.
int64_t ShownTime(const UNITEFILE& file) {
    return file.SourceTime != 0 ? file.SourceTime
                                : static_cast<int64_t>(SystemTime(file.ChangeDate)) * 1000000000;
}

// A retried store waits 1 s, 2 s, 4 s ... up to a minute.
std::chrono::milliseconds Backoff(int failures) {
    return std::chrono::milliseconds(
        std::min<int64_t>(int64_t{1000} << std::min(failures - 1, 6), 60000));
}

// What tells one stored version of a file from another: a replacement is a new record.
std::string Version(const UNITEFILE* file) {
    if (!file) return "";
    char made[32];
    std::snprintf(made, sizeof made, "%.17g", file->MakeDate.Value);
    return std::to_string(file->Size) + " " + made;
}

// A folder's path from the root, as SplitDiskPath reads it.
std::string FolderPath(const DIRECTORY* folder) {
    std::string path;
    for (; folder && folder->Parent; folder = folder->Parent) path = folder->Name + "/" + path;
    return path;
}

// A journal entry: lines of a key, a tab and a value (names hold neither tabs nor newlines).
std::map<std::string, std::string> ReadEntry(const fs::path& path) {
    std::map<std::string, std::string> fields;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (const size_t tab = line.find('\t'); tab != std::string::npos)
            fields[line.substr(0, tab)] = line.substr(tab + 1);
    return fields;
}

// The name a recovered file takes beside the one the disk has now.
std::string RecoveredName(const std::string& name) {
    const time_t now = time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H.%M.%S", &parts);
    return name + " (복구됨 " + date + ")";
}

// One open file: read from its pieces, or from the spool file of its newest bytes.
struct Handle {
    std::mutex Mutex;  // one read at a time on the reader
    std::unique_ptr<PlainReader> Reader;
    SpoolPtr Spooled;
    bool Writer = false;
    int Fd = -1;
};

// Where a path leads: its folder and last name, and what is there.
struct Place {
    DIRECTORY* Parent = nullptr;  // null for the root and for a missing folder
    std::string Name;
    DiskEntry Entry;
    SpoolPtr Spooled;
    int Error = 0;  // ENAMETOOLONG, or ENOTDIR when a file stands where a folder should
    bool IsFile() const { return Entry.File || Spooled; }
};

Handle* HandleOf(fuse_file_info* fi) {
    return reinterpret_cast<Handle*>(fi->fh);
}

class DiskFileSystem {
  public:
    DiskFileSystem(ZIBDISK& disk, const MountSettings& settings, int64_t room)
        : disk_(disk),
          settings_(settings),
          readOnly_(settings.ReadOnly || !Allows(disk, DiskCommand::MountWritable)),
          room_(room),
          uploads_(
              disk, [this] { Save(); },
              [this](const UploadQueue::Ended& ended) { Stored(ended); }) {
        connections_.Timeout = settings.Timeout;
        uploads_.SetSealKey(settings.SealKey);
    }

    static DiskFileSystem& Self() {
        return *static_cast<DiskFileSystem*>(fuse_get_context()->private_data);
    }
    bool ReadOnly() const { return readOnly_; }
    const MountSettings& Settings() const { return settings_; }
    UploadQueue& Uploads() { return uploads_; }

    int GetAttr(const char* path, struct stat* st);
    int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset);
    int Open(const char* path, fuse_file_info* fi);
    int Create(const char* path, fuse_file_info* fi);
    int Read(char* buffer, size_t size, off_t offset, fuse_file_info* fi);
    int Write(const char* buffer, size_t size, off_t offset, fuse_file_info* fi);
    int Truncate(const char* path, off_t size, fuse_file_info* fi);
    int SetTimes(const char* path, const timespec times[2]);
    int Release(fuse_file_info* fi);
    int Sync(fuse_file_info* fi);
    int Unlink(const char* path);
    int MakeDir(const char* path);
    int RemoveDir(const char* path);
    int Rename(const char* from, const char* to, unsigned int flags);
    int StatFs(struct statvfs* st);
    void Save();
    // Before the mount: the entries a mount of this disk left unfinished go into the spool and
    // are stored, under their names, or beside them where the disk changed meanwhile.
    void Recover();

  private:
    using DiskLock = std::unique_lock<std::recursive_mutex>;

    Place Locate(const std::string& path) const;  // under the disk lock
    // Under the disk lock: the folder at path, made with those above it where missing (a
    // mkdir not yet written when a mount ended); null where a file stands in the way.
    DIRECTORY* MakeFolders(const std::string& path);
    void FillFile(struct stat* st, int64_t size, int64_t time) const;
    void FillFolder(struct stat* st) const;
    // Why a change is refused: EROFS on a read-only mount, EACCES below the level.
    int Refusal(DiskCommand command, const char* what) const;
    // Whether name may stand in parent (for self, when it is renamed): 0, EINVAL for a name
    // the disk refuses, EEXIST for one taken.
    int NameRefusal(DIRECTORY& parent, const std::string& name, const void* self = nullptr) const;
    std::string NewSpoolPath();
    SpoolPtr NewSpool(DIRECTORY* folder, const std::string& name);
    // Under the disk lock: a reader of the file's own bytes; null, reported, for a sealed file
    // when the disk key is not open.
    std::unique_ptr<PlainReader> ReaderOf(const UNITEFILE& file, const char* path);
    int CopyIntoSpool(PlainReader& reader, int64_t size, int fd);
    // Under the disk lock: whether the stored file holds the bytes of the local file at path
    // (its pieces read).
    bool HoldsTheSame(const UNITEFILE& file, const std::string& path);
    void DropSpool(const SpoolPtr& spool);
    // Under the disk lock, after the bytes it names are in place: the spool's journal entry.
    void WriteEntry(const SpooledFile& spool) const;
    // Under the disk lock, before a write: a waiting store is taken back, and a running one
    // keeps reading its bytes while the writes go to a copy.
    int PrepareWrite(const SpoolPtr& spool);
    // Under the disk lock: a closed file with bytes no store took is queued.
    void HandOff(const SpoolPtr& spool, std::chrono::milliseconds delay);
    // The disk lock, with no store of the spools at paths running or waiting; those taken
    // back are queued again by Resume once the change is done.
    DiskLock Quiet(std::initializer_list<const char*> paths, std::vector<SpoolPtr>& held);
    void Resume(const std::vector<SpoolPtr>& held);
    int OpenHandle(Handle* handle, fuse_file_info* fi);
    void Stored(const UploadQueue::Ended& ended);
    // Under the disk lock: true when the disk file is to be written for it.
    bool StoreEnded(const SpoolPtr& spool, StoreOutcome outcome);

    ZIBDISK& disk_;
    const MountSettings& settings_;
    const bool readOnly_;
    const uid_t uid_ = getuid();  // the owner every entry shows
    const gid_t gid_ = getgid();
    ConnectionPool connections_;  // every read's
    std::mutex saveMutex_;
    // Under the disk lock: the spool, by folder and name, and what it holds together.
    std::map<std::pair<DIRECTORY*, std::string>, SpoolPtr> spools_;
    int64_t spooled_ = 0;
    int64_t room_;  // on the accounts, as last surveyed
    // Spool names differ from those of earlier mounts that the journal may still hold.
    const int64_t started_ = NowNs() / 1000000;
    std::atomic<uint64_t> spoolNumber_ = 0;
    std::condition_variable_any storeEnded_;  // with the disk lock
    UploadQueue uploads_;
};

Place DiskFileSystem::Locate(const std::string& path) const {
    Place place;
    std::vector<std::string> parts = SplitDiskPath(path);
    if (parts.empty()) {
        place.Entry.Folder = disk_.Root();
        return place;
    }
    for (const std::string& part : parts)
        if (part.size() > kNameMax) {
            place.Error = ENAMETOOLONG;
            return place;
        }
    place.Name = parts.back();
    parts.pop_back();
    std::string parent;
    for (const std::string& part : parts) parent += part + "/";
    place.Parent = FolderAt(disk_, parent);
    if (!place.Parent) {
        if (!parts.empty() && Locate(parent).IsFile()) place.Error = ENOTDIR;
        return place;
    }
    place.Entry = EntryIn(*place.Parent, place.Name);
    const std::string stored = place.Entry.File ? place.Entry.File->Name : place.Name;
    const auto found = spools_.find({place.Parent, stored});
    if (found != spools_.end()) place.Spooled = found->second;
    return place;
}

void DiskFileSystem::FillFile(struct stat* st, int64_t size, int64_t time) const {
    *st = {};
    st->st_mode = S_IFREG | (readOnly_ ? 0444 : 0644);
    st->st_nlink = 1;
    st->st_size = size;
    st->st_blocks = (size + 511) / 512;
    st->st_uid = uid_;
    st->st_gid = gid_;
    st->st_mtim = {static_cast<time_t>(time / 1000000000), static_cast<long>(time % 1000000000)};
    st->st_ctim = st->st_atim = st->st_mtim;
}

void DiskFileSystem::FillFolder(struct stat* st) const {
    *st = {};
    st->st_mode = S_IFDIR | (readOnly_ ? 0555 : 0755);
    st->st_nlink = 2;
    st->st_uid = uid_;
    st->st_gid = gid_;
}

int DiskFileSystem::GetAttr(const char* path, struct stat* st) {
    auto lock = disk_.Lock();
    const Place place = Locate(path);
    if (place.Error) return -place.Error;
    if (place.Spooled) {
        FillFile(st, place.Spooled->Size, place.Spooled->Time);
    } else if (place.Entry.File) {
        FillFile(st, place.Entry.File->Size, ShownTime(*place.Entry.File));
    } else if (place.Entry.Folder) {
        FillFolder(st);
    } else {
        return -ENOENT;
    }
    return 0;
}

// With attributes, so that ls -l asks nothing more of each entry. Every entry carries its
// own offset (the position after it) and a call goes on after the offset it is given: with
// offsets of 0 this libfuse drops the attributes, and the kernel looks every entry up again.
int DiskFileSystem::ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset) {
    auto lock = disk_.Lock();
    const Place place = Locate(path);
    if (place.Error) return -place.Error;
    DIRECTORY* folder = place.Entry.Folder;
    if (!folder) return place.IsFile() ? -ENOTDIR : -ENOENT;
    off_t next = offset;  // the entries before it went in earlier calls
    // False once the kernel's buffer is full.
    auto add = [&](const std::string& name, const struct stat& st) {
        return fill(buffer, name.c_str(), &st, ++next, FUSE_FILL_DIR_PLUS) == 0;
    };
    struct stat st;
    FillFolder(&st);
    if (next == 0 && !add(".", st)) return 0;
    if (next == 1 && !add("..", st)) return 0;
    const size_t folders = folder->Children.size(), files = folder->Files.size();
    for (size_t i = static_cast<size_t>(next) - 2; i < folders; ++i)
        if (!add(ToUtf8(folder->Children[i]->Name), st)) return 0;
    for (size_t i = static_cast<size_t>(next) - 2 - folders; i < files; ++i) {
        const UNITEFILE& file = *folder->Files[i];
        const auto spooled = spools_.find({folder, file.Name});
        if (spooled != spools_.end())
            FillFile(&st, spooled->second->Size, spooled->second->Time);
        else
            FillFile(&st, file.Size, ShownTime(file));
        if (!add(ToUtf8(file.Name), st)) return 0;
    }
    // Files written through the mount and not yet on the disk come last.
    off_t position = static_cast<off_t>(2 + folders + files);
    for (const auto& [key, spool] : spools_) {
        if (key.first != folder || disk_.FindUniteFile(key.second, folder)) continue;
        if (position++ < next) continue;
        FillFile(&st, spool->Size, spool->Time);
        if (!add(ToUtf8(key.second), st)) return 0;
    }
    return 0;
}

int DiskFileSystem::Refusal(DiskCommand command, const char* what) const {
    if (readOnly_) return -EROFS;
    if (Allows(disk_, command)) return 0;
    Report(std::string(what) + ": access refused at the level " + LevelName(disk_.Permission));
    return -EACCES;
}

int DiskFileSystem::NameRefusal(DIRECTORY& parent, const std::string& name,
                                const void* self) const {
    switch (CheckName(disk_, parent, name, self)) {
        case NameCheck::Invalid:
            Report("'" + name + "' is not a name the disk can take");
            return -EINVAL;
        case NameCheck::Taken:
            return -EEXIST;
        case NameCheck::Ok:
            break;
    }
    return 0;
}

std::string DiskFileSystem::NewSpoolPath() {
    return (fs::path(settings_.SpoolFolder) /
            (std::to_string(getpid()) + "-" + std::to_string(started_) + "-" +
             std::to_string(++spoolNumber_)))
        .string();
}

SpoolPtr DiskFileSystem::NewSpool(DIRECTORY* folder, const std::string& name) {
    auto spool = std::make_shared<SpooledFile>();
    spool->Folder = folder;
    spool->Name = name;
    spool->Path = NewSpoolPath();
    spool->Entry = spool->Path + ".entry";
    spool->Time = NowNs();
    return spool;
}

void DiskFileSystem::DropSpool(const SpoolPtr& spool) {
    spooled_ -= spool->Size;
    spools_.erase({spool->Folder, spool->Name});
    // The entry last: one left without its data is dropped by the next mount, while data left
    // without its entry would stay for good.
    unlink(spool->Path.c_str());
    unlink(spool->Entry.c_str());
    spool->Removed = true;
    storeEnded_.notify_all();
}

void DiskFileSystem::WriteEntry(const SpooledFile& spool) const {
    const std::string fresh = spool.Entry + ".new";
    {
        std::ofstream out(fresh, std::ios::trunc);
        out << "disk\t" << settings_.DiskPath << "\nfolder\t" << FolderPath(spool.Folder)
            << "\nname\t" << spool.Name << "\ndata\t" << fs::path(spool.Path).filename().string()
            << "\nbase\t" << spool.Base << "\n";
        out.flush();
        if (out) {
            out.close();
            if (std::rename(fresh.c_str(), spool.Entry.c_str()) == 0) return;
        }
    }
    unlink(fresh.c_str());
    Report(spool.Name + ": its journal entry cannot be written in " + settings_.SpoolFolder);
}

DIRECTORY* DiskFileSystem::MakeFolders(const std::string& path) {
    DIRECTORY* folder = disk_.Root();
    for (const std::string& part : SplitDiskPath(path)) {
        DiskEntry entry = EntryIn(*folder, part);
        if (entry.File) return nullptr;
        folder = entry.Folder ? entry.Folder : disk_.NewDirectory(part, folder);
        if (!folder) return nullptr;
    }
    return folder;
}

void DiskFileSystem::Recover() {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& item : fs::directory_iterator(settings_.SpoolFolder, ec))
        if (item.path().extension() == ".entry") entries.push_back(item.path());
    std::sort(entries.begin(), entries.end());
    auto lock = disk_.Lock();
    for (const fs::path& entryPath : entries) {
        std::map<std::string, std::string> entry = ReadEntry(entryPath);
        if (entry["disk"] != settings_.DiskPath) continue;
        const fs::path data = entryPath.parent_path() / entry["data"];
        struct stat st {};
        if (entry["data"].empty() || stat(data.c_str(), &st) != 0) {
            unlink(entryPath.c_str());  // its bytes never reached the spool
            continue;
        }
        auto spool = std::make_shared<SpooledFile>();
        spool->Entry = entryPath.string();
        spool->Path = data.string();
        spool->Size = st.st_size;
        spool->Time = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        spool->Dirty = true;
        spool->Folder = MakeFolders(entry["folder"]);
        spool->Name = entry["name"];
        const UNITEFILE* now =
            spool->Folder ? disk_.FindUniteFile(spool->Name, spool->Folder) : nullptr;
        // A new file's record that the killed store had begun is its own.
        const bool begun = now && entry["base"].empty() && disk_.UploadedSize(now) < now->StoredSize();
        const bool same = spool->Folder && (begun || Version(now) == entry["base"]) &&
                          !spools_.contains({spool->Folder, spool->Name});
        // Killed after its store was recorded and before its entry went: nothing is left to do.
        if (!same && now && now->Size == spool->Size && disk_.UploadedSize(now) == now->StoredSize() &&
            HoldsTheSame(*now, spool->Path)) {
            unlink(spool->Path.c_str());
            unlink(spool->Entry.c_str());
            Report(entry["folder"] + entry["name"] + ": stored before an earlier mount ended");
            continue;
        }
        if (!spool->Folder) spool->Folder = disk_.Root();
        if (!same) {
            spool->Name = RecoveredName(spool->Name);
            now = nullptr;
        }
        spool->Base = Version(now);
        spools_[{spool->Folder, spool->Name}] = spool;
        spooled_ += spool->Size;
        WriteEntry(*spool);
        HandOff(spool, std::chrono::milliseconds(0));
        const std::string place = FolderPath(spool->Folder) + spool->Name;
        Report(same ? place + ": recovered from the spool of an earlier mount; stored again"
                    : place + ": recovered from the spool of an earlier mount, beside " +
                          entry["folder"] + entry["name"] + " (the disk changed meanwhile)");
    }
}

int DiskFileSystem::PrepareWrite(const SpoolPtr& spool) {
    if (spool->State == SpooledFile::Store::Waiting) uploads_.Withdraw(spool);
    if (spool->State != SpooledFile::Store::Running || spool->StorePath != spool->Path) return 0;
    const std::string copy = NewSpoolPath();
    std::error_code ec;
    fs::copy_file(spool->Path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        unlink(copy.c_str());
        Report(spool->Name + ": cannot copy in the spool: " + ec.message());
        return -ec.value();
    }
    spool->Path = copy;
    WriteEntry(*spool);
    return 0;
}

void DiskFileSystem::HandOff(const SpoolPtr& spool, std::chrono::milliseconds delay) {
    spool->State = SpooledFile::Store::Waiting;
    uploads_.Add(spool, delay);
}

DiskFileSystem::DiskLock DiskFileSystem::Quiet(std::initializer_list<const char*> paths,
                                               std::vector<SpoolPtr>& held) {
    for (;;) {
        auto lock = disk_.Lock();
        SpoolPtr running;
        for (const char* path : paths) {
            const SpoolPtr spool = Locate(path).Spooled;
            if (!spool) continue;
            if (spool->State == SpooledFile::Store::Waiting) {
                uploads_.Withdraw(spool);
                held.push_back(spool);
            }
            if (spool->State == SpooledFile::Store::Running) running = spool;
        }
        if (!running) return lock;
        uploads_.Stop(running);
        held.push_back(running);
        lock.unlock();
        uploads_.WaitWhileRunning(running);
    }
}

void DiskFileSystem::Resume(const std::vector<SpoolPtr>& held) {
    auto lock = disk_.Lock();
    for (const SpoolPtr& spool : held)
        if (!spool->Removed && spool->State == SpooledFile::Store::Idle && spool->Dirty &&
            spool->Writers == 0)
            HandOff(spool, kSettle);
}

// The file's bytes as they stand, so that a write in place changes only what it writes.
std::unique_ptr<PlainReader> DiskFileSystem::ReaderOf(const UNITEFILE& file, const char* path) {
    std::unique_ptr<FileSeal> seal;
    if (file.Sealed()) {
        if (!settings_.SealKey) {
            Report(std::string(path) + ": a sealed file, and the disk key is not open");
            return nullptr;
        }
        seal = std::make_unique<FileSeal>(*settings_.SealKey, file.SealId(), file.Size);
    }
    return std::make_unique<PlainReader>(connections_, CopyShards(disk_, file), std::move(seal));
}

int DiskFileSystem::CopyIntoSpool(PlainReader& reader, int64_t size, int fd) {
    std::vector<char> chunk(FileReader::kFillLimit);
    for (int64_t at = 0; at < size;) {
        const int64_t got = reader.Read(chunk.data(), at, static_cast<int64_t>(chunk.size()));
        if (got <= 0) {
            Report("copy into the spool: " + (got < 0 ? reader.Failure() : "the pieces end early"));
            return -EIO;
        }
        if (pwrite(fd, chunk.data(), static_cast<size_t>(got), at) != got) return -errno;
        at += got;
    }
    return 0;
}

bool DiskFileSystem::HoldsTheSame(const UNITEFILE& file, const std::string& path) {
    const std::unique_ptr<PlainReader> reader = ReaderOf(file, path.c_str());
    if (!reader) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> stored(FileReader::kFillLimit), local(FileReader::kFillLimit);
    bool same = true;
    for (int64_t at = 0; same && at < file.Size;) {
        const int64_t got = reader->Read(stored.data(), at, static_cast<int64_t>(stored.size()));
        same = got > 0 && pread(fd, local.data(), static_cast<size_t>(got), at) == got &&
               std::equal(stored.begin(), stored.begin() + got, local.begin());
        at += std::max<int64_t>(got, 0);
    }
    close(fd);
    return same;
}

int DiskFileSystem::OpenHandle(Handle* handle, fuse_file_info* fi) {
    // fh carries the handle from here to Release, which takes ownership back and deletes it.
    fi->fh = reinterpret_cast<uint64_t>(handle);
    return 0;
}

// A file in the spool is read and written there. A stored file is read from its pieces; opened
// for writing, it gets a spool file of its own, which starts as its bytes, fetched from its
// pieces outside the lock (a write through another handle meanwhile wins over that copy).
int DiskFileSystem::Open(const char* path, fuse_file_info* fi) {
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    const bool truncating = writing && (fi->flags & O_TRUNC);
    if (writing)
        if (const int refused = Refusal(DiskCommand::Upload, path)) return refused;
    auto handle = std::make_unique<Handle>();
    for (;;) {
        UNITEFILE* source;
        std::unique_ptr<PlainReader> reader;
        int64_t size = 0;
        {
            auto lock = disk_.Lock();
            const Place place = Locate(path);
            if (place.Error) return -place.Error;
            if (place.Entry.Folder) return -EISDIR;
            if (const SpoolPtr& spool = place.Spooled) {
                if (writing)
                    if (const int error = PrepareWrite(spool)) return error;
                handle->Fd = open(spool->Path.c_str(), (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
                if (handle->Fd < 0) return -errno;
                if (truncating && spool->Size != 0) {
                    if (ftruncate(handle->Fd, 0) != 0) {
                        const int error = errno;
                        close(handle->Fd);
                        return -error;
                    }
                    spooled_ -= spool->Size;
                    spool->Size = 0;
                    spool->Dirty = true;
                    ++spool->Changes;
                    spool->Time = NowNs();
                }
                if (writing) {
                    ++spool->Writers;
                    handle->Writer = true;
                }
                handle->Spooled = spool;
                return OpenHandle(handle.release(), fi);
            }
            if (!place.Entry.File) return -ENOENT;
            source = place.Entry.File;
            if (!truncating) {
                reader = ReaderOf(*source, path);
                if (!reader) return -EIO;
                size = source->Size;
            }
            if (!writing) {
                handle->Reader = std::move(reader);
                return OpenHandle(handle.release(), fi);
            }
        }
        const SpoolPtr spool = NewSpool(nullptr, "");
        handle->Fd = open(spool->Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (handle->Fd < 0) return -errno;
        int result = truncating ? 0 : CopyIntoSpool(*reader, size, handle->Fd);
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (result == 0 && (place.Spooled || place.Entry.File != source)) result = -EAGAIN;
        if (result != 0) {
            close(handle->Fd);
            handle->Fd = -1;
            unlink(spool->Path.c_str());
            if (result == -EAGAIN) continue;  // changed meanwhile: open what stands now
            return result;
        }
        spool->Folder = place.Parent;
        spool->Name = source->Name;
        spool->Size = size;
        spool->Time = truncating ? NowNs() : ShownTime(*source);
        spool->Dirty = truncating && source->Size != 0;
        spool->Changes = spool->Dirty ? 1 : 0;
        spool->Base = Version(source);
        spool->Writers = 1;
        spools_[{spool->Folder, spool->Name}] = spool;
        WriteEntry(*spool);
        spooled_ += size;
        handle->Writer = true;
        handle->Spooled = spool;
        return OpenHandle(handle.release(), fi);
    }
}

int DiskFileSystem::Create(const char* path, fuse_file_info* fi) {
    if (const int refused = Refusal(DiskCommand::Upload, path)) return refused;
    {
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (place.Error) return -place.Error;
        if (!place.Parent) return place.Entry.Folder ? -EEXIST : -ENOENT;
        if (!place.Spooled && !place.Entry) {
            if (const int refused = NameRefusal(*place.Parent, place.Name)) return refused;
            const SpoolPtr spool = NewSpool(place.Parent, place.Name);
            spool->Dirty = true;  // an empty file is a file too
            spool->Changes = 1;
            auto handle = std::make_unique<Handle>();
            handle->Fd = open(spool->Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (handle->Fd < 0) return -errno;
            spools_[{spool->Folder, spool->Name}] = spool;
            WriteEntry(*spool);
            ++spool->Writers;
            handle->Writer = true;
            handle->Spooled = spool;
            return OpenHandle(handle.release(), fi);
        }
        if (fi->flags & O_EXCL) return -EEXIST;
    }
    fi->flags |= O_TRUNC;
    return Open(path, fi);
}

int DiskFileSystem::Read(char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Handle* handle = HandleOf(fi);
    // A spool is read with pread, which takes its offset as an argument, so threads can share the
    // descriptor without a lock. The FileReader keeps a stream and a buffer between calls and
    // serves one at a time.
    if (handle->Fd >= 0) {
        const ssize_t got = pread(handle->Fd, buffer, size, offset);
        return got < 0 ? -errno : static_cast<int>(got);
    }
    std::lock_guard lock(handle->Mutex);
    const int64_t got = handle->Reader->Read(buffer, offset, static_cast<int64_t>(size));
    if (got < 0) Report("read: " + handle->Reader->Failure());
    return static_cast<int>(got);
}

int DiskFileSystem::Write(const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Handle* handle = HandleOf(fi);
    SpooledFile& spool = *handle->Spooled;
    auto lock = disk_.Lock();
    const int64_t growth = std::max<int64_t>(0, offset + static_cast<int64_t>(size) - spool.Size);
    if (spooled_ + growth > room_) {
        Report(spool.Name + ": no room left on the disk's accounts");
        return -ENOSPC;
    }
    if (spooled_ + growth > settings_.SpoolLimit) {
        Report(spool.Name + ": the spool in " + settings_.SpoolFolder + " is full");
        return -ENOSPC;
    }
    // Under the lock: a copy for a running store is made from whole writes only.
    const ssize_t written = pwrite(handle->Fd, buffer, size, offset);
    if (written < 0) return -errno;
    if (!spool.Removed) spooled_ += growth;
    spool.Size += growth;
    spool.Dirty = true;
    ++spool.Changes;
    spool.Time = NowNs();
    return static_cast<int>(written);
}

// A closed stored file is cut or extended in a spool file of its own, as an open for writing
// would, and stored when that is done.
int DiskFileSystem::Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (const int refused = Refusal(DiskCommand::Upload, path)) return refused;
    {
        // Longer than the accounts could ever hold: no file of this disk can be that big.
        auto lock = disk_.Lock();
        if (size > room_) return -EFBIG;
    }
    if (!fi) {
        fuse_file_info own{};
        own.flags = O_WRONLY | (size == 0 ? O_TRUNC : 0);
        if (const int error = Open(path, &own)) return error;
        const int result = Truncate(path, size, &own);
        Release(&own);
        return result;
    }
    Handle* handle = HandleOf(fi);
    if (!handle->Writer) return -EBADF;
    auto lock = disk_.Lock();
    SpooledFile& spool = *handle->Spooled;
    if (size > spool.Size && spooled_ + (size - spool.Size) > room_) return -ENOSPC;
    if (ftruncate(handle->Fd, size) != 0) return -errno;
    if (!spool.Removed) spooled_ += size - spool.Size;
    spool.Size = size;
    spool.Dirty = true;
    ++spool.Changes;
    spool.Time = NowNs();
    return 0;
}

// Only the modification time is kept: of a stored file in the side file, of a spooled one with
// its spool (and recorded when it is stored).
int DiskFileSystem::SetTimes(const char* path, const timespec times[2]) {
    const timespec& changed = times[1];
    if (changed.tv_nsec == UTIME_OMIT) return 0;
    if (const int refused = Refusal(DiskCommand::Upload, path)) return refused;
    const int64_t time = changed.tv_nsec == UTIME_NOW
                             ? NowNs()
                             : int64_t{changed.tv_sec} * 1000000000 + changed.tv_nsec;
    {
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (place.Error) return -place.Error;
        if (place.Entry.Folder) return 0;  // a folder has no times
        if (!place.IsFile()) return -ENOENT;
        if (place.Spooled) {
            place.Spooled->Time = time;
            // Else its store records the time with the bytes.
            if (place.Spooled->Dirty || place.Spooled->State != SpooledFile::Store::Idle ||
                !place.Entry.File)
                return 0;
        }
        place.Entry.File->SourceTime = time;
    }
    Save();
    return 0;
}

int DiskFileSystem::Release(fuse_file_info* fi) {
    std::unique_ptr<Handle> handle(HandleOf(fi));
    if (handle->Fd >= 0) close(handle->Fd);
    if (!handle->Writer) return 0;
    auto lock = disk_.Lock();
    const SpoolPtr& spool = handle->Spooled;
    if (--spool->Writers > 0 || spool->Removed) return 0;
    // A store under way queues the newer bytes when it ends.
    if (spool->State != SpooledFile::Store::Idle) return 0;
    if (spool->Dirty)
        HandOff(spool, kSettle);
    else
        DropSpool(spool);  // the same bytes as the disk's
    return 0;
}

// Stores ended, what they stored written. Stored: the spool goes unless newer bytes wait in
// it; failed: it is retried later, and until then the file stays as written, read from the
// spool.
void DiskFileSystem::Stored(const UploadQueue::Ended& ended) {
    bool save = false;
    {
        auto lock = disk_.Lock();
        for (const auto& [spool, outcome] : ended) save |= StoreEnded(spool, outcome);
    }
    if (save) Save();
    storeEnded_.notify_all();  // once the disk file holds it
}

bool DiskFileSystem::StoreEnded(const SpoolPtr& spool, StoreOutcome outcome) {
    bool save = false;
    if (!spool->StorePath.empty() && spool->StorePath != spool->Path)
        unlink(spool->StorePath.c_str());
    spool->StorePath.clear();
    spool->State = SpooledFile::Store::Idle;
    switch (outcome) {
        case StoreOutcome::Stored:
            spool->Failures = 0;
            spool->Kept = spool->Taken;
            room_ -= spool->Size - spool->ReplacedSize;  // the old pieces are gone
            if (UNITEFILE* file = disk_.FindUniteFile(spool->Name, spool->Folder)) {
                // A time set while it was stored.
                save = file->SourceTime != spool->Time;
                file->SourceTime = spool->Time;
                spool->Base = Version(file);
            }
            if (spool->Writers > 0 || spool->Dirty) WriteEntry(*spool);
            if (spool->Writers > 0) break;
            if (spool->Dirty)
                HandOff(spool, std::chrono::milliseconds(0));
            else
                DropSpool(spool);
            break;
        case StoreOutcome::Failed:
            spool->Dirty = true;
            ++spool->Failures;
            if (spool->Writers > 0) break;
            if (uploads_.Finishing() && spool->Failures >= kFinalTries) {
                Report(spool->Name + ": not stored; its data stays in " + spool->Path +
                       ", for the next mount of the disk to store");
                break;
            }
            Report(spool->Name + ": stored again in " +
                   std::to_string(Backoff(spool->Failures).count() / 1000) + " s");
            HandOff(spool, Backoff(spool->Failures));
            break;
        case StoreOutcome::Cancelled:
            spool->Dirty = true;  // what stopped it goes on with it
            break;
        case StoreOutcome::Again:
            spool->Dirty = true;
            if (spool->Writers == 0 && !spool->Removed)
                HandOff(spool, std::chrono::milliseconds(0));
            break;
    }
    return save;
}

// Returns once what was written before is stored, or EIO when its store fails (it is retried
// still); the bytes of a file still open are stored from a copy.
int DiskFileSystem::Sync(fuse_file_info* fi) {
    const SpoolPtr spool = HandleOf(fi)->Spooled;
    if (!spool) return 0;
    auto lock = disk_.Lock();
    const uint64_t wanted = spool->Changes;
    const int failures = spool->Failures;
    if (spool->Kept >= wanted || spool->Removed) return 0;
    if (spool->State == SpooledFile::Store::Idle) HandOff(spool, std::chrono::milliseconds(0));
    storeEnded_.wait(lock, [&] {
        return spool->Kept >= wanted || spool->Failures != failures || spool->Removed;
    });
    if (spool->Kept >= wanted || spool->Removed) return 0;
    Report(spool->Name + ": fsync: the store failed");
    return -EIO;
}

void DiskFileSystem::Save() {
    std::lock_guard lock(saveMutex_);
    try {
        // A failed save is reported but does not fail the operation that asked for it: the change
        // stands in memory, and RunMount saves once more at the end.
        settings_.Save();
    } catch (const std::exception& e) {
        Report(std::string("the disk file was not saved: ") + e.what());
    }
}

// A file being stored is unlinked too: its store stops and what it sent goes with the file.
// Handles still open read and write their spool file until they close.
int DiskFileSystem::Unlink(const char* path) {
    if (const int refused = Refusal(DiskCommand::Delete, path)) return refused;
    std::vector<SpoolPtr> held;
    std::string name;
    DIRECTORY* folder;
    int64_t size;
    {
        auto lock = Quiet({path}, held);
        const Place place = Locate(path);
        if (place.Error) return -place.Error;
        if (place.Entry.Folder) return -EISDIR;
        if (!place.IsFile()) return -ENOENT;
        if (place.Spooled) DropSpool(place.Spooled);
        if (!place.Entry.File) return 0;
        name = place.Entry.File->Name;
        folder = place.Parent;
        size = place.Entry.File->Size;
    }
    switch (DeleteUniteFile(disk_, name, folder, [this] { Save(); })) {
        case Removal::Done: {
            auto lock = disk_.Lock();
            room_ += size;
            return 0;
        }
        case Removal::NotFound:
            return 0;
        case Removal::InUse:
            Report(std::string(path) + ": in use by a running upload");
            return -EBUSY;
    }
    return -EIO;
}

int DiskFileSystem::MakeDir(const char* path) {
    if (const int refused = Refusal(DiskCommand::NewFolder, path)) return refused;
    {
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (place.Error) return -place.Error;
        if (!place.Parent) return place.Entry ? -EEXIST : -ENOENT;
        if (place.Entry || place.Spooled) return -EEXIST;
        if (const int refused = NameRefusal(*place.Parent, place.Name)) return refused;
        disk_.NewDirectory(place.Name, place.Parent);
    }
    // Written as stored files are: a copy-in of a tree does not wait for the disk file at each
    // folder, and the spool's journal names the folders its files go in.
    uploads_.Changed(kSettle);
    return 0;
}

int DiskFileSystem::RemoveDir(const char* path) {
    if (const int refused = Refusal(DiskCommand::Delete, path)) return refused;
    DIRECTORY* folder;
    {
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (place.Error) return -place.Error;
        if (place.IsFile()) return -ENOTDIR;
        if (!place.Entry.Folder) return -ENOENT;
        folder = place.Entry.Folder;
        if (folder == disk_.Root()) return -EBUSY;
        if (!folder->Files.empty() || !folder->Children.empty()) return -ENOTEMPTY;
        for (const auto& entry : spools_)
            if (entry.first.first == folder) return -ENOTEMPTY;
    }
    if (DeleteDirectory(disk_, folder, [this] { Save(); }) == Removal::Done) return 0;
    Report(std::string(path) + ": in use by a running upload");
    return -EBUSY;
}

// Within a folder a rename; into another folder a move under the disk's rules. A file that
// stands at the target is replaced, as rename(2) does; a folder there is not. Files in the
// spool move with their records, their stores (stopped for it) going on under the new name.
int DiskFileSystem::Rename(const char* from, const char* to, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    if (const int refused = Refusal(DiskCommand::Rename, from)) return refused;
    std::vector<SpoolPtr> held;
    std::vector<PieceCopy> replacedPieces;
    bool recorded = false;
    int result = [&] {
        auto lock = Quiet({from, to}, held);
        const Place source = Locate(from);
        const Place target = Locate(to);
        if (source.Error) return -source.Error;
        if (target.Error) return -target.Error;
        if (!source.Entry && !source.Spooled) return -ENOENT;
        if (!source.Parent) return -EBUSY;  // the root
        if (!target.Parent) return -ENOENT;
        if (source.Spooled ? source.Spooled == target.Spooled
                           : (target.Entry.File == source.Entry.File &&
                              target.Entry.Folder == source.Entry.Folder))
            return 0;
        if (target.Entry.Folder) return source.Entry.Folder ? -EEXIST : -EISDIR;
        if (target.IsFile() && source.Entry.Folder) return -ENOTDIR;
        if (target.IsFile() && (flags & RENAME_NOREPLACE)) return -EEXIST;
        if (CheckName(disk_, *target.Parent, target.Name) == NameCheck::Invalid) {
            Report("'" + target.Name + "' is not a name the disk can take");
            return -EINVAL;
        }
        if (source.Entry.Folder && target.Parent != source.Parent &&
            CheckMove(disk_, source.Entry, *target.Parent) == MoveCheck::IntoItself) {
            Report(std::string(from) + ": a folder cannot move into itself");
            return -EINVAL;
        }
        // The file at the target goes, recorded with the move in one save.
        if (target.Entry.File) {
            std::vector<PieceCopy> pieces = CopyStoredPieces(disk_, *target.Entry.File);
            const int64_t size = target.Entry.File->Size;
            if (!disk_.DetachUniteFile(target.Entry.File)) {
                Report(std::string(to) + ": in use by a running upload");
                return -EBUSY;
            }
            replacedPieces = std::move(pieces);
            room_ += size;
            recorded = true;
        }
        if (target.Spooled) DropSpool(target.Spooled);
        if (source.Entry) {
            const void* self = source.Entry.File ? static_cast<const void*>(source.Entry.File)
                                                 : source.Entry.Folder;
            if (const int refused = NameRefusal(*target.Parent, target.Name, self)) return refused;
            if (target.Parent != source.Parent) {
                switch (MoveEntry(disk_, source.Entry, *target.Parent)) {
                    case MoveCheck::Root:
                        return -EBUSY;
                    case MoveCheck::IntoItself:
                        return -EINVAL;
                    case MoveCheck::Taken:
                        return -EEXIST;
                    case MoveCheck::Ok:
                        break;
                }
            }
            if (source.Entry.File) {
                source.Entry.File->Name = target.Name;
                source.Entry.File->ChangeDate = TDateTime::Now();
            } else {
                source.Entry.Folder->Name = target.Name;
            }
            recorded = true;
        } else if (const int refused = NameRefusal(*target.Parent, target.Name)) {
            return refused;
        }
        if (const SpoolPtr& spool = source.Spooled) {
            spools_.erase({spool->Folder, spool->Name});
            spool->Folder = target.Parent;
            spool->Name = target.Name;
            spool->Base = Version(disk_.FindUniteFile(spool->Name, spool->Folder));
            spools_[{spool->Folder, spool->Name}] = spool;
            WriteEntry(*spool);
        }
        return 0;
    }();
    Resume(held);
    if (recorded) Save();
    DeleteRemotePieces(replacedPieces);
    return result;
}

int DiskFileSystem::StatFs(struct statvfs* st) {
    auto lock = disk_.Lock();
    disk_.SumQuota();
    *st = {};
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = static_cast<fsblkcnt_t>(disk_.TotalQuota / 4096);
    st->f_bfree = st->f_bavail =
        static_cast<fsblkcnt_t>(std::max<int64_t>(0, room_ - spooled_) / 4096);
    st->f_namemax = kNameMax;
    return 0;
}

// ---- The FUSE operations ----

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // Small writes gather in the kernel's pages and come as big ones. The kernel then keeps
    // the sizes and times of files itself, which is sound: nothing but this mount changes them.
    // Off unless asked for: what open files wrote waits in the kernel, out of the spool's
    // journal, so a killed mount loses it.
    if (DiskFileSystem::Self().Settings().WritebackCache &&
        (conn->capable & FUSE_CAP_WRITEBACK_CACHE))
        conn->want |= FUSE_CAP_WRITEBACK_CACHE;
    conn->max_readahead = static_cast<unsigned>(FileReader::kFillLimit);
    // Every listing carries its entries' attributes: left to choose, the kernel sends them
    // only with a folder's first entries, and `ls -l` then looks every other one up alone.
    conn->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
    // Nothing but this mount changes the disk while it runs, and the kernel sees its changes.
    cfg->entry_timeout = 60;
    cfg->attr_timeout = 60;
    cfg->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

// Runs one method of the file system on the arguments of its operation. libfuse is C code, so an
// exception must not pass through it: it is reported here and answered with EIO.
template <auto Method, typename... Args>
int Call(Args... args) {
    try {
        return (DiskFileSystem::Self().*Method)(args...);
    } catch (const std::exception& e) {
        Report(e.what());
        return -EIO;
    }
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = [](const char* path, struct stat* st, fuse_file_info*) {
        return Call<&DiskFileSystem::GetAttr>(path, st);
    };
    ops.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                     fuse_file_info*, fuse_readdir_flags) {
        return Call<&DiskFileSystem::ReadDir>(path, buffer, fill, offset);
    };
    ops.open = [](const char* path, fuse_file_info* fi) {
        return Call<&DiskFileSystem::Open>(path, fi);
    };
    ops.create = [](const char* path, mode_t, fuse_file_info* fi) {
        return Call<&DiskFileSystem::Create>(path, fi);
    };
    ops.read = [](const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
        return Call<&DiskFileSystem::Read>(buffer, size, offset, fi);
    };
    ops.write = [](const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
        return Call<&DiskFileSystem::Write>(buffer, size, offset, fi);
    };
    ops.truncate = [](const char* path, off_t size, fuse_file_info* fi) {
        return Call<&DiskFileSystem::Truncate>(path, size, fi);
    };
    ops.release = [](const char*, fuse_file_info* fi) {
        return Call<&DiskFileSystem::Release>(fi);
    };
    ops.fsync = [](const char*, int, fuse_file_info* fi) {
        return Call<&DiskFileSystem::Sync>(fi);
    };
    ops.unlink = [](const char* path) { return Call<&DiskFileSystem::Unlink>(path); };
    ops.mkdir = [](const char* path, mode_t) { return Call<&DiskFileSystem::MakeDir>(path); };
    ops.rmdir = [](const char* path) { return Call<&DiskFileSystem::RemoveDir>(path); };
    ops.rename = [](const char* from, const char* to, unsigned int flags) {
        return Call<&DiskFileSystem::Rename>(from, to, flags);
    };
    ops.statfs = [](const char*, struct statvfs* st) { return Call<&DiskFileSystem::StatFs>(st); };
    // Modes and owners are not kept: accepted so that cp -p works.
    ops.chmod = [](const char*, mode_t, fuse_file_info*) { return 0; };
    ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return 0; };
    ops.utimens = [](const char* path, const timespec times[2], fuse_file_info*) {
        return Call<&DiskFileSystem::SetTimes>(path, times);
    };
    return ops;
}

// ---- Running ----

// Unmounts the folder as fusermount3 -u does, lazily: the kernel hands over the closes still
// under way, then ends the mount once no program uses it.
bool LazyUnmount(const std::string& mountPoint) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("fusermount3", "fusermount3", "-u", "-z", mountPoint.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// What the accounts have room for, as one file can use it at the disk's redundancy: its data
// shards on k accounts and its parity shards on r others, each shard as big as the smallest of
// those accounts' rooms allows. None is needed on a read-only mount.
int64_t SurveyRoom(ZIBDISK& disk) {
    ConnectionPool connections;
    RecordHolds holds(disk);
    const Survey survey = SurveyAccounts(disk, connections, holds);
    if (!survey.FirstFailure.empty()) Report("an account was left out: " + survey.FirstFailure);
    const size_t redundancy = static_cast<size_t>(std::max(0, disk.Redundancy));
    std::vector<int64_t> rooms;
    for (const AccountRoom& account : survey.Eligible) rooms.push_back(account.Room);
    // Too few accounts for parity: files go without it.
    if (redundancy == 0 || rooms.size() <= redundancy) return survey.FreeSpace;
    std::sort(rooms.rbegin(), rooms.rend());
    int64_t best = 0;
    for (size_t used = redundancy + 1;
         used <= std::min(rooms.size(), redundancy + static_cast<size_t>(kMostDataShards)); ++used)
        best = std::max(best, static_cast<int64_t>(used - redundancy) * rooms[used - 1]);
    return best;
}

struct FuseDeleter {
    void operator()(fuse* f) const { fuse_destroy(f); }
};

}  // namespace

std::string DefaultSpoolFolder() {
    // An empty variable counts as unset. With XDG_CACHE_HOME=/c the folder is /c/tessra/spool;
    // otherwise it lies under .cache in the home folder, or in /tmp when HOME is unset.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return (fs::path(cache) / "tessra" / "spool").string();
    const char* home = std::getenv("HOME");
    return (fs::path(home ? home : "/tmp") / ".cache" / "tessra" / "spool").string();
}

int RunMount(ZIBDISK& disk, const MountSettings& settings) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        Report("/dev/fuse cannot be opened (" + std::string(std::strerror(errno)) +
               "): install fuse3 and load the fuse module (modprobe fuse)");
        return 1;
    }
    const bool readOnly = settings.ReadOnly || !Allows(disk, DiskCommand::MountWritable);
    std::error_code ec;
    fs::create_directories(settings.SpoolFolder, ec);
    // What files are written through the mount waits there: for its owner's eyes only.
    if (!ec) fs::permissions(settings.SpoolFolder, fs::perms::owner_all, ec);
    if (!readOnly && ec) {
        Report("cannot make the spool folder " + settings.SpoolFolder + ": " + ec.message());
        return 1;
    }
    DiskFileSystem files(disk, settings, readOnly ? 0 : SurveyRoom(disk));
    if (!readOnly) files.Recover();
    std::vector<std::string> options = {"tessra-cli", "-o", "fsname=tessra,subtype=tessra"};
    if (readOnly) options.insert(options.end(), {"-o", "ro"});
    if (settings.AllowOther)
        options.insert(options.end(), {"-o", "allow_other,default_permissions"});
    std::vector<char*> argv;
    for (std::string& option : options) argv.push_back(option.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const fuse_operations ops = Operations();
    std::unique_ptr<fuse, FuseDeleter> mounted(fuse_new(&args, &ops, sizeof ops, &files));
    fuse_opt_free_args(&args);
    if (!mounted) {
        Report("FUSE refused the options");
        return 1;
    }
    if (fuse_mount(mounted.get(), settings.MountPoint.c_str()) != 0) {
        Report("cannot mount on " + settings.MountPoint);
        return 1;
    }
    // The first signal unmounts; any further one cancels the pending uploads.
    const StopSignals signals([&](int, int count) {
        if (count > 1) {
            Report("cancelling the pending uploads");
            return files.Uploads().Cancel();
        }
        Report("unmounting " + settings.MountPoint +
               "; pending uploads finish first (another signal cancels them)");
        if (!LazyUnmount(settings.MountPoint))
            Report("fusermount3 -u -z " + settings.MountPoint + " failed");
    });
    std::fprintf(stderr, "tessra-cli mount: mounted on %s%s (fusermount3 -u %s ends it)\n",
                 settings.MountPoint.c_str(), readOnly ? " read-only" : "",
                 settings.MountPoint.c_str());
    const int served = fuse_loop_mt(mounted.get(), 0);
    fuse_unmount(mounted.get());
    if (const size_t pending = files.Uploads().Pending())
        Report("storing " + std::to_string(pending) + " file(s) written to the mount");
    files.Uploads().Finish();
    if (!readOnly) files.Save();
    return served < 0 ? 1 : 0;
}

}  // namespace tessra
