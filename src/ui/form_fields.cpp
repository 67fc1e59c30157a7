#include "ui/form_fields.h"

#include <QFormLayout>
#include <QLabel>

namespace tessra {

QLabel* AddField(QFormLayout& form, const char* caption) {
    auto* label = new QLabel;
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addRow(QString::fromUtf8(caption), label);
    return label;
}

}  // namespace tessra
