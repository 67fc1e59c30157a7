#pragma once

#include <QDialog>
#include <string>

#include "storage/server_browser.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tessra {

class Prompter;
class ZIBDISK;

// What a measure whose wait was cancelled shows.
AccountMeasure CancelledMeasure();

// One account's information; an administrator may change its password here.
class TZibAbout : public QDialog {
  public:
    TZibAbout(ZIBDISK& disk, Prompter& prompter, QWidget* parent);

    ZIB* Account = nullptr;  // set by the opener

    void FormActivate();
    void Retry();
    // Logs in with the password typed, before OK stores it.
    void TestPassword();
    // Stores the password.
    void accept() override;
    // Disconnects what it opened.
    void done(int result) override;

    QLabel* Server;
    QLabel* User;
    QLineEdit* Password;
    QLabel* Trust;
    QLabel* DateTime;
    QLabel* DirectoryCount;
    QLabel* FileCount;
    QLabel* MaxSize;
    QLabel* UseSize;
    QLabel* Surveyed;  // when the room figure's listing was made
    QLabel* System;
    QLabel* Status;
    QPushButton* OkButton;
    QPushButton* RetryButton;
    QPushButton* TestButton;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Clear();
    void Show();

    ZIBDISK& disk_;
    Prompter& prompter_;
    std::shared_ptr<ServerBrowser> ftp_ = std::make_shared<ServerBrowser>();
};

}  // namespace tessra
