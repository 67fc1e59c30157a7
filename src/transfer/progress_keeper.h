#pragma once

// Makes what long jobs store last while they run: a killed program loses at most the pieces in
// flight (and, on a disk so big that writing it takes long, the files of the last moments),
// never the record of what is on the servers.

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
    // since the last write, a file stored whole (or given up) at once; both at most once per
    // ten times what the last write took, so that a big disk is not written out for every
    // small file.
    void PieceStored();
    void FileStored();
    // A file replaced: written at once, whatever the last write took, for its old pieces may
    // go only once no record that lasts names them. False when the write failed.
    bool FileReplaced();
    // A job ended: what is not written yet is written now.
    void Flush();

  private:
    using Clock = std::chrono::steady_clock;
    void WriteIfDue(Clock::duration gap);
    bool WriteNow();

    const Write write_;
    const std::chrono::milliseconds every_;
    std::mutex mutex_;  // one write at a time; taken before the disk lock
    Clock::time_point last_ = Clock::now();
    Clock::duration took_{};  // by the last write
    bool pending_ = false;    // something stored since the last write
};

}  // namespace tessra
