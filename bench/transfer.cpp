// Upload then download a large file through one vsftpd account on loopback, with Tessra's
// transfer jobs and with curl against the same server, and compare the throughputs with each
// other and with a raw copy of the same bytes from file to file over a loopback TCP connection
// (the most this machine gives such a transfer).
// Usage: bench_transfer [MiB]   (default 1024)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <thread>
#include <vector>

#include "bench_jobs.h"
#include "storage/pieces.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::AddAccountOf;
using bench::CpuOf;
using bench::CpuSeconds;
using bench::MakeFile;
using bench::RunJob;
using bench::Seconds;
namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;
    double cpu = 0;  // user and system
};

Run Curl(const std::vector<std::string>& args) {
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
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "curl failed\n");
    return {Seconds(start), CpuOf(usage)};
}

constexpr size_t kRawBuffer = 1 << 20;

// Everything of fd into the socket.
void SendFile(int fd, int socket) {
    std::vector<char> buffer(kRawBuffer);
    for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;)
        for (ssize_t off = 0; off < got;) {
            const ssize_t sent = send(socket, buffer.data() + off, got - off, MSG_NOSIGNAL);
            if (sent <= 0) return;
            off += sent;
        }
}

// Everything from the socket into fd.
void ReceiveFile(int socket, int fd) {
    std::vector<char> buffer(kRawBuffer);
    for (ssize_t got; (got = recv(socket, buffer.data(), buffer.size(), 0)) > 0;)
        if (write(fd, buffer.data(), got) != got) return;
}

// from -> loopback TCP -> to, a thread at each end, as a client and a server would; seconds
// from the connect to the last byte written, CPU of both ends.
Run RawCopy(const fs::path& from, const fs::path& to) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        const int peer = accept(listener, nullptr, nullptr);
        ReceiveFile(peer, out);
        close(peer);
    });
    const int sender = socket(AF_INET, SOCK_STREAM, 0);
    connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
    SendFile(in, sender);
    close(sender);
    receiver.join();
    const Run run{Seconds(start), CpuSeconds() - cpu};
    close(in);
    close(out);
    close(listener);
    if (fs::file_size(to) != fs::file_size(from)) std::fprintf(stderr, "raw copy failed\n");
    return run;
}

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
    const fs::path dir = fs::temp_directory_path() / ("tessra-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    MakeFile(dir / "big.bin", mib);

    test::VsftpdServer server;
    ZIBDISK disk;
    AddAccountOf(disk, server);

    const std::string url =
        "ftp://" + server.User() + ":" + server.Password() + "@" + server.Host() + "/";
    struct Way {
        std::vector<double> times;
        double cpu = 0;
        double Best() const { return *std::min_element(times.begin(), times.end()); }
    };
    struct Ways {
        Way up, down, curlUp, curlDown, rawUp, rawDown;
    };
    // Each transfer starts with no dirty page left to write out: a write-back that an earlier
    // one left, or one past the system's dirty limit, would slow the writes of whoever came next.
    const auto add = [](Way& way, const std::function<Run()>& transfer) {
        sync();
        const Run run = transfer();
        way.times.push_back(run.seconds);
        way.cpu += run.cpu;
    };
    const auto tessra = [](ZIBDISK& disk, TransferRequest request, const char* what) {
        const double cpu = CpuSeconds();
        const double seconds = RunJob(disk, std::move(request), what);
        return Run{seconds, CpuSeconds() - cpu};
    };
    long peakAfterUpload = 0;
    bool same = true;  // every download of tessra's gave the file back
    // The local file up and back by each client; the files are named after it.
    const auto round = [&](const fs::path& local, Ways& ways) {
        const std::string name = local.filename();
        const fs::path back = dir / "out" / name;
        DeleteUniteFile(disk, name, disk.Root());
        add(ways.up, [&] {
            return tessra(disk, FileUpload{local.string(), disk.Root(), name}, "upload");
        });
        if (peakAfterUpload == 0) peakAfterUpload = PeakResidentKiB();
        fs::remove(server.Home() / ("curl-" + name));  // as the others, into no file
        add(ways.curlUp, [&] {
            return Curl({"-P", "127.0.0.1", "-T", local.string(), url + "curl-" + name});
        });
        add(ways.rawUp, [&] { return RawCopy(local, dir / ("raw-" + name)); });
        fs::remove(back);
        add(ways.down, [&] {
            return tessra(disk, DiskFileDownload{disk.FindUniteFile(name), back.string()},
                          "download");
        });
        same = same && fs::file_size(back) == fs::file_size(local) &&
               std::system(("cmp -s " + local.string() + " " + back.string()).c_str()) == 0;
        fs::remove(back);
        add(ways.curlDown, [&] {
            return Curl({"-P", "127.0.0.1", "-o", back.string(), url + "curl-" + name});
        });
        fs::remove(back);
        add(ways.rawDown, [&] { return RawCopy(dir / ("raw-" + name), back); });
        fs::remove(back);
    };
    // A small file's transfers are mostly what every transfer pays besides its data: the log-in
    // (vsftpd's PAM takes about a quarter of a second here), the commands, the connections.
    std::ofstream(dir / "small.bin", std::ios::binary) << std::string(4096, 'x');
    // Three rounds, the clients taking turns, so that none is measured only against a cold or
    // a warm page cache; the best time of each, and the CPU of all rounds.
    constexpr int kRounds = 3;
    Ways big, small;
    for (int i = 0; i < kRounds; ++i) round(dir / "big.bin", big);
    for (int i = 0; i < kRounds; ++i) round(dir / "small.bin", small);

    std::printf("best of 3, %lld MiB through vsftpd on loopback (curl in active mode)\n",
                static_cast<long long>(mib));
    const double gib = mib / 1024.0 * kRounds;
    const auto show = [&](const char* what, const Way& way) {
        std::printf("%-16s %6.2f s  %7.1f MiB/s  CPU %.2f s/GiB\n", what, way.Best(),
                    mib / way.Best(), way.cpu / gib);
    };
    show("tessra upload:", big.up);
    show("curl upload:", big.curlUp);
    show("raw copy up:", big.rawUp);
    show("tessra download:", big.down);
    show("curl download:", big.curlDown);
    show("raw copy down:", big.rawDown);
    std::printf("tessra / curl throughput: upload %.2f, download %.2f\n",
                big.curlUp.Best() / big.up.Best(), big.curlDown.Best() / big.down.Best());
    std::printf(
        "time against the raw copy: tessra upload %.2fx, download %.2fx; curl upload "
        "%.2fx, download %.2fx\n",
        big.up.Best() / big.rawUp.Best(), big.down.Best() / big.rawDown.Best(),
        big.curlUp.Best() / big.rawUp.Best(), big.curlDown.Best() / big.rawDown.Best());
    std::printf(
        "a 4 KiB file: tessra upload %.2f s, download %.2f s; curl upload %.2f s, "
        "download %.2f s\n",
        small.up.Best(), small.down.Best(), small.curlUp.Best(), small.curlDown.Best());
    std::printf(
        "less that, against the raw copy: tessra upload %.2fx, download %.2fx; curl "
        "upload %.2fx, download %.2fx\n",
        (big.up.Best() - small.up.Best()) / big.rawUp.Best(),
        (big.down.Best() - small.down.Best()) / big.rawDown.Best(),
        (big.curlUp.Best() - small.curlUp.Best()) / big.rawUp.Best(),
        (big.curlDown.Best() - small.curlDown.Best()) / big.rawDown.Best());
    std::printf("peak resident memory after the first upload: %.1f MiB\n",
                peakAfterUpload / 1024.0);
    std::printf("downloaded file %s\n", same ? "identical" : "DIFFERENT");
    fs::remove_all(dir);
    return same ? 0 : 1;
}
