#include "ui/zib_edit_form.h"

namespace tessra {

TZibEdit::TZibEdit(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ZibEdit"));
    setWindowTitle(QStringLiteral("계정편집"));
}

}  // namespace tessra
