#pragma once

#include <QDialog>

namespace tessra {

// The file search.
class TFileFind : public QDialog {
  public:
    explicit TFileFind(QWidget* parent);
};

}  // namespace tessra
