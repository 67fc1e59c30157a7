// The same FTP work through Tessra's FTP controller and through one reused libcurl easy
// handle: a big file up and back, many small files up and back over one connection, and 4 KiB
// reads at random offsets, against vsftpd and against the scripted server answering every
// command late; wall and CPU time of each. Then how each client ends against the hostile
// server's tricks under the same time-out, libcurl with the options that come nearest to
// Tessra's bounds.
// Usage: bench_ftp_clients [MiB] [files] [reply delay ms]   (default 256, 500, 10)
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "ftp/ftp_controler.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

using namespace tessra;
using bench::CpuSeconds;
using bench::MakeFile;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both clients' Read and BytesAt use this one length, so the bytes they compare cover the same
// range.
constexpr int64_t kRead = 4096;
constexpr int kReads = 200;
// The step labels in Compare say "100 KB" as fixed text, so a change here needs a change there.
constexpr int64_t kSmallFile = 100'000;

struct Endpoint {
    std::string host;  // "127.0.0.1:port"
    std::string user;
    std::string password;
};

// The same operations over one connection, kept between them.
class Client {
  public:
    virtual ~Client() = default;
    virtual bool Put(const fs::path& local, const std::string& name) = 0;
    virtual bool Get(const std::string& name, const fs::path& local) = 0;
    // Replaces bytes with up to kRead bytes of the file from offset on. False means the transfer
    // failed; the caller must still compare the contents.
    virtual bool Read(const std::string& name, int64_t offset, std::string& bytes) = 0;
};

class TessraClient : public Client {
  public:
    // The log-in happens here, before RunWork starts a clock. CurlClient connects only in its
    // first transfer, so its log-in falls within the first put. A failure is told on stderr and
    // construction goes on.
    explicit TessraClient(const Endpoint& at) {
        ftp_.Account = test::Account(at.host, at.user, at.password);
        if (ftp_.Connect() != 0) std::fprintf(stderr, "log-in: %s\n", ftp_.Status().c_str());
    }
    bool Put(const fs::path& local, const std::string& name) override {
        // What the controller reports as kept must equal the local size, so an upload that ends
        // short counts as failed even when the result is 0.
        int64_t kept = 0;
        return ftp_.Upload(local.string(), 0, -1, name, kept) == 0 &&
               kept == static_cast<int64_t>(fs::file_size(local));
    }
    bool Get(const std::string& name, const fs::path& local) override {
        // Closed when the method returns, so the checks that follow in RunWork read a fully
        // flushed file.
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        return ftp_.Download(out, name) == 0;
    }
    bool Read(const std::string& name, int64_t offset, std::string& bytes) override {
        std::ostringstream out;
        int64_t received = 0;
        const int result = ftp_.Download(out, name, nullptr, offset, kRead, received);
        bytes = out.str();
        return result == 0;
    }

  private:
    FTPCONTROLER ftp_;
};

// fwrite counts items, libcurl expects bytes, hence the factor. Any count other than what was
// handed over, as on a full disk, makes libcurl end the transfer with a write error.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// The item count serves as the byte count because libcurl passes a size of 1. At the end of the
// file it is 0, which tells libcurl that the upload is complete.
size_t ReadFromFile(char* data, size_t size, size_t count, void* file) {
    return std::fread(data, size, count, static_cast<FILE*>(file));
}

size_t AppendToString(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// One easy handle for every transfer, so that libcurl keeps its control connection.
class CurlClient : public Client {
  public:
    explicit CurlClient(const Endpoint& at)
        : base_("ftp://" + at.host + "/"), easy_(curl_easy_init()) {
        // libcurl copies string options, so the endpoint need not outlive the constructor. The
        // handle keeps these options for every later transfer.
        curl_easy_setopt(easy_, CURLOPT_USERNAME, at.user.c_str());
        curl_easy_setopt(easy_, CURLOPT_PASSWORD, at.password.c_str());
        // Buffers of 1 MiB as the controller's, not libcurl's 16 and 64 KiB.
        curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 1L << 20);
        curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
    }
    ~CurlClient() override { curl_easy_cleanup(easy_); }
    // A copy would hold the same handle and clean it up a second time.
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    bool Put(const fs::path& local, const std::string& name) override {
        FILE* in = std::fopen(local.c_str(), "rb");
        curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy_, CURLOPT_READFUNCTION, ReadFromFile);
        curl_easy_setopt(easy_, CURLOPT_READDATA, in);
        // Announces the length, so that libcurl reports an error if it sends fewer bytes than
        // this.
        curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(fs::file_size(local)));
        const bool ok = Perform(name);
        std::fclose(in);
        // Options stay on the handle between transfers. Left on, this one would turn the next Get
        // or Read into an upload.
        curl_easy_setopt(easy_, CURLOPT_UPLOAD, 0L);
        return ok;
    }
    bool Get(const std::string& name, const fs::path& local) override {
        FILE* out = std::fopen(local.c_str(), "wb");
        // Function and data must be set as a pair in each download: after a Read the handle still
        // points at a string, which WriteToFile would take for a FILE.
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, out);
        const bool ok = Perform(name);
        // Closing flushes the buffer, so it must come before the caller compares the file.
        std::fclose(out);
        return ok;
    }
    bool Read(const std::string& name, int64_t offset, std::string& bytes) override {
        bytes.clear();
        // Both ends of a range are inclusive, hence the - 1: offset 8192 gives "8192-12287", which
        // is 4096 bytes.
        const std::string range = std::to_string(offset) + "-" + std::to_string(offset + kRead - 1);
        curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, AppendToString);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &bytes);
        const bool ok = Perform(name);
        // Clears the range; otherwise the next whole-file transfer on this handle would cover only
        // these bytes.
        curl_easy_setopt(easy_, CURLOPT_RANGE, nullptr);
        return ok;
    }

  private:
    // Runs one transfer with whatever options the caller has just set. The name goes into the URL
    // unescaped, so it must hold no characters that are special there, such as # or %.
    bool Perform(const std::string& name) {
        curl_easy_setopt(easy_, CURLOPT_URL, (base_ + name).c_str());
        const CURLcode code = curl_easy_perform(easy_);
        if (code != CURLE_OK)
            std::fprintf(stderr, "curl %s: %s\n", name.c_str(), curl_easy_strerror(code));
        return code == CURLE_OK;
    }

    std::string base_;
    CURL* easy_;
};

struct Cost {
    double seconds = 0;
    double cpu = 0;
    bool ok = true;
};

// The CPU time is that of this whole process, so checks made inside work count too, while separate
// processes such as the servers do not. The wall clock is read before the final CPU reading, as
// braces evaluate from left to right.
Cost Measure(const std::function<bool()>& work) {
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    const bool ok = work();
    return {bench::Seconds(start), CpuSeconds() - cpu, ok};
}

// The single quotes let the paths hold spaces, but not a single quote. A missing file makes cmp
// fail and so counts as different.
bool SameFiles(const fs::path& a, const fs::path& b) {
    return std::system(("cmp -s '" + a.string() + "' '" + b.string() + "'").c_str()) == 0;
}

// The expected bytes for a random read. An error or an offset past the end gives an empty string,
// which then differs from a full read.
std::string BytesAt(const fs::path& file, int64_t offset) {
    std::string bytes(kRead, '\0');
    const int fd = open(file.c_str(), O_RDONLY);
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), offset);
    close(fd);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// The file names must be distinct: each also serves as the name on the server and, for the fetched
// copy, in out.
struct Work {
    fs::path big;
    std::vector<fs::path> small;
    fs::path out;
};

// The steps of the work, each with what it cost the client.
std::vector<Cost> RunWork(Client& client, const Work& work) {
    // The order is fixed: Compare labels these costs by index, and the gets and random reads need
    // what the earlier puts left on the server.
    std::vector<Cost> costs;
    costs.push_back(Measure([&] { return client.Put(work.big, "big.bin"); }));
    const fs::path back = work.out / "big.bin";
    costs.push_back(Measure([&] { return client.Get("big.bin", back); }));
    // Compared after Measure has returned, so the time cmp takes is not charged to the client.
    costs.back().ok = costs.back().ok && SameFiles(work.big, back);
    costs.push_back(Measure([&] {
        bool ok = true;
        // The transfer stands before && ok so that it still runs after a failure; the other way
        // round, one failed file would skip the rest and make the step look fast.
        for (const fs::path& file : work.small) ok = client.Put(file, file.filename()) && ok;
        return ok;
    }));
    costs.push_back(Measure([&] {
        bool ok = true;
        for (const fs::path& file : work.small) {
            const fs::path copy = work.out / file.filename();
            ok = client.Get(file.filename(), copy) && fs::file_size(copy) == fs::file_size(file) &&
                 ok;
        }
        return ok;
    }));
    // The fixed seed gives both clients the same offsets. The largest is the size less kRead, so
    // each read is full: for 1 MiB that is 1044480, whose last byte is 1048575. The file must hold
    // at least kRead bytes.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> offsets(
        0, static_cast<int64_t>(fs::file_size(work.big)) - kRead);
    costs.push_back(Measure([&] {
        bool ok = true;
        std::string bytes;
        for (int i = 0; i < kReads; ++i) {
            const int64_t offset = offsets(random);
            ok = client.Read("big.bin", offset, bytes) && bytes == BytesAt(work.big, offset) && ok;
        }
        return ok;
    }));
    return costs;
}

// Log-ins the server counted so far, where it tells; -1 where not.
using LogIns = std::function<int()>;

// Runs the same work through both clients, one after the other, against one server; the second
// overwrites the files of the first. Each client lives in its own block, so the first is gone
// before the second connects.
void Compare(const char* server, const Endpoint& at, const Work& work, const LogIns& logIns) {
    const double mib = static_cast<double>(fs::file_size(work.big)) / (1 << 20);
    const std::vector<std::string> steps = {
        "put " + std::to_string(static_cast<int>(mib)) + " MiB",
        "get " + std::to_string(static_cast<int>(mib)) + " MiB",
        "put " + std::to_string(work.small.size()) + " x 100 KB",
        "get " + std::to_string(work.small.size()) + " x 100 KB",
        std::to_string(kReads) + " x 4 KiB at random offsets",
    };
    std::vector<Cost> tessra;
    std::vector<Cost> curl;
    const int before = logIns();
    {
        TessraClient client(at);
        tessra = RunWork(client, work);
    }
    const int between = logIns();
    {
        CurlClient client(at);
        curl = RunWork(client, work);
    }
    std::printf("\n%s\n  %-30s %22s %22s\n", server, "", "FTPCONTROLER s (CPU)", "libcurl s (CPU)");
    for (size_t i = 0; i < steps.size(); ++i) {
        auto cell = [&](const Cost& c) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f (%.2f)%s", c.seconds, c.cpu,
                          c.ok ? "" : " FAILED");
            return std::string(text);
        };
        std::printf("  %-30s %22s %22s", steps[i].c_str(), cell(tessra[i]).c_str(),
                    cell(curl[i]).c_str());
        // Only the first two steps move the big file, so only they have a throughput in MiB/s.
        if (i < 2)
            std::printf("   %.0f / %.0f MiB/s", mib / tessra[i].seconds, mib / curl[i].seconds);
        std::printf("\n");
    }
    // The counter runs on over both clients, so each gets a difference: readings of 0, 1 and 3
    // would mean 1 log-in for FTPCONTROLER and 2 for libcurl.
    if (before >= 0)
        std::printf("  log-ins: FTPCONTROLER %d, libcurl %d\n", between - before,
                    logIns() - between);
}

// The hostile cases: each client under a time-out of kLimit, libcurl with the options that
// bound it as Tessra bounds itself.
constexpr auto kLimit = std::chrono::seconds(3);
constexpr int64_t kListingCapBytes = kListingCap;

// On success the result reads "ok" from ByTessra, but libcurl's own text for no error from ByCurl.
struct Ending {
    double seconds = 0;
    std::string result;
};

// Throws the data away and keeps only the total, which includes the block that crossed the cap.
size_t CountUpToCap(char*, size_t size, size_t count, void* total) {
    auto& bytes = *static_cast<int64_t*>(total);
    bytes += static_cast<int64_t>(size * count);
    return bytes > kListingCapBytes ? 0 : size * count;  // a short count ends the transfer
}

// Returning 0 at once means an empty upload.
size_t NothingToSend(char*, size_t, size_t, void*) {
    return 0;
}

// Uses a fresh handle for each case, so no connection or option carries over from another.
Ending ByCurl(const std::string& host, const std::string& path, bool upload) {
    CURL* easy = curl_easy_init();
    int64_t bytes = 0;
    const long limit = static_cast<long>(kLimit.count());
    curl_easy_setopt(easy, CURLOPT_URL, ("ftp://" + host + path).c_str());
    curl_easy_setopt(easy, CURLOPT_USERNAME, "u");
    curl_easy_setopt(easy, CURLOPT_PASSWORD, "p");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limit);
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, limit);
    // Tessra: each 64 KiB of data within the time-out.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 65536L / limit);
    // With a limit of 3 s the floor is 65536 / 3 = 21845 bytes a second; a transfer that stays
    // below it for 3 s is ended. The case at 4,000 bytes a second is meant to meet this bound.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limit);
    // Makes libcurl connect to the control connection's address and ignore the one in the PASV
    // reply, which the --pasv-to case sets elsewhere.
    curl_easy_setopt(easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // Acts on a size known beforehand; CountUpToCap bounds a listing, whose size is not announced.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kListingCapBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CountUpToCap);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
    if (upload) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, NothingToSend);
    }
    const auto start = Clock::now();
    const CURLcode code = curl_easy_perform(easy);
    Ending outcome{bench::Seconds(start), curl_easy_strerror(code)};
    if (bytes > 0) outcome.result += ", " + std::to_string(bytes) + " bytes taken";
    curl_easy_cleanup(easy);
    return outcome;
}

// Each step runs only if the ones before gave 0, so the status returned is that of the step that
// failed. GREETING and PASS match no branch, as those cases are held up within Connect.
Ending ByTessra(const std::string& host, const std::string& verb, const fs::path& local) {
    FTPCONTROLER ftp;
    ftp.Account = test::Account(host, "u", "p");
    // Must be set before Connect, which is itself under test in the GREETING and PASS cases.
    ftp.Timeout = kLimit;
    const auto start = Clock::now();
    int result = ftp.Connect();
    if (result == 0 && verb == "CWD") result = ftp.ChangeDirectory("/x");
    if (result == 0 && verb == "RETR") {
        std::ostringstream out;
        result = ftp.Download(out, "f.ZIB");
    }
    if (result == 0 && verb == "STOR") {
        int64_t kept = 0;
        result = ftp.Upload(local.string(), 0, -1, "f.ZIB", kept);
    }
    if (result == 0 && verb == "LIST") {
        std::vector<std::string> lines;
        result = ftp.GetDirectory(lines);
    }
    return {bench::Seconds(start), result == 0 ? "ok" : ftp.Status()};
}

// The file a held-up RETR asks for, so that a client's SIZE first finds it.
void Seed(const std::string& host, const fs::path& local) {
    CurlClient client({host, "u", "p"});
    if (!client.Put(local, "f.ZIB")) std::fprintf(stderr, "seeding %s failed\n", host.c_str());
}

struct Hostile {
    std::vector<std::string> options;
    std::string verb;  // the step held up: GREETING, PASS (log-in), CWD, LIST, RETR, STOR
};

// libcurl derives its commands from the path: the directory x makes it send a CWD first, and a
// path that ends in a slash asks for a listing.
std::string PathFor(const std::string& verb) {
    if (verb == "CWD") return "/x/f.ZIB";
    if (verb == "RETR" || verb == "STOR") return "/f.ZIB";
    return "/";
}

void PrintOutcomes(const std::string& name, const Ending& tessra, const Ending& curl,
                   const std::string& note = "") {
    std::printf("  %-26s FTPCONTROLER %5.2f s: %s\n  %-26s libcurl      %5.2f s: %s%s\n",
                name.c_str(), tessra.seconds, tessra.result.c_str(), "", curl.seconds,
                curl.result.c_str(), note.c_str());
}

// Needs big.bin and small-0.bin in dir, so main must have made at least one small file before.
void HostileCases(const fs::path& dir) {
    std::printf("\nhostile servers, time-out %lld s\n", static_cast<long long>(kLimit.count()));
    const fs::path local = dir / "small-0.bin";
    const std::vector<Hostile> cases = {
        {{"--silent", "GREETING"}, "GREETING"},
        {{"--silent", "PASS"}, "PASS"},
        {{"--silent", "LIST"}, "LIST"},
        {{"--silent", "RETR"}, "RETR"},
        {{"--silent", "STOR"}, "STOR"},
        {{"--trickle", "GREETING:0.1"}, "GREETING"},
        {{"--trickle", "PASS:0.1"}, "PASS"},
        {{"--flood", "GREETING"}, "GREETING"},
        {{"--flood", "CWD"}, "CWD"},
        {{"--cut", "GREETING"}, "GREETING"},
        {{"--endless-list"}, "LIST"},
        {{"--pasv-to", "127.0.0.2"}, "LIST"},
    };
    for (const Hostile& c : cases) {
        Ending tessra;
        Ending curl;
        std::string trapped;
        {
            // Each client gets a server of its own, so the state one leaves behind cannot affect
            // the other, and the log read below holds only libcurl's run.
            test::HostileFtpServer server(c.options);
            if (c.verb == "RETR") Seed(server.Host(), local);
            tessra = ByTessra(server.Host(), c.verb, local);
        }
        {
            test::HostileFtpServer server(c.options);
            if (c.verb == "RETR") Seed(server.Host(), local);
            curl = ByCurl(server.Host(), PathFor(c.verb), c.verb == "STOR");
            for (const std::string& line : server.Log())
                if (line.starts_with("TRAP")) trapped = " (went where PASV pointed)";
        }
        std::string name = c.options.front();
        // A lone option such as --endless-list is both front and back, and would be printed twice
        // without this check.
        if (c.options.size() > 1) name += " " + c.options.back();
        PrintOutcomes(name, tessra, curl, trapped);
    }
    // A data connection that trickles: 4,000 bytes a second of a 1 MB file.
    test::AccountSpec trickling{"u", "p"};
    // The whole file would take 250 s at this rate. In 3 s only about 12,000 bytes arrive, well
    // under the 64 KiB asked for.
    trickling.rateLimit = 4000;
    test::ScriptedFtpServer server({trickling});
    // Copied straight into the home, so that seeding does not go through the slowed connection.
    fs::copy_file(dir / "big.bin", server.Home("u") / "f.ZIB");
    fs::resize_file(server.Home("u") / "f.ZIB", 1'000'000);
    // The two calls are arguments of one call, so either may run first; they do not overlap.
    PrintOutcomes("data at 4,000 bytes/s", ByTessra(server.Host(), "RETR", local),
                  ByCurl(server.Host(), "/f.ZIB", false));
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 256;
    const int files = argc > 2 ? std::stoi(argv[2]) : 500;
    const double delay = (argc > 3 ? std::stod(argv[3]) : 10) / 1000;
    // Must come before the first easy handle is made.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::printf("libcurl %s\n", curl_version());

    // The process id keeps runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("tessra-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    Work work{dir / "big.bin", {}, dir / "out"};
    MakeFile(work.big, mib);
    const std::string block = test::Bytes(kSmallFile);
    for (int i = 0; i < files; ++i) {
        work.small.push_back(dir / ("small-" + std::to_string(i) + ".bin"));
        std::ofstream(work.small.back(), std::ios::binary) << block;
    }
    {
        test::VsftpdServer vsftpd;
        // Counts over the whole log each time; Compare takes the differences. It refers to vsftpd,
        // so it must not outlive this block.
        const LogIns logIns = [&] {
            const auto log = vsftpd.Log();
            return static_cast<int>(
                std::count_if(log.begin(), log.end(), [](const std::string& line) {
                    return line.find("OK LOGIN") != std::string::npos;
                }));
        };
        vsftpd.AddConfig("");  // begins its log of log-ins
        Compare("vsftpd", {vsftpd.Host(), vsftpd.User(), vsftpd.Password()}, work, logIns);
    }
    {
        // Python moves data far slower than vsftpd: a smaller big file.
        Work slow = work;
        // A name of its own, because HostileCases still copies the full big.bin later. With the
        // default 256 MiB this file has 64; a smaller size on the command line is kept.
        slow.big = dir / "big-small.bin";
        MakeFile(slow.big, std::min<int64_t>(mib, 64));
        test::AccountSpec late{"u", "p"};
        late.replyDelay = delay;
        test::ScriptedFtpServer scripted({late});
        char name[80];
        std::snprintf(name, sizeof name, "scripted server, every reply %.0f ms late", delay * 1000);
        // The -1 makes Compare leave out its line on log-ins.
        Compare(name, {scripted.Host(), "u", "p"}, slow, [] { return -1; });
    }
    HostileCases(dir);
    fs::remove_all(dir);
    curl_global_cleanup();
}
