#pragma once

#include <QDialog>

namespace tessra {

// One account's information.
class TZibAbout : public QDialog {
  public:
    explicit TZibAbout(QWidget* parent);
};

}  // namespace tessra
