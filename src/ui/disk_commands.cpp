// The window's disk file commands (new, open, save, distribution copy, the save at exit) and
// the access rights that decide which commands the level may use.

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "model/access.h"
#include "model/disk_file_lock.h"
#include "model/sha256.h"
#include "model/side_file.h"
#include "storage/seal.h"
#include "ui/disk_files.h"
#include "ui/forms.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/new_zib_disk_form.h"
#include "ui/prompter.h"
#include "ui/properties.h"
#include "ui/recover_form.h"
#include "ui/recovery_panel.h"
#include "ui/repair_form.h"
#include "ui/save_as_form.h"
#include "ui/server_call.h"
#include "ui/text.h"
#include "ui/transfer_list.h"
#include "ui/zib_check_form.h"
#include "ui/zib_cleaner_form.h"
#include "ui/zib_disk_about_form.h"
#include "ui/zib_edit_form.h"
#include "ui/zib_list.h"

namespace tessra {
namespace {

const QString kTitle = QStringLiteral("Tessra!   -   ver  1.1");

// The controls each command's level enables.
const std::pair<const char*, DiskCommand> kRights[] = {
    {"Log", DiskCommand::LogIn},
    {"MainMenuNewZibDisk", DiskCommand::NewDisk},
    {"MainMenuLoadZibDisk", DiskCommand::OpenDisk},
    {"MainMenuRecent", DiskCommand::OpenDisk},
    {"MainMenuRecover", DiskCommand::OpenDisk},
    {"MainMenuExit", DiskCommand::Exit},
    {"MainMenuAbout", DiskCommand::About},
    {"MainMenuFile", DiskCommand::BrowseDisk},
    {"MainMenuUpload", DiskCommand::Upload},
    {"SubTool2_Upload", DiskCommand::Upload},
    {"MainMenuDownload", DiskCommand::Download},
    {"SubTool2_Download", DiskCommand::Download},
    {"MainMenuRepair", DiskCommand::Upload},
    {"MainMenuSync", DiskCommand::Download},
    {"MainMenuSaveZibDisk", DiskCommand::Save},
    {"MainMenuCutSaveZibDisk", DiskCommand::DistributionCopy},
    {"MainMenuSet", DiskCommand::Settings},
    {"MainMenuServer", DiskCommand::AccountTools},
    {"SubTool2_NewDir", DiskCommand::NewFolder},
    {"SubTool2_Del", DiskCommand::Delete},
    {"ZibListPopupReUpload", DiskCommand::Reupload},
    {"SubTool2_About", DiskCommand::Properties},
};

// The session and model calls take file names in the encoding that Qt uses for local files; Holds
// turns such a name back with the matching decodeName.
std::string LocalName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// An empty held name means that no file is held, so the paths are not compared then. SaveDisk and
// OpenDiskFile ask this first and take no second lock on a file this window already holds.
bool Holds(const std::string& held, const QString& path) {
    return !held.empty() && SameFile(path, QFile::decodeName(held.c_str()));
}

}  // namespace

// The commands open their dialogs only when the level allows them, whatever enabled the
// control that asked.
void TMainForm::ConnectDiskCommands() {
    // The right is tested when the action fires, not when it is connected, because the level can
    // change in between. run is moved into the connected lambda and so outlives this helper. An
    // action is found by its object name, which must match the name given here.
    auto command = [this](const char* name, DiskCommand right, std::function<void()> run) {
        connect(findChild<QAction*>(QLatin1String(name)), &QAction::triggered, this,
                [this, right, run = std::move(run)] {
                    if (Allows(disk_, right)) run();
                });
    };
    command("Log", DiskCommand::LogIn, [this] { forms_->LogIn->exec(); });
    command("MainMenuNewZibDisk", DiskCommand::NewDisk, [this] { forms_->NewZibDiskForm->exec(); });
    command("MainMenuLoadZibDisk", DiskCommand::OpenDisk, [this] { OpenDisk(); });
    command("MainMenuRecover", DiskCommand::OpenDisk, [this] { RecoverDisk(); });
    command("MainMenuSaveZibDisk", DiskCommand::Save, [this] { SaveDisk(); });
    command("MainMenuCutSaveZibDisk", DiskCommand::DistributionCopy,
            [this] { forms_->SaveAs->exec(); });
    command("MainMenuSet", DiskCommand::Settings, [this] { forms_->ZibDiskAbout->exec(); });
    command("MainMenuServerEdit", DiskCommand::AccountTools, [this] { forms_->ZibEdit->exec(); });
    command("MainMenuServerCheck", DiskCommand::AccountTools, [this] { forms_->ZibCheck->exec(); });
    command("N7", DiskCommand::AccountTools, [this] { forms_->ZibCleaner->exec(); });
}

// The parts that need no dialog: the recent disks, the tree pop-up's rights, the title.
void TMainForm::BuildDiskCommands() {
    recentMenu_ = new QMenu(QStringLiteral("최근 디스크(&E)"), this);
    recentMenu_->setObjectName(QStringLiteral("MainMenuRecent"));
    // kRights looks its controls up as QAction, and the entry a submenu shows in its parent menu
    // is its menuAction: without this name ApplyRights would not find it.
    recentMenu_->menuAction()->setObjectName(QStringLiteral("MainMenuRecent"));
    auto* diskMenu = menuBar()->findChild<QMenu*>(QStringLiteral("MainMenuZibDisk"));
    diskMenu->insertMenu(findChild<QAction*>(QStringLiteral("MainMenuSaveZibDisk")), recentMenu_);
    connect(recentMenu_, &QMenu::aboutToShow, this, &TMainForm::FillRecentMenu);
    connect(zibTreePopupMenu_, &QMenu::aboutToShow, this, &TMainForm::ZibTreePopupMenuPopup);
    // forms_ is read at each trigger, so a click does nothing while it is null.
    connect(findChild<QAction*>(QStringLiteral("ZibTreePopupAbout")), &QAction::triggered, this,
            [this] {
                if (forms_) TreeAbout(*browser_, disk_, *forms_);
            });
    titleTimer_ = new QTimer(this);
    connect(titleTimer_, &QTimer::timeout, this, &TMainForm::UpdateTitle);
    connect(titleTimer_, &QTimer::timeout, this, &TMainForm::ShowEndedUploads);
    // IsModified compares revisions and is not told of changes, so the title is checked once a
    // second and a new change shows its star within about that time.
    titleTimer_->start(1000);
}

void TMainForm::FillRecentMenu() {
    recentMenu_->clear();
    for (const QString& path : RecentDiskFiles()) {
        // A single & in a menu text marks a shortcut letter: "a&b.TSD" would show without its &,
        // while "a&&b.TSD" shows it. The lambda below keeps the path as it was.
        QAction* item = recentMenu_->addAction(QString(path).replace(u'&', QStringLiteral("&&")));
        connect(item, &QAction::triggered, this, [this, path] {
            if (Allows(disk_, DiskCommand::OpenDisk)) OpenDisk(path);
        });
    }
}

void TMainForm::ZibTreePopupMenuPopup() {
    // The right depends on the node: TreeAboutCommand names the command that the current node's
    // properties need.
    zibTreePopupMenu_->findChild<QAction*>(QStringLiteral("ZibTreePopupAbout"))
        ->setEnabled(Allows(disk_, TreeAboutCommand(browser_->CurrentNode())));
    // Draining is for the account node itself; a server folder below it has another kind and
    // leaves the entry disabled.
    zibTreePopupMenu_->findChild<QAction*>(QStringLiteral("ZibTreePopupDrain"))
        ->setEnabled(DiskBrowser::KindOf(browser_->CurrentNode()) == NodeKind::Account &&
                     Allows(disk_, DiskCommand::AccountTools));
}

void TMainForm::ApplyRights() {
    for (const auto& [name, command] : kRights)
        findChild<QAction*>(QLatin1String(name))->setEnabled(Allows(disk_, command));
    const bool browse = Allows(disk_, DiskCommand::BrowseDisk);
    zibTree_->setEnabled(browse);
    zibList_->setEnabled(browse);
    // With the top node selected, the current node is not one of the account nodes that
    // DropAccountNodes removes below.
    SelectTopNode();
    SetStatus(0, QString::fromStdString(LevelName(disk_.Permission)));
    browser_->TopNode()->setExpanded(true);
    browser_->DropAccountNodes();
}

// Changes the level alone; the controls follow when ApplyRights is called. In a read-only session
// a level above Read is cut to Read, while a lower one stays as it is.
void TMainForm::SetLevel(int32_t level) {
    auto lock = disk_.Lock();
    disk_.Permission = session_.ReadOnly() ? std::min(level, int32_t{Read}) : level;
}

// The cheap test, fit for the title timer: a change that was later undone still counts, since the
// revision has moved on. DiffersFromItsFile compares contents instead and is used before the disk
// is let go.
bool TMainForm::IsModified() const {
    return sideFileChanged_ || saved_.NeverSaved() || disk_.Revision() != saved_.Revision;
}

// Also catches a change of a record's field that was not announced with Touch.
bool TMainForm::DiffersFromItsFile() const {
    if (sideFileChanged_ || saved_.NeverSaved()) return true;
    // A disk opened for writing has no hash stored, so its file is read and hashed here, when the
    // answer is needed. After a save or a read-only opening, the hash taken at that time is used.
    return disk_.FileImageSha256() != (saved_.InItsFile ? ImageHashOfItsFile() : saved_.ImageHash);
}

// Of the disk as its file holds it now: while this window holds its lock, nothing else writes
// it. Empty when it cannot be read.
std::string TMainForm::ImageHashOfItsFile() const {
    try {
        // A separate disk object takes the file's contents, so the open disk is not touched by the
        // comparison.
        ZIBDISK file;
        file.Load(LocalName(diskFileName_));
        return file.FileImageSha256();
    } catch (const DiskFileError&) {
        // The empty hash does not match that of the open disk, so an unreadable file makes the
        // disk count as changed and the user is asked about saving.
        return {};
    }
}

SavedDisk TMainForm::DiskAsItStands() const {
    // One lock spans both values, so the revision and the hash describe the same state of the
    // disk.
    auto lock = disk_.Lock();
    return {disk_.Revision(), disk_.FileImageSha256()};
}

// The flag alone makes both IsModified and DiffersFromItsFile true, whatever the revision and the
// image hash say. It stays set until MarkSaved or StartNewDisk clears it.
void TMainForm::SideFileChanged() {
    sideFileChanged_ = true;
    session_.Unsaved.Write();
    UpdateTitle();
}

// The rows an upload added show no size until its records are whole: once an upload ends
// (or every one has, however quickly), the disk folder shown is listed again, unless a caption
// is being edited there.
void TMainForm::ShowEndedUploads() {
    size_t uploads = 0;
    for (const auto& job : session_.Transfers().Running())
        uploads += std::holds_alternative<FileUpload>(job->Request()) ||
                   std::holds_alternative<FilesUpload>(job->Request()) ||
                   std::holds_alternative<FolderUpload>(job->Request());
    // Going from 2 running uploads to 1 counts as an end. If both counts are 0, the first test is
    // false, and uploadRowsShown_ still brings the listing that shows the finished rows.
    const bool ended = uploads < runningUploads_ || (uploadRowsShown_ && uploads == 0);
    runningUploads_ = uploads;
    // Leaving here keeps uploadRowsShown_ as it is: if it was set while a caption was being
    // edited, a later tick with no uploads running lists the folder again.
    if (!ended || !InDiskBranch() || zibList_->Editing()) return;
    uploadRowsShown_ = uploads > 0;
    RefreshList();
}

void TMainForm::UpdateTitle() {
    const bool modified = IsModified();
    QString title = kTitle;
    if (!diskFileName_.isEmpty()) title += "   -   " + QFileInfo(diskFileName_).fileName();
    if (session_.ReadOnly()) title += QStringLiteral(" (읽기전용)");
    if (modified) title += " *";
    // This runs every second, so the window is given a title only when the text differs.
    if (windowTitle() != title) setWindowTitle(title);
}

// Serves opening as well as saving. The caller passes the state it captured, not the present one,
// so that changes made since then still show as unsaved. The fields are set before UpdateTitle,
// which reads them.
void TMainForm::MarkSaved(const QString& path, SavedDisk saved) {
    diskFileName_ = path;
    saved_ = std::move(saved);
    sideFileChanged_ = false;
    RememberDiskFile(path);
    UpdateTitle();
}

bool TMainForm::SaveDisk() {
    // A read-only session starts with no path, so the user must choose a file; the dialog still
    // gets diskFileName_ to open in its folder.
    QString path = session_.ReadOnly() ? QString() : diskFileName_;
    std::unique_ptr<DiskFileLock> lock;
    if (path.isEmpty()) {
        path = AskDiskFileToSave(prompter_, diskFileName_);
        if (path.isEmpty()) return false;
        if (!Holds(session_.HeldFile(), path)) {
            lock = session_.LockFor(LocalName(path));
            // A lock that failed with an error is told apart from one that another window has: the
            // first shows the reason, the second says that the file is in use.
            if (!lock->Failure().empty()) {
                prompter_.Warning(QStringLiteral("디스크를 저장하지 못했습니다.\n") + path + ": " +
                                  QString::fromLocal8Bit(lock->Failure().c_str()));
                return false;
            }
            if (!lock->Locked()) {
                prompter_.Warning(QStringLiteral("다른 창에서 사용중인 디스크파일입니다.\n") +
                                  path);
                return false;
            }
        }
    }
    SavedDisk saved = DiskAsItStands();  // before: a change made meanwhile stays unsaved
    try {
        // The lock is null when the path is the file already held. On failure saved_ and
        // diskFileName_ keep their values, so the disk goes on counting as changed.
        session_.Save(LocalName(path), std::move(lock), true);
    } catch (const DiskFileError& e) {
        prompter_.Warning(QStringLiteral("디스크를 저장하지 못했습니다.\n") +
                          QString::fromUtf8(e.what()));
        return false;
    }
    MarkSaved(path, std::move(saved));
    try {
        // The disk is already in its file here, so a failure to start the recovery copy is shown
        // in the panel and does not turn the save into a failure.
        recoveryPanel_->Started(session_.CopySaved(LocalName(path)));
    } catch (const RecoveryError& e) {
        recoveryPanel_->Failed(e);
    }
    return true;
}

void TMainForm::CancelTransfers() {
    repairForm_->CancelRun();
    // Both waits run inside this call under a message that cannot be cancelled: the transfers'
    // first, then the repair's, which was told to stop above. The function given by WaitForEnd is
    // made before the call starts.
    RunServerCall(
        this, QStringLiteral("전송중인 작업을 취소하고 있습니다..."),
        [manager = &session_.Transfers(), repairEnded = repairForm_->WaitForEnd()] {
            manager->CancelAllAndWait();
            repairEnded();
        },
        WaitKind::Uncancellable);
    repairForm_->CancelAndWait();  // its worker ended: this lets its files go
    transferList_->Paint();
    // The rows are gathered before any is removed, since removing them during the walk would shift
    // the indexes.
    std::vector<QTreeWidgetItem*> rows;
    for (int row = 0; row < transmitAbout_->topLevelItemCount(); ++row)
        rows.push_back(transmitAbout_->topLevelItem(row));
    transferList_->Remove(rows);
}

// True means that the caller may close or replace the disk. With mayCancel false, running
// transfers are cancelled without a question, the cancel button is missing, and a save that fails
// does not hold the disk back.
bool TMainForm::LetDiskGo(bool mayCancel) {
    if (session_.Transfers().Count() > 0 || repairForm_->Running()) {
        if (mayCancel &&
            !prompter_.Question(QStringLiteral("경고"),
                                QStringLiteral("전송중인 작업이 있습니다.\n모든 작업을 취소하고 "
                                               "계속할까요?")))
            return false;
        CancelTransfers();
    }
    // Compared after the transfers have ended, so that what they still changed in the records is
    // seen.
    if (!DiffersFromItsFile()) {
        session_.Unsaved.Discard();
        return true;
    }
    QStringList buttons = {QStringLiteral("저장"), QStringLiteral("저장안함")};
    if (mayCancel) buttons << QStringLiteral("취소");
    // The answer is the button's index: 0 saves, 1 drops the changes, and anything else keeps the
    // disk open.
    const int answer = prompter_.Choose(
        QStringLiteral("경고"), QStringLiteral("디스크가 바뀌었습니다. 저장할까요?"), buttons);
    if (answer == 1) {
        session_.Unsaved.Discard();  // dropped by choice
        return true;
    }
    if (answer != 0) return false;
    return SaveDisk() || !mayCancel;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the window open. The session is closed only after this,
    // because SaveDisk may still need the file it holds.
    if (!LetDiskGo(true)) return event->ignore();
    session_.Close();
    if (splittersPlaced_) SaveLayout();  // only a window that was shown has a layout
    QMainWindow::closeEvent(event);
}

// Only ended rows go: LetDiskGo asked about running jobs and cancelled them before.
void TMainForm::ForgetEarlierDisk() {
    TransmitClearFinished();
    serverListing_.clear();
    editMode_ = NoEdit;
}

void TMainForm::ResetDisk() {
    ForgetSentRequests(true);  // a disk is replaced with no record held
    disk_.Initialize();
    SelectTopNode();
    // SetLevel consults session_.ReadOnly(); StartNewDisk has closed the session by then.
    // ApplyRights comes last, as it reads the level set here.
    SetLevel(Admin);
    disk_.Kind = NormalDisk;
    ApplyRights();
}

bool TMainForm::StartNewDisk(bool mayCancel) {
    // These two steps come before the question, so they have taken effect even when the user
    // cancels and the old disk stays.
    SelectTopNode();
    DisconnectInBackground(browseFtp_);
    if (!LetDiskGo(mayCancel)) return false;
    session_.Close();
    ResetDisk();
    // The fields are copied after ResetDisk, whose Initialize would otherwise overwrite them.
    const TNewZibDiskForm& fields = *forms_->NewZibDiskForm;
    disk_.Label = fields.Label->text().toStdString();
    disk_.MasterPassword = fields.MasterPassword->text().toStdString();
    disk_.About = EditedMemo(fields.About->toPlainText(), {});
    // With no file name, the next SaveDisk asks for one.
    diskFileName_.clear();
    saved_ = {};
    sideFileChanged_ = false;
    ForgetEarlierDisk();
    BuildDiskTree();
    UpdateTitle();
    return true;
}

void TMainForm::OpenDisk() {
    const QString path = AskDiskFileToOpen(prompter_, diskFileName_);
    if (!path.isEmpty()) OpenDisk(path);
}

void TMainForm::OpenDisk(const QString& path) {
    // The open disk is settled first; a refusal leaves it open and the chosen file unread.
    if (LetDiskGo(true)) OpenDiskFile(path);
}

// The open disk is left alone until the final OpenDisk, which asks about its transfers and
// changes. Cancelling there leaves the recovered files in place, just not opened.
void TMainForm::RecoverDisk() {
    TRecoverForm form(this);
    if (form.exec() != QDialog::Accepted) return;
    const QString path = AskDiskFileToSave(prompter_, diskFileName_);
    if (path.isEmpty()) return;
    ZIB account;
    account.Host = form.Host->text().toStdString();
    account.User = form.User->text().toStdString();
    account.Password = form.Password->text().toStdString();
    const std::string passphrase = form.Passphrase->text().toStdString();
    // Declared outside the try block because the message after it shows the map's generation and
    // time.
    std::optional<MapFiles> map;
    try {
        map = CallServer<MapFiles>(this, QStringLiteral("디스크의 사본을 가져오는 중"),
                                   [account, passphrase, target = LocalName(path)] {
                                       return RecoverNewest(account, passphrase, target);
                                   });
        if (!map) return;  // cancelled: nothing is written
        // Writing starts once RecoverNewest has returned its result, so a fetch that throws leaves
        // through the handler before this step.
        WriteRecoveredFiles(*map, LocalName(path));
    } catch (const RecoveryError& e) {
        prompter_.Warning(QStringLiteral("디스크를 복구하지 못했습니다.\n") + ShowText(e.what()));
        return;
    }
    prompter_.Information(QStringLiteral("정보"),
                          QStringLiteral("디스크를 복구했습니다: %1세대, %2")
                              .arg(map->Generation)
                              .arg(QString::fromStdString(CopyTimeText(map->Time))));
    OpenDisk(path);
}

bool TMainForm::OpenDiskFile(const QString& path) {
    std::unique_ptr<DiskFileLock> lock;
    if (!Holds(session_.HeldFile(), path)) {
        lock = session_.LockFor(LocalName(path));
        // When another window has the lock, the user may go on read-only; declining ends the
        // opening before the present disk is touched.
        if (!lock->Locked() &&
            !prompter_.Question(QStringLiteral("경고"),
                                QStringLiteral("다른 창에서 사용중인 디스크파일입니다.\n읽기전용"
                                               "으로 열까요?")))
            return false;
    }
    // No lock object means that this window already holds the file, which counts as writable.
    const bool writable = !lock || lock->Locked();
    // Passed to Load, which asks it about a damaged side file. When Load then returns false, the
    // opening ends with no further warning.
    auto goOnWithoutSideFile = [&](const std::string& damage) {
        return prompter_.Question(
            QStringLiteral("경고"),
            QStringLiteral("디스크의 부속 파일(%1)이 손상되었습니다 (%2).\n조각의 "
                           "해시와 4GB 이상의 크기 없이 열까요?")
                .arg(QString::fromStdString(SideFilePath(LocalName(path))), ShowText(damage)));
    };
    // Captured from the file's own contents, before left-behind changes may be loaded over them,
    // so those changes are still compared with what the file holds.
    SavedDisk saved;
    // A disk is replaced with no record held: failed rows of this one are not sent again.
    ForgetSentRequests(true);
    try {
        if (!disk_.Load(LocalName(path), goOnWithoutSideFile)) return false;
        // A file opened read-only may be saved meanwhile by the window that holds it.
        saved = writable ? SavedDisk{disk_.Revision(), {}, true} : DiskAsItStands();
        // What a crash of a window left unsaved, pieces stored on the servers among it.
        std::error_code ignored;
        // Skipped in a read-only opening, where the window holding the file may still be using
        // these changes. Declining them deletes their file; the error code keeps a failed removal
        // from throwing.
        if (writable && UnsavedChanges::LeftBehind(LocalName(path))) {
            if (prompter_.Question(QStringLiteral("경고"),
                                   QStringLiteral("저장되지 않은 변경 내용이 남아 있습니다.\n"
                                                  "그 내용으로 열까요?")))
                disk_.Load(UnsavedChanges::PathOf(LocalName(path)));
            else
                std::filesystem::remove(UnsavedChanges::PathOf(LocalName(path)), ignored);
        }
    } catch (const DiskFileError& e) {
        prompter_.Warning(ReasonText(e.what()));
        return false;
    }
    // Reached only after a successful load. On the returns above, a newly taken lock goes with its
    // unique_ptr and the session is not told of the file.
    session_.Opened(LocalName(path), std::move(lock));
    OpenDiskKey();
    DisconnectInBackground(browseFtp_);  // the accounts were replaced
    MarkSaved(path, std::move(saved));
    ForgetEarlierDisk();
    BuildDiskTree();
    const OpeningLevel opening = LevelOnOpening(disk_);
    // Set after session_.Opened, since SetLevel cuts the level when the session is read-only. The
    // login may change it again, so ApplyRights follows the dialog.
    SetLevel(opening.Level);
    if (opening.NeedsLogin && forms_) forms_->LogIn->exec();
    ApplyRights();
    return true;
}

void TMainForm::OpenDiskKey() {
    StoredSealKey stored;
    {
        // The key is copied under a short lock, so the disk is not locked while the user types a
        // passphrase.
        auto lock = disk_.Lock();
        stored = disk_.SealKey;
    }
    SecretBytes key;
    if (stored.Set()) {
        const SecretBytes passphrase(
            stored.Wrapped() ? prompter_
                                   .Secret(QStringLiteral("봉인"),
                                           QStringLiteral("디스크 열쇠의 암호를 넣으십시오"))
                                   .toStdString()
                             : std::string());
        try {
            key = OpenSealKey(stored, passphrase.View());
        } catch (const SealError&) {
            prompter_.Warning(QStringLiteral(
                "디스크 열쇠의 암호가 틀렸습니다.\n봉인된 파일은 올리거나 받을 수 없습니다."));
        }
    }
    // Runs in every case: with no stored key or a wrong passphrase an empty key replaces the one
    // set for the earlier disk.
    TransmitManager().SetSealKey(std::move(key));
}

}  // namespace tessra
