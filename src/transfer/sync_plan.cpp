/*
 * Compares a local folder with a folder of the disk, turns the differences into a SyncPlan and
 * applies the parts that need no transfer. ScanLocal and ScanDisk give flat lists of "/"-separated
 * paths, which the planners and CompareTrees match as equal strings. ApplyOnDisk and
 * DetachDeleted, or ApplyLocally and DeleteLocally, then carry out a plan, while UploadsOf and
 * DownloadsOf turn its copies into transfer requests. Trees and plans hold bare pointers to the
 * disk's files and folders, so those objects must live on until the plan has been used.
 */
#include "transfer/sync_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "model/disk_paths.h"
#include "model/sha256.h"
#include "model/text.h"
#include "transfer/local_path.h"
#include "transfer/upload.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

// In " *.tmp\r" the first kept character is at 1 and the last at 5, so 5 - 1 + 1 = 5 characters
// stay. Cutting "\r" lets a line with a CRLF end give the same pattern as one without.
std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The top is "", and leaving out the slash there gives "x" rather than "/x"; the lookups in Sides
// rely on both scans using this one spelling.
std::string Below(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// "a/b/c.txt" gives "a/b" here and "c.txt" from NameOf; "c.txt" alone gives "", which stands for
// the top.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The local file's SHA-256; empty when it cannot be read.
std::string HashOf(const std::string& localTop, const LocalFile& file) {
    std::string digest, error;
    if (!Sha256OfFile(JoinLocal(localTop, file.Path), 0, file.Size, digest, error)) return "";
    return digest;
}

// Whether the local file holds what the disk recorded: the same size and time, else (and
// always with checksum) the same hash, read locally, which is cheaper than a copy. stamp: set
// when the hash told, and the time is worth recording.
bool Same(const std::string& localTop, const LocalFile& local, const DiskTreeFile& disk,
          bool checksum, bool& stamp) {
    stamp = false;
    if (local.Size != disk.Size) return false;
    // A SourceTime of 0 counts as not recorded. With equal sizes and a recorded time of 100, a
    // local time of 100 is settled here without reading the file, while 200 goes on to the hash.
    if (!checksum && disk.SourceTime != 0 && disk.SourceTime == local.Time) return true;
    // With no recorded hash the content cannot be confirmed, so the file counts as changed. This
    // also keeps the "" that HashOf gives for an unreadable file from equalling an empty record.
    if (disk.Sha256.empty()) return false;
    const bool same = HashOf(localTop, local) == disk.Sha256;
    stamp = same && disk.SourceTime != local.Time;
    return same;
}

// Walks depth first and fills Tree. Rules grows on the way, since each folder's ignore file adds
// its lines with that folder as their base.
struct Walker {
    const std::string& Top;
    ExcludeRules& Rules;
    LocalTree& Tree;

    struct Entry {
        std::string Name;
        bool Folder;
        LocalStamp Stamp;
        std::optional<LocalSkip::Reason> Skip;  // not copied
        bool operator<(const Entry& other) const { return Name < other.Name; }
    };

    void Walk(const std::string& folder) {
        const std::string path = JoinLocal(Top, folder);
        DIR* dir = opendir(folder.empty() ? Top.c_str() : path.c_str());
        if (!dir) return Tree.Unread.push_back(folder + ": " + std::strerror(errno));
        std::vector<Entry> entries;
        const int fd = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info {};
            // The link itself is examined, not its target, so a link to a folder is not walked and
            // cannot lead the walk in a circle.
            if (name == "." || name == ".." ||
                fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                entries.push_back({name, true, {}, std::nullopt});
                continue;
            }
            if (!S_ISREG(info.st_mode)) {
                entries.push_back({name,
                                   false,
                                   {},
                                   S_ISLNK(info.st_mode) ? LocalSkip::Link : LocalSkip::Special});
                continue;
            }
            // readdir promises no order, so the rules are loaded in this loop and applied in the
            // next; judging entries at once would let through those listed before the ignore file.
            if (name == kIgnoreFile) Rules.AddFile(JoinLocal(path, name), folder);
            // A file that cannot be read goes to Skipped instead of vanishing from the tree, so
            // PlanToDisk keeps its disk copy rather than taking it for deleted.
            const bool readable = faccessat(fd, entry->d_name, R_OK, 0) == 0;
            entries.push_back(
                {name,
                 false,
                 {info.st_size,
                  static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec},
                 readable ? std::nullopt : std::optional(LocalSkip::Unreadable)});
        }
        // Closed before the recursion below, so that even a deep tree keeps just one directory
        // open at a time.
        closedir(dir);
        std::sort(entries.begin(), entries.end());
        for (const Entry& entry : entries) {
            const std::string below = Below(folder, entry.Name);
            // Passing over an excluded folder here, before Walk, is what leaves out its contents:
            // Excludes does not look at a path's parents.
            if (Rules.Excludes(below, entry.Folder)) continue;
            if (entry.Skip) {
                Tree.Skipped.push_back({below, *entry.Skip});
                continue;
            }
            if (!entry.Folder) {
                Tree.Files.push_back({below, entry.Stamp.Size, entry.Stamp.Time});
                continue;
            }
            // Added before its contents, which puts parents ahead of their children; PlanToLocal
            // reads the list backwards to get the reverse.
            Tree.Folders.push_back(below);
            Walk(below);
        }
    }
};

// Size, time and hash are copied, so these fields can be read after the lock is gone. Whole holds
// when the uploaded size equals StoredSize. The values follow the order of DiskTreeFile's fields.
DiskTreeFile TreeFileOf(const ZIBDISK& disk, UNITEFILE& file, const std::string& path) {
    return {path,        &file,
            file.Size,   file.SourceTime,
            file.Sha256, disk.UploadedSize(&file) == file.StoredSize()};
}

// Under the disk lock.
void WalkDisk(const ZIBDISK& disk, const DIRECTORY& folder, const std::string& path,
              const std::string& under, const ExcludeRules& rules, DiskTree& tree) {
    for (const auto& file : folder.Files) {
        const std::string name = ToUtf8(file->Name);
        const std::string below = Below(path, name);
        if (!IsSafeName(name)) {
            tree.Unsafe.push_back(Below(path, "") + name);
            continue;
        }
        // The rules judge the path below the scanned folder, while the tree gets it with under in
        // front: with under "backup", "a/x" is judged and "backup/a/x" is listed.
        if (!rules.Excludes(below, false))
            tree.Files.push_back(TreeFileOf(disk, *file, Below(under, below)));
    }
    for (const auto& child : folder.Children) {
        const std::string name = ToUtf8(child->Name);
        const std::string below = Below(path, name);
        // This leaves out everything below the folder too, since each path there would run through
        // the unsafe name.
        if (!IsSafeName(name)) {
            tree.Unsafe.push_back(Below(path, "") + name);
            continue;
        }
        if (rules.Excludes(below, true)) continue;
        tree.Folders.push_back({Below(under, below), child.get()});
        WalkDisk(disk, *child, below, under, rules, tree);
    }
}

// The steps of both ways, told apart by which side is the source.
struct Sides {
    // Both maps point into the trees given to the constructor, so a Sides must not outlive them.
    std::unordered_map<std::string, const LocalFile*> Local;
    std::unordered_map<std::string, const DiskTreeFile*> Disk;
    std::set<std::string> LocalFolders;
    std::set<std::string> DiskFolders;
    std::set<std::string> LocalSkipped;  // there, but not read: their disk files stay

    Sides(const LocalTree& local, const DiskTree& disk) {
        for (const LocalFile& file : local.Files) Local[file.Path] = &file;
        for (const LocalSkip& skip : local.Skipped) LocalSkipped.insert(skip.Path);
        for (const DiskTreeFile& file : disk.Files) Disk[file.Path] = &file;
        LocalFolders.insert(local.Folders.begin(), local.Folders.end());
        for (const DiskTreeFolder& folder : disk.Folders) DiskFolders.insert(folder.Path);
    }
};

// Files present on both sides are settled first. Those only here are then paired by size and hash
// with those only on the disk to find moves; what finds no partner is sent or, with Delete,
// removed.
SyncPlan PlanToDisk(const std::string& localTop, const LocalTree& local, const DiskTree& disk,
                    const SyncOptions& options) {
    const Sides sides(local, disk);
    SyncPlan plan;
    for (const std::string& folder : local.Folders) {
        if (sides.Disk.count(folder))
            plan.Skipped.push_back(folder + ": a file on the disk, a folder here");
        else if (!sides.DiskFolders.count(folder))
            plan.NewFolders.push_back(folder);
    }
    std::vector<const LocalFile*> added;
    for (const LocalFile& file : local.Files) {
        const auto found = sides.Disk.find(file.Path);
        if (found == sides.Disk.end()) {
            if (sides.DiskFolders.count(file.Path))
                plan.Skipped.push_back(file.Path + ": a folder on the disk, a file here");
            else
                added.push_back(&file);
            continue;
        }
        const DiskTreeFile& stored = *found->second;
        SyncStep step{SyncAction::Replace, file.Path, "", file.Size, stored.File, file.Time};
        bool stamp = false;
        // An unfinished file must not reach Same: its recorded size and time can match while bytes
        // are still missing, and it would count as unchanged.
        if (!stored.Whole) {
            // Its source unchanged, the upload goes on where it stopped.
            if (stored.SourceTime != 0 && stored.SourceTime == file.Time &&
                stored.Size == file.Size)
                step.Action = SyncAction::Continue;
            plan.Copies.push_back(step);
        } else if (Same(localTop, file, stored, options.Checksum, stamp)) {
            ++plan.Unchanged;
            // Stored whole by a run that stopped before its hash was recorded: the local bytes,
            // held against the pieces' own hashes, give it without a server.
            std::string found;
            // With an empty hash, Same can only have passed on size and time, so the local bytes
            // have not been read yet.
            if (stored.Sha256.empty() && disk.Disk)
                found = WholeFileHash(*disk.Disk, *stored.File, JoinLocal(localTop, file.Path));
            // One stamp can carry a new time, a newly found hash or both; ApplyOnDisk writes them
            // into the record.
            if (stamp || !found.empty())
                plan.Stamps.push_back({stored.File, file.Path, file.Time, found});
        } else {
            plan.Copies.push_back(step);
        }
    }
    // What left its place, by size, for the added files of that size to be hashed against.
    std::multimap<int64_t, const DiskTreeFile*> left;
    // A path that is a folder here, or that the scan skipped, has not gone, so its disk file is
    // neither moved nor deleted.
    for (const DiskTreeFile& file : disk.Files)
        if (!sides.Local.count(file.Path) && !sides.LocalFolders.count(file.Path) &&
            !sides.LocalSkipped.count(file.Path))
            left.emplace(file.Size, &file);
    std::set<const DiskTreeFile*> moved;
    for (const LocalFile* file : added) {
        SyncStep step{SyncAction::Send, file->Path, "", file->Size, nullptr, file->Time};
        // Only files of equal size can match, so an added file with no candidate of its size is
        // not hashed at all.
        const auto [begin, end] = left.equal_range(file->Size);
        std::string hash;
        for (auto it = begin; it != end && step.Action == SyncAction::Send; ++it) {
            const DiskTreeFile& gone = *it->second;
            // Each gone file serves one move. With two added files of the same content and one
            // gone, the first becomes a Move and the second stays a Send.
            if (!gone.Whole || gone.Sha256.empty() || moved.count(&gone)) continue;
            if (hash.empty()) hash = HashOf(localTop, *file);
            if (hash != gone.Sha256) continue;
            moved.insert(&gone);
            // Changing the action also ends the loop, through its condition.
            step = {SyncAction::Move, file->Path, gone.Path, file->Size, gone.File, file->Time};
        }
        (step.Action == SyncAction::Move ? plan.Moves : plan.Copies).push_back(step);
    }
    if (!options.Delete) return plan;
    // A moved file is the same record as in its Move step, so deleting it as well would lose it.
    // The multimap runs by size, hence the sort by path afterwards.
    for (const auto& [size, file] : left)
        if (!moved.count(file))
            plan.Deletes.push_back({SyncAction::Delete, file->Path, "", size, file->File, 0});
    std::sort(plan.Deletes.begin(), plan.Deletes.end(),
              [](const SyncStep& a, const SyncStep& b) { return a.Path < b.Path; });
    // The scan lists parents first, so going backwards gives children first, and a parent can be
    // found empty once its children are gone.
    for (auto it = disk.Folders.rbegin(); it != disk.Folders.rend(); ++it)
        if (!sides.LocalFolders.count(it->Path)) plan.OldFolders.push_back(*it);
    return plan;
}

SyncPlan PlanToLocal(const std::string& localTop, const LocalTree& local, const DiskTree& disk,
                     const SyncOptions& options) {
    const Sides sides(local, disk);
    SyncPlan plan;
    for (const DiskTreeFolder& folder : disk.Folders) {
        if (sides.Local.count(folder.Path))
            plan.Skipped.push_back(folder.Path + ": a file here, a folder on the disk");
        else if (!sides.LocalFolders.count(folder.Path))
            plan.NewFolders.push_back(folder.Path);
    }
    std::vector<const DiskTreeFile*> added;
    for (const DiskTreeFile& file : disk.Files) {
        // An unfinished file is not fetched, yet its path still counts as present on the disk, so
        // a local file there is not taken for deleted.
        if (!file.Whole) {
            plan.Skipped.push_back(file.Path + ": not stored whole");
            continue;
        }
        const auto found = sides.Local.find(file.Path);
        if (found == sides.Local.end()) {
            if (sides.LocalFolders.count(file.Path))
                plan.Skipped.push_back(file.Path + ": a file on the disk, a folder here");
            else
                added.push_back(&file);
            continue;
        }
        bool stamp = false;
        if (Same(localTop, *found->second, file, options.Checksum, stamp)) {
            ++plan.Unchanged;
            // Same also sets stamp when the disk has no time recorded, and then there is none to
            // give the local file.
            if (stamp && file.SourceTime != 0)
                plan.Stamps.push_back({file.File, file.Path, file.SourceTime, ""});
        } else
            plan.Copies.push_back(
                {SyncAction::Replace, file.Path, "", file.Size, file.File, file.SourceTime});
    }
    std::multimap<int64_t, const LocalFile*> left;
    for (const LocalFile& file : local.Files)
        if (!sides.Disk.count(file.Path) && !sides.DiskFolders.count(file.Path))
            left.emplace(file.Size, &file);
    // Kept for each candidate, as several added files can share a size: three added and two left
    // files of 10 bytes take at most two hash runs, not six. A failed read is kept as "", which
    // matches nothing, since the loop runs only with a recorded hash.
    std::map<const LocalFile*, std::string> hashes;
    std::set<const LocalFile*> moved;
    for (const DiskTreeFile* file : added) {
        SyncStep step{SyncAction::Send, file->Path, "", file->Size, file->File, file->SourceTime};
        const auto [begin, end] = left.equal_range(file->Size);
        for (auto it = begin; it != end && !file->Sha256.empty(); ++it) {
            const LocalFile* gone = it->second;
            if (moved.count(gone)) continue;
            auto hash = hashes.find(gone);
            if (hash == hashes.end()) hash = hashes.emplace(gone, HashOf(localTop, *gone)).first;
            if (hash->second != file->Sha256) continue;
            moved.insert(gone);
            step.Action = SyncAction::Move;
            step.From = gone->Path;
            break;
        }
        (step.Action == SyncAction::Move ? plan.Moves : plan.Copies).push_back(step);
    }
    if (!options.Delete) return plan;
    // No disk file stands behind these steps, so File is null and DeleteLocally goes by path. Such
    // a plan must not reach DetachDeleted, which dereferences File.
    for (const auto& [size, file] : left)
        if (!moved.count(file))
            plan.Deletes.push_back({SyncAction::Delete, file->Path, "", size, nullptr, 0});
    std::sort(plan.Deletes.begin(), plan.Deletes.end(),
              [](const SyncStep& a, const SyncStep& b) { return a.Path < b.Path; });
    for (auto it = local.Folders.rbegin(); it != local.Folders.rend(); ++it)
        if (!sides.DiskFolders.count(*it)) plan.OldFolders.push_back({*it, nullptr});
    return plan;
}

}  // namespace

void ExcludeRules::Add(const std::string& pattern, const std::string& base) {
    std::string glob = Trimmed(pattern);
    if (glob.empty() || glob[0] == '#') return;
    Rule rule{"", base.empty() ? "" : base + "/", false, false, false};
    while (glob.size() > 1 && glob.back() == '/') {
        glob.pop_back();
        rule.FoldersOnly = true;
    }
    // "**/x" is "x" at any depth, as an unanchored "x" is.
    while (glob.compare(0, 3, "**/") == 0) glob.erase(0, 3);
    if (glob[0] == '/') {
        glob.erase(0, 1);
        rule.Anchored = true;
    }
    rule.Deep = glob.find("**") != std::string::npos;
    rule.Glob = glob;
    // A line with nothing but "/" has become empty by now and makes no rule.
    if (!rule.Glob.empty()) rules_.push_back(rule);
}

bool ExcludeRules::AddFile(const std::string& path, const std::string& base) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) Add(line, base);
    return true;
}

// One matching rule is enough and none brings a path back in, so the order of the rules does not
// change the answer. Only the path itself is tested: "docs" does not match "docs/x", so callers
// must not go below an excluded folder.
bool ExcludeRules::Excludes(const std::string& path, bool folder) const {
    for (const Rule& rule : rules_) {
        if (rule.FoldersOnly && !folder) continue;
        // Base ends in "/", so a rule from "a" applies to "a/x" but not to "ab/x". An empty Base
        // lets every path through.
        if (path.compare(0, rule.Base.size(), rule.Base) != 0) continue;
        const std::string below = path.substr(rule.Base.size());
        const int flags = rule.Deep ? 0 : FNM_PATHNAME;
        if (rule.Anchored) {
            if (fnmatch(rule.Glob.c_str(), below.c_str(), flags) == 0) return true;
            continue;
        }
        // Each tail from a name on: "x" and "a/x" match "*/x"'s unanchored "x".
        for (size_t start = 0;;) {
            // For "a/b/x.tmp" this tries the whole path, then "b/x.tmp", then "x.tmp", where
            // "*.tmp" matches.
            if (fnmatch(rule.Glob.c_str(), below.c_str() + start, flags) == 0) return true;
            const size_t slash = below.find('/', start);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    return false;
}

// The walk adds the ignore files' lines to the caller's rules, so it has to run before a ScanDisk
// meant to leave out the same entries. Otherwise disk files excluded here would look as if they
// were missing locally and could be planned as deletes.
LocalTree ScanLocal(const std::string& top, ExcludeRules& rules) {
    LocalTree tree;
    Walker{top, rules, tree}.Walk("");
    return tree;
}

DiskTree ScanDisk(const ZIBDISK& disk, const DIRECTORY& top, const ExcludeRules& rules,
                  const std::string& under) {
    // Held for the whole walk, so that the lists show a single state of the disk.
    auto lock = disk.Lock();
    DiskTree tree;
    tree.Disk = &disk;
    WalkDisk(disk, top, "", under, rules, tree);
    return tree;
}

DiskTreeFile DiskFileOf(const ZIBDISK& disk, UNITEFILE& file, const std::string& path) {
    auto lock = disk.Lock();
    return TreeFileOf(disk, file, path);
}

SyncPlan PlanGet(const std::string& localTop, const DiskTree& disk) {
    SyncPlan plan;
    std::error_code ec;
    for (const DiskTreeFolder& folder : disk.Folders)
        if (!fs::is_directory(JoinLocal(localTop, folder.Path), ec))
            plan.NewFolders.push_back(folder.Path);
    for (const DiskTreeFile& file : disk.Files) {
        const std::string path = JoinLocal(localTop, file.Path);
        LocalStamp stamp;
        const bool there = StampOf(path, stamp);
        bool timeOnly = false;
        // Passing true for checksum makes size and time insufficient: the local file is hashed,
        // and a file without a recorded hash is fetched again. The time difference reported in
        // timeOnly is not used.
        if (there && file.Whole &&
            Same(localTop, {file.Path, stamp.Size, stamp.Time}, file, true, timeOnly)) {
            plan.Kept.push_back(file.Path);
            continue;
        }
        plan.Copies.push_back({there ? SyncAction::Replace : SyncAction::Send, file.Path, "",
                               file.Size, file.File, file.SourceTime});
    }
    return plan;
}

SyncPlan PlanSync(const std::string& localTop, const LocalTree& local, const DiskTree& disk,
                  const SyncOptions& options) {
    return options.Way == SyncWay::ToDisk ? PlanToDisk(localTop, local, disk, options)
                                          : PlanToLocal(localTop, local, disk, options);
}

std::vector<FileDifference> CompareTrees(const std::string& localTop, const LocalTree& local,
                                         const DiskTree& disk) {
    const Sides sides(local, disk);
    std::vector<FileDifference> differences;
    // The cheap checks come first, so a file is hashed only when the disk has it whole, in equal
    // size and with a recorded hash. A local file that cannot be read then hashes to "" and is
    // reported as Hash.
    for (const LocalFile& file : local.Files) {
        const auto found = sides.Disk.find(file.Path);
        if (found == sides.Disk.end()) {
            differences.push_back({Difference::OnlyLocal, file.Path});
        } else if (found->second->Size != file.Size || !found->second->Whole) {
            // Also given to a file not stored whole, even when the recorded sizes are equal.
            differences.push_back({Difference::Size, file.Path});
        } else if (found->second->Sha256.empty()) {
            differences.push_back({Difference::NoHash, file.Path});
        } else if (HashOf(localTop, file) != found->second->Sha256) {
            differences.push_back({Difference::Hash, file.Path});
        }
    }
    for (const DiskTreeFile& file : disk.Files)
        if (!sides.Local.count(file.Path)) differences.push_back({Difference::OnlyDisk, file.Path});
    return differences;
}

// Goes down from top name by name; with no names to follow, it returns top itself. Folders made
// before a later name fails stay. ApplyOnDisk calls this with the lock already held, so Lock has
// to let one thread take it twice.
DIRECTORY* MakeDiskFolders(ZIBDISK& disk, DIRECTORY* top, const std::string& path) {
    auto lock = disk.Lock();
    DIRECTORY* folder = top;
    for (const std::string& name : SplitDiskPath(path)) {
        const DiskEntry entry = EntryIn(*folder, name);
        if (entry.File) return nullptr;
        if (entry.Folder) {
            folder = entry.Folder;
            continue;
        }
        if (CheckName(disk, *folder, name) != NameCheck::Ok) return nullptr;
        folder = disk.NewDirectory(name, folder);
    }
    return folder;
}

std::vector<std::string> ApplyOnDisk(ZIBDISK& disk, DIRECTORY* top, const SyncPlan& plan) {
    auto lock = disk.Lock();
    std::vector<std::string> failures;
    for (const std::string& folder : plan.NewFolders)
        if (!MakeDiskFolders(disk, top, folder))
            failures.push_back(folder + ": not a name a disk folder can take");
    for (const SyncStep& move : plan.Moves) {
        DIRECTORY* folder = MakeDiskFolders(disk, top, ParentOf(move.Path));
        const std::string name = NameOf(move.Path);
        // Everything that can refuse the move is asked before the file is touched, so a failed one
        // leaves it under its old name and folder.
        if (!folder || disk.IsHeld(move.File) ||
            CheckName(disk, *folder, name, move.File) != NameCheck::Ok) {
            failures.push_back(move.Path + ": cannot move " + move.From + " there");
            continue;
        }
        // A rename within one folder needs only the new Name below.
        if (move.File->Directory != folder) disk.MoveUniteFile(move.File, folder);
        move.File->Name = name;
        // Recording the local file's time lets the next plan find the file unchanged by size and
        // time, without hashing it.
        move.File->SourceTime = move.Time;
        disk.Touch();
    }
    for (const SyncStamp& stamp : plan.Stamps) {
        stamp.File->SourceTime = stamp.Time;
        // Fills in a missing hash but does not overwrite a recorded one.
        if (!stamp.Sha256.empty() && stamp.File->Sha256.empty()) stamp.File->Sha256 = stamp.Sha256;
    }
    if (!plan.Stamps.empty()) disk.Touch();
    return failures;
}

std::vector<FileUpload> UploadsOf(ZIBDISK& disk, DIRECTORY* top, const std::string& localTop,
                                  const SyncPlan& plan) {
    std::vector<FileUpload> uploads;
    for (const SyncStep& copy : plan.Copies) {
        DIRECTORY* folder = MakeDiskFolders(disk, top, ParentOf(copy.Path));
        if (!folder) continue;
        // The last value is true for Replace alone; Continue passes false as Send does, although
        // it has a disk file.
        uploads.push_back({JoinLocal(localTop, copy.Path), folder, NameOf(copy.Path),
                           copy.Action == SyncAction::Replace});
        // The stored name, which may be the original's code page rather than UTF-8.
        if (copy.File) uploads.back().DiskName = copy.File->Name;
    }
    return uploads;
}

std::vector<PieceCopy> DetachDeleted(ZIBDISK& disk, const SyncPlan& plan) {
    auto lock = disk.Lock();
    std::vector<PieceCopy> pieces;
    for (const SyncStep& gone : plan.Deletes) {
        // The list is taken before the file is detached and joins the result only if that
        // succeeds. A file that stays on the disk therefore keeps its pieces off the list to
        // delete.
        std::vector<PieceCopy> own = CopyStoredPieces(disk, *gone.File);
        if (!disk.DetachUniteFile(gone.File)) continue;
        pieces.insert(pieces.end(), own.begin(), own.end());
    }
    // Children come first in OldFolders, so a parent holding nothing else is already empty when
    // its turn comes. One that still holds files, such as excluded ones, stays.
    for (const DiskTreeFolder& folder : plan.OldFolders)
        if (folder.Folder->Files.empty() && folder.Folder->Children.empty())
            disk.DetachDirectory(folder.Folder);
    return pieces;
}

std::vector<std::string> ApplyLocally(const std::string& localTop, const SyncPlan& plan) {
    std::vector<std::string> failures;
    std::error_code ec;
    for (const std::string& folder : plan.NewFolders)
        if (fs::create_directories(JoinLocal(localTop, folder), ec); ec)
            failures.push_back(folder + ": " + ec.message());
    for (const SyncStep& move : plan.Moves) {
        const std::string target = JoinLocal(localTop, move.Path);
        // The rename needs the target's folder to exist. An error here is overwritten by the
        // rename's own result, so a folder that could not be made shows up as a failed move.
        fs::create_directories(fs::path(target).parent_path(), ec);
        fs::rename(JoinLocal(localTop, move.From), target, ec);
        if (ec) {
            failures.push_back(move.Path + ": " + ec.message());
            continue;
        }
        // A time of 0 means none was recorded, and the file keeps the one it has.
        if (move.Time != 0) SetModifiedTime(target, move.Time);
    }
    for (const SyncStamp& stamp : plan.Stamps)
        SetModifiedTime(JoinLocal(localTop, stamp.Path), stamp.Time);
    return failures;
}

std::vector<DiskFileDownload> DownloadsOf(const std::string& localTop, const SyncPlan& plan) {
    std::vector<DiskFileDownload> downloads;
    for (const SyncStep& copy : plan.Copies)
        downloads.push_back({copy.File, JoinLocal(localTop, copy.Path)});
    return downloads;
}

std::vector<std::string> DeleteLocally(const std::string& localTop, const SyncPlan& plan) {
    std::vector<std::string> failures;
    // A file already gone counts as deleted, so ENOENT is not reported as a failure.
    for (const SyncStep& gone : plan.Deletes)
        if (unlink(JoinLocal(localTop, gone.Path).c_str()) != 0 && errno != ENOENT)
            failures.push_back(gone.Path + ": " + std::strerror(errno));
    // A folder still holding what the rules excluded stays.
    for (const DiskTreeFolder& folder : plan.OldFolders)
        rmdir(JoinLocal(localTop, folder.Path).c_str());
    return failures;
}

}  // namespace tessra
