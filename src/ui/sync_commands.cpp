// "동기화" in the window: a local folder and a disk folder in step, either way. The core plans
// and carries out; the window shows the plan, lets rows go and runs what is kept as one job.

#include <QAction>
#include <QFile>
#include <QFileInfo>

#include "model/access.h"
#include "ui/main_form.h"
#include "ui/prompter.h"
#include "ui/server_call.h"
#include "ui/shell_pane.h"
#include "ui/sync_form.h"
#include "ui/text.h"
#include "ui/transfer_list.h"
#include "ui/zib_list.h"

namespace tessra {
namespace {

// The one row of a run: what went, after the folder it went from.
std::string RowCaption(const std::string& from, const SyncPlan& plan) {
    size_t sent = 0, replaced = 0;
    for (const SyncStep& copy : plan.Copies)
        (copy.Action == SyncAction::Replace ? replaced : sent)++;
    return "동기화 " + from + " (보내기 " + std::to_string(sent) + ", 바꾸기 " +
           std::to_string(replaced) + ", 옮기기 " + std::to_string(plan.Moves.size()) +
           ", 지우기 " + std::to_string(plan.Deletes.size()) + ")";
}

}  // namespace

void TMainForm::BuildSyncCommands() {
    syncForm_ = std::make_unique<TSyncForm>(disk_, this);
    connect(findChild<QAction*>(QStringLiteral("MainMenuSync")), &QAction::triggered, this, [this] {
        if (Allows(disk_, DiskCommand::Download)) SyncFolders();
    });
}

void TMainForm::SyncFolders() {
    if (syncForm_->Following())
        return prompter_.Warning(QStringLiteral("동기화가 아직 끝나지 않았습니다."));
    // The folder selected in either list, else the one it shows.
    QString localFolder = shell_->Folder();
    if (const QStringList paths = shell_->SelectedPaths();
        paths.size() == 1 && QFileInfo(paths.front()).isDir())
        localFolder = paths.front();
    DIRECTORY* folder = CurrentFolder();
    if (InDiskBranch()) {
        const std::vector<int> rows = zibList_->SelectedRowNumbers();
        auto lock = disk_.Lock();
        if (rows.size() == 1)
            if (const DiskEntry entry = browser_->EntryOfRow(rows.front()); entry.Folder)
                folder = entry.Folder;
    }
    if (localFolder.isEmpty() || !folder)
        return prompter_.Warning(QStringLiteral("동기화할 로컬 폴더와 디스크 폴더를 고르세요."));
    const std::string local = QFile::encodeName(localFolder).toStdString();
    syncForm_->Open(local, folder, [this, local, folder](SyncWay way, const SyncPlan& plan) {
        RunSync(way, local, folder, plan);
    });
}

// The record or local work at once, the copies as one job; what the source lacks goes only
// once every copy went, its removal recorded before its pieces go.
void TMainForm::RunSync(SyncWay way, const std::string& local, DIRECTORY* folder,
                        const SyncPlan& plan) {
    const bool toDisk = way == SyncWay::ToDisk;
    // Fetching needs the least; storing, and deleting on the disk, more.
    const DiskCommand right = !toDisk                ? DiskCommand::Download
                              : plan.Deletes.empty() ? DiskCommand::Upload
                                                     : DiskCommand::Delete;
    if (!Allows(disk_, right))
        return prompter_.Warning(QStringLiteral("지금 권한으로는 디스크에 쓸 수 없습니다."));
    std::vector<std::string> failures =
        toDisk ? ApplyOnDisk(disk_, folder, plan) : ApplyLocally(local, plan);
    if (toDisk) KeepRemoval()();
    RefreshList();
    // The files to delete stay held while the copies go, so that none is deleted under them.
    auto deleting = std::make_shared<RecordHolds>(disk_);
    {
        auto lock = disk_.Lock();
        for (const SyncStep& gone : plan.Deletes)
            if (gone.File) deleting->Add(gone.File);
    }
    std::string from = local;
    if (!toDisk) {
        auto lock = disk_.Lock();
        from = ShowText(folder->Name).toStdString();
    }
    auto finish = [this, toDisk, local, from, plan, failures, deleting](
                      const JobResult& copied, const std::shared_ptr<TransferRow>& row) {
        deleting->ReleaseAll();
        std::vector<std::string> left = failures;
        if (copied.outcome == JobResult::Done && failures.empty() && !plan.Deletes.empty()) {
            if (toDisk) {
                const std::vector<PieceCopy> pieces = DetachDeleted(disk_, plan);
                KeepRemoval()();
                RunServerCall(this, QStringLiteral("지우는 중"),
                              [pieces] { DeleteRemotePieces(pieces); });
            } else {
                const std::vector<std::string> undeleted = DeleteLocally(local, plan);
                left.insert(left.end(), undeleted.begin(), undeleted.end());
            }
        }
        row->SetCaption(RowCaption(from, plan));
        RefreshList();
        if (!left.empty()) {
            QStringList lines;
            for (const std::string& line : left) lines << QString::fromStdString(line);
            prompter_.Warning(QStringLiteral("동기화하지 못한 항목:\n") + lines.join(u'\n'));
        }
    };
    std::vector<FileUpload> uploads;
    std::vector<DiskFileDownload> downloads;
    if (toDisk)
        uploads = UploadsOf(disk_, folder, local, plan);
    else
        downloads = DownloadsOf(local, plan);
    if (uploads.empty() && downloads.empty()) {
        // Only records moved or went: the row says so, as a job's would.
        const std::shared_ptr<TransferRow> row = transferList_->AddRow();
        row->SetImage(ImageDone);
        row->SetColumn(TransferRow::Status, "작업완료");
        return finish({JobResult::Done, "", {}}, row);
    }
    std::shared_ptr<TRANSMIT> job = session_.Transfers().Add(
        toDisk ? TogetherUpload(std::move(uploads)) : TogetherDownload(std::move(downloads)));
    job->Resume();
    syncForm_->Follow(job,
                      [finish, row = job->Row](const JobResult& copied) { finish(copied, row); });
}

}  // namespace tessra
