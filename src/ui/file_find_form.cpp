#include "ui/file_find_form.h"

namespace tessra {

TFileFind::TFileFind(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FileFind"));
    setWindowTitle(QStringLiteral("FileFind"));
}

}  // namespace tessra
