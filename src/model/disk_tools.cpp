/*
 * Searches file names and removes accounts, walking the disk-wide file list under the disk lock.
 * RemoveAccount calls AccountInUse while it already holds that lock, so a thread that holds it
 * must be able to take it again. Holding it from the check to the deletion keeps a piece from
 * landing on the account in between.
 */
#include "model/disk_tools.h"

#include <algorithm>

#include "model/text.h"

namespace tessra {
namespace {

// Decoded first, so that a CP949 trail byte never passes for an ASCII letter and text typed
// as UTF-8 finds names stored as CP949.
std::string FoldAscii(const std::string& bytes) {
    std::string text = ToUtf8(bytes);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::vector<UNITEFILE*> FindUniteFiles(const ZIBDISK& disk, const std::string& text) {
    std::vector<UNITEFILE*> hits;
    if (text.empty()) return hits;
    const std::string wanted = FoldAscii(text);
    auto lock = disk.Lock();
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        UNITEFILE* file = disk.GetUniteFile(i);
        if (FoldAscii(file->Name).find(wanted) != std::string::npos) hits.push_back(file);
    }
    return hits;
}

bool AccountInUse(const ZIBDISK& disk, int32_t index) {
    auto lock = disk.Lock();
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE& file = *disk.GetUniteFile(i);
        if (std::any_of(file.Zibs.begin(), file.Zibs.end(),
                        [index](const auto& piece) { return piece->ZibIndex == index; }) ||
            std::any_of(file.Parity().begin(), file.Parity().end(),
                        [index](const auto& piece) { return piece.ZibIndex == index; }))
            return true;
    }
    return false;
}

int RemoveAccount(ZIBDISK& disk, int32_t index) {
    auto lock = disk.Lock();
    if (!disk.GetZib(index) || disk.IsHeld(disk.GetZib(index)) || AccountInUse(disk, index))
        return -1;
    // Pieces name their account by index, not by pointer, so removing a record would leave other
    // pieces' indexes wrong. They are adjusted under the same hold of the lock as the deletion.
    disk.ShiftPieceAccounts(index);
    return disk.DeleteZib(index);
}

}  // namespace tessra
