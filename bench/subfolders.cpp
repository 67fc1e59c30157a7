// One piece folder of many empty pieces against the same pieces over 256 sub-folders: how long
// a LIST of the folder a job would list takes, and a SIZE, a STOR and a DELE of one name in it,
// on vsftpd, pure-ftpd and proftpd on loopback, each home a tmpfs.
// Usage: bench_subfolders [ENTRIES...]   (default 250000 1000000)
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "ftp/ftp_controler.h"
#include "ftp/listing.h"
#include "support/ftp_servers.h"

using namespace tessra;
using bench::Seconds;
namespace fs = std::filesystem;

namespace {

constexpr int kSubFolders = 256;
constexpr int kRounds = 3;
constexpr int64_t kHomeBytes = int64_t{1} << 30;

std::string SubFolder(int i) {
    char name[3];
    std::snprintf(name, sizeof name, "%02x", i % kSubFolders);
    return name;
}

std::string PieceName(int i) {
    return "piece" + std::to_string(i) + ".ZIB";
}

// Empties the home and lays the pieces out, owned as the home is so the server may delete them.
void Fill(const fs::path& home, int entries, bool spread) {
    for (const auto& entry : fs::directory_iterator(home)) fs::remove_all(entry.path());
    struct stat owner {};
    stat(home.c_str(), &owner);
    if (spread)
        for (int i = 0; i < kSubFolders; ++i) {
            fs::create_directory(home / SubFolder(i));
            chown((home / SubFolder(i)).c_str(), owner.st_uid, owner.st_gid);
        }
    for (int i = 0; i < entries; ++i)
        std::ofstream(spread ? home / SubFolder(i) / PieceName(i) : home / PieceName(i));
}

struct Figures {
    double list = 1e9, size = 1e9, stor = 1e9, dele = 1e9;
    size_t listed = 0;
};

// The best of kRounds of each, in the folder of piece 0.
Figures Measure(const std::string& host, const std::string& user, const std::string& password,
                int entries, bool spread) {
    FTPCONTROLER ftp;
    ftp.Account.Host = host;
    ftp.Account.User = user;
    ftp.Account.Password = password;
    ftp.Timeout = std::chrono::minutes(10);
    ftp.AllowListing(static_cast<size_t>(entries) + 10);
    Figures best;
    if (ftp.Connect() != 0 || (spread && ftp.ChangeDirectory(SubFolder(0)) != 0)) {
        std::fprintf(stderr, "%s: %s\n", user.c_str(), ftp.Status().c_str());
        return best;
    }
    const fs::path local = fs::temp_directory_path() / ("tessra-one-" + std::to_string(getpid()));
    std::ofstream(local) << 'x';
    const auto timed = [](double& least, const std::function<void()>& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        least = std::min(least, Seconds(start));
    };
    for (int round = 0; round < kRounds; ++round) {
        std::vector<ListingEntry> listed;
        timed(best.list, [&] {
            if (ftp.ListEntries(listed) != 0)
                std::fprintf(stderr, "LIST: %s\n", ftp.Status().c_str());
        });
        best.listed = listed.size();
        timed(best.size, [&] { ftp.Size(PieceName(0)); });
        const std::string name = "new" + std::to_string(round) + ".ZIB";
        int64_t kept = 0;
        timed(best.stor, [&] {
            if (ftp.Upload(local.string(), 0, -1, name, kept) != 0)
                std::fprintf(stderr, "STOR: %s\n", ftp.Status().c_str());
        });
        timed(best.dele, [&] {
            if (ftp.DeleteFile(name) != 0) std::fprintf(stderr, "DELE: %s\n", ftp.Status().c_str());
        });
    }
    ftp.DisConnect();
    fs::remove(local);
    return best;
}

void Run(const char* server, const fs::path& home, const std::string& host, const std::string& user,
         const std::string& password, const std::vector<int>& sizes) {
    for (int entries : sizes)
        for (bool spread : {false, true}) {
            const auto start = std::chrono::steady_clock::now();
            Fill(home, entries, spread);
            const double made = Seconds(start);
            const Figures f = Measure(host, user, password, entries, spread);
            std::printf(
                "%-9s %8d pieces %-14s LIST %8.3f s (%zu entries)  SIZE %.4f s  STOR %.4f s  "
                "DELE %.4f s  (made in %.1f s)\n",
                server, entries, spread ? "in 256 folders" : "in one folder", f.list, f.listed,
                f.size, f.stor, f.dele, made);
            std::fflush(stdout);
        }
    for (const auto& entry : fs::directory_iterator(home)) fs::remove_all(entry.path());
}

// A tmpfs over a server's home for as long as it lives, owned as the home was.
class TmpfsHome {
  public:
    explicit TmpfsHome(const fs::path& home) : home_(home) {
        struct stat owner {};
        stat(home.c_str(), &owner);
        const std::string options = "size=" + std::to_string(kHomeBytes) +
                                    ",mode=0755,uid=" + std::to_string(owner.st_uid) +
                                    ",gid=" + std::to_string(owner.st_gid);
        if (mount("tmpfs", home.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("could not mount a tmpfs on " + home.string());
    }
    ~TmpfsHome() { umount2(home_.c_str(), MNT_DETACH); }
    TmpfsHome(const TmpfsHome&) = delete;
    TmpfsHome& operator=(const TmpfsHome&) = delete;

  private:
    fs::path home_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty()) sizes = {250'000, 1'000'000};
    {
        test::VsftpdServer vsftpd("", test::VsftpdLayout::Chrooted, "", kHomeBytes);
        Run("vsftpd", vsftpd.Home(), vsftpd.Host(), vsftpd.User(), vsftpd.Password(), sizes);
    }
    {
        // Its own default lists at most 10,000 files: raised, as a host keeping big folders would.
        test::PureFtpdServer pure({"-L", "2000000:8"});
        TmpfsHome home(pure.Home());
        Run("pure-ftpd", pure.Home(), pure.Host(), pure.User(), pure.Password(), sizes);
    }
    {
        test::ProftpdServer proftpd;
        TmpfsHome home(proftpd.Home());
        Run("proftpd", proftpd.Home(), proftpd.Host(), proftpd.User(), proftpd.Password(), sizes);
    }
}
