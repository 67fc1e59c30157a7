#pragma once

// What the window asks of a server while the user browses and looks after accounts: one
// connection it keeps to one account, and the folder listings, changes and measures it makes
// there. Every call blocks on the server; the window runs it on a worker.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftp/listing.h"
#include "ftp/server_account.h"  // the account editor's check for a second record of one account
#include "model/disk.h"
#include "storage/account_check.h"
#include "storage/cleaner.h"

namespace tessra {

class ConnectionPool;
class FTPCONTROLER;

// One server folder as the disk browser shows it: its entries, and for each sub-folder the
// names of the folders inside it.
struct ServerEntry : ListingEntry {
    std::vector<std::string> SubFolders;  // folders: the folders inside it
};

struct ServerFolder {
    std::vector<std::string> Lines;  // the raw lines of the entries shown
    std::vector<ServerEntry> Entries;
};

// What an account's piece folder holds, as far as its server answered.
struct AccountMeasure {
    bool Answered = false;  // logged in and measured
    std::string Status;     // "정상", or why not
    ServerTreeSize Size;
};

class ServerBrowser {
  public:
    ServerBrowser();
    ~ServerBrowser();
    ServerBrowser(const ServerBrowser&) = delete;
    ServerBrowser& operator=(const ServerBrowser&) = delete;

    // The account the next call logs in as (a copy).
    void SetAccount(const ZIB& account);
    const ZIB& Account() const;
    // Why the last call that failed did, for people.
    std::string Status() const;
    bool IsConnected() const;
    // The SYST reply from its fourth character on, kept at log-in; "Unknown" when refused.
    const std::string& SystemDescription() const;
    void SetTimeout(std::chrono::milliseconds timeout);

    // Logs in and out again; empty when the log-in went through, else why not.
    std::string TryLogIn();
    // Connects and lists the absolute server path; each listed folder is entered to list its
    // sub-folders. -1 with Status when the connection, the change of folder or the listing
    // fails (the connection is then closed); a sub-folder that cannot be entered is shown
    // without children.
    int ListFolder(const std::string& path, ServerFolder& folder);
    // The last entry of folder's listing named name (trimmed), or one with an empty Line when
    // none is. -1 with Status when the folder cannot be listed.
    int FindEntry(const std::string& folder, const std::string& name, ListingEntry& found);
    // Changes in the absolute server folder in; false with Status when the server refuses.
    bool MakeFolder(const std::string& in, const std::string& name);
    bool Rename(const std::string& in, const std::string& from, const std::string& to);
    // Files, and folders (second true) with all they hold; stops at the first refusal.
    bool Delete(const std::string& in, const std::vector<std::pair<std::string, bool>>& entries);
    // The server's working folder (PWD); empty when it does not answer.
    std::string WorkingFolder();
    // Sizes of everything in the piece folder, whose listing may hold listingAllowance entries
    // (ListingAllowance: what the disk keeps there).
    AccountMeasure Measure(size_t listingAllowance);
    // The account check's steps (see CheckAccount), choosing the piece folder first when
    // chooseFolder; logs out after. Listings are allowed as Measure's.
    AccountCheck Check(bool chooseFolder, size_t listingAllowance);
    // Where the account's pieces should go (see ChoosePieceFolder); logs out after.
    FolderChoice ChooseFolder();
    // The cleaner's listing and deletion of strays in the piece folder of the account at index.
    StrayListing ListStrays(const ZIBDISK& disk, int32_t index);
    CleanResult DeleteStrays(const ZIBDISK& disk, const std::vector<StrayEntry>& entries);
    void Disconnect();

  private:
    bool InFolder(const std::string& in, const std::function<int(FTPCONTROLER&)>& change);

    std::unique_ptr<FTPCONTROLER> ftp_;
};

// Connections for the window's checks of a file's pieces, one per account they reach. They are
// logged out when the last holder lets go: never while a cancelled call's worker still reads
// on one of them.
std::shared_ptr<ConnectionPool> NewConnections();
// From any thread: stops the transfers running on them.
void StopTransfers(ConnectionPool& connections);

}  // namespace tessra
