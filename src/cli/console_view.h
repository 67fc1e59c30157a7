#pragma once

// The transfer list on a terminal: one live line per job, repainted a few times a second,
// so that a fast transfer never floods the output. Off a terminal only the final lines; quiet,
// only those of the jobs that failed.

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/transmit.h"

namespace tessra::cli {

class ConsoleView : public TransferView {
  public:
    ConsoleView(std::FILE* out, bool live, bool quiet = false);
    ~ConsoleView() override;

    std::shared_ptr<TransferRow> AddRow() override;
    // Stops painting and leaves each row's last state on the output.
    void Stop();
    // A line of its own above the rows, from any thread; shown also when quiet.
    void Note(const std::string& line);

  private:
    void PaintLoop();
    void Paint();

    std::FILE* out_;
    const bool live_;
    const bool quiet_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    size_t painted_ = 0;  // lines painted last time, to move back over
    std::vector<std::shared_ptr<StoredTransferRow>> rows_;
    std::thread painter_;
};

}  // namespace tessra::cli
