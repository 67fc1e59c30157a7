#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tessra {

class ZIBDISK;
class DiskBrowser;
struct DIRECTORY;

// Disk folder properties.
class TDirectoryAbout : public QDialog {
  public:
    TDirectoryAbout(ZIBDISK& disk, DiskBrowser& browser, QWidget* parent);

    DIRECTORY* Directory = nullptr;  // set by the opener

    // Each showing: the rights, then every field from the folder.
    void FormActivate();
    // The totals brought up to date, every field from the folder ("Retry" too).
    void Fill();
    // Stores name and description and renames the folder's node.
    void accept() override;

    QLineEdit* DirectoryNameEdit;
    QLabel* Path;
    QLabel* Child;
    QLabel* File;
    QLabel* ChildDirectoryCount;
    QLabel* UniteFileCount;
    QLabel* Size;
    QLabel* MakeDate;
    QPlainTextEdit* AboutEditBox;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;
    QPushButton* RetryButton;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    ZIBDISK& disk_;
    DiskBrowser& browser_;
};

}  // namespace tessra
