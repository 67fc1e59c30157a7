// The test FTP servers serve what the other tests rely on, seen through Poco's FTP client.
#include <Poco/Exception.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "support/ftp_servers.h"

namespace tessra::test {
namespace {

namespace fs = std::filesystem;
using Poco::Net::FTPClientSession;

// Callers fill it by position as {port, user, password}; the two strings would swap without a
// compile error if the fields changed places.
struct Login {
    int port;
    std::string user;
    std::string password;
};

// Gives back a session that is already logged in, since a refused log-in throws out of here. The
// mode is set before any transfer because each data connection is opened by it; without the
// argument the session is active, the opposite of Poco's own default.
std::unique_ptr<FTPClientSession> Connect(const Login& login, bool passive = false) {
    auto session = std::make_unique<FTPClientSession>();
    session->open("127.0.0.1", static_cast<Poco::UInt16>(login.port));
    session->setPassive(passive);
    session->login(login.user, login.password);
    return session;
}

// The final reply code of an upload: 226, or the refusal the server gave.
int Upload(FTPClientSession& session, const std::string& name, const std::string& data) {
    // A STOR refused before any data throws here, outside the try, and fails the test; just the
    // reply that follows the data becomes a return value.
    std::ostream& out = session.beginUpload(name);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A connection cut midway merely sets the stream's error bits, so control still reaches
    // endUpload, which fetches the server's verdict. The quota and cut tests rely on this.
    out.flush();
    try {
        session.endUpload();
        // endUpload returns nothing and throws on a failure reply, so 226 stands here for any
        // positive completion.
        return 226;
    } catch (const Poco::Net::FTPException& e) {
        return e.code();
    }
}

// Holds whatever arrived, even when the transfer was cut, next to the code that ended it.
struct Download {
    std::string data;
    int reply;
};

// Reads the data connection to its end first and asks for the final reply after that, so a failed
// transfer still yields its partial bytes. As in Upload, 226 means that no failure was reported.
Download DownloadFile(FTPClientSession& session, const std::string& name) {
    std::istream& in = session.beginDownload(name);
    // The stream buffer iterator takes raw bytes; formatted reading with >> would skip whitespace
    // and damage binary data.
    Download result{std::string(std::istreambuf_iterator<char>(in), {}), 226};
    try {
        session.endDownload();
    } catch (const Poco::Net::FTPException& e) {
        result.reply = e.code();
    }
    return result;
}

// Lists the session's current folder; the true asks for LIST with its full lines instead of the
// bare names of NLST. Unlike DownloadFile it lets a failing final reply throw.
std::vector<std::string> ListLines(FTPClientSession& session) {
    std::istream& in = session.beginList("", true);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // getline stops at the line feed and leaves the carriage return of a CRLF ending, which
        // would break the callers' ends_with and regex_match checks.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    session.endList();
    return lines;
}

// sendCommand hands back a refusal as ordinary text rather than throwing, so callers can compare
// both "213 5" and a 550.
std::string SizeReply(FTPClientSession& session, const std::string& name) {
    std::string reply;
    session.sendCommand("SIZE", name, reply);
    return reply;
}

// Puts a file straight into a server's home without FTP. The temporary stream closes at the end of
// its statement, so the data is written out before a test connects or asks for it.
void WriteLocal(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A repeatable pattern: 0, 7, 14 and so on, wrapping at index 36, where 252 % 251 gives 1. It
// repeats every 251 bytes, so a lost 4096-byte block shifts what follows by 80 places and shows
// up. It also contains NUL, CR and LF, which a text-mode transfer could alter.
std::string Bytes(size_t count) {
    std::string data(count, '\0');
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<char>(i * 7 % 251);
    return data;
}

// These bytes are not valid UTF-8, so the name survives only if client and server pass it on
// unconverted. The dot ends the last hex escape.
const std::string kCp949Name = "\xc7\xd1\xb1\xdb.txt";

// Upload, SIZE, LIST and download of a plain and a raw CP949 name.
void ExpectRoundTrip(const Login& login, const fs::path& home, bool passive) {
    auto session = Connect(login, passive);
    const std::string data = Bytes(300'000);
    for (const std::string& name : {std::string("plain.bin"), kCp949Name}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Upload(*session, name, data), 226);
        EXPECT_TRUE(fs::exists(home / name));
        EXPECT_EQ(SizeReply(*session, name), "213 300000");
        const auto lines = ListLines(*session);
        // The spaces around the size make it match as a whole field, not as part of a longer
        // number.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("-rw") && line.find(" 300000 ") != std::string::npos &&
                   line.ends_with(" " + name);
        })) << ::testing::PrintToString(lines);
        const Download back = DownloadFile(*session, name);
        EXPECT_EQ(back.reply, 226);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 300,000 binary bytes.
        EXPECT_TRUE(back.data == data);
    }
}

TEST(ScriptedFtpServerTest, RoundTripsFilesInActiveAndPassiveMode) {
    ScriptedFtpServer server({AccountSpec{.user = "alice", .password = "secret"}});
    // Both modes share one server and home, so the passive round uploads over the files of the
    // active one.
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ExpectRoundTrip({server.Port(), "alice", "secret"}, server.Home("alice"), passive);
    }
    EXPECT_EQ(server.Host(), "127.0.0.1:" + std::to_string(server.Port()));
}

// Holds a real daemon to the same round trip as the scripted server, with the credentials the
// fixture reports.
TEST(VsftpdServerTest, RoundTripsFilesInActiveAndPassiveMode) {
    VsftpdServer server;
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ExpectRoundTrip({server.Port(), server.User(), server.Password()}, server.Home(), passive);
    }
}

TEST(ScriptedFtpServerTest, QuotaCountsEverythingUnderHomeAndEndsWith552) {
    // The 200,000-byte rows fill the quota exactly and must pass, which pins the limit as
    // inclusive. At 1,000,000 bytes both enforcing modes answer 552, but one keeps the first
    // 200,000 and the other leaves no file, hence 550 for SIZE. The None row shows that a quota
    // without a mode has no effect.
    struct Case {
        QuotaMode mode;
        size_t upload;
        int reply;
        std::string sizeReply;  // what the server kept
    };
    // 100 000 bytes already stored in a subfolder leave 200 000 of the 300 000 quota.
    const Case cases[] = {
        {QuotaMode::None, 1'000'000, 226, "213 1000000"},
        {QuotaMode::KeepWhatFits, 200'000, 226, "213 200000"},
        {QuotaMode::KeepWhatFits, 1'000'000, 552, "213 200000"},
        {QuotaMode::DeleteOverQuota, 200'000, 226, "213 200000"},
        {QuotaMode::DeleteOverQuota, 1'000'000, 552, "550"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << static_cast<int>(c.mode) << ", " << c.upload << " bytes");
        // A new server for each case, so that files kept by one do not use up the quota of the
        // next.
        ScriptedFtpServer server(
            {AccountSpec{.user = "u", .password = "p", .quota = 300'000, .mode = c.mode}});
        // Written behind the server's back, so the quota has to count what is on disk, not just
        // what sessions uploaded.
        WriteLocal(server.Home("u") / "sub" / "old.bin", Bytes(100'000));
        auto session = Connect({server.Port(), "u", "p"});
        EXPECT_EQ(Upload(*session, "new.bin", Bytes(c.upload)), c.reply);
        EXPECT_TRUE(SizeReply(*session, "new.bin").starts_with(c.sizeReply));
    }
}

TEST(ScriptedFtpServerTest, RefusesSizeOnlyForTheAccountAskedTo) {
    // The accounts differ only in refuseSize and hold the same file, so a different answer can
    // come only from that option.
    ScriptedFtpServer server({AccountSpec{.user = "refuses", .password = "p", .refuseSize = true},
                              {.user = "answers", .password = "p"}});
    for (const std::string user : {"refuses", "answers"})
        WriteLocal(server.Home(user) / "f.bin", "12345");
    auto refusing = Connect({server.Port(), "refuses", "p"});
    auto answering = Connect({server.Port(), "answers", "p"});
    EXPECT_TRUE(SizeReply(*refusing, "f.bin").starts_with("550"));
    EXPECT_EQ(SizeReply(*answering, "f.bin"), "213 5");
}

TEST(ScriptedFtpServerTest, ListsInDosStyle) {
    ScriptedFtpServer server({AccountSpec{.user = "dos", .password = "p", .dosListing = true}});
    WriteLocal(server.Home("dos") / "report.txt", Bytes(123'456));
    fs::create_directory(server.Home("dos") / "old");
    auto session = Connect({server.Port(), "dos", "p"});
    const auto lines = ListLines(*session);
    ASSERT_EQ(lines.size(), 2u);
    const std::string stamp = R"(\d\d-\d\d-\d\d  \d\d:\d\d[AP]M)";
    // The folder was made after the file yet is expected first. regex_match covers the whole line,
    // so stray text at either end fails too.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + " +<DIR> +old"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + " +123456 report\\.txt")))
        << lines[1];
}

TEST(ScriptedFtpServerTest, CutsDataConnectionsAfterTheGivenBytes) {
    ScriptedFtpServer server(
        {AccountSpec{.user = "cut", .password = "p", .dropAfterBytes = 100'000}});
    WriteLocal(server.Home("cut") / "big.bin", Bytes(1'000'000));
    auto session = Connect({server.Port(), "cut", "p"});

    const Download download = DownloadFile(*session, "big.bin");
    EXPECT_EQ(download.data.size(), 100'000u);
    EXPECT_EQ(download.reply, 426);

    // Runs on the session whose download was just cut, so the control connection must outlive a
    // dropped data connection.
    EXPECT_EQ(Upload(*session, "up.bin", Bytes(1'000'000)), 426);
    EXPECT_EQ(SizeReply(*session, "up.bin"), "213 100000");

    // The session has moved well over 100,000 bytes by now; this passes only if the count starts
    // afresh for each transfer.
    EXPECT_EQ(Upload(*session, "small.bin", Bytes(1'000)), 226);  // below the cut: whole
}

TEST(ScriptedFtpServerTest, SlowRepliesStallOnlyTheirOwnSession) {
    ScriptedFtpServer server({AccountSpec{.user = "slow", .password = "p", .replyDelay = 0.5},
                              {.user = "fast", .password = "p"}});
    auto fast = Connect({server.Port(), "fast", "p"});
    auto slow = Connect({server.Port(), "slow", "p"});
    // Set after the log-in, whose own delayed replies would overrun it. The second argument is in
    // microseconds, so this is 100 ms against a reply delay of 500 ms.
    slow->setTimeout(Poco::Timespan(0, 100'000));
    EXPECT_THROW(slow->getWorkingDirectory(), Poco::TimeoutException);

    // The slow session's thread sleeps for another 400 ms or so.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fast->getWorkingDirectory(), "/");
    // If the sleeping session blocked the others, this reply would take about 400 ms; the 300 ms
    // bound tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(ScriptedFtpServerTest, RefusesWrongPasswordAtOnceWithTheGivenReply) {
    ScriptedFtpServer server(
        {AccountSpec{.user = "u", .password = "p", .loginFailureReply = "Login incorrect."}});
    FTPClientSession session;
    session.open("127.0.0.1", static_cast<Poco::UInt16>(server.Port()));
    const auto start = std::chrono::steady_clock::now();
    try {
        session.login("u", "wrong");
        ADD_FAILURE() << "login with a wrong password succeeded";
    } catch (const Poco::Net::FTPException& e) {
        EXPECT_EQ(e.code(), 530);
        // The option supplies just the words; the text also pins the 530 before them and the
        // prefixes Poco adds, in full.
        EXPECT_EQ(e.displayText(), "FTP Exception: Login denied: 530 Login incorrect.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(ScriptedFtpServerTest, RefusesCwdIntoFoldersOfTheGivenNamesButListsThem) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p", .refuseCwd = {"locked"}}});
    for (const char* folder : {"locked/inner", "open/locked"})
        fs::create_directories(server.Home("u") / folder);
    auto session = Connect({server.Port(), "u", "p"});
    struct Case {
        std::string path;
        bool refused;
        std::string cwdAfter;
    };
    // Each step starts where the one before left; only the target's own name counts.
    const Case cases[] = {
        {"/locked", true, "/"},
        {"open", false, "/open"},
        {"locked", true, "/open"},
        {"/open/../locked", true, "/open"},
        {"/locked/inner", false, "/locked/inner"},
        {"..", true, "/locked/inner"},
        {"/", false, "/"},
    };
    // "/locked/inner" passes through a refused name but ends in an allowed one, while ".." from
    // there resolves to "/locked" and is refused. The folder is checked after refusals too, as
    // they must leave it unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            session->setWorkingDirectory(c.path);
            EXPECT_FALSE(c.refused);
        } catch (const Poco::Net::FTPException& e) {
            EXPECT_TRUE(c.refused) << e.displayText();
            EXPECT_EQ(e.code(), 550);
        }
        EXPECT_EQ(session->getWorkingDirectory(), c.cwdAfter);
    }
    // The last case went back to "/", so this lists the root, where "locked" must still appear.
    const auto lines = ListLines(*session);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("d") && line.ends_with(" locked");
    })) << ::testing::PrintToString(lines);
}

TEST(ScriptedFtpServerTest, StartsSessionsInTheLoginFolderBelowTheHome) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p", .loginFolder = "sub/dir"}});
    // Checked before any log-in: the server itself has to create the folder.
    EXPECT_TRUE(fs::is_directory(server.Home("u") / "sub" / "dir"));
    auto session = Connect({server.Port(), "u", "p"});
    EXPECT_EQ(session->getWorkingDirectory(), "/sub/dir");
    EXPECT_EQ(Upload(*session, "here.txt", "data"), 226);
    EXPECT_TRUE(fs::exists(server.Home("u") / "sub" / "dir" / "here.txt"));

    session->setWorkingDirectory("/");
    const auto lines = ListLines(*session);
    // Leaving the login folder upwards is allowed, and the root holds only "sub", so the upload
    // did not land there.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("d") && lines[0].ends_with(" sub")) << lines[0];
}

TEST(ScriptedFtpServerTest, ListsDotEntriesFirstInUnixAndDosStyle) {
    const std::string stamp = R"(\d\d-\d\d-\d\d  \d\d:\d\d[AP]M)";
    for (const bool dos : {false, true}) {
        SCOPED_TRACE(dos ? "DOS" : "Unix");
        ScriptedFtpServer server(
            {AccountSpec{.user = "u", .password = "p", .dosListing = dos, .listDots = true}});
        // "-a" sorts before ".", so the dot entries are first on purpose, not by sorting.
        for (const char* name : {"-a", "b.txt"}) WriteLocal(server.Home("u") / name, "x");
        auto session = Connect({server.Port(), "u", "p"});
        const auto lines = ListLines(*session);
        ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
        // The greedy part ends in a space and the match spans the line, so what follows must be
        // the entire name: "." on the first line, ".." on the second.
        const std::string folder = dos ? stamp + " +<DIR> +" : "d[rwx-]{9} .* ";
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(folder + "\\."))) << lines[0];
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(folder + "\\.\\."))) << lines[1];
        EXPECT_TRUE(lines[2].ends_with(" -a")) << lines[2];
        EXPECT_TRUE(lines[3].ends_with(" b.txt")) << lines[3];
    }
}

TEST(ScriptedFtpServerTest, HangsUpOnSessionsIdleForTheGivenTime) {
    using namespace std::chrono_literals;
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p", .idleTimeout = 0.8}});
    auto session = Connect({server.Port(), "u", "p"});
    // A transfer restarts the timer; commands closer together than the time-out keep the
    // session, though they span longer than it.
    ListLines(*session);
    std::string reply;
    // Four gaps of 300 ms add up to 1.2 s, beyond the 0.8 s limit, though each gap is below it.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(session->sendCommand("NOOP", reply), 200) << reply;
    }

    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(session->sendCommand("NOOP", reply), 421) << reply;
    try {
        // A closed connection either yields no status line, which reads as 0, or throws; both
        // pass, while another numbered reply fails.
        EXPECT_EQ(session->sendCommand("NOOP", reply), 0) << reply;
    } catch (const Poco::IOException&) {
        // closed: what a real lost connection does too
    }
    // Hanging up on one session must leave the server ready for new ones.
    EXPECT_EQ(Connect({server.Port(), "u", "p"})->getWorkingDirectory(), "/");
}

TEST(ScriptedFtpServerTest, ThrowsWhenTheServerDiesAtStart) {
    // A home path with a NUL byte makes the server exit before it listens.
    EXPECT_THROW(
        ScriptedFtpServer({AccountSpec{.user = std::string("bad\0name", 8), .password = "p"}}),
        std::runtime_error);
}

}  // namespace
}  // namespace tessra::test
