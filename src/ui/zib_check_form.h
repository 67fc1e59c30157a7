#pragma once

#include <QDialog>

namespace tessra {

// The account check.
class TZibCheck : public QDialog {
  public:
    explicit TZibCheck(QWidget* parent);
};

}  // namespace tessra
