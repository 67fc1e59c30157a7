#pragma once

// The disk as a folder of the local file system, through FUSE: every program can read its
// files at any offset and write new ones, which are stored as pieces once closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/disk.h"
#include "model/secret_bytes.h"

namespace tessra {

struct MountSettings {
    std::string MountPoint;
    std::string DiskPath;  // absolute: the spool's journal names the disk of each entry
    bool ReadOnly = false;
    // Other users of the machine may use the folder too, the kernel checking the modes shown
    // (allow_other and default_permissions; as a user not root, /etc/fuse.conf must say
    // user_allow_other).
    bool AllowOther = false;
    // Small writes gather in the kernel's page cache before they reach the spool: several times
    // faster, but what files still open wrote since their last flush is lost if the mount is
    // killed.
    bool WritebackCache = false;
    // Where written files wait until they are stored, each with its journal entry, which the
    // next mount of the disk finds when this one ended before the store; made when missing.
    std::string SpoolFolder;
    // The most that written files may hold in the spool at once.
    int64_t SpoolLimit = int64_t{16} << 30;
    // Bounds every wait of a read on a server.
    std::chrono::milliseconds Timeout{30000};
    // The disk key, opened, that sealed files are read and stored with; null when none is open
    // (sealed files then do not open).
    std::shared_ptr<const SecretBytes> SealKey;
    // Writes the disk file; called after every change, never two at once. May throw.
    std::function<void()> Save;
};

// Mounts the disk (opened at its access level) and serves it until the folder is unmounted
// or the program gets SIGINT, SIGTERM or SIGHUP; then finishes the uploads still pending (a
// second signal cancels them) and saves. Reasons go to standard error. 0 when all went
// well, 1 otherwise.
int RunMount(ZIBDISK& disk, const MountSettings& settings);

// The spool folder of the user: $XDG_CACHE_HOME/tessra/spool, else ~/.cache/tessra/spool.
std::string DefaultSpoolFolder();

}  // namespace tessra
