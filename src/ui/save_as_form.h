#pragma once

#include <QDialog>

class QLineEdit;
class QRadioButton;

namespace tessra {

class TMainForm;

// The distribution-copy dialog: writes a read-only or writable copy of the open disk.
class TSaveAs : public QDialog {
  public:
    explicit TSaveAs(TMainForm& main);

    QRadioButton* ReadOnly;
    QRadioButton* WriteOnly;
    QLineEdit* LabeledEdit1;

    void OkButtonClick();

  private:
    TMainForm& main_;
};

}  // namespace tessra
