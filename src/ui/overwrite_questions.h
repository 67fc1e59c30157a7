#pragma once

#include <QString>
#include <cstddef>
#include <optional>

namespace tessra {

class Prompter;

// The questions of one command before it replaces files: yes or no for a single entry; with
// several, also yes and no for all the rest, and skipping this one.
class OverwriteQuestions {
  public:
    enum Answer { Replace, Skip, Stop };

    OverwriteQuestions(Prompter& prompter, size_t candidates);
    Answer Ask(const QString& name);

  private:
    Prompter& prompter_;
    bool several_;
    std::optional<Answer> all_;
};

}  // namespace tessra
