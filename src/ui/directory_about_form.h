#pragma once

#include <QDialog>

namespace tessra {

// Disk folder properties.
class TDirectoryAbout : public QDialog {
  public:
    explicit TDirectoryAbout(QWidget* parent);
};

}  // namespace tessra
