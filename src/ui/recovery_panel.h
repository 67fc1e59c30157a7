#pragma once

// How the recovery copies of the window's saves went, in a panel of the status bar, never in a
// message box: the session's copier leaves them from a thread of its own.

#include <QObject>
#include <QString>
#include <mutex>
#include <optional>

#include "storage/recovery.h"

class QLabel;
class QStatusBar;
class QTimer;

namespace tessra {

class RecoveryPanel : public QObject {
  public:
    explicit RecoveryPanel(QStatusBar& status);

    // Right after a save: the copies are under way (copying), or could not be made (why).
    void Started(bool copying);
    void Failed(const RecoveryError& why);
    // From the copier's thread: what the panel is to say, picked up by the window's timer.
    void Tell(const CopyRound& round, const CopyReport& report);

    QLabel* Panel;

  private:
    // On the window's thread.
    void ShowTold();

    std::mutex mutex_;
    std::optional<QString> told_;  // by the copier, not shown yet
    QTimer* poll_;
};

}  // namespace tessra
