#pragma once

#include <QApplication>

namespace tessra {

class Prompter;

// The application object of the desktop program: its title is "Tessra", texts are Korean,
// and an exception that reaches the event loop is shown in a message box while the
// program goes on.
class TessraApplication : public QApplication {
  public:
    TessraApplication(int& argc, char** argv, Prompter& prompter);

    bool notify(QObject* receiver, QEvent* event) override;

  private:
    Prompter& prompter_;
};

}  // namespace tessra
