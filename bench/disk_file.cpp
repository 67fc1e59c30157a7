// Times saving and loading a large disk file at two sizes, to show how the cost grows.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "model/disk.h"

using namespace tessra;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Build(ZIBDISK& disk, int files, int folders) {
    for (int a = 0; a < 3; ++a) {
        ZIB* zib = disk.AddZib();
        zib->Host = "ftp" + std::to_string(a) + ".example.org";
        zib->User = "user";
        zib->Quota = 3000000000;
    }
    for (int f = 0; f < folders; ++f) {
        DIRECTORY* folder = disk.NewDirectory("folder" + std::to_string(f), disk.Root());
        for (int i = 0; i < files / folders; ++i) {
            std::string name = "file" + std::to_string(i) + ".dat";
            UNITEFILE* file =
                disk.NewUniteFile(name, "/home/user/data/" + name, 3000000, "", folder);
            for (int p = 0; p < 3; ++p)
                disk.NewZibFile(file, p, name + std::to_string(p) + "0.ZIB", 1000000);
        }
    }
}

double Run(int files, int folders, const std::string& path) {
    ZIBDISK disk;
    Build(disk, files, folders);
    auto start = std::chrono::steady_clock::now();
    disk.Save(path);
    double save = Seconds(start);
    start = std::chrono::steady_clock::now();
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
    std::printf("100k / 10k time ratio: %.1f\n", large / small);
    std::filesystem::remove(path);
}
