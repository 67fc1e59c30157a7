#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace tessra {

class TMainForm;

// The disk's properties and passwords.
class TZibDiskAbout : public QDialog {
  public:
    explicit TZibDiskAbout(TMainForm& main);

    QTabWidget* Pages;
    // "일반"
    QLineEdit* DiskLabel;
    QLabel* DirectoryCount;
    QLabel* FileCount;
    QLabel* ServerCount;
    QLabel* DateTime;
    QPlainTextEdit* About;
    // "암호"
    QLineEdit* OldPassword;
    QLineEdit* ReadPassword;
    QLineEdit* WritePassword;
    QLineEdit* MasterPassword;
    QPushButton* ChangeButton;
    QLabel* Label6;
    QPushButton* OkButton;
    int32_t WrongPasswords = 0;

    void ChangeButtonClick();
    void OkButtonClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    TMainForm& main_;
};

}  // namespace tessra
