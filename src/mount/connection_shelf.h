#pragma once

// Logged-in connections that open files take for a while and put back, so that a read after
// the first on an account finds its connection open. Any number may be out at once (one per
// file being read); a few idle ones per server account are kept.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "ftp/ftp_controler.h"

namespace tessra {

class ConnectionShelf {
  public:
    explicit ConnectionShelf(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // An idle connection of the server account, or a new one (not yet logged in: Connect).
    std::unique_ptr<FTPCONTROLER> Take(const ZIB& account);
    // A connection that still is (or may become) of use; one over the bound is closed.
    void PutBack(std::unique_ptr<FTPCONTROLER> connection);

    static constexpr size_t kIdlePerAccount = 4;

  private:
    const std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<FTPCONTROLER>> idle_;
};

}  // namespace tessra
