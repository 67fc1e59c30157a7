#pragma once

// When two account records mean one account on one server. Two such records share one
// connection, one listing and one set of piece names; the editor refuses to make a second.

#include <cstdint>

#include "model/disk.h"

namespace tessra {

class FTPCONTROLER;

// The same user on the same server: hosts equal without regard to case or resolving to a
// common address ("localhost" and "127.0.0.1"), port 21 when none is written, users exactly
// equal. With or without "ftpes://" it is the same account.
bool SameServerAccount(const ZIB& a, const ZIB& b);
// The same server, whoever logs in: hosts and ports compared as above.
bool SameServer(const ZIB& a, const ZIB& b);

// The first account of the disk that is the same server account as account, passing over
// the one at except; -1 when there is none.
int32_t FindServerAccount(const ZIBDISK& disk, const ZIB& account, int32_t except = -1);

// Changes to the folder that ftp.Account's pieces lie in (ChangeDirectory's result).
int EnterPieceFolder(FTPCONTROLER& ftp);

// Every record of the server account keeps most as the most connections at once it allows,
// and the disk is marked changed when one did not know it yet.
void RememberConnectionLimit(ZIBDISK& disk, const ZIB& account, int32_t most);

}  // namespace tessra
