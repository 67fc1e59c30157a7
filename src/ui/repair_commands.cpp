// The window's commands that store files again at the disk's redundancy: "복구" on the disk
// (or the files selected in the disk list) and "계정 비우기" on an account node.

#include <QAction>
#include <QMenu>

#include "model/access.h"
#include "model/disk_paths.h"
#include "model/disk_tools.h"
#include "ui/form_fields.h"
#include "ui/forms.h"
#include "ui/main_form.h"
#include "ui/prompter.h"
#include "ui/repair_form.h"
#include "ui/text.h"
#include "ui/zib_list.h"

namespace tessra {

// The actions are looked up by object name, so the menus must be built before this runs. Access is
// checked each time an action triggers, not once here.
void TMainForm::BuildRepairCommands() {
    repairForm_ = std::make_unique<TRepairForm>(session_.Transfers(), this);
    connect(findChild<QAction*>(QStringLiteral("MainMenuRepair")), &QAction::triggered, this,
            [this] {
                if (Allows(disk_, DiskCommand::Upload)) RepairFiles();
            });
    connect(findChild<QAction*>(QStringLiteral("ZibTreePopupDrain")), &QAction::triggered, this,
            [this] {
                if (Allows(disk_, DiskCommand::AccountTools)) DrainAccount();
            });
}

// Selected files are taken as they are and selected folders with everything below them. Rows
// selected outside the disk's branch count as no selection, which means all files from the root.
std::vector<UNITEFILE*> TMainForm::FilesToRepair() const {
    std::vector<UNITEFILE*> files;
    auto lock = disk_.Lock();
    const std::vector<int> rows =
        InDiskBranch() ? zibList_->SelectedRowNumbers() : std::vector<int>{};
    for (int row : rows) {
        const DiskEntry entry = browser_->EntryOfRow(row);
        if (entry.File) files.push_back(entry.File);
        if (entry.Folder) FilesBelow(*entry.Folder, files);
    }
    if (rows.empty()) FilesBelow(*disk_.Root(), files);
    return files;
}

void TMainForm::RepairFiles() {
    // The form holds one run at a time; during a run the command only brings its dialog back.
    if (repairForm_->Running()) return repairForm_->show();
    // Mirrors the choice made in FilesToRepair, so that the question names the scope that was
    // really collected; change both together.
    const bool everything = !InDiskBranch() || zibList_->SelectedRowNumbers().empty();
    const std::vector<UNITEFILE*> files = FilesToRepair();
    if (files.empty()) return prompter_.Warning(QStringLiteral("복구할 파일이 없습니다."));
    int64_t bytes = 0;
    {
        // Locked for the sum only. The lock must be gone before the question, which stays open as
        // long as the user likes.
        auto lock = disk_.Lock();
        for (const UNITEFILE* file : files) bytes += file->Size;
    }
    // Nothing selected means the whole disk, which may be hours of moving: said first. Reading
    // every piece finds changed bytes too, at the cost of fetching all of them.
    const QString what = everything
                             ? QStringLiteral("선택한 항목이 없어 디스크의 모든 파일 %1개(%2)")
                             : QStringLiteral("선택한 파일 %1개(%2)");
    const int choice = prompter_.Choose(
        QStringLiteral("복구"),
        (what + QStringLiteral("를 검사해 복구합니다.\n조각의 크기만 검사할까요, 내용까지 "
                               "읽어 검사할까요?"))
            .arg(files.size())
            .arg(ReadableSize(bytes)),
        {QStringLiteral("크기만 검사"), QStringLiteral("내용까지 검사"), QStringLiteral("취소")});
    // 0 checks sizes and 1 checks contents; the cancel button is 2, and any other index ends the
    // command as well.
    if (choice != 0 && choice != 1) return;
    repairForm_->Start(QStringLiteral("복구"), files, RepairChoice::NotWhole,
                       choice == 1 ? PieceScrutiny::Contents : PieceScrutiny::Sizes);
}

void TMainForm::DrainAccount() {
    if (repairForm_->Running()) return repairForm_->show();
    QTreeWidgetItem* node = browser_->CurrentNode();
    if (DiskBrowser::KindOf(node) != NodeKind::Account) return;
    const ZIB* account = browser_->AccountOf(node);
    int32_t index;
    std::vector<UNITEFILE*> files;
    {
        // The index and the file list are taken under one lock, so they describe the same state of
        // the disk. A negative index means the account is not found there.
        auto lock = disk_.Lock();
        index = disk_.IndexOfZib(account);
        if (index < 0) return;
        files = FilesOnAccount(disk_, index);
    }
    const QString name = ShowText(account->Host + " - " + account->User);
    if (!prompter_.Question(
            QStringLiteral("계정 비우기"),
            QStringLiteral("%1 계정의 조각을 모두 다른 계정으로 옮깁니다 (파일 %2개).\n계정이 "
                           "없어졌으면 패리티로 다시 만듭니다. 이 계정에는 더 올리지 "
                           "않습니다(용량 0).\n계속할까요?")
                .arg(name)
                .arg(files.size())))
        return;
    {
        // Done only after the Yes, under a lock taken anew because none is held during the
        // question. It comes before the run starts, so the quota is already 0 when pieces are
        // stored again. Nothing here restores the old quota, even if the run is cancelled.
        auto lock = disk_.Lock();
        disk_.GetZib(index)->Quota = 0;  // no upload takes it from now on
        disk_.Touch();
    }
    // Every is passed, not the NotWhole of RepairFiles, because pieces are to leave the account
    // even when nothing is wrong with them. The callback follows a run cancelled from the dialog
    // too, so it asks the disk again whether the account is in use instead of taking the end of
    // the run for success. It captures name by value since this method has long returned by then.
    repairForm_->Start(QStringLiteral("계정 비우기 - ") + name, files, RepairChoice::Every,
                       PieceScrutiny::Sizes, [this, index, name] {
                           if (AccountInUse(disk_, index))
                               return prompter_.Warning(
                                   QStringLiteral("%1 계정에 조각이 남아 있습니다.").arg(name));
                           prompter_.Information(
                               QStringLiteral("계정 비우기"),
                               QStringLiteral("%1 계정에 남은 조각이 없습니다. 계정편집에서 "
                                              "지울 수 있습니다.")
                                   .arg(name));
                       });
}

}  // namespace tessra
