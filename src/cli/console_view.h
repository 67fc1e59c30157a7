#pragma once

// The transfer list on a terminal: one live line per job, repainted a few times a second,
// so that a fast transfer never floods the output, then the totals of the whole command. Off a
// terminal only the final lines; quiet, only those of the jobs that failed. Either way, each
// file of a job of several that was not stored or fetched is named with why.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/journal.h"
#include "transfer/transmit.h"

namespace tessra::cli {

class ConsoleRow;

class ConsoleView : public TransferView {
  public:
    // command names the lines it writes ("put"); the journal takes -v's lines and the final ones.
    ConsoleView(std::FILE* out, bool live, bool quiet, Journal& journal, std::string command);
    ~ConsoleView() override;

    std::shared_ptr<TransferRow> AddRow() override;
    // Stops painting and leaves each row's last state on the output, then the totals.
    void Stop();
    // A line of its own above the rows, from any thread; shown also when quiet.
    void Note(const std::string& line);

  private:
    friend class ConsoleRow;
    void PaintLoop();
    void Paint();
    void Summary();

    std::FILE* out_;
    const bool live_;
    const bool quiet_;
    Journal& journal_;
    const std::string command_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    size_t painted_ = 0;  // lines painted last time, to move back over
    std::vector<std::shared_ptr<ConsoleRow>> rows_;
    std::thread painter_;
};

// Human forms of the numbers, shared by the lines: "3.2 MB", "1:05".
std::string ByteText(int64_t bytes);
std::string DurationText(double seconds);

}  // namespace tessra::cli
