// Times saving and loading a large disk file at two sizes, to show how the cost grows.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_disks.h"
#include "model/disk.h"

using namespace tessra;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Building the disk stays outside both timings. Returns save plus load in seconds, so that main
// can compare two sizes.
double Run(int files, int folders, const std::string& path) {
    ZIBDISK disk;
    bench::BuildDisk(disk, files, folders);
    auto start = std::chrono::steady_clock::now();
    disk.Save(path);
    double save = Seconds(start);
    start = std::chrono::steady_clock::now();
    // Made after the clock starts, so constructing the empty disk counts as load time; destroying
    // it doesn't.
    ZIBDISK loaded;
    loaded.Load(path);
    double load = Seconds(start);
    std::printf("%7d files in %4d folders: save %.3f s, load %.3f s, total %.3f s, file %.1f MB\n",
                files, folders, save, load, save + load, std::filesystem::file_size(path) / 1e6);
    return save + load;
}

}  // namespace

int main() {
    const std::string path = (std::filesystem::temp_directory_path() / "tessra-bench.TSD").string();
    double small = Run(10000, 100, path);
    double large = Run(100000, 1000, path);
    // Both runs hold 100 files a folder, so files and folders grow tenfold together: a ratio near
    // 10 means linear cost, near 100 quadratic.
    std::printf("100k / 10k time ratio: %.1f\n", large / small);
    std::filesystem::remove(path);
}
