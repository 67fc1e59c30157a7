#pragma once

#include <QDialog>
#include <array>

#include "storage/server_browser.h"

class QLabel;
class QTreeWidget;

namespace tessra {

class ZIBDISK;
class Prompter;

// The accounts' summary: quota and used space of the accounts that answer, and how many
// there are of each trust level.
class TZibsAbout : public QDialog {
  public:
    TZibsAbout(ZIBDISK& disk, Prompter& prompter, QWidget* parent);

    void FormActivate();
    // Disconnects what it opened.
    void done(int result) override;

    QLabel* ServerCount;
    QLabel* ServerSpace;
    QLabel* UseSpace;
    std::array<QLabel*, 5> Servers;  // Server1 to Server5, by trust level
    QLabel* Status;
    QTreeWidget* SpaceList;  // each account's used space against its quota, as a bar

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void AddSpaceBar(const ZIB& account, bool answered, int64_t used);

    ZIBDISK& disk_;
    Prompter& prompter_;
    std::shared_ptr<ServerBrowser> ftp_ = std::make_shared<ServerBrowser>();
};

}  // namespace tessra
