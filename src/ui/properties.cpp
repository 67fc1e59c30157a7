/*
 * Opens the properties dialog that fits the selected tree node or list row. Both entry points ask
 * Allows first and then branch on the kind of the item. The helpers fill the dialog's public
 * fields before they run it with exec, and a lookup that yields null opens nothing.
 */
#include "ui/properties.h"

#include "model/access.h"
#include "ui/directory_about_form.h"
#include "ui/disk_browser.h"
#include "ui/file_about_form.h"
#include "ui/forms.h"
#include "ui/zib_about_form.h"
#include "ui/zib_directory_about_form.h"
#include "ui/zib_disk_about_form.h"
#include "ui/zib_list.h"
#include "ui/zibs_about_form.h"

namespace tessra {
namespace {

void ShowFolder(Forms& forms, DIRECTORY* folder) {
    if (!folder) return;
    forms.DirectoryAbout->Directory = folder;
    forms.DirectoryAbout->exec();
}

void ShowAccount(Forms& forms, ZIB* account) {
    if (!account) return;
    forms.ZibAbout->Account = account;
    forms.ZibAbout->exec();
}

// The paths come from the tree, so that the browser's connection stays where it is.
void ShowServerEntry(const DiskBrowser& browser, ZIBDISK& disk, Forms& forms, const char* caption,
                     std::string folder, std::string name) {
    TZibDirectoryAbout& dialog = *forms.ZibDirectoryAbout;
    {
        // The lock covers only the lookup. Held across exec, it would block other threads that
        // need the disk for as long as the dialog stays open.
        auto lock = disk.Lock();
        // For a list row too, the account is that of the tree's current node, because the list
        // shows what lies under it.
        const ZIB* account = browser.AccountOf(browser.CurrentNode());
        if (!account) return;
        // Assigns the record itself, not its address as ShowAccount does, so the pointer is not
        // used once the lock is gone.
        dialog.Account = *account;
    }
    dialog.setWindowTitle(QString::fromUtf8(caption));
    dialog.Folder = std::move(folder);
    dialog.EntryName = std::move(name);
    dialog.exec();
}

}  // namespace

DiskCommand TreeAboutCommand(const QTreeWidgetItem* node) {
    switch (DiskBrowser::KindOf(node)) {
        case NodeKind::Top:
            return DiskCommand::Settings;
        case NodeKind::DiskRoot:
        case NodeKind::DiskFolder:
            return DiskCommand::Properties;
        // Accounts, Account and ServerFolder end here. A new node kind would do so too, and needs
        // its own case in TreeAbout before it shows anything.
        default:
            return DiskCommand::AccountTools;
    }
}

void TreeAbout(DiskBrowser& browser, ZIBDISK& disk, Forms& forms) {
    QTreeWidgetItem* node = browser.CurrentNode();
    if (!Allows(disk, TreeAboutCommand(node))) return;
    switch (DiskBrowser::KindOf(node)) {
        case NodeKind::Top:
            forms.ZibDiskAbout->exec();
            return;
        case NodeKind::Accounts:
            forms.ZibsAbout->exec();
            return;
        case NodeKind::DiskRoot:
        case NodeKind::DiskFolder:
            return ShowFolder(forms, browser.FolderOfNode(node));
        case NodeKind::Account:
            return ShowAccount(forms, browser.AccountOf(node));
        case NodeKind::ServerFolder:
            // The dialog takes the containing folder and the bare name apart: for a node b under
            // a, the path of a and the name b.
            return ShowServerEntry(browser, disk, forms, "서버폴더정보",
                                   browser.ServerPathOf(node->parent()),
                                   DiskBrowser::RawNameOf(node));
    }
}

void ListAbout(DiskBrowser& browser, ZIBDISK& disk, Forms& forms) {
    if (!Allows(disk, DiskCommand::Properties)) return;
    ZibList& list = browser.List();
    const std::vector<int> rows = list.SelectedRowNumbers();
    if (rows.empty()) return;
    const int row = rows.front();
    switch (list.Kind(row)) {
        case RowKind::DiskRoot:
            return ShowFolder(forms, disk.Root());
        case RowKind::Accounts:
            forms.ZibsAbout->exec();
            return;
        case RowKind::Account:
            return ShowAccount(forms, browser.AccountOfRow(row));
        case RowKind::DiskFolder:
            // An entry without a folder gives null here, which ShowFolder ignores.
            return ShowFolder(forms, browser.EntryOfRow(row).Folder);
        case RowKind::DiskFile: {
            UNITEFILE* file = browser.EntryOfRow(row).File;
            if (!file) return;  // the list is older than the disk
            forms.FileAbout->UniteFile = file;
            forms.FileAbout->exec();
            return;
        }
        case RowKind::ServerFolder:
        case RowKind::ServerFile:
            // The row lies inside the folder the tree stands on, so the containing folder is the
            // current node itself, where TreeAbout has to go to the parent.
            return ShowServerEntry(
                browser, disk, forms,
                list.Kind(row) == RowKind::ServerFolder ? "서버폴더정보" : "서버파일정보",
                browser.ServerPathOf(browser.CurrentNode()), list.RawName(row));
    }
}

}  // namespace tessra
