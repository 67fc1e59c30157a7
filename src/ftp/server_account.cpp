/*
 * Decides whether account records mean the same server, and splits and joins the host field of an
 * account. Ports are compared first, then host texts, then resolved addresses, which are cached
 * for the whole process under a mutex of their own. The functions that search a disk copy its
 * accounts under the disk's lock and compare the copies after releasing it, since a comparison may
 * wait for a name look-up.
 */
#include "ftp/server_account.h"

#include <Poco/Exception.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ftp/ftp_controler.h"
#include "ftp/ftp_session.h"
#include "model/text.h"

namespace tessra {
namespace {

HostAndPort Address(const ZIB& account) {
    try {
        // Whether the field asks for a secure connection stays in where.Secure, which SameServer
        // does not compare.
        HostAndPort where = SplitHost(account.Host);
        where.Host = AsciiLower(where.Host);
        return where;
    } catch (const Poco::Exception&) {
        return {AsciiLower(account.Host), 0};  // a bad port: compared as written
    }
}

// An IPv4 address written as IPv6 ("::ffff:127.0.0.1") reaches the IPv4 server: it is
// compared as the IPv4 address. Empty when it cannot be written.
std::string AddressText(const addrinfo& address) {
    // Declared out here because shown may point to it until getnameinfo has run.
    sockaddr_in v4{};
    const sockaddr* shown = address.ai_addr;
    socklen_t length = address.ai_addrlen;
    if (address.ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.ai_addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            v4.sin_family = AF_INET;
            // The IPv4 address is the last 4 of the 16 bytes, already in network order, so it is
            // copied without a swap.
            std::memcpy(&v4.sin_addr, v6->sin6_addr.s6_addr + 12, 4);
            shown = reinterpret_cast<const sockaddr*>(&v4);
            length = sizeof v4;
        }
    }
    char text[NI_MAXHOST] = "";
    getnameinfo(shown, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return text;
}

// The numeric addresses a host name resolves to, looked up once per process; none when it
// does not resolve.
std::set<std::string> AddressesOf(const std::string& host) {
    static std::mutex mutex;
    static std::map<std::string, std::set<std::string>> known;
    {
        // Let go before getaddrinfo, so one slow look-up does not hold up threads asking for other
        // hosts.
        std::lock_guard lock(mutex);
        if (auto found = known.find(host); found != known.end()) return found->second;
    }
    std::set<std::string> addresses;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
        for (const addrinfo* a = list; a; a = a->ai_next)
            if (std::string text = AddressText(*a); !text.empty()) addresses.insert(text);
        freeaddrinfo(list);
    }
    std::lock_guard lock(mutex);
    // Two threads may have looked up the same host at once: emplace keeps the set stored first and
    // both return that. A failed look-up is stored as an empty set. The copy for the caller is
    // made before the lock goes.
    return known.emplace(host, std::move(addresses)).first->second;
}

bool SameHost(const std::string& a, const std::string& b) {
    // Spares the look-up, and lets a host that does not resolve still equal itself.
    if (a == b) return true;
    const std::set<std::string> x = AddressesOf(a);
    const std::set<std::string> y = AddressesOf(b);
    return std::any_of(x.begin(), x.end(),
                       [&y](const std::string& address) { return y.count(address) > 0; });
}

}  // namespace

std::optional<ServerPlace> SplitServerPlace(const std::string& field) {
    try {
        const HostAndPort where = SplitHost(field);
        // The scheme goes back before the host because JoinServerPlace looks for it there.
        return ServerPlace{(where.Secure ? std::string(kSecureScheme) : "") + where.Host,
                           where.Port};
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
}

std::string JoinServerPlace(const ServerPlace& place) {
    if (place.Port == 21) return place.Host;
    const bool secure = place.Host.starts_with(kSecureScheme);
    const std::string host = place.Host.substr(secure ? kSecureScheme.size() : 0);
    const bool bare = host.find(':') != std::string::npos && !host.starts_with('[');
    return (secure ? std::string(kSecureScheme) : "") + (bare ? "[" + host + "]" : host) + ":" +
           std::to_string(place.Port);
}

bool SameServer(const ZIB& a, const ZIB& b) {
    const HostAndPort x = Address(a);
    const HostAndPort y = Address(b);
    // The port goes first: when it differs, no name is looked up. SameServerAccount puts the user
    // first for the same reason.
    return x.Port == y.Port && SameHost(x.Host, y.Host);
}

bool SameServerAccount(const ZIB& a, const ZIB& b) {
    return a.User == b.User && SameServer(a, b);
}

int32_t FindServerAccount(const ZIBDISK& disk, const ZIB& account, int32_t except) {
    std::vector<ZIB> accounts;
    {
        auto lock = disk.Lock();  // not across the name look-ups
        for (int32_t i = 0; i < disk.ServerCount(); ++i) accounts.push_back(*disk.GetZib(i));
    }
    // The index returned belongs to the moment of the copy; a caller that uses it later must allow
    // for accounts added or removed since. The default except of -1 equals no index.
    for (size_t i = 0; i < accounts.size(); ++i)
        if (static_cast<int32_t>(i) != except && SameServerAccount(accounts[i], account))
            return static_cast<int32_t>(i);
    return -1;
}

int EnterPieceFolder(FTPCONTROLER& ftp) {
    return ftp.ChangeDirectory(ftp.Account.PieceFolder());
}

void RememberConnectionLimit(ZIBDISK& disk, const ZIB& account, int32_t most) {
    std::vector<ZIB> accounts;
    {
        auto lock = disk.Lock();  // not across the name look-ups
        for (int32_t i = 0; i < disk.ServerCount(); ++i) accounts.push_back(*disk.GetZib(i));
    }
    // Indexes that hold for accounts and, if nothing changed meanwhile, for the disk too. The disk
    // was unlocked during the comparison, so each record's host and user are checked again below
    // before it is written.
    std::vector<int32_t> same;
    for (size_t i = 0; i < accounts.size(); ++i)
        if (SameServerAccount(accounts[i], account)) same.push_back(static_cast<int32_t>(i));
    auto lock = disk.Lock();
    for (int32_t i : same) {
        ZIB* zib = disk.GetZib(i);
        // A record deleted or moved meanwhile is left alone.
        if (!zib || zib->Host != accounts[i].Host || zib->User != accounts[i].User ||
            zib->MostConnections == most)
            continue;
        zib->MostConnections = most;
        // Reached only when the number differs, so learning the same limit again does not mark the
        // disk changed.
        disk.Touch();
    }
}

}  // namespace tessra
