#include "ui/directory_about_form.h"

namespace tessra {

TDirectoryAbout::TDirectoryAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DirectoryAbout"));
    setWindowTitle(QStringLiteral("디렉토리정보"));
}

}  // namespace tessra
