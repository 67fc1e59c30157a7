// A large file up and back through one vsftpd account on loopback, stored sealed and in the
// clear by turns on the same disk: throughput and CPU time per GiB of each (getrusage of this
// process, which seals, opens and hashes; vsftpd runs apart).
// Usage: bench_sealed_transfer [MiB] [rounds]   (default 1024, 3)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "storage/pieces.h"
#include "storage/seal.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::CpuSeconds;
namespace fs = std::filesystem;

namespace {

// One direction of one storage form: seconds gets an entry per round, cpu is the sum over the
// rounds.
struct Way {
    std::vector<double> seconds;
    double cpu = 0;
    // Needs at least one entry, since the end iterator of an empty vector cannot be dereferenced.
    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    const fs::path dir = fs::temp_directory_path() / ("tessra-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    bench::MakeFile(dir / "big.bin", mib);
    test::VsftpdServer server;
    ZIBDISK disk;
    bench::AddAccountOf(disk, server);
    const SecretBytes key = NewSealKey();
    disk.SealKey = StoreSealKey(key);
    Way up[2], down[2];  // plain, sealed
    bool same = true;
    for (int round = 0; round < rounds; ++round)
        for (int sealed = 0; sealed < 2; ++sealed) {
            // Only this flag changes between turns; the stored key stays on the disk object for
            // both.
            disk.Sealed = sealed == 1;
            DeleteUniteFile(disk, "big.bin", disk.Root());
            const fs::path back = dir / "back.bin";
            fs::remove(back);
            // Flushes earlier writes so that they do not compete with the timed transfer; the sync
            // further down does the same for the upload's writes before the download.
            sync();
            double cpu = CpuSeconds();
            up[sealed].seconds.push_back(
                bench::RunJob(disk, FileUpload{(dir / "big.bin").string(), disk.Root(), "big.bin"},
                              "upload", TRANSMITMANAGER::kDefaultParallelPieces, key));
            up[sealed].cpu += CpuSeconds() - cpu;
            sync();
            cpu = CpuSeconds();
            down[sealed].seconds.push_back(
                bench::RunJob(disk, DiskFileDownload{disk.FindUniteFile("big.bin"), back.string()},
                              "download", TRANSMITMANAGER::kDefaultParallelPieces, key));
            down[sealed].cpu += CpuSeconds() - cpu;
            // cmp runs outside both CPU readings. A missing back.bin counts as a mismatch too, and
            // after the first one && skips further comparisons, so one bad round decides the
            // result.
            same = same &&
                   std::system(
                       ("cmp -s " + (dir / "big.bin").string() + " " + back.string()).c_str()) == 0;
        }
    const double gib = static_cast<double>(mib) / 1024;
    std::printf("%lld MiB through vsftpd on loopback, best of %d; CPU per GiB (mean)\n",
                static_cast<long long>(mib), rounds);
    const char* names[] = {"plain ", "sealed"};
    // Throughput comes from the fastest round, CPU from the average: 6 s over 3 rounds of 2048 MiB
    // is 6 / 3 / 2 = 1.00 s per GiB.
    for (int sealed = 0; sealed < 2; ++sealed)
        std::printf("  %s put %7.1f MiB/s  %5.2f s CPU/GiB   get %7.1f MiB/s  %5.2f s CPU/GiB\n",
                    names[sealed], mib / up[sealed].Best(), up[sealed].cpu / rounds / gib,
                    mib / down[sealed].Best(), down[sealed].cpu / rounds / gib);
    // Times are inverse to throughput, so plain is divided by sealed there: 4 s against 5 s gives
    // 0.80x. CPU is sealed over plain, where rounds and size cancel out.
    std::printf("  sealed/plain: put %.2fx throughput %.2fx CPU, get %.2fx throughput %.2fx CPU\n",
                up[0].Best() / up[1].Best(), up[1].cpu / up[0].cpu, down[0].Best() / down[1].Best(),
                down[1].cpu / down[0].cpu);
    std::printf("  every file came back: %s\n", same ? "yes" : "NO");
    fs::remove_all(dir);
    return same ? 0 : 1;
}
