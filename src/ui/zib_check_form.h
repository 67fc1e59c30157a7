#pragma once

#include <QDialog>
#include <string>

#include "storage/server_browser.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tessra {

class ZIBDISK;

// What a check proved, step by step: "로그인, 조각 폴더, 쓰기, 용량" when it passed (a write
// is a probe stored, sized and deleted); empty when even the log-in failed.
QString ProvedText(const AccountCheck& check);
// The room left and the entries against the listing cap, as tessra-cli account-check prints
// them: "1.0 MB", "3/100000".
QString RoomLeftText(const AccountCheck& check);
QString EntriesText(const AccountCheck& check);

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
