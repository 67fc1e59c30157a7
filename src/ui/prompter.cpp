/*
 * Answers the Prompter calls with modal Qt dialogs. Each method takes the active window as parent,
 * blocks in a nested event loop until the user answers and returns a plain value, so callers keep
 * no dialog state but must expect other events to be handled meanwhile.
 */
#include "ui/prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "ui/form_fields.h"

namespace tessra {

void MessageBoxPrompter::Warning(const QString& text) {
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("경고"), text);
}

void MessageBoxPrompter::Information(const QString& caption, const QString& text) {
    QMessageBox::information(QApplication::activeWindow(), caption, text);
}

void MessageBoxPrompter::Error(const QString& text) {
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
}

bool MessageBoxPrompter::Question(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    // Escape or closing the box counts as No, the only button with that role, and so gives false.
    return box.exec() == QMessageBox::Yes;
}

int MessageBoxPrompter::Choose(const QString& caption, const QString& text,
                               const QStringList& buttons) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    // The buttons share one role, so the pressed one is found by its pointer, in the order of the
    // captions. If none matches, the result is the number of buttons, such as 3 for three
    // captions; callers should test for the indices they accept.
    std::vector<QAbstractButton*> added;
    for (const QString& button : buttons)
        added.push_back(box.addButton(button, QMessageBox::AcceptRole));
    box.exec();
    return static_cast<int>(std::find(added.begin(), added.end(), box.clickedButton()) -
                            added.begin());
}

QString MessageBoxPrompter::Text(const QString& caption, const QString& label,
                                 const QString& text) {
    // Accepting a blank line gives an empty string too, so callers cannot tell it from a cancel.
    return QInputDialog::getText(QApplication::activeWindow(), caption, label, QLineEdit::Normal,
                                 text);
}

QString MessageBoxPrompter::Secret(const QString& caption, const QString& label) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(QLineEdit::Password);
    // QInputDialog creates its line edit on demand; setting the echo mode above makes it exist, so
    // this search has to come after.
    if (auto* edit = dialog.findChild<QLineEdit*>()) MaskAsPassword(*edit);
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

QString MessageBoxPrompter::OpenFileName(const QString& filter, const QString& folder) {
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), {}, folder, filter);
}

QString MessageBoxPrompter::SaveFileName(const QString& filter, const QString& folder) {
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), {}, folder, filter);
}

}  // namespace tessra
