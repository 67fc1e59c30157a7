/*
 * Keeps a copy of a disk beside its disk file, written by Write and removed by Discard; mutex_
 * keeps the two from overlapping and guards the path they share.
 */
#include "model/unsaved_changes.h"

#include <filesystem>

#include "model/side_file.h"

namespace tessra {

namespace fs = std::filesystem;

std::string UnsavedChanges::PathOf(const std::string& diskFile) {
    const fs::path path(diskFile);
    return (path.parent_path() / ("." + path.filename().string() + ".unsaved")).string();
}

bool UnsavedChanges::LeftBehind(const std::string& diskFile) {
    std::error_code ec;
    const auto kept = fs::last_write_time(PathOf(diskFile), ec);
    if (ec) return false;
    const auto saved = fs::last_write_time(diskFile, ec);
    // A missing disk file and equal times both count as changes left behind.
    return ec || kept >= saved;
}

void UnsavedChanges::SetDiskFile(const std::string& diskFile) {
    std::lock_guard lock(mutex_);
    diskFile_ = diskFile;
}

void UnsavedChanges::Write() {
    std::lock_guard lock(mutex_);
    if (!diskFile_.empty()) disk_.Save(PathOf(diskFile_));
}

void UnsavedChanges::Discard() {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    if (diskFile_.empty()) return;
    fs::remove(PathOf(diskFile_), ignored);
    // Save can write a side file with the copy, so that goes too.
    fs::remove(SideFilePath(PathOf(diskFile_)), ignored);
}

}  // namespace tessra
