// Upload then download a large file through one vsftpd account on loopback, with Tessra's
// transfer jobs and with curl against the same server, and compare the throughputs.
// Usage: bench_transfer [MiB]   (default 1024)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "storage/pieces.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::AddAccountOf;
using bench::MakeFile;
using bench::RunJob;
using bench::Seconds;
namespace fs = std::filesystem;

namespace {

double Curl(const std::vector<std::string>& args) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>("curl"), const_cast<char*>("-sS")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("curl", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "curl failed\n");
    return Seconds(start);
}

// CPU seconds this process has used, user and system.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
    const double bytes = static_cast<double>(mib) * (1 << 20);
    const fs::path dir = fs::temp_directory_path() / ("tessra-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    MakeFile(dir / "big.bin", mib);

    test::VsftpdServer server;
    ZIBDISK disk;
    AddAccountOf(disk, server);

    // Best of three rounds, the two clients taking turns, so that neither is measured only
    // against a cold or a warm page cache.
    const std::string url =
        "ftp://" + server.User() + ":" + server.Password() + "@" + server.Host() + "/";
    double up = 1e9, down = 1e9, curlUp = 1e9, curlDown = 1e9;
    double cpuUp = 0, cpuDown = 0;  // over all rounds
    long peakAfterUpload = 0;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        DeleteUniteFile(disk, "big.bin", disk.Root());
        double cpu = CpuSeconds();
        up = std::min(
            up,
            RunJob(disk, FileUpload{(dir / "big.bin").string(), disk.Root(), "big.bin"}, "upload"));
        cpuUp += CpuSeconds() - cpu;
        if (round == 0) peakAfterUpload = PeakResidentKiB();
        curlUp = std::min(
            curlUp, Curl({"-P", "127.0.0.1", "-T", (dir / "big.bin").string(), url + "curl.bin"}));
        fs::remove(dir / "out" / "tessra.bin");
        cpu = CpuSeconds();
        down = std::min(down, RunJob(disk,
                                     DiskFileDownload{disk.FindUniteFile("big.bin"),
                                                      (dir / "out" / "tessra.bin").string()},
                                     "download"));
        cpuDown += CpuSeconds() - cpu;
        fs::remove(dir / "out" / "curl.bin");
        curlDown = std::min(
            curlDown,
            Curl({"-P", "127.0.0.1", "-o", (dir / "out" / "curl.bin").string(), url + "curl.bin"}));
    }
    std::printf("best of 3, %lld MiB through vsftpd on loopback (active mode)\n",
                static_cast<long long>(mib));
    std::printf("tessra upload:   %6.2f s  %7.1f MiB/s\n", up, mib / up);
    std::printf("curl upload:     %6.2f s  %7.1f MiB/s\n", curlUp, mib / curlUp);
    std::printf("tessra download: %6.2f s  %7.1f MiB/s\n", down, mib / down);
    std::printf("curl download:   %6.2f s  %7.1f MiB/s\n", curlDown, mib / curlDown);
    std::printf("tessra / curl throughput: upload %.2f, download %.2f\n", curlUp / up,
                curlDown / down);
    const double gib = mib / 1024.0 * kRounds;
    std::printf("tessra CPU per GiB: upload %.2f s, download %.2f s\n", cpuUp / gib, cpuDown / gib);
    std::printf("peak resident memory after the first upload: %.1f MiB\n",
                peakAfterUpload / 1024.0);
    const bool same = fs::file_size(dir / "out" / "tessra.bin") == bytes &&
                      std::system(("cmp -s " + (dir / "big.bin").string() + " " +
                                   (dir / "out" / "tessra.bin").string())
                                      .c_str()) == 0;
    std::printf("downloaded file %s\n", same ? "identical" : "DIFFERENT");
    fs::remove_all(dir);
    return same ? 0 : 1;
}
