#include "ui/new_zib_disk_form.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "ui/disk_session.h"
#include "ui/form_fields.h"

namespace tessra {

TNewZibDiskForm::TNewZibDiskForm(DiskSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("NewZibDiskForm"));
    setWindowTitle(QStringLiteral("New ZibDisk"));
    auto* fields = new QWidget;
    auto* form = new QFormLayout(fields);
    Label = new QLineEdit;
    Label->setObjectName(QStringLiteral("Label"));
    form->addRow(QStringLiteral("디스크 이름    "), Label);
    MasterPassword = new QLineEdit;
    MasterPassword->setObjectName(QStringLiteral("MasterPassword"));
    MaskAsPassword(*MasterPassword);
    form->addRow(QStringLiteral("관리자 암호      "), MasterPassword);
    About = new QPlainTextEdit(QStringLiteral("About"));
    About->setObjectName(QStringLiteral("About"));
    form->addRow(About);
    QDialogButtonBox* box =
        LayOutPages(*this, fields, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    disconnect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::accepted, this, &TNewZibDiskForm::OkButtonClick);
}

void TNewZibDiskForm::OkButtonClick() {
    accept();
    session_.StartNewDisk(true);
}

}  // namespace tessra
