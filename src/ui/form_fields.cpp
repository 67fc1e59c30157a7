#include "ui/form_fields.h"

#include <QFormLayout>
#include <QLabel>

#include "model/disk.h"
#include "ui/text.h"

namespace tessra {

QLabel* AddField(QFormLayout& form, const char* caption) {
    auto* label = new QLabel;
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addRow(QString::fromUtf8(caption), label);
    return label;
}

QString AccountText(const ZIB& account) {
    return ShowText(account.Host) + "-" + ShowText(account.User);
}

QString SizeWithBytes(int64_t bytes) {
    return QString::fromStdString(SizeText(bytes)) + "(" + QString::number(bytes) + "byte)";
}

}  // namespace tessra
