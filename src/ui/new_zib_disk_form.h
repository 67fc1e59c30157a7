#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace tessra {

class TMainForm;

// The new-disk dialog. Its fields keep what was last typed: a lockout makes the next disk
// from them too.
class TNewZibDiskForm : public QDialog {
  public:
    explicit TNewZibDiskForm(TMainForm& main);

    QLineEdit* Label;
    QLineEdit* MasterPassword;
    QPlainTextEdit* About;

    void OkButtonClick();

  private:
    TMainForm& main_;
};

}  // namespace tessra
