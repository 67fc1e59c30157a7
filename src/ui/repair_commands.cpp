// The window's command that stores files again at the disk's redundancy: "복구" on the disk
// (or the files selected in the disk list).

#include <QAction>
#include <QMenu>

#include "model/access.h"
#include "model/disk_paths.h"
#include "ui/forms.h"
#include "ui/main_form.h"
#include "ui/prompter.h"
#include "ui/repair_form.h"
#include "ui/text.h"
#include "ui/zib_list.h"

namespace tessra {

void TMainForm::BuildRepairCommands() {
    repairForm_ = std::make_unique<TRepairForm>(*transmitManager_, this);
    connect(findChild<QAction*>(QStringLiteral("MainMenuRepair")), &QAction::triggered, this,
            [this] {
                if (Allows(disk_, DiskCommand::Upload)) RepairFiles();
            });
}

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
    if (repairForm_->Running()) return repairForm_->show();
    const std::vector<UNITEFILE*> files = FilesToRepair();
    if (files.empty()) return prompter_.Warning(QStringLiteral("복구할 파일이 없습니다."));
    repairForm_->Start(QStringLiteral("복구"), files, RepairChoice::NotWhole);
}

}  // namespace tessra
