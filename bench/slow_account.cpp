// Three accounts of equal trust, one ten times slower than the others per connection: a file
// up and back as Tessra places it, against the same file split in proportion to the speeds
// (each account's room set to its share, so the split is forced).
// Usage: bench_slow_account [MiB] [MiB/s of the fast ones]   (default 63 and 10)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_jobs.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::MakeFile;
namespace fs = std::filesystem;

namespace {

const char* const kUsers[] = {"slow", "fast1", "fast2"};

// The file up and back over the accounts with those rooms.
bench::UpAndBack Measure(const test::ScriptedFtpServer& server, const int64_t (&rooms)[3],
                         const fs::path& local, const fs::path& out) {
    ZIBDISK disk;
    for (int a = 0; a < 3; ++a) bench::AddAccount(disk, server.Host(), kUsers[a], "pw", rooms[a]);
    return bench::SendAndFetch(
        disk, local, out, TRANSMITMANAGER::kDefaultParallelPieces,
        [](const ZIBFILE& piece) { return std::string(kUsers[piece.ZibIndex]); });
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 63;
    const int64_t rate = argc > 2 ? std::stoll(argv[2]) : 10;
    const fs::path dir =
        fs::temp_directory_path() / ("tessra-bench-slow-" + std::to_string(getpid()));
    fs::create_directories(dir);
    MakeFile(dir / "big.bin", mib);
    const int64_t size = mib << 20;
    test::ScriptedFtpServer server(
        {{.user = "slow", .password = "pw", .rateLimit = (rate << 20) / 10},
         {.user = "fast1", .password = "pw", .rateLimit = rate << 20},
         {.user = "fast2", .password = "pw", .rateLimit = rate << 20}});
    const int64_t plenty[3] = {size, size, size};
    const int64_t bySpeed[3] = {size / 21 + 1, size * 10 / 21 + 1, size * 10 / 21 + 1};
    const bench::UpAndBack placed = Measure(server, plenty, dir / "big.bin", dir / "placed.bin");
    const bench::UpAndBack split = Measure(server, bySpeed, dir / "big.bin", dir / "split.bin");
    std::printf("%lld MiB over 3 accounts of equal trust, %lld and %lld MiB/s per connection\n",
                static_cast<long long>(mib), static_cast<long long>(rate) / 10,
                static_cast<long long>(rate));
    std::printf("as placed:         upload %6.2f s  download %6.2f s  %s\n", placed.up, placed.down,
                placed.same ? "identical" : "DIFFERENT");
    std::printf("split by speed:    upload %6.2f s  download %6.2f s  %s\n", split.up, split.down,
                split.same ? "identical" : "DIFFERENT");
    std::printf("placed / split: upload %.2fx, download %.2fx (target 1.5)\n", placed.up / split.up,
                placed.down / split.down);
    fs::remove_all(dir);
    return placed.same && split.same ? 0 : 1;
}
