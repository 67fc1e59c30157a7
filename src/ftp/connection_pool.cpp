#include "ftp/connection_pool.h"

namespace tessra {

FTPCONTROLER& ConnectionPool::For(const ZIB& account) {
    std::lock_guard lock(mutex_);
    auto& connection = connections_[{account.Host, account.User}];
    if (!connection) {
        connection = std::make_unique<FTPCONTROLER>();
        connection->Timeout = Timeout;
        connection->Progress = Progress;
        connection->Budget = budget_;
        if (cancelled_) connection->RequestCancel();
    }
    connection->Account = account;
    return *connection;
}

void ConnectionPool::RequestCancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (auto& [key, connection] : connections_) connection->RequestCancel();
}

void ConnectionPool::DisConnectAll() {
    std::lock_guard lock(mutex_);
    for (auto& [key, connection] : connections_) connection->DisConnect();
}

}  // namespace tessra
