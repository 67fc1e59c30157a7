/*
 * Finds out how much room each server account has left. SurveyAccounts copies the records under
 * the disk's lock, measures the accounts in parallel without holding it, then gathers the results
 * in the order of the records. What others keep in a piece folder is stored on the record with its
 * time, so that a later survey can skip the slow listing while StillTrue holds; ForgetSurvey
 * clears it.
 */
#include "storage/survey.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "ftp/connection_pool.h"
#include "ftp/listing.h"
#include "ftp/server_account.h"
#include "storage/piece_names.h"

namespace tessra {
namespace {

// On the record the survey holds: its index may have moved meanwhile.
void KeepSurvey(ZIBDISK& disk, const ZIB& record, const ZIB::FolderSurvey& surveyed) {
    auto lock = disk.Lock();
    // Looked up by the record's address, not by an index from before the measuring. If the record
    // is no longer found, the result is dropped.
    ZIB* zib = disk.GetZib(disk.IndexOfZib(&record));
    if (!zib) return;
    zib->Surveyed = surveyed;
    disk.Touch();
}

}  // namespace

int64_t SurveyClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool StillTrue(const ZIB::FolderSurvey& surveyed, int64_t now) {
    // An At of 0 means never surveyed. A survey dated after now, as when the clock was set back,
    // is not believed either.
    return surveyed.At > 0 && now >= surveyed.At && now - surveyed.At < kSurveyTrusted;
}

TDateTime SurveyedAt(const ZIB::FolderSurvey& surveyed) {
    return surveyed.At > 0 ? TDateTime::FromTimeT(static_cast<std::time_t>(surveyed.At))
                           : TDateTime{};
}

void ForgetSurvey(ZIBDISK& disk, const ZIB& record) {
    auto lock = disk.Lock();
    ZIB* zib = disk.GetZib(disk.IndexOfZib(&record));
    if (!zib || zib->Surveyed.At == 0) return;
    zib->Surveyed = {};
    disk.Touch();
}

Survey SurveyAccounts(ZIBDISK& disk, ConnectionPool& connections, RecordHolds& holds) {
    const int64_t now = SurveyClock();
    std::vector<AccountRoom> rooms;  // in survey order
    // One pass per trust value puts the lower values first, and that order lasts into Eligible,
    // from which PlaceShards picks. Of two records for one server account, the one met first
    // stands for both.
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
            if (std::none_of(rooms.begin(), rooms.end(), [&room](const AccountRoom& other) {
                    return SameServerAccount(other.Account, room.Account);
                }))
                rooms.push_back(room);
        }
    }
    // The accounts are measured at once: listing a big piece folder takes seconds, and one
    // account's listing need not wait for another's.
    struct Measured {
        bool Reached = false;
        std::string Failure;
        int32_t UnknownSizes = 0;
    };
    // Sized before the threads start and not changed after: each thread writes to its own k in
    // rooms and measured, so they need no lock between them. The jthreads join at the end of the
    // block, before the results are read.
    std::vector<Measured> measured(rooms.size());
    {
        std::vector<std::jthread> threads;
        for (size_t k = 0; k < rooms.size(); ++k)
            threads.emplace_back([&, k] {
                AccountRoom& room = rooms[k];
                ConnectionLease ftp = connections.Use(room.Account, 0);
                if (ftp.Connect() != 0) {
                    measured[k].Failure = ftp->Status();
                    return;
                }
                // Once logged in: the log-ins go on while the first question builds the
                // disk's piece index.
                const DiskHoldings own = HoldingsOn(disk, room.Account);
                if (!StillTrue(room.Account.Surveyed, now)) {
                    ftp->AllowListing(ListingAllowance(own.Pieces));
                    ServerTreeSize used;
                    if (MeasureServerTree(*ftp, room.Account.PieceFolder(), used) != 0) {
                        measured[k].Failure = ftp->Status();
                        return;
                    }
                    measured[k].UnknownSizes = used.UnknownSizes;
                    // Just the others' share is kept, because the disk's own bytes change and are
                    // counted afresh each time. The server may hold less than the disk has on
                    // record, which would make the difference negative, hence the floor of 0.
                    room.Account.Surveyed = {std::max<int64_t>(0, used.Bytes - own.Bytes),
                                             int64_t{used.Files} + used.Folders, now};
                    KeepSurvey(disk, *room.Zib, room.Account.Surveyed);
                }
                // The amount held when the account proved full lowers the quota but never raises
                // it. With a quota of 1000, HeldWhenFull 900, 200 held by others and 300 of its
                // own, Room is 900 - 500 = 400. Room goes negative when more is held than the
                // limit.
                const int64_t holds = room.Account.HeldWhenFull > 0
                                          ? std::min(room.Account.Quota, room.Account.HeldWhenFull)
                                          : room.Account.Quota;
                room.Held = SaturatingAdd(room.Account.Surveyed.OthersHeld, own.Bytes);
                room.Room = holds - room.Held;
                measured[k].Reached = true;
            });
    }
    Survey survey;
    for (size_t k = 0; k < rooms.size(); ++k) {
        if (!measured[k].Reached) {
            // The first in the order of the records, not the first to fail in time.
            if (survey.FirstFailure.empty()) survey.FirstFailure = measured[k].Failure;
            continue;
        }
        survey.UnknownSizes += measured[k].UnknownSizes;
        // Accounts with kMinimumRoom or less add nothing to FreeSpace, so the total does not
        // promise room that no shard would be given.
        if (rooms[k].Room > kMinimumRoom) {
            survey.FreeSpace += rooms[k].Room;
            survey.Eligible.push_back(rooms[k]);
        }
    }
    return survey;
}

}  // namespace tessra
