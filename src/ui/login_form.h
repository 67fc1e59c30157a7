#pragma once

#include <QDialog>

namespace tessra {

// The login dialog.
class TLogIn : public QDialog {
  public:
    explicit TLogIn(QWidget* parent);
};

}  // namespace tessra
