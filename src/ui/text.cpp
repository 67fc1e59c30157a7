#include "ui/text.h"

#include "model/text.h"

namespace tessra {

QString ShowText(const std::string& bytes) {
    return QString::fromStdString(ToUtf8(bytes));
}

std::string EditedText(const QString& shown, const std::string& old) {
    return shown == ShowText(old) ? old : shown.toStdString();
}

QString MemoText(const std::string& bytes) {
    return ShowText(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::string EditedMemo(const QString& plain, const std::string& old) {
    return EditedText(QString(plain).replace(u'\n', QStringLiteral("\r\n")), old);
}

QString DateTimeText(TDateTime value) {
    QString text = ShowText(value.ToText());
    if (value.Value > 0 && value.Value < 1) return text.section(' ', 1);
    return text;
}

}  // namespace tessra
