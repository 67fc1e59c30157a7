#include "storage/survey.h"

#include <algorithm>
#include <vector>

#include "ftp/connection_pool.h"
#include "ftp/listing.h"
#include "ftp/server_account.h"
#include "storage/piece_names.h"

namespace tessra {

Survey SurveyAccounts(ZIBDISK& disk, ConnectionPool& connections, RecordHolds& holds) {
    Survey survey;
    std::vector<ZIB> surveyed;
    for (int32_t trust = 0; trust <= 4; ++trust) {
        for (int32_t index = 0;; ++index) {
            AccountRoom room;
            {
                auto lock = disk.Lock();
                const ZIB* zib = disk.GetZib(index);
                if (!zib) break;
                if (zib->Trust != trust) continue;
                room.Zib = zib;
                room.Account = *zib;
                holds.Add(zib);  // its index may move, its record stays
            }
            // Another record of a server account already surveyed shares its room and its
            // connection: it takes no share of its own.
            if (std::any_of(surveyed.begin(), surveyed.end(), [&room](const ZIB& other) {
                    return SameServerAccount(other, room.Account);
                }))
                continue;
            surveyed.push_back(room.Account);
            ConnectionLease ftp = connections.Use(room.Account, 0);
            ftp->AllowListing(ListingAllowance(disk, room.Account));
            ServerTreeSize used;
            if (ftp.Connect() != 0 ||
                MeasureServerTree(*ftp, room.Account.PieceFolder(), used) != 0) {
                if (survey.FirstFailure.empty()) survey.FirstFailure = ftp->Status();
                continue;
            }
            survey.UnknownSizes += used.UnknownSizes;
            const int64_t holds = room.Account.HeldWhenFull > 0
                                      ? std::min(room.Account.Quota, room.Account.HeldWhenFull)
                                      : room.Account.Quota;
            room.Held = used.Bytes;
            room.Room = holds - used.Bytes;
            if (room.Room > kMinimumRoom) {
                survey.FreeSpace += room.Room;
                survey.Eligible.push_back(room);
            }
        }
    }
    return survey;
}

}  // namespace tessra
