#pragma once

// Keeping a local folder and a disk folder in step: what differs between them, told from the
// local file system and the disk's records alone, never from a server; and the record work
// that carries out the parts of a plan needing no transfer.

#include <cstdint>
#include <string>
#include <vector>

#include "model/disk.h"
#include "storage/pieces.h"
#include "transfer/transmit.h"

namespace tessra {

// The name of the file in a folder whose lines exclude entries of that folder and below.
inline constexpr const char* kIgnoreFile = ".tessraignore";

// Glob patterns as rsync users write them: "*.tmp" names an entry at any depth, ".cache/"
// folders only, "docs/*.pdf" the end of a path, "/build" a path from the top, "**/x" x at any
// depth. "*" stops at "/", "**" does not. An excluded folder excludes everything below it.
class ExcludeRules {
  public:
    // base: the "/"-separated folder below the top the pattern was found in ("" for the top).
    void Add(const std::string& pattern, const std::string& base = "");
    // The file's lines; blank ones and those starting with "#" are skipped. False when it
    // cannot be read.
    bool AddFile(const std::string& path, const std::string& base = "");
    // path: "/"-separated below the top.
    bool Excludes(const std::string& path, bool folder) const;
    bool Empty() const { return rules_.empty(); }

  private:
    struct Rule {
        std::string Glob;
        std::string Base;  // "" or ending in "/"
        bool FoldersOnly;
        bool Anchored;  // against the whole path below Base, else against each end of it
        bool Deep;      // "**" in it: "*" crosses "/"
    };
    std::vector<Rule> rules_;
};

// A local regular file below the top.
struct LocalFile {
    std::string Path;  // "/"-separated below the top
    int64_t Size = 0;
    int64_t Time = 0;  // modification time, ns since 1970
};

// What a tree holds that is neither copied nor a folder to walk, and why.
struct LocalSkip {
    enum Reason { Link, Special, Unreadable };  // a symbolic link; a FIFO, socket or device
    std::string Path;
    Reason Why;
};

struct LocalTree {
    std::vector<LocalFile> Files;      // in path order
    std::vector<std::string> Folders;  // parents before their children
    std::vector<std::string> Unread;   // "path: reason" of folders that could not be listed
    std::vector<LocalSkip> Skipped;    // in path order, without what the rules exclude
};

// The tree below top without what rules exclude; each folder's kIgnoreFile joins rules for
// that folder and below. Links are not followed.
LocalTree ScanLocal(const std::string& top, ExcludeRules& rules);

// A disk file below a disk folder, copied under the disk lock.
struct DiskTreeFile {
    std::string Path;  // "/"-separated below the folder, names as shown
    UNITEFILE* File = nullptr;
    int64_t Size = 0;
    int64_t SourceTime = 0;
    std::string Sha256;
    bool Whole = false;  // every byte stored
};

struct DiskTreeFolder {
    std::string Path;
    DIRECTORY* Folder = nullptr;
};

struct DiskTree {
    const ZIBDISK* Disk = nullptr;  // whose records they are
    std::vector<DiskTreeFile> Files;
    std::vector<DiskTreeFolder> Folders;  // parents before their children
    // Names that may not become part of a local path ("/", "..", ...), left out.
    std::vector<std::string> Unsafe;
};

// The tree below top without what rules exclude; paths are under/path, rules see path.
DiskTree ScanDisk(const ZIBDISK& disk, const DIRECTORY& top, const ExcludeRules& rules,
                  const std::string& under = "");
// The one file at path.
DiskTreeFile DiskFileOf(const ZIBDISK& disk, UNITEFILE& file, const std::string& path);

enum class SyncWay { ToDisk, ToLocal };

struct SyncOptions {
    SyncWay Way = SyncWay::ToDisk;
    bool Checksum = false;  // unchanged only when the local SHA-256 is the recorded one
    bool Delete = false;    // what the source lacks goes from the target
};

enum class SyncAction {
    Send,      // new on the target
    Replace,   // changed: stored anew, the old copy stays until the new one is whole
    Continue,  // to the disk: an upload left unfinished goes on from what it stored
    Move,      // moved or renamed in the source: moved on the target, not sent
    Delete     // the source lacks it (only with SyncOptions::Delete)
};

struct SyncStep {
    SyncAction Action;
    std::string Path;  // below the target's top; for Delete the path that goes
    std::string From;  // Move: the target's old path
    int64_t Size = 0;
    UNITEFILE* File = nullptr;  // the disk file fetched, replaced, continued, moved or deleted
    int64_t Time = 0;           // the local file's modification time
};

// Unchanged files, as their hashes told, whose time only is to be set: on the disk the local
// file's, locally the recorded one.
struct SyncStamp {
    UNITEFILE* File;
    std::string Path;
    int64_t Time;
    std::string Sha256;  // the whole file's, where its record lacks it; empty: none found
};

struct SyncPlan {
    std::vector<std::string> NewFolders;  // to make on the target, parents first
    std::vector<SyncStep> Moves;
    std::vector<SyncStep> Copies;            // Send, Replace, Continue
    std::vector<SyncStep> Deletes;           // files
    std::vector<DiskTreeFolder> OldFolders;  // to delete when empty, children first
    std::vector<SyncStamp> Stamps;
    int64_t Unchanged = 0;
    std::vector<std::string> Skipped;  // "path: why" of what the plan leaves alone
    std::vector<std::string> Kept;     // files a get leaves, as they hold what was recorded

    bool Empty() const {
        return NewFolders.empty() && Moves.empty() && Copies.empty() && Deletes.empty() &&
               OldFolders.empty() && Stamps.empty();
    }
};

// localTop: the local folder, whose files are hashed where sizes leave a doubt.
SyncPlan PlanSync(const std::string& localTop, const LocalTree& local, const DiskTree& disk,
                  const SyncOptions& options);

// A get of the tree's files below localTop: each is fetched unless the local file holds the
// recorded content already (size and hash); its folders are made.
SyncPlan PlanGet(const std::string& localTop, const DiskTree& disk);

// What differs between a local folder and a disk folder: sizes, then hashes.
enum class Difference { OnlyLocal, OnlyDisk, Size, Hash, NoHash };
struct FileDifference {
    Difference Kind;
    std::string Path;
};
std::vector<FileDifference> CompareTrees(const std::string& localTop, const LocalTree& local,
                                         const DiskTree& disk);

// Makes the folders below top that path names (made when missing); null when a name is
// taken by a file or cannot be a folder's.
DIRECTORY* MakeDiskFolders(ZIBDISK& disk, DIRECTORY* top, const std::string& path);

// The plan's new folders, moves and stamps on the disk below top; "path: why" of each that
// could not be done.
std::vector<std::string> ApplyOnDisk(ZIBDISK& disk, DIRECTORY* top, const SyncPlan& plan);
// The uploads of the plan's copies from localTop into top (its folders made already).
std::vector<FileUpload> UploadsOf(ZIBDISK& disk, DIRECTORY* top, const std::string& localTop,
                                  const SyncPlan& plan);
// Takes the plan's deleted files and its old folders left empty out of the disk; their pieces,
// to delete once the removal is recorded.
std::vector<PieceCopy> DetachDeleted(ZIBDISK& disk, const SyncPlan& plan);

// The plan's new folders, moves and stamps below localTop; "path: why" of each that failed.
std::vector<std::string> ApplyLocally(const std::string& localTop, const SyncPlan& plan);
std::vector<DiskFileDownload> DownloadsOf(const std::string& localTop, const SyncPlan& plan);
// The plan's deleted files, then its old folders left empty.
std::vector<std::string> DeleteLocally(const std::string& localTop, const SyncPlan& plan);

}  // namespace tessra
