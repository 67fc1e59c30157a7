// The controller against a hostile server: it never goes where the server points, never
// waits or holds more than its caps allow, and never believes a size it cannot have.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "ftp/ftp_controler.h"
#include "ftp/listing.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

namespace tessra {
namespace {

using namespace std::chrono_literals;
using test::HostileFtpServer;
using test::TempDir;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr auto kTimeout = 500ms;
// The steps before the one held up (a TLS handshake among them) run several times slower in a
// sanitizer build.
constexpr auto kMargin = kSanitized ? 1500ms : 400ms;

// A controller for the server with a short time-out; logged in unless told otherwise, under
// TLS when told so (trusting the server's certificate meanwhile).
struct Client {
    explicit Client(const HostileFtpServer& server, bool connect = true, bool tls = false) {
        if (tls) TrustCertificates(server.Certificate().string());
        ftp.Account = test::Account((tls ? "ftpes://" : "") + server.Host(), "u", "p");
        ftp.Timeout = kTimeout;
        if (connect) {
            EXPECT_EQ(ftp.Connect(), 0) << ftp.Status();
        }
    }
    ~Client() { TrustCertificates(""); }
    FTPCONTROLER ftp;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool Logged(const HostileFtpServer& server, const std::string& prefix) {
    const auto log = server.Log();
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

TEST(HostileServer, PassiveDataGoesToTheControlPeerWhateverAddressPasvNames) {
    HostileFtpServer server({"--pasv-to", "127.0.0.2"});
    TempDir local;
    const std::string data = test::Bytes(200'000);
    test::WriteFile(local.Path() / "file", data);
    Client client(server);
    int64_t kept = 0;
    EXPECT_EQ(client.ftp.Upload((local.Path() / "file").string(), 0, -1, "file.ZIB", kept), 0)
        << client.ftp.Status();
    EXPECT_EQ(kept, 200'000);
    std::vector<std::string> lines;
    EXPECT_EQ(client.ftp.GetDirectory(lines), 0) << client.ftp.Status();
    std::ostringstream back;
    EXPECT_EQ(client.ftp.Download(back, "file.ZIB"), 0) << client.ftp.Status();
    EXPECT_TRUE(back.str() == data);
    EXPECT_TRUE(Logged(server, "PASV"));  // EPSV refused
    EXPECT_FALSE(Logged(server, "TRAP")) << "a data connection went to 127.0.0.2";
}

// Each operation ends within the time-out plus a margin, however the server holds it up,
// with a status that says why; under TLS too, where the misbehaviour comes after AUTH TLS.
TEST(HostileServer, EveryStepEndsWithinTheTimeOutWithItsReason) {
    TempDir local;
    test::WriteFile(local.Path() / "file", test::Bytes(1000));
    struct Case {
        std::vector<std::string> options;
        std::string reason;
        bool tls = false;
        std::string orReason = {};  // what stops it first depends on the machine's speed
    };
    const Case cases[] = {
        {{"--silent", "GREETING"}, "Timeout"},
        {{"--silent", "USER"}, "Timeout"},
        {{"--silent", "PASS"}, "Timeout"},
        {{"--silent", "CWD"}, "Timeout"},
        {{"--silent", "EPSV"}, "Timeout"},
        {{"--silent", "LIST"}, "Timeout"},
        {{"--silent", "STOR"}, "Timeout"},
        {{"--silent", "RETR"}, "Timeout"},
        {{"--silent", "SIZE"}, "Timeout"},
        {{"--cut", "GREETING"}, "Timeout"},
        {{"--cut", "PWD"}, "Timeout"},
        {{"--trickle", "GREETING:0.1"}, "Timeout"},
        {{"--trickle", "PASS:0.1"}, "Timeout"},
        {{"--flood", "GREETING"}, "64 KiB"},
        {{"--flood", "CWD"}, "64 KiB"},
        {{"--endless-list"}, "100000개 항목을 넘습니다", false, "Timeout"},
        {{"--trickle", "PASS:0.1"}, "Timeout", true},
        {{"--flood", "PASS"}, "64 KiB", true},
        {{"--trickle", "PWD:0.1"}, "Timeout", true},
        {{"--cut", "PWD"}, "Timeout", true},
        {{"--flood", "CWD"}, "64 KiB", true},
        {{"--silent", "LIST"}, "Timeout", true},
        {{"--endless-list"}, "100000개 항목을 넘습니다", true, "Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options.back() + (c.tls ? " under TLS" : ""));
        HostileFtpServer server(c.options, c.tls ? "127.0.0.1" : "");
        const std::string verb = c.options.back().substr(0, c.options.back().find(':'));
        const bool atLogIn = verb == "GREETING" || verb == "USER" || verb == "PASS";
        Client client(server, !atLogIn, c.tls);
        FTPCONTROLER& ftp = client.ftp;
        const std::map<std::string, std::function<int64_t()>> steps = {
            {"CWD", [&] { return ftp.ChangeDirectory("/x"); }},
            {"PWD",
             [&] {
                 std::string path;
                 return ftp.CurrentDirectory(path);
             }},
            {"STOR",
             [&] {
                 int64_t kept = 0;
                 return ftp.Upload((local.Path() / "file").string(), 0, -1, "f.ZIB", kept);
             }},
            {"RETR",
             [&] {
                 std::ostringstream out;
                 return ftp.Download(out, "f.ZIB");
             }},
            {"SIZE", [&] { return ftp.Size("f.ZIB"); }},
        };
        const auto step = steps.find(verb);
        const auto start = Clock::now();
        const int64_t result = atLogIn               ? ftp.Connect()
                               : step != steps.end() ? step->second()
                                                     : [&] {
                                                           std::vector<std::string> lines;
                                                           return int64_t{ftp.GetDirectory(lines)};
                                                       }();
        EXPECT_LT(Clock::now() - start, kTimeout + kMargin);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(Contains(ftp.Status(), c.reason) ||
                    (!c.orReason.empty() && Contains(ftp.Status(), c.orReason)))
            << ftp.Status();
        EXPECT_FALSE(ftp.IsConnected());
    }
}

// A refused log-in keeps the server's words after the Korean text where there is one, the
// password blanked; a wrong password's text stands alone, as the window looks for it.
// A cancel from another thread ends a listing at once, as it ends a transfer, and what came
// so far is not taken for the folder.
TEST(HostileServer, ACancelledListingEndsAtOnce) {
    HostileFtpServer server({"--endless-list"});
    Client client(server);
    FTPCONTROLER& ftp = client.ftp;
    ftp.Timeout = 20s;
    ftp.AllowListing(100'000'000);  // no cap ends it first
    std::thread canceller([&ftp] {
        std::this_thread::sleep_for(300ms);
        ftp.RequestCancel();
    });
    const auto start = Clock::now();
    std::vector<ListingEntry> entries;
    EXPECT_EQ(ftp.ListEntries(entries), -1);
    canceller.join();
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(ftp.Last().Kind, Fault::Cancelled) << ftp.Status();
    // The controller goes on: the next call logs in again.
    EXPECT_EQ(ftp.Connect(), 0) << ftp.Status();
    std::string path;
    EXPECT_EQ(ftp.CurrentDirectory(path), 0) << ftp.Status();
}

TEST(HostileServer, ARefusedLogInKeepsTheServersWords) {
    const struct {
        std::string reply;
        std::string status;
    } cases[] = {
        {"USER:500 Login incorrect.",
         "ID가 잘못되었습니다 (FTP Exception: Login denied: 500 Login incorrect.)"},
        {"USER:500 Login incorrect: p",
         "ID가 잘못되었습니다 (FTP Exception: Login denied: 500 Login incorrect: ****)"},
        {"PASS:530 Login incorrect.", "Password가 잘못되었습니다"},
        {"PASS:530 Not with p", "Password가 잘못되었습니다"},  // any 530's wording
    };
    for (const auto& c : cases) {
        HostileFtpServer server({"--reply", c.reply});
        Client client(server, false);
        EXPECT_EQ(client.ftp.Connect(), -1);
        EXPECT_EQ(client.ftp.Status(), c.status);
    }
}

// Walks over hostile listings: folders without end, names no path or command may carry,
// sizes no account can hold.
TEST(HostileServer, WalksStopAtTheirCapsAndNeverUseABadName) {
    {
        HostileFtpServer server({"--nested"});
        Client client(server);
        ServerTreeSize size;
        EXPECT_EQ(MeasureServerTree(client.ftp, "/", size), -1);
        EXPECT_TRUE(Contains(client.ftp.Status(), "deeper than 64 levels")) << client.ftp.Status();
        EXPECT_EQ(size.Folders, kWalkDepth + 1);
        EXPECT_EQ(client.ftp.ChangeDirectory("/"), 0) << client.ftp.Status();
        EXPECT_EQ(client.ftp.DeleteTree("d"), -1);
        EXPECT_TRUE(Contains(client.ftp.Status(), "deeper than 64 levels")) << client.ftp.Status();
    }
    {
        HostileFtpServer server({"--bad-names", "--huge-sizes"});
        Client client(server);
        std::vector<std::string> files;
        std::vector<std::string> failed;
        ServerWalk walk;
        walk.File = [&](const std::string&, const ListingEntry& file) {
            client.ftp.Size(file.Name);
            client.ftp.DeleteFile(file.Name);
            files.push_back(file.Name);
            return WalkStep::Go;
        };
        walk.Failed = [&](const std::string& path, const std::string&) { failed.push_back(path); };
        EXPECT_EQ(WalkServerTree(client.ftp, "/", walk), 0) << client.ftp.Status();
        // The name with a line feed reaches the client as two lines, "...lf" and "name".
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"huge0", "huge1", "huge2", "lf", "name"}));
        EXPECT_EQ(failed.size(), 5u);  // "a/b", "a\b", NUL, CR, 256 bytes
        for (const std::string& line : server.Log())
            for (const char* part : {"a/b", "a\\b", "nul", "cr", "xxxxxxxx"})
                EXPECT_FALSE(Contains(line, part)) << line;

        ServerTreeSize size;
        EXPECT_EQ(MeasureServerTree(client.ftp, "/", size), 0) << client.ftp.Status();
        EXPECT_EQ(size.Bytes, std::numeric_limits<int64_t>::max());
    }
}

TEST(HostileServer, AKeptSizeAboveWhatWasSentFailsTheUpload) {
    HostileFtpServer server({"--size-claim", "5000"});
    TempDir local;
    test::WriteFile(local.Path() / "file", test::Bytes(3000));
    Client client(server);
    int64_t kept = 0;
    EXPECT_EQ(client.ftp.Upload((local.Path() / "file").string(), 0, 1000, "f.ZIB", kept), -1);
    EXPECT_EQ(kept, -1);
    EXPECT_EQ(client.ftp.Status(),
              "Upload Error :  the server claims to keep 5000 bytes of the 1000 sent");
    EXPECT_EQ(client.ftp.Last().Kind, Fault::Untrusted);
}

int64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// Floods of reply lines, an endless listing and folders without end, one after the other:
// the process stays small.
TEST(HostileServer, PeakMemoryStaysUnder64MiB) {
    // Shadow memory and quarantines would count in the RSS.
    if (kSanitized) GTEST_SKIP() << "the peak is measured without sanitizers";
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--flood", "GREETING"},
                                                    {"--flood", "PASS"},
                                                    {"--endless-list"},
                                                    {"--nested"}}) {
        HostileFtpServer server(options);
        Client client(server, false);
        if (client.ftp.Connect() != 0) continue;
        ServerTreeSize size;
        EXPECT_EQ(MeasureServerTree(client.ftp, "/", size), -1);
    }
    const int64_t peak = PeakResidentBytes();
    std::cout << "peak RSS: " << peak / 1024 << " KiB\n";
    EXPECT_LT(peak, 64 << 20);
}

}  // namespace
}  // namespace tessra
