#include "ui/zib_cleaner_form.h"

namespace tessra {

TZibCleaner::TZibCleaner(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ZibCleaner"));
    setWindowTitle(QStringLiteral("계정청소기"));
}

}  // namespace tessra
