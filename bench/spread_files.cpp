// A folder of small files put on three accounts, each behind a scripted server with a delay
// before every reply (a simulated round trip; the third one slower): once with one account
// more trusted than the others, so that every file goes to it, and once with the three of
// equal trust, so that the files spread over them by speed; then again with two connections
// allowed on each account.
// Usage: bench_spread_files [FILES [KB [DELAY_MS]]]   (default 300 files of 100 KB, 25 ms)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "support/ftp_servers.h"

using namespace tessra;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::stoi(argv[1]) : 300;
    const int kb = argc > 2 ? std::stoi(argv[2]) : 100;
    const double delay = (argc > 3 ? std::stod(argv[3]) : 25) / 1000;
    const fs::path work = fs::temp_directory_path() / ("tessra-spread-" + std::to_string(getpid()));
    fs::create_directories(work / "small");
    std::string data(static_cast<size_t>(kb) * 1024, '\0');
    uint32_t x = 12345;
    for (int i = 0; i < files; ++i) {
        for (char& c : data) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        std::ofstream(work / "small" / ("f" + std::to_string(i)), std::ios::binary) << data;
    }
    const std::vector<double> delays{delay, delay, 3 * delay};
    // Then each account allows two connections, as hosting accounts often do.
    for (const int32_t most : {0, 2})
        for (const bool equals : {false, true}) {
            std::vector<std::unique_ptr<test::ScriptedFtpServer>> servers;
            ZIBDISK disk;
            for (size_t k = 0; k < delays.size(); ++k) {
                servers.push_back(std::make_unique<test::ScriptedFtpServer>(std::vector{
                    test::AccountSpec{.user = "u", .password = "pw", .replyDelay = delays[k]}}));
                bench::AddAccount(disk, servers.back()->Host(), "u", "pw", int64_t{1} << 40);
                ZIB* zib = disk.GetZib(static_cast<int32_t>(k));
                zib->Trust = equals || k == 0 ? 0 : 1;
                zib->MostConnections = most;
            }
            const double seconds =
                bench::RunJob(disk, FolderUpload{(work / "small").string(), disk.Root()}, "upload");
            std::map<int32_t, int> onAccount;
            DIRECTORY* folder = disk.FindDirectory("small", disk.Root());
            for (int i = 0; i < files; ++i)
                for (const auto& piece : disk.FindUniteFile("f" + std::to_string(i), folder)->Zibs)
                    ++onAccount[piece->ZibIndex];
            std::printf("%s: %d files of %d KB up in %.2f s; pieces on the accounts (reply delays",
                        equals ? "three of equal trust" : "one most trusted", files, kb, seconds);
            for (const double d : delays) std::printf(" %.0f", d * 1000);
            std::printf(" ms%s):", most > 0 ? ", two connections each" : "");
            for (size_t k = 0; k < delays.size(); ++k)
                std::printf(" %d", onAccount[static_cast<int32_t>(k)]);
            std::printf("\n");
        }
    fs::remove_all(work);
}
