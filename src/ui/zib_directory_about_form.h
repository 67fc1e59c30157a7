#pragma once

#include <QDialog>
#include <string>

#include "storage/server_browser.h"

class QLabel;

namespace tessra {

class Prompter;

// Server folder and file information: what the listing of its folder says about one entry.
class TZibDirectoryAbout : public QDialog {
  public:
    TZibDirectoryAbout(Prompter& prompter, QWidget* parent);

    // Set by the opener; names are raw bytes as the server listed them.
    ZIB Account;
    std::string EntryName;
    std::string Folder;  // absolute server path of the folder holding the entry

    // Lists Folder on the dialog's own connection and shows the entry's line; a folder that
    // cannot be listed leaves the fields empty and is warned about.
    void Fill();

    QLabel* Name;
    QLabel* Path;
    QLabel* Size;
    QLabel* DateTime;
    QLabel* User;
    QLabel* Group;
    QLabel* Permission;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ShowEntry(const ListingEntry& found);

    Prompter& prompter_;
    std::shared_ptr<ServerBrowser> Controler =
        std::make_shared<ServerBrowser>();  // kept open between showings
};

}  // namespace tessra
