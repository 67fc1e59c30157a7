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
// How long what a whole listing of a piece folder found is trusted: within it, the room is
// what others held then and what the disk's records hold now, without a listing.
constexpr int64_t kSurveyTrusted = 60 * 60;
// A piece folder of up to this many entries is listed for the names a job may use; a bigger
// one has each new name asked for while its survey is trusted.
constexpr int64_t kNamesListedUpTo = 10'000;

// Seconds since 1970, as surveys are dated.
int64_t SurveyClock();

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

// Whether what a listing found at surveyed.At is still trusted at now (seconds since 1970).
bool StillTrue(const ZIB::FolderSurvey& surveyed, int64_t now);
// When the listing behind the room figure was made, in local time; 0 while never.
TDateTime SurveyedAt(const ZIB::FolderSurvey& surveyed);
// The next survey of the account of record lists its piece folder again: a refusal for want of
// room says that what the last one found is no longer so.
void ForgetSurvey(ZIBDISK& disk, const ZIB& record);

// Logs in to every account of trust 0 to 4, all at once (an account that cannot be reached is left
// out), measures what its piece folder holds with everything below it (or takes what the last
// such measure found beside the disk's pieces, within kSurveyTrusted), and keeps those with more
// than kMinimumRoom left under their quota, or under what they held when their server was full
// when that is less. Of several records of one server account only the first is surveyed. Every
// account surveyed is held through holds, so that none is deleted or renumbered away under the
// job. The connections stay logged in for the pieces that follow.
Survey SurveyAccounts(ZIBDISK& disk, ConnectionPool& connections, RecordHolds& holds);

}  // namespace tessra
