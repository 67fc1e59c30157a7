#pragma once

// What an account check proves, and which folder of an account its pieces go to.

#include <cstdint>
#include <string>

#include "model/disk.h"

namespace tessra {

class FTPCONTROLER;

// The steps of a check, in the order they run.
enum class CheckStep { LogIn, Folder, Store, Size, Delete, Room };

struct AccountCheck {
    bool Passed = false;
    CheckStep Failed = CheckStep::LogIn;  // the step that failed, when not passed
    std::string Reason;                   // the server's words for that step
    bool NoRoom = false;                  // the probe was refused for want of room
    int64_t ProbeSize = -1;               // the size the server gave the probe
    std::string Folder;                   // the piece folder checked
    int64_t Room = 0;                     // quota less what the folder holds, once measured
    int64_t Entries = 0;                  // files and folders the folder holds, once measured
    size_t ListingCap = 0;                // the most entries one listing there was allowed
};

// Logs in as ftp.Account, enters its piece folder, stores a small probe file there, asks its
// size, deletes it, and measures what the folder holds; stops at the first step that fails.
// A listing is allowed what ftp allows (AllowListing: what the disk keeps there).
AccountCheck CheckAccount(FTPCONTROLER& ftp);

// The check's outcome for showing: "정상", or which step failed and why.
std::string CheckText(const AccountCheck& check);

enum class FolderCause {
    RootIsOwn,       // "/" is the login folder, or can be written and is no system's root
    SystemRoot,      // "/" holds a system's folders (etc, usr, bin, home)
    RootNotWritable  // a probe in "/" was refused
};

struct FolderChoice {
    bool Reached = false;  // false: the log-in failed, Reason says why
    std::string Reason;
    std::string Folder;  // for ZIB::Folder: empty for "/"
    std::string LoginFolder;
    FolderCause Cause = FolderCause::RootIsOwn;
};

// Where ftp.Account's pieces should go: "/" (the original's place) wherever it is the
// account's own; the folder the log-in lands in when "/" cannot be written, or is a system's
// root while the log-in lands elsewhere. May leave a probe file in "/" for a moment.
FolderChoice ChoosePieceFolder(FTPCONTROLER& ftp);

// For showing a choice of another folder than "/": "조각 폴더: FOLDER (why)".
std::string ChoiceText(const FolderChoice& choice);

// A piece folder as typed: absolute, without a trailing "/"; "/" gives the empty folder.
// False when it is not absolute or holds a line break.
bool NormalFolder(const std::string& typed, std::string& folder);

}  // namespace tessra
