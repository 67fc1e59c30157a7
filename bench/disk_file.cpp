// Times saving and loading a large disk file at two sizes, to show how the cost grows, and
// the longest time another thread waits for the disk lock while the save runs (what the
// window, the jobs and the mount wait).
// Usage: bench_disk_file [--hashed] [FILES ...]
// --hashed: every piece and file has its hash, so that a side file is written too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_disks.h"
#include "model/disk.h"
#include "model/side_file.h"

using namespace tessra;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Saves, while another thread takes and drops the disk lock every millisecond.
double SaveWithLockWait(const ZIBDISK& disk, const std::string& path, double& longestWait) {
    std::atomic<bool> saving = true;
    longestWait = 0;
    std::thread prober([&] {
        while (saving) {
            const auto asked = std::chrono::steady_clock::now();
            { auto lock = disk.Lock(); }
            longestWait = std::max(longestWait, Seconds(asked));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    disk.Save(path);
    const double save = Seconds(start);
    saving = false;
    prober.join();
    return save;
}

double Run(int files, int folders, bool hashed, const std::string& path) {
    ZIBDISK disk;
    bench::BuildDisk(disk, files, folders, hashed);
    double wait = 0;
    const double save = SaveWithLockWait(disk, path, wait);
    const auto start = std::chrono::steady_clock::now();
    ZIBDISK loaded;
    loaded.Load(path);
    const double load = Seconds(start);
    std::error_code ec;
    const auto side = std::filesystem::file_size(SideFilePath(path), ec);
    std::printf(
        "%7d files in %4d folders: save %.3f s (lock waited %.3f s at most), load %.3f s, "
        "file %.1f MB, side file %.1f MB\n",
        files, folders, save, wait, load, std::filesystem::file_size(path) / 1e6,
        ec ? 0.0 : side / 1e6);
    return save + load;
}

}  // namespace

int main(int argc, char** argv) {
    const bool hashed = argc > 1 && std::string(argv[1]) == "--hashed";
    std::vector<int> sizes;
    for (int i = hashed ? 2 : 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    const bool ratio = sizes.empty();
    if (ratio) sizes = {10000, 100000};
    const std::string path = (std::filesystem::temp_directory_path() / "tessra-bench.TSD").string();
    std::vector<double> times;
    for (int files : sizes) times.push_back(Run(files, std::max(1, files / 100), hashed, path));
    if (ratio) std::printf("100k / 10k time ratio: %.1f\n", times[1] / times[0]);
    std::filesystem::remove(path);
    std::filesystem::remove(SideFilePath(path));
}
