// A put of 100 small files into a disk of four accounts (vsftpd on loopback, each home a
// tmpfs) that already holds a million files, 250,000 pieces an account, made by a generator
// (recorded, and lying empty in the homes), against the same put into an empty disk: the
// first put lists every piece folder, the later ones trust what it found.
// Usage: bench_four_accounts [PIECES_PER_ACCOUNT [ROUNDS]]   (default 250000, 3)
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::RunJob;
namespace fs = std::filesystem;

namespace {

constexpr int kAccounts = 4;
constexpr int kFiles = 100;

struct Figures {
    double firstPut = 0;                  // the survey lists every piece folder
    double put = 1e9;                     // the best of the later ones
    std::array<int, kAccounts> spread{};  // the last put's pieces on each account
};

// pieces files of one empty piece each on every account, recorded and lying in its home.
void Generate(ZIBDISK& disk, const std::vector<std::unique_ptr<test::VsftpdServer>>& servers,
              int pieces) {
    DIRECTORY* folder = nullptr;
    for (int a = 0; a < kAccounts; ++a)
        for (int i = 0; i < pieces; ++i) {
            // A thousand files a folder, as a user's might be.
            if (i % 1000 == 0)
                folder = disk.NewDirectory("made" + std::to_string(a) + "_" + std::to_string(i),
                                           disk.Root());
            const std::string name = "f" + std::to_string(a) + "_" + std::to_string(i);
            UNITEFILE* file = disk.NewUniteFile(name, "", 0, "", folder);
            disk.NewZibFile(file, a, name + "00.ZIB", 0);
            std::ofstream(servers[a]->Home() / (name + "00.ZIB"));
        }
}

Figures Measure(int pieces, int rounds, const fs::path& source) {
    std::vector<std::unique_ptr<test::VsftpdServer>> servers;
    ZIBDISK disk;
    for (int a = 0; a < kAccounts; ++a) {
        servers.push_back(std::make_unique<test::VsftpdServer>("", test::VsftpdLayout::Chrooted, "",
                                                               int64_t{1} << 30));
        bench::AddAccountOf(disk, *servers.back());
    }
    if (pieces > 0) Generate(disk, servers, pieces);
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        DIRECTORY* into = disk.NewDirectory("put" + std::to_string(round), disk.Root());
        const double put = RunJob(disk, FolderUpload{source.string(), into}, "put");
        if (round == 0)
            figures.firstPut = put;
        else
            figures.put = std::min(figures.put, put);
        figures.spread = {};
        DIRECTORY* sent = disk.FindDirectory(source.filename().string(), into);
        if (!sent) continue;
        for (const auto& file : sent->Files)
            for (const auto& piece : file->Zibs) ++figures.spread[piece->ZibIndex];
    }
    return figures;
}

void Print(const char* what, const Figures& f) {
    std::printf("%s: first put %.3f s, later put %.3f s, pieces per account %d %d %d %d\n", what,
                f.firstPut, f.put, f.spread[0], f.spread[1], f.spread[2], f.spread[3]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int pieces = argc > 1 ? std::stoi(argv[1]) : 250'000;
    const int rounds = std::max(2, argc > 2 ? std::stoi(argv[2]) : 3);
    const fs::path work = fs::temp_directory_path() / ("tessra-four-" + std::to_string(getpid()));
    const fs::path source = work / "small";
    fs::create_directories(source);
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(source / ("s" + std::to_string(i) + ".txt"))
            << std::string(1000, 'a' + i % 26);
    const Figures empty = Measure(0, rounds, source);
    Print("empty disk", empty);
    const Figures full = Measure(pieces, rounds, source);
    Print((std::to_string(kAccounts * pieces) + " files").c_str(), full);
    std::printf("ratio: first put %.2fx, later put %.2fx\n", full.firstPut / empty.firstPut,
                full.put / empty.put);
    fs::remove_all(work);
}
