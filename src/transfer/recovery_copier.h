#pragma once

// Leaves the recovery copies of a session's saves on the accounts from a thread of its own, so
// that whoever saves never waits for the servers.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "storage/recovery.h"
#include "transfer/executor.h"

namespace tessra {

class RecoveryCopier {
  public:
    // Hears how each round went, on the copier's thread.
    using Told = std::function<void(const CopyRound&, const CopyReport&)>;
    explicit RecoveryCopier(Told told);
    // Waits for the round under way and the one waiting, so that the save at exit is copied.
    ~RecoveryCopier();
    RecoveryCopier(const RecoveryCopier&) = delete;
    RecoveryCopier& operator=(const RecoveryCopier&) = delete;

    // Right after a save of the disk to diskPath: copies what it wrote; false when the disk
    // leaves no copies. A round asked for while one runs waits for it; of several waiting only
    // the newest is made. Throws RecoveryError when the round cannot be prepared. From one
    // thread at a time.
    bool Copy(const ZIBDISK& disk, const std::string& diskPath);

  private:
    void Work();

    const Told told_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<CopyRound> next_;
    bool stopping_ = false;
    bool started_ = false;  // the caller's
    Executor thread_{1};    // last, so that it ends first: its task uses all the above
};

}  // namespace tessra
