#include "ui/save_as_form.h"

namespace tessra {

TSaveAs::TSaveAs(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SaveAs"));
    setWindowTitle(QStringLiteral("배포판 저장"));
}

}  // namespace tessra
