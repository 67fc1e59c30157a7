// A 100,000-file disk saved, then its encrypted copy left on three accounts of the scripted
// server on loopback, and brought back with recover: how long each step takes.
// Usage: bench_recovery_copies [FILES]   (default 100000; the key cost is Argon2id's moderate
// one unless TESSRA_RECOVERY_COST says otherwise)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_disks.h"
#include "model/disk.h"
#include "model/sha256.h"
#include "model/side_file.h"
#include "storage/recovery.h"
#include "support/ftp_servers.h"

using namespace tessra;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Files of three hashed pieces each, a hundred to a folder.
void Build(ZIBDISK& disk, const std::string& host, int files) {
    for (const char* user : {"a", "b", "c"})
        bench::AddAccount(disk, host, user, "pw", int64_t{1} << 40);
    DIRECTORY* folder = nullptr;
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) folder = disk.NewDirectory("folder" + std::to_string(i / 100));
        const std::string name = "file" + std::to_string(i) + ".dat";
        UNITEFILE* file = disk.NewUniteFile(name, "/home/user/data/" + name, 3000000, "", folder);
        for (int p = 0; p < 3; ++p)
            disk.NewZibFile(file, p, name + std::to_string(p) + "0.ZIB", 1000000)
                ->SetSha256(Sha256Of(name + std::to_string(p)));
        file->Sha256 = Sha256Of(name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::stoi(argv[1]) : 100000;
    const fs::path work =
        fs::temp_directory_path() / ("tessra-recovery-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string path = (work / "big.TSD").string();
    test::ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}, {"c", "pw"}});
    ZIBDISK disk;
    Build(disk, server.Host(), files);

    auto start = std::chrono::steady_clock::now();
    disk.Recovery = MakeRecoveryKey("bench passphrase", RecoveryCost());
    const double derive = Seconds(start);
    start = std::chrono::steady_clock::now();
    NextCopyGeneration(disk);
    disk.Save(path);
    const double save = Seconds(start);
    // What the window's thread pays; the uploads run on a thread of their own.
    start = std::chrono::steady_clock::now();
    const CopyRound round = *PrepareCopies(disk, path);
    const double prepare = Seconds(start);
    start = std::chrono::steady_clock::now();
    const CopyReport report = LeaveCopies(round);
    const double copies = Seconds(start);
    start = std::chrono::steady_clock::now();
    const MapFiles map = RecoverNewest(*disk.GetZib(0), "bench passphrase", path + ".new");
    const double recover = Seconds(start);

    std::printf("%d files: disk file %.1f MB, side file %.1f MB, copy %.1f MB\n", files,
                fs::file_size(path) / 1e6, fs::file_size(SideFilePath(path)) / 1e6,
                fs::file_size(server.Home("a") / kCopyName) / 1e6);
    std::printf("  key derivation (once, at recovery) %.2f s\n", derive);
    std::printf(
        "  save %.2f s; copies: prepared %.2f s (on the saving thread), sealed and "
        "uploaded to %zu accounts %.2f s (%zu failed)\n",
        save, prepare, report.Copied.size(), copies, report.Failures.size());
    std::printf(
        "  recover (fetch, derive, open; then the other two accounts) %.2f s, "
        "generation %lld\n",
        recover, static_cast<long long>(map.Generation));
    fs::remove_all(work);
}
