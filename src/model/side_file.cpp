#include "model/side_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tessra {
namespace {

constexpr int64_t kFormat = 1;

// The rows of one file in each table take the rowids of its slot, in order: files written whole
// the slots of their places in the disk file's listing, files written in place later the slots
// from kLateSlot on. A change then deletes and inserts the rows of the files it changed only,
// and those written whole are still walked in the listing's order.
constexpr int kSlotBits = 20;
constexpr int64_t kLateSlot = int64_t{1} << 41;
int64_t FirstRowid(int64_t slot) {
    return slot << kSlotBits;
}
int64_t SlotOf(int64_t rowid) {
    return rowid >> kSlotBits;
}
// Rowids from, to.
struct Range {
    int64_t From;
    int64_t To;
};
constexpr Range kAllRows{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
constexpr Range kListedRows{std::numeric_limits<int64_t>::min(), (kLateSlot << kSlotBits) - 1};
Range SlotRows(int64_t slot) {
    return {FirstRowid(slot), FirstRowid(slot + 1) - 1};
}
// The tables whose rows are a file's.
constexpr const char* kFileTables[] = {"pieces", "files", "parity", "times", "seals"};

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw SideFileError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

constexpr int kBusyWait = 60000;  // ms

// One thread uses a connection: SQLite's own locking would only cost time.
Database Open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Database owned(db);
    if (result != SQLITE_OK) Fail(db, "cannot open the side file");
    // Two writers of one side file (never at once within one program) wait for each other.
    sqlite3_busy_timeout(db, kBusyWait);
    return owned;
}

// For reading: writable where it can be, so that the log of a change cut short by a crash is
// taken up or dropped before anything is read.
Database OpenToRead(const std::string& path) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | flags, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyWait);
        return Database(db);
    }
    sqlite3_close(db);
    return Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, sql);
}

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(db, sql);
        statement_.reset(statement);
    }

    // Binds the values in order, runs the statement once and resets it.
    template <typename... Values>
    void Run(const Values&... values) {
        int index = 0;
        (Bind(++index, values), ...);
        if (sqlite3_step(statement_.get()) != SQLITE_DONE) Fail(db_, "cannot write the side file");
        sqlite3_reset(statement_.get());
    }

    bool Next() {
        const int result = sqlite3_step(statement_.get());
        if (result != SQLITE_ROW && result != SQLITE_DONE) Fail(db_, "cannot read the side file");
        return result == SQLITE_ROW;
    }
    // Valid until the next step.
    std::string_view View(int column) const {
        const void* bytes = sqlite3_column_blob(statement_.get(), column);
        return bytes ? std::string_view(
                           static_cast<const char*>(bytes),
                           static_cast<size_t>(sqlite3_column_bytes(statement_.get(), column)))
                     : std::string_view();
    }
    std::string Bytes(int column) const { return std::string(View(column)); }
    int64_t Integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }
    // Whether the row's columns are of the kinds given, one letter a column: "b" bytes (a
    // blob, or text), "i" an integer.
    bool HasKinds(std::string_view kinds) const {
        for (size_t c = 0; c < kinds.size(); ++c) {
            const int type = sqlite3_column_type(statement_.get(), static_cast<int>(c));
            const bool bytes = type == SQLITE_BLOB || type == SQLITE_TEXT;
            if (kinds[c] == 'b' ? !bytes : type != SQLITE_INTEGER) return false;
        }
        return true;
    }

    // Runs the statement once with the values packed at at (PackedRows), moving at past them.
    void RunPacked(std::string_view packed, size_t& at, size_t columns) {
        for (int index = 1; index <= static_cast<int>(columns); ++index) {
            const char kind = packed[at++];
            const std::string_view value = packed.substr(at + sizeof(uint64_t));
            uint64_t word = 0;
            std::memcpy(&word, packed.data() + at, sizeof word);
            at += sizeof word;
            if (kind == 'i') {
                Bind(index, static_cast<int64_t>(word));
            } else {
                Bind(index, value.substr(0, word));
                at += word;
            }
        }
        if (sqlite3_step(statement_.get()) != SQLITE_DONE) Fail(db_, "cannot write the side file");
        sqlite3_reset(statement_.get());
    }

    // The bytes stay where they are until the statement has run: Run's callers hold them.
    void Bind(int index, std::string_view bytes) {
        // An empty blob, not NULL, as a null pointer would bind.
        const char* data = bytes.data() ? bytes.data() : "";
        sqlite3_bind_blob(statement_.get(), index, data, static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
    }
    void Bind(int index, int64_t value) { sqlite3_bind_int64(statement_.get(), index, value); }
    void Bind(int index, const char* text) {
        sqlite3_bind_text(statement_.get(), index, text, -1, SQLITE_TRANSIENT);
    }

  private:
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement_;
};

// The rows of one INSERT, packed into one buffer as they are read from the records (under the
// disk lock), and inserted later (without it): each value a kind ('i' a number, 'b' bytes),
// then the number or the length, then the bytes.
class PackedRows {
  public:
    explicit PackedRows(const char* sql) : sql_(sql) {}

    template <typename... Values>
    void Run(const Values&... values) {
        columns_ = sizeof...(values);
        (Pack(values), ...);
    }
    bool Empty() const { return packed_.empty(); }
    std::string_view Bytes() const { return packed_; }

    void InsertInto(sqlite3* db) const {
        if (packed_.empty()) return;
        Statement statement(db, sql_);
        for (size_t at = 0; at < packed_.size();) statement.RunPacked(packed_, at, columns_);
    }

  private:
    void Pack(int64_t value) { Word('i', static_cast<uint64_t>(value)); }
    void Pack(std::string_view bytes) {
        Word('b', bytes.size());
        packed_.append(bytes);
    }
    void Word(char kind, uint64_t word) {
        packed_ += kind;
        packed_.append(reinterpret_cast<const char*>(&word), sizeof word);
    }

    const char* sql_;
    std::string packed_;
    size_t columns_ = 0;
};

std::string PathInDisk(const UNITEFILE& file) {
    return file.Path + file.Name;
}

// A piece as the side file finds it again: server account, piece name and size.
using PieceKey = std::tuple<std::string, std::string, std::string, int64_t>;

PieceKey KeyOf(const ZIBDISK& disk, const ZIBFILE& piece) {
    const ZIB* zib = disk.GetZib(piece.ZibIndex);
    return {zib ? zib->Host : "", zib ? zib->User : "", piece.Name(), piece.Size};
}

struct PieceEntry {
    std::string File;
    std::string Sha256;
};
struct FileEntry {
    int64_t Size = 0;
    std::string Sha256;
};
struct ParityEntry {
    std::string Host;
    std::string User;
    ParityPiece Piece;  // ZibIndex unset
};

// A number the disk file cannot hold, by what it belongs to: ("quota", host, user, ""),
// ("file", "", "", path) or ("piece", host, user, piece name).
using WideKey = std::tuple<std::string, std::string, std::string, std::string>;

WideKey QuotaKey(const ZIB& zib) {
    return {"quota", zib.Host, zib.User, ""};
}
WideKey FileKey(const UNITEFILE& file) {
    return {"file", "", "", PathInDisk(file)};
}
WideKey PieceSizeKey(const ZIBDISK& disk, const ZIBFILE& piece) {
    const ZIB* zib = disk.GetZib(piece.ZibIndex);
    return {"piece", zib ? zib->Host : "", zib ? zib->User : "", piece.Name()};
}

bool IsWide(int64_t value) {
    return value > kLargestDiskFileNumber;
}

// Calls visit(value, wide, keyOf) for every size and quota of disk as held in memory (the pieces
// that the disk file records), where wide tells whether the disk file holds kLargestDiskFileNumber
// in its place and keyOf() makes the value's key: only when asked, most never are. The pieces of
// a sealed file are all wide, so that the original program finds none of them of its recorded
// size and refuses the file instead of joining sealed bytes.
template <typename Visit>
void ForEachNumber(const ZIBDISK& disk, Visit visit) {
    for (int32_t i = 0; i < disk.ServerCount(); ++i) {
        ZIB& zib = *disk.GetZib(i);
        visit(zib.Quota, IsWide(zib.Quota), [&] { return QuotaKey(zib); });
    }
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        UNITEFILE& file = *disk.GetUniteFile(i);
        visit(file.Size, IsWide(file.Size), [&] { return FileKey(file); });
        for (size_t p = 0, sent = SentPieceCount(file); p < sent; ++p) {
            ZIBFILE& piece = *file.Zibs[p];
            visit(piece.Size, file.Sealed() || IsWide(piece.Size),
                  [&] { return PieceSizeKey(disk, piece); });
        }
    }
}

bool HasSettings(const ZIB& zib) {
    return !zib.Folder.empty() || zib.MostConnections > 0 || zib.HeldWhenFull > 0 ||
           zib.Surveyed.At > 0 || zib.UpRate > 0 || zib.DownRate > 0;
}

// Kept once copies were made, turned off or not: see RecoveryKey::TurnOff.
bool KeepsRecoveryKey(const ZIBDISK& disk) {
    return disk.Recovery.Set() || disk.Recovery.Generation > 0;
}

bool HasExtras(const ZIBDISK& disk) {
    bool extras = disk.Redundancy > 0 || disk.Sealed || disk.SealKey.Set();
    ForEachNumber(disk, [&](int64_t, bool wide, const auto&) { extras |= wide; });
    for (int32_t i = 0; !extras && i < disk.ServerCount(); ++i)
        extras = HasSettings(*disk.GetZib(i));
    for (int32_t i = 0; !extras && i < disk.FileCount(); ++i) {
        const UNITEFILE& file = *disk.GetUniteFile(i);
        extras =
            !file.Sha256.empty() || !file.Parity().empty() || file.SourceTime != 0 || file.Sealed();
        for (size_t p = 0, sent = SentPieceCount(file); p < sent; ++p)
            extras |= !file.Zibs[p]->Sha256().empty();
    }
    return extras;
}

void KeepRecoveryKey(PackedRows& rows, const RecoveryKey& recovery) {
    rows.Run(recovery.Key.View(), recovery.Salt, static_cast<int64_t>(recovery.OpsLimit),
             static_cast<int64_t>(recovery.MemLimit), recovery.Generation);
}

// Calls visit for every file of folder and below in the order the disk file lists them: a
// folder's subfolders first, then its own files.
template <typename Visit>
void ForEachFileAsListed(const DIRECTORY& folder, Visit& visit) {
    for (const auto& child : folder.Children) ForEachFileAsListed(*child, visit);
    for (const auto& file : folder.Files) visit(*file);
}

// The rows of one query, walked once, in the order they were written. The first column is the
// path of the file a row belongs to.
// A row whose columns are not of the kinds its table has is passed over and counted in skipped.
class Rows {
  public:
    Rows() = default;  // none
    // Those of the rowids in range (the query's two parameters).
    Rows(sqlite3* db, const char* sql, std::string_view kinds, size_t& skipped, Range range)
        : statement_(std::in_place, db, sql), kinds_(kinds), skipped_(&skipped) {
        statement_->Bind(1, range.From);
        statement_->Bind(2, range.To);
        Next();
    }

    bool Ended() const { return !row_; }
    bool Of(std::string_view file) const { return row_ && statement_->View(0) == file; }
    const Statement& Row() const { return *statement_; }
    void Next() {
        for (row_ = statement_->Next(); row_ && !statement_->HasKinds(kinds_);
             row_ = statement_->Next())
            ++*skipped_;
    }

  private:
    std::optional<Statement> statement_;
    std::string_view kinds_;
    size_t* skipped_ = nullptr;
    bool row_ = false;
};

// A side file opened where it lies, never read into memory whole: its head is checked and its
// small tables read at once, the rows of the big ones walked when asked for.
class SideFileReader {
  public:
    // A link is not followed, and no value may be longer than a side file's ever is.
    explicit SideFileReader(const std::string& path) : db_(OpenToRead(path)) {
        sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, kLongestValue);
        CheckTables();
        int64_t format = 0;
        for (Statement side(db(), "SELECT key, value FROM side"); side.Next();) {
            if (side.View(0) == "format") format = side.Integer(1);
            if (side.View(0) == "generation") generation_ = side.Bytes(1);
            if (side.View(0) == "previous") previous_ = side.Bytes(1);
            if (side.View(0) == "rows") slotted_ = side.Integer(1) == 1;
            if (side.View(0) == "redundancy") redundancy_ = side.Integer(1);
            if (side.View(0) == "sealed") sealed_ = side.Integer(1) != 0;
        }
        if (format != kFormat)
            throw SideFileError("unknown side file format " + std::to_string(format));
        if (redundancy_ < 0 || redundancy_ > kMostRedundancy)
            throw SideFileError("bad redundancy " + std::to_string(redundancy_));
        ReadRecoveryKey();
        ReadSealKey();
        ReadWide();
    }

    // The SHA-256 of the disk file it was written with.
    const std::string& Generation() const { return generation_; }
    // That of the disk file it was written to follow (empty when unknown): a side file is put
    // in place before its disk file, so a crash between the two leaves that one beside it.
    const std::string& Previous() const { return previous_; }
    // Whether its rows take the rowids of their files' slots.
    bool Slotted() const { return slotted_; }
    int32_t Redundancy() const { return static_cast<int32_t>(redundancy_); }
    const RecoveryKey& Recovery() const { return recovery_; }
    bool Sealed() const { return sealed_; }
    const StoredSealKey& SealKey() const { return sealKey_; }
    const std::map<WideKey, int64_t>& Wide() const { return wide_; }

    // The rows of the rowids in range, the rowid after the columns.
    Rows Pieces(Range range = kAllRows) const {
        return {db(),
                "SELECT file, host, user, name, size, sha256, rowid FROM pieces "
                "WHERE rowid BETWEEN ? AND ?",
                "bbbbib", skipped_, range};
    }
    Rows Files(Range range = kAllRows) const {
        return {db(), "SELECT file, size, sha256, rowid FROM files WHERE rowid BETWEEN ? AND ?",
                "bib", skipped_, range};
    }
    Rows Parity(Range range = kAllRows) const {
        if (!HasTable("parity")) return {};
        return {db(),
                "SELECT file, host, user, name, size, shard, sha256, rowid FROM parity "
                "WHERE rowid BETWEEN ? AND ?",
                "bbbbiib", skipped_, range};
    }
    Rows Seals(Range range = kAllRows) const {
        if (!HasTable("seals")) return {};
        return {db(), "SELECT file, id, rowid FROM seals WHERE rowid BETWEEN ? AND ?", "bb",
                skipped_, range};
    }
    Rows Times(Range range = kAllRows) const {
        if (!HasTable("times")) return {};
        return {db(), "SELECT file, size, mtime, rowid FROM times WHERE rowid BETWEEN ? AND ?",
                "bii", skipped_, range};
    }
    // The slot of each file written in place, by its path.
    std::map<std::string, int64_t> LateSlots() const {
        std::map<std::string, int64_t> slots;
        for (const char* table : kFileTables) {
            if (!HasTable(table)) continue;
            const std::string sql =
                std::string("SELECT file, rowid FROM ") + table + " WHERE rowid >= ?";
            Statement row(db(), sql.c_str());
            row.Bind(1, FirstRowid(kLateSlot));
            while (row.Next()) slots[row.Bytes(0)] = SlotOf(row.Integer(1));
        }
        return slots;
    }
    // The account settings, onto every record of the server account each row names: what
    // it held when its server was last found full, what its piece folder held beside the
    // disk's pieces at its last listing, its piece folder and connection limit.
    void ApplyAccounts(ZIBDISK& disk) const {
        ApplyToAccounts(disk, "fullness", "SELECT host, user, held FROM fullness", "bbi",
                        [](ZIB& zib, const Statement& row) {
                            zib.HeldWhenFull = std::max<int64_t>(0, row.Integer(2));
                        });
        ApplyToAccounts(disk, "surveys", "SELECT host, user, others, entries, at FROM surveys",
                        "bbiii", [](ZIB& zib, const Statement& row) {
                            zib.Surveyed = {std::max<int64_t>(0, row.Integer(2)),
                                            std::max<int64_t>(0, row.Integer(3)),
                                            std::max<int64_t>(0, row.Integer(4))};
                        });
        ApplyToAccounts(disk, "accounts", "SELECT host, user, folder, connections FROM accounts",
                        "bbbi", [](ZIB& zib, const Statement& row) {
                            zib.Folder = row.Bytes(2);
                            zib.MostConnections =
                                static_cast<int32_t>(std::max<int64_t>(0, row.Integer(3)));
                        });
        ApplyToAccounts(disk, "bandwidth", "SELECT host, user, up, down FROM bandwidth", "bbii",
                        [](ZIB& zib, const Statement& row) {
                            zib.UpRate = std::max<int64_t>(0, row.Integer(2));
                            zib.DownRate = std::max<int64_t>(0, row.Integer(3));
                        });
    }

    // Rows passed over so far for what they hold.
    size_t Skipped() const { return skipped_; }
    // Entries naming an account the disk does not have.
    size_t Unplaced() const { return unplaced_; }
    void Unplace() const { ++unplaced_; }
    // For a second walk over the rows.
    void ForgetCounts() const { skipped_ = unplaced_ = 0; }

  private:
    static constexpr int kLongestValue = 1 << 20;

    sqlite3* db() const { return db_.get(); }

    // Each row of query (host and user first) of the kinds given, applied to every record of
    // the server account it names; rows of other kinds are passed over and counted.
    template <class Apply>
    void ApplyToAccounts(ZIBDISK& disk, const char* table, const char* query, const char* kinds,
                         Apply apply) const {
        if (!HasTable(table)) return;
        for (Statement row(db(), query); row.Next();) {
            if (!row.HasKinds(kinds)) {
                ++skipped_;
                continue;
            }
            for (int32_t i = 0; i < disk.ServerCount(); ++i) {
                ZIB& zib = *disk.GetZib(i);
                if (zib.Host == row.View(0) && zib.User == row.View(1)) apply(zib, row);
            }
        }
    }

    // The tables are tables: a view or a trigger in their place is no side file of ours.
    void CheckTables() const {
        Statement other(db(),
                        "SELECT name FROM sqlite_master WHERE type != 'table' AND type != 'index'");
        if (other.Next()) throw SideFileError("it holds " + other.Bytes(0) + ", not a table");
    }

    // Side files written before copies, parity pieces or numbers of 4 GiB lack their tables.
    bool HasTable(const char* name) const {
        Statement table(db(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        table.Bind(1, name);
        return table.Next();
    }

    void ReadRecoveryKey() {
        if (!HasTable("recovery")) return;
        Statement row(db(), "SELECT key, salt, opslimit, memlimit, generation FROM recovery");
        if (!row.Next()) return;
        recovery_.Key = SecretBytes(row.View(0));
        recovery_.Salt = row.Bytes(1);
        recovery_.OpsLimit = static_cast<uint64_t>(row.Integer(2));
        recovery_.MemLimit = static_cast<uint64_t>(row.Integer(3));
        recovery_.Generation = row.Integer(4);
    }

    void ReadSealKey() {
        if (!HasTable("sealkey")) return;
        Statement row(db(), "SELECT key, salt, opslimit, memlimit FROM sealkey");
        if (!row.Next()) return;
        if (!row.HasKinds("bbii")) throw SideFileError("bad disk key");
        sealKey_ = {row.Bytes(0), row.Bytes(1), static_cast<uint64_t>(row.Integer(2)),
                    static_cast<uint64_t>(row.Integer(3))};
    }

    void ReadWide() {
        if (!HasTable("wide")) return;
        for (Statement wide(db(), "SELECT what, host, user, name, value FROM wide"); wide.Next();) {
            if (wide.HasKinds("bbbbi"))
                wide_[{wide.Bytes(0), wide.Bytes(1), wide.Bytes(2), wide.Bytes(3)}] =
                    wide.Integer(4);
            else
                ++skipped_;
        }
    }

    Database db_;
    mutable size_t skipped_ = 0;
    mutable size_t unplaced_ = 0;
    std::string generation_;
    std::string previous_;
    bool slotted_ = false;
    int64_t redundancy_ = 0;
    RecoveryKey recovery_;
    bool sealed_ = false;
    StoredSealKey sealKey_;
    std::map<WideKey, int64_t> wide_;
};

// A number written as the largest the disk file holds takes its whole value back (a sealed
// file's piece its size below it); one that another program wrote differently stands. Returns
// the numbers restored.
std::vector<int64_t*> RestoreWideNumbers(const std::map<WideKey, int64_t>& wide, ZIBDISK& disk) {
    std::vector<int64_t*> restored;
    if (wide.empty()) return restored;
    ForEachNumber(disk, [&](int64_t& value, bool, const auto& keyOf) {
        if (value != kLargestDiskFileNumber) return;
        const auto found = wide.find(keyOf());
        if (found == wide.end() || found->second < 0) return;
        value = found->second;
        restored.push_back(&value);
    });
    return restored;
}

// The server account of a piece as the side file names it; empty for an index outside the list.
struct Account {
    std::string_view Host;
    std::string_view User;
};

std::vector<Account> AccountsOf(const ZIBDISK& disk) {
    std::vector<Account> accounts;
    for (int32_t i = 0; i < disk.ServerCount(); ++i)
        accounts.push_back({disk.GetZib(i)->Host, disk.GetZib(i)->User});
    return accounts;
}

Account AccountOf(const std::vector<Account>& accounts, const ZIBFILE& piece) {
    const bool listed =
        piece.ZibIndex >= 0 && static_cast<size_t>(piece.ZibIndex) < accounts.size();
    return listed ? accounts[static_cast<size_t>(piece.ZibIndex)] : Account();
}

// Whether a row of the pieces table is this piece: its account, name and size.
bool IsPiece(const Statement& row, const std::vector<Account>& accounts, const ZIBFILE& piece) {
    const Account account = AccountOf(accounts, piece);
    return row.Integer(4) == piece.Size && row.View(3) == std::string_view(piece.Name()) &&
           row.View(1) == account.Host && row.View(2) == account.User;
}

ParityEntry ParityOf(const Statement& row) {
    return {row.Bytes(1),
            row.Bytes(2),
            {0, row.Bytes(3), row.Integer(4), static_cast<int32_t>(row.Integer(5)), row.Bytes(6)}};
}

// The entries whose server account the disk still has; the others are counted.
std::vector<ParityPiece> ParityOnAccounts(const ZIBDISK& disk,
                                          const std::vector<ParityEntry>& entries,
                                          const SideFileReader& side) {
    std::vector<ParityPiece> pieces;
    for (const ParityEntry& entry : entries) {
        bool placed = false;
        for (int32_t i = 0; i < disk.ServerCount() && !placed; ++i)
            if (disk.GetZib(i)->Host == entry.Host && disk.GetZib(i)->User == entry.User) {
                pieces.push_back(entry.Piece);
                pieces.back().ZibIndex = i;
                placed = true;
            }
        if (!placed) side.Unplace();
    }
    return pieces;
}

// Where the walk over each table's rows stands.
struct Cursors {
    Rows Pieces, Files, Parity, Times, Seals;
    Cursors(const SideFileReader& side, Range range)
        : Pieces(side.Pieces(range)),
          Files(side.Files(range)),
          Parity(side.Parity(range)),
          Times(side.Times(range)),
          Seals(side.Seals(range)) {}
    bool Ended() const {
        return Pieces.Ended() && Files.Ended() && Parity.Ended() && Times.Ended() && Seals.Ended();
    }
};

// Applies the rows at the cursors that are file's, moving past them; returns the slot they
// were written in (-1: none).
int64_t ApplyFileRows(Cursors& at, const std::vector<Account>& accounts, const SideFileReader& side,
                      ZIBDISK& disk, UNITEFILE& file) {
    const std::string path = PathInDisk(file);
    int64_t slot = -1;
    auto take = [&slot](const Rows& rows, int rowid) {
        if (slot < 0) slot = SlotOf(rows.Row().Integer(rowid));
    };
    size_t hashed = 0;
    for (const auto& piece : file.Zibs) {
        if (!at.Pieces.Of(path) || !IsPiece(at.Pieces.Row(), accounts, *piece)) continue;
        take(at.Pieces, 6);
        piece->SetSha256(at.Pieces.Row().View(5));
        ++hashed;
        at.Pieces.Next();
    }
    // Parity and the whole hash hold only for the very pieces they were made from.
    const bool allPieces = hashed == file.Zibs.size();
    if (at.Files.Of(path)) {
        take(at.Files, 3);
        if (allPieces && at.Files.Row().Integer(1) == file.Size)
            file.Sha256 = at.Files.Row().View(2);
        at.Files.Next();
    }
    std::vector<ParityEntry> entries;
    for (; at.Parity.Of(path); at.Parity.Next()) {
        take(at.Parity, 7);
        entries.push_back(ParityOf(at.Parity.Row()));
    }
    if (allPieces && !entries.empty()) file.SetParity(ParityOnAccounts(disk, entries, side));
    // Whatever its pieces: a sealed file taken as plain would deliver sealed bytes.
    if (at.Seals.Of(path)) {
        take(at.Seals, 2);
        file.SetSealId(at.Seals.Row().Bytes(1));
        at.Seals.Next();
    }
    if (at.Times.Of(path)) {
        take(at.Times, 3);
        if (at.Times.Row().Integer(1) == file.Size) file.SourceTime = at.Times.Row().Integer(2);
        at.Times.Next();
    }
    return slot;
}

// A disk read from the very disk file the side file was written with lists its files in the
// order their rows were written whole: both are walked together, nothing is looked up; the
// rows of a file written in place since are read by its slot. False when a row is left over
// (rows written in another order); what the walk matched stays. slots gets each file's slot,
// in the listing's order.
bool ApplyInOrder(const SideFileReader& side, ZIBDISK& disk, std::vector<int64_t>& slots) {
    const std::vector<Account> accounts = AccountsOf(disk);
    const std::map<std::string, int64_t> late = side.LateSlots();
    Cursors listed(side, kListedRows);
    size_t lateApplied = 0;
    bool lateWhole = true;
    auto apply = [&](UNITEFILE& file) {
        const auto found = late.find(PathInDisk(file));
        if (found == late.end())
            return slots.push_back(ApplyFileRows(listed, accounts, side, disk, file));
        Cursors own(side, SlotRows(found->second));
        slots.push_back(ApplyFileRows(own, accounts, side, disk, file));
        lateWhole = lateWhole && own.Ended();
        ++lateApplied;
    };
    ForEachFileAsListed(*disk.Root(), apply);
    return listed.Ended() && lateWhole && lateApplied == late.size();
}

// Every row, by what it belongs to.
struct Entries {
    std::map<PieceKey, PieceEntry> Pieces;
    std::map<std::string, FileEntry> Files;
    std::map<std::string, size_t> PiecesOfFile;  // how many pieces each file was recorded with
    std::map<std::string, std::vector<ParityEntry>> Parity;    // by file
    std::map<std::string, std::pair<int64_t, int64_t>> Times;  // by file: size, time
    std::map<std::string, std::string> Seals;                  // by file
};

Entries ReadEntries(const SideFileReader& side) {
    Entries entries;
    for (Rows piece = side.Pieces(); !piece.Ended(); piece.Next()) {
        const Statement& row = piece.Row();
        entries.Pieces[{row.Bytes(1), row.Bytes(2), row.Bytes(3), row.Integer(4)}] = {row.Bytes(0),
                                                                                      row.Bytes(5)};
        ++entries.PiecesOfFile[row.Bytes(0)];
    }
    for (Rows file = side.Files(); !file.Ended(); file.Next())
        entries.Files[file.Row().Bytes(0)] = {file.Row().Integer(1), file.Row().Bytes(2)};
    for (Rows parity = side.Parity(); !parity.Ended(); parity.Next())
        entries.Parity[parity.Row().Bytes(0)].push_back(ParityOf(parity.Row()));
    for (Rows seal = side.Seals(); !seal.Ended(); seal.Next())
        entries.Seals[seal.Row().Bytes(0)] = seal.Row().Bytes(1);
    for (Rows time = side.Times(); !time.Ended(); time.Next())
        entries.Times[time.Row().Bytes(0)] = {time.Row().Integer(1), time.Row().Integer(2)};
    return entries;
}

// Matches the rows to the records by what they are, whatever order the disk file lists them
// in now: a piece by its account, name and size, a file by its path. Rows written for a later
// disk file than the one read (ownedTimes) give a file its source time only with its very
// pieces: one replaced since by a file of the same size would otherwise pass for the newer.
// Returns how many piece hashes matched, of how many recorded.
std::pair<size_t, size_t> ApplyByKeys(const SideFileReader& side, ZIBDISK& disk, bool ownedTimes) {
    const Entries entries = ReadEntries(side);
    size_t matched = 0;
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        UNITEFILE& file = *disk.GetUniteFile(i);
        const std::string path = PathInDisk(file);
        size_t ownPieces = 0;
        for (const auto& piece : file.Zibs) {
            const auto found = entries.Pieces.find(KeyOf(disk, *piece));
            if (found == entries.Pieces.end()) continue;
            piece->SetSha256(found->second.Sha256);
            ++matched;
            if (found->second.File == path) ++ownPieces;
        }
        // Whatever its pieces: a sealed file taken as plain would deliver sealed bytes.
        if (const auto seal = entries.Seals.find(path); seal != entries.Seals.end())
            file.SetSealId(seal->second);
        const auto whole = entries.Files.find(path);
        const auto recorded = entries.PiecesOfFile.find(path);
        const size_t recordedPieces = recorded == entries.PiecesOfFile.end() ? 0 : recorded->second;
        const bool ownPiecesAll = ownPieces == file.Zibs.size() && recordedPieces == ownPieces;
        // A time is the source's of a file of that size, whatever its pieces.
        if (const auto time = entries.Times.find(path); time != entries.Times.end() &&
                                                        time->second.first == file.Size &&
                                                        (!ownedTimes || ownPiecesAll))
            file.SourceTime = time->second.second;
        // Parity and the whole hash hold only for the very pieces they were made from.
        if (!ownPiecesAll) continue;
        if (whole != entries.Files.end() && whole->second.Size == file.Size)
            file.Sha256 = whole->second.Sha256;
        if (const auto parity = entries.Parity.find(path); parity != entries.Parity.end())
            file.SetParity(ParityOnAccounts(disk, parity->second, side));
    }
    return {matched, entries.Pieces.size()};
}

// What the side file gave the records of a disk just read: none of it.
void DropHashes(ZIBDISK& disk) {
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        UNITEFILE& file = *disk.GetUniteFile(i);
        for (const auto& piece : file.Zibs) piece->SetSha256({});
        file.Sha256 = std::string_view();
        file.SetParity({});
        file.SetSealId({});
        file.SourceTime = 0;
    }
}

// A digest of the rows of one file, as FileRows makes them, without their rowids: whether a
// file's rows changed since they were written.
class RowDigest {
  public:
    explicit RowDigest(uint64_t& digest) : digest_(&digest) {}
    template <typename... Values>
    void Run(int64_t /*rowid*/, const Values&... values) {
        (Mix(values), ...);
        Mix(int64_t{-1});
    }

  private:
    void Mix(int64_t value) {
        *digest_ = (*digest_ ^ static_cast<uint64_t>(value)) * 0x100000001b3u;
        *digest_ ^= *digest_ >> 29;
    }
    void Mix(std::string_view bytes) {
        Mix(static_cast<int64_t>(std::hash<std::string_view>()(bytes)));
        Mix(static_cast<int64_t>(bytes.size()));
    }
    uint64_t* digest_;
};

constexpr uint64_t kNoRows = 0xcbf29ce484222325u;

struct FileDigest {
    uint64_t Value = kNoRows;
    RowDigest pieces{Value}, files{Value}, parity{Value}, times{Value}, seals{Value};
};

// The rows of file (at path), with the rowids of slot, into the tables of rows.
template <class Tables>
void FileRows(Tables& rows, const ZIBDISK& disk, const std::vector<Account>& accounts,
              const UNITEFILE& file, const std::string& path, int64_t slot) {
    const int64_t first = FirstRowid(slot);
    const size_t sent = SentPieceCount(file);
    int64_t rowid = first;
    for (size_t p = 0; p < sent; ++p) {
        const ZIBFILE& piece = *file.Zibs[p];
        if (piece.Sha256().empty()) continue;
        const Account account = AccountOf(accounts, piece);
        rows.pieces.Run(rowid++, path, account.Host, account.User, std::string_view(piece.Name()),
                        piece.Size, std::string_view(piece.Sha256()));
    }
    if (!file.Sha256.empty() && sent == file.Zibs.size())
        rows.files.Run(first, path, file.Size, file.Sha256.View());
    rowid = first;
    for (const ParityPiece& piece : file.Parity()) {
        const ZIB* zib = disk.GetZib(piece.ZibIndex);
        if (zib)
            rows.parity.Run(rowid++, path, zib->Host, zib->User, piece.Name, piece.Size,
                            int64_t{piece.Shard}, piece.Sha256);
    }
    if (file.SourceTime != 0) rows.times.Run(first, path, file.Size, file.SourceTime);
    if (file.Sealed()) rows.seals.Run(first, path, file.SealId());
}

uint64_t PathKey(const std::string& path) {
    return std::hash<std::string>()(path);
}

}  // namespace

// What a side file written whole or in place holds, as far as changing it in place needs:
// each file's slot and the digest of its rows, by the hash of its path.
struct SideFileState {
    struct File {
        uint64_t Digest;
        int64_t Slot;   // -1: no rows
        uint64_t Seen;  // the walk that last found the file
    };
    std::string Generation;  // of the disk file it was written or read with
    uint64_t Shared = 0;     // digest of the rows that are no file's; 0: unknown
    std::unordered_map<uint64_t, File> Files;
    int64_t NextLate = kLateSlot;
    uint64_t Walks = 0;

    // Takes file's rows as written in slot; false when another file has the same key.
    bool Add(uint64_t key, uint64_t digest, int64_t slot) {
        if (slot >= kLateSlot) NextLate = std::max(NextLate, slot + 1);
        return Files.emplace(key, File{digest, digest == kNoRows ? -1 : slot, Walks}).second;
    }
};

std::string SideFilePath(const std::string& diskFile) {
    std::filesystem::path side(diskFile);
    side.replace_extension(".TSX");
    return side == std::filesystem::path(diskFile) ? diskFile + ".TSX" : side.string();
}

bool NeedsSideFile(const ZIBDISK& disk, bool withRecoveryKey) {
    auto lock = disk.Lock();
    return (withRecoveryKey && KeepsRecoveryKey(disk)) || HasExtras(disk);
}

bool SideFileHolds(const std::string& sidePath, const SideFileState& state) {
    try {
        const SideFileReader side(sidePath);
        return side.Slotted() && side.Generation() == state.Generation;
    } catch (const std::exception&) {
        return false;
    }
}

struct SideFileImage::Rows {
    PackedRows side{"INSERT INTO side VALUES (?, ?)"};
    PackedRows pieces{
        "INSERT INTO pieces(rowid, file, host, user, name, size, sha256) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)"};
    PackedRows files{"INSERT INTO files(rowid, file, size, sha256) VALUES (?, ?, ?, ?)"};
    PackedRows wide{"INSERT INTO wide VALUES (?, ?, ?, ?, ?)"};
    PackedRows parity{
        "INSERT INTO parity(rowid, file, host, user, name, size, shard, sha256) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"};
    PackedRows times{"INSERT INTO times(rowid, file, size, mtime) VALUES (?, ?, ?, ?)"};
    PackedRows seals{"INSERT INTO seals(rowid, file, id) VALUES (?, ?, ?)"};
    PackedRows sealKey{"INSERT INTO sealkey VALUES (?, ?, ?, ?)"};
    PackedRows accounts{"INSERT INTO accounts VALUES (?, ?, ?, ?)"};
    PackedRows fullness{"INSERT INTO fullness VALUES (?, ?, ?)"};
    PackedRows bandwidth{"INSERT INTO bandwidth VALUES (?, ?, ?, ?)"};
    PackedRows surveys{"INSERT INTO surveys VALUES (?, ?, ?, ?, ?)"};
    PackedRows recovery{"INSERT INTO recovery VALUES (?, ?, ?, ?, ?)"};
    // Written in place: the slots whose rows go first.
    bool InPlace = false;
    std::vector<int64_t> Gone;
    bool SharedChanged = true;
    std::shared_ptr<SideFileState> State;

    uint64_t SharedDigest() const {
        uint64_t digest = kNoRows;
        for (const PackedRows* table :
             {&side, &wide, &sealKey, &accounts, &fullness, &bandwidth, &surveys, &recovery})
            digest = (digest ^ std::hash<std::string_view>()(table->Bytes())) * 0x100000001b3u;
        return digest;
    }

    void InsertInto(sqlite3* db) const {
        for (const PackedRows* table :
             {&side, &pieces, &files, &wide, &parity, &times, &seals, &sealKey, &accounts,
              &fullness, &bandwidth, &surveys, &recovery})
            table->InsertInto(db);
    }
};

SideFileImage MakeSideFile(const ZIBDISK& disk, bool withRecoveryKey,
                           std::shared_ptr<SideFileState> last) {
    auto lock = disk.Lock();
    auto rows = std::make_unique<SideFileImage::Rows>();
    rows->side.Run(std::string("format"), kFormat);
    rows->side.Run(std::string("rows"), int64_t{1});
    rows->side.Run(std::string("redundancy"), int64_t{disk.Redundancy});
    rows->side.Run(std::string("sealed"), int64_t{disk.Sealed});
    // Distribution copies carry it too: their users read sealed files.
    if (disk.SealKey.Set())
        rows->sealKey.Run(disk.SealKey.Bytes, disk.SealKey.Salt,
                          static_cast<int64_t>(disk.SealKey.OpsLimit),
                          static_cast<int64_t>(disk.SealKey.MemLimit));
    for (int32_t i = 0; i < disk.ServerCount(); ++i) {
        const ZIB& zib = *disk.GetZib(i);
        if (HasSettings(zib))
            rows->accounts.Run(zib.Host, zib.User, zib.Folder, int64_t{zib.MostConnections});
        if (zib.HeldWhenFull > 0) rows->fullness.Run(zib.Host, zib.User, zib.HeldWhenFull);
        if (zib.UpRate > 0 || zib.DownRate > 0)
            rows->bandwidth.Run(zib.Host, zib.User, zib.UpRate, zib.DownRate);
        if (zib.Surveyed.At > 0)
            rows->surveys.Run(zib.Host, zib.User, zib.Surveyed.OthersHeld, zib.Surveyed.Entries,
                              zib.Surveyed.At);
    }
    ForEachNumber(disk, [&](int64_t value, bool wide, const auto& keyOf) {
        if (!wide) return;
        const auto [what, host, user, name] = keyOf();
        rows->wide.Run(what, host, user, name, value);
    });
    const std::vector<Account> accounts = AccountsOf(disk);
    rows->InPlace = last != nullptr;
    std::shared_ptr<SideFileState> state =
        last ? std::move(last) : std::make_shared<SideFileState>();
    const uint64_t walk = ++state->Walks;
    bool unique = true;
    int64_t listed = 0;
    // Written whole, the rows follow the order the disk file lists their files: ApplyInOrder
    // walks both together. In place, only the rows of files whose rows changed are written.
    auto writeRows = [&](const UNITEFILE& file) {
        const std::string path = PathInDisk(file);
        const int64_t place = ++listed;
        FileDigest digest;
        FileRows(digest, disk, accounts, file, path, 0);
        const uint64_t key = PathKey(path);
        if (!rows->InPlace) {
            FileRows(*rows, disk, accounts, file, path, place);
            unique = state->Add(key, digest.Value, place) && unique;
            return;
        }
        auto [entry, added] = state->Files.try_emplace(key, SideFileState::File{kNoRows, -1, 0});
        if (entry->second.Seen == walk) unique = false;
        entry->second.Seen = walk;
        if (entry->second.Digest == digest.Value) return;
        if (entry->second.Slot >= 0) rows->Gone.push_back(entry->second.Slot);
        entry->second.Digest = digest.Value;
        entry->second.Slot = digest.Value == kNoRows ? -1 : state->NextLate++;
        if (entry->second.Slot >= 0)
            FileRows(*rows, disk, accounts, file, path, entry->second.Slot);
    };
    ForEachFileAsListed(*disk.Root(), writeRows);
    if (rows->InPlace)
        for (auto it = state->Files.begin(); it != state->Files.end();) {
            if (it->second.Seen == walk) {
                ++it;
                continue;
            }
            if (it->second.Slot >= 0) rows->Gone.push_back(it->second.Slot);
            it = state->Files.erase(it);
        }
    // Two paths of one key: their rows cannot be told apart by it, nor changed in place.
    if (!unique && rows->InPlace) return MakeSideFile(disk, withRecoveryKey, nullptr);
    if (withRecoveryKey && KeepsRecoveryKey(disk)) KeepRecoveryKey(rows->recovery, disk.Recovery);
    const uint64_t shared = rows->SharedDigest();
    rows->SharedChanged = shared != state->Shared;
    state->Shared = shared;
    if (unique) rows->State = std::move(state);
    return SideFileImage(std::move(rows));
}

SideFileImage::SideFileImage(std::unique_ptr<Rows> rows) : rows_(std::move(rows)) {}
SideFileImage::SideFileImage(SideFileImage&&) noexcept = default;
SideFileImage& SideFileImage::operator=(SideFileImage&&) noexcept = default;
SideFileImage::~SideFileImage() = default;

namespace {

constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS side(key TEXT PRIMARY KEY, value);"
    "CREATE TABLE IF NOT EXISTS pieces(file BLOB, host BLOB, user BLOB, name BLOB, "
    "size INTEGER, sha256 BLOB);"
    "CREATE TABLE IF NOT EXISTS files(file BLOB, size INTEGER, sha256 BLOB);"
    "CREATE TABLE IF NOT EXISTS wide(what TEXT, host BLOB, user BLOB, name BLOB, value INTEGER);"
    "CREATE TABLE IF NOT EXISTS parity(file BLOB, host BLOB, user BLOB, name BLOB, "
    "size INTEGER, shard INTEGER, sha256 BLOB);"
    "CREATE TABLE IF NOT EXISTS times(file BLOB, size INTEGER, mtime INTEGER);"
    "CREATE TABLE IF NOT EXISTS accounts(host BLOB, user BLOB, folder BLOB, "
    "connections INTEGER);"
    "CREATE TABLE IF NOT EXISTS fullness(host BLOB, user BLOB, held INTEGER);"
    "CREATE TABLE IF NOT EXISTS bandwidth(host BLOB, user BLOB, up INTEGER, down INTEGER);"
    "CREATE TABLE IF NOT EXISTS surveys(host BLOB, user BLOB, others INTEGER, entries INTEGER, "
    "at INTEGER);"
    "CREATE TABLE IF NOT EXISTS seals(file BLOB, id BLOB);"
    "CREATE TABLE IF NOT EXISTS sealkey(key BLOB, salt BLOB, opslimit INTEGER, "
    "memlimit INTEGER);";

constexpr const char* kRecoveryTable =
    "CREATE TABLE IF NOT EXISTS recovery(key BLOB, salt BLOB, opslimit INTEGER, "
    "memlimit INTEGER, generation INTEGER)";

void WriteGenerations(sqlite3* db, const std::string& diskFileSha256,
                      const std::string& previousSha256) {
    Statement generations(db, "INSERT INTO side VALUES (?, ?)");
    generations.Run(std::string("generation"), diskFileSha256);
    if (!previousSha256.empty()) generations.Run(std::string("previous"), previousSha256);
}

}  // namespace

bool SideFileImage::InPlace() const {
    return rows_->InPlace;
}

bool SideFileImage::Unchanged() const {
    return rows_->InPlace && rows_->Gone.empty() && !rows_->SharedChanged &&
           rows_->pieces.Empty() && rows_->files.Empty() && rows_->parity.Empty() &&
           rows_->times.Empty() && rows_->seals.Empty();
}

std::shared_ptr<SideFileState> SideFileImage::State(const std::string& diskFileSha256) const {
    if (rows_->State) rows_->State->Generation = diskFileSha256;
    return rows_->State;
}

void SideFileImage::WriteTo(const std::string& path, const std::string& diskFileSha256,
                            const std::string& previousSha256) const {
    Database db = Open(path, SQLITE_OPEN_READWRITE);
    // A side file is written whole under a name of its own first: a crash leaves no file that
    // a journal would mend. Its application id ("Tsra") is what tells it from other SQLite
    // files by content, as its MIME type does.
    Exec(db.get(),
         "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA application_id = 1416852065");
    Exec(db.get(), kTables);
    Exec(db.get(), "BEGIN");
    if (!rows_->recovery.Empty()) Exec(db.get(), kRecoveryTable);
    WriteGenerations(db.get(), diskFileSha256, previousSha256);
    rows_->InsertInto(db.get());
    Exec(db.get(), "COMMIT");
}

void SideFileImage::UpdateInPlace(const std::string& path, const std::string& diskFileSha256,
                                  const std::string& previousSha256) const {
    Database db = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    // A write-ahead log: readers (another program loading the disk) never hold the change
    // back, nor wait for it, and read the rows of the disk file still in place until the commit.
    // Synced at the commit, which comes before its disk file is put in place; the last
    // connection's close folds the log into the file and removes it.
    Exec(db.get(), "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; BEGIN IMMEDIATE");
    // A table newer than the side file is made as a whole write would make it.
    Exec(db.get(), kTables);
    Exec(db.get(), kRecoveryTable);
    for (const char* table : kFileTables) {
        const std::string sql =
            std::string("DELETE FROM ") + table + " WHERE rowid BETWEEN ? AND ?";
        Statement gone(db.get(), sql.c_str());
        for (const int64_t slot : rows_->Gone) {
            const Range range = SlotRows(slot);
            gone.Run(range.From, range.To);
        }
    }
    // The rows that are not a file's are few: written whole.
    Exec(db.get(),
         "DELETE FROM side; DELETE FROM wide; DELETE FROM accounts; DELETE FROM fullness; "
         "DELETE FROM bandwidth; DELETE FROM surveys; DELETE FROM sealkey; DELETE FROM recovery");
    WriteGenerations(db.get(), diskFileSha256, previousSha256);
    rows_->InsertInto(db.get());
    Exec(db.get(), "COMMIT");
}

SideFileApplied ApplySideFile(const std::string& sidePath, const std::string& diskFileSha256,
                              ZIBDISK& disk) {
    const SideFileReader side(sidePath);
    auto lock = disk.Lock();
    const bool sameDiskFile = side.Generation() == diskFileSha256;
    // Written for the disk file that was to replace this one: a crash came between the two.
    const bool followed =
        !sameDiskFile && !side.Previous().empty() && side.Previous() == diskFileSha256;
    const std::vector<int64_t*> restored = RestoreWideNumbers(side.Wide(), disk);
    std::pair<size_t, size_t> matched;
    bool inOrder = false;
    std::vector<int64_t> slots;
    try {
        inOrder = sameDiskFile && ApplyInOrder(side, disk, slots);
        if (!inOrder) {
            DropHashes(disk);
            side.ForgetCounts();
            matched = ApplyByKeys(side, disk, followed);
        }
    } catch (...) {
        DropHashes(disk);
        for (int64_t* number : restored) *number = kLargestDiskFileNumber;
        throw;
    }
    side.ApplyAccounts(disk);
    disk.Recovery = side.Recovery();
    disk.Redundancy = side.Redundancy();
    disk.Sealed = side.Sealed();
    disk.SealKey = side.SealKey();
    SideFileApplied applied;
    // Of the very disk file it was written with, every entry has its record.
    const size_t unused =
        side.Skipped() +
        (sameDiskFile ? side.Unplaced() + (inOrder ? 0 : matched.second - matched.first) : 0);
    if (unused > 0) applied.Damage = std::to_string(unused) + " of its entries could not be used";
    // Every row where it was written: the next save changes only the rows that change. Once
    // many files were written in place (each read by its slot, not in the walk), the next save
    // writes it whole, in the listing's order again.
    const size_t late = static_cast<size_t>(
        std::count_if(slots.begin(), slots.end(), [](int64_t slot) { return slot >= kLateSlot; }));
    if (inOrder && unused == 0 && side.Slotted() &&
        late <= std::max<size_t>(1000, slots.size() / 16)) {
        auto state = std::make_shared<SideFileState>();
        state->Generation = diskFileSha256;
        const std::vector<Account> accounts = AccountsOf(disk);
        size_t listed = 0;
        bool unique = true;
        auto keep = [&](const UNITEFILE& file) {
            const std::string path = PathInDisk(file);
            FileDigest digest;
            FileRows(digest, disk, accounts, file, path, 0);
            unique = state->Add(PathKey(path), digest.Value, slots[listed++]) && unique;
        };
        ForEachFileAsListed(*disk.Root(), keep);
        if (unique) applied.State = std::move(state);
    }
    if (!sameDiskFile && !followed)
        applied.Changed =
            "the disk file was changed by another program since its side file was written: " +
            std::to_string(matched.first) + " of " + std::to_string(matched.second) +
            " piece hashes matched again, the others were dropped";
    return applied;
}

std::string KeepDamagedSideFile(const std::string& sidePath) {
    for (int n = 1;; ++n) {
        std::string kept = sidePath + ".damaged" + (n == 1 ? "" : "." + std::to_string(n));
        std::error_code ec;
        if (std::filesystem::symlink_status(kept, ec).type() !=
            std::filesystem::file_type::not_found)
            continue;
        // The name itself moves, a link as a link.
        if (std::rename(sidePath.c_str(), kept.c_str()) != 0)
            throw SideFileError("cannot keep the damaged side file as '" + kept +
                                "': " + std::strerror(errno));
        return kept;
    }
}

}  // namespace tessra
