#include "ui/new_zib_disk_form.h"

namespace tessra {

TNewZibDiskForm::TNewZibDiskForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("NewZibDiskForm"));
    setWindowTitle(QStringLiteral("New ZibDisk"));
}

}  // namespace tessra
