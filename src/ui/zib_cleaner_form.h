#pragma once

#include <QDialog>

namespace tessra {

// The account cleaner.
class TZibCleaner : public QDialog {
  public:
    explicit TZibCleaner(QWidget* parent);
};

}  // namespace tessra
