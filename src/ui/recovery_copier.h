#pragma once

// Leaves the recovery copies of the window's saves on the accounts from a thread of its own, so
// that the window never waits for the servers; how the last round went shows in a panel of the
// status bar, never in a message box.

#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "storage/recovery.h"

class QLabel;
class QStatusBar;
class QTimer;

namespace tessra {

class RecoveryCopier : public QObject {
  public:
    explicit RecoveryCopier(QStatusBar& status);
    // Waits for the round under way and the one waiting, so that the save at exit is copied.
    ~RecoveryCopier() override;
    RecoveryCopier(const RecoveryCopier&) = delete;
    RecoveryCopier& operator=(const RecoveryCopier&) = delete;

    // Right after a save of the disk to diskPath: copies what it wrote. A round asked for while
    // one runs waits for it; of several waiting only the newest is made.
    void Copy(const ZIBDISK& disk, const std::string& diskPath);

    QLabel* Panel;

  private:
    void Work();
    // From the worker: what the panel is to say, picked up by the window's timer.
    void Tell(const CopyRound& round, const CopyReport& report);
    // On the window's thread.
    void ShowTold();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<CopyRound> next_;
    std::optional<QString> told_;  // by the worker, not shown yet
    QTimer* poll_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace tessra
