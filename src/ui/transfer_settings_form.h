#pragma once

// The program's transfer settings, kept in Tessra.conf: how many transfers run at once, how
// many accounts one file's pieces reach at once, how many files of a folder move at once.

#include <QDialog>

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
    QSpinBox* FilesAtOnce;

    // Stores what the boxes hold and applies it.
    void accept() override;

  private:
    TRANSMITMANAGER& manager_;
};

}  // namespace tessra
