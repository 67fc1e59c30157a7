/*
 * Works out the access level a user has on a disk and which commands that level allows.
 * LevelOnOpening gives the level at the start, CheckLogin the one a typed password earns, and
 * Allows holds the disk's Permission against RequiredLevel. Levels are ordered numbers from Guest
 * up to Admin, and the comparisons rely on that order. The results are only returned: storing a
 * new level in the disk is left to the caller.
 */
#include "model/access.h"

#include "model/text.h"

namespace tessra {
namespace {

// Matches, or guards nothing.
bool Opens(const std::string& password, const std::string& typed) {
    return password.empty() || PasswordMatches(password, typed);
}

}  // namespace

bool PasswordMatches(const std::string& stored, const std::string& typed) {
    if (stored == typed) return true;
    if (IsValidUtf8(stored)) return false;  // the original wrote CP949, never UTF-8
    // A stored "가" is the bytes B0 A1, which are not UTF-8; the typed one is EA B0 80 and matches
    // only once converted.
    const std::string converted = ToCp949(typed);
    return !converted.empty() && converted == stored;
}

std::string LevelName(int32_t level) {
    static const char* const kNames[] = {"손님", "읽기가능", "쓰기가능", "관리자"};
    // The level is the index into kNames, so the names must stay in the order of the levels. A
    // level out of range gives an empty name.
    return level >= Guest && level <= Admin ? kNames[level] : "";
}

OpeningLevel LevelOnOpening(const ZIBDISK& disk) {
    switch (disk.Kind) {
        // Only the password of the copy's own kind counts here: a read-only copy without a read
        // password opens at Read even if a master password is set.
        case ReadOnlyCopy:
            return disk.ReadPassword.empty() ? OpeningLevel{Read, false}
                                             : OpeningLevel{Guest, true};
        case WritableCopy:
            return disk.WritePassword.empty() ? OpeningLevel{Write, false}
                                              : OpeningLevel{Guest, true};
        default:
            return disk.MasterPassword.empty() ? OpeningLevel{Admin, false}
                                               : OpeningLevel{Guest, true};
    }
}

LoginResult CheckLogin(const ZIBDISK& disk, const std::string& typed, int32_t currentLevel) {
    if (disk.Kind == ReadOnlyCopy || disk.Kind == WritableCopy) {
        // A copy never gives more than its kind allows, whatever the master password.
        const bool readOnly = disk.Kind == ReadOnlyCopy;
        if (PasswordMatches(readOnly ? disk.ReadPassword : disk.WritePassword, typed))
            return {readOnly ? Read : Write, true, false};
        // Unlike on an ordinary disk, a wrong password drops the level to Guest instead of keeping
        // currentLevel. Only an empty entry closes the dialog.
        return {Guest, typed.empty(), true};
    }
    // Highest level first, so a password that fits several gives the most. An unset password lets
    // any entry through: with master "m" and no write password, typing "x" gives Write.
    if (Opens(disk.MasterPassword, typed)) return {Admin, true, false};
    if (Opens(disk.WritePassword, typed)) return {Write, true, false};
    if (Opens(disk.ReadPassword, typed)) return {Read, true, false};
    if (typed.empty()) return {Guest, true, true};
    // The level held before stays and the dialog remains open for another try.
    return {currentLevel, false, true};
}

int32_t RequiredLevel(DiskCommand command) {
    switch (command) {
        case DiskCommand::LogIn:
        case DiskCommand::NewDisk:
        case DiskCommand::OpenDisk:
        case DiskCommand::Exit:
        case DiskCommand::About:
            return Guest;
        // A guest sees the download items enabled, but their menu and the list are not, so
        // nothing can be downloaded below Read.
        case DiskCommand::BrowseDisk:
        case DiskCommand::Download:
        case DiskCommand::Properties:
        case DiskCommand::MountDisk:
            return Read;
        case DiskCommand::Upload:
        case DiskCommand::Save:
        case DiskCommand::NewFolder:
        case DiskCommand::Delete:
        case DiskCommand::Rename:
        case DiskCommand::Move:
        case DiskCommand::Reupload:
        case DiskCommand::PieceList:
        case DiskCommand::EditProperties:
        case DiskCommand::MountWritable:
            return Write;
        case DiskCommand::DistributionCopy:
        case DiskCommand::Settings:
        case DiskCommand::AccountTools:
        case DiskCommand::EditAccount:
            return Admin;
    }
    // A value that is no enumerator gets the strictest level.
    return Admin;
}

bool Allows(const ZIBDISK& disk, DiskCommand command) {
    // Held while Kind, the passwords and Permission are read, so the answer comes from one state
    // of the disk.
    auto lock = disk.Lock();
    // Decided by kind and password rather than level, since RequiredLevel asks only Guest for it.
    if (command == DiskCommand::LogIn) {
        // A copy whose password is not set has nothing to log in to.
        if (disk.Kind == WritableCopy) return !disk.WritePassword.empty();
        if (disk.Kind == ReadOnlyCopy) return !disk.ReadPassword.empty();
        return true;
    }
    return disk.Permission >= RequiredLevel(command);
}

}  // namespace tessra
