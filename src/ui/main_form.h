#pragma once

// The main window: the local panes above, the disk tree and list below, the transfer list
// at the bottom. It owns the disk, its browsing connection and the transfer manager.

#include <QMainWindow>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/disk.h"
#include "model/disk_paths.h"
#include "storage/server_browser.h"
#include "transfer/session.h"
#include "transfer/sync_plan.h"
#include "transfer/transmit.h"
#include "ui/disk_browser.h"
#include "ui/disk_session.h"

class QLabel;
class QMenu;
class QMimeData;
class QSplitter;
class QTimer;

namespace tessra {

class RecoveryPanel;
class TRepairForm;
class TSyncForm;

class MessageLogPane;
class OverwriteQuestions;
class Prompter;
class ShellPane;
class TransferList;
class ZibList;
struct Forms;
enum class ViewStyle;

inline constexpr const char* kNothingSelected = "파일 목록에서 파일이 선택되지 않았습니다.";

// What the next end of an in-place edit of the disk list means.
enum EditModes : int32_t {
    NoEdit = 0,
    ServerFolderNew = 1,
    ServerEntryRename = 2,
    DiskFolderRename = 3,
    DiskFileRename = 4,
    DiskFolderNew = 5
};

// The disk as its file holds it: the disk's revision then, and the SHA-256 of what the file
// holds (empty for a disk never saved), or, for a disk read from a file this window holds the
// lock of, that file, to be read again when it is needed.
struct SavedDisk {
    uint64_t Revision = 0;
    std::string ImageHash;
    bool InItsFile = false;

    bool NeverSaved() const { return ImageHash.empty() && !InItsFile; }
};

class TMainForm : public QMainWindow, public DiskSession {
  public:
    explicit TMainForm(Prompter& prompter);
    ~TMainForm() override;

    // The dialogs of the program; the window watches them to notice when it becomes the
    // active form again.
    void SetForms(Forms& forms);

    ZIBDISK& Disk() { return disk_; }
    TRANSMITMANAGER& TransmitManager() { return session_.Transfers(); }

    // Browses, changes and deletes on servers.
    std::shared_ptr<ServerBrowser>& BrowseFtp() { return browseFtp_; }
    // The raw lines of the server folder last shown.
    const std::vector<std::string>& ServerListing() const { return serverListing_; }
    QString DiskFileName() const override { return diskFileName_; }

    // Controls.
    DiskBrowser& Browser() const { return *browser_; }
    ZibTreeView* ZibTree() const { return zibTree_; }
    ZibList* ZibListView() const { return zibList_; }
    ShellPane* Shell() const { return shell_; }
    QTreeWidget* TransmitAbout() const { return transmitAbout_; }
    MessageLogPane* MessageLog() const { return messageLog_; }
    QString StatusText(int panel) const;

    // Start-up and rights.
    // Reads a disk file into the disk and logs in as its kind and passwords ask; false with
    // a warning when it cannot be read, the open disk staying as it was. A file that another
    // window holds is opened for reading only, when the user agrees.
    bool OpenDiskFile(const QString& path);
    // Sealed files move only with the disk key: opened as the disk is, its passphrase asked
    // for when one wraps it.
    void OpenDiskKey();
    // Each time the window becomes the active form again.
    void FormActivate();
    void ApplyRights() override;
    void SideFileChanged() override;
    void ApplyFileTypes();
    void SetLevel(int32_t level) override;

    // Disk file commands.
    // Writes the disk to its file, asking for a name when it has none; false, after a
    // warning when the write failed, when nothing was written.
    bool SaveDisk() override;
    // Asks for a disk file and opens it in place of the open disk.
    void OpenDisk();
    void OpenDisk(const QString& path);
    // Rebuilds a disk file from the encrypted copy on an account, then opens it.
    void RecoverDisk();
    bool StartNewDisk(bool mayCancel) override;
    void ResetDisk();
    // The disk was changed since its file was written or read (a new disk always is).
    bool IsModified() const;
    bool OpenedReadOnly() const { return session_.ReadOnly(); }

    // The disk tree afresh, and the list of the current node.
    void BuildDiskTree();
    void RefreshList();
    void SetListStyle(ViewStyle style);

    // Transfer commands: the local selection into the disk's current folder, the disk
    // list's selection into the local folder shown; the transfer list's pop-up.
    void UploadFiles();
    void DownloadFiles();
    // Local files and folders into a disk folder; the disk list's selection into a local
    // folder.
    void UploadPaths(const QStringList& paths, DIRECTORY* folder);
    void DownloadInto(const QString& localFolder);
    void TransmitStart();
    void TransmitPause();
    void TransmitCancle();
    void TransmitClearFinished();
    // Sends the requests of the failed rows whose jobs ended again, each in a new row.
    void TransmitRetryFailed();

    // Editing commands on the folder the disk list shows, on the disk or on its server.
    void NewDir();
    void Rename();
    void Delete();
    void ReUpload();
    // base followed by the first number from 1 that no row of the list bears.
    std::string NewFolderName(const std::string& base) const;
    // Enables the list pop-up's items for the rows and the rights.
    void ZibListPopupMenuPopup();

    // Stores again, at the disk's redundancy, the files selected in the disk list (every
    // file when none is); moves every piece off the account of the current node.
    void RepairFiles();
    void DrainAccount();
    TRepairForm& RepairForm() { return *repairForm_; }
    // "동기화": the local folder and the disk folder selected, else shown, in step.
    void SyncFolders();
    TSyncForm& SyncForm() { return *syncForm_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void BuildLayout();
    void BuildMenu();
    QWidget* BuildDiskPane(QWidget* parent);
    void BuildPopupMenus();
    void PlaceSplitters();
    // Window size and place, divider positions and column widths, as the user left them.
    void RestoreLayout();
    void SaveLayout() const;
    // The local folder the last window showed.
    void RestoreLocalFolder();
    void SetStatus(int panel, const QString& text);
    void BuildDiskCommands();
    void ConnectDiskCommands();
    void BuildRepairCommands();
    std::vector<UNITEFILE*> FilesToRepair() const;
    void BuildSyncCommands();
    void RunSync(SyncWay way, const std::string& local, DIRECTORY* folder, const SyncPlan& plan);
    void ZibTreePopupMenuPopup();

    // Whether the open disk may be replaced or the program end: running transfers are
    // cancelled and waited for, then unsaved changes saved or dropped as the user answers.
    // Without mayCancel the user cannot keep the disk (a lockout).
    bool LetDiskGo(bool mayCancel);
    void CancelTransfers();
    // What the window still shows of the disk it held before: ended transfer rows, the
    // server listing, an edit under way.
    void ForgetEarlierDisk();
    // The disk now matches its file, named path.
    void MarkSaved(const QString& path, SavedDisk saved);
    SavedDisk DiskAsItStands() const;
    // Exact, where a change would otherwise be lost: writes the disk out to compare.
    bool DiffersFromItsFile() const;
    std::string ImageHashOfItsFile() const;
    void ShowEndedUploads();
    void UpdateTitle();
    void FillRecentMenu();

    bool ZibTreeChanging(QTreeWidgetItem* node) const;
    void ZibTreeSelectionChanged(QTreeWidgetItem* node, QTreeWidgetItem* previous);
    void SelectTopNode();
    void RefreshServerFolder();

    // Transfers.
    DIRECTORY* CurrentFolder() const;
    void StartJob(TransferRequest request);
    // Each false when the command is to end. A file goes into files, to move with the others
    // chosen with it; asking holds the records looked up.
    bool UploadEntry(const std::filesystem::path& local, DIRECTORY* folder,
                     OverwriteQuestions& questions, std::vector<FileUpload>& files);
    bool DownloadEntry(int row, bool fromDisk, const std::filesystem::path& localFolder,
                       OverwriteQuestions& questions, RecordHolds& asking,
                       std::vector<DiskFileDownload>& files);
    bool UploadRunning(const DIRECTORY* folder, const std::string& name) const;
    void ShowUploadedRow(const std::string& name, bool isFolder);
    std::shared_ptr<TRANSMIT> JobOfItem(const QTreeWidgetItem* item) const;
    // Keeps the requests of rows that may still fail, and what they name, for a retry.
    void ForgetSentRequests(bool all);
    bool StillNamed(const TransferRequest& request);
    void ShowQueueTotals();

    // Drag and drop: local files onto the disk list or a folder node of the tree upload,
    // disk entries onto a folder row or node move there, disk list rows onto the local list
    // download.
    void ConnectDrops();
    bool ZibListDragOver(const QMimeData& data, int row) const;
    void ZibListDragDrop(const QMimeData& data, int row);
    bool ZibTreeDragOver(const QMimeData& data, QTreeWidgetItem* node) const;
    void ZibTreeDragDrop(const QMimeData& data, QTreeWidgetItem* node);
    bool ShellListDragOver(const QMimeData& data) const;
    bool SelectionMayMoveInto(const DIRECTORY& target) const;
    void MoveSelectionInto(DIRECTORY* target);

    // Editing.
    void ZibListEdited(int row, const QString& text);
    void MakeDiskFolder(int row, const std::string& typed);
    void MakeServerFolder(int row, const std::string& typed);
    void RenameDiskEntry(int row, const std::string& typed);
    void RenameServerEntry(int row, const std::string& typed);
    void DeleteOnDisk(const std::vector<int>& rows);
    void DeleteOnServer(const std::vector<int>& rows);
    bool ReUploadRow(int row);
    bool InDiskBranch() const;
    bool InServerBranch() const;
    // Connects the browsing connection as the shown folder's account, changes into that
    // folder and runs operation there; false, with the connection's status warned about,
    // when a step fails.
    bool InServerFolder(const QString& doing,
                        std::function<bool(ServerBrowser&, const std::string& path)> change);
    // Asks before a server entry that a piece of this disk names is changed.
    bool PieceLossAccepted(const std::vector<std::string>& names);
    // False, with a warning, when the disk refuses a removal because a job uses the file.
    bool DeleteDiskFile(const std::string& name, DIRECTORY* folder);
    // False with a warning when name may not be given to an entry of folder.
    bool NameAccepted(const DIRECTORY& folder, const std::string& name, const void* self);
    void WarnInUse(const std::string& name);
    void RefuseStale();
    RecordRemoval KeepRemoval();

    // From the session's copier: how the copies of a save went.
    void CopiesTold(const CopyRound& round, const CopyReport& report);

    Prompter& prompter_;
    // The disk file opened for work. Pieces the jobs store and records whose pieces go are
    // kept beside the disk file until it is saved. Its transfers end first, in the destructor:
    // their rows are the transfer list's.
    Session session_{
        [this] { session_.Unsaved.Write(); },
        [this](const CopyRound& round, const CopyReport& report) { CopiesTold(round, report); }};
    ZIBDISK& disk_ = session_.Disk;
    Forms* forms_ = nullptr;
    std::shared_ptr<ServerBrowser> browseFtp_ = std::make_shared<ServerBrowser>();
    std::vector<std::string> serverListing_;
    int32_t editMode_ = NoEdit;
    QString diskFileName_;

    ShellPane* shell_ = nullptr;
    ZibTreeView* zibTree_ = nullptr;
    ZibList* zibList_ = nullptr;
    QTreeWidget* transmitAbout_ = nullptr;
    MessageLogPane* messageLog_ = nullptr;
    std::unique_ptr<DiskBrowser> browser_;
    std::vector<QSplitter*> splitters_;  // PTSplitter1 to PTSplitter4
    std::vector<QLabel*> statusPanels_;
    RecoveryPanel* recoveryPanel_ = nullptr;  // a child of the status bar
    QMenu* zibTreePopupMenu_ = nullptr;
    QMenu* zibListPopupMenu_ = nullptr;
    QMenu* transmitPopupMenu_ = nullptr;
    QMenu* recentMenu_ = nullptr;

    SavedDisk saved_;               // what the disk file holds
    bool sideFileChanged_ = false;  // since the last save: a change the image does not show
    QTimer* titleTimer_ = nullptr;
    size_t runningUploads_ = 0;     // as the title timer last counted them
    bool uploadRowsShown_ = false;  // rows of uploads not listed again since

    bool bypassChanging_ = false;  // a selection the rights must not refuse
    bool activatedOnce_ = false;
    bool formWasActive_ = false;  // another form of the program was active since
    bool splittersPlaced_ = false;

    std::unique_ptr<TransferList> transferList_;
    // What each row still shown and not done was asked to do; once it failed, the records it
    // names are held until it leaves the list, so that sending it again finds them.
    struct SentRequest {
        std::shared_ptr<TransferRow> row;
        TransferRequest request;
        std::unique_ptr<RecordHolds> holds;
    };
    std::vector<SentRequest> sent_;
    QLabel* queueTotals_ = nullptr;
    std::unique_ptr<TRepairForm> repairForm_;  // first to go: it adds jobs to the manager
    std::unique_ptr<TSyncForm> syncForm_;      // follows a job of the manager
};

}  // namespace tessra
