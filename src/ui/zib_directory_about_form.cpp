#include "ui/zib_directory_about_form.h"

namespace tessra {

TZibDirectoryAbout::TZibDirectoryAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ZibDirectoryAbout"));
    setWindowTitle(QStringLiteral("서버 폴더&파일정보"));
}

}  // namespace tessra
