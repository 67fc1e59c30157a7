// Upload and download over four accounts, each on a scripted server of its own, with redundancy 0
// and 1 in one run, then a download with the account of the first data piece gone, and the bytes
// stored. Usage: bench_redundancy [MiB]   (default 64)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "storage/pieces.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::MakeFile;
using bench::RunJob;
namespace fs = std::filesystem;

namespace {

// A position in this array stands for the same account everywhere below: servers[i], the i-th
// account added to the disk and a piece's ZibIndex, so all must keep this order.
const char* const kUsers[] = {"a", "b", "c", "d"};

// cmp exits with 0 only for equal contents, so a missing or unreadable file counts as different.
bool Same(const fs::path& a, const fs::path& b) {
    return std::system(("cmp -s " + a.string() + " " + b.string()).c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 64;
    const fs::path dir =
        fs::temp_directory_path() / ("tessra-bench-redundancy-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path local = dir / "big.bin";
    const fs::path out = dir / "out.bin";
    MakeFile(local, mib);

    // An account a server, as accounts of different hosts are.
    std::vector<std::unique_ptr<test::ScriptedFtpServer>> servers;
    ZIBDISK disk;
    for (const char* user : kUsers) {
        servers.push_back(std::make_unique<test::ScriptedFtpServer>(
            std::vector<test::AccountSpec>{{user, "pw"}}));
        bench::AddAccount(disk, servers.back()->Host(), user, "pw", mib << 20);
    }
    bool same = true;
    // Seconds, indexed by the redundancy itself, so the loop's values must stay 0 and 1.
    double up[2], down[2];
    for (int32_t redundancy : {0, 1}) {
        disk.Redundancy = redundancy;
        up[redundancy] = RunJob(disk, FileUpload{local.string(), disk.Root(), "big.bin"}, "upload");
        // Without this, a download that wrote nothing could pass the comparison with the previous
        // one's file.
        fs::remove(out);
        down[redundancy] =
            RunJob(disk, DiskFileDownload{disk.FindUniteFile("big.bin"), out.string()}, "download");
        same = same && Same(local, out);
        // Frees the name for the second upload and keeps these pieces out of the byte count below.
        // The copy with redundancy 1 stays for the download with a loss.
        if (redundancy == 0) DeleteUniteFile(disk, "big.bin", disk.Root());
    }
    int64_t stored = 0;
    for (size_t a = 0; a < servers.size(); ++a)
        for (const auto& entry : fs::directory_iterator(servers[a]->Home(kUsers[a])))
            stored += static_cast<int64_t>(entry.file_size());

    const ZIBFILE& first = *disk.FindUniteFile("big.bin")->Zibs.front();
    const fs::path piece =
        servers[first.ZibIndex]->Home(kUsers[first.ZibIndex]) / first.Name().str();
    // The server keeps running and only this piece's file leaves its home. It is kept aside, so
    // that it can be back before the final delete.
    fs::rename(piece, dir / "away");
    fs::remove(out);
    const double rebuilt = RunJob(
        disk, DiskFileDownload{disk.FindUniteFile("big.bin"), out.string()}, "download, one lost");
    same = same && Same(local, out);
    fs::rename(dir / "away", piece);

    // Rates are in decimal megabytes: 64 MiB is 67108864 bytes, so 2 s prints as 33.6 MB/s.
    const double bytes = static_cast<double>(mib << 20);
    std::printf("%lld MiB over 4 accounts, each on a scripted server of its own on loopback\n",
                static_cast<long long>(mib));
    for (int r : {0, 1})
        std::printf("redundancy %d: upload %6.1f MB/s  download %6.1f MB/s\n", r,
                    bytes / up[r] / 1e6, bytes / down[r] / 1e6);
    std::printf("redundancy 1, first data piece's account gone: download %6.1f MB/s\n",
                bytes / rebuilt / 1e6);
    // Times are inverse to speeds, so the r0 time goes on top: 4 s against 5 s gives 0.80x.
    std::printf(
        "upload r1/r0 %.2fx (target 0.8), download one gone / normal %.2fx (target 0.7), "
        "stored %.3fx the file (target 1.36)%s\n",
        up[0] / up[1], down[1] / rebuilt, stored / bytes, same ? "" : ", FILES DIFFER");
    DeleteUniteFile(disk, "big.bin", disk.Root());
    fs::remove_all(dir);
    // Only differing contents fail the run; a missed target is just printed.
    return same ? 0 : 1;
}
