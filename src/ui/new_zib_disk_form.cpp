/*
 * Asks for a disk name, a password typed twice and an about text, and starts a new disk once the
 * two passwords agree. OK leads to OkButtonClick, which closes the dialog and then hands over to
 * the session. The session call carries none of the typed values; they stay in the public widgets.
 */
#include "ui/new_zib_disk_form.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "ui/disk_session.h"
#include "ui/form_fields.h"
#include "ui/prompter.h"

namespace tessra {

TNewZibDiskForm::TNewZibDiskForm(DiskSession& session, Prompter& prompter, QWidget* parent)
    : QDialog(parent), session_(session), prompter_(prompter) {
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
    MasterPasswordAgain = new QLineEdit;
    MasterPasswordAgain->setObjectName(QStringLiteral("MasterPasswordAgain"));
    MaskAsPassword(*MasterPasswordAgain);
    form->addRow(QStringLiteral("관리자 암호 확인"), MasterPasswordAgain);
    About = new QPlainTextEdit(QStringLiteral("About"));
    About->setObjectName(QStringLiteral("About"));
    form->addRow(About);
    QDialogButtonBox* box =
        LayOutPages(*this, fields, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Takes off a direct link from OK to accept. With it in place, OK would close the dialog even
    // when the passwords differ.
    disconnect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::accepted, this, &TNewZibDiskForm::OkButtonClick);
}

void TNewZibDiskForm::OkButtonClick() {
    if (MasterPassword->text() != MasterPasswordAgain->text()) {
        prompter_.Warning(QStringLiteral("관리자 암호와 그 확인이 서로 다릅니다."));
        return;
    }
    // The dialog is hidden before the session starts its work, so nothing shown from there
    // competes with it.
    accept();
    session_.StartNewDisk(true);
}

}  // namespace tessra
