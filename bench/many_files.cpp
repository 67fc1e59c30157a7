// A folder of many small files into a disk on one account and back, with Tessra's transfer
// jobs and with curl over one connection, through vsftpd on loopback and through the
// scripted server with a delay before every reply (a simulated round trip).
// Usage: bench_many_files [FILES [KB [DELAY_MS]]]   (default 1000 files of 50 KB, 20 ms;
// a delay of 0 leaves the delayed server out)
#include <sys/wait.h>
#include <unistd.h>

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
using bench::Seconds;
namespace fs = std::filesystem;

namespace {

// Writes f0, f1 and so on, the names Measure lists for curl. The generator runs on from file to
// file, so contents differ within a run, while the fixed seed gives the same bytes every time.
void MakeFiles(const fs::path& folder, int files, int kb) {
    fs::create_directories(folder);
    std::string data(static_cast<size_t>(kb) * 1024, '\0');
    uint32_t x = 12345;
    for (int i = 0; i < files; ++i) {
        for (char& c : data) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary) << data;
    }
}

// curl with a config file of URLs and outputs: one connection for all of them.
double Curl(const fs::path& config) {
    // The clock starts before the fork, so starting the program counts as part of the transfer
    // time.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-sS", "--ftp-pasv", "-K", config.c_str(), nullptr);
        // Reached only if curl could not be started. _exit leaves alone the stdio buffers copied
        // from the parent, which exit would print a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A failure is only told on stderr; the time is returned all the same.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "curl failed\n");
    return Seconds(start);
}

// lftp's mirror with four files at once, the way its users move folders.
double Lftp(const std::string& host, const std::string& user, const std::string& password,
            const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    // Passive mode matches curl's --ftp-pasv. The settings come before open, so they already hold
    // when the session begins.
    const std::string script = "set ftp:passive-mode on; set net:max-retries 1; open -u " + user +
                               "," + password + " " + host + "; " + command;
    pid_t pid = fork();
    if (pid == 0) {
        execlp("lftp", "lftp", "-c", script.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "lftp failed\n");
    return Seconds(start);
}

// Zero means not measured: Print leaves out the curl, lftp or command figures whose upload value
// is still 0.
struct Figures {
    double up = 0, down = 0, curlUp = 0, curlDown = 0, lftpUp = 0, lftpDown = 0;
    // Where the server counts them: Tessra's and lftp's.
    size_t commandsUp = 0, commandsDown = 0, lftpCommandsUp = 0, lftpCommandsDown = 0;
};

// The folder up and back with Tessra, then with curl, on the account.
Figures Measure(
    const std::string& host, const std::string& user, const std::string& password,
    const fs::path& source, int files, const fs::path& work, bool withCurl,
    const std::function<size_t()>& commandsSoFar = [] { return size_t{0}; }) {
    // The upload must come first: it puts the folder into the disk map, where the download finds
    // it under the source folder's name.
    Figures f;
    ZIBDISK disk;
    bench::AddAccount(disk, host, user, password, int64_t{1} << 50);
    f.up = RunJob(disk, FolderUpload{source.string(), disk.Root()}, "upload");
    // Taken as a total from zero, so the server must be fresh when its commands are counted. With
    // 3000 logged after the upload and 5000 after the download, the download gets 2000.
    f.commandsUp = commandsSoFar();
    // Calls share one work folder, so what an earlier one fetched is cleared before the download.
    fs::remove_all(work / "tessra");
    fs::create_directories(work / "tessra");
    f.down = RunJob(disk,
                    DiskFolderDownload{disk.FindDirectory(source.filename(), disk.Root()),
                                       (work / "tessra").string()},
                    "download");
    f.commandsDown = commandsSoFar() - f.commandsUp;
    if (!withCurl) return f;

    const std::string url = "ftp://" + user + ":" + password + "@" + host + "/curl/";
    std::ofstream up(work / "up.curl");
    std::ofstream down(work / "down.curl");
    // Nothing else makes the /curl folder on the server, so curl has to. The local output folder
    // is made here, before curl writes into it.
    up << "ftp-create-dirs\n";
    fs::create_directories(work / "curl");
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Each upload-file line pairs with the url after it, as each url does with its output in
        // the download list.
        up << "upload-file = \"" << (source / name).string() << "\"\nurl = \"" << url << name
           << "\"\n";
        down << "url = \"" << url << name << "\"\noutput = \"" << (work / "curl" / name).string()
             << "\"\n";
    }
    // Closing flushes both lists to disk before curl reads them.
    up.close();
    down.close();
    f.curlUp = Curl(work / "up.curl");
    f.curlDown = Curl(work / "down.curl");
    // Mirror skips files it already finds up to date, so leftovers from an earlier call would make
    // the download look cheaper.
    fs::remove_all(work / "lftp");
    // Read after curl has finished, so its commands stay out of lftp's counts. From 9000 here,
    // 12000 after the upload and 14000 at the end, lftp gets 3000 and 2000.
    const size_t beforeLftp = commandsSoFar();
    f.lftpUp = Lftp(host, user, password, "mirror -R --parallel=4 " + source.string() + " /lftp");
    f.lftpCommandsUp = commandsSoFar() - beforeLftp;
    f.lftpDown =
        Lftp(host, user, password, "mirror --parallel=4 /lftp " + (work / "lftp").string());
    f.lftpCommandsDown = commandsSoFar() - beforeLftp - f.lftpCommandsUp;
    return f;
}

void Print(const char* where, int files, const Figures& f) {
    std::printf("%s, %d files:\n", where, files);
    std::printf("  tessra upload %7.2f s", f.up);
    // Tessra's time over curl's: above 1 means Tessra took longer.
    if (f.curlUp > 0) std::printf("   curl %7.2f s   ratio %.2f", f.curlUp, f.up / f.curlUp);
    std::printf("\n  tessra download %5.2f s", f.down);
    if (f.curlDown > 0)
        std::printf("   curl %7.2f s   ratio %.2f", f.curlDown, f.down / f.curlDown);
    std::printf("\n");
    if (f.lftpUp > 0)
        std::printf(
            "  lftp mirror --parallel=4: upload %.2f s (tessra %.2fx), download %.2f s "
            "(tessra %.2fx)\n",
            f.lftpUp, f.up / f.lftpUp, f.lftpDown, f.down / f.lftpDown);
    // Holds only where the caller passed a counter; the default one returns 0.
    if (f.commandsUp > 0)
        std::printf("  commands a file: upload %.2f, download %.2f (lftp %.2f, %.2f)\n",
                    static_cast<double>(f.commandsUp) / files,
                    static_cast<double>(f.commandsDown) / files,
                    static_cast<double>(f.lftpCommandsUp) / files,
                    static_cast<double>(f.lftpCommandsDown) / files);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int kb = argc > 2 ? std::stoi(argv[2]) : 50;
    // Given in milliseconds, kept in seconds: 20 becomes 0.02.
    const double delay = (argc > 3 ? std::stod(argv[3]) : 20) / 1000;
    // The process id keeps runs going on at the same time out of each other's folders.
    const fs::path work = fs::temp_directory_path() / ("tessra-many-" + std::to_string(getpid()));
    MakeFiles(work / "small", files, kb);
    MakeFiles(work / "double", 2 * files, kb);

    {
        test::VsftpdServer server;
        const Figures one = Measure(server.Host(), server.User(), server.Password(), work / "small",
                                    files, work, true);
        Print("vsftpd on loopback", files, one);
        // The doubled run gets a server of its own and skips curl and lftp, as only Tessra's times
        // are compared between the two sizes.
        test::VsftpdServer again;
        const Figures two = Measure(again.Host(), again.User(), again.Password(), work / "double",
                                    2 * files, work, false);
        Print("vsftpd on loopback", 2 * files, two);
        // Twice the files at a steady cost per file gives 2.00x; 3 s growing to 6.6 s gives 2.20x,
        // so each file became dearer.
        std::printf("  %d files cost %.2fx (upload) and %.2fx (download) of %d files\n", 2 * files,
                    two.up / one.up, two.down / one.down, files);
    }
    if (delay > 0) {
        test::ScriptedFtpServer server(
            {test::AccountSpec{.user = "u", .password = "pw", .replyDelay = delay}});
        // The size of the command log serves as the running count that Measure takes differences
        // of.
        const Figures f = Measure(server.Host(), "u", "pw", work / "small", files, work, true,
                                  [&] { return server.Commands("u").size(); });
        Print("scripted server with a reply delay", files, f);
    }
    fs::remove_all(work);
}
