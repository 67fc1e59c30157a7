#pragma once

#include <QDialog>

namespace tessra {

// Server folder and file information.
class TZibDirectoryAbout : public QDialog {
  public:
    explicit TZibDirectoryAbout(QWidget* parent);
};

}  // namespace tessra
