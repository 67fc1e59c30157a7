// Upload then download a file that needs three accounts, each limited per connection as
// cheap hosting is, with the pieces of the file moved one after the other and at once.
// Usage: bench_parallel_pieces [MiB] [MiB/s per connection]   (default 120 and 10)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::MakeFile;
namespace fs = std::filesystem;

namespace {

// One upload and one download of the file with that many accounts at once.
bench::UpAndBack Measure(ZIBDISK& disk, const fs::path& local, const fs::path& out, int32_t lanes) {
    return bench::SendAndFetch(disk, local, out, lanes,
                               [](const ZIBFILE& piece) { return piece.Name().str(); });
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 120;
    const int64_t rate = argc > 2 ? std::stoll(argv[2]) : 10;
    const fs::path dir =
        fs::temp_directory_path() / ("tessra-bench-parallel-" + std::to_string(getpid()));
    fs::create_directories(dir);
    MakeFile(dir / "big.bin", mib);

    std::vector<test::AccountSpec> accounts;
    for (const char* user : {"a", "b", "c"})
        accounts.push_back({.user = user, .password = "pw", .rateLimit = rate << 20});
    test::ScriptedFtpServer server(accounts);
    ZIBDISK disk;
    // Two accounts hold less than the file.
    for (const char* user : {"a", "b", "c"})
        bench::AddAccount(disk, server.Host(), user, "pw", (mib << 20) * 5 / 12);

    const bench::UpAndBack one = Measure(disk, dir / "big.bin", dir / "one.bin", 1);
    const bench::UpAndBack all = Measure(disk, dir / "big.bin", dir / "all.bin", 3);
    std::printf("%lld MiB over 3 accounts of the scripted server, %lld MiB/s per connection\n",
                static_cast<long long>(mib), static_cast<long long>(rate));
    std::printf("one piece at a time: upload %6.2f s  download %6.2f s  %s\n", one.up, one.down,
                one.same ? "identical" : "DIFFERENT");
    std::printf("pieces at once:      upload %6.2f s  download %6.2f s  %s\n", all.up, all.down,
                all.same ? "identical" : "DIFFERENT");
    std::printf("speed-up: upload %.2fx, download %.2fx\n", one.up / all.up, one.down / all.down);
    fs::remove_all(dir);
    return one.same && all.same ? 0 : 1;
}
