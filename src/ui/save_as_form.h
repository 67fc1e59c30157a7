#pragma once

#include <QDialog>

namespace tessra {

// The distribution-copy dialog.
class TSaveAs : public QDialog {
  public:
    explicit TSaveAs(QWidget* parent);
};

}  // namespace tessra
