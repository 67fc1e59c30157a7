#pragma once

#include <QDialog>

class QLineEdit;

namespace tessra {

// "디스크 복구": the account that holds a copy of the disk, and the recovery passphrase.
class TRecoverForm : public QDialog {
  public:
    explicit TRecoverForm(QWidget* parent);

    QLineEdit* Host;
    QLineEdit* User;
    QLineEdit* Password;
    QLineEdit* Passphrase;
};

}  // namespace tessra
