#include "ui/zib_about_form.h"

namespace tessra {

TZibAbout::TZibAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ZibAbout"));
    setWindowTitle(QStringLiteral("계정정보"));
}

}  // namespace tessra
