// tessra-cli sync of a folder of many small files after a few changes, beside lftp's
// `mirror -R --only-newer --delete` of the same folder on one account, every server behind a
// delay before each reply (a simulated round trip); then a sync of a big unchanged tree beside
// `find DIR -printf '%s %T@\n'` over it.
// Usage: bench_sync [FILES [KB [DELAY_MS [UNCHANGED]]]]   (default 10000 files of 20 KB, 20 ms,
// 100000 unchanged files)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_disks.h"
#include "model/disk_paths.h"
#include "support/cli_process.h"
#include "support/ftp_servers.h"
#include "transfer/local_path.h"

using namespace tessra;
namespace fs = std::filesystem;

namespace {

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the program to its end, its output to the file out (none: thrown away); seconds.
double Run(const std::string& program, const std::vector<std::string>& args,
           const std::string& out = "/dev/null") {
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = test::StartProgram(program, args, {}, fd, -1);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", program.c_str(), args.front().c_str());
        std::exit(1);
    }
    return seconds;
}

double BestOf3(const std::string& program, const std::vector<std::string>& args) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) best = std::min(best, Run(program, args));
    return best;
}

// files of kb KB in folders of 100, bytes differing from file to file.
void MakeTree(const fs::path& top, int files, int kb) {
    std::string data(static_cast<size_t>(kb) * 1024, '\0');
    uint32_t x = 12345;
    for (int i = 0; i < files; ++i) {
        const fs::path folder = top / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(folder);
        for (size_t j = 0; j < data.size(); j += 64)
            data[j] = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        std::ofstream(folder / ("f" + std::to_string(i) + ".dat"), std::ios::binary) << data;
    }
}

// Of the accounts' sessions: the commands that were verb, or all of them.
size_t Count(const test::ScriptedFtpServer& server, const std::vector<std::string>& users,
             const std::string& verb = "") {
    size_t n = 0;
    for (const std::string& user : users)
        for (const std::string& command : server.Commands(user))
            n += verb.empty() || command == verb;
    return n;
}

std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int kb = argc > 2 ? std::atoi(argv[2]) : 20;
    const double delay = (argc > 3 ? std::atof(argv[3]) : 20) / 1000;
    const int unchanged = argc > 4 ? std::atoi(argv[4]) : 100000;
    const fs::path work =
        fs::temp_directory_path() / ("tessra-bench-sync-" + std::to_string(getpid()));
    fs::create_directories(work);
    const fs::path tree = work / "tree";
    const std::string disk = (work / "bench.TSD").string();
    const std::vector<std::string> users{"u0", "u1", "u2"};
    MakeTree(tree, files, kb);

    // The first sync and lftp's first mirror go to servers without delay; their homes then
    // become those of the delayed servers.
    std::vector<test::AccountSpec> fast, slow;
    for (const std::string& user : users) {
        fast.push_back({.user = user, .password = "pw"});
        slow.push_back({.user = user, .password = "pw", .replyDelay = delay});
    }
    test::ScriptedFtpServer fastServer(fast);
    test::ScriptedFtpServer lftpFast({test::AccountSpec{.user = "l", .password = "pw"}});
    {
        ZIBDISK d;
        for (const std::string& user : users)
            bench::AddAccount(d, fastServer.Host(), user, "pw", int64_t{1} << 40);
        d.Save(disk);
    }
    auto start = std::chrono::steady_clock::now();
    Run(TESSRA_CLI, {"sync", disk, tree.string(), ":data"});
    std::printf("first sync of %d files of %d KB (no delay): %.1f s\n", files, kb, Since(start));
    const std::string lftpScript =
        "set ftp:passive-mode on; set net:max-retries 1; "
        "set mirror:parallel-transfer-count 4; open -u l,pw ";
    Run("/usr/bin/lftp",
        {"-c", lftpScript + lftpFast.Host() + "; mirror -R " + tree.string() + " data"});

    test::ScriptedFtpServer slowServer(slow);
    test::ScriptedFtpServer lftpSlow(
        {test::AccountSpec{.user = "l", .password = "pw", .replyDelay = delay}});
    for (const std::string& user : users)
        fs::copy(fastServer.Home(user), slowServer.Home(user), fs::copy_options::recursive);
    // lftp compares times: its copies keep theirs.
    Run("/usr/bin/cp", {"-a", (lftpFast.Home("l") / "data").string(), lftpSlow.Home("l").string()});
    {
        ZIBDISK d;
        d.Load(disk);
        for (int32_t i = 0; i < d.ServerCount(); ++i) d.GetZib(i)->Host = slowServer.Host();
        d.Save(disk);
    }

    // One changed, one added, one deleted, one renamed, three times over: the best of each.
    const std::string out = (work / "sync.out").string();
    double tessra = 1e9, lftp = 1e9;
    for (int round = 0; round < 3; ++round) {
        const fs::path folder = tree / ("d" + std::to_string(round));
        const std::string first = std::to_string(round * 100);
        std::ofstream(folder / ("f" + first + ".dat"), std::ios::binary)
            << std::string(kb * 1024, 'c');
        std::ofstream(folder / "added.dat", std::ios::binary) << std::string(kb * 1024, 'a');
        fs::remove(folder / ("f" + std::to_string(round * 100 + 1) + ".dat"));
        fs::rename(folder / ("f" + std::to_string(round * 100 + 2) + ".dat"),
                   tree / ("d" + std::to_string(round + 1)) /
                       ("renamed" + std::to_string(round) + ".dat"));
        const size_t storesBefore = Count(slowServer, users, "STOR");
        const double seconds =
            Run(TESSRA_CLI, {"sync", disk, tree.string(), ":data", "--delete"}, out);
        tessra = std::min(tessra, seconds);
        std::printf(
            "tessra-cli sync after 1 changed, 1 added, 1 deleted, 1 renamed: %.2f s\n"
            "  %s\n  uploads: %zu\n",
            seconds, LastLine(out).c_str(), Count(slowServer, users, "STOR") - storesBefore);
        lftp = std::min(lftp, Run("/usr/bin/lftp", {"-c", lftpScript + lftpSlow.Host() +
                                                              "; mirror -R --only-newer --delete " +
                                                              tree.string() + " data"}));
    }
    std::printf(
        "best of 3: tessra-cli sync %.2f s, lftp mirror -R --only-newer --delete on one "
        "account %.2f s (tessra/lftp %.3f)\n",
        tessra, lftp, tessra / lftp);

    // A big unchanged tree: its disk is made here, as the syncs would have recorded it.
    const fs::path big = work / "big";
    MakeTree(big, unchanged, 1);
    const std::string bigDisk = (work / "big.TSD").string();
    {
        ZIBDISK d;
        for (const std::string& user : users)
            bench::AddAccount(d, slowServer.Host(), user, "pw", int64_t{1} << 40);
        d.NewDirectory("data", d.Root());
        for (const auto& entry : fs::recursive_directory_iterator(big)) {
            const fs::path relative = fs::relative(entry.path(), big);
            DIRECTORY* folder = FolderAt(d, "data/" + relative.parent_path().string());
            if (entry.is_directory()) {
                d.NewDirectory(relative.filename().string(), folder);
                continue;
            }
            LocalStamp stamp;
            StampOf(entry.path().string(), stamp);
            UNITEFILE* file = d.NewUniteFile(relative.filename().string(), entry.path().string(),
                                             stamp.Size, "", folder);
            file->SourceTime = stamp.Time;
            d.NewZibFile(file, 0, relative.filename().string() + "00.ZIB", stamp.Size);
        }
        d.Save(bigDisk);
    }
    const size_t commandsBefore = Count(slowServer, users);
    const double find = BestOf3("/usr/bin/find", {big.string(), "-printf", "%s %T@\\n"});
    const double second = BestOf3(TESSRA_CLI, {"sync", bigDisk, big.string(), ":data"});
    Run(TESSRA_CLI, {"sync", bigDisk, big.string(), ":data"}, out);
    std::printf(
        "unchanged sync of %d files: %.3f s, find -printf: %.3f s (ratio %.2f)\n  %s\n"
        "  commands the servers got meanwhile: %zu\n",
        unchanged, second, find, second / find, LastLine(out).c_str(),
        Count(slowServer, users) - commandsBefore);
    fs::remove_all(work);
    return 0;
}
