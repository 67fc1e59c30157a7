#pragma once

// The upper panes: the local folder tree, the tool bar, a path box and the folder list, linked
// so that the list shows the folder selected in the tree, with a back / forward history.

#include <QPersistentModelIndex>
#include <QSplitter>

class QAction;
class QFileSystemModel;
class QLineEdit;
class QTreeView;

namespace tessra {

class Prompter;
class StyledView;
enum class ViewStyle;

class ShellPane : public QSplitter {
  public:
    // upload is the window's upload command; it sits on this pane's tool bar.
    ShellPane(QAction* upload, Prompter& prompter, QWidget* parent = nullptr);

    QTreeView* ShellTree() const { return tree_; }
    StyledView* ShellList() const { return list_; }
    // Shows the folder of the list; Enter goes to the folder typed.
    QLineEdit* PathBox() const { return pathBox_; }

    // The folder the list shows.
    QString Folder() const;
    // Selects a folder in the tree, as a click on it would.
    bool SelectFolder(const QString& path);
    // The folder an entry of the list stands for: a folder entry itself, else the folder shown.
    QString FolderAt(const QModelIndex& index) const;
    // Paths of the selected list items, in list order.
    QStringList SelectedPaths() const;

    void Back();
    void Forward();
    void Up();
    // Creates a new folder in the folder shown and starts editing its name.
    void NewFolder();
    // Sends the selected items to the trash after asking.
    void DeleteSelected();
    void ShowProperties();
    // Reads the folder shown anew.
    void RefreshItems();
    void SetViewStyle(ViewStyle style);

    // Forgets the history; a new disk does this.
    void ClearHistory();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BuildToolBar(QAction* upload, QWidget* parent);
    void GoToTypedFolder();
    void ShellTreeChange(const QModelIndex& node);
    void ShowFolderInList(const QString& path);
    QModelIndex TopItem() const;

    Prompter& prompter_;
    QFileSystemModel* treeModel_;
    QFileSystemModel* listModel_ = nullptr;
    QTreeView* tree_;
    QLineEdit* pathBox_ = nullptr;
    StyledView* list_;

    QPersistentModelIndex shellBackNode_;
    QPersistentModelIndex shellForwardNode_;
    QPersistentModelIndex shellCurrentNode_;
    bool shellKeepForward_ = false;
};

}  // namespace tessra
