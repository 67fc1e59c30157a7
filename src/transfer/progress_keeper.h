#pragma once

// Makes what long jobs store last while they run: a killed program loses at most the pieces in
// flight, never the record of the files and pieces already on the servers.

#include <chrono>
#include <functional>
#include <mutex>

namespace tessra {

class ProgressKeeper {
  public:
    // write records the disk as it stands (tessra-cli saves the disk file, the window writes
    // its unsaved changes beside it); it may throw, which the keeper swallows: the job goes on
    // and the next write tries again.
    using Write = std::function<void()>;
    explicit ProgressKeeper(Write write, std::chrono::milliseconds every = std::chrono::seconds(3));

    // From any job thread, holding no lock. A stored piece is written when every has passed
    // since the last write; a file stored whole (or given up) at once.
    void PieceStored();
    void FileStored();

  private:
    void WriteNow();

    const Write write_;
    const std::chrono::milliseconds every_;
    std::mutex mutex_;  // one write at a time; taken before the disk lock
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace tessra
