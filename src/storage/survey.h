#pragma once

// How much room the disk's accounts have, measured on their servers.

#include <cstdint>
#include <string>
#include <vector>

#include "model/disk.h"

namespace tessra {

class ConnectionPool;

// Accounts with no more than this left are not used.
constexpr int64_t kMinimumRoom = 1024;

struct AccountRoom {
    const ZIB* Zib = nullptr;  // the record, held by the surveying job
    ZIB Account;               // a copy, to connect with
    int64_t Room = 0;          // Quota (or less, see HeldWhenFull) less what the account held
    int64_t Held = 0;          // what the account held
};

struct Survey {
    std::vector<AccountRoom> Eligible;  // most trusted first, then in disk order
    int64_t FreeSpace = 0;              // the sum of their room
    // Files on the surveyed accounts whose size could not be told: counted as empty.
    int32_t UnknownSizes = 0;
    // Why the first account that could not be surveyed failed; empty when all answered.
    std::string FirstFailure;
};

// Logs in to every account of trust 0 to 4 (an account that cannot be reached is left
// out), measures what its piece folder holds with everything below it, and keeps those with more
// than kMinimumRoom left under their quota, or under what they held when their server was full
// when that is less. Of several records of one server account only the first is surveyed. Every
// account surveyed is held through holds, so that none is deleted or renumbered away under the
// job. The connections stay logged in for the pieces that follow.
Survey SurveyAccounts(ZIBDISK& disk, ConnectionPool& connections, RecordHolds& holds);

}  // namespace tessra
