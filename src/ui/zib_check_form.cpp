#include "ui/zib_check_form.h"

namespace tessra {

TZibCheck::TZibCheck(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ZibCheck"));
    setWindowTitle(QStringLiteral("계정검사"));
}

}  // namespace tessra
