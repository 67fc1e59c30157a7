#include "model/side_file.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "model/sha256.h"

namespace tessra {
namespace {

constexpr int64_t kFormat = 1;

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

Database OpenInMemory() {
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    Database owned(db);
    if (result != SQLITE_OK) Fail(db, "cannot make the side file");
    return owned;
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
    std::string Bytes(int column) const {
        const void* bytes = sqlite3_column_blob(statement_.get(), column);
        return bytes ? std::string(
                           static_cast<const char*>(bytes),
                           static_cast<size_t>(sqlite3_column_bytes(statement_.get(), column)))
                     : std::string();
    }
    int64_t Integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

  private:
    void Bind(int index, const std::string& bytes) {
        sqlite3_bind_blob(statement_.get(), index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    void Bind(int index, int64_t value) { sqlite3_bind_int64(statement_.get(), index, value); }

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement_;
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

// Calls keep(key, value) for every size and quota of disk, as held in memory.
template <typename Keep>
void ForEachSize(const ZIBDISK& disk, Keep keep) {
    for (int32_t i = 0; i < disk.ServerCount(); ++i)
        keep(QuotaKey(*disk.GetZib(i)), disk.GetZib(i)->Quota);
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE& file = *disk.GetUniteFile(i);
        keep(FileKey(file), file.Size);
        for (const ZIBFILE* piece : SentPieces(file)) keep(PieceSizeKey(disk, *piece), piece->Size);
    }
}

bool HasExtras(const ZIBDISK& disk) {
    bool extras = disk.Redundancy > 0;
    ForEachSize(disk, [&](const WideKey&, int64_t value) { extras |= IsWide(value); });
    for (int32_t i = 0; !extras && i < disk.FileCount(); ++i) {
        const UNITEFILE& file = *disk.GetUniteFile(i);
        extras = !file.Sha256.empty() || !file.Parity().empty();
        for (const ZIBFILE* piece : SentPieces(file)) extras |= !piece->Sha256().empty();
    }
    return extras;
}

struct Entries {
    std::string Generation;
    int64_t Redundancy = 0;
    std::map<WideKey, int64_t> Wide;
    RecoveryKey Recovery;
    std::map<PieceKey, PieceEntry> Pieces;
    std::map<std::string, FileEntry> Files;
    std::map<std::string, size_t> PiecesOfFile;  // how many pieces each file was recorded with
    std::map<std::string, std::vector<ParityEntry>> Parity;  // by file
};

void WriteRecoveryKey(sqlite3* db, const RecoveryKey& recovery) {
    Exec(db,
         "CREATE TABLE recovery(key BLOB, salt BLOB, opslimit INTEGER, memlimit INTEGER, "
         "generation INTEGER)");
    Statement(db, "INSERT INTO recovery VALUES (?, ?, ?, ?, ?)")
        .Run(recovery.Key, recovery.Salt, static_cast<int64_t>(recovery.OpsLimit),
             static_cast<int64_t>(recovery.MemLimit), recovery.Generation);
}

// Side files written before copies existed have no such table.
RecoveryKey ReadRecoveryKey(sqlite3* db) {
    RecoveryKey recovery;
    Statement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'recovery'");
    if (!table.Next()) return recovery;
    Statement row(db, "SELECT key, salt, opslimit, memlimit, generation FROM recovery");
    if (!row.Next()) return recovery;
    recovery.Key = row.Bytes(0);
    recovery.Salt = row.Bytes(1);
    recovery.OpsLimit = static_cast<uint64_t>(row.Integer(2));
    recovery.MemLimit = static_cast<uint64_t>(row.Integer(3));
    recovery.Generation = row.Integer(4);
    return recovery;
}

Entries ReadEntries(const std::string& sideBytes) {
    Database db = OpenInMemory();
    // Read in place: the buffer outlives the connection and is never written.
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(sideBytes.data()));
    const auto size = static_cast<sqlite3_int64>(sideBytes.size());
    if (sqlite3_deserialize(db.get(), "main", bytes, size, size, SQLITE_DESERIALIZE_READONLY) !=
        SQLITE_OK)
        Fail(db.get(), "cannot read the side file");
    Entries entries;
    int64_t format = 0;
    for (Statement side(db.get(), "SELECT key, value FROM side"); side.Next();) {
        if (side.Bytes(0) == "format") format = side.Integer(1);
        if (side.Bytes(0) == "generation") entries.Generation = side.Bytes(1);
        if (side.Bytes(0) == "redundancy") entries.Redundancy = side.Integer(1);
    }
    if (format != kFormat)
        throw SideFileError("unknown side file format " + std::to_string(format));
    if (entries.Redundancy < 0 || entries.Redundancy > kMostRedundancy)
        throw SideFileError("bad redundancy " + std::to_string(entries.Redundancy));
    for (Statement piece(db.get(), "SELECT file, host, user, name, size, sha256 FROM pieces");
         piece.Next();) {
        entries.Pieces[{piece.Bytes(1), piece.Bytes(2), piece.Bytes(3), piece.Integer(4)}] = {
            piece.Bytes(0), piece.Bytes(5)};
        ++entries.PiecesOfFile[piece.Bytes(0)];
    }
    for (Statement file(db.get(), "SELECT file, size, sha256 FROM files"); file.Next();)
        entries.Files[file.Bytes(0)] = {file.Integer(1), file.Bytes(2)};
    entries.Recovery = ReadRecoveryKey(db.get());
    // Side files written before parity pieces or numbers of 4 GiB were kept lack their tables.
    Statement hasParity(db.get(), "SELECT 1 FROM sqlite_master WHERE name = 'parity'");
    if (hasParity.Next())
        for (Statement parity(db.get(),
                              "SELECT file, host, user, name, size, shard, sha256 FROM parity");
             parity.Next();)
            entries.Parity[parity.Bytes(0)].push_back(
                {parity.Bytes(1),
                 parity.Bytes(2),
                 {0, parity.Bytes(3), parity.Integer(4), static_cast<int32_t>(parity.Integer(5)),
                  parity.Bytes(6)}});
    Statement hasWide(db.get(), "SELECT 1 FROM sqlite_master WHERE name = 'wide'");
    if (!hasWide.Next()) return entries;
    for (Statement wide(db.get(), "SELECT what, host, user, name, value FROM wide"); wide.Next();)
        entries.Wide[{wide.Bytes(0), wide.Bytes(1), wide.Bytes(2), wide.Bytes(3)}] =
            wide.Integer(4);
    return entries;
}

// A number written as the largest the disk file holds takes its whole value back; one that
// another program wrote differently stands.
void RestoreWideNumbers(const std::map<WideKey, int64_t>& wide, ZIBDISK& disk) {
    auto restore = [&](int64_t& value, const WideKey& key) {
        if (value != kLargestDiskFileNumber) return;
        const auto found = wide.find(key);
        if (found != wide.end() && IsWide(found->second)) value = found->second;
    };
    for (int32_t i = 0; i < disk.ServerCount(); ++i)
        restore(disk.GetZib(i)->Quota, QuotaKey(*disk.GetZib(i)));
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        UNITEFILE& file = *disk.GetUniteFile(i);
        restore(file.Size, FileKey(file));
        for (const auto& piece : file.Zibs) restore(piece->Size, PieceSizeKey(disk, *piece));
    }
}

// The entries whose server account the disk still has.
std::vector<ParityPiece> ParityOnAccounts(const ZIBDISK& disk,
                                          const std::vector<ParityEntry>& entries) {
    std::vector<ParityPiece> pieces;
    for (const ParityEntry& entry : entries)
        for (int32_t i = 0; i < disk.ServerCount(); ++i)
            if (disk.GetZib(i)->Host == entry.Host && disk.GetZib(i)->User == entry.User) {
                pieces.push_back(entry.Piece);
                pieces.back().ZibIndex = i;
                break;
            }
    return pieces;
}

}  // namespace

std::string SideFilePath(const std::string& diskFile) {
    std::filesystem::path side(diskFile);
    side.replace_extension(".TSX");
    return side == std::filesystem::path(diskFile) ? diskFile + ".TSX" : side.string();
}

std::string SideFileDamage(const std::string& diskFile) {
    const std::string path = SideFilePath(diskFile);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "";
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (!file && !file.eof()) return "cannot read '" + path + "'";
    try {
        ReadEntries(bytes);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string SideFileImage(const ZIBDISK& disk, const std::string& diskImage, bool withRecoveryKey) {
    auto lock = disk.Lock();
    // Kept once copies were made, turned off or not: see RecoveryKey::TurnOff.
    const bool recovery = withRecoveryKey && (disk.Recovery.Set() || disk.Recovery.Generation > 0);
    if (!recovery && !HasExtras(disk)) return "";

    Database db = OpenInMemory();
    Exec(db.get(),
         "CREATE TABLE side(key TEXT PRIMARY KEY, value);"
         "CREATE TABLE pieces(file BLOB, host BLOB, user BLOB, name BLOB, size INTEGER, "
         "sha256 BLOB);"
         "CREATE TABLE files(file BLOB, size INTEGER, sha256 BLOB);"
         "CREATE TABLE wide(what TEXT, host BLOB, user BLOB, name BLOB, value INTEGER);"
         "CREATE TABLE parity(file BLOB, host BLOB, user BLOB, name BLOB, size INTEGER, "
         "shard INTEGER, sha256 BLOB);"
         "BEGIN");
    Statement side(db.get(), "INSERT INTO side VALUES (?, ?)");
    side.Run(std::string("format"), kFormat);
    side.Run(std::string("generation"), Sha256Of(diskImage));
    side.Run(std::string("redundancy"), int64_t{disk.Redundancy});
    Statement pieces(db.get(), "INSERT INTO pieces VALUES (?, ?, ?, ?, ?, ?)");
    Statement files(db.get(), "INSERT INTO files VALUES (?, ?, ?)");
    Statement wide(db.get(), "INSERT INTO wide VALUES (?, ?, ?, ?, ?)");
    Statement parity(db.get(), "INSERT INTO parity VALUES (?, ?, ?, ?, ?, ?, ?)");
    ForEachSize(disk, [&](const WideKey& key, int64_t value) {
        const auto& [what, host, user, name] = key;
        if (IsWide(value)) wide.Run(what, host, user, name, value);
    });
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE& file = *disk.GetUniteFile(i);
        const std::string path = PathInDisk(file);
        const auto sent = SentPieces(file);
        for (const ZIBFILE* piece : sent) {
            if (piece->Sha256().empty()) continue;
            const auto [host, user, name, size] = KeyOf(disk, *piece);
            pieces.Run(path, host, user, name, size, piece->Sha256());
        }
        if (!file.Sha256.empty() && sent.size() == file.Zibs.size())
            files.Run(path, file.Size, file.Sha256);
        for (const ParityPiece& piece : file.Parity()) {
            const ZIB* zib = disk.GetZib(piece.ZibIndex);
            if (zib)
                parity.Run(path, zib->Host, zib->User, piece.Name, piece.Size, int64_t{piece.Shard},
                           piece.Sha256);
        }
    }
    if (recovery) WriteRecoveryKey(db.get(), disk.Recovery);
    Exec(db.get(), "COMMIT");
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db.get(), "main", &size, 0);
    if (!bytes) Fail(db.get(), "cannot write the side file");
    std::string image(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    sqlite3_free(bytes);
    return image;
}

std::string ApplySideFile(const std::string& sideBytes, const std::string& diskFileSha256,
                          ZIBDISK& disk) {
    const Entries entries = ReadEntries(sideBytes);
    auto lock = disk.Lock();
    disk.Recovery = entries.Recovery;
    disk.Redundancy = static_cast<int32_t>(entries.Redundancy);
    RestoreWideNumbers(entries.Wide, disk);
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
        const auto whole = entries.Files.find(path);
        const auto recorded = entries.PiecesOfFile.find(path);
        const size_t recordedPieces = recorded == entries.PiecesOfFile.end() ? 0 : recorded->second;
        // Parity and the whole hash hold only for the very pieces they were made from.
        if (ownPieces != file.Zibs.size() || recordedPieces != ownPieces) continue;
        if (whole != entries.Files.end() && whole->second.Size == file.Size)
            file.Sha256 = whole->second.Sha256;
        if (const auto parity = entries.Parity.find(path); parity != entries.Parity.end())
            file.SetParity(ParityOnAccounts(disk, parity->second));
    }
    if (entries.Generation == diskFileSha256) return "";
    return "the disk file was changed by another program since its side file was written: " +
           std::to_string(matched) + " of " + std::to_string(entries.Pieces.size()) +
           " piece hashes matched again, the others were dropped";
}

}  // namespace tessra
