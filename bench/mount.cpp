// The disk as a folder: a sequential read of a large file through the mount against
// tessra-cli get of the same file (vsftpd on loopback), random 4 KiB reads (time and the
// commands each costs, on the scripted server, which logs them); ls -lR of disks of 100,000
// and 1,000,000 files; cp -r of 1,000 files of 10 KB into the mount until they are stored,
// over three vsftpd accounts, against rclone mount --vfs-cache-mode writes of a union of the
// same accounts, and into a disk of 1,000,000 files against an empty one.
// The same file sealed and not: random 4 KiB reads and a read in order through the mount.
// Usage: bench_mount [MiB [read|sealed|list|copy ...]]   (default 1024, all; MiB 0: no read)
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_jobs.h"
#include "storage/seal.h"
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

// A disk of files (1000 bytes and more, one piece each on the first account, which need not
// exist for a listing) spread over folders in the root, with the accounts given.
void BuildFolders(ZIBDISK& disk, int folders, int filesEach) {
    for (int f = 0; f < folders; ++f) {
        DIRECTORY* folder = disk.NewDirectory("folder" + std::to_string(f), disk.Root());
        for (int i = 0; i < filesEach; ++i) {
            const std::string name = "file" + std::to_string(i) + ".txt";
            UNITEFILE* file = disk.NewUniteFile(name, "", 1000 + i, "", folder);
            ZIBFILE* piece =
                disk.NewZibFile(file, 0, name + std::to_string(f) + "00.ZIB", 1000 + i);
            piece->SetSha256(Sha256Of(name));
            file->Sha256 = Sha256Of(file->Name);
        }
    }
}

// Seconds of ls -lR of the disk through a read-only mount, run twice, and of ls -R.
void ListThrough(const fs::path& dir, const std::string& diskPath, const char* label) {
    Mounted mount(diskPath, dir / "mnt", true);
    for (const char* command : {"ls -lR", "ls -lR", "ls -R"}) {
        const auto start = Clock::now();
        std::system((command + (" " + (dir / "mnt").string()) + " > /dev/null").c_str());
        std::printf("%-7s of %s: %6.2f s\n", command, label, Seconds(start));
    }
}

// count files of size bytes each in dir/name.
void MakeSmallFiles(const fs::path& dir, int count, size_t size) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        std::string data(size, '\0');
        uint32_t x = 7 + static_cast<uint32_t>(i);
        for (char& c : data) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << data;
    }
}

// Regular files of size bytes below the folders.
int CountFiles(const std::vector<fs::path>& folders, uintmax_t size) {
    int count = 0;
    std::error_code ec;
    for (const fs::path& folder : folders)
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && it->file_size(ec) == size) ++count;
    return count;
}

bool IsEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_empty(folder, ec) || !fs::exists(folder);
}

// Seconds from the start of cp -r of source into the mount of the disk until every file is
// stored (the spool is empty once the disk file records them), and the files the disk then
// holds whole.
struct CopyIn {
    double copied = 0;
    double stored = 0;
    int whole = 0;
};
CopyIn CopyIntoMount(const fs::path& dir, const std::string& diskPath, const fs::path& source) {
    CopyIn run;
    const fs::path spool = dir / "cache" / "tessra" / "spool";
    {
        Mounted mount(diskPath, dir / "mnt", false);
        const auto start = Clock::now();
        std::system(("cp -r " + source.string() + " " + (dir / "mnt").string()).c_str());
        run.copied = Seconds(start);
        while (!IsEmptyFolder(spool)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run.stored = Seconds(start);
    }
    ZIBDISK disk;
    disk.Load(diskPath);
    if (DIRECTORY* folder = disk.FindDirectory(source.filename().string(), disk.Root()))
        for (const auto& file : folder->Files)
            run.whole += disk.UploadedSize(file.get()) == file->Size;
    return run;
}

// The same through rclone mount of a union of the accounts, its writes cached and sent 0.3 s
// after a close, as the mount's are; stored once the servers' homes hold every file whole.
CopyIn CopyIntoRclone(const fs::path& dir, const std::vector<test::VsftpdServer*>& servers,
                      const fs::path& source, int count, uintmax_t size) {
    std::string upstreams;
    std::vector<fs::path> homes;
    for (size_t i = 0; i < servers.size(); ++i) {
        const std::string name = "RCLONE_CONFIG_A" + std::to_string(i);
        setenv((name + "_TYPE").c_str(), "ftp", 1);
        setenv((name + "_HOST").c_str(), "127.0.0.1", 1);
        setenv((name + "_PORT").c_str(), std::to_string(servers[i]->Port()).c_str(), 1);
        setenv((name + "_USER").c_str(), servers[i]->User().c_str(), 1);
        FILE* obscure = popen(("rclone obscure '" + servers[i]->Password() + "'").c_str(), "r");
        char pass[256] = {};
        if (obscure) {
            if (!fgets(pass, sizeof pass, obscure)) pass[0] = 0;
            pclose(obscure);
        }
        std::string obscured = pass;
        while (!obscured.empty() && obscured.back() == '\n') obscured.pop_back();
        setenv((name + "_PASS").c_str(), obscured.c_str(), 1);
        upstreams += "a" + std::to_string(i) + ": ";
        homes.push_back(servers[i]->Home() / source.filename());
    }
    setenv("RCLONE_CONFIG_U_TYPE", "union", 1);
    setenv("RCLONE_CONFIG_U_UPSTREAMS", upstreams.c_str(), 1);
    const fs::path mnt = dir / "rclone-mnt";
    fs::create_directories(mnt);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string cache = (dir / "rclone-cache").string();
        execlp("rclone", "rclone", "mount", "u:", mnt.c_str(), "--vfs-cache-mode", "writes",
               "--vfs-write-back", "300ms", "--cache-dir", cache.c_str(), "--config", "/dev/null",
               "--log-file", (dir / "rclone.log").c_str(), nullptr);
        _exit(127);
    }
    for (struct statfs st{}; statfs(mnt.c_str(), &st) != 0 || st.f_type != 0x65735546;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CopyIn run;
    const auto start = Clock::now();
    std::system(("cp -r " + source.string() + " " + mnt.string()).c_str());
    run.copied = Seconds(start);
    while ((run.whole = CountFiles(homes, size)) < count && Seconds(start) < 600)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.stored = Seconds(start);
    std::system(("fusermount3 -u " + mnt.string() + " 2>/dev/null || fusermount -u " + mnt.string())
                    .c_str());
    Wait(pid);
    return run;
}

void PrintCopy(const char* label, const CopyIn& run, int count) {
    std::printf("%-34s cp %6.2f s, stored %6.2f s  (%d of %d whole)\n", label, run.copied,
                run.stored, run.whole, count);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
    std::set<std::string> parts;
    for (int i = 2; i < argc; ++i) parts.insert(argv[i]);
    const auto wanted = [&](const char* part) { return parts.empty() || parts.contains(part); };
    const fs::path dir = fs::temp_directory_path() / ("tessra-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

    // Sequential reads against get, taking turns, best of three.
    if (mib > 0 && wanted("read")) {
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

    // The same file sealed and in the clear, on one disk: random 4 KiB reads and a read in order
    // through the mount, each way in turn, best of three.
    if (mib > 0 && wanted("sealed")) {
        MakeFile(dir / "same.bin", mib);
        test::VsftpdServer server;
        ZIBDISK disk;
        AddAccountOf(disk, server);
        const SecretBytes key = NewSealKey();
        disk.SealKey = StoreSealKey(key);
        for (const char* name : {"plain.bin", "sealed.bin"}) {
            disk.Sealed = name[0] == 's';
            RunJob(disk, FileUpload{(dir / "same.bin").string(), disk.Root(), name}, "upload",
                   TRANSMITMANAGER::kDefaultParallelPieces, key);
        }
        const std::string diskPath = (dir / "sealed.TSD").string();
        SaveDisk(disk, diskPath);
        double random[2] = {1e9, 1e9}, through[2] = {1e9, 1e9};
        for (int round = 0; round < 3; ++round) {
            Mounted mount(diskPath, dir / "mnt", true);
            for (int sealed = 0; sealed < 2; ++sealed) {
                const fs::path file = dir / "mnt" / (sealed ? "sealed.bin" : "plain.bin");
                random[sealed] = std::min(random[sealed], RandomReads(file, 300));
                through[sealed] = std::min(through[sealed], ReadThrough(file));
            }
        }
        std::printf("%lld MiB sealed and not, through the mount (vsftpd), best of 3\n",
                    static_cast<long long>(mib));
        for (int sealed = 0; sealed < 2; ++sealed)
            std::printf("  %s random 4 KiB read %6.3f ms (%6.0f IOPS), in order %7.1f MiB/s\n",
                        sealed ? "sealed" : "plain ", random[sealed] * 1000, 1 / random[sealed],
                        mib / through[sealed]);
        std::printf("  sealed/plain: random reads %.2fx IOPS, in order %.2fx\n",
                    random[0] / random[1], through[0] / through[1]);
    }

    // What one random read asks of the server, on the scripted server's log.
    if (mib > 0 && wanted("read")) {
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

    // ls -lR of 100,000 files in 100 folders, of 1,000,000 in 1,000 folders of as many, and
    // in 100 folders of 10,000; their pieces need not exist for a listing.
    if (wanted("list")) {
        for (const auto& [folders, each] : {std::pair{100, 1000}, {1000, 1000}, {100, 10000}}) {
            ZIBDISK disk;
            bench::AddAccount(disk, "127.0.0.1:1", "nobody", "", 0);
            BuildFolders(disk, folders, each);
            const std::string diskPath = (dir / "many.TSD").string();
            SaveDisk(disk, diskPath);
            char label[64];
            std::snprintf(label, sizeof label, "%d x %d files", folders, each);
            ListThrough(dir, diskPath, label);
        }
    }

    // cp -r of 1,000 files of 10 KB over three vsftpd accounts, until stored.
    if (wanted("copy")) {
        constexpr int kCount = 1000;
        constexpr size_t kSize = 10240;
        const fs::path source = dir / "copied";
        MakeSmallFiles(source, kCount, kSize);
        test::VsftpdServer a, b, c;
        const std::vector<test::VsftpdServer*> servers{&a, &b, &c};
        const auto disk = [&](const std::string& name, int folders, int each) {
            ZIBDISK made;
            for (auto* server : servers) AddAccountOf(made, *server);
            BuildFolders(made, folders, each);
            const std::string path = (dir / name).string();
            SaveDisk(made, path);
            return path;
        };
        const std::string empty = disk("empty.TSD", 0, 0);
        PrintCopy("tessra mount, empty disk:", CopyIntoMount(dir, empty, source), kCount);
        PrintCopy("rclone mount --vfs-cache-mode writes:",
                  CopyIntoRclone(dir, servers, source, kCount, kSize), kCount);
        const std::string big = disk("big.TSD", 1000, 1000);
        PrintCopy("tessra mount, 1,000,000-file disk:", CopyIntoMount(dir, big, source), kCount);
    }
    fs::remove_all(dir);
    return 0;
}
