#pragma once

#include <QDialog>
#include <string>

#include "storage/server_browser.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tessra {

class ZIBDISK;

// The account check: checks every account in turn (log-in, piece folder, a probe, room) and
// shows how each went; an account that holds no piece and keeps them in "/" has its folder
// chosen first.
class TZibCheck : public QDialog {
  public:
    TZibCheck(ZIBDISK& disk, QWidget* parent);

    // One "UnKnown" row per account.
    void FormActivate();
    void CheckButtonClick();

    QTreeWidget* ServerList;
    QLabel* Status;
    QPushButton* CheckButton;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void KeepFolder(int row, const ZIB& checked, const std::string& folder);

    ZIBDISK& disk_;
    std::shared_ptr<ServerBrowser> ftp_ = std::make_shared<ServerBrowser>();
};

}  // namespace tessra
