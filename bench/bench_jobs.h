// What the transfer benchmarks share: running one job to its end without a visible list.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_disks.h"
#include "storage/pieces.h"
#include "support/ftp_servers.h"
#include "transfer/silent_view.h"
#include "transfer/transmit.h"

namespace tessra::bench {

using tessra::SilentView;

// The vsftpd server's account, with room for anything, added to the disk.
inline void AddAccountOf(ZIBDISK& disk, const test::VsftpdServer& server) {
    AddAccount(disk, server.Host(), server.User(), server.Password(), int64_t{1} << 50);
}

// mib MiB of bytes that differ from block to block.
inline void MakeFile(const std::filesystem::path& path, int64_t mib) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint32_t x = 12345;
    for (int64_t i = 0; i < mib; ++i) {
        for (size_t j = 0; j < block.size(); j += 4) {
            x = x * 1664525u + 1013904223u;
            block[j] = static_cast<char>(x >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU seconds, user and system, of a usage: this process's, or a child's that wait4 gave.
inline double CpuOf(const rusage& usage) {
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds this process has used so far.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuOf(usage);
}

// Seconds that one job took; a failure is told on stderr. sealKey: the disk key of a sealed
// disk.
inline double RunJob(ZIBDISK& disk, TransferRequest request, const char* what,
                     int32_t parallelPieces = TRANSMITMANAGER::kDefaultParallelPieces,
                     const SecretBytes& sealKey = {}) {
    SilentView view;
    TRANSMITMANAGER manager(disk, view);
    manager.ParallelPieces = parallelPieces;
    manager.SetSealKey(sealKey);
    auto job = manager.Add(std::move(request));
    const auto start = std::chrono::steady_clock::now();
    job->Resume();
    manager.WaitAll();
    const JobResult result = job->Result();
    if (result.outcome != JobResult::Done)
        std::fprintf(stderr, "%s: %s\n", what, result.text.c_str());
    return Seconds(start);
}

// A file up as big.bin and back with that many lanes; prints its pieces (each as
// label(piece) = size) and deletes it again.
struct UpAndBack {
    double up = 0;
    double down = 0;
    bool same = false;
};

template <typename Label>
UpAndBack SendAndFetch(ZIBDISK& disk, const std::filesystem::path& local,
                       const std::filesystem::path& out, int32_t lanes, const Label& label) {
    UpAndBack run;
    run.up = RunJob(disk, FileUpload{local.string(), disk.Root(), "big.bin"}, "upload", lanes);
    std::filesystem::remove(out);
    run.down = RunJob(disk, DiskFileDownload{disk.FindUniteFile("big.bin"), out.string()},
                      "download", lanes);
    run.same = std::system(("cmp -s " + local.string() + " " + out.string()).c_str()) == 0;
    std::printf("  pieces:");
    for (const auto& piece : disk.FindUniteFile("big.bin")->Zibs)
        std::printf(" %s=%lld", label(*piece).c_str(), static_cast<long long>(piece->Size));
    std::printf("\n");
    DeleteUniteFile(disk, "big.bin", disk.Root());
    return run;
}

}  // namespace tessra::bench
