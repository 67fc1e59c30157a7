#pragma once

// Encrypted copies of the disk file and its side file on the disk's own accounts, so that one
// account's log-in and the recovery passphrase bring the whole disk back after the local files
// are lost.
//
// A copy is one file in the piece folder of an account, always named kCopyName: a header in the
// clear (magic, format, salt, Argon2id cost, generation, time, nonce), then the disk file and the
// side file, each length-prefixed, sealed with XChaCha20-Poly1305 under the key that Argon2id
// derives from the passphrase and the salt. The header is the sealed data's associated data,
// so a change anywhere in the copy makes it refuse to open.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/disk.h"
#include "model/secret_bytes.h"

namespace tessra {

// Says nothing of the disk: no label, no file or folder name.
inline constexpr const char* kCopyName = "tessra-map.bin";
// A copy goes up under this name and is then renamed over kCopyName.
inline constexpr const char* kCopyUploadName = "tessra-map.bin.new";

// Wrong passphrase, damaged or changed copy, unreadable account; the message says which.
class RecoveryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Argon2id's cost: moderate (about 0.7 s and 256 MiB) unless TESSRA_RECOVERY_COST is
// "interactive" or "minimal" (for tests). A copy records the cost it was made with.
struct KeyCost {
    uint64_t OpsLimit = 0;
    uint64_t MemLimit = 0;
};
KeyCost RecoveryCost();

// The key Argon2id derives from passphrase and salt at that cost (also the sealed disk key's).
SecretBytes DerivePassphraseKey(std::string_view passphrase, const std::string& salt, uint64_t ops,
                                uint64_t mem);

// A new key for the passphrase, with a random salt; the generation starts at 0.
RecoveryKey MakeRecoveryKey(std::string_view passphrase, const KeyCost& cost);

// Before a save that is to leave copies: the copy of that save gets the next generation, and
// the side file written with it records it.
void NextCopyGeneration(ZIBDISK& disk);

struct MapFiles {
    std::string DiskFile;  // bytes
    std::string SideFile;  // bytes; empty when the disk had none
    int64_t Generation = 0;
    int64_t Time = 0;  // seconds since 1970 (UTC) when the copy was made
};

// The header of a copy, in the clear.
struct CopyHeader {
    std::string Salt;
    uint64_t OpsLimit = 0;
    uint64_t MemLimit = 0;
    int64_t Generation = 0;
    int64_t Time = 0;
    std::string Nonce;
};
// The header at the start of copy; throws RecoveryError when it is not a copy's, is cut short
// or asks for a key cost out of range.
CopyHeader ReadCopyHeader(const std::string& copy);
std::string CopyHeaderBytes(const CopyHeader& header);

std::string SealCopy(const RecoveryKey& key, const MapFiles& files);
// Throws RecoveryError when the copy is not one, is damaged, or the passphrase is wrong.
MapFiles OpenCopy(const std::string& copy, std::string_view passphrase);

struct CopyReport {
    std::vector<std::string> Copied;    // "host user" of each account that holds the copy
    std::vector<std::string> Failures;  // "host user: why" of each account that failed
};

// What one round of copies needs, taken from the disk and its files right after a save, so
// that the uploads need neither the disk nor its files.
struct CopyRound {
    RecoveryKey Key;
    std::vector<ZIB>
        Accounts;  // most trusted first, then in disk order; one of each server account
    MapFiles Files;
};
// Reads the disk file at diskPath and its side file, as just saved; none when the disk has no
// recovery key.
std::optional<CopyRound> PrepareCopies(const ZIBDISK& disk, const std::string& diskPath);

// Seals the files and uploads them to the first three accounts that take them; an account that
// fails is passed over. Each upload goes to a temporary name renamed over kCopyName.
CopyReport LeaveCopies(const CopyRound& round);

// Deletes the copy from every account of the disk (after the key is removed and saved).
CopyReport DeleteCopies(const ZIBDISK& disk);
// From these accounts only (one that is emptied for removal).
CopyReport DeleteCopies(const std::vector<ZIB>& accounts);

// The copy on account, from its piece folder; an account without a folder of its own (known
// only by its log-in) is looked at in the folder its log-in lands in, then in "/". Throws
// RecoveryError when it cannot be fetched.
std::string FetchCopy(const ZIB& account);

// Opens the copy of account with the passphrase, then the copies of the other accounts that
// the disk file in it names; the newest generation that opens wins. diskPath: where the disk
// will be written, in whose folder alone the decrypted files are ever read from (a private
// folder beside it, gone afterwards), never in a shared temporary folder.
MapFiles RecoverNewest(const ZIB& account, std::string_view passphrase,
                       const std::string& diskPath);

// Writes the recovered disk file at diskPath and its side file beside it, each whole or not at
// all (mode 0600); never over an existing file. Throws RecoveryError with nothing left behind.
void WriteRecoveredFiles(const MapFiles& map, const std::string& diskPath);

// "2026-12-15 22:33:18 UTC"
std::string CopyTimeText(int64_t time);

}  // namespace tessra
