#pragma once

// One logged-in connection per account, kept for a job's whole run, so that a folder of
// small files or a file's pieces on a few accounts cost a log-in per account, not per step.
// The connections share one time budget: a job whose servers stop answering ends after one
// time-out.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ftp/ftp_controler.h"

namespace tessra {

class ConnectionLease;

// A connection given back between uses with a transfer left open on it.
struct LentConnection {
    void* Entry = nullptr;  // the pool's, opaque
    uint64_t Uses = 0;
};

class ConnectionPool {
  public:
    ConnectionPool() = default;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Given to every connection made; set before the first For.
    std::chrono::milliseconds Timeout{30000};
    TransferProgress* Progress = nullptr;
    BandwidthLimits* Bandwidth = nullptr;
    // Where each account's own caps are found; none: no account has any.
    AccountBandwidth* AccountCaps = nullptr;
    // Told, on the thread that was refused, of the most connections at once a server account
    // let the job have once it refused one more; set before the first Use.
    std::function<void(const ZIB& account, int32_t most)> OnLimit;

    // The connection for the account, made on first use and shared by every record of the
    // same server account; Connect on it logs in when it is not logged in or no longer
    // answers. Files moved at once each use a slot of their own: one more connection to the
    // account per slot. For a caller that uses the slot alone.
    FTPCONTROLER& For(const ZIB& account, size_t slot = 0);
    // A connection for the slot's use alone until the lease ends: the slot's own, unless the
    // account allows fewer connections at once (account.MostConnections, or what this job
    // found out), when the slot waits for one of the others.
    ConnectionLease Use(const ZIB& account, size_t slot);
    // For callers without slots, such as a mount's open files: a free connection of the
    // account, preferring one not lent (see ConnectionLease::Lend), or a new one while the
    // account allows one more; otherwise it waits for one.
    ConnectionLease UseAny(const ZIB& account);
    // Takes a lent connection back as it was left, unless another use had it meanwhile.
    std::optional<ConnectionLease> Reclaim(const LentConnection& lent);
    // Failures so far no longer count against the time-out, for a pool that outlives its
    // jobs (a mount's): at the start of each piece of work.
    void StartAfresh() { budget_->Succeeded(); }
    // From any thread: stops the running transfer of every connection, and of those made
    // afterwards.
    void RequestCancel();
    void DisConnectAll();

  private:
    friend class ConnectionLease;
    struct Entry {
        ZIB Account;
        size_t Slot;
        std::unique_ptr<FTPCONTROLER> Connection;
        bool Leased = false;
        bool LoggedIn = false;    // while leased: as far as the pool knows
        bool Connecting = false;  // a log-in is under way
        bool Lent = false;        // free, with a transfer its last user may come back to
        bool Stale = false;       // held by another use than the lender's: the transfer ends
        uint64_t Uses = 0;        // leases so far
    };
    struct Limit {
        ZIB Account;
        int32_t Most;  // 0: none known
    };
    // Under mutex_.
    Entry* Find(const ZIB& account, size_t slot);
    Entry& Add(const ZIB& account, size_t slot);
    int32_t& MostOf(const ZIB& account);
    bool Open(const Entry& entry) const;
    Entry* Hold(Entry& entry);
    LentConnection Lend(Entry& entry);
    // The lease of refused, which the server refused as one connection too many, moves to
    // another logged-in connection of the account once that is free, the limit lowered to
    // what the job holds; or, where the job holds none, a connection of another account on the
    // same server that no one uses is closed and refused is tried again. Null when neither
    // can be.
    Entry* Instead(Entry& refused);
    bool Settled(const ZIB& account) const;  // no log-in to the account under way
    void Connecting(Entry& entry);
    void Connected(Entry& entry, bool loggedIn);
    void Release(Entry& entry);
    // Waits before try number attempt + 2, at most left; false when cancelled meanwhile.
    bool Pause(int attempt, std::chrono::milliseconds left);

    std::mutex mutex_;  // guards the entries and limits, also against RequestCancel
    std::condition_variable released_;
    std::vector<std::unique_ptr<Entry>> connections_;
    std::vector<Limit> limits_;
    bool cancelled_ = false;
    const std::shared_ptr<TimeBudget> budget_ = std::make_shared<TimeBudget>();
};

// One connection of a pool in one thread's hands.
class ConnectionLease {
  public:
    ConnectionLease(ConnectionLease&& other) noexcept
        : pool_(other.pool_), entry_(std::exchange(other.entry_, nullptr)) {}
    ConnectionLease& operator=(ConnectionLease&&) = delete;
    ~ConnectionLease();

    FTPCONTROLER& operator*() const { return *entry_->Connection; }
    FTPCONTROLER* operator->() const { return entry_->Connection.get(); }
    // Logs in as FTPCONTROLER::Connect does. A server that refuses one connection too many
    // while the job holds others to the account makes the lease go on with one of those (the
    // connection it stands for changes); while it holds none, the log-in is tried again a few
    // times, a while apart.
    int Connect();
    // Gives the connection back but leaves its transfer open, for Reclaim; another use may
    // take it meanwhile.
    LentConnection Lend() &&;

  private:
    friend class ConnectionPool;
    ConnectionLease(ConnectionPool& pool, ConnectionPool::Entry* entry)
        : pool_(pool), entry_(entry) {}

    ConnectionPool& pool_;
    ConnectionPool::Entry* entry_;
};

}  // namespace tessra
