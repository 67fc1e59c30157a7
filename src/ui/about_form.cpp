/*
 * Builds the About dialog in one pass: a two-column grid with the picture beside two text lines,
 * then the read-only notes and the OK button across both columns. The dialog owns the widgets as
 * their parent, so nothing here deletes them.
 */
#include "ui/about_form.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "ui/images.h"

namespace tessra {

TventOraQ::TventOraQ(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ventOraQ"));
    setWindowTitle(QStringLiteral("About"));
    auto* layout = new QGridLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(ListImage(2).pixmap(48));
    layout->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(new QLabel(QStringLiteral("<b>Tessra</b>  ver 1.1"), this), 0, 1);
    layout->addWidget(
        new QLabel(QStringLiteral("FTP 계정을 모아 만든 가상디스크 - Tessra 개발자"), this), 1, 1);
    auto* notes = new QPlainTextEdit(this);
    notes->setReadOnly(true);
    notes->setPlainText(QStringLiteral(
        "1.1\n"
        "- 여러 FTP 계정을 하나의 디스크로 묶어 파일을 조각으로 올리고 내려받습니다.\n"
        "- 계정마다 최대용량과 신뢰도를 정합니다.\n"
        "- 관리자, 쓰기, 읽기 암호와 배포용 디스크를 지원합니다.\n"));
    layout->addWidget(notes, 2, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 3, 0, 1, 2);
    // The size hint comes from the layout, so this has to follow the last addWidget; a widget
    // added later would not be counted in the fixed size.
    setFixedSize(sizeHint());
}

}  // namespace tessra
