#include "ui/login_form.h"

namespace tessra {

TLogIn::TLogIn(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LogIn"));
    setWindowTitle(QStringLiteral("LogIn"));
}

}  // namespace tessra
