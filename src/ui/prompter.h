#pragma once

// Every message box of the windows goes through this, so that tests answer with scripted
// replies instead of blocking on a modal box.

#include <QString>
#include <QStringList>

namespace tessra {

class Prompter {
  public:
    virtual ~Prompter() = default;
    // Warning icon, caption "경고".
    virtual void Warning(const QString& text) = 0;
    // Information icon, OK button.
    virtual void Information(const QString& caption, const QString& text) = 0;
    // Error icon, the application's name as caption: an exception that reached the event loop.
    virtual void Error(const QString& text) = 0;
    // Yes and No buttons, warning icon; true for Yes.
    virtual bool Question(const QString& caption, const QString& text) = 0;
    // One button per caption, warning icon; the index of the button pressed.
    virtual int Choose(const QString& caption, const QString& text, const QStringList& buttons) = 0;
    // A local file to open, or a name to save under, offered through the filter ("" for all
    // files) in folder; empty when the user cancels.
    virtual QString OpenFileName(const QString& filter, const QString& folder) = 0;
    virtual QString SaveFileName(const QString& filter, const QString& folder) = 0;
    // A line of text, offered with text filled in; empty when the user cancels.
    virtual QString Text(const QString& caption, const QString& label, const QString& text) = 0;
    // A passphrase, masked as it is typed; empty when the user cancels.
    virtual QString Secret(const QString& caption, const QString& label) = 0;
};

// The real boxes, owned by the active window.
class MessageBoxPrompter : public Prompter {
  public:
    void Warning(const QString& text) override;
    void Information(const QString& caption, const QString& text) override;
    void Error(const QString& text) override;
    bool Question(const QString& caption, const QString& text) override;
    int Choose(const QString& caption, const QString& text, const QStringList& buttons) override;
    QString OpenFileName(const QString& filter, const QString& folder) override;
    QString SaveFileName(const QString& filter, const QString& folder) override;
    QString Text(const QString& caption, const QString& label, const QString& text) override;
    QString Secret(const QString& caption, const QString& label) override;
};

}  // namespace tessra
