#include "ui/prompter.h"

#include <QApplication>
#include <QMessageBox>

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
    return box.exec() == QMessageBox::Yes;
}

}  // namespace tessra
