// What the window tests share: the message boxes they answer, and waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>
#include <QTreeWidget>
#include <deque>
#include <functional>
#include <utility>

#include "ui/prompter.h"

namespace tessra::test {

// Remembers every box the windows showed and answers questions from a script (Yes when the
// script is empty).
class RecordingPrompter : public Prompter {
  public:
    void Warning(const QString& text) override { warnings << text; }
    void Information(const QString& caption, const QString& text) override {
        informations << caption + ": " + text;
    }
    void Error(const QString& text) override { errors << text; }
    bool Question(const QString& caption, const QString& text) override {
        questions << caption + ": " + text;
        if (whileAsked) std::exchange(whileAsked, nullptr)();
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    int Choose(const QString& caption, const QString& text, const QStringList& buttons) override {
        questions << caption + ": " + text;
        offered = buttons;
        if (whileAsked) std::exchange(whileAsked, nullptr)();
        if (choices.empty()) return 0;
        const int choice = choices.front();
        choices.pop_front();
        return choice;
    }
    QString OpenFileName(const QString& filter, const QString& folder) override {
        filters << filter;
        folders << folder;
        if (openFiles.isEmpty()) return {};
        return openFiles.takeFirst();
    }
    QString SaveFileName(const QString& filter, const QString& folder) override {
        filters << filter;
        folders << folder;
        if (saveFiles.isEmpty()) return {};
        return saveFiles.takeFirst();
    }
    QString Text(const QString& caption, const QString& label, const QString& text) override {
        questions << caption + ": " + label + " " + text;
        if (texts.isEmpty()) return {};
        return texts.takeFirst();
    }
    QString Secret(const QString& caption, const QString& label) override {
        questions << caption + ": " + label;
        if (secrets.isEmpty()) return {};
        return secrets.takeFirst();
    }
    void Forget() {
        warnings.clear();
        informations.clear();
        errors.clear();
        questions.clear();
        answers.clear();
        choices.clear();
        offered.clear();
        openFiles.clear();
        saveFiles.clear();
        texts.clear();
        filters.clear();
        folders.clear();
        whileAsked = nullptr;
    }

    QStringList warnings;
    QStringList informations;
    QStringList errors;
    QStringList questions;
    std::deque<bool> answers;
    std::deque<int> choices;           // button indexes; the first button when empty
    QStringList offered;               // the buttons of the last choice
    QStringList openFiles;             // what the open dialogs pick; cancelled when empty
    QStringList saveFiles;             // what the save dialogs pick; cancelled when empty
    QStringList texts;                 // what the text boxes are answered; cancelled when empty
    QStringList secrets;               // what the passphrase boxes are answered
    QStringList filters;               // of every file dialog shown
    QStringList folders;               // where each file dialog opened
    std::function<void()> whileAsked;  // runs once, as the next question is asked
};

// The one the application of the test program was made with.
RecordingPrompter& Prompts();

// Runs the event loop until the condition holds or the time is up; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A menu caption as it reads: "파일(&F)" and "&File" give "파일" and "File".
inline QString WithoutMnemonic(QString caption) {
    static const QRegularExpression kMnemonic(QStringLiteral("\\(&[^&]\\)|&(?=[^&])"));
    return caption.remove(kMnemonic);
}

// The texts of one column of a list, top to bottom.
inline QStringList Column(const QTreeWidget& list, int column) {
    QStringList texts;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        texts << list.topLevelItem(row)->text(column);
    return texts;
}

}  // namespace tessra::test
