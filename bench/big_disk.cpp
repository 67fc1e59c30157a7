// A disk map of a million files: what tessra-cli info costs in time and peak memory, beside
// wc -w reading the same file (the cost of merely reading it word by word).
// Usage: bench_big_disk [--hashed] [FILES [DISK]]
// --hashed: every piece and file has its hash, in the side file, as on a disk Tessra stored.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_disks.h"
#include "model/side_file.h"
#include "support/cli_process.h"

using namespace tessra;

namespace {

struct Cost {
    double seconds;
    long peakKiB;
};

Cost Run(const std::string& program, const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = test::StartProgram(program, args, {});
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", program.c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

Cost BestOf3(const std::string& program, const std::vector<std::string>& args) {
    Cost best{1e9, 0};
    for (int i = 0; i < 3; ++i) {
        const Cost cost = Run(program, args);
        best.seconds = std::min(best.seconds, cost.seconds);
        best.peakKiB = std::max(best.peakKiB, cost.peakKiB);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const bool hashed = argc > 1 && std::string(argv[1]) == "--hashed";
    if (hashed) --argc, ++argv;
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // A disk file named on the command line stays, for a profiler.
    const bool keep = argc > 2;
    const std::string path =
        keep ? argv[2] : (std::filesystem::temp_directory_path() / "tessra-big-disk.TSD").string();
    // Made in a child process: a program started later would count this one's memory as its
    // own peak (it shares it until it execs).
    if (const pid_t maker = fork(); maker == 0) {
        ZIBDISK disk;
        bench::BuildDisk(disk, files, std::max(1, files / 1000), hashed);
        disk.Save(path);
        _exit(0);
    } else {
        waitpid(maker, nullptr, 0);
    }
    const Cost info = BestOf3(TESSRA_CLI, {"info", path});
    const Cost wc = BestOf3("/usr/bin/wc", {"-w", path});
    std::printf("%d files, disk file %.1f MB, best of 3\n", files,
                std::filesystem::file_size(path) / 1e6);
    if (hashed)
        std::printf("side file %.1f MB\n", std::filesystem::file_size(SideFilePath(path)) / 1e6);
    std::printf("tessra-cli info: %.2f s, peak %.1f MiB (%.0f bytes a file)\n", info.seconds,
                info.peakKiB / 1024.0, info.peakKiB * 1024.0 / files);
    std::printf("wc -w:           %.2f s\n", wc.seconds);
    std::printf("info / wc -w time: %.2f\n", info.seconds / wc.seconds);
    if (!keep) {
        std::filesystem::remove(path);
        std::filesystem::remove(SideFilePath(path));
    }
}
