#pragma once

#include <QDialog>

class QLineEdit;
class QRadioButton;

namespace tessra {

class ZIBDISK;
class Prompter;
class DiskSession;

// The distribution-copy dialog: writes a read-only or writable copy of the open disk.
class TSaveAs : public QDialog {
  public:
    TSaveAs(ZIBDISK& disk, Prompter& prompter, DiskSession& session, QWidget* parent);

    QRadioButton* ReadOnly;
    QRadioButton* WriteOnly;
    QLineEdit* LabeledEdit1;
    QLineEdit* PasswordAgain;  // typed twice, as every new password

    void OkButtonClick();

  private:
    ZIBDISK& disk_;
    Prompter& prompter_;
    DiskSession& session_;
};

}  // namespace tessra
