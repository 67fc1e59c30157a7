#pragma once

// When two account records mean one account on one server. Two such records share one
// connection, one listing and one set of piece names; the editor refuses to make a second.

#include <cstdint>
#include <optional>
#include <string>

#include "model/disk.h"

namespace tessra {

class FTPCONTROLER;

// The same user on the same server: hosts equal without regard to case or resolving to a
// common address ("localhost" and "127.0.0.1"), port 21 when none is written, users exactly
// equal. With or without "ftpes://" it is the same account.
bool SameServerAccount(const ZIB& a, const ZIB& b);
// The same server, whoever logs in: hosts and ports compared as above.
bool SameServer(const ZIB& a, const ZIB& b);

// An account's host field apart, as the account editor shows it: the host ("ftpes://" kept
// before it, an IPv6 address without brackets) and the port, 21 when none is written; none
// when it cannot be read (a port outside 1..65535, an unclosed bracket).
struct ServerPlace {
    std::string Host;
    uint16_t Port = 21;
};
std::optional<ServerPlace> SplitServerPlace(const std::string& field);
// The host field for host and port: the host alone for 21, "host:port", "[v6addr]:port".
std::string JoinServerPlace(const ServerPlace& place);

// The first account of the disk that is the same server account as account, passing over
// the one at except; -1 when there is none.
int32_t FindServerAccount(const ZIBDISK& disk, const ZIB& account, int32_t except = -1);

// Changes to the folder that ftp.Account's pieces lie in (ChangeDirectory's result).
int EnterPieceFolder(FTPCONTROLER& ftp);

// Every record of the server account keeps most as the most connections at once it allows,
// and the disk is marked changed when one did not know it yet.
void RememberConnectionLimit(ZIBDISK& disk, const ZIB& account, int32_t most);

}  // namespace tessra
