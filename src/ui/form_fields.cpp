#include "ui/form_fields.h"

#include <QFormLayout>
#include <QLabel>

#include "model/disk.h"

namespace tessra {

QLabel* AddField(QFormLayout& form, const char* caption) {
    auto* label = new QLabel;
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addRow(QString::fromUtf8(caption), label);
    return label;
}

QString SizeWithBytes(int64_t bytes) {
    return QString::fromStdString(SizeText(bytes)) + "(" + QString::number(bytes) + "byte)";
}

}  // namespace tessra
