#pragma once

#include <QDialog>

namespace tessra {

// The new-disk dialog.
class TNewZibDiskForm : public QDialog {
  public:
    explicit TNewZibDiskForm(QWidget* parent);
};

}  // namespace tessra
