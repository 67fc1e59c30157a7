#pragma once

#include <QDialog>

namespace tessra {

// File properties with the piece list.
class TFileAbout : public QDialog {
  public:
    explicit TFileAbout(QWidget* parent);
};

}  // namespace tessra
