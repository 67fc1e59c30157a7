#pragma once

#include <QDialog>
#include <cstdint>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace tessra {

class ZIBDISK;
class Prompter;
class DiskSession;

// The disk's properties and passwords.
class TZibDiskAbout : public QDialog {
  public:
    TZibDiskAbout(ZIBDISK& disk, Prompter& prompter, DiskSession& session, QWidget* parent);

    QTabWidget* Pages;
    // "일반"
    QLineEdit* DiskLabel;
    QLabel* DirectoryCount;
    QLabel* FileCount;
    QLabel* ServerCount;
    QLabel* DateTime;
    QPlainTextEdit* About;
    QComboBox* Redundancy;  // "중복 보관": accounts a file stored from now on may lose
    // "암호"
    QLineEdit* OldPassword;
    QLineEdit* ReadPassword;
    QLineEdit* WritePassword;
    QLineEdit* MasterPassword;
    QLineEdit* MasterPasswordAgain;  // typed twice: a slip would lock the owner out
    QPushButton* ChangeButton;
    QLabel* Label6;
    // "복구 암호"
    QLabel* RecoveryState;
    QLineEdit* RecoveryPassphrase;
    QLineEdit* RecoveryAgain;
    QPushButton* RecoveryButton;
    QPushButton* RecoveryOffButton;
    QPushButton* OkButton;
    int32_t WrongPasswords = 0;

    void ChangeButtonClick();
    void OkButtonClick();
    // Both save the disk: copies start, or stop before they are deleted.
    void RecoveryButtonClick();
    void RecoveryOffButtonClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QGroupBox* BuildRedundancyBox();
    void ShowRecoveryState();

    ZIBDISK& disk_;
    Prompter& prompter_;
    DiskSession& session_;
};

}  // namespace tessra
