#pragma once

// The properties command ("등록정보") of the lower panes: the dialog that fits what is
// selected.

class QTreeWidgetItem;

namespace tessra {

class DiskBrowser;
class ZIBDISK;
struct Forms;
enum class DiskCommand;

// What showing the properties of a tree node needs: the disk's for the top node, an
// account's or a server folder's for the accounts branch, a folder's for the disk's branch.
DiskCommand TreeAboutCommand(const QTreeWidgetItem* node);

// For the tree's current node.
void TreeAbout(DiskBrowser& browser, ZIBDISK& disk, Forms& forms);
// For the first selected row of the disk list; nothing without a selection.
void ListAbout(DiskBrowser& browser, ZIBDISK& disk, Forms& forms);

}  // namespace tessra
