/*
 * Looks connections up by slot and account, making one when none matches. The lock covers the
 * lookup, not the caller's later use of the connection, so RequestCancel can get in during a
 * transfer.
 */
#include "ftp/connection_pool.h"

#include "ftp/server_account.h"

namespace tessra {

FTPCONTROLER& ConnectionPool::For(const ZIB& account, size_t slot) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : connections_) {
        if (entry.Slot == slot && entry.Account.Host == account.Host &&
            entry.Account.User == account.User)
            return *entry.Connection;
    }
    for (Entry& entry : connections_) {
        if (entry.Slot == slot && SameServerAccount(entry.Account, account))
            return *entry.Connection;
    }
    auto connection = std::make_unique<FTPCONTROLER>();
    connection->Timeout = Timeout;
    connection->Progress = Progress;
    connection->Budget = budget_;
    connection->Account = account;
    // A cancel that came earlier could not reach this connection, so it is passed on here.
    if (cancelled_) connection->RequestCancel();
    connections_.push_back({account, slot, std::move(connection)});
    // The reference outlives growth of the vector, as the unique_ptr keeps the object in place.
    return *connections_.back().Connection;
}

void ConnectionPool::RequestCancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (Entry& entry : connections_) entry.Connection->RequestCancel();
}

void ConnectionPool::DisConnectAll() {
    std::lock_guard lock(mutex_);
    for (Entry& entry : connections_) entry.Connection->DisConnect();
}

}  // namespace tessra
