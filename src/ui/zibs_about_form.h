#pragma once

#include <QDialog>

namespace tessra {

// The accounts' summary.
class TZibsAbout : public QDialog {
  public:
    explicit TZibsAbout(QWidget* parent);
};

}  // namespace tessra
