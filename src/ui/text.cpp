#include "ui/text.h"

#include "model/text.h"

namespace tessra {

QString ShowText(const std::string& bytes) {
    return QString::fromStdString(ToUtf8(bytes));
}

QString DateTimeText(TDateTime value) {
    QString text = ShowText(value.ToText());
    if (value.Value > 0 && value.Value < 1) return text.section(' ', 1);
    return text;
}

}  // namespace tessra
