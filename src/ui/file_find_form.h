#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessra {

class ZIBDISK;
class DiskBrowser;

// The file search. It keeps no records, only the text of the last search: the disk may
// change while it stays open, so a double-click searches again.
class TFileFind : public QDialog {
  public:
    TFileFind(ZIBDISK& disk, DiskBrowser& browser, QWidget* parent);

    // Lists the files whose name contains the edit's text.
    void Search();
    // Shows the folder that now holds the file of the first selected row, and selects it.
    void UniteFileListDblClick();
    // Forgets the hits, as when another disk is opened.
    void Clear();

    QTreeWidget* UniteFileList;
    QLineEdit* Edit1;
    QPushButton* SearchButton;
    QLabel* Status;

  protected:
    // The text to find is typed at once.
    void showEvent(QShowEvent* event) override;

  private:
    struct Hit;
    // The node of the folder holding hit number row, with the file's name; no node when the
    // tree does not show that folder (not built yet, or older than the disk).
    Hit FindHit(int row) const;
    void SelectInList(const std::string& name);

    ZIBDISK& disk_;
    DiskBrowser& browser_;
    std::string FindText;
};

}  // namespace tessra
