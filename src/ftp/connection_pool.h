#pragma once

// One logged-in connection per account, kept for a job's whole run, so that a folder of
// small files or a file's pieces on a few accounts cost a log-in per account, not per step.
// The connections share one time budget: a job whose servers stop answering ends after one
// time-out.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ftp/ftp_controler.h"

namespace tessra {

class ConnectionPool {
  public:
    ConnectionPool() = default;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Given to every connection made; set before the first For.
    std::chrono::milliseconds Timeout{30000};
    TransferProgress* Progress = nullptr;

    // The connection for the account, made on first use and shared by every record of the
    // same server account; Connect on it logs in when it is not logged in or no longer
    // answers. Files moved at once each use a slot of their own: one more connection to the
    // account per slot.
    FTPCONTROLER& For(const ZIB& account, size_t slot = 0);
    // From any thread: stops the running transfer of every connection, and of those made
    // afterwards.
    void RequestCancel();
    void DisConnectAll();

  private:
    std::mutex mutex_;  // guards the map against RequestCancel
    struct Entry {
        ZIB Account;
        size_t Slot;
        std::unique_ptr<FTPCONTROLER> Connection;
    };
    std::vector<Entry> connections_;
    bool cancelled_ = false;
    const std::shared_ptr<TimeBudget> budget_ = std::make_shared<TimeBudget>();
};

}  // namespace tessra
