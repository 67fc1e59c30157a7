#include "ui/zib_disk_about_form.h"

namespace tessra {

TZibDiskAbout::TZibDiskAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ZibDiskAbout"));
    setWindowTitle(QStringLiteral("ZibDiskAbout"));
}

}  // namespace tessra
