/*
 * Keeps one FTP connection for a user who browses and changes an account's folders. SetAccount and
 * SetTimeout put their values on the shared controller, where later calls find them. Listing,
 * finding and changing entries leave the connection open on success; a trial log-in, a check and a
 * choice of folder close it behind them. Where a call returns just a code or a flag, the wording
 * of a failure is read through Status, before another call replaces it.
 */
#include "storage/server_browser.h"

#include "ftp/connection_pool.h"
#include "ftp/ftp_controler.h"
namespace tessra {
namespace {

// Cuts spaces, not tabs, from both ends; text of nothing but spaces comes back empty. For "  a b "
// begin is 2 and the last other character is at 4, so 4 + 1 - 2 = 3 characters stay: "a b".
std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
}

}  // namespace

ServerBrowser::ServerBrowser() : ftp_(std::make_unique<FTPCONTROLER>()) {}
ServerBrowser::~ServerBrowser() = default;

void ServerBrowser::SetAccount(const ZIB& account) {
    ftp_->Account = account;
}

const ZIB& ServerBrowser::Account() const {
    return ftp_->Account;
}

std::string ServerBrowser::Status() const {
    return ftp_->Status();
}

bool ServerBrowser::IsConnected() const {
    return ftp_->IsConnected();
}

const std::string& ServerBrowser::SystemDescription() const {
    return ftp_->SystemDescription;
}

void ServerBrowser::SetTimeout(std::chrono::milliseconds timeout) {
    ftp_->Timeout = timeout;
}

std::string ServerBrowser::TryLogIn() {
    // The status text is taken before DisConnect, which may leave a status of its own.
    std::string failure = ftp_->Connect() == 0 ? std::string() : ftp_->Status();
    ftp_->DisConnect();
    return failure;
}

int ServerBrowser::ListFolder(const std::string& path, ServerFolder& folder) {
    folder = {};
    auto shown = [&](const ListingEntry& entry) {
        folder.Lines.push_back(entry.Line);
        folder.Entries.push_back(ServerEntry{entry, {}});
    };
    ServerWalk walk;
    walk.File = [&](const std::string& in, const ListingEntry& file) {
        if (in == path) shown(file);
        return WalkStep::Go;
    };
    // Two levels: the folder's own entries, and the folders inside each of its folders.
    walk.Enter = [&](const std::string& in, const ListingEntry& sub) {
        if (in == path) {
            shown(sub);
            return WalkStep::Go;
        }
        // back() is the right parent as long as the walk goes into a folder before it reports the
        // next entry beside it. With folder b in path and c inside b, b is appended and entered,
        // then c lands in b's SubFolders and is skipped, so the walk goes no deeper.
        folder.Entries.back().SubFolders.push_back(sub.Name);
        return WalkStep::Skip;
    };
    if (ftp_->Connect() == 0 && WalkServerTree(*ftp_, path, walk) == 0) return 0;
    // The outcome is saved across the disconnect and put back, so that Status still tells why the
    // listing failed. Success leaves the connection open.
    const Outcome failure = ftp_->Last();
    ftp_->DisConnect();
    ftp_->SetOutcome(failure);
    return -1;
}

int ServerBrowser::FindEntry(const std::string& folder, const std::string& name,
                             ListingEntry& found) {
    found = {};
    std::vector<std::string> lines;
    if (ftp_->Connect() != 0 || ftp_->ChangeDirectory(folder) != 0 ||
        ftp_->GetDirectory(lines) != 0)
        return -1;
    const std::string wanted = Trimmed(name);
    for (const std::string& line : lines) {
        ListingEntry entry = ParseListingLine(line);
        // Both sides are trimmed, so names that differ just in outer spaces match. There is no
        // break: a later match replaces an earlier one.
        if (Trimmed(entry.Name) == wanted) found = std::move(entry);
    }
    return 0;
}

bool ServerBrowser::InFolder(const std::string& in,
                             const std::function<int(FTPCONTROLER&)>& change) {
    // Going to the root first makes the result independent of the folder an earlier call left the
    // connection in. The chain stops at the first failure, so change never runs in a folder other
    // than in.
    return ftp_->Connect() == 0 && ftp_->ChangeDirectory("/") == 0 &&
           ftp_->ChangeDirectory(in) == 0 && change(*ftp_) == 0;
}

bool ServerBrowser::MakeFolder(const std::string& in, const std::string& name) {
    return InFolder(in, [&](FTPCONTROLER& ftp) { return ftp.MakeDirectory(name); });
}

bool ServerBrowser::Rename(const std::string& in, const std::string& from, const std::string& to) {
    return InFolder(in, [&](FTPCONTROLER& ftp) { return ftp.Rename(from, to); });
}

bool ServerBrowser::Delete(const std::string& in,
                           const std::vector<std::pair<std::string, bool>>& entries) {
    return InFolder(in, [&](FTPCONTROLER& ftp) {
        // Entries removed before a refusal stay removed; an empty list succeeds once the folder is
        // reached.
        for (const auto& [name, isFolder] : entries)
            if ((isFolder ? ftp.DeleteTree(name) : ftp.DeleteFile(name)) != 0) return -1;
        return 0;
    });
}

std::string ServerBrowser::WorkingFolder() {
    std::string path;
    ftp_->CurrentDirectory(path);
    return path;
}

AccountMeasure ServerBrowser::Measure(size_t listingAllowance) {
    AccountMeasure measure;
    ftp_->AllowListing(listingAllowance);
    measure.Answered = ftp_->Connect() == 0 &&
                       MeasureServerTree(*ftp_, ftp_->Account.PieceFolder(), measure.Size) == 0;
    // A file without a size leaves its SIZE failure in Status although the account answered.
    measure.Status = measure.Answered ? "정상" : ftp_->Status();
    if (!measure.Answered) measure.Size = ServerTreeSize{};
    return measure;
}

AccountCheck ServerBrowser::Check(bool chooseFolder, size_t listingAllowance) {
    ftp_->AllowListing(listingAllowance);
    // The chosen folder goes on the account before CheckAccount runs, so the check sees it, and it
    // stays there for later calls and for Account().
    if (chooseFolder) ftp_->Account.Folder = ChoosePieceFolder(*ftp_).Folder;
    AccountCheck check = CheckAccount(*ftp_);
    ftp_->DisConnect();
    return check;
}

FolderChoice ServerBrowser::ChooseFolder() {
    FolderChoice choice = ChoosePieceFolder(*ftp_);
    ftp_->DisConnect();
    return choice;
}

StrayListing ServerBrowser::ListStrays(const ZIBDISK& disk, int32_t index) {
    // Without the qualifier the name would find this member, not the free function.
    return tessra::ListStrays(disk, *ftp_, index);
}

CleanResult ServerBrowser::DeleteStrays(const ZIBDISK& disk,
                                        const std::vector<StrayEntry>& entries) {
    return tessra::DeleteStrays(disk, *ftp_, entries);
}

void ServerBrowser::Disconnect() {
    ftp_->DisConnect();
}

std::shared_ptr<ConnectionPool> NewConnections() {
    // The deleter runs on whichever thread drops the last share, and the log-out must come before
    // the delete.
    return {new ConnectionPool, [](ConnectionPool* pool) {
                pool->DisConnectAll();
                delete pool;
            }};
}

void StopTransfers(ConnectionPool& connections) {
    connections.RequestCancel();
}

}  // namespace tessra
