#define FUSE_USE_VERSION 31
#include "mount/mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ftp/connection_pool.h"
#include "model/access.h"
#include "model/disk_paths.h"
#include "model/text.h"
#include "mount/connection_shelf.h"
#include "mount/file_reader.h"
#include "mount/upload_queue.h"
#include "storage/pieces.h"
#include "storage/survey.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

void Report(const std::string& text) {
    std::fprintf(stderr, "tessra-cli mount: %s\n", ToUtf8(text).c_str());
}

// A disk date (local days since 1899-12-30) as a system time.
time_t SystemTime(const TDateTime& date) {
    const auto local = static_cast<time_t>((date.Value - 25569.0) * 86400.0);
    tm parts{};
    gmtime_r(&local, &parts);
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// A file written through the mount, waiting in the spool. Guarded by the disk lock.
struct Spool {
    DIRECTORY* Folder = nullptr;
    std::string Name;
    std::string Path;
    int Writers = 0;
    bool Dirty = false;   // to be stored when the last writer closes it
    bool Queued = false;  // handed to the upload queue
    int64_t Size = 0;
};

// One open file: read from its pieces, or (written, or still waiting to be stored) from
// its spool file.
struct Handle {
    std::mutex Mutex;  // one read at a time on the reader
    std::unique_ptr<FileReader> Reader;
    std::shared_ptr<Spool> Spooled;
    bool Writer = false;
    int Fd = -1;
};

// Where a path leads: its folder and last name, and what is there.
struct Place {
    DIRECTORY* Parent = nullptr;  // null for the root and for a missing folder
    std::string Name;
    DiskEntry Entry;
    std::shared_ptr<Spool> Spooled;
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
          shelf_(settings.Timeout),
          room_(room),
          uploads_(
              disk, [this] { Save(); },
              [this](const SpooledFile& file, bool ok) { Stored(file, ok); }) {}

    static DiskFileSystem& Self() {
        return *static_cast<DiskFileSystem*>(fuse_get_context()->private_data);
    }
    bool ReadOnly() const { return readOnly_; }
    UploadQueue& Uploads() { return uploads_; }

    int GetAttr(const char* path, struct stat* st);
    int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset);
    int Open(const char* path, fuse_file_info* fi);
    int Create(const char* path, fuse_file_info* fi);
    int Read(char* buffer, size_t size, off_t offset, fuse_file_info* fi);
    int Write(const char* buffer, size_t size, off_t offset, fuse_file_info* fi);
    int Truncate(const char* path, off_t size, fuse_file_info* fi);
    int Release(fuse_file_info* fi);
    int Unlink(const char* path);
    int MakeDir(const char* path);
    int RemoveDir(const char* path);
    int Rename(const char* from, const char* to, unsigned int flags);
    int StatFs(struct statvfs* st);
    void Save();

  private:
    Place Locate(const std::string& path) const;  // under the disk lock
    void FillFile(struct stat* st, int64_t size, const TDateTime& changed) const;
    void FillFolder(struct stat* st) const;
    // Why a change is refused: EROFS on a read-only mount, EACCES below the level.
    int Refusal(DiskCommand command, const char* what) const;
    // Whether name may stand in parent (for self, when it is renamed): 0, EINVAL for a name
    // the disk refuses, EEXIST for one taken.
    int NameRefusal(DIRECTORY& parent, const std::string& name, const void* self = nullptr) const;
    std::shared_ptr<Spool> NewSpool(DIRECTORY* folder, const std::string& name);
    int CopyIntoSpool(std::vector<PieceCopy> pieces, int64_t size, int fd);
    void DropSpool(const std::shared_ptr<Spool>& spool);
    int OpenHandle(Handle* handle, fuse_file_info* fi);
    void Stored(const SpooledFile& file, bool ok);

    ZIBDISK& disk_;
    const MountSettings& settings_;
    const bool readOnly_;
    ConnectionShelf shelf_;
    std::mutex saveMutex_;
    // Under the disk lock: the spool, by folder and name, and what it holds together.
    std::map<std::pair<DIRECTORY*, std::string>, std::shared_ptr<Spool>> spools_;
    int64_t spooled_ = 0;
    int64_t room_;  // on the accounts, as last surveyed
    std::atomic<uint64_t> spoolNumber_ = 0;
    UploadQueue uploads_;
};

Place DiskFileSystem::Locate(const std::string& path) const {
    Place place;
    std::vector<std::string> parts = SplitDiskPath(path);
    if (parts.empty()) {
        place.Entry.Folder = disk_.Root();
        return place;
    }
    place.Name = parts.back();
    parts.pop_back();
    std::string parent;
    for (const std::string& part : parts) parent += part + "/";
    place.Parent = FolderAt(disk_, parent);
    if (!place.Parent) return place;
    place.Entry = EntryIn(*place.Parent, place.Name);
    const std::string stored = place.Entry.File ? place.Entry.File->Name : place.Name;
    const auto found = spools_.find({place.Parent, stored});
    if (found != spools_.end()) place.Spooled = found->second;
    return place;
}

void DiskFileSystem::FillFile(struct stat* st, int64_t size, const TDateTime& changed) const {
    *st = {};
    st->st_mode = S_IFREG | (readOnly_ ? 0444 : 0644);
    st->st_nlink = 1;
    st->st_size = size;
    st->st_blocks = (size + 511) / 512;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtime = st->st_ctime = st->st_atime = SystemTime(changed);
}

void DiskFileSystem::FillFolder(struct stat* st) const {
    *st = {};
    st->st_mode = S_IFDIR | (readOnly_ ? 0555 : 0755);
    st->st_nlink = 2;
    st->st_uid = getuid();
    st->st_gid = getgid();
}

int DiskFileSystem::GetAttr(const char* path, struct stat* st) {
    auto lock = disk_.Lock();
    const Place place = Locate(path);
    if (place.Spooled) {
        FillFile(st, place.Spooled->Size, TDateTime::Now());
    } else if (place.Entry.File) {
        FillFile(st, place.Entry.File->Size, place.Entry.File->ChangeDate);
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
    DIRECTORY* folder = place.Entry.Folder;
    if (!folder) return place.Entry.File ? -ENOTDIR : -ENOENT;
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
            FillFile(&st, spooled->second->Size, TDateTime::Now());
        else
            FillFile(&st, file.Size, file.ChangeDate);
        if (!add(ToUtf8(file.Name), st)) return 0;
    }
    // Files written through the mount and not yet on the disk come last.
    off_t position = static_cast<off_t>(2 + folders + files);
    for (const auto& [key, spool] : spools_) {
        if (key.first != folder || disk_.FindUniteFile(key.second, folder)) continue;
        if (position++ < next) continue;
        FillFile(&st, spool->Size, TDateTime::Now());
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

std::shared_ptr<Spool> DiskFileSystem::NewSpool(DIRECTORY* folder, const std::string& name) {
    auto spool = std::make_shared<Spool>();
    spool->Folder = folder;
    spool->Name = name;
    spool->Path = (fs::path(settings_.SpoolFolder) /
                   (std::to_string(getpid()) + "-" + std::to_string(++spoolNumber_)))
                      .string();
    spools_[{folder, name}] = spool;
    return spool;
}

void DiskFileSystem::DropSpool(const std::shared_ptr<Spool>& spool) {
    spooled_ -= spool->Size;
    spools_.erase({spool->Folder, spool->Name});
    unlink(spool->Path.c_str());
}

// The file's bytes as they stand, so that a write in place changes only what it writes.
int DiskFileSystem::CopyIntoSpool(std::vector<PieceCopy> pieces, int64_t size, int fd) {
    FileReader reader(shelf_, std::move(pieces));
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

int DiskFileSystem::OpenHandle(Handle* handle, fuse_file_info* fi) {
    fi->fh = reinterpret_cast<uint64_t>(handle);
    return 0;
}

// A file opened for writing is written in a spool file of its own, which starts as the
// file's bytes: fetched from its pieces, or copied from the spool of a version still waiting
// to be stored (which is stored first).
int DiskFileSystem::Open(const char* path, fuse_file_info* fi) {
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    const bool truncating = writing && (fi->flags & O_TRUNC);
    if (writing)
        if (const int refused = Refusal(DiskCommand::Upload, path)) return refused;
    auto handle = std::make_unique<Handle>();
    std::shared_ptr<Spool> spool;
    std::vector<PieceCopy> sourcePieces;
    std::string sourceSpool;
    int64_t sourceSize = 0;
    bool fresh = false;
    {
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (place.Entry.Folder) return -EISDIR;
        if (place.Spooled && !(writing && place.Spooled->Queued)) {
            spool = place.Spooled;
        } else if (place.Spooled) {
            sourceSpool = place.Spooled->Path;
            sourceSize = place.Spooled->Size;
            spool = NewSpool(place.Parent, place.Spooled->Name);
            fresh = true;
        } else if (!place.Entry.File) {
            return -ENOENT;
        } else if (!writing) {
            ShardPieces shards = CopyShards(disk_, *place.Entry.File);
            handle->Reader = std::make_unique<FileReader>(shelf_, std::move(shards.Data),
                                                          std::move(shards.Parity), settings_.Timeout);
            return OpenHandle(handle.release(), fi);
        } else {
            sourcePieces = CopyPieces(disk_, *place.Entry.File);
            sourceSize = place.Entry.File->Size;
            spool = NewSpool(place.Parent, place.Entry.File->Name);
            fresh = true;
        }
        if (writing) {
            ++spool->Writers;
            handle->Writer = true;
        }
        handle->Spooled = spool;
    }
    int result = 0;
    if (fresh && !truncating && !sourceSpool.empty()) {
        std::error_code ec;
        fs::copy_file(sourceSpool, spool->Path, fs::copy_options::overwrite_existing, ec);
        result = -ec.value();
    }
    if (result == 0) {
        handle->Fd =
            open(spool->Path.c_str(), (writing ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0600);
        result = handle->Fd < 0 ? -errno : 0;
    }
    if (result == 0 && fresh && !truncating && sourceSpool.empty())
        result = CopyIntoSpool(std::move(sourcePieces), sourceSize, handle->Fd);
    if (result == 0 && truncating) result = ftruncate(handle->Fd, 0) == 0 ? 0 : -errno;
    auto lock = disk_.Lock();
    if (result != 0) {
        if (handle->Writer) --spool->Writers;
        if (fresh) DropSpool(spool);
        if (handle->Fd >= 0) close(handle->Fd);
        return result;
    }
    if (fresh) {
        spool->Size = truncating ? 0 : sourceSize;
        spooled_ += spool->Size;
    }
    if (truncating) {
        spooled_ -= spool->Size;
        spool->Size = 0;
        spool->Dirty = true;
    }
    return OpenHandle(handle.release(), fi);
}

int DiskFileSystem::Create(const char* path, fuse_file_info* fi) {
    if (const int refused = Refusal(DiskCommand::Upload, path)) return refused;
    {
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (!place.Parent) return place.Entry.Folder ? -EEXIST : -ENOENT;
        if (!place.Spooled && !place.Entry) {
            if (const int refused = NameRefusal(*place.Parent, place.Name)) return refused;
            const std::shared_ptr<Spool> spool = NewSpool(place.Parent, place.Name);
            spool->Dirty = true;  // an empty file is a file too
            auto handle = std::make_unique<Handle>();
            handle->Fd = open(spool->Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (handle->Fd < 0) {
                const int error = errno;
                DropSpool(spool);
                return -error;
            }
            ++spool->Writers;
            handle->Writer = true;
            handle->Spooled = spool;
            return OpenHandle(handle.release(), fi);
        }
    }
    fi->flags |= O_TRUNC;
    return Open(path, fi);
}

int DiskFileSystem::Read(char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Handle* handle = HandleOf(fi);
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
    Spool& spool = *handle->Spooled;
    {
        auto lock = disk_.Lock();
        const int64_t growth =
            std::max<int64_t>(0, offset + static_cast<int64_t>(size) - spool.Size);
        if (spooled_ + growth > room_) {
            Report(spool.Name + ": no room left on the disk's accounts");
            return -ENOSPC;
        }
        if (spooled_ + growth > settings_.SpoolLimit) {
            Report(spool.Name + ": the spool in " + settings_.SpoolFolder + " is full");
            return -ENOSPC;
        }
        spooled_ += growth;
        spool.Size += growth;
        spool.Dirty = true;
    }
    const ssize_t written = pwrite(handle->Fd, buffer, size, offset);
    return written < 0 ? -errno : static_cast<int>(written);
}

int DiskFileSystem::Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (const int refused = Refusal(DiskCommand::Upload, path)) return refused;
    auto lock = disk_.Lock();
    std::shared_ptr<Spool> spool = fi ? HandleOf(fi)->Spooled : Locate(path).Spooled;
    if (!spool || spool->Writers == 0) {
        Report(std::string(path) + ": a file is cut or extended only while it is open for writing");
        return -EOPNOTSUPP;
    }
    if (truncate(spool->Path.c_str(), size) != 0) return -errno;
    spooled_ += size - spool->Size;
    spool->Size = size;
    spool->Dirty = true;
    return 0;
}

int DiskFileSystem::Release(fuse_file_info* fi) {
    std::unique_ptr<Handle> handle(HandleOf(fi));
    if (handle->Fd >= 0) close(handle->Fd);
    if (!handle->Writer) return 0;
    auto lock = disk_.Lock();
    Spool& spool = *handle->Spooled;
    if (--spool.Writers > 0) return 0;
    if (!spool.Dirty) {
        DropSpool(handle->Spooled);
        return 0;
    }
    spool.Queued = true;
    uploads_.Add({spool.Folder, spool.Name, spool.Path});
    return 0;
}

// An upload ended: its file is on the disk now (or failed, and then its spool stays for the
// user, as the message said).
// An upload ended: its file is on the disk now (or failed, and then its spool stays for the
// user, as the message said). A newer version written meanwhile keeps its own spool.
void DiskFileSystem::Stored(const SpooledFile& file, bool ok) {
    std::error_code ec;
    const auto size = static_cast<int64_t>(fs::file_size(file.SpoolPath, ec));
    {
        auto lock = disk_.Lock();
        if (!ec) {
            spooled_ -= size;
            if (ok) room_ -= size;
        }
        const auto found = spools_.find({file.Folder, file.Name});
        if (found != spools_.end() && found->second->Path == file.SpoolPath) spools_.erase(found);
    }
    if (ok) unlink(file.SpoolPath.c_str());
}

void DiskFileSystem::Save() {
    std::lock_guard lock(saveMutex_);
    try {
        settings_.Save();
    } catch (const std::exception& e) {
        Report(std::string("the disk file was not saved: ") + e.what());
    }
}

int DiskFileSystem::Unlink(const char* path) {
    if (const int refused = Refusal(DiskCommand::Delete, path)) return refused;
    std::string name;
    DIRECTORY* folder;
    {
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (place.Spooled) return -EBUSY;
        if (place.Entry.Folder) return -EISDIR;
        if (!place.Entry.File) return -ENOENT;
        name = place.Entry.File->Name;
        folder = place.Parent;
    }
    switch (DeleteUniteFile(disk_, name, folder, [this] { Save(); })) {
        case Removal::Done:
            return 0;
        case Removal::NotFound:
            return -ENOENT;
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
        if (!place.Parent) return place.Entry ? -EEXIST : -ENOENT;
        if (place.Entry || place.Spooled) return -EEXIST;
        if (const int refused = NameRefusal(*place.Parent, place.Name)) return refused;
        disk_.NewDirectory(place.Name, place.Parent);
    }
    Save();
    return 0;
}

int DiskFileSystem::RemoveDir(const char* path) {
    if (const int refused = Refusal(DiskCommand::Delete, path)) return refused;
    DIRECTORY* folder;
    {
        auto lock = disk_.Lock();
        const Place place = Locate(path);
        if (place.Entry.File || place.Spooled) return -ENOTDIR;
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
// stands at the target is replaced, as rename(2) does; a folder there is not.
int DiskFileSystem::Rename(const char* from, const char* to, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    if (const int refused = Refusal(DiskCommand::Rename, from)) return refused;
    std::string replaced;
    DIRECTORY* replacedIn = nullptr;
    {
        auto lock = disk_.Lock();
        const Place source = Locate(from);
        const Place target = Locate(to);
        if (source.Spooled || target.Spooled) {
            Report(std::string(from) + ": a file being written or stored cannot move");
            return -EBUSY;
        }
        if (!source.Entry) return -ENOENT;
        if (!source.Parent) return -EBUSY;  // the root
        if (!target.Parent) return -ENOENT;
        if (target.Entry.File == source.Entry.File && target.Entry.Folder == source.Entry.Folder)
            return 0;
        if (target.Entry.Folder || (target.Entry.File && source.Entry.Folder)) return -EEXIST;
        if (target.Entry.File) {
            if (flags & RENAME_NOREPLACE) return -EEXIST;
            replaced = target.Entry.File->Name;
            replacedIn = target.Parent;
        }
    }
    if (replacedIn &&
        DeleteUniteFile(disk_, replaced, replacedIn, [this] { Save(); }) != Removal::Done) {
        Report(std::string(to) + ": in use by a running upload");
        return -EBUSY;
    }
    {
        auto lock = disk_.Lock();
        const Place source = Locate(from);
        const Place target = Locate(to);
        if (!source.Entry || !target.Parent) return -ENOENT;
        const void* self =
            source.Entry.File ? static_cast<const void*>(source.Entry.File) : source.Entry.Folder;
        if (const int refused = NameRefusal(*target.Parent, target.Name, self)) return refused;
        if (target.Parent != source.Parent) {
            switch (MoveEntry(disk_, source.Entry, *target.Parent)) {
                case MoveCheck::Root:
                    return -EBUSY;
                case MoveCheck::IntoItself:
                    Report(std::string(from) + ": a folder cannot move into itself");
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
    }
    Save();
    return 0;
}

int DiskFileSystem::StatFs(struct statvfs* st) {
    auto lock = disk_.Lock();
    disk_.SumQuota();
    *st = {};
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = static_cast<fsblkcnt_t>(disk_.TotalQuota / 4096);
    st->f_bfree = st->f_bavail =
        static_cast<fsblkcnt_t>(std::max<int64_t>(0, room_ - spooled_) / 4096);
    st->f_namemax = 255;
    return 0;
}

// ---- The FUSE operations ----

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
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
    ops.unlink = [](const char* path) { return Call<&DiskFileSystem::Unlink>(path); };
    ops.mkdir = [](const char* path, mode_t) { return Call<&DiskFileSystem::MakeDir>(path); };
    ops.rmdir = [](const char* path) { return Call<&DiskFileSystem::RemoveDir>(path); };
    ops.rename = [](const char* from, const char* to, unsigned int flags) {
        return Call<&DiskFileSystem::Rename>(from, to, flags);
    };
    ops.statfs = [](const char*, struct statvfs* st) { return Call<&DiskFileSystem::StatFs>(st); };
    // Modes, owners and times are not kept: accepted so that cp -p and touch work.
    ops.chmod = [](const char*, mode_t, fuse_file_info*) { return 0; };
    ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return 0; };
    ops.utimens = [](const char*, const timespec*, fuse_file_info*) { return 0; };
    return ops;
}

// ---- Running ----

// Signals reach the watcher through a pipe: a handler may do nothing more.
int signalPipe[2] = {-1, -1};

void PassSignal(int) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &byte, 1);
}

// The first signal unmounts the folder as fusermount3 -u does, lazily (the kernel hands over
// the closes still under way, then ends the mount once no program uses it); any further one
// cancels the pending uploads. Ends when told so through the pipe ('q').
class SignalWatcher {
  public:
    SignalWatcher(std::string mountPoint, UploadQueue& uploads)
        : mountPoint_(std::move(mountPoint)), uploads_(uploads) {
        if (pipe2(signalPipe, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
        struct sigaction action {};
        action.sa_handler = PassSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
        thread_ = std::thread([this] { Watch(); });
    }
    ~SignalWatcher() {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &byte, 1);
        thread_.join();
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
        close(signalPipe[0]);
        close(signalPipe[1]);
    }

  private:
    bool LazyUnmount() const {
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("fusermount3", "fusermount3", "-u", "-z", mountPoint_.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    void Watch() {
        int count = 0;
        for (char byte; read(signalPipe[0], &byte, 1) == 1 && byte != 'q';) {
            if (++count == 1) {
                Report("unmounting " + mountPoint_ +
                       "; pending uploads finish first (another signal cancels them)");
                if (!LazyUnmount()) Report("fusermount3 -u -z " + mountPoint_ + " failed");
            } else {
                Report("cancelling the pending uploads");
                uploads_.Cancel();
            }
        }
    }

    const std::string mountPoint_;
    UploadQueue& uploads_;
    std::thread thread_;
};

// What the accounts have room for; none needed on a read-only mount.
int64_t SurveyRoom(ZIBDISK& disk) {
    ConnectionPool connections;
    RecordHolds holds(disk);
    const Survey survey = SurveyAccounts(disk, connections, holds);
    if (!survey.FirstFailure.empty()) Report("an account was left out: " + survey.FirstFailure);
    return survey.FreeSpace;
}

struct FuseDeleter {
    void operator()(fuse* f) const { fuse_destroy(f); }
};

}  // namespace

std::string DefaultSpoolFolder() {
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
    if (!readOnly && ec) {
        Report("cannot make the spool folder " + settings.SpoolFolder + ": " + ec.message());
        return 1;
    }
    DiskFileSystem files(disk, settings, readOnly ? 0 : SurveyRoom(disk));
    std::vector<std::string> options = {"tessra-cli", "-o", "fsname=tessra,subtype=tessra"};
    if (readOnly) options.insert(options.end(), {"-o", "ro"});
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
    SignalWatcher watcher(settings.MountPoint, files.Uploads());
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
