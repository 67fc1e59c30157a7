#include "storage/recovery.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <streambuf>
#include <utility>

#include "ftp/connection_pool.h"
#include "ftp/ftp_controler.h"
#include "ftp/server_account.h"
#include "model/side_file.h"
#include "storage/piece_io.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'T', 'E', 'S', 'S', 'R', 'A', 'M', 'P'};
constexpr uint32_t kFormat = 1;
constexpr size_t kCopiesKept = 3;
// A disk of millions of files stays far below; a server cannot make us hold more.
constexpr size_t kLargestCopy = size_t{1} << 30;

using Header = CopyHeader;

// Must equal the length of HeaderBytes, since Open authenticates exactly this many leading bytes.
// The 4 is the format number and the 8 * 4 are the two limits, generation and time: 8 + 4 + 16 +
// 32 + 24 = 84 bytes.
constexpr size_t kHeaderSize = sizeof kMagic + 4 + crypto_pwhash_SALTBYTES + 8 * 4 +
                               crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;

void InitSodium() {
    // sodium_init returns 1 when it has already run, so repeated calls are fine and only a
    // negative result is a failure.
    if (sodium_init() < 0) throw RecoveryError("libsodium cannot start");
}

// Lowest byte first, whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00.
void PutNumber(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads little-endian numbers and byte runs, refusing to read past the end.
class Reader {
  public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    uint64_t Number(int bytes) {
        const std::string raw = Bytes(static_cast<size_t>(bytes));
        uint64_t value = 0;
        // Goes from the last byte to the first: 02 01 gives 0x01, then 0x0102. The cast to
        // unsigned char matters, because a negative char such as 0xff would set the higher bits as
        // well.
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(raw[static_cast<size_t>(i)]);
        return value;
    }
    std::string Bytes(size_t count) {
        // at_ never passes the end, so this subtraction cannot wrap, while at_ + count could with
        // a huge length read from the data.
        if (bytes_.size() - at_ < count) throw RecoveryError("the copy is damaged (cut short)");
        std::string raw = bytes_.substr(at_, count);
        at_ += count;
        return raw;
    }
    size_t Left() const { return bytes_.size() - at_; }

  private:
    // A reference, so the string must outlive the reader.
    const std::string& bytes_;
    size_t at_ = 0;
};

// The field order here must match ReadHeader. The result is both the start of the copy and the
// data that SealCopy authenticates.
std::string HeaderBytes(const Header& header) {
    std::string out(kMagic, sizeof kMagic);
    PutNumber(out, kFormat, 4);
    out += header.Salt;
    PutNumber(out, header.OpsLimit, 8);
    PutNumber(out, header.MemLimit, 8);
    PutNumber(out, static_cast<uint64_t>(header.Generation), 8);
    PutNumber(out, static_cast<uint64_t>(header.Time), 8);
    out += header.Nonce;
    return out;
}

Header ReadHeader(Reader& in) {
    if (in.Bytes(sizeof kMagic) != std::string(kMagic, sizeof kMagic))
        throw RecoveryError("this is not a copy of a disk file");
    if (const uint64_t format = in.Number(4); format != kFormat)
        throw RecoveryError("unknown copy format " + std::to_string(format));
    Header header;
    header.Salt = in.Bytes(crypto_pwhash_SALTBYTES);
    header.OpsLimit = in.Number(8);
    header.MemLimit = in.Number(8);
    header.Generation = static_cast<int64_t>(in.Number(8));
    header.Time = static_cast<int64_t>(in.Number(8));
    header.Nonce = in.Bytes(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    // A changed header could otherwise make the key derivation take all memory or all day.
    if (header.OpsLimit < crypto_pwhash_OPSLIMIT_MIN ||
        header.OpsLimit > crypto_pwhash_OPSLIMIT_SENSITIVE ||
        header.MemLimit < crypto_pwhash_MEMLIMIT_MIN ||
        header.MemLimit > crypto_pwhash_MEMLIMIT_SENSITIVE)
        throw RecoveryError("the copy is damaged (its key cost is out of range)");
    return header;
}

}  // namespace

SecretBytes DerivePassphraseKey(std::string_view passphrase, const std::string& salt, uint64_t ops,
                                uint64_t mem) {
    InitSodium();
    SecretBytes key = SecretBytes::OfSize(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    if (crypto_pwhash(key.Data(), key.Size(), passphrase.data(), passphrase.size(),
                      reinterpret_cast<const unsigned char*>(salt.data()), ops,
                      static_cast<size_t>(mem), crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw RecoveryError("not enough memory to derive the recovery key");
    return key;
}

namespace {

// The length marks where the first file ends and the second begins, as both are arbitrary bytes.
// An empty file becomes eight zero bytes.
std::string LengthPrefixed(const std::string& bytes) {
    std::string out;
    PutNumber(out, bytes.size(), 8);
    return out + bytes;
}

std::string ReadFileOrEmpty(const std::string& path) {
    std::error_code ec;
    // A missing file is a normal case and gives an empty string; one that exists but cannot be
    // read throws, so it is not mistaken for an empty one.
    if (!fs::exists(path, ec)) return "";
    // Opened at its end so that tellg gives the size. A failed open gives -1, which is clamped to
    // 0 for the allocation and then caught by the stream check below.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    if (!file || !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw RecoveryError("cannot read " + path);
    return bytes;
}

std::string AccountText(const ZIB& account) {
    return account.Host + " " + account.User;
}

// The disk's accounts, most trusted first, then in disk order.
std::vector<ZIB> AccountsByTrust(const ZIBDISK& disk) {
    std::vector<ZIB> accounts;
    auto lock = disk.Lock();
    // Lower numbers come first: accounts with trust 2, 0, 2 come out as the second, the first, the
    // third. An account whose Trust lies outside 0 to 4 is left out.
    for (int32_t trust = 0; trust <= 4; ++trust)
        for (int32_t i = 0; i < disk.ServerCount(); ++i)
            if (disk.GetZib(i)->Trust == trust) accounts.push_back(*disk.GetZib(i));
    return accounts;
}

// One record of each server account; telling them apart may look names up, so never under the
// disk lock nor on the window's thread.
std::vector<ZIB> Distinct(const std::vector<ZIB>& accounts) {
    std::vector<ZIB> distinct;
    for (const ZIB& account : accounts) {
        bool seen = false;
        // Once seen is true the comparison is skipped, which saves look-ups. The first record of
        // an account is the one kept, so a list sorted by trust keeps its most trusted record.
        for (const ZIB& kept : distinct) seen = seen || SameServerAccount(kept, account);
        if (!seen) distinct.push_back(account);
    }
    return distinct;
}

// Stores the copy under the temporary name, then renames it over the copy; a server that will
// not rename over a file gets the old copy deleted first. Empty when done, else why not. Each
// account has a time-out of its own: a silent one does not spend the next one's.
std::string PutCopy(const ZIB& account, const std::string& copy) {
    ConnectionPool pool;
    ConnectionLease lease = pool.Use(account, 0);
    PlainRetries retries;
    const PieceWrite stored =
        WritePiece(lease, kCopyUploadName, PieceSource::Memory(copy), -1, retries);
    FTPCONTROLER& ftp = *lease;
    const int64_t size = static_cast<int64_t>(copy.size());
    if (!stored.Result.Ok() || stored.Kept != size) {
        // A copy cut short opens no better than none.
        if (stored.Kept > 0 && ftp.IsConnected()) ftp.DeleteFile(kCopyUploadName);
        if (!stored.Result.Ok()) return OutcomeText(stored.Result);
        return "the server kept " + std::to_string(stored.Kept) + " of " + std::to_string(size) +
               " bytes";
    }
    if (ftp.Rename(kCopyUploadName, kCopyName) == 0) return "";
    if (ftp.DeleteFile(kCopyName) == 0 && ftp.Rename(kCopyUploadName, kCopyName) == 0) return "";
    return ftp.Status();
}

// Collects a download in memory up to kLargestCopy bytes; beyond, the write fails.
class CappedBuffer : public std::streambuf {
  public:
    std::string Bytes;

  protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        // A block that would cross the limit is refused whole, and the stream writing into this
        // buffer then reports the failure.
        if (Bytes.size() + static_cast<size_t>(count) > kLargestCopy) return 0;
        Bytes.append(data, static_cast<size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }
};

// The accounts of the copy's disk file, read with its side file (which knows their piece
// folders) through a disk of its own, in a private folder (0700) beside diskPath; throws when
// it does not read.
std::vector<ZIB> AccountsOf(const MapFiles& map, const std::string& diskPath) {
    const fs::path beside = fs::path(diskPath).parent_path();
    std::string folder =
        ((beside.empty() ? fs::path(".") : beside) / ".tessra-recover-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        throw RecoveryError("cannot make a folder beside '" + diskPath +
                            "': " + std::strerror(errno));
    const fs::path path = fs::path(folder) / "map.TSD";
    std::string failure;
    std::vector<ZIB> accounts;
    try {
        const auto write = [](const fs::path& file, const std::string& bytes) {
            std::ofstream out(file, std::ios::binary);
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            out << bytes;
        };
        if (!map.SideFile.empty()) write(SideFilePath(path.string()), map.SideFile);
        write(path, map.DiskFile);
        ZIBDISK disk;
        disk.Load(path.string());
        accounts = Distinct(AccountsByTrust(disk));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!failure.empty())
        throw RecoveryError("the disk file in the copy does not read: " + failure);
    return accounts;
}

// Bytes to a new file at path (mode 0600), whole or not at all: written beside it, then linked
// to its name, which refuses an existing file.
void WriteNewFile(const std::string& path, const std::string& bytes) {
    const fs::path folder = fs::path(path).parent_path();
    // In the target's own folder because a hard link cannot cross file systems. A bare file name
    // has no parent path, hence the ".".
    std::string temporary = (folder.empty() ? fs::path(".") : folder) / ".tessra-recover-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) throw RecoveryError("cannot write beside '" + path + "': " + std::strerror(errno));
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The contents are flushed to disk before the final name exists, so a crash does not leave
    // that name on a half-written file.
    const bool whole = written == bytes.size() && fsync(fd) == 0;
    close(fd);
    const bool linked = whole && link(temporary.c_str(), path.c_str()) == 0;
    // Saved because unlink may overwrite errno.
    const int error = errno;
    unlink(temporary.c_str());
    if (!linked) throw RecoveryError("cannot write '" + path + "': " + std::strerror(error));
}

// Keys derived from one passphrase, by salt and cost: the copies of one disk share one, and
// Argon2id runs once for all of them.
class DerivedKeys {
  public:
    explicit DerivedKeys(std::string_view passphrase) : passphrase_(passphrase) {}
    const SecretBytes& For(const Header& header) {
        const std::string id =
            header.Salt + std::to_string(header.OpsLimit) + "/" + std::to_string(header.MemLimit);
        if (const auto found = keys_.find(id); found != keys_.end()) return found->second;
        return keys_[id] = DerivePassphraseKey(passphrase_.View(), header.Salt, header.OpsLimit,
                                               header.MemLimit);
    }

  private:
    const SecretBytes passphrase_;
    std::map<std::string, SecretBytes> keys_;
};

MapFiles Open(const std::string& copy, DerivedKeys& keys) {
    Reader in(copy);
    const Header header = ReadHeader(in);
    const std::string sealed = in.Bytes(in.Left());
    if (sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
        throw RecoveryError("the copy is damaged (cut short)");
    const SecretBytes& key = keys.For(header);
    std::string plain(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long plainSize = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plainSize, nullptr,
            reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
            reinterpret_cast<const unsigned char*>(copy.data()), kHeaderSize,
            reinterpret_cast<const unsigned char*>(header.Nonce.data()), key.Data()) != 0)
        throw RecoveryError("the copy does not open: wrong passphrase, or the copy was changed");
    plain.resize(static_cast<size_t>(plainSize));
    Reader files(plain);
    MapFiles map;
    map.DiskFile = files.Bytes(files.Number(8));
    map.SideFile = files.Bytes(files.Number(8));
    map.Generation = header.Generation;
    map.Time = header.Time;
    return map;
}

}  // namespace

CopyHeader ReadCopyHeader(const std::string& copy) {
    Reader in(copy);
    return ReadHeader(in);
}

std::string CopyHeaderBytes(const CopyHeader& header) {
    return HeaderBytes(header);
}

// An unset or unknown name falls back to the moderate cost. The limits are stored with the key and
// in the copy's header, so changing the variable does not stop older copies from opening.
KeyCost RecoveryCost() {
    const char* cost = std::getenv("TESSRA_RECOVERY_COST");
    const std::string name = cost ? cost : "";
    if (name == "minimal") return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
    if (name == "interactive")
        return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
    return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
}

RecoveryKey MakeRecoveryKey(std::string_view passphrase, const KeyCost& cost) {
    InitSodium();
    RecoveryKey key;
    key.Salt.assign(crypto_pwhash_SALTBYTES, '\0');
    randombytes_buf(key.Salt.data(), key.Salt.size());
    key.OpsLimit = cost.OpsLimit;
    key.MemLimit = cost.MemLimit;
    key.Key = DerivePassphraseKey(passphrase, key.Salt, cost.OpsLimit, cost.MemLimit);
    return key;
}

void NextCopyGeneration(ZIBDISK& disk) {
    auto lock = disk.Lock();
    // Nothing is counted without a recovery key. PrepareCopies puts this number into the copy, and
    // RecoverNewest compares it to tell newer from older.
    if (disk.Recovery.Set()) ++disk.Recovery.Generation;
}

std::string SealCopy(const RecoveryKey& key, const MapFiles& files) {
    InitSodium();
    Header header{key.Salt, key.OpsLimit, key.MemLimit, files.Generation, files.Time, {}};
    header.Nonce.assign(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, '\0');
    randombytes_buf(header.Nonce.data(), header.Nonce.size());
    const std::string head = HeaderBytes(header);
    const std::string plain = LengthPrefixed(files.DiskFile) + LengthPrefixed(files.SideFile);
    std::string sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long sealedSize = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(sealed.data()), &sealedSize,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>(head.data()), head.size(), nullptr,
        reinterpret_cast<const unsigned char*>(header.Nonce.data()), key.Key.Data());
    sealed.resize(static_cast<size_t>(sealedSize));
    return head + sealed;
}

MapFiles OpenCopy(const std::string& copy, std::string_view passphrase) {
    DerivedKeys keys(passphrase);
    return Open(copy, keys);
}

std::optional<CopyRound> PrepareCopies(const ZIBDISK& disk, const std::string& diskPath) {
    CopyRound round;
    {
        auto lock = disk.Lock();
        // Copies the whole key under the lock; the files are read afterwards without it, so slow
        // storage does not hold up other users of the disk.
        round.Key = disk.Recovery;
    }
    if (!round.Key.Set()) return std::nullopt;
    // May still list one server account twice: telling them apart can need name look-ups, which
    // LeaveCopies does later.
    round.Accounts = AccountsByTrust(disk);
    round.Files = {ReadFileOrEmpty(diskPath), ReadFileOrEmpty(SideFilePath(diskPath)),
                   round.Key.Generation, static_cast<int64_t>(std::time(nullptr))};
    return round;
}

CopyReport LeaveCopies(const CopyRound& round) {
    CopyReport report;
    const std::string sealed = SealCopy(round.Key, round.Files);
    for (const ZIB& account : Distinct(round.Accounts)) {
        if (report.Copied.size() == kCopiesKept) break;
        const std::string failure = PutCopy(account, sealed);
        if (failure.empty())
            report.Copied.push_back(AccountText(account));
        else
            report.Failures.push_back(AccountText(account) + ": " + failure);
    }
    return report;
}

CopyReport DeleteCopies(const ZIBDISK& disk) {
    return DeleteCopies(Distinct(AccountsByTrust(disk)));
}

CopyReport DeleteCopies(const std::vector<ZIB>& accounts) {
    CopyReport report;
    for (const ZIB& account : accounts) {
        FTPCONTROLER ftp;
        ftp.Account = account;
        if (ftp.Connect() != 0 || EnterPieceFolder(ftp) != 0) {
            report.Failures.push_back(AccountText(account) + ": " + ftp.Status());
            continue;
        }
        // An account that never held a copy answers 550: nothing is left there either way.
        ftp.DeleteFile(kCopyUploadName);
        if (ftp.DeleteFile(kCopyName) == 0 || ftp.Size(kCopyName) < 0)
            report.Copied.push_back(AccountText(account));
        else
            report.Failures.push_back(AccountText(account) + ": " + ftp.Status());
    }
    return report;
}

std::string FetchCopy(const ZIB& account) {
    FTPCONTROLER ftp;
    ftp.Account = account;
    if (ftp.Connect() != 0)
        throw RecoveryError("no copy from " + AccountText(account) + ": " + ftp.Status());
    // An account known by its log-in alone may keep its pieces where the log-in lands.
    std::vector<std::string> folders = {account.PieceFolder()};
    std::string login;
    if (account.Folder.empty() && ftp.CurrentDirectory(login) == 0 && login != "/")
        folders.insert(folders.begin(), login);
    for (const std::string& folder : folders) {
        CappedBuffer buffer;
        std::ostream out(&buffer);
        if (ftp.ChangeDirectory(folder) == 0 && ftp.Download(out, kCopyName) == 0)
            return std::move(buffer.Bytes);
    }
    throw RecoveryError("no copy from " + AccountText(account) + ": " + ftp.Status());
}

MapFiles RecoverNewest(const ZIB& account, std::string_view passphrase,
                       const std::string& diskPath) {
    DerivedKeys keys(passphrase);
    MapFiles newest = Open(FetchCopy(account), keys);
    for (const ZIB& other : AccountsOf(newest, diskPath)) {
        if (SameServerAccount(other, account)) continue;
        try {
            MapFiles map = Open(FetchCopy(other), keys);
            if (map.Generation > newest.Generation) newest = std::move(map);
        } catch (const RecoveryError&) {
            // An account without a copy, or with one of another passphrase, adds nothing.
        }
    }
    return newest;
}

void WriteRecoveredFiles(const MapFiles& map, const std::string& diskPath) {
    const std::string sidePath = SideFilePath(diskPath);
    // Both names are tested before anything is written, so a file already in the way is reported
    // with nothing created.
    for (const std::string& path : {diskPath, sidePath})
        if (fs::exists(path)) throw RecoveryError("'" + path + "' already exists");
    // The side file first: the disk file never stands without the side file it came with.
    if (!map.SideFile.empty()) WriteNewFile(sidePath, map.SideFile);
    try {
        WriteNewFile(diskPath, map.DiskFile);
    } catch (const RecoveryError&) {
        // Takes back the side file this call has just created; WriteNewFile refuses existing
        // files, so it cannot be an older one.
        if (!map.SideFile.empty()) fs::remove(sidePath);
        throw;
    }
}

// Written in UTC, so the text does not depend on the local time zone: 0 gives "1970-01-01 00:00:00
// UTC", 23 characters, which fit the buffer with the terminator.
std::string CopyTimeText(int64_t time) {
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

}  // namespace tessra
