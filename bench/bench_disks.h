// What the disk map benchmarks share: a disk of many file records, as a user's might be.
#pragma once

#include <string>

#include "model/disk.h"
#include "model/sha256.h"

namespace tessra::bench {

// An account on host added to the disk, trust 0.
inline void AddAccount(ZIBDISK& disk, const std::string& host, const std::string& user,
                       const std::string& password, int64_t quota) {
    ZIB* zib = disk.AddZib();
    zib->Host = host;
    zib->User = user;
    zib->Password = password;
    zib->Quota = quota;
}

// Three accounts; files spread evenly over folders, each stored as three pieces. Hashed, every
// piece and file has its SHA-256, as on a disk Tessra stored the files of (a side file beside).
inline void BuildDisk(ZIBDISK& disk, int files, int folders, bool hashed = false) {
    for (int a = 0; a < 3; ++a)
        AddAccount(disk, "ftp" + std::to_string(a) + ".example.org", "user", "", 3000000000);
    for (int f = 0; f < folders; ++f) {
        DIRECTORY* folder = disk.NewDirectory("folder" + std::to_string(f), disk.Root());
        for (int i = 0; i < files / folders; ++i) {
            std::string name = "file" + std::to_string(i) + ".dat";
            UNITEFILE* file =
                disk.NewUniteFile(name, "/home/user/data/" + name, 3000000, "", folder);
            for (int p = 0; p < 3; ++p) {
                ZIBFILE* piece =
                    disk.NewZibFile(file, p, name + std::to_string(p) + "0.ZIB", 1000000);
                if (hashed) piece->SetSha256(Sha256Of(file->Path + piece->Name()));
            }
            if (hashed) file->Sha256 = Sha256Of(file->Path + name);
        }
    }
}

}  // namespace tessra::bench
