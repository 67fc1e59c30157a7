// A disk map of a million files: what tessra-cli info costs in time and peak memory, beside
// wc -w reading the same file (the cost of merely reading it word by word).
// Usage: bench_big_disk [--hashed] [FILES [DISK]]
// --hashed: every piece and file has its hash, in the side file, as on a disk Tessra stored;
// then a put of one 4 KiB file into it (its accounts on a loopback server): its time and the
// bytes it wrote, beside a cp of the disk file. Files go to TMPDIR: let it be a real disk.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_disks.h"
#include "model/side_file.h"
#include "support/cli_process.h"
#include "support/ftp_servers.h"

using namespace tessra;

namespace {

struct Cost {
    double seconds;
    long peakKiB;
    double writtenMB;  // what the program wrote to storage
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
    // Counted in blocks of 512 bytes as pages are dirtied, so writes still cached count too.
    return {seconds, usage.ru_maxrss, usage.ru_oublock * 512 / 1e6};
}

Cost BestOf3(const std::string& program, const std::vector<std::string>& args) {
    Cost best{1e9, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const Cost cost = Run(program, args);
        best.seconds = std::min(best.seconds, cost.seconds);
        best.peakKiB = std::max(best.peakKiB, cost.peakKiB);
        best.writtenMB = std::max(best.writtenMB, cost.writtenMB);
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
    // Its accounts, for the put: the records of the disk's pieces name files it does not have.
    std::optional<test::ScriptedFtpServer> server;
    if (hashed)
        server.emplace(std::vector<test::AccountSpec>{{.user = "u0", .password = "pw"},
                                                      {.user = "u1", .password = "pw"},
                                                      {.user = "u2", .password = "pw"}});
    // Made in a child process: a program started later would count this one's memory as its
    // own peak (it shares it until it execs).
    if (const pid_t maker = fork(); maker == 0) {
        ZIBDISK disk;
        bench::BuildDisk(disk, files, std::max(1, files / 1000), hashed);
        for (int32_t i = 0; server && i < disk.ServerCount(); ++i) {
            disk.GetZib(i)->Host = server->Host();
            disk.GetZib(i)->User = "u" + std::to_string(i);
            disk.GetZib(i)->Password = "pw";
            disk.GetZib(i)->Quota = int64_t{1} << 50;
        }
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
    if (hashed) {
        const std::string copy = path + ".copy";
        // The first put of the run reads the disk file into the page cache for the others.
        double putSeconds = 1e9, cpSeconds = 1e9, putMB = 0, cpMB = 0;
        for (int i = 0; i < 3; ++i) {
            const std::string small = path + ".small" + std::to_string(i);
            std::ofstream(small, std::ios::binary) << std::string(4096, 'x');
            const Cost put = Run(TESSRA_CLI, {"put", path, small, "/"});
            std::filesystem::remove(small);
            const Cost cp = Run("/usr/bin/cp", {path, copy});
            putSeconds = std::min(putSeconds, put.seconds);
            cpSeconds = std::min(cpSeconds, cp.seconds);
            putMB = std::max(putMB, put.writtenMB);
            cpMB = std::max(cpMB, cp.writtenMB);
        }
        std::printf("put of one 4 KiB file: %.2f s, wrote %.1f MB (most of 3)\n", putSeconds,
                    putMB);
        std::printf("cp of the disk file:   %.2f s, wrote %.1f MB\n", cpSeconds, cpMB);
        std::printf("put / cp time: %.2f; put wrote the disk file's size plus %.1f MB\n",
                    putSeconds / cpSeconds, putMB - std::filesystem::file_size(path) / 1e6);
        std::filesystem::remove(copy);
    }
    if (!keep) {
        std::filesystem::remove(path);
        std::filesystem::remove(SideFilePath(path));
    }
}
