/*
 * Lays out the dialog that collects server, user, password and recovery passphrase. It does no
 * recovery itself: the input is left in the four public line edits for the caller to read.
 */
#include "ui/recover_form.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QWidget>

#include "ui/form_fields.h"

namespace tessra {
namespace {

// The edit starts without a parent; the form layout hands it to the widget it lays out, which then
// deletes it.
QLineEdit* AddEdit(QFormLayout& form, const char* caption, const char* name, bool secret) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    if (secret) MaskAsPassword(*edit);
    form.addRow(QString::fromUtf8(caption), edit);
    return edit;
}

}  // namespace

TRecoverForm::TRecoverForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RecoverForm"));
    setWindowTitle(QStringLiteral("디스크 복구"));
    auto* fields = new QWidget;
    auto* form = new QFormLayout(fields);
    Host = AddEdit(*form, "서버", "Host", false);
    User = AddEdit(*form, "아이디", "User", false);
    Password = AddEdit(*form, "패스워드", "Password", true);
    Passphrase = AddEdit(*form, "복구 암호", "Passphrase", true);
    LayOutPages(*this, fields, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

}  // namespace tessra
