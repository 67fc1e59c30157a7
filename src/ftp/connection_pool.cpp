#include "ftp/connection_pool.h"

#include <algorithm>

#include "ftp/server_account.h"

namespace tessra {
namespace {

bool SameAccount(const ZIB& a, const ZIB& b) {
    return (a.Host == b.Host && a.User == b.User) || SameServerAccount(a, b);
}

}  // namespace

ConnectionPool::Entry* ConnectionPool::Find(const ZIB& account, size_t slot) {
    for (auto& entry : connections_)
        if (entry->Slot == slot && entry->Account.Host == account.Host &&
            entry->Account.User == account.User)
            return entry.get();
    for (auto& entry : connections_)
        if (entry->Slot == slot && SameServerAccount(entry->Account, account)) return entry.get();
    return nullptr;
}

ConnectionPool::Entry& ConnectionPool::Add(const ZIB& account, size_t slot) {
    auto connection = std::make_unique<FTPCONTROLER>();
    connection->Timeout = Timeout;
    connection->Progress = Progress;
    connection->Bandwidth = Bandwidth;
    connection->AccountBandwidth = AccountCaps ? AccountCaps->For(account) : nullptr;
    connection->Budget = budget_;
    connection->Account = account;
    if (cancelled_) connection->RequestCancel();
    connections_.push_back(std::make_unique<Entry>(Entry{account, slot, std::move(connection)}));
    return *connections_.back();
}

int32_t& ConnectionPool::MostOf(const ZIB& account) {
    for (Limit& limit : limits_)
        if (SameAccount(limit.Account, account)) return limit.Most;
    limits_.push_back({account, account.MostConnections});
    return limits_.back().Most;
}

// A leased connection belongs to its thread: what the pool knows of it stands in.
bool ConnectionPool::Open(const Entry& entry) const {
    return entry.Leased ? entry.LoggedIn : entry.Connection->IsConnected();
}

ConnectionPool::Entry* ConnectionPool::Hold(Entry& entry) {
    entry.LoggedIn = entry.Connection->IsConnected();
    entry.Leased = true;
    entry.Stale = std::exchange(entry.Lent, false);
    ++entry.Uses;
    return &entry;
}

FTPCONTROLER& ConnectionPool::For(const ZIB& account, size_t slot) {
    std::lock_guard lock(mutex_);
    Entry* entry = Find(account, slot);
    return *(entry ? entry : &Add(account, slot))->Connection;
}

ConnectionLease ConnectionPool::Use(const ZIB& account, size_t slot) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const int32_t most = MostOf(account);
        Entry* own = Find(account, slot);
        Entry* idle = nullptr;  // another logged-in connection that no one uses
        int32_t used = 0;
        for (auto& entry : connections_) {
            if (!SameAccount(entry->Account, account)) continue;
            const bool open = Open(*entry);
            used += entry->Leased || open ? 1 : 0;
            if (!idle && !entry->Leased && open) idle = entry.get();
        }
        const bool oneMore = most == 0 || used < most;
        if (own && !own->Leased && (Open(*own) || oneMore)) return {*this, Hold(*own)};
        if (!own && oneMore) return {*this, Hold(Add(account, slot))};
        if (idle) return {*this, Hold(*idle)};
        released_.wait(lock);
    }
}

ConnectionLease ConnectionPool::UseAny(const ZIB& account) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const int32_t most = MostOf(account);
        Entry* free = nullptr;    // logged in and not leased, lent only when none is not
        Entry* closed = nullptr;  // neither
        size_t slot = 0;          // one no connection of the account has
        int32_t used = 0;
        for (auto& entry : connections_) {
            if (!SameAccount(entry->Account, account)) continue;
            slot = std::max(slot, entry->Slot + 1);
            const bool open = Open(*entry);
            used += entry->Leased || open ? 1 : 0;
            if (!entry->Leased && open && (!free || (free->Lent && !entry->Lent)))
                free = entry.get();
            if (!entry->Leased && !open) closed = entry.get();
        }
        // A transfer left open is ended only when the account allows no other connection.
        if (free && !free->Lent) return {*this, Hold(*free)};
        if (most == 0 || used < most) return {*this, Hold(closed ? *closed : Add(account, slot))};
        if (free) return {*this, Hold(*free)};
        released_.wait(lock);
    }
}

std::optional<ConnectionLease> ConnectionPool::Reclaim(const LentConnection& lent) {
    std::lock_guard lock(mutex_);
    auto* entry = static_cast<Entry*>(lent.Entry);
    if (!entry || entry->Leased || !entry->Lent || entry->Uses != lent.Uses) return std::nullopt;
    entry->Lent = false;
    entry->Leased = true;
    return ConnectionLease(*this, entry);
}

LentConnection ConnectionPool::Lend(Entry& entry) {
    std::lock_guard lock(mutex_);
    entry.Leased = false;
    entry.Lent = true;
    released_.notify_all();
    return {&entry, entry.Uses};
}

ConnectionPool::Entry* ConnectionPool::Instead(Entry& refused) {
    std::unique_lock lock(mutex_);
    // The limit is what the others came to: a log-in under way is waited for.
    released_.wait(lock, [&] { return Settled(refused.Account); });
    int32_t others = 0;
    for (auto& entry : connections_)
        if (entry.get() != &refused && SameAccount(entry->Account, refused.Account) && Open(*entry))
            ++others;
    if (others == 0) {
        // The limit is the address's, and other accounts of the job hold it: one of theirs is
        // closed once no one uses it.
        for (;;) {
            Entry* holding = nullptr;
            bool busy = false;
            for (auto& entry : connections_) {
                if (SameAccount(entry->Account, refused.Account) ||
                    !SameServer(entry->Account, refused.Account) || !Open(*entry))
                    continue;
                busy = busy || entry->Leased;
                if (!entry->Leased) holding = entry.get();
            }
            if (holding) {
                holding->Leased = true;
                lock.unlock();
                holding->Connection->DisConnect();
                lock.lock();
                holding->Leased = false;
                released_.notify_all();
                return &refused;
            }
            if (!busy || cancelled_) return nullptr;
            released_.wait(lock);
        }
    }
    int32_t& most = MostOf(refused.Account);
    const bool lower = most == 0 || most > others;
    if (lower) most = others;
    refused.Leased = false;
    released_.notify_all();
    Entry* instead = nullptr;
    while (!instead) {
        bool anyOpen = false;
        for (auto& entry : connections_) {
            if (!SameAccount(entry->Account, refused.Account) || !Open(*entry)) continue;
            anyOpen = true;
            if (!entry->Leased) {
                instead = Hold(*entry);
                break;
            }
        }
        // Those it held have closed meanwhile: the refused one is tried again.
        if (!instead && !anyOpen && !refused.Leased) instead = Hold(refused);
        if (!instead) released_.wait(lock);
    }
    lock.unlock();
    if (lower && OnLimit) OnLimit(refused.Account, others);
    return instead;
}

bool ConnectionPool::Settled(const ZIB& account) const {
    return std::none_of(connections_.begin(), connections_.end(), [&](const auto& entry) {
        return entry->Connecting && SameAccount(entry->Account, account);
    });
}

// Log-ins to an account go one at a time until it holds a connection, then as many at once as
// it holds, so that a job's connections open in a few rounds over a long link rather than one
// by one: a server counts the connections of an address as they come, and a refusal waits for
// the others to settle to tell the limit (Instead).
void ConnectionPool::Connecting(Entry& entry) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] {
        int32_t connecting = 0;
        int32_t open = 0;
        for (const auto& other : connections_) {
            if (other.get() == &entry || !SameAccount(other->Account, entry.Account)) continue;
            connecting += other->Connecting ? 1 : 0;
            open += !other->Connecting && Open(*other) ? 1 : 0;
        }
        return connecting < std::max(1, open);
    });
    entry.Connecting = true;
}

void ConnectionPool::Connected(Entry& entry, bool loggedIn) {
    std::lock_guard lock(mutex_);
    entry.Connecting = false;
    entry.LoggedIn = loggedIn;
    released_.notify_all();
}

void ConnectionPool::Release(Entry& entry) {
    std::lock_guard lock(mutex_);
    entry.Leased = false;
    released_.notify_all();
}

bool ConnectionPool::Pause(int attempt, std::chrono::milliseconds left) {
    std::unique_lock lock(mutex_);
    const auto wait = std::min(std::chrono::milliseconds(500 << attempt), left);
    return !released_.wait_for(lock, wait, [this] { return cancelled_; });
}

void ConnectionPool::RequestCancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    released_.notify_all();
    for (auto& entry : connections_) entry->Connection->RequestCancel();
}

void ConnectionPool::DisConnectAll() {
    std::lock_guard lock(mutex_);
    for (auto& entry : connections_) entry->Connection->DisConnect();
}

ConnectionLease::~ConnectionLease() {
    if (entry_) pool_.Release(*entry_);
}

LentConnection ConnectionLease::Lend() && {
    return pool_.Lend(*std::exchange(entry_, nullptr));
}

int ConnectionLease::Connect() {
    constexpr int kWaits = 3;
    for (int waits = 0;;) {
        // Taken from a lender: its transfer ends before this use begins.
        if (std::exchange(entry_->Stale, false)) entry_->Connection->EndRead();
        pool_.Connecting(*entry_);
        const bool loggedIn = entry_->Connection->Connect() == 0;
        pool_.Connected(*entry_, loggedIn);
        if (loggedIn) return 0;
        if (entry_->Connection->Last().Kind != Fault::TooManyConnections) return -1;
        ConnectionPool::Entry* instead = pool_.Instead(*entry_);
        if (instead) {
            entry_ = instead;
            continue;
        }
        // Others hold the address, or sessions just ended still count there: soon, maybe not.
        if (waits == kWaits || !pool_.Pause(waits++, entry_->Connection->TimeLeft())) return -1;
    }
}

}  // namespace tessra
