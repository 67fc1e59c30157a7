// How long an upload and a download take to fail once their server stops answering in the
// middle of a piece, with the default time-out: one time-out and a little, not one per step.
// Usage: bench_silent_server [seconds into the transfer]   (default 2)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_jobs.h"
#include "ftp/connection_pool.h"
#include "support/ftp_servers.h"

using namespace tessra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the job, freezing the server after `after`; seconds from the freeze to the job's end.
double FailAfterFreeze(ZIBDISK& disk, test::ScriptedFtpServer& server, TransferRequest request,
                       const char* what, std::chrono::milliseconds after) {
    bench::SilentView view;
    TRANSMITMANAGER manager(disk, view);
    auto job = manager.Add(std::move(request));
    const std::chrono::milliseconds timeout = job->Connections.Timeout;
    Clock::time_point frozenAt;
    std::thread freezer([&] {
        std::this_thread::sleep_for(after);
        frozenAt = Clock::now();
        server.Freeze();
    });
    job->Resume();
    manager.WaitAll();
    freezer.join();
    const double took = bench::Seconds(frozenAt);
    const JobResult result = job->Result();
    std::printf("%-8s %s %6.1f s after the server fell silent (time-out %lld s): %s\n", what,
                result.outcome == JobResult::Failed ? "failed" : "DID NOT FAIL", took,
                static_cast<long long>(timeout.count() / 1000), result.text.c_str());
    server.Kill();
    server.Restart();
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::milliseconds after(argc > 1 ? std::stoll(argv[1]) * 1000 : 2000);
    const fs::path dir =
        fs::temp_directory_path() / ("tessra-bench-silent-" + std::to_string(getpid()));
    fs::create_directories(dir);
    bench::MakeFile(dir / "big.bin", 16);  // 8 s at the rate below
    test::ScriptedFtpServer server({{.user = "u", .password = "pw", .rateLimit = 2 << 20}});
    ZIBDISK disk;
    bench::AddAccount(disk, server.Host(), "u", "pw", int64_t{1} << 30);

    FailAfterFreeze(disk, server, FileUpload{(dir / "big.bin").string(), disk.Root(), "up.bin"},
                    "upload", after);
    bench::RunJob(disk, FileUpload{(dir / "big.bin").string(), disk.Root(), "down.bin"},
                  "whole upload");
    FailAfterFreeze(disk, server,
                    DiskFileDownload{disk.FindUniteFile("down.bin"), (dir / "out.bin").string()},
                    "download", after);
    fs::remove_all(dir);
    return 0;
}
