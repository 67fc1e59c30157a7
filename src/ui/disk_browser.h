#pragma once

// The disk tree and list of the main window's lower panes: what each node and row stands for,
// their contents, and moving between nodes. Nodes and rows carry their kind and their entry's
// raw name in data roles, account nodes and rows their account: a disk folder is found by the
// names from "Root" down, a server folder by the names from its account down, never by a
// caption, a kind text or a position.

#include <QPersistentModelIndex>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "model/disk.h"
#include "model/disk_paths.h"

namespace tessra {

class ZibList;
struct ServerEntry;

inline constexpr const char* kAccountsText = "계정";

enum class NodeKind { Top, DiskRoot, DiskFolder, Accounts, Account, ServerFolder };

// The tree view of the disk: its items can be remembered as model indexes that go invalid
// when the item is removed.
class ZibTreeView : public QTreeWidget {
  public:
    using QTreeWidget::indexFromItem;
    using QTreeWidget::itemFromIndex;
    using QTreeWidget::QTreeWidget;
};

class DiskBrowser {
  public:
    // refresh fills the list for the current node, as the window lists it.
    DiskBrowser(ZIBDISK& disk, ZibTreeView& tree, ZibList& list, std::function<void()> refresh);
    ZibList& List() const { return list_; }
    void Refresh() const { refresh_(); }

    // A new tree: the disk's label with "Root" and "계정" below it, the top node current and
    // nothing to go back or forward to.
    void BuildTree();
    QTreeWidgetItem* TopNode() const { return top_; }
    QTreeWidgetItem* RootNode() const { return root_; }
    QTreeWidgetItem* AccountsNode() const { return accounts_; }
    // The node whose contents the list shows.
    QTreeWidgetItem* CurrentNode() const { return current_; }

    // Nodes and what they stand for.
    static NodeKind KindOf(const QTreeWidgetItem* node);
    static bool InDiskBranch(const QTreeWidgetItem* node);    // "Root" and its folders
    static bool InServerBranch(const QTreeWidgetItem* node);  // an account and its folders
    static std::string RawNameOf(const QTreeWidgetItem* node);
    static QTreeWidgetItem* ChildNamed(QTreeWidgetItem* node, const std::string& rawName);
    // After the entry of a node was renamed.
    static void RenameNode(QTreeWidgetItem& node, const std::string& rawName);
    // The folder of a disk node; null for other nodes and when the folder is gone.
    DIRECTORY* FolderOfNode(const QTreeWidgetItem* node) const;
    // Null when the tree has no node for the folder.
    QTreeWidgetItem* NodeOfFolder(const DIRECTORY* folder) const;
    // The account of an account node or of a server folder below it; null for other nodes
    // and when the account is gone. Under the disk lock.
    ZIB* AccountOf(const QTreeWidgetItem* node) const;
    // The server path of an account node ("/") or of a server folder node ("/docs/2024/").
    std::string ServerPathOf(const QTreeWidgetItem* node) const;
    // As the status bar shows it: from "Root" down on the disk's branch ("Root\a\"), below
    // the account on the accounts branch ("docs\2024\").
    QString DisplayPathOf(const QTreeWidgetItem* node) const;

    // Rows of the list.
    bool IsFolderRow(int row) const;
    // The entry of a row in the disk's current folder; none when the list is stale.
    DiskEntry EntryOfRow(int row) const;
    // The account of a row of the accounts list; null when it is gone. Under the disk lock.
    ZIB* AccountOfRow(int row) const;

    // The list for the current node, and the nodes it shows besides. The top node's list
    // keeps the headers it had.
    void ShowTop();
    // The account nodes afresh, and their rows when the accounts node is current.
    void ShowAccounts();
    // The current node's folder becomes the disk's current folder; its rows, and its nodes
    // afresh.
    void ShowDiskFolder();
    // The server folder's columns, before its listing comes.
    void ShowServerHeaders();
    void ShowServerFolder(const std::vector<ServerEntry>& entries);
    // A node for each folder of the disk's current folder below the current node, down to
    // the deepest folder.
    void RebuildCurrentNode();
    // A node for a new folder of the folder the current node stands for.
    void AddFolderNode(const std::string& rawName);

    // Navigation: select a node as a click would; open the first selected row; up, back and
    // forward.
    void SelectNode(QTreeWidgetItem* node);
    void Open();
    void Up();
    void Back();
    void Forward();
    // The tree's selection moved to node: it becomes current, the node it replaces is
    // remembered for Back.
    void Enter(QTreeWidgetItem* node);
    // The account nodes and what lies below them go until the accounts are shown again.
    void DropAccountNodes();
    // After the accounts were edited: their nodes are replaced, so a node of the accounts
    // branch that was shown gives way to "계정" first.
    void AccountsChanged();

  private:
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, NodeKind kind, const std::string& rawName,
                             int image, int selected) const;
    void AddFolderNodes(QTreeWidgetItem& parent, const DIRECTORY& folder) const;
    QTreeWidgetItem* NodeOfAccount(const ZIB* account) const;
    QTreeWidgetItem* NodeOfRow(int row) const;
    QTreeWidgetItem* NodeAt(const QPersistentModelIndex& index) const;
    QPersistentModelIndex Remember(QTreeWidgetItem* node) const;

    ZIBDISK& disk_;
    ZibTreeView& tree_;
    ZibList& list_;
    std::function<void()> refresh_;
    QTreeWidgetItem* top_ = nullptr;
    QTreeWidgetItem* root_ = nullptr;
    QTreeWidgetItem* accounts_ = nullptr;
    QTreeWidgetItem* current_ = nullptr;
    QPersistentModelIndex back_;
    QPersistentModelIndex forward_;
    bool keepForward_ = false;
};

}  // namespace tessra
