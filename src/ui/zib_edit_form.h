#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/server_browser.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace tessra {

class ZIBDISK;
class Prompter;
class DiskBrowser;

// Checks account on a connection of its own (log-in, piece folder, a probe stored, sized and
// deleted, room) and tells how it went, in a box captioned with owner's title; the window
// takes input meanwhile.
void TestAccount(QWidget* owner, const ZIBDISK& disk, const ZIB& account, Prompter& prompter);

// The account editor: works on the disk's accounts directly, without a commit step.
class TZibEdit : public QDialog {
  public:
    TZibEdit(ZIBDISK& disk, Prompter& prompter, DiskBrowser& browser, QWidget* parent);

    void FormActivate();
    void ZibListSelectItem();
    void AddButtonClick();
    void EditButtonClick();
    void DelButtonClick();
    void CancelButtonClick();
    // Checks the account the edits hold and tells how it went.
    void TestButtonClick();
    // Accounts from FileZilla's site manager file, at the quota and trust the edits hold,
    // after a preview of what is added and what is not.
    void ImportButtonClick();
    // The main window rebuilds its account branch before the edits are emptied.
    void done(int result) override;

    QTreeWidget* ZibList;
    QLineEdit* HostEdit;  // the host without its port
    QSpinBox* PortEdit;
    QLineEdit* UserEdit;
    QLineEdit* PasswordEdit;
    QLineEdit* PasswordAgainEdit;
    QLineEdit* QuotaEdit;
    QLineEdit* FolderEdit;  // the piece folder; empty: chosen on Add
    QComboBox* UnitSelect;
    QComboBox* TrustSelect;
    QPushButton* AddButton;
    QPushButton* EditButton;
    QPushButton* DelButton;
    QPushButton* CancelButton;
    QPushButton* TestButton;
    QPushButton* CloseButton;  // the only way out besides Escape and the title bar
    QPushButton* ImportButton;
    QLabel* AboutLabel;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FillList();
    void ShowSummary();
    int SelectedRow() const;
    // The quota in bytes; none, with the conversion's message shown, when the text is no
    // 4-byte whole number.
    std::optional<int64_t> QuotaFromEdits();
    // The host field the host and port edits join to; none, with a warning, when the host
    // typed cannot be read.
    std::optional<std::string> HostFromEdits();
    // False, with a warning, when the password and its confirmation differ.
    bool PasswordConfirmed();
    // The piece folder typed (empty for "/"); none, with a warning, when it is not an
    // absolute folder.
    std::optional<std::string> FolderFromEdit();
    // The folder chosen for account on its server, shown in the edit; none when cancelled.
    std::optional<std::string> ChooseFolder(const ZIB& account);

    ZIBDISK& disk_;
    Prompter& prompter_;
    DiskBrowser& browser_;
};

}  // namespace tessra
