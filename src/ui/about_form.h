#pragma once

#include <QDialog>

namespace tessra {

// The About box: a picture, the program's name and version, an author line and release notes.
class TventOraQ : public QDialog {
  public:
    explicit TventOraQ(QWidget* parent);
};

}  // namespace tessra
