#include "ui/properties.h"

#include "model/access.h"
#include "ui/directory_about_form.h"
#include "ui/file_about_form.h"
#include "ui/forms.h"
#include "ui/main_form.h"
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
void ShowServerEntry(TMainForm& main, Forms& forms, const char* caption, std::string folder,
                     std::string name) {
    TZibDirectoryAbout& dialog = *forms.ZibDirectoryAbout;
    dialog.setWindowTitle(QString::fromUtf8(caption));
    dialog.Account = main.BrowseFtp.Account;
    dialog.Folder = std::move(folder);
    dialog.EntryName = std::move(name);
    dialog.exec();
}

}  // namespace

DiskCommand TreeAboutCommand(const TMainForm& main, QTreeWidgetItem* node) {
    if (node == main.TopNode()) return DiskCommand::Settings;
    return main.BranchOf(node) == main.RootNode() ? DiskCommand::Properties
                                                  : DiskCommand::AccountTools;
}

void TreeAbout(TMainForm& main, Forms& forms) {
    QTreeWidgetItem* node = main.CurrentNode;
    if (!Allows(main.Disk(), TreeAboutCommand(main, node))) return;
    if (node == main.TopNode()) {
        forms.ZibDiskAbout->exec();
    } else if (node == main.AccountsNode()) {
        forms.ZibsAbout->exec();
    } else if (main.BranchOf(node) == main.RootNode()) {
        ShowFolder(forms, main.FolderOfNode(node));
    } else if (node->parent() == main.AccountsNode()) {
        ShowAccount(forms, main.Disk().GetZib(main.AccountsNode()->indexOfChild(node)));
    } else {
        // A server folder: ServerPathOf gives its parent's path, its name and a "/".
        const std::string folder = main.ServerPathOf(node->parent());
        const std::string path = main.ServerPathOf(node);
        ShowServerEntry(main, forms, "서버폴더정보", folder,
                        path.substr(folder.size(), path.size() - folder.size() - 1));
    }
}

void ListAbout(TMainForm& main, Forms& forms) {
    if (!Allows(main.Disk(), DiskCommand::Properties)) return;
    ZibList& list = *main.ZibListView();
    const std::vector<int> rows = list.SelectedRowNumbers();
    if (rows.empty()) return;
    const int row = rows.front();
    const std::string name = list.RawName(row);
    const bool folder = list.Text(row, ZibList::KindColumn) == QString::fromUtf8(kDiskFolderKind);
    QTreeWidgetItem* node = main.CurrentNode;
    ZIBDISK& disk = main.Disk();
    if (node == main.TopNode()) {
        if (row == 1) return void(forms.ZibsAbout->exec());
        ShowFolder(forms, disk.Root());
    } else if (main.BranchOf(node) == main.RootNode()) {
        if (folder) return ShowFolder(forms, disk.FindDirectory(name, disk.Current));
        UNITEFILE* file = disk.FindUniteFile(name, disk.Current);
        if (!file) return;  // the list is older than the disk
        forms.FileAbout->UniteFile = file;
        forms.FileAbout->exec();
    } else if (node == main.AccountsNode()) {
        ShowAccount(forms, disk.GetZib(row));  // a row for each account, in order
    } else {
        const bool serverFolder =
            list.Text(row, ZibList::KindColumn) == QString::fromUtf8(kServerFolderKind);
        ShowServerEntry(main, forms, serverFolder ? "서버폴더정보" : "서버파일정보",
                        main.ServerPathOf(node), name);
    }
}

}  // namespace tessra
