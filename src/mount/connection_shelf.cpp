/*
 * Lends out connections by server account: Take hands over an idle one or makes a new one, and
 * PutBack shelves it again, with mutex_ guarding the idle list. The caller owns a connection while
 * it is out.
 */
#include "mount/connection_shelf.h"

#include <algorithm>

#include "ftp/server_account.h"

namespace tessra {

std::unique_ptr<FTPCONTROLER> ConnectionShelf::Take(const ZIB& account) {
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(idle_.begin(), idle_.end(), [&](const auto& connection) {
            return SameServerAccount(connection->Account, account);
        });
        if (found != idle_.end()) {
            std::unique_ptr<FTPCONTROLER> connection = std::move(*found);
            idle_.erase(found);
            return connection;
        }
    }
    auto connection = std::make_unique<FTPCONTROLER>();
    connection->Account = account;
    connection->Timeout = timeout_;
    return connection;
}

void ConnectionShelf::PutBack(std::unique_ptr<FTPCONTROLER> connection) {
    // One that is no longer connected is destroyed on return, so idle_ takes in only connected
    // ones.
    if (!connection->IsConnected()) return;
    std::lock_guard lock(mutex_);
    const auto same = std::count_if(idle_.begin(), idle_.end(), [&](const auto& other) {
        return SameServerAccount(other->Account, connection->Account);
    });
    if (static_cast<size_t>(same) < kIdlePerAccount) idle_.push_back(std::move(connection));
}

}  // namespace tessra
