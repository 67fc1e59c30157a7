#pragma once

#include <QDialog>

namespace tessra {

// The account editor.
class TZibEdit : public QDialog {
  public:
    explicit TZibEdit(QWidget* parent);
};

}  // namespace tessra
