// The FTP controller against real servers on loopback: the scripted pyftpdlib server and vsftpd.
#include "ftp/ftp_controler.h"

#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "ftp/ftp_session.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AccountSpec;
using test::Bytes;
using test::QuotaMode;
using test::ReadFile;
using test::ScriptedFtpServer;
using test::TempDir;
using test::WriteFile;

// The text Status() is expected to hold after success. Tests also assign it before a call, so that
// a failure text found afterwards must come from that call.
const std::string kOk = "정상";
const std::string kNotConnected = "서버에 연결되어있지 않습니다.";

// Remembers what the controller told of its transfers.
class RecordingProgress : public TransferProgress {
  public:
    void WorkBegin() override { ++begun; }
    // The count is a running total for the transfer and not an increment, so it replaces the
    // previous one: after a piece of 200'000 bytes the tests expect last to be 200'000. The hook
    // runs inside this call, so a hook that sleeps holds up whoever reports the progress.
    void Work(int64_t count) override {
        last = count;
        // The hook is optional, and calling an empty std::function would throw
        // std::bad_function_call.
        if (OnWork) OnWork();
    }
    void WorkEnd() override { ++ended; }

    int begun = 0;
    int ended = 0;
    // -1 tells "Work was never called" from a reported count of zero.
    int64_t last = -1;
    std::function<void()> OnWork;
};

// A controller logged in to the account, with a short time-out.
struct Connected {
    // Account and Timeout must be set before Connect, which uses them. A failed log-in is reported
    // with EXPECT because GoogleTest's fatal assertions cannot be used in a constructor; the test
    // body therefore still runs, on a controller that is not connected.
    Connected(const std::string& host, const std::string& user, const std::string& password)
        : account(test::Account(host, user, password)) {
        ftp.Account = account;
        ftp.Timeout = 3s;
        EXPECT_EQ(ftp.Connect(), 0) << ftp.Status();
    }
    // The account the connection started with, so that a test can go back to it after giving the
    // controller another one.
    ZIB account;
    FTPCONTROLER ftp;
};

// The names listed, without "." and ".." (vsftpd lists them for LIST -a).
std::vector<std::string> Names(FTPCONTROLER& ftp) {
    std::vector<std::string> lines;
    EXPECT_EQ(ftp.GetDirectory(lines), 0) << ftp.Status();
    // IsDirectory cuts each line down to the bare name in place, which is why the loop takes
    // references. The filter below compares whole names, so it has to come after this step; before
    // it, the lines still carry rights, sizes and dates. IsDirectory gives -1 without a
    // connection, hence the check for 0 or more.
    for (std::string& line : lines) EXPECT_GE(ftp.IsDirectory(line), 0);
    std::erase_if(lines, [](const std::string& name) { return name == "." || name == ".."; });
    // Servers list in an order of their own, so the names are sorted to be comparable with a fixed
    // list.
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(IsDirectoryLine, CutsUnixAndDosLinesDownToTheName) {
    struct Case {
        std::string line;
        int folder;
        std::string name;
    };
    // Names may hold blanks, so the name is what follows a fixed number of fields and not the last
    // word. A Unix line has eight fields before it (rights, links, owner, group, size, month, day,
    // year or time), which leaves "my docs" whole; a DOS line has three (date, time, and a size or
    // <DIR>).
    const Case cases[] = {
        {"drwxr-xr-x   2 ftp ftp 4096 Mar 3 2002 my docs", 1, "my docs"},
        {"03-03-02  10:30AM            123456 report.txt", 0, "report.txt"},
        {"03-03-02  10:30AM       <DIR>          old", 1, "old"},
        {"-rw-r--r--   1 ftp ftp 77 Mar 3 2002 a b.txt", 0, "a b.txt"},
        // vsftpd lists numeric owners
        {"-rw-r--r--    1 1001     1001      4194427 Dec 15 06:20 big.bin", 0, "big.bin"},
        {"drwxr-xr-x    2 1001     1001         4096 Dec 15 06:20 sub dir", 1, "sub dir"},
    };
    for (const Case& c : cases) {
        // IsDirectoryLine overwrites its argument with the name, so it gets a copy and the full
        // line stays available for the failure messages.
        std::string line = c.line;
        EXPECT_EQ(IsDirectoryLine(line), c.folder) << c.line;
        EXPECT_EQ(line, c.name) << c.line;
    }
}

TEST(ParseListingLine, KeepsTheFieldsOfAUnixLineWithTheirBlanks) {
    const ListingEntry entry =
        ParseListingLine("drwxr-xr-x   2 ftp   users  4096 Jan 5 10:30 docs");
    EXPECT_EQ(entry.Name, "docs");
    EXPECT_TRUE(entry.IsFolder);
    // Rights, Owner and Group each end in exactly one blank, however wide the padding in the line:
    // "ftp   users  4096" gives "ftp " and "users ". Name has no such blank.
    EXPECT_EQ(entry.Rights, "drwxr-xr-x ");
    EXPECT_EQ(entry.Owner, "ftp ");
    EXPECT_EQ(entry.Group, "users ");
    EXPECT_EQ(entry.Bytes, 4096);
}

TEST(SplitHost, TakesAPortAfterTheNameOrTheBracketedAddressAndTlsFromTheScheme) {
    struct Case {
        std::string host;
        std::string name;
        uint16_t port;
        bool secure;
    };
    // A colon is a port separator only after a plain name or a closing bracket, so the bare "::1"
    // is taken whole as an address with port 21. The ftpes scheme sets Secure but leaves the
    // default port at 21; 990 is used only where it is written out.
    const Case cases[] = {
        {"ftp.example.org", "ftp.example.org", 21, false},
        {"127.0.0.1:2121", "127.0.0.1", 2121, false},
        {"[::1]:2121", "::1", 2121, false},
        {"[::1]", "::1", 21, false},
        {"::1", "::1", 21, false},
        {"ftpes://ftp.example.org", "ftp.example.org", 21, true},
        {"ftpes://127.0.0.1:2121", "127.0.0.1", 2121, true},
        {"ftpes://[::1]:990", "::1", 990, true},
    };
    for (const Case& c : cases) {
        HostAndPort split = SplitHost(c.host);
        EXPECT_EQ(split.Host, c.name) << c.host;
        EXPECT_EQ(split.Port, c.port) << c.host;
        EXPECT_EQ(split.Secure, c.secure) << c.host;
    }
    // A port must be a number from 1 to 65535. 65536 is the first value that no longer fits
    // uint16_t and would wrap to 0 if it were merely cast. Text after the closing bracket and a
    // bracket left open are refused as well, and the scheme does not loosen the check on the port.
    for (const std::string bad :
         {"host:0", "host:65536", "host:x", "[::1]x", "[::1", "ftpes://host:0"})
        EXPECT_THROW(SplitHost(bad), Poco::Net::InvalidAddressException) << bad;
}

TEST(FtpControler, LogInOutcomesLeaveTheirStatusTexts) {
    ScriptedFtpServer server({AccountSpec{
        .user = "alice", .password = "secret", .loginFailureReply = "Login incorrect."}});
    // A port that nothing listens on, so the connection attempt is refused by the system before
    // any FTP is spoken.
    const std::string refused = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    struct Case {
        std::string host;
        std::string user;
        std::string password;
        int result;
        std::string status;  // a prefix of the status
    };
    const Case cases[] = {
        {server.Host(), "alice", "secret", 0, kOk},
        {server.Host(), "alice", "wrong", -1, "Password가 잘못되었습니다"},
        {server.Host(), "nobody", "secret", -1, "Password가 잘못되었습니다"},
        {"no-such-host.invalid", "alice", "secret", -1, "서버에 접속할수 없습니다"},
        {refused, "alice", "secret", -1, "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.user + "/" + c.password);
        ZIB account = test::Account(c.host, c.user, c.password);
        // Each case needs a controller of its own. Connect keeps a live connection of the same
        // host and user without looking at the password, so with a shared controller the second
        // case, alice with a wrong password, would return 0 on the connection left by the first.
        FTPCONTROLER ftp;
        ftp.Account = account;
        EXPECT_EQ(ftp.Connect(), c.result);
        EXPECT_TRUE(ftp.Status().starts_with(c.status)) << ftp.Status();
        EXPECT_EQ(ftp.IsConnected(), c.result == 0);
    }
}

// Real servers' refusals of a log-in: only a refused password reads "Password가 잘못되었습니다";
// a demand for TLS keeps the server's words, and so does a connection limit, which is one
// connection too many whether it comes at the greeting (421) or after the password (530).
TEST(FtpControler, RealServersRefusalsOfALogInKeepTheirKinds) {
    test::VsftpdServer tls("127.0.0.1");
    test::VsftpdServer vsftpd;
    // Each of the three limited servers allows one connection per client address, so a single
    // logged-in controller is enough to make the next one exceed the limit.
    vsftpd.AddConfig("max_per_ip=1\n");
    test::PureFtpdServer pureFtpd({"-C", "1"});
    test::ProftpdServer proftpd("MaxClientsPerHost 1\n");
    struct Case {
        std::string host;
        std::string user;
        std::string password;
        bool besideAnother;  // while another connection of the address is logged in
        Fault kind;
        std::string words;  // in the status; none for the Korean text alone
    };
    const Case cases[] = {
        {proftpd.Host(), proftpd.User(), "wrong", false, Fault::LoginRefused, ""},
        {tls.Host(), tls.User(), tls.Password(), false, Fault::Refused,
         "530 Non-anonymous sessions must use encryption."},
        {vsftpd.Host(), vsftpd.User(), vsftpd.Password(), true, Fault::TooManyConnections,
         "421 There are too many connections from your internet address."},
        {pureFtpd.Host(), pureFtpd.User(), pureFtpd.Password(), true, Fault::TooManyConnections,
         "421 Too many connections (1) from this IP"},
        {proftpd.Host(), proftpd.User(), proftpd.Password(), true, Fault::TooManyConnections,
         "530 Sorry, the maximum number of clients (1) from your host are already connected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.words);
        // This controller lives until the end of the loop body. When the case asks for it, it
        // holds the server's only place while the second controller tries to log in; otherwise it
        // never connects and merely carries the account.
        FTPCONTROLER first;
        first.Account = test::Account(c.host, c.user, c.password);
        if (c.besideAnother) {
            // Fatal, because without this first connection the limit is not reached and the checks
            // below would test something else.
            ASSERT_EQ(first.Connect(), 0) << first.Status();
        }
        FTPCONTROLER ftp;
        ftp.Account = first.Account;
        EXPECT_EQ(ftp.Connect(), -1);
        EXPECT_EQ(ftp.Last().Kind, c.kind);
        if (c.words.empty()) {
            EXPECT_EQ(ftp.Status(), "Password가 잘못되었습니다");
        } else {
            // Both conditions matter: the server's own words must be present, and the
            // wrong-password text must be absent. The reply code alone cannot decide this, since
            // 530 also introduces the demand for encryption and ProFTPD's client limit.
            EXPECT_NE(ftp.Status().find(c.words), std::string::npos) << ftp.Status();
            EXPECT_EQ(ftp.Status().find("Password"), std::string::npos) << ftp.Status();
        }
    }
}

TEST(FtpControler, ConnectKeepsTheConnectionOfTheSameHostAndUser) {
    ScriptedFtpServer server({AccountSpec{.user = "alice", .password = "secret"},
                              AccountSpec{.user = "bob", .password = "pw"}});
    Connected alice(server.Host(), "alice", "secret");
    // The leading blank is part of the value.
    EXPECT_EQ(alice.ftp.SystemDescription, " UNIX Type: L8");

    alice.ftp.Account.Password = "changed";  // a new log-in would fail now
    EXPECT_EQ(alice.ftp.Connect(), 0) << alice.ftp.Status();
    EXPECT_TRUE(alice.ftp.IsConnected());

    // Logging in as bob replaces alice's connection. This is what makes the last step meaningful:
    // going back to alice can no longer reuse anything, so her changed password is really sent and
    // refused.
    ZIB bob = test::Account(server.Host(), "bob", "pw");
    alice.ftp.Account = bob;
    EXPECT_EQ(alice.ftp.Connect(), 0) << alice.ftp.Status();

    alice.ftp.Account = alice.account;  // another user: logs in anew
    alice.ftp.Account.Password = "changed";
    EXPECT_EQ(alice.ftp.Connect(), -1);
    // The failed log-in leaves the controller without any connection; it does not fall back to
    // bob's, which was live just before.
    EXPECT_FALSE(alice.ftp.IsConnected());
}

TEST(FtpControler, OperationsWithoutConnectionFailWithTheirTexts) {
    TempDir local;
    FTPCONTROLER ftp;
    std::string line = "drwxr-xr-x   2 ftp ftp 4096 Mar 3 2002 docs";
    // Even this purely textual operation demands a connection, unlike the free function
    // IsDirectoryLine, and its failure text starts with its own name where the operations below
    // share one text.
    EXPECT_EQ(ftp.IsDirectory(line), -1);
    EXPECT_EQ(ftp.Status(), "IsDirectory - 서버에 연결되어있지 않습니다.");

    std::vector<std::string> lines;
    std::string path;
    std::ostringstream out;
    // Wrapping each call in a function that returns int64_t lets operations with different
    // arguments and result types share one table. DisConnect belongs here too: disconnecting
    // without a connection is a failure and not a silent success.
    const std::map<std::string, std::function<int64_t()>> operations = {
        {"DisConnect", [&] { return ftp.DisConnect(); }},
        {"ChangeDirectory", [&] { return ftp.ChangeDirectory("/"); }},
        {"ChangeToParentDirectory", [&] { return ftp.ChangeToParentDirectory(); }},
        {"CurrentDirectory", [&] { return ftp.CurrentDirectory(path); }},
        {"GetDirectory", [&] { return ftp.GetDirectory(lines); }},
        {"Size", [&] { return ftp.Size("f"); }},
        {"DeleteFile", [&] { return ftp.DeleteFile("f"); }},
        {"RemoveDirectory", [&] { return ftp.RemoveDirectory("d"); }},
        {"DeleteTree", [&] { return ftp.DeleteTree("d"); }},
        {"Rename", [&] { return ftp.Rename("a", "b"); }},
        {"MakeDirectory", [&] { return ftp.MakeDirectory("d"); }},
        {"Upload",
         [&] {
             int64_t kept = 0;
             return ftp.Upload("/etc/hostname", 0, -1, "f", kept);
         }},
        {"Download", [&] { return ftp.Download(out, "f"); }},
        {"DownloadFile", [&] { return ftp.DownloadFile((local.Path() / "f").string(), "f"); }},
    };
    for (const auto& [name, operation] : operations) {
        // Without this reset, the text left by the previous operation would satisfy the check even
        // if the current one set none.
        ftp.Status() = kOk;
        EXPECT_EQ(operation(), -1) << name;
        EXPECT_EQ(ftp.Status(), kNotConnected) << name;
    }
    // DownloadFile has to find out that there is no connection before it creates the local file,
    // or an empty file would stay behind.
    EXPECT_FALSE(fs::exists(local.Path() / "f"));
}

TEST(FtpControler, RefusesNamesWithLineBreaksBeforeSendingAnything) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    WriteFile(server.Home("u") / "victim", "keep me");
    Connected c(server.Host(), "u", "p");
    // A line break ends an FTP command, so if this name were sent as it stands, the server would
    // read "DELE victim" as a second command of its own.
    const std::string sneaky = "x\r\nDELE victim";
    std::ostringstream out;
    // Rename gets the bad name in second place, with a valid existing file first, so both names
    // have to be checked before the rename starts.
    const std::map<std::string, std::function<int64_t()>> operations = {
        {"ChangeDirectory", [&] { return c.ftp.ChangeDirectory(sneaky); }},
        {"Size", [&] { return c.ftp.Size(sneaky); }},
        {"DeleteFile", [&] { return c.ftp.DeleteFile(sneaky); }},
        {"RemoveDirectory", [&] { return c.ftp.RemoveDirectory(sneaky); }},
        {"Rename", [&] { return c.ftp.Rename("victim", sneaky); }},
        {"MakeDirectory", [&] { return c.ftp.MakeDirectory(sneaky); }},
        {"Download", [&] { return c.ftp.Download(out, sneaky); }},
    };
    for (const auto& [name, operation] : operations) {
        EXPECT_EQ(operation(), -1) << name;
        EXPECT_NE(c.ftp.Status().find("줄바꿈"), std::string::npos) << name << ": " << c.ftp.Status();
        // The refusal is made locally and does not cost the connection, so the next operation in
        // the table can use it.
        EXPECT_TRUE(c.ftp.IsConnected()) << name;
    }
    // The file's survival shows that the second half of the name never reached the server as a
    // command.
    EXPECT_EQ(ReadFile(server.Home("u") / "victim"), "keep me");

    // The password travels in a command as well, so Connect applies the same rule to it.
    c.account.Password = "p\r\nDELE victim";
    FTPCONTROLER fresh;
    fresh.Account = c.account;
    EXPECT_EQ(fresh.Connect(), -1);
    EXPECT_NE(fresh.Status().find("줄바꿈"), std::string::npos) << fresh.Status();
}

TEST(ServerTree, MeasuresFromListingsAndSkipsWhatCannotBeEntered) {
    // The accounts vary what a walk has to cope with: "." and ".." among the entries, which must
    // be neither followed nor counted, DOS-style lines, a server that refuses SIZE, and a folder
    // that can be listed by its parent but not entered.
    ScriptedFtpServer server(
        {AccountSpec{.user = "unix", .password = "p", .listDots = true},
         AccountSpec{.user = "dos", .password = "p", .dosListing = true, .listDots = true},
         AccountSpec{.user = "nosize", .password = "p", .refuseSize = true},
         AccountSpec{.user = "locked", .password = "p", .refuseCwd = {"deeper dir"}}});
    struct Case {
        std::string user;
        int64_t bytes;
        int32_t skipped;
    };
    // The tree holds 10 + 20 + 30 = 60 bytes. For "locked" the 30 bytes in "deeper dir" are out of
    // reach, which leaves 10 + 20 = 30 and one skipped folder.
    for (const Case& c :
         {Case{"unix", 60, 0}, Case{"dos", 60, 0}, Case{"nosize", 60, 0}, Case{"locked", 30, 1}}) {
        SCOPED_TRACE(c.user);
        WriteFile(server.Home(c.user) / "a file.txt", Bytes(10));
        WriteFile(server.Home(c.user) / "sub" / "b.txt", Bytes(20));
        WriteFile(server.Home(c.user) / "sub" / "deeper dir" / "c.txt", Bytes(30));
        Connected conn(server.Host(), c.user, "p");
        ServerTreeSize size;
        EXPECT_EQ(MeasureServerTree(conn.ftp, "/", size), 0) << conn.ftp.Status();
        EXPECT_EQ(size.Bytes, c.bytes);
        // Two folders in every case: "deeper dir" is seen in the listing of "sub" and counted even
        // where it cannot be entered.
        EXPECT_EQ(size.Folders, 2);
        EXPECT_EQ(size.Skipped, c.skipped);
        // Zero for "nosize" too, because the sizes are read from the listing lines and SIZE is not
        // needed.
        EXPECT_EQ(size.UnknownSizes, 0);

        // A folder that cannot be entered is reported, never listed as if entered.
        std::vector<std::string> files;
        std::vector<std::string> failed;
        ServerWalk walk;
        walk.File = [&](const std::string& folder, const ListingEntry& file) {
            files.push_back(JoinServerPath(folder, file.Name));
            return WalkStep::Go;
        };
        walk.Failed = [&](const std::string& path, const std::string&) { failed.push_back(path); };
        // A sub-folder that cannot be entered goes to the Failed callback and the walk still
        // returns 0. Only a starting folder that cannot be entered, as with "/absent" below, makes
        // the walk itself return -1.
        EXPECT_EQ(WalkServerTree(conn.ftp, "/sub", walk), 0);
        std::sort(files.begin(), files.end());
        using Paths = std::vector<std::string>;
        const Paths all = {"/sub/b.txt", "/sub/deeper dir/c.txt"};
        EXPECT_EQ(files, c.skipped ? Paths{"/sub/b.txt"} : all);
        EXPECT_EQ(failed, c.skipped ? Paths{"/sub/deeper dir"} : Paths{});
        EXPECT_EQ(WalkServerTree(conn.ftp, "/absent", walk), -1);
        EXPECT_TRUE(conn.ftp.Status().starts_with("ChangeDirectory Error :  ")) << conn.ftp.Status();

        // Whatever cannot be deleted is told, with the server's reason.
        EXPECT_EQ(conn.ftp.ChangeDirectory("/"), 0);
        // "sub" is relative, so the current folder was set to the root first; the walks move
        // around on the same connection. In the locked case the deletion gives -1 and "sub" stays,
        // since a folder that still contains something cannot be removed.
        EXPECT_EQ(conn.ftp.DeleteTree("sub"), c.skipped ? -1 : 0) << conn.ftp.Status();
        if (c.skipped) {
            EXPECT_TRUE(conn.ftp.Status().starts_with(
                            "DeleteDirectory Error :  not everything could be deleted (") &&
                        conn.ftp.Status().ends_with("550 Failed to change directory.)"))
                << conn.ftp.Status();
        }
        EXPECT_EQ(fs::exists(server.Home(c.user) / "sub"), c.skipped != 0);
        EXPECT_TRUE(fs::exists(server.Home(c.user) / "a file.txt"));
    }
}

TEST(FtpControler, AConnectionTheServerDroppedIsMadeAgain) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p", .idleTimeout = 0.5}});
    WriteFile(server.Home("u") / "x.bin", Bytes(5));
    Connected c(server.Host(), "u", "p");
    // Three times the server's idle time-out, so the server has closed the connection by the time
    // Connect is called.
    std::this_thread::sleep_for(1500ms);
    // Host and user are unchanged, so this is the case in which Connect would keep its connection.
    // It has to notice that the connection is dead and log in again; the SIZE that follows proves
    // that the new one works.
    EXPECT_EQ(c.ftp.Connect(), 0) << c.ftp.Status();
    EXPECT_EQ(c.ftp.Size("x.bin"), 5);
}

TEST(FtpControler, UploadStreamsARangeAndSetsThePieceSizeFromTheServer) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    TempDir local;
    const std::string data = Bytes(300'000);
    WriteFile(local.Path() / "movie.avi", data);
    Connected c(server.Host(), "u", "p");
    RecordingProgress progress;
    c.ftp.Progress = &progress;
    bool flaggedWhileSending = true;
    // The flag is only ever and-ed, so one report made while Sending is false spoils it for good.
    // It would also stay true if no progress came at all, which the check of the last count rules
    // out.
    progress.OnWork = [&] { flaggedWhileSending = flaggedWhileSending && c.ftp.Sending; };

    int64_t kept = 0;
    // The numbers are the offset in the local file and the length to send: bytes 1000 up to
    // 200'999 become the piece. Other tests pass -1 as the length to send everything up to the end
    // of the file.
    EXPECT_EQ(
        c.ftp.Upload((local.Path() / "movie.avi").string(), 1000, 200'000, "movie.avi00.ZIB", kept),
        0)
        << c.ftp.Status();

    EXPECT_EQ(ReadFile(server.Home("u") / "movie.avi00.ZIB"), data.substr(1000, 200'000));
    EXPECT_EQ(kept, 200'000);
    EXPECT_TRUE(flaggedWhileSending);
    EXPECT_FALSE(c.ftp.Sending);
    EXPECT_EQ(progress.begun, 1);
    EXPECT_EQ(progress.ended, 1);
    EXPECT_EQ(progress.last, 200'000);
    EXPECT_TRUE(c.ftp.IsConnected());  // the size was asked on the same connection
}

TEST(FtpControler, UploadCutByAQuotaGivesThePieceWhatTheServerKept) {
    struct Case {
        QuotaMode mode;
        int64_t pieceSize;
    };
    // The file has 300'000 bytes and the quota is 100'000. A server that keeps what fits leaves a
    // piece of 100'000 bytes; one that deletes the file leaves nothing, and kept is then -1 and
    // not 0, so that "no file" differs from "an empty file".
    for (const Case& c :
         {Case{QuotaMode::KeepWhatFits, 100'000}, Case{QuotaMode::DeleteOverQuota, -1}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ScriptedFtpServer server(
            {AccountSpec{.user = "u", .password = "p", .quota = 100'000, .mode = c.mode}});
        TempDir local;
        WriteFile(local.Path() / "movie.avi", Bytes(300'000));
        Connected connected(server.Host(), "u", "p");

        int64_t kept = 0;
        EXPECT_EQ(connected.ftp.Upload((local.Path() / "movie.avi").string(), 0, -1,
                                       "movie.avi00.ZIB", kept),
                  -1);

        EXPECT_TRUE(connected.ftp.Status().starts_with("Upload Error :  ")) << connected.ftp.Status();
        EXPECT_NE(connected.ftp.Status().find("552"), std::string::npos) << connected.ftp.Status();
        EXPECT_EQ(kept, c.pieceSize);
        const fs::path onServer = server.Home("u") / "movie.avi00.ZIB";
        // fs::file_size throws for a missing file, so existence is asked first and absence is
        // mapped to the same -1 that Upload gives.
        EXPECT_EQ(fs::exists(onServer) ? static_cast<int64_t>(fs::file_size(onServer)) : -1,
                  c.pieceSize);
    }
}

TEST(FtpControler, DownloadsIntoAStreamOrANewFileButNeverOverAnExistingOne) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    const std::string data = Bytes(200'000);
    WriteFile(server.Home("u") / "piece.ZIB", data);
    TempDir local;
    Connected c(server.Host(), "u", "p");
    RecordingProgress progress;
    c.ftp.Progress = &progress;

    std::stringstream joined;
    // Download must write after what the stream already holds, which lets pieces be joined by
    // downloading them one after another into the same stream.
    joined << "head";
    EXPECT_EQ(c.ftp.Download(joined, "piece.ZIB"), 0) << c.ftp.Status();
    EXPECT_EQ(joined.str(), "head" + data);
    EXPECT_EQ(progress.last, 200'000);
    EXPECT_FALSE(c.ftp.Receiving);

    const fs::path fresh = local.Path() / "fresh.bin";
    EXPECT_EQ(c.ftp.DownloadFile(fresh.string(), "piece.ZIB"), 0) << c.ftp.Status();
    EXPECT_EQ(ReadFile(fresh), data);

    const fs::path existing = local.Path() / "existing.bin";
    WriteFile(existing, "mine");
    // The existing file is refused and left with its contents; DownloadFile neither overwrites it
    // nor appends to it.
    EXPECT_EQ(c.ftp.DownloadFile(existing.string(), "piece.ZIB"), -1);
    EXPECT_TRUE(c.ftp.Status().starts_with("Download Error :  ")) << c.ftp.Status();
    EXPECT_EQ(ReadFile(existing), "mine");

    const fs::path missing = local.Path() / "missing.bin";
    EXPECT_EQ(c.ftp.DownloadFile(missing.string(), "no-such-file"), -1);
    EXPECT_TRUE(c.ftp.Status().starts_with("Download Error :  ")) << c.ftp.Status();
    // A download the server refuses must leave no empty local file behind. The connection survives
    // both kinds of failure.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(c.ftp.IsConnected());
}

// Runs the transfer, cancels it from another thread once data flows, and returns how long
// the transfer took to give up after the cancel.
std::chrono::steady_clock::duration CancelOnceFlowing(FTPCONTROLER& ftp,
                                                      const std::function<void()>& transfer) {
    std::promise<void> flowing;
    bool signalled = false;
    RecordingProgress progress;
    progress.OnWork = [&] {
        // A promise can be fulfilled only once and a second set_value would throw, while Work is
        // called many times; the flag lets just the first report through.
        if (!signalled) flowing.set_value();
        signalled = true;
        std::this_thread::sleep_for(20ms);  // slow enough to be caught in the middle
    };
    ftp.Progress = &progress;
    std::chrono::steady_clock::time_point cancelledAt;
    // The thread waits for the first report before cancelling, so the cancel arrives during the
    // transfer and not before it has begun.
    std::thread canceller([&] {
        flowing.get_future().wait();
        cancelledAt = std::chrono::steady_clock::now();
        ftp.RequestCancel();
    });
    transfer();
    // Taken before the join, so that the time the other thread needs to finish is not counted.
    const auto returnedAt = std::chrono::steady_clock::now();
    // Without this the canceller would wait forever and the join would hang. The cancel then
    // happens after the transfer has returned, so the result is not positive and passes any upper
    // bound; callers must also check how much data moved.
    if (!signalled) flowing.set_value();  // no data flowed: the failures show elsewhere
    // cancelledAt is written by the other thread and may be read only after this join.
    canceller.join();
    // The progress object is local to this function, so the controller must let go of its pointer
    // before returning.
    ftp.Progress = nullptr;
    return returnedAt - cancelledAt;
}

TEST(FtpControler, CancelFromAnotherThreadEndsTheTransferPromptly) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    const std::string data = Bytes(8'000'000);
    WriteFile(server.Home("u") / "big.bin", data);
    TempDir local;
    WriteFile(local.Path() / "big.bin", data);
    Connected c(server.Host(), "u", "p");

    std::ostringstream out;
    EXPECT_LT(CancelOnceFlowing(c.ftp, [&] { c.ftp.Download(out, "big.bin"); }), 1s);
    EXPECT_GT(out.str().size(), 0u);
    EXPECT_LT(out.str().size(), data.size());
    // Cancelling a download keeps the connection. The next download can succeed only if the
    // replies to the cancelled one have been consumed; a leftover reply would be taken for the
    // answer to the next command.
    ASSERT_TRUE(c.ftp.IsConnected()) << c.ftp.Status();
    std::ostringstream whole;
    EXPECT_EQ(c.ftp.Download(whole, "big.bin"), 0) << c.ftp.Status();  // still in step
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(whole.str() == data);

    int64_t kept = 0;
    EXPECT_LT(
        CancelOnceFlowing(
            c.ftp,
            [&] { c.ftp.Upload((local.Path() / "big.bin").string(), 0, -1, "up.ZIB", kept); }),
        1s);
    const int64_t onServer = static_cast<int64_t>(fs::file_size(server.Home("u") / "up.ZIB"));
    EXPECT_LT(onServer, static_cast<int64_t>(data.size()));
    // After a cancel, too, kept is what the server really holds and not what was sent, since the
    // two can differ for data still under way.
    EXPECT_EQ(kept, onServer);
    EXPECT_EQ(c.ftp.Connect(), 0) << c.ftp.Status();
}

// A connection given caps moves no faster than the cap of the direction it moves in, and a
// cancel ends its wait for the cap at once.
TEST(FtpControler, ACappedTransferKeepsToItsCapAndACancelEndsItsWait) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    const std::string data = Bytes(600'000);
    TempDir local;
    WriteFile(local.Path() / "up.bin", data);
    Connected c(server.Host(), "u", "p");
    BandwidthLimits caps;
    // At 400'000 bytes a second, 600'000 bytes take 1.5 seconds. The bounds below leave room on
    // both sides: at least 1.2 seconds shows that the cap holds, less than 3 that it does not slow
    // the transfer far beyond what it asks.
    caps.Up.SetRate(400'000);
    // The controller gets a pointer, so the limits must stay alive during the transfers, and a
    // rate set later, as for Down below, applies without attaching them again.
    c.ftp.Bandwidth = &caps;
    auto start = std::chrono::steady_clock::now();
    int64_t kept = 0;
    ASSERT_EQ(c.ftp.Upload((local.Path() / "up.bin").string(), 0, -1, "up.ZIB", kept), 0)
        << c.ftp.Status();
    const auto up = std::chrono::steady_clock::now() - start;
    EXPECT_GE(up, 1200ms);
    EXPECT_LT(up, 3s);
    start = std::chrono::steady_clock::now();
    std::ostringstream out;
    ASSERT_EQ(c.ftp.Download(out, "up.ZIB"), 0) << c.ftp.Status();
    // Only Up has a rate so far. If the download were counted against it, it would take about 1.5
    // seconds and miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "downloads have no cap";
    EXPECT_TRUE(out.str() == data);

    caps.Down.SetRate(10'000);  // a minute for the file
    std::ostringstream slow;
    // At 10'000 bytes a second nearly all the time is spent waiting for the cap, so returning
    // within a second means that the cancel interrupts that wait and is not merely noticed after
    // it.
    EXPECT_LT(CancelOnceFlowing(c.ftp, [&] { c.ftp.Download(slow, "up.ZIB"); }), 1s);
    EXPECT_LT(slow.str().size(), data.size());
}

TEST(FtpControler, ASilentServerEndsInAnErrorWithinTheTimeOut) {
    ScriptedFtpServer server({AccountSpec{.user = "slow", .password = "p", .replyDelay = 5}});
    ZIB account = test::Account(server.Host(), "slow", "p");
    FTPCONTROLER ftp;
    ftp.Account = account;
    ftp.Timeout = 500ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftp.Connect(), -1);  // the first reply after the log-in never comes in time
    // The replies are delayed by 5 seconds and the time-out is half a second. Staying below 2
    // seconds shows that the time-out ended the attempt and not the late reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_NE(ftp.Status().find("Timeout"), std::string::npos) << ftp.Status();
    EXPECT_FALSE(ftp.IsConnected());
}

// The operations the program uses, on one server: folders, a piece up and down, sizes,
// listings, renames and deletions.
void ExerciseMainOperations(const std::string& host, const std::string& user,
                            const std::string& password, const fs::path& home) {
    Connected c(host, user, password);
    FTPCONTROLER& ftp = c.ftp;
    TempDir local;
    const std::string data = Bytes(150'000);
    WriteFile(local.Path() / "source.bin", data);

    std::string start;
    // Fatal, because the starting folder is needed further down for measuring and for going back.
    // In a helper a fatal assertion leaves only the helper, which is why it returns void.
    ASSERT_EQ(ftp.CurrentDirectory(start), 0) << ftp.Status();
    EXPECT_EQ(ftp.MakeDirectory("work dir"), 0) << ftp.Status();
    EXPECT_EQ(ftp.ChangeDirectory("work dir"), 0) << ftp.Status();
    EXPECT_EQ(ftp.MakeDirectory("inner"), 0) << ftp.Status();
    std::string inside;
    EXPECT_EQ(ftp.CurrentDirectory(inside), 0);
    // Only the end is compared, since the path in front of it depends on the server.
    EXPECT_TRUE(inside.ends_with("/work dir")) << inside;

    int64_t kept = 0;
    EXPECT_EQ(ftp.Upload((local.Path() / "source.bin").string(), 0, -1, "piece 1.ZIB", kept), 0)
        << ftp.Status();
    EXPECT_EQ(kept, 150'000);  // asked where the piece went
    EXPECT_EQ(ReadFile(home / "work dir" / "piece 1.ZIB"), data);
    EXPECT_EQ(ftp.Size("piece 1.ZIB"), 150'000);
    EXPECT_EQ(ftp.Size("absent"), -1);
    // Written straight to the server's disk and not through FTP. Its one byte counts in the totals
    // below, and DeleteTree has to find it as well, or the folder would not be empty when it is
    // removed.
    WriteFile(home / "work dir" / ".dot", "x");  // vsftpd leaves it out of a plain LIST
    EXPECT_EQ(Names(ftp), (std::vector<std::string>{".dot", "inner", "piece 1.ZIB"}));

    std::ostringstream back;
    EXPECT_EQ(ftp.Download(back, "piece 1.ZIB"), 0) << ftp.Status();
    EXPECT_TRUE(back.str() == data);
    // Ranges from anywhere (REST goes out with EPSV in passive mode), one after another.
    for (const int64_t offset : {70'000, 0, 149'999, 1}) {
        std::string range(4096, '\0');
        // A ranged read is always BeginRead, then ReadSome, then EndRead. Offset 149'999 is the
        // last byte of the 150'000, so there ReadSome has to give 1; for the other offsets it has
        // to fill all 4096 bytes.
        ASSERT_EQ(ftp.BeginRead("piece 1.ZIB", offset), 0) << offset << ": " << ftp.Status();
        range.resize(static_cast<size_t>(ftp.ReadSome(range.data(), 4096)));
        // Mostly the range ends long before the file does. Stopping early must still count as
        // success and leave the connection ready for the next BeginRead.
        EXPECT_EQ(ftp.EndRead(), 0) << offset << ": " << ftp.Status();
        EXPECT_TRUE(range == data.substr(static_cast<size_t>(offset), 4096)) << offset;
    }
    // The new name may contain a path, so a rename also moves the file; it is relative to the
    // current folder, here "work dir".
    EXPECT_EQ(ftp.Rename("piece 1.ZIB", "inner/moved.ZIB"), 0) << ftp.Status();
    EXPECT_EQ(ftp.Rename("absent", "other"), -1);
    EXPECT_TRUE(ftp.Status().starts_with("Rename Error :  ")) << ftp.Status();

    EXPECT_EQ(ftp.ChangeToParentDirectory(), 0) << ftp.Status();
    ServerTreeSize size;
    EXPECT_EQ(MeasureServerTree(ftp, start, size), 0) << ftp.Status();
    // 150'000 bytes of the moved piece plus the single byte of ".dot". The two folders are "work
    // dir" and "inner"; the starting folder itself is not counted, and it must have been empty at
    // the outset.
    EXPECT_EQ(size.Bytes, 150'001);
    EXPECT_EQ(size.Files, 2);
    EXPECT_EQ(size.Folders, 2);
    // The walk changes the current folder, so the relative names used from here on need this
    // return to the start.
    EXPECT_EQ(ftp.ChangeDirectory(start), 0) << ftp.Status();

    EXPECT_EQ(ftp.ChangeDirectory("absent"), -1);
    EXPECT_TRUE(ftp.Status().starts_with("ChangeDirectory Error :  ")) << ftp.Status();
    EXPECT_EQ(ftp.DeleteFile("absent"), -1);
    EXPECT_TRUE(ftp.Status().starts_with("DeleteDirectory Error :  ")) << ftp.Status();
    EXPECT_EQ(ftp.DeleteTree("absent"), -1);
    // The server's words follow the text.
    EXPECT_TRUE(ftp.Status().starts_with("디렉토리를 변경할수 없습니다. (ChangeDirectory Error :  "))
        << ftp.Status();
    EXPECT_NE(ftp.Status().find("550"), std::string::npos) << ftp.Status();

    EXPECT_EQ(ftp.DeleteTree("work dir"), 0);
    EXPECT_EQ(ftp.Status(), kOk);
    EXPECT_FALSE(fs::exists(home / "work dir"));
    std::string end;
    EXPECT_EQ(ftp.CurrentDirectory(end), 0);
    // DeleteTree enters the folders it empties and must come back to where it was called.
    EXPECT_EQ(end, start);
}

TEST(FtpControler, MainOperationsOnTheScriptedServer) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    ExerciseMainOperations(server.Host(), "u", "p", server.Home("u"));
}

TEST(FtpControler, MainOperationsOnVsftpd) {
    test::VsftpdServer server;
    ExerciseMainOperations(server.Host(), server.User(), server.Password(), server.Home());
}

// What ListEntries gives for a folder of files and a sub-folder, "." and ".." left out, by name.
std::map<std::string, std::pair<bool, int64_t>> Entries(FTPCONTROLER& ftp) {
    std::vector<ListingEntry> entries;
    EXPECT_EQ(ftp.ListEntries(entries), 0) << ftp.Status();
    // A folder's size is replaced by -1, because LIST gives a number for folders where MLSD may
    // give none, and the two kinds of listing are to compare equal.
    std::map<std::string, std::pair<bool, int64_t>> byName;
    for (const ListingEntry& entry : entries)
        if (entry.Name != "." && entry.Name != "..")
            byName[entry.Name] = {entry.IsFolder, entry.IsFolder ? -1 : entry.Bytes};
    return byName;
}

// MLSD where the server offers it, LIST where not: the same entries either way, and with
// MLSD the names exactly as they are, blanks at their start and all.
TEST(FtpControler, ListsEntriesByMlsdWhereOfferedElseByList) {
    ScriptedFtpServer scripted({AccountSpec{.user = "m", .password = "p"},
                                AccountSpec{.user = "l", .password = "p", .mlsd = false}});
    test::VsftpdServer vsftpd;
    const std::map<std::string, std::pair<bool, int64_t>> plain = {
        {"a.bin", {false, 1234}}, {".hidden", {false, 7}}, {"my docs", {true, -1}}};
    struct Case {
        std::string host, user, password;
        fs::path home;
        bool machine;
    } cases[] = {
        {scripted.Host(), "m", "p", scripted.Home("m"), true},
        {scripted.Host(), "l", "p", scripted.Home("l"), false},
        {vsftpd.Host(), vsftpd.User(), vsftpd.Password(), vsftpd.Home(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        WriteFile(c.home / "a.bin", std::string(1234, 'a'));
        WriteFile(c.home / ".hidden", "seven b");
        fs::create_directories(c.home / "my docs");
        // This name can be tested only with MLSD. In a LIST line the columns are padded with
        // blanks, so a blank at the start of a name cannot be told from padding. The semicolon
        // also separates facts in an MLSD line, so the name must be taken as everything after the
        // first blank and not split further.
        if (c.machine) WriteFile(c.home / " lead;ing.bin", "12345");
        Connected connected(c.host, c.user, c.password);
        auto expected = plain;
        if (c.machine) expected[" lead;ing.bin"] = {false, 5};
        EXPECT_EQ(Entries(connected.ftp), expected);
    }
    for (const char* user : {"m", "l"}) {
        const auto commands = scripted.Commands(user);
        // Each account is listed once, so exactly one command of the right kind is expected. The
        // zero for MLSD on "l" shows that the choice is made beforehand, not by trying MLSD and
        // falling back.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "MLSD"), user[0] == 'm' ? 1 : 0);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "LIST"), user[0] == 'm' ? 0 : 1);
    }
}

TEST(MachineListing, ReadsFactsAndFeatures) {
    // Fact names and types are matched without regard to case, and unknown facts such as sizd are
    // passed over. cdir and pdir become "." and ".." whatever path the line names. The time loses
    // its seconds: 20261215061700 gives "2026-12-15 06:17". A size of twenty nines exceeds int64_t
    // and counts as unknown, -1, like a missing one. A line without a blank has no name and gives
    // an empty entry.
    const struct Case {
        std::string line;
        std::string name;
        bool folder;
        int64_t bytes;
        std::string date;
    } cases[] = {
        {"type=file;size=4194427;modify=20261215061700; big bin", "big bin", false, 4194427,
         "2026-12-15 06:17"},
        {"Type=DIR;Modify=20020303103000;UNIX.mode=0755; my docs", "my docs", true, -1,
         "2002-03-03 10:30"},
        {"type=cdir;sizd=4096; /home/u", ".", true, -1, ""},
        {"type=pdir; /home", "..", true, -1, ""},
        {"type=OS.unix=slink:/x;size=9; link", "link", false, 9, ""},
        {"size=99999999999999999999;type=file; huge", "huge", false, -1, ""},
        {"nofacts", "", false, -1, ""},
    };
    for (const Case& c : cases) {
        const ListingEntry entry = ParseMachineListingLine(c.line);
        EXPECT_EQ(entry.Name, c.name) << c.line;
        EXPECT_EQ(entry.IsFolder, c.folder) << c.line;
        EXPECT_EQ(entry.Bytes, c.bytes) << c.line;
        EXPECT_EQ(entry.Date, c.date) << c.line;
    }
    const ListingEntry unix =
        ParseMachineListingLine("type=file;UNIX.mode=0640;UNIX.owner=ann;UNIX.gid=7; f");
    // The octal mode is turned into the letters of a LIST line: 6, 4 and 0 give "rw-", "r--" and
    // "---", after a "-" for a file. The group falls back on the numeric id where no name is
    // given, and each field ends in one blank, as with ParseListingLine.
    EXPECT_EQ(unix.Rights + unix.Owner + unix.Group, "-rw-r----- ann 7 ");
    // Either MLST or MLSD in the feature list is enough, with or without a list of facts after it.
    EXPECT_TRUE(OffersMachineListing("211-Features:\n EPSV\n MLST type*;size*;\n211 End"));
    EXPECT_TRUE(OffersMachineListing("211-Extensions supported:\n MLSD\n211 End."));
    EXPECT_FALSE(OffersMachineListing("211-Features:\n EPSV\n SIZE\n211 End"));
    EXPECT_FALSE(OffersMachineListing("500 Unknown command."));
}

// Trusts a test's certificate for as long as it lives.
struct Trusting {
    // The trust is set through a free function and so is not tied to one controller. The
    // destructor takes it back, so that a later test does not accept the certificate by accident.
    explicit Trusting(const fs::path& pemFile) { TrustCertificates(pemFile.string()); }
    ~Trusting() { TrustCertificates(""); }
};

TEST(Ftps, MainOperationsUnderTlsOnVsftpd) {
    test::VsftpdServer server("127.0.0.1");
    // Must come before the first connection, as an untrusted certificate makes Connect fail.
    Trusting trusting(server.Certificate());
    ExerciseMainOperations("ftpes://" + server.Host(), server.User(), server.Password(),
                           server.Home());
}

// Whatever goes wrong with TLS, the account is not logged in, in the clear or otherwise, and
// the status says why.
TEST(Ftps, AServerThatCannotBeTrustedIsNeverSpokenToInTheClear) {
    test::VsftpdServer secure("127.0.0.1");
    test::VsftpdServer otherName("127.0.0.2");  // a numeric name: no DNS look-up
    test::VsftpdServer plain;
    struct Case {
        const test::VsftpdServer& server;
        bool trusted;
        std::string why;
    };
    // One case for each thing that can be missing: trust in the certificate, a certificate that
    // fits the address connected to even though it is trusted, and TLS on the server at all.
    const Case cases[] = {
        {secure, false, "certificate verify failed"},
        {otherName, true, "Unacceptable certificate"},
        {plain, false, "does not offer TLS"},
    };
    for (const Case& c : cases) {
        // Rebuilt in each round, so the trust granted for one case ends with it and cannot help
        // the next.
        std::optional<Trusting> trusting;
        if (c.trusted) trusting.emplace(c.server.Certificate());
        FTPCONTROLER ftp;
        ftp.Account =
            test::Account("ftpes://" + c.server.Host(), c.server.User(), c.server.Password());
        ftp.Timeout = 5s;
        EXPECT_EQ(ftp.Connect(), -1) << c.why;
        EXPECT_NE(ftp.Status().find(c.why), std::string::npos) << ftp.Status();
        EXPECT_FALSE(ftp.IsConnected()) << c.why;
    }
}

}  // namespace
}  // namespace tessra
