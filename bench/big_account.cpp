// A small file into an account whose piece folder already holds many of the disk's pieces,
// against the same into an empty account: put, then get, through vsftpd on loopback and
// through the scripted server with a delay before every reply (half a long link's round trip).
// Usage: bench_big_account [PIECES [DELAY_MS [ROUNDS]]]   (default 150000 pieces, 25 ms, 3; at
// least 2 rounds)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::RunJob;
namespace fs = std::filesystem;

namespace {

struct Figures {
    double firstPut = 0;  // the survey lists the folder
    double put = 0;       // the best of the later ones, which trust it
    double get = 0;
};

// The disk's own pieces, one byte each, recorded and lying in the account's home.
void FillAccount(ZIBDISK& disk, const fs::path& home, int pieces) {
    UNITEFILE* many = disk.NewUniteFile("many", "", pieces, "", disk.Root());
    for (int i = 0; i < pieces; ++i) {
        const std::string name = "m" + std::to_string(i) + ".ZIB";
        disk.NewZibFile(many, 0, name, 1);
        std::ofstream(home / name) << 'x';
    }
}

// The best of rounds puts of a 100 KB file and gets of it back.
Figures Measure(const std::string& host, const std::string& user, const std::string& password,
                const fs::path& home, int pieces, const fs::path& work, int rounds) {
    ZIBDISK disk;
    bench::AddAccount(disk, host, user, password, int64_t{1} << 50);
    if (pieces > 0) FillAccount(disk, home, pieces);
    const fs::path source = work / "small.bin";
    std::ofstream(source, std::ios::binary) << std::string(100 * 1024, 's');
    Figures best{0, 1e9, 1e9};
    for (int round = 0; round < rounds; ++round) {
        const std::string name = "small" + std::to_string(round) + ".bin";
        const double put = RunJob(disk, FileUpload{source.string(), disk.Root(), name}, "put");
        if (round == 0)
            best.firstPut = put;
        else
            best.put = std::min(best.put, put);
        UNITEFILE* file = disk.FindUniteFile(name, disk.Root());
        if (!file) return best;
        best.get =
            std::min(best.get, RunJob(disk, DiskFileDownload{file, (work / name).string()}, "get"));
    }
    return best;
}

void Print(const char* where, int pieces, const Figures& empty, const Figures& big) {
    std::printf(
        "%s: empty account put %.3f s (first %.3f) get %.3f s; %d pieces put %.3f s "
        "(%.2fx) (first, listing the folder: %.3f s) get %.3f s (%.2fx)\n",
        where, empty.put, empty.firstPut, empty.get, pieces, big.put, big.put / empty.put,
        big.firstPut, big.get, big.get / empty.get);
}

}  // namespace

int main(int argc, char** argv) {
    const int pieces = argc > 1 ? std::stoi(argv[1]) : 150'000;
    const double delay = (argc > 2 ? std::stod(argv[2]) : 25) / 1000;
    const int rounds = std::max(2, argc > 3 ? std::stoi(argv[3]) : 3);
    const fs::path work = fs::temp_directory_path() / ("tessra-big-" + std::to_string(getpid()));
    fs::create_directories(work);
    {
        test::VsftpdServer empty;
        const Figures e =
            Measure(empty.Host(), empty.User(), empty.Password(), empty.Home(), 0, work, rounds);
        test::VsftpdServer big;
        const Figures b =
            Measure(big.Host(), big.User(), big.Password(), big.Home(), pieces, work, rounds);
        Print("vsftpd on loopback", pieces, e, b);
    }
    if (delay > 0) {
        test::ScriptedFtpServer server(
            {test::AccountSpec{.user = "e", .password = "pw", .replyDelay = delay},
             test::AccountSpec{.user = "b", .password = "pw", .replyDelay = delay}});
        const Figures e = Measure(server.Host(), "e", "pw", server.Home("e"), 0, work, rounds);
        const Figures b = Measure(server.Host(), "b", "pw", server.Home("b"), pieces, work, rounds);
        Print("scripted server with a reply delay", pieces, e, b);
    }
    fs::remove_all(work);
}
