/*
 * Helpers shared by the dialogs and lists: they build captioned fields and button rows, mask
 * passwords, widen columns and turn accounts and byte counts into text. They keep no state between
 * calls and work only on what they are given.
 */
#include "ui/form_fields.h"

#include <QDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "model/disk.h"
#include "ui/text.h"

namespace tessra {

QLabel* AddField(QFormLayout& form, const char* caption) {
    auto* label = new QLabel;
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addRow(QString::fromUtf8(caption), label);
    return label;
}

void MaskAsPassword(QLineEdit& edit) {
    edit.setEchoMode(QLineEdit::Password);
    // The style sheet only picks the character, 35 being the code of "#"; the hiding itself comes
    // from the echo mode.
    edit.setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 35; }"));
}

QDialogButtonBox* LayOutPages(QDialog& dialog, QWidget* pages,
                              QDialogButtonBox::StandardButtons buttons) {
    auto* box = new QDialogButtonBox(buttons, &dialog);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(pages);
    layout->addWidget(box);
    return box;
}

QString AccountText(const ZIB& account) {
    return ShowText(account.Host) + "-" + ShowText(account.User);
}

void WidenToText(QTreeView& list) {
    const QAbstractItemView& view = list;  // QTreeView hides its override
    // Leaves out the last column and also copes with a header that has none. The maximum below
    // means a column is never made narrower.
    for (int column = 0; column + 1 < list.header()->count(); ++column)
        list.setColumnWidth(column,
                            std::max(list.columnWidth(column), view.sizeHintForColumn(column)));
}

// 1536 bytes give 1.5 and "1.5 KB". 1048570 bytes are 1023.99 KB, which one decimal would show as
// 1024.0, so the loop divides once more and gives "1.0 MB". TB is the last unit, so larger sizes
// just get a larger number.
QString ReadableSize(int64_t bytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    double size = static_cast<double>(bytes);
    size_t unit = 0;
    // A size that would round to 1024.0 of a unit is shown in the next one.
    for (size /= 1024; size >= 1023.95 && unit + 1 < std::size(kUnits); size /= 1024) ++unit;
    return QStringLiteral("%1 %2").arg(size, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QString SizeWithBytes(int64_t bytes) {
    return QString::fromStdString(SizeText(bytes)) + "(" + QString::number(bytes) + "byte)";
}

}  // namespace tessra
