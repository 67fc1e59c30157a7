#pragma once

// Rules that every front end applies to the disk's records: finding them by path, which
// names new and renamed entries may take, and which entries may move where.

#include <string>
#include <vector>

#include "model/disk.h"

namespace tessra {

// A disk path: names below Root separated by "/" (empty parts are skipped). A name matches a
// record as stored or as shown (text of the original's code page decoded).
std::vector<std::string> SplitDiskPath(const std::string& path);
// Null when a part names no folder.
DIRECTORY* FolderAt(const ZIBDISK& disk, const std::string& path);

// A file or a folder of the disk; at most one of the two is set.
struct DiskEntry {
    UNITEFILE* File = nullptr;
    DIRECTORY* Folder = nullptr;
    explicit operator bool() const { return File || Folder; }
};
// The entry at path (Root for an empty path); neither set when there is none.
DiskEntry EntryAt(const ZIBDISK& disk, const std::string& path);
// The file or the folder of that name in folder, as stored or as shown.
DiskEntry EntryIn(const DIRECTORY& folder, const std::string& name);
// Appends every file of folder and of the folders below it.
void FilesBelow(const DIRECTORY& folder, std::vector<UNITEFILE*>& files);

enum class NameCheck { Ok, Invalid, Taken };

// Whether a new or renamed entry of folder may be called name: not empty, not "." or "..",
// no "/", "\", NUL or control character, and no other file or folder of folder with that
// name as stored or as shown (self, the entry being renamed, does not count).
NameCheck CheckName(const ZIBDISK& disk, const DIRECTORY& folder, const std::string& name,
                    const void* self = nullptr);

enum class MoveCheck { Ok, Root, IntoItself, Taken };

// Whether entry may move into target: Root never moves, a folder never into itself or below
// itself, and nothing onto a name target holds (so nothing moves into the folder it is in).
MoveCheck CheckMove(const ZIBDISK& disk, const DiskEntry& entry, const DIRECTORY& target);
// Moves entry into target when CheckMove allows it, under one hold of the disk lock; the
// check's answer either way.
MoveCheck MoveEntry(ZIBDISK& disk, const DiskEntry& entry, DIRECTORY& target);

}  // namespace tessra
