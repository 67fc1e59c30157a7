#pragma once

#include <QDialog>
#include <vector>

#include "storage/cleaner.h"
#include "storage/server_browser.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace tessra {

class ZIBDISK;
class Prompter;
class TRANSMITMANAGER;

// The account cleaner: lists what no piece of the disk names on the chosen accounts and
// deletes it once the user has seen it and agreed. Each entry of the list has a check box,
// checked at first: an entry unchecked before "Clean" is pressed again stays.
class TZibCleaner : public QDialog {
  public:
    TZibCleaner(ZIBDISK& disk, Prompter& prompter, const TRANSMITMANAGER& transfers,
                QWidget* parent);

    // One row per account with its quota and the space it uses.
    void FormActivate();
    void CleanButtonClick();
    // Disconnects what it opened.
    void done(int result) override;

    QTreeWidget* ServerList;
    QTreeWidget* StrayList;  // what the cleaning would delete, account by account, checked
    QLabel* Status;
    QProgressBar* ProgressBar;
    QPushButton* CleanButton;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The strays of one selected account.
    struct Plan {
        int Row;
        ZIB Account;
        StrayListing Strays;
    };
    std::vector<int> SelectedRows() const;
    std::vector<Plan> ListSelected();
    void ShowStrays(const Plan& plan);
    // The plans shown, each without the entries unchecked in the list.
    std::vector<Plan> CheckedPlans() const;
    bool Confirm(const std::vector<Plan>& plans);
    // True when everything listed went.
    bool DeleteListed(const std::vector<Plan>& plans);

    ZIBDISK& disk_;
    Prompter& prompter_;
    const TRANSMITMANAGER& transfers_;
    std::shared_ptr<ServerBrowser> ftp_ = std::make_shared<ServerBrowser>();
    // What the list shows, for the rows then selected; none once it was deleted.
    std::vector<Plan> shown_;
    std::vector<int> shownRows_;
};

}  // namespace tessra
