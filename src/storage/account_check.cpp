/*
 * Tries out an FTP account with a tiny probe file, and picks between "/" and the log-in folder as
 * the place for pieces. CheckAccount and ChoosePieceFolder share the probe helpers, which work in
 * the connection's current folder, so the folder has to be entered before a name is sought or a
 * probe stored. Results come back as plain structs, which the two text functions turn into words
 * for showing.
 */
#include "storage/account_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ftp/ftp_controler.h"
#include "ftp/listing.h"
#include "ftp/server_account.h"

namespace tessra {
namespace {

constexpr const char kProbe[] = "tessra account probe\n";
// Leaves out the terminating NUL, so 21 bytes are sent and expected back.
constexpr int64_t kProbeSize = sizeof kProbe - 1;

// A name in the current folder that nothing there uses (as far as SIZE tells).
std::string FreeProbeName(FTPCONTROLER& ftp) {
    std::string name = "tessra-probe.tmp";
    // A negative size counts as free. The bound on n ends the search after 99 queries on a server
    // that reports a size for any name.
    for (int n = 1; n < 100 && ftp.Size(name) >= 0; ++n)
        name = "tessra-probe-" + std::to_string(n) + ".tmp";
    return name;
}

int StoreProbe(FTPCONTROLER& ftp, const std::string& name) {
    int64_t at = 0;
    // Hands out the probe in the portions asked for: a 16-byte buffer gets 16 bytes, then 5, then
    // 0.
    const auto source = [&at](char* buffer, int64_t size) {
        const int64_t count = std::min(size, kProbeSize - at);
        std::memcpy(buffer, kProbe + at, static_cast<size_t>(count));
        at += count;
        return count;
    };
    int64_t kept = -1;
    return ftp.Upload(source, -1, name, kept);
}

// The folders a system's own "/" holds; a hosting account's "/" has none of them.
bool HoldsSystemFolders(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        const ListingEntry entry = ParseListingLine(line);
        return entry.IsFolder && (entry.Name == "etc" || entry.Name == "usr" ||
                                  entry.Name == "bin" || entry.Name == "home");
    });
}

}  // namespace

AccountCheck CheckAccount(FTPCONTROLER& ftp) {
    AccountCheck check;
    check.Folder = ftp.Account.PieceFolder();
    // Takes the server's words at once, before a later command can replace them. Where a probe
    // must still be removed, it is called just for this effect and its returned copy is dropped.
    const auto failed = [&](CheckStep step) {
        check.Failed = step;
        check.Reason = ftp.Status();
        return check;
    };
    if (ftp.Connect() != 0) return failed(CheckStep::LogIn);
    if (EnterPieceFolder(ftp) != 0) return failed(CheckStep::Folder);
    const std::string probe = FreeProbeName(ftp);
    if (StoreProbe(ftp, probe) != 0) {
        check.NoRoom = ftp.Last().Kind == Fault::NoRoom;
        failed(CheckStep::Store);
        ftp.DeleteFile(probe);  // whatever part of it the server kept
        return check;
    }
    check.ProbeSize = ftp.Size(probe);
    // Catches both a size the server would not tell (negative) and one that differs from what was
    // sent.
    if (check.ProbeSize != kProbeSize) {
        failed(CheckStep::Size);
        ftp.DeleteFile(probe);
        return check;
    }
    if (ftp.DeleteFile(probe) != 0) return failed(CheckStep::Delete);
    ServerTreeSize used;
    // Set before measuring, so that the cap is known even when the measuring fails.
    check.ListingCap = ftp.ListingEntries();
    if (MeasureServerTree(ftp, check.Folder, used) != 0) return failed(CheckStep::Room);
    // Negative when the folder already holds more than the quota.
    check.Room = ftp.Account.Quota - used.Bytes;
    check.Entries = int64_t{used.Files} + used.Folders;
    check.Passed = true;
    return check;
}

std::string CheckText(const AccountCheck& check) {
    const std::string why = check.Reason.empty() ? "" : " (" + check.Reason + ")";
    if (check.Passed) return "정상";
    switch (check.Failed) {
        case CheckStep::LogIn:
            return check.Reason;
        case CheckStep::Folder:
            return "조각 폴더 " + check.Folder + "에 들어갈 수 없습니다" + why;
        case CheckStep::Store:
            return (check.NoRoom ? "조각 폴더에 자리가 없습니다" : "조각 폴더에 쓸 수 없습니다") +
                   why;
        case CheckStep::Size:
            // No size at all is told apart from a wrong one, which is shown as got/expected, such
            // as 5/21.
            if (check.ProbeSize < 0) return "시험 파일의 크기를 알 수 없습니다" + why;
            return "시험 파일의 크기가 다릅니다 (" + std::to_string(check.ProbeSize) + "/" +
                   std::to_string(kProbeSize) + ")";
        case CheckStep::Delete:
            return "시험 파일을 지울 수 없습니다" + why;
        case CheckStep::Room:
            return "사용량을 잴 수 없습니다" + why;
    }
    return check.Reason;
}

FolderChoice ChoosePieceFolder(FTPCONTROLER& ftp) {
    FolderChoice choice;
    if (ftp.Connect() != 0) {
        choice.Reason = ftp.Status();
        return choice;
    }
    choice.Reached = true;
    std::string login;
    // A log-in folder that is unknown or not absolute also leaves the choice at "/", as there is
    // no other folder to offer.
    if (ftp.CurrentDirectory(choice.LoginFolder) != 0 || !NormalFolder(choice.LoginFolder, login) ||
        login.empty())
        return choice;  // the log-in lands in "/": nothing else is the account's
    std::vector<std::string> lines;
    const bool entered = ftp.ChangeDirectory("/") == 0;
    // Judged before the probe, so a system root is turned down even if it is writable, and no
    // probe is put there. A listing that fails leaves the decision to the probe.
    if (entered && ftp.GetDirectory(lines) == 0 && HoldsSystemFolders(lines)) {
        choice.Cause = FolderCause::SystemRoot;
        choice.Folder = login;
        return choice;
    }
    const std::string probe = entered ? FreeProbeName(ftp) : "";
    if (entered && StoreProbe(ftp, probe) == 0) {
        ftp.DeleteFile(probe);
        return choice;
    }
    choice.Cause = FolderCause::RootNotWritable;
    choice.Folder = login;
    return choice;
}

std::string ChoiceText(const FolderChoice& choice) {
    return "조각 폴더: " + choice.Folder + " (" +
           (choice.Cause == FolderCause::SystemRoot ? "\"/\"는 서버 시스템의 루트입니다"
                                                    : "\"/\"에 쓸 수 없습니다") +
           ")";
}

bool NormalFolder(const std::string& typed, std::string& folder) {
    // A line break would end the FTP command that carries the folder. On false, folder is left
    // untouched.
    if (!typed.starts_with("/") || typed.find_first_of("\r\n") != std::string::npos) return false;
    // "/a/b//" becomes "/a/b", and "/" becomes empty.
    folder = typed;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return true;
}

}  // namespace tessra
