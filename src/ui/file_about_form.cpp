#include "ui/file_about_form.h"

namespace tessra {

TFileAbout::TFileAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FileAbout"));
    setWindowTitle(QStringLiteral("파일정보"));
}

}  // namespace tessra
