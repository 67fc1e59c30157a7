#pragma once

// Access levels reached through the disk's passwords.

#include <cstdint>
#include <string>

#include "model/disk.h"

namespace tessra {

// "손님", "읽기가능", "쓰기가능", "관리자".
std::string LevelName(int32_t level);

// Whether a typed password (UTF-8) matches a stored one: byte for byte, or, for a password
// set on the original program, as its CP949 bytes. An empty entry matches an unset password.
bool PasswordMatches(const std::string& stored, const std::string& typed);

// The level a disk opens with when no password guards it; Guest with NeedsLogin otherwise.
struct OpeningLevel {
    int32_t Level;
    bool NeedsLogin;
};
OpeningLevel LevelOnOpening(const ZIBDISK& disk);

// What the login's OK makes of a typed password. A wrong password is warned about and
// counted; Closes tells whether the login dialog closes with Level.
struct LoginResult {
    int32_t Level;
    bool Closes;
    bool Wrong;
};
LoginResult CheckLogin(const ZIBDISK& disk, const std::string& typed, int32_t currentLevel);

// The commands whose use the access level decides, in the window and in tessra-cli alike.
enum class DiskCommand {
    LogIn,
    NewDisk,
    OpenDisk,
    Exit,
    About,
    BrowseDisk,  // the disk tree and list, the file menu, find
    Download,
    Properties,
    MountDisk,  // the disk as a folder, read-only below Write
    Upload,
    Save,
    NewFolder,
    Delete,
    Rename,
    Move,
    Reupload,
    PieceList,       // the piece page of the file properties, the piece check
    EditProperties,  // the OK of a file's or a folder's properties
    MountWritable,
    DistributionCopy,
    Settings,
    AccountTools,  // the account menu and the accounts branch of the tree
    EditAccount,   // an account's password in its information dialog
};

// The least level that may use the command.
int32_t RequiredLevel(DiskCommand command);
// Whether the disk's level (and, for the log-in, its kind) allows the command.
bool Allows(const ZIBDISK& disk, DiskCommand command);

}  // namespace tessra
