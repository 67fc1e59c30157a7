#include "ui/zibs_about_form.h"

namespace tessra {

TZibsAbout::TZibsAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ZibsAbout"));
    setWindowTitle(QStringLiteral("계정정보"));
}

}  // namespace tessra
