// The disk as a folder: a sequential read of a large file through the mount against
// tessra-cli get of the same file (vsftpd on loopback), random 4 KiB reads (time and the
// commands each costs, on the scripted server, which logs them), and ls -lR of a disk of
// 100,000 files.
// Usage: bench_mount [MiB]   (default 1024; 0: only the listing)
#include <fcntl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_jobs.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::AddAccountOf;
using bench::MakeFile;
using bench::RunJob;
using bench::Seconds;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

pid_t StartCli(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    std::vector<char*> argv{const_cast<char*>(TESSRA_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TESSRA_CLI, argv.data());
    _exit(127);
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A mount of the disk for as long as it lives.
class Mounted {
  public:
    Mounted(const std::string& disk, const fs::path& dir, bool readOnly) : dir_(dir) {
        fs::create_directories(dir);
        std::vector<std::string> args{"mount", disk, dir.string()};
        if (readOnly) args.push_back("--read-only");
        pid_ = StartCli(args);
        for (struct statfs st{}; statfs(dir.c_str(), &st) != 0 || st.f_type != 0x65735546;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Mounted() {
        std::system(("fusermount3 -u " + dir_.string()).c_str());
        Wait(pid_);
    }

  private:
    fs::path dir_;
    pid_t pid_;
};

// Seconds to read the file from start to end in 1 MiB blocks.
double ReadThrough(const fs::path& path) {
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> block(1 << 20);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    return Seconds(start);
}

// Mean seconds of count random 4 KiB reads of one open file.
double RandomReads(const fs::path& path, int count) {
    const int fd = open(path.c_str(), O_RDONLY);
    const auto size = static_cast<int64_t>(fs::file_size(path));
    std::mt19937_64 gen(1);
    char block[4096];
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        pread(fd, block, sizeof block, static_cast<off_t>(gen() % (size - 4096) / 4096 * 4096));
    close(fd);
    return Seconds(start) / count;
}

void SaveDisk(ZIBDISK& disk, const std::string& path) {
    auto lock = disk.Lock();
    disk.Save(path);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
    const fs::path dir = fs::temp_directory_path() / ("tessra-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

    // Sequential reads against get, taking turns, best of three.
    if (mib > 0) {
        MakeFile(dir / "big.bin", mib);
        test::VsftpdServer server;
        ZIBDISK disk;
        AddAccountOf(disk, server);
        RunJob(disk, FileUpload{(dir / "big.bin").string(), disk.Root(), "big.bin"}, "upload");
        const std::string diskPath = (dir / "big.TSD").string();
        SaveDisk(disk, diskPath);
        double get = 1e9, mounted = 1e9, random = 0;
        for (int round = 0; round < 3; ++round) {
            fs::remove(dir / "out" / "big.bin");
            const auto start = Clock::now();
            Wait(StartCli({"get", diskPath, "big.bin", (dir / "out").string()}));
            get = std::min(get, Seconds(start));
            Mounted mount(diskPath, dir / "mnt", true);
            mounted = std::min(mounted, ReadThrough(dir / "mnt" / "big.bin"));
            if (round == 0) random = RandomReads(dir / "mnt" / "big.bin", 200);
        }
        std::printf("%lld MiB through vsftpd on loopback, best of 3\n",
                    static_cast<long long>(mib));
        std::printf("tessra-cli get:           %6.2f s  %7.1f MiB/s\n", get, mib / get);
        std::printf("sequential mount read:    %6.2f s  %7.1f MiB/s  (%.2fx get)\n", mounted,
                    mib / mounted, get / mounted);
        std::printf("random 4 KiB read:        %6.3f ms each (vsftpd)\n", random * 1000);
    }

    // What one random read asks of the server, on the scripted server's log.
    if (mib > 0) {
        MakeFile(dir / "mid.bin", 64);
        test::ScriptedFtpServer server({test::AccountSpec{"a", "pw"}});
        ZIBDISK disk;
        bench::AddAccount(disk, server.Host(), "a", "pw", int64_t{1} << 40);
        RunJob(disk, FileUpload{(dir / "mid.bin").string(), disk.Root(), "mid.bin"}, "upload");
        const std::string diskPath = (dir / "mid.TSD").string();
        SaveDisk(disk, diskPath);
        Mounted mount(diskPath, dir / "mnt", true);
        RandomReads(dir / "mnt" / "mid.bin", 1);  // logs in
        const size_t before = server.Commands("a").size();
        const int count = 50;
        const double each = RandomReads(dir / "mnt" / "mid.bin", count);
        const std::vector<std::string> commands = server.Commands("a");
        std::printf("random 4 KiB read:        %6.3f ms each (scripted server), commands:",
                    each * 1000);
        for (size_t i = before; i < commands.size() && i < before + 6; ++i)
            std::printf(" %s", commands[i].c_str());
        std::printf(" ... (%.1f a read in %.1f round trips)\n",
                    static_cast<double>(commands.size() - before) / count,
                    static_cast<double>(server.RoundTrips("a", before)) / count);
    }

    // ls -lR of 100,000 files in 100 folders; their pieces need not exist for a listing.
    {
        ZIBDISK disk;
        bench::AddAccount(disk, "127.0.0.1:1", "nobody", "", 0);
        for (int f = 0; f < 100; ++f) {
            DIRECTORY* folder = disk.NewDirectory("folder" + std::to_string(f), disk.Root());
            for (int i = 0; i < 1000; ++i) {
                const std::string name = "file" + std::to_string(i) + ".txt";
                UNITEFILE* file = disk.NewUniteFile(name, "", 1000 + i, "", folder);
                disk.NewZibFile(file, 0, name + "00.ZIB", 1000 + i);
            }
        }
        const std::string diskPath = (dir / "many.TSD").string();
        SaveDisk(disk, diskPath);
        Mounted mount(diskPath, dir / "mnt", true);
        for (const char* command : {"ls -lR", "ls -lR", "ls -R"}) {
            const auto start = Clock::now();
            std::system((command + (" " + (dir / "mnt").string()) + " > /dev/null").c_str());
            std::printf("%-7s of 100,000 files: %6.2f s\n", command, Seconds(start));
        }
    }
    fs::remove_all(dir);
    return 0;
}
