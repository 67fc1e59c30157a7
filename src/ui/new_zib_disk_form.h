#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace tessra {

class DiskSession;
class Prompter;

// The new-disk dialog. Its fields keep what was last typed: a lockout makes the next disk
// from them too.
class TNewZibDiskForm : public QDialog {
  public:
    TNewZibDiskForm(DiskSession& session, Prompter& prompter, QWidget* parent);

    QLineEdit* Label;
    QLineEdit* MasterPassword;
    QLineEdit* MasterPasswordAgain;
    QPlainTextEdit* About;

    void OkButtonClick();

  private:
    DiskSession& session_;
    Prompter& prompter_;
};

}  // namespace tessra
