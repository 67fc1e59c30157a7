#pragma once

// The program's transfer settings, kept in Tessra.conf: how many transfers run at once, how
// many accounts one file's pieces reach at once, how many files of a folder move at once (at
// first, growing with the rate, or fixed), and the most bytes a second all of them send and fetch.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tessra {

class TRANSMITMANAGER;

// Reads the settings into the manager (at start-up, and after the dialog's OK).
void ApplyTransferSettings(TRANSMITMANAGER& manager);

class TransferSettingsForm : public QDialog {
  public:
    TransferSettingsForm(TRANSMITMANAGER& manager, QWidget* parent);

    QSpinBox* MaxRunning;
    QSpinBox* ParallelPieces;
    QSpinBox* FilesAtOnce;       // where a folder's job starts
    QCheckBox* GrowFilesAtOnce;  // checked: more files while that moves more a second
    // Sizes a second as tessra-cli's --bwlimit takes them ("500K", "1.5M"); 0 or empty: none.
    QLineEdit* UpRate;
    QLineEdit* DownRate;
    QLabel* Problem;  // why the dialog stays open

    // Stores what the boxes hold and applies it; a rate that cannot be read keeps the dialog
    // open and changes nothing.
    void accept() override;

  private:
    TRANSMITMANAGER& manager_;
};

}  // namespace tessra
