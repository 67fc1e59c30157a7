// The window's transfer commands: local entries into the disk, disk and server entries into
// the local folder shown, and the transfer list's pause, restart and cancel.

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <variant>

#include "model/access.h"
#include "model/disk_paths.h"
#include "model/text.h"
#include "transfer/local_path.h"
#include "ui/drop_target.h"
#include "ui/form_fields.h"
#include "ui/main_form.h"
#include "ui/overwrite_questions.h"
#include "ui/prompter.h"
#include "ui/shell_pane.h"
#include "ui/text.h"
#include "ui/transfer_list.h"
#include "ui/zib_list.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

fs::path LocalPathOf(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// Whether the local folder holds, at any depth, a file that the disk folder holds by the
// same name: an upload or a download of the folder would replace it.
bool SharesFiles(const DIRECTORY& folder, const fs::path& local) {
    std::error_code ec;
    for (const auto& file : folder.Files) {
        const fs::path counterpart = local / ToUtf8(file->Name);
        if (fs::exists(counterpart, ec) && !fs::is_directory(counterpart, ec)) return true;
    }
    for (const auto& child : folder.Children) {
        const fs::path counterpart = local / ToUtf8(child->Name);
        if (fs::is_directory(counterpart, ec) && SharesFiles(*child, counterpart)) return true;
    }
    return false;
}

std::optional<FileFacts> LocalFacts(const fs::path& path) {
    const QFileInfo info(QFile::decodeName(path.c_str()));
    if (!info.isFile()) return std::nullopt;
    return FileFacts{info.size(), info.lastModified()};
}

// The source's time where the disk keeps it, else the file's own date in the disk.
FileFacts DiskFacts(const UNITEFILE& file) {
    if (file.SourceTime != 0)
        return {file.Size, QDateTime::fromMSecsSinceEpoch(file.SourceTime / 1'000'000)};
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    return {file.Size, epoch.addMSecs(static_cast<qint64>(file.ChangeDate.Value * 86'400'000))};
}

QStringList LocalPathsOf(const QMimeData& data) {
    QStringList paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

}  // namespace

OverwriteQuestions::OverwriteQuestions(Prompter& prompter, size_t candidates)
    : prompter_(prompter), several_(candidates > 1) {}

namespace {

QString FactsText(const FileFacts& facts) {
    const QString size = ReadableSize(facts.Size);
    if (!facts.Modified.isValid()) return size;
    return size + ", " + facts.Modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// Replaced only when both dates are known and the incoming one is later.
OverwriteQuestions::Answer OverwriteQuestions::Newer(
    const std::optional<FileFacts>& existing, const std::optional<FileFacts>& incoming) const {
    const bool newer = existing && incoming && existing->Modified.isValid() &&
                       incoming->Modified.isValid() && incoming->Modified > existing->Modified;
    return newer ? Replace : Skip;
}

OverwriteQuestions::Answer OverwriteQuestions::Ask(const QString& name,
                                                   const std::optional<FileFacts>& existing,
                                                   const std::optional<FileFacts>& incoming) {
    switch (all_) {
        case ReplaceAll:
            return Replace;
        case SkipAll:
            return Skip;
        case NewerAll:
            return Newer(existing, incoming);
        case None:
            break;
    }
    const QString caption = QStringLiteral("경고");
    QString text = name + QStringLiteral("가 이미존재합니다. 덮어쓰시겠습니까? ");
    const bool file = existing && incoming;
    if (!file && !several_) return prompter_.Question(caption, text) ? Replace : Stop;
    QStringList buttons = {QStringLiteral("예"), QStringLiteral("아니오")};
    if (several_)
        buttons << QStringLiteral("모두 예") << QStringLiteral("모두 아니오")
                << QStringLiteral("건너뛰기");
    if (file) {
        text += QStringLiteral("\n\n있는 파일: %1\n새 파일: %2")
                    .arg(FactsText(*existing), FactsText(*incoming));
        buttons << QStringLiteral("새 파일이면 덮어쓰기") << QStringLiteral("이름 바꾸기");
    }
    const int choice = prompter_.Choose(caption, text, buttons);
    // By the button's place in the list just built: the captions are only shown.
    const int newer = file ? static_cast<int>(buttons.size()) - 2 : -1;
    if (choice == 0) return Replace;
    if (several_ && choice == 2) return all_ = ReplaceAll, Replace;
    if (several_ && choice == 3) return all_ = SkipAll, Skip;
    if (several_ && choice == 4) return Skip;
    if (file && choice == newer) {
        if (several_) all_ = NewerAll;
        return Newer(existing, incoming);
    }
    if (file && choice == newer + 1) {
        newName_ = prompter_.Text(QStringLiteral("이름 바꾸기"), QStringLiteral("새 이름:"), name);
        return newName_.isEmpty() || newName_ == name ? Skip : Rename;
    }
    return Stop;
}

void TMainForm::StartJob(TransferRequest request) {
    auto job = session_.Transfers().Add(request);
    sent_.push_back({job->Row, std::move(request), nullptr});
    job->Resume();
}

namespace {

// How many of records are folder, its files or what lies below it.
size_t CountFound(const DIRECTORY& folder, const std::set<const void*>& records) {
    size_t found = records.count(&folder);
    for (const auto& file : folder.Files) found += records.count(file.get());
    for (const auto& child : folder.Children) found += CountFound(*child, records);
    return found;
}

}  // namespace

// A request sent again must name live records only: the disk is searched for them by address,
// never through the pointers themselves.
bool TMainForm::StillNamed(const TransferRequest& request) {
    std::set<const void*> records;
    std::visit(
        [&records](const auto& r) {
            if constexpr (requires { r.Folder; }) records.insert(r.Folder);
            if constexpr (requires { r.File; }) records.insert(r.File);
            if constexpr (requires { r.Files; })
                for (const auto& file : r.Files) {
                    if constexpr (requires { file.Folder; }) records.insert(file.Folder);
                    if constexpr (requires { file.File; }) records.insert(file.File);
                }
        },
        request);
    records.erase(nullptr);
    auto lock = disk_.Lock();
    return CountFound(*disk_.Root(), records) == records.size();
}

// Rows done or gone are forgotten; a failed row whose job ended holds what its request names,
// so that it can go again. A job holds them itself while it runs.
void TMainForm::ForgetSentRequests(bool all) {
    std::erase_if(sent_, [this, all](SentRequest& sent) {
        if (all) return true;
        const auto state = transferList_->ShownState(sent.row.get());
        if (!state) return sent.row.use_count() == 1;  // no one else shows or runs it
        if (*state == TransferRow::State::Done) return true;
        if (*state != TransferRow::State::Failed || sent.holds) return false;
        if (JobOfItem(transferList_->ItemOf(sent.row.get()))) return false;
        if (!StillNamed(sent.request)) return true;
        sent.holds = std::make_unique<RecordHolds>(disk_);
        HoldRequested(*sent.holds, sent.request);
        return false;
    });
}

void TMainForm::TransmitRetryFailed() {
    std::vector<TransferRequest> again;
    std::vector<QTreeWidgetItem*> items;
    for (SentRequest& sent : sent_) {
        QTreeWidgetItem* item = transferList_->ItemOf(sent.row.get());
        if (!item || !sent.holds) continue;  // failed and ended, its records held
        again.push_back(sent.request);
        items.push_back(item);
    }
    // The new jobs hold the records before the old rows let them go.
    for (TransferRequest& request : again) StartJob(std::move(request));
    transferList_->Remove(items);
    ForgetSentRequests(false);
}

void TMainForm::ShowQueueTotals() {
    ForgetSentRequests(false);
    queueTotals_->setText(QueueTotalsText(transferList_->Totals()));
}

void TMainForm::UploadFiles() {
    UploadPaths(shell_->SelectedPaths(), CurrentFolder());
}

DIRECTORY* TMainForm::CurrentFolder() const {
    auto lock = disk_.Lock();
    return disk_.Current;
}

void TMainForm::UploadPaths(const QStringList& paths, DIRECTORY* folder) {
    if (!Allows(disk_, DiskCommand::Upload)) return;
    if (paths.isEmpty()) return prompter_.Warning(QString::fromUtf8(kNothingSelected));
    OverwriteQuestions questions(prompter_, paths.size());
    // The files go in one job, each folder in one of its own.
    std::vector<FileUpload> files;
    for (const QString& path : paths)
        if (!UploadEntry(LocalPathOf(path), folder, questions, files)) break;
    if (!files.empty()) StartJob(TogetherUpload(std::move(files)));
}

bool TMainForm::UploadEntry(const fs::path& local, DIRECTORY* folder, OverwriteQuestions& questions,
                            std::vector<FileUpload>& files) {
    const std::string name = local.filename().string();
    std::error_code ec;
    const bool isFolder = fs::is_directory(local, ec);
    // FIFOs, sockets and devices would block a job.
    if (!isFolder && !fs::is_regular_file(local, ec)) return true;
    const auto chosenBefore = [&](const FileUpload& file) { return file.DiskName == name; };
    if (!isFolder &&
        (UploadRunning(folder, name) || std::any_of(files.begin(), files.end(), chosenBefore))) {
        WarnInUse(name);
        return true;
    }
    bool existed;
    bool replaces;
    std::optional<FileFacts> existingFacts;
    {
        auto lock = disk_.Lock();
        const DIRECTORY* existing = isFolder ? disk_.FindDirectory(name, folder) : nullptr;
        const UNITEFILE* existingFile = isFolder ? nullptr : disk_.FindUniteFile(name, folder);
        existed = isFolder ? existing != nullptr : existingFile != nullptr;
        replaces = isFolder ? existing && SharesFiles(*existing, local) : existed;
        if (existingFile) existingFacts = DiskFacts(*existingFile);
    }
    if (replaces) {
        const OverwriteQuestions::Answer answer = questions.Ask(
            ShowText(name), existingFacts, isFolder ? std::nullopt : LocalFacts(local));
        if (answer == OverwriteQuestions::Rename) {
            const std::string renamed = questions.NewName().toStdString();
            if (!NameAccepted(*folder, renamed, nullptr)) return true;
            files.push_back(FileUpload{local.string(), folder, renamed, false});
            if (folder == CurrentFolder()) ShowUploadedRow(renamed, false);
            return true;
        }
        if (answer != OverwriteQuestions::Replace) return answer == OverwriteQuestions::Skip;
    }
    // A folder upload into a folder of its name fills that folder; a file replaces the file
    // of its name once it is stored whole.
    if (!existed && !NameAccepted(*folder, name, nullptr)) return true;
    if (isFolder)
        StartJob(FolderUpload{local.string(), folder});
    else
        files.push_back(FileUpload{local.string(), folder, name, existed});
    if (!existed && folder == CurrentFolder()) ShowUploadedRow(name, isFolder);
    return true;
}

bool TMainForm::UploadRunning(const DIRECTORY* folder, const std::string& name) const {
    const auto same = [&](const FileUpload& upload) {
        return upload.Folder == folder && upload.DiskName == name;
    };
    for (const auto& job : session_.Transfers().Running()) {
        if (const auto* upload = std::get_if<FileUpload>(&job->Request()); upload && same(*upload))
            return true;
        if (const auto* together = std::get_if<FilesUpload>(&job->Request());
            together && std::any_of(together->Files.begin(), together->Files.end(), same))
            return true;
    }
    return false;
}

// A row and, for a folder, a node for what an upload into the disk's current folder is about
// to make, when the list shows it; the next refresh shows the records themselves.
void TMainForm::ShowUploadedRow(const std::string& name, bool isFolder) {
    if (!InDiskBranch()) return;
    const QString now = ShowText(TDateTime::Now().DisplayText());
    const int row =
        zibList_->AddRow(isFolder ? RowKind::DiskFolder : RowKind::DiskFile, name,
                         {QString(), isFolder ? QString::fromUtf8(kDiskFolderKind) : QString(), now,
                          now, QString()});
    zibList_->SetImageIndex(row, isFolder ? 1 : 0);
    uploadRowsShown_ = true;
    if (isFolder) browser_->AddFolderNode(name);
    ApplyFileTypes();
}

void TMainForm::DownloadFiles() {
    DownloadInto(shell_->Folder());
}

void TMainForm::DownloadInto(const QString& localFolderPath) {
    if (!Allows(disk_, DiskCommand::Download)) return;
    const std::vector<int> rows = zibList_->SelectedRowNumbers();
    if (rows.empty()) return prompter_.Warning(QString::fromUtf8(kNothingSelected));
    const bool fromDisk = InDiskBranch();
    if (!fromDisk && !InServerBranch())
        return prompter_.Warning(
            QStringLiteral("내려받을 파일이 아닙니다. 디스크(Root)나 계정을 열어 그 안의 "
                           "파일을 고르세요."));
    {
        const fs::path localFolder = LocalPathOf(localFolderPath);
        OverwriteQuestions questions(prompter_, rows.size());
        // The disk's files come in one job, each folder in one of its own; their records are
        // held from the look-up until the job holds them.
        RecordHolds asking(disk_);
        std::vector<DiskFileDownload> files;
        for (int row : rows) {
            if (!DownloadEntry(row, fromDisk, localFolder, questions, asking, files)) break;
        }
        if (!files.empty()) StartJob(TogetherDownload(std::move(files)));
    }
    shell_->RefreshItems();
}

bool TMainForm::DownloadEntry(int row, bool fromDisk, const fs::path& localFolder,
                              OverwriteQuestions& questions, RecordHolds& asking,
                              std::vector<DiskFileDownload>& files) {
    const std::string name = zibList_->RawName(row);
    const std::string localName = ToUtf8(name);
    if (!IsSafeName(localName)) {
        prompter_.Warning(ShowText(UnsafeNameStatus(name)));
        return true;
    }
    const fs::path target = localFolder / localName;
    std::error_code ec;
    std::optional<TransferRequest> request;
    bool replaces;
    std::optional<FileFacts> incomingFacts;  // of a disk file
    // Held from the look-up until the job holds it: a running upload could otherwise replace
    // the file, freeing its record, while the question below waits.
    if (fromDisk) {
        auto lock = disk_.Lock();
        const DiskEntry entry = browser_->EntryOfRow(row);
        if (!entry) {
            lock.unlock();
            RefuseStale();
            return false;
        }
        asking.Add(entry.File ? static_cast<const void*>(entry.File) : entry.Folder);
        replaces = entry.File ? fs::exists(target, ec) : SharesFiles(*entry.Folder, target);
        if (entry.File) incomingFacts = DiskFacts(*entry.File);
        if (entry.File)
            request = DiskFileDownload{entry.File, target.string()};
        else
            request = DiskFolderDownload{entry.Folder, localFolder.string()};
    } else {
        const std::string serverFolder = browser_->ServerPathOf(browser_->CurrentNode());
        // A server folder's download keeps the local files it finds.
        replaces = !browser_->IsFolderRow(row) && fs::exists(target, ec);
        if (browser_->IsFolderRow(row))
            request = ServerFolderDownload{browseFtp_->Account(), serverFolder, name,
                                           localFolder.string()};
        else
            request =
                ServerFileDownload{browseFtp_->Account(), serverFolder, name, target.string()};
    }
    if (replaces) {
        const OverwriteQuestions::Answer answer =
            questions.Ask(ShowText(name), LocalFacts(target), incomingFacts);
        if (answer == OverwriteQuestions::Rename) {
            const fs::path renamed = localFolder / LocalPathOf(questions.NewName());
            if (!IsSafeName(questions.NewName().toStdString()) || fs::exists(renamed, ec)) {
                prompter_.Warning(questions.NewName() + QStringLiteral("가 이미존재합니다."));
                return true;
            }
            std::visit(
                [&renamed](auto& r) {
                    if constexpr (requires { r.LocalPath; }) r.LocalPath = renamed.string();
                },
                *request);
        } else if (answer != OverwriteQuestions::Replace) {
            return answer == OverwriteQuestions::Skip;
        }
    }
    if (auto* file = std::get_if<DiskFileDownload>(&*request))
        files.push_back(std::move(*file));
    else
        StartJob(std::move(*request));
    return true;
}

// Drag and drop.

void TMainForm::ConnectDrops() {
    zibList_->CanDrop = [this](const QMimeData& data, const QModelIndex& target) {
        const int row = target.isValid() ? target.row() : -1;
        if (!ZibListDragOver(data, row)) return DropPlace::Refused;
        return row >= 0 && zibList_->Kind(row) == RowKind::DiskFolder ? DropPlace::Into
                                                                      : DropPlace::Here;
    };
    zibList_->Dropped = [this](const QMimeData& data, const QModelIndex& target) {
        ZibListDragDrop(data, target.isValid() ? target.row() : -1);
    };
    shell_->ShellList()->CanDrop = [this](const QMimeData& data, const QModelIndex& target) {
        if (!ShellListDragOver(data)) return DropPlace::Refused;
        return shell_->FolderAt(target) != shell_->Folder() ? DropPlace::Into : DropPlace::Here;
    };
    shell_->ShellList()->Dropped = [this](const QMimeData&, const QModelIndex& target) {
        DownloadInto(shell_->FolderAt(target));
    };
    new DropTarget(
        *zibTree_,
        [this](const QMimeData& data, const QModelIndex& target) {
            return ZibTreeDragOver(data, zibTree_->itemFromIndex(target)) ? DropPlace::Into
                                                                          : DropPlace::Refused;
        },
        [this](const QMimeData& data, const QModelIndex& target) {
            ZibTreeDragDrop(data, zibTree_->itemFromIndex(target));
        });
}

// Disk entries move onto a folder row outside the selection; local files come from the
// local list or from the desktop's file manager.
bool TMainForm::ZibListDragOver(const QMimeData& data, int row) const {
    const bool moving = data.hasFormat(QLatin1String(kDiskEntriesMime));
    if (!Allows(disk_, moving ? DiskCommand::Move : DiskCommand::Upload) || !InDiskBranch())
        return false;
    if (!moving) return !LocalPathsOf(data).isEmpty();
    if (row < 0 || zibList_->Kind(row) != RowKind::DiskFolder) return false;
    const DIRECTORY* target = browser_->EntryOfRow(row).Folder;
    return !target || SelectionMayMoveInto(*target);  // a stale row is refused at the drop
}

// Into the folder row under the pointer, as in any file manager; elsewhere into the folder
// shown.
void TMainForm::ZibListDragDrop(const QMimeData& data, int row) {
    if (data.hasFormat(QLatin1String(kDiskEntriesMime)))
        return MoveSelectionInto(browser_->EntryOfRow(row).Folder);
    if (row < 0 || zibList_->Kind(row) != RowKind::DiskFolder)
        return UploadPaths(LocalPathsOf(data), CurrentFolder());
    DIRECTORY* folder = browser_->EntryOfRow(row).Folder;
    if (!folder) return RefuseStale();
    UploadPaths(LocalPathsOf(data), folder);
}

// A folder node of the disk branch takes local files into its folder, and the disk list's
// selection when the node is neither the folder shown nor one of the selected folders or
// below them. The tree's own nodes are taken nowhere.
bool TMainForm::ZibTreeDragOver(const QMimeData& data, QTreeWidgetItem* node) const {
    if (!node || !DiskBrowser::InDiskBranch(node)) return false;
    if (!data.hasFormat(QLatin1String(kDiskEntriesMime)))
        return Allows(disk_, DiskCommand::Upload) && !LocalPathsOf(data).isEmpty();
    if (!Allows(disk_, DiskCommand::Move) || !InDiskBranch()) return false;
    const DIRECTORY* target = browser_->FolderOfNode(node);
    return node != browser_->CurrentNode() && (!target || SelectionMayMoveInto(*target));
}

// Only the refusals a drag can show before the drop: the others are explained after it.
bool TMainForm::SelectionMayMoveInto(const DIRECTORY& target) const {
    for (int row : zibList_->SelectedRowNumbers()) {
        const DiskEntry entry = browser_->EntryOfRow(row);
        if (!entry) continue;
        const MoveCheck check = CheckMove(disk_, entry, target);
        if (check == MoveCheck::Root || check == MoveCheck::IntoItself) return false;
    }
    return true;
}

void TMainForm::ZibTreeDragDrop(const QMimeData& data, QTreeWidgetItem* node) {
    DIRECTORY* folder = browser_->FolderOfNode(node);
    if (!folder) return RefuseStale();
    if (data.hasFormat(QLatin1String(kDiskEntriesMime)))
        MoveSelectionInto(folder);
    else
        UploadPaths(LocalPathsOf(data), folder);
}

bool TMainForm::ShellListDragOver(const QMimeData& data) const {
    return Allows(disk_, DiskCommand::Download) &&
           data.hasFormat(QLatin1String(kDiskEntriesMime)) && (InDiskBranch() || InServerBranch());
}

void TMainForm::MoveSelectionInto(DIRECTORY* target) {
    if (!target) return RefuseStale();
    for (int row : zibList_->SelectedRowNumbers()) {
        const DiskEntry entry = browser_->EntryOfRow(row);
        if (!entry) {
            RefuseStale();
            break;
        }
        switch (MoveEntry(disk_, entry, *target)) {
            case MoveCheck::Taken:
                prompter_.Warning(ShowText(zibList_->RawName(row)) +
                                  QStringLiteral(": 옮길 폴더에 이미 있는 이름입니다."));
                break;
            case MoveCheck::Root:
            case MoveCheck::IntoItself:
                prompter_.Warning(ShowText(zibList_->RawName(row)) +
                                  QStringLiteral(": 폴더를 그 안으로 옮길 수 없습니다."));
                break;
            case MoveCheck::Ok:
                break;
        }
    }
    RefreshList();
}

// The transfer list's pop-up: each selected row's own job, found by its row.

std::shared_ptr<TRANSMIT> TMainForm::JobOfItem(const QTreeWidgetItem* item) const {
    const TransferRow* row = transferList_->RowOf(item);
    for (auto& job : session_.Transfers().Running())
        if (job->Row.get() == row) return job;
    return nullptr;
}

void TMainForm::TransmitStart() {
    for (const QTreeWidgetItem* item : transmitAbout_->selectedItems())
        if (auto job = JobOfItem(item)) job->Restart();
}

void TMainForm::TransmitPause() {
    for (const QTreeWidgetItem* item : transmitAbout_->selectedItems())
        if (auto job = JobOfItem(item)) job->Pause();
}

// A running job ends on its own thread and takes its row away; finished rows are cleared.
void TMainForm::TransmitCancle() {
    std::vector<QTreeWidgetItem*> finished;
    for (QTreeWidgetItem* item : transmitAbout_->selectedItems()) {
        if (auto job = JobOfItem(item))
            job->Cancel();
        else
            finished.push_back(item);
    }
    transferList_->Remove(finished);
}

// Every row whose job has ended, whatever is selected.
void TMainForm::TransmitClearFinished() {
    std::vector<QTreeWidgetItem*> finished;
    for (int row = 0; row < transmitAbout_->topLevelItemCount(); ++row)
        if (!JobOfItem(transmitAbout_->topLevelItem(row)))
            finished.push_back(transmitAbout_->topLevelItem(row));
    transferList_->Remove(finished);
    ForgetSentRequests(false);
}

}  // namespace tessra
