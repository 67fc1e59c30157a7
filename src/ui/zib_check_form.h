#pragma once

#include <QDialog>

#include "storage/server_browser.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tessra {

class ZIBDISK;

// The account check: logs in to every account in turn and shows how each went.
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
    ZIBDISK& disk_;
    std::shared_ptr<ServerBrowser> ftp_ = std::make_shared<ServerBrowser>();
};

}  // namespace tessra
