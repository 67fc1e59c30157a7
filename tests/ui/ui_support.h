// What the window tests share: the message boxes they answer, and waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <deque>
#include <functional>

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
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Forget() {
        warnings.clear();
        informations.clear();
        errors.clear();
        questions.clear();
        answers.clear();
    }

    QStringList warnings;
    QStringList informations;
    QStringList errors;
    QStringList questions;
    std::deque<bool> answers;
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

}  // namespace tessra::test
