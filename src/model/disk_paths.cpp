/*
 * Turns slash-separated paths into the disk's records and decides which names and moves the tree
 * accepts. Lookups split the path and go down from Root, one folder per part. A move first runs
 * CheckMove, which climbs the Parent links and then asks CheckName about the target. These calls
 * nest their holds of the disk lock, so it must be one that a thread can take again.
 */
#include "model/disk_paths.h"

#include <algorithm>

#include "model/text.h"

namespace tessra {
namespace {

template <typename Record>
Record* Named(const std::vector<std::unique_ptr<Record>>& records, const std::string& name) {
    // Stored names are tried on all records first, so an exact match wins over an earlier record
    // that only shows alike.
    for (const auto& r : records)
        if (r->Name == name) return r.get();
    for (const auto& r : records)
        if (ToUtf8(r->Name) == name) return r.get();
    return nullptr;
}

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters,
    // refusing non-ASCII names.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::vector<std::string> SplitDiskPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // For "a//b/" the empty stretches between and after the slashes have end equal to start and
    // are dropped, leaving "a" and "b".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

DIRECTORY* FolderAt(const ZIBDISK& disk, const std::string& path) {
    auto lock = disk.Lock();
    DIRECTORY* folder = disk.Root();
    for (const std::string& part : SplitDiskPath(path)) {
        folder = Named(folder->Children, part);
        if (!folder) return nullptr;
    }
    return folder;
}

DiskEntry EntryIn(const DIRECTORY& folder, const std::string& name) {
    if (UNITEFILE* file = Named(folder.Files, name)) return {file, nullptr};
    return {nullptr, Named(folder.Children, name)};
}

void FilesBelow(const DIRECTORY& folder, std::vector<UNITEFILE*>& files) {
    for (const auto& file : folder.Files) files.push_back(file.get());
    for (const auto& child : folder.Children) FilesBelow(*child, files);
}

DiskEntry EntryAt(const ZIBDISK& disk, const std::string& path) {
    auto lock = disk.Lock();
    std::vector<std::string> parts = SplitDiskPath(path);
    if (parts.empty()) return {nullptr, disk.Root()};
    DIRECTORY* folder = disk.Root();
    // Stops before the last part, which alone may name a file.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder = Named(folder->Children, parts[i]);
        if (!folder) return {};
    }
    return EntryIn(*folder, parts.back());
}

NameCheck CheckName(const ZIBDISK& disk, const DIRECTORY& folder, const std::string& name,
                    const void* self) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
        std::any_of(name.begin(), name.end(), IsControl))
        return NameCheck::Invalid;
    // Two entries that show alike could not be told apart, and a path would find only one.
    const std::string shown = ToUtf8(name);
    auto clashes = [&](const auto& record) {
        return record.get() != self && (record->Name == name || ToUtf8(record->Name) == shown);
    };
    auto lock = disk.Lock();
    if (std::any_of(folder.Files.begin(), folder.Files.end(), clashes) ||
        std::any_of(folder.Children.begin(), folder.Children.end(), clashes))
        return NameCheck::Taken;
    return NameCheck::Ok;
}

MoveCheck CheckMove(const ZIBDISK& disk, const DiskEntry& entry, const DIRECTORY& target) {
    auto lock = disk.Lock();
    if (entry.Folder && !entry.Folder->Parent) return MoveCheck::Root;
    // Climbs from target to Root; meeting the moved folder on the way means target is that folder
    // or lies below it.
    if (entry.Folder)
        for (const DIRECTORY* d = &target; d; d = d->Parent)
            if (d == entry.Folder) return MoveCheck::IntoItself;
    const std::string& name = entry.File ? entry.File->Name : entry.Folder->Name;
    // No self is passed, so moving an entry into its own folder answers Taken. Invalid is let
    // through, so an entry already stored under such a name can still move.
    if (CheckName(disk, target, name) == NameCheck::Taken) return MoveCheck::Taken;
    return MoveCheck::Ok;
}

MoveCheck MoveEntry(ZIBDISK& disk, const DiskEntry& entry, DIRECTORY& target) {
    auto lock = disk.Lock();
    const MoveCheck check = CheckMove(disk, entry, target);
    if (check != MoveCheck::Ok) return check;
    if (entry.File)
        disk.MoveUniteFile(entry.File, &target);
    else
        disk.MoveDirectory(entry.Folder, &target);
    return MoveCheck::Ok;
}

}  // namespace tessra
