// The window's editing commands: new folders and renames through the list's in-place
// editing, deleting, and re-uploading, on the disk's records or on the server folder shown.

#include <QFile>
#include <QMenu>
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "model/access.h"
#include "storage/piece_names.h"
#include "storage/pieces.h"
#include "ui/disk_files.h"
#include "ui/main_form.h"
#include "ui/prompter.h"
#include "ui/server_call.h"
#include "ui/text.h"
#include "ui/zib_list.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

QString NowText() {
    return ShowText(TDateTime::Now().DisplayText());
}

// Anything but Taken reads as an unusable name, so a caller must not come here with Ok.
QString RefusalText(NameCheck check, const std::string& name) {
    return ShowText(name) + (check == NameCheck::Taken
                                 ? QStringLiteral(": 이미 있는 이름입니다.")
                                 : QStringLiteral(": 쓸 수 없는 이름입니다."));
}

}  // namespace

bool TMainForm::InDiskBranch() const {
    return DiskBrowser::InDiskBranch(browser_->CurrentNode());
}

bool TMainForm::InServerBranch() const {
    return DiskBrowser::InServerBranch(browser_->CurrentNode());
}

void TMainForm::RefuseStale() {
    prompter_.Information(QStringLiteral("정보"), QStringLiteral("재갱신 해주세요"));
}

void TMainForm::WarnInUse(const std::string& name) {
    prompter_.Warning(ShowText(name) + QStringLiteral(": 다른 작업이 쓰고 있습니다."));
}

bool TMainForm::NameAccepted(const DIRECTORY& folder, const std::string& name, const void* self) {
    const NameCheck check = CheckName(disk_, folder, name, self);
    if (check != NameCheck::Ok) prompter_.Warning(RefusalText(check, name));
    return check == NameCheck::Ok;
}

// False only when a job uses the file, which is also warned of here. A call that ended without an
// answer compares unequal to InUse and so gives true.
bool TMainForm::DeleteDiskFile(const std::string& name, DIRECTORY* folder) {
    const std::optional<Removal> removal =
        CallServer<Removal>(this, QStringLiteral("조각을 지우는 중"),
                            [&disk = disk_, name, folder, keep = KeepRemoval()] {
                                return DeleteUniteFile(disk, name, folder, keep);
                            });
    if (removal == Removal::InUse) WarnInUse(name);
    return removal != Removal::InUse;
}

// Runs change against the account and folder of the tree's current node. False stands for two
// outcomes: the call gave no answer, which passes silently here, or the server refused, which is
// warned of with the reason from the FTP status.
bool TMainForm::InServerFolder(
    const QString& doing, std::function<bool(ServerBrowser&, const std::string& path)> change) {
    ZIB account;
    {
        auto lock = disk_.Lock();
        if (ZIB* found = browser_->AccountOf(browser_->CurrentNode())) account = *found;
    }
    const std::string path = browser_->ServerPathOf(browser_->CurrentNode());
    const std::optional<bool> done = CallServer<bool>(
        this, doing, browseFtp_, account,
        [path, change = std::move(change)](ServerBrowser& server) { return change(server, path); });
    if (!done) return false;
    if (!*done) prompter_.Warning(ReasonText(browseFtp_->Status()));
    return *done;
}

// The removal outlasts a crash before the disk is saved: the disk file would still name the
// pieces about to go. Where the folder takes no file, the deletion goes on as it always did.
RecordRemoval TMainForm::KeepRemoval() {
    // Nothing is written here: the function is handed to the deletion, to run as part of it. It
    // holds this, so the form must outlive the deletion.
    return [this] {
        try {
            session_.Unsaved.Write();
        } catch (const DiskFileError&) {
        }
    };
}

// Pieces lie in the piece folder of their account.
bool TMainForm::PieceLossAccepted(const std::vector<std::string>& names) {
    // True when there is nothing to ask or each question was answered yes. Callers ask before the
    // server is touched, because a renamed or deleted piece can no longer be found under the name
    // the disk has for it.
    const ZIB* account = browser_->AccountOf(browser_->CurrentNode());
    if (!account) return true;
    ZIB copy;
    {
        auto lock = disk_.Lock();
        copy = *account;
    }
    const std::string shown = browser_->ServerPathOf(browser_->CurrentNode());
    // Both spellings count: for a piece folder "/p" the shown path may be "/p" or "/p/". In
    // another folder an equal name is no piece.
    if (shown != copy.PieceFolder() && shown != copy.PieceFolder() + "/") return true;
    const DiskPieceNames diskPieces(disk_, copy);
    std::vector<std::string> pieces;
    std::copy_if(names.begin(), names.end(), std::back_inserter(pieces),
                 [&diskPieces](const std::string& name) { return diskPieces.Contains(name); });
    for (const std::string& piece : pieces)
        if (!prompter_.Question(
                QStringLiteral("경고"),
                ShowText(piece) + QStringLiteral("은(는) 이 디스크의 조각입니다. 계속하면 "
                                                 "디스크는 그 조각을 잃습니다. 계속할까요?")))
            return false;
    return true;
}

// Counts up from 1 until no row of the shown list has the name, so gaps are filled first: beside
// base1 and base3 the result is base2. It looks at the rows alone, not at the disk or server.
std::string TMainForm::NewFolderName(const std::string& base) const {
    for (int number = 1;; ++number) {
        const std::string name = base + std::to_string(number);
        bool shown = false;
        for (int row = 0; row < zibList_->RowCount() && !shown; ++row)
            shown = zibList_->RawName(row) == name;
        if (!shown) return name;
    }
}

// New folders and renames.

void TMainForm::NewDir() {
    // Adds a nameless row and opens it for typing; the folder is made later, in ZibListEdited.
    // editMode_ has to be set before StartEdit, since it tells ZibListEdited which kind of edit
    // has ended.
    if (!Allows(disk_, DiskCommand::NewFolder)) return;
    if (InDiskBranch())
        editMode_ = DiskFolderNew;
    else if (InServerBranch())
        editMode_ = ServerFolderNew;
    else
        return;
    zibList_->StartEdit(zibList_->AddRow(
        editMode_ == DiskFolderNew ? RowKind::DiskFolder : RowKind::ServerFolder, "", {}));
}

void TMainForm::Rename() {
    if (!Allows(disk_, DiskCommand::Rename)) return;
    const std::vector<int> rows = zibList_->SelectedRowNumbers();
    if (rows.empty()) return;
    const int row = rows.front();
    if (InDiskBranch())
        editMode_ = browser_->IsFolderRow(row) ? DiskFolderRename : DiskFileRename;
    else if (InServerBranch())
        editMode_ = ServerEntryRename;
    else
        return;
    zibList_->StartEdit(row);
}

void TMainForm::ZibListEdited(int row, const QString& text) {
    const std::string typed = text.toStdString();
    const int32_t mode = editMode_;
    // Cleared before the work starts, because the handlers below can open warnings and wait for
    // servers. An edit reported meanwhile finds NoEdit, falls to default and changes nothing.
    editMode_ = NoEdit;
    switch (mode) {
        case DiskFolderNew:
            return MakeDiskFolder(row, typed);
        case ServerFolderNew:
            return MakeServerFolder(row, typed);
        case DiskFolderRename:
        case DiskFileRename:
            return RenameDiskEntry(row, typed);
        case ServerEntryRename:
            return RenameServerEntry(row, typed);
        default:
            return;
    }
}

// An empty, taken or unusable name gives the folder the next free "새폴더" name.
void TMainForm::MakeDiskFolder(int row, const std::string& typed) {
    {
        // One lock covers the name check and the creation, so no other thread that keeps to the
        // lock can take the name in between or move Current to another folder.
        auto lock = disk_.Lock();
        const std::string name = CheckName(disk_, *disk_.Current, typed) == NameCheck::Ok
                                     ? typed
                                     : NewFolderName("새폴더");
        disk_.NewDirectory(name, disk_.Current);
        browser_->RebuildCurrentNode();
        zibList_->SetName(row, name);
    }
    zibList_->SetImageIndex(row, 1);
    zibList_->SetTexts(
        row, {QString(), QString::fromUtf8(kDiskFolderKind), NowText(), NowText(), QString()});
    ApplyFileTypes();
}

// A folder the server refuses gets no row.
void TMainForm::MakeServerFolder(int row, const std::string& typed) {
    bool shown = false;
    for (int other = 0; other < zibList_->RowCount() && !shown; ++other)
        shown = other != row && zibList_->RawName(other) == typed;
    // A typed name that is unusable or already in the list is replaced without a warning: typing
    // "docs" beside an existing "docs" makes "NewDir1", or the next free number.
    const std::string name = IsUsableName(typed) && !shown ? typed : NewFolderName("NewDir");
    if (!InServerFolder(QStringLiteral("폴더를 만드는 중"),
                        [name](ServerBrowser& server, const std::string& in) {
                            return server.MakeFolder(in, name);
                        })) {
        // The row was added before the server was asked, so it is taken back on failure; the tree
        // gets its node only after success.
        zibList_->RemoveRow(row);
        return;
    }
    zibList_->SetName(row, name);
    zibList_->SetImageIndex(row, 1);
    zibList_->SetTexts(
        row, {QString(), QString::fromUtf8(kServerFolderKind), NowText(), QString(), QString()});
    browser_->AddFolderNode(name);
    ApplyFileTypes();
}

void TMainForm::RenameDiskEntry(int row, const std::string& typed) {
    const std::string old = zibList_->RawName(row);
    // Unchanged text is compared with the raw name and with its shown form. Where the two differ,
    // the editor gives back the shown form, and without the second test closing it untouched would
    // overwrite the stored name.
    if (typed == old || typed == ShowText(old).toStdString()) return;
    const DiskEntry entry = browser_->EntryOfRow(row);
    if (!entry) return RefuseStale();
    {
        auto lock = disk_.Lock();
        const void* self = entry.File ? static_cast<const void*>(entry.File) : entry.Folder;
        const NameCheck check = CheckName(disk_, *disk_.Current, typed, self);
        if (check != NameCheck::Ok) {
            // Released before the warning opens, as the lock would otherwise be held for as long
            // as the user leaves the box standing and would stall the jobs that need the disk.
            lock.unlock();
            return prompter_.Warning(RefusalText(check, typed));
        }
        if (entry.File) {
            entry.File->Name = typed;
            entry.File->ChangeDate = TDateTime::Now();
        } else {
            entry.Folder->Name = typed;
        }
        disk_.Touch();
    }
    zibList_->SetName(row, typed);
    if (entry.Folder) {
        // The node still has the old name at this point, so it is searched by old and then
        // renamed. Only folders are looked for in the tree.
        if (QTreeWidgetItem* node = DiskBrowser::ChildNamed(browser_->CurrentNode(), old))
            return DiskBrowser::RenameNode(*node, typed);
    }
    ApplyFileTypes();
}

void TMainForm::RenameServerEntry(int row, const std::string& typed) {
    const std::string old = zibList_->RawName(row);
    if (typed == old) return;
    bool shown = false;
    // All rows are searched, the edited one too: its raw name is old, which typed is known to
    // differ from, so it cannot match itself.
    for (int other = 0; other < zibList_->RowCount() && !shown; ++other)
        shown = zibList_->RawName(other) == typed;
    if (!IsUsableName(typed) || shown)
        return prompter_.Warning(RefusalText(shown ? NameCheck::Taken : NameCheck::Invalid, typed));
    // Asked before the server call: once a piece is renamed there, the disk's record no longer
    // leads to it.
    if (!PieceLossAccepted({old})) return;
    if (!InServerFolder(QStringLiteral("이름을 바꾸는 중"),
                        [old, typed](ServerBrowser& server, const std::string& in) {
                            return server.Rename(in, old, typed);
                        }))
        return;
    zibList_->SetName(row, typed);
    if (browser_->IsFolderRow(row)) {
        if (QTreeWidgetItem* node = DiskBrowser::ChildNamed(browser_->CurrentNode(), old))
            return DiskBrowser::RenameNode(*node, typed);
    }
    ApplyFileTypes();
}

// Deleting.

void TMainForm::Delete() {
    if (!Allows(disk_, DiskCommand::Delete)) return;
    const std::vector<int> rows = zibList_->SelectedRowNumbers();
    if (rows.empty()) return;
    SetStatus(1, QStringLiteral("파일삭제중"));
    if (InDiskBranch())
        DeleteOnDisk(rows);
    else if (InServerBranch())
        DeleteOnServer(rows);
    SetStatus(1, QString());
}

// Entries a job uses stay, with a warning before the question; after it the others go with
// their pieces.
void TMainForm::DeleteOnDisk(const std::vector<int>& rows) {
    std::vector<std::pair<std::string, DiskEntry>> entries;
    for (int row : rows) {
        const DiskEntry entry = browser_->EntryOfRow(row);
        if (!entry) {
            RefuseStale();
            break;
        }
        if (entry.File ? disk_.IsHeld(entry.File) : disk_.InUse(entry.Folder))
            WarnInUse(zibList_->RawName(row));
        else
            entries.emplace_back(zibList_->RawName(row), entry);
    }
    // The disk file is the only map of the pieces: once it forgets them they are gone.
    if (entries.empty() ||
        !prompter_.Question(QStringLiteral("경고"),
                            QStringLiteral("선택한 항목을 디스크에서 지웁니다. 그 조각들은 "
                                           "서버에서 영구히 지워집니다. 계속하시겠습니까?")))
        return;
    DIRECTORY* folder;
    {
        // Read once before the first deletion, so every file is removed from the folder shown now,
        // even if Current changes while a server call is waited for.
        auto lock = disk_.Lock();
        folder = disk_.Current;
    }
    for (const auto& [name, entry] : entries) {
        if (entry.File) {
            DeleteDiskFile(name, folder);
            continue;
        }
        const std::optional<Removal> removal =
            CallServer<Removal>(this, QStringLiteral("조각을 지우는 중"),
                                [&disk = disk_, folder = entry.Folder, keep = KeepRemoval()] {
                                    return DeleteDirectory(disk, folder, keep);
                                });
        // Possible in spite of the test above, since a job may have taken the folder while the
        // question or an earlier deletion ran.
        if (removal == Removal::InUse) WarnInUse(name);
    }
    RefreshList();
}

void TMainForm::DeleteOnServer(const std::vector<int>& rows) {
    std::vector<std::pair<std::string, bool>> entries;
    std::vector<std::string> names;
    for (int row : rows) {
        // The flag marks a folder. With 5 rows of which 2 are folders, the question below names 3
        // files and 2 folders.
        entries.emplace_back(zibList_->RawName(row), browser_->IsFolderRow(row));
        names.push_back(entries.back().first);
    }
    const auto folders = std::count_if(entries.begin(), entries.end(),
                                       [](const auto& entry) { return entry.second; });
    // As the disk does: nothing on a server goes unasked, a folder with all it holds.
    if (entries.empty() ||
        !prompter_.Question(QStringLiteral("경고"),
                            QStringLiteral("서버에서 파일 %1개와 폴더 %2개(그 안의 모든 항목과 "
                                           "함께)를 영구히 지웁니다. 계속하시겠습니까?")
                                .arg(static_cast<qsizetype>(entries.size()) - folders)
                                .arg(folders)))
        return;
    // A second question, for entries that are pieces of this disk. One no leaves the whole
    // selection on the server, not just that piece.
    if (!PieceLossAccepted(names)) return;
    InServerFolder(QStringLiteral("서버에서 지우는 중"),
                   [entries](ServerBrowser& server, const std::string& in) {
                       return server.Delete(in, entries);
                   });
    RefreshList();
}

// Re-upload.

void TMainForm::ReUpload() {
    if (!Allows(disk_, DiskCommand::Reupload) || !InDiskBranch()) return;
    // Folder rows are passed over. A false from ReUploadRow ends the command for the remaining
    // rows, while a file in use gives true and is merely skipped.
    for (int row : zibList_->SelectedRowNumbers())
        if (!browser_->IsFolderRow(row) && !ReUploadRow(row)) return;
}

// Continues an unfinished upload only from its unchanged source; otherwise, and for a
// finished file, stores the source whole as a successor that replaces the file once stored,
// after asking. The source the disk file names is shown before it is read: a disk file may
// come from someone else. False when the command is to end.
bool TMainForm::ReUploadRow(int row) {
    const std::string name = zibList_->RawName(row);
    const DiskEntry entry = browser_->EntryOfRow(row);
    if (!entry) {
        RefuseStale();
        return false;
    }
    UNITEFILE* file = entry.File;
    int64_t size;
    TDateTime made;
    bool finished;
    std::string source;
    {
        // All that the decision needs is copied out under the lock, which is then free while the
        // prompts are open and the source is read.
        auto lock = disk_.Lock();
        if (disk_.IsHeld(file)) {
            lock.unlock();
            WarnInUse(name);
            return true;
        }
        size = file->Size;
        made = file->MakeDate;
        // Measured against the stored size; the original size is kept apart for comparing with the
        // source. With 1000 bytes to store, 600 uploaded is unfinished.
        finished = disk_.UploadedSize(file) >= file->StoredSize();
        source = file->SourceFile;
    }
    std::error_code ec;
    // The overload with an error code does not throw, so an unreadable path counts as missing and
    // the user is asked for a file. An empty pick ends the command.
    if (!fs::is_regular_file(source, ec)) {
        source = QFile::encodeName(AskLocalFile(prompter_, diskFileName_)).toStdString();
        if (source.empty()) return false;
    } else if (!prompter_.Question(QStringLiteral("재업로드"),
                                   QStringLiteral("원본파일 '%1'을(를) 읽어 올립니다. "
                                                  "계속하시겠습니까?")
                                       .arg(ShowText(source)))) {
        return false;
    }
    // SourceChange gets the recorded size and date and is empty when the source still fits them.
    // For a finished file it is not called, and the source goes up whole.
    const bool continues = !finished && SourceChange(size, made, source).empty();
    if (!continues &&
        !prompter_.Question(QStringLiteral("경고"),
                            QStringLiteral("기존 파일을 지우고 다시 업로드 하시겠습니까?")))
        return false;
    StartJob(FileUpload{source, disk_.Current, name, !continues});
    // A continued upload may now read from a file the user has just picked, so its path is
    // recorded.
    if (continues) {
        auto lock = disk_.Lock();
        file->SourceFile = source;
        file->ChangeDate = TDateTime::Now();
        disk_.Touch();
    }
    return true;
}

// The pop-up.

void TMainForm::ZibListPopupMenuPopup() {
    auto item = [this](const char* name) {
        // The result is used without a null test, so the names below must match the object names
        // of the menu's actions.
        return zibListPopupMenu_->findChild<QAction*>(QLatin1String(name));
    };
    const bool inDisk = InDiskBranch();
    const bool editable = inDisk || InServerBranch();
    const std::pair<const char*, DiskCommand> edits[] = {
        {"ZibListPopupNewDir", DiskCommand::NewFolder},
        {"ZibListPopupDelete", DiskCommand::Delete},
        {"ZibListPopupRename", DiskCommand::Rename}};
    for (const auto& [name, command] : edits)
        item(name)->setEnabled(editable && Allows(disk_, command));
    item("ZibListPopupReUpload")->setEnabled(inDisk && Allows(disk_, DiskCommand::Reupload));
    // Unlike the entries above, this one depends on the disk's permissions alone and not on the
    // branch shown.
    item("ZibListPopupAbout")->setEnabled(Allows(disk_, DiskCommand::Properties));
    const std::vector<int> rows = zibList_->SelectedRowNumbers();
    // Tells of a stale list as soon as the menu opens, judged by the first selected row alone.
    if (inDisk && !rows.empty() && !browser_->EntryOfRow(rows.front())) RefuseStale();
}

}  // namespace tessra
