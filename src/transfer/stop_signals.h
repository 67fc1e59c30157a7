#pragma once

// Ctrl-C, SIGTERM and SIGHUP for a program that ends its work in order rather than at once:
// while a StopSignals lives, each such signal is handed to its watcher thread (a handler
// itself may do no more than pass it on), which tells the owner which signal came and how
// many have come so far. Afterwards they end the program as before. One at a time.

#include <functional>
#include <thread>

namespace tessra {

class StopSignals {
  public:
    // On the watcher's thread; count is 1 for the first signal.
    using Told = std::function<void(int signal, int count)>;
    explicit StopSignals(Told told);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    void Watch();

    const Told told_;
    std::thread thread_;
};

}  // namespace tessra
