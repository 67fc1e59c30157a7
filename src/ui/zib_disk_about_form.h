#pragma once

#include <QDialog>

namespace tessra {

// The disk's properties and passwords.
class TZibDiskAbout : public QDialog {
  public:
    explicit TZibDiskAbout(QWidget* parent);
};

}  // namespace tessra
