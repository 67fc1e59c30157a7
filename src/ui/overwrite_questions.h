#pragma once

#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessra {

class Prompter;

// What the question shows of a file on either side.
struct FileFacts {
    int64_t Size = 0;
    QDateTime Modified;  // invalid when unknown
};

// The questions of one command before it replaces files: yes or no for a single entry; with
// several, also yes and no for all the rest, and skipping this one. For a file, with what is
// known of both: overwrite when the incoming one is newer (for all the rest with several),
// or send it under another name.
class OverwriteQuestions {
  public:
    enum Answer { Replace, Skip, Stop, Rename };

    OverwriteQuestions(Prompter& prompter, size_t candidates);
    // existing: what would be replaced, incoming: what replaces it; none for a folder.
    Answer Ask(const QString& name, const std::optional<FileFacts>& existing = std::nullopt,
               const std::optional<FileFacts>& incoming = std::nullopt);
    // After Rename: the name typed.
    const QString& NewName() const { return newName_; }

  private:
    enum Standing { None, ReplaceAll, SkipAll, NewerAll };
    Answer Newer(const std::optional<FileFacts>& existing,
                 const std::optional<FileFacts>& incoming) const;

    Prompter& prompter_;
    bool several_;
    Standing all_ = None;
    QString newName_;
};

}  // namespace tessra
