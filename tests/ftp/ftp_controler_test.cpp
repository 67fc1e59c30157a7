// The FTP controller against real servers on loopback: the scripted pyftpdlib server and vsftpd.
#include "ftp/ftp_controler.h"

#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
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

const std::string kOk = "정상";
const std::string kNotConnected = "서버에 연결되어있지 않습니다.";

class RecordingRow : public TransferRow {
  public:
    void SetCaption(const std::string&) override {}
    void SetColumn(Column column, const std::string& text) override { texts_[column] = text; }
    void SetImage(int) override {}
    void Delete() override {}
    std::string Text(Column column) const override {
        auto found = texts_.find(column);
        return found == texts_.end() ? "" : found->second;
    }

  private:
    std::map<Column, std::string> texts_;
};

// A controller logged in to the account, with a short time-out.
struct Connected {
    Connected(const std::string& host, const std::string& user, const std::string& password)
        : account(test::Account(host, user, password)) {
        ftp.Account = &account;
        ftp.Timeout = 3s;
        EXPECT_EQ(ftp.Connect(), 0) << ftp.Status;
    }
    ZIB account;
    FTPCONTROLER ftp;
};

std::vector<std::string> Names(FTPCONTROLER& ftp) {
    std::vector<std::string> lines;
    EXPECT_EQ(ftp.GetDirectory(lines), 0) << ftp.Status;
    for (std::string& line : lines) EXPECT_GE(ftp.IsDirectory(line), 0);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(IsDirectoryLine, CutsUnixAndDosLinesDownToTheName) {
    struct Case {
        std::string line;
        int folder;
        std::string name;
    };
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
        std::string line = c.line;
        EXPECT_EQ(IsDirectoryLine(line), c.folder) << c.line;
        EXPECT_EQ(line, c.name) << c.line;
    }
}

TEST(SplitHost, TakesAPortAfterTheNameOrTheBracketedAddress) {
    struct Case {
        std::string host;
        std::string name;
        uint16_t port;
    };
    const Case cases[] = {
        {"ftp.example.org", "ftp.example.org", 21},
        {"127.0.0.1:2121", "127.0.0.1", 2121},
        {"[::1]:2121", "::1", 2121},
        {"[::1]", "::1", 21},
        {"::1", "::1", 21},
    };
    for (const Case& c : cases) {
        HostAndPort split = SplitHost(c.host);
        EXPECT_EQ(split.Host, c.name) << c.host;
        EXPECT_EQ(split.Port, c.port) << c.host;
    }
    for (const std::string bad : {"host:0", "host:65536", "host:x", "[::1]x", "[::1"})
        EXPECT_THROW(SplitHost(bad), Poco::Net::InvalidAddressException) << bad;
}

TEST(FtpControler, LogInOutcomesLeaveTheirStatusTexts) {
    ScriptedFtpServer server({AccountSpec{
        .user = "alice", .password = "secret", .loginFailureReply = "Login incorrect."}});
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
        {server.Host(), "nobody", "secret", -1,
         "FTP Exception: Login denied: 530 Authentication failed."},
        {"no-such-host.invalid", "alice", "secret", -1, "서버에 접속할수 없습니다"},
        {refused, "alice", "secret", -1, "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.user + "/" + c.password);
        ZIB account = test::Account(c.host, c.user, c.password);
        FTPCONTROLER ftp;
        ftp.Account = &account;
        EXPECT_EQ(ftp.Connect(), c.result);
        EXPECT_TRUE(ftp.Status.starts_with(c.status)) << ftp.Status;
        EXPECT_EQ(ftp.IsConnected(), c.result == 0);
    }
}

TEST(FtpControler, ConnectKeepsTheConnectionOfTheSameHostAndUser) {
    ScriptedFtpServer server({AccountSpec{.user = "alice", .password = "secret"},
                              AccountSpec{.user = "bob", .password = "pw"}});
    Connected alice(server.Host(), "alice", "secret");
    EXPECT_EQ(alice.ftp.SystemDescription, " UNIX Type: L8");

    alice.account.Password = "changed";  // a new log-in would fail now
    EXPECT_EQ(alice.ftp.Connect(), 0) << alice.ftp.Status;
    EXPECT_TRUE(alice.ftp.IsConnected());

    ZIB bob = test::Account(server.Host(), "bob", "pw");
    alice.ftp.Account = &bob;
    EXPECT_EQ(alice.ftp.Connect(), 0) << alice.ftp.Status;

    alice.ftp.Account = &alice.account;  // another user: logs in anew, with the wrong password
    EXPECT_EQ(alice.ftp.Connect(), -1);
    EXPECT_FALSE(alice.ftp.IsConnected());
}

TEST(FtpControler, OperationsWithoutConnectionFailWithTheirTexts) {
    TempDir local;
    FTPCONTROLER ftp;
    std::string line = "drwxr-xr-x   2 ftp ftp 4096 Mar 3 2002 docs";
    EXPECT_EQ(ftp.IsDirectory(line), -1);
    EXPECT_EQ(ftp.Status, "IsDirectory - 서버에 연결되어있지 않습니다.");

    std::vector<std::string> lines;
    std::string path;
    std::ostringstream out;
    const std::map<std::string, std::function<int64_t()>> operations = {
        {"DisConnect", [&] { return ftp.DisConnect(); }},
        {"ChangeDirectory", [&] { return ftp.ChangeDirectory("/"); }},
        {"ChangeToParentDirectory", [&] { return ftp.ChangeToParentDirectory(); }},
        {"CurrentDirectory", [&] { return ftp.CurrentDirectory(path); }},
        {"GetSize", [&] { return ftp.GetSize(); }},
        {"GetDirectory", [&] { return ftp.GetDirectory(lines); }},
        {"Size", [&] { return ftp.Size("f"); }},
        {"DeleteFile", [&] { return ftp.DeleteFile("f"); }},
        {"RemoveDirectory", [&] { return ftp.RemoveDirectory("d"); }},
        {"DeleteTree", [&] { return ftp.DeleteTree("d"); }},
        {"Rename", [&] { return ftp.Rename("a", "b"); }},
        {"MakeDirectory", [&] { return ftp.MakeDirectory("d"); }},
        {"Upload", [&] { return ftp.Upload("/etc/hostname", 0, -1, "f"); }},
        {"Download", [&] { return ftp.Download(out, "f"); }},
        {"DownloadFile", [&] { return ftp.DownloadFile((local.Path() / "f").string(), "f"); }},
    };
    for (const auto& [name, operation] : operations) {
        ftp.Status = kOk;
        EXPECT_EQ(operation(), -1) << name;
        EXPECT_EQ(ftp.Status, kNotConnected) << name;
    }
    EXPECT_FALSE(fs::exists(local.Path() / "f"));
}

TEST(FtpControler, RefusesNamesWithLineBreaksBeforeSendingAnything) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    WriteFile(server.Home("u") / "victim", "keep me");
    Connected c(server.Host(), "u", "p");
    const std::string sneaky = "x\r\nDELE victim";
    std::ostringstream out;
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
        EXPECT_NE(c.ftp.Status.find("줄바꿈"), std::string::npos) << name << ": " << c.ftp.Status;
        EXPECT_TRUE(c.ftp.IsConnected()) << name;
    }
    EXPECT_EQ(ReadFile(server.Home("u") / "victim"), "keep me");

    c.account.Password = "p\r\nDELE victim";
    FTPCONTROLER fresh;
    fresh.Account = &c.account;
    EXPECT_EQ(fresh.Connect(), -1);
    EXPECT_NE(fresh.Status.find("줄바꿈"), std::string::npos) << fresh.Status;
}

TEST(FtpControler, GetSizeSumsTheWholeTree) {
    ScriptedFtpServer server({AccountSpec{.user = "unix", .password = "p"},
                              AccountSpec{.user = "dos", .password = "p", .dosListing = true},
                              AccountSpec{.user = "nosize", .password = "p", .refuseSize = true}});
    const std::map<std::string, int64_t> expected = {{"unix", 60}, {"dos", 60}, {"nosize", -3}};
    for (const auto& [user, total] : expected) {
        SCOPED_TRACE(user);
        WriteFile(server.Home(user) / "a file.txt", Bytes(10));
        WriteFile(server.Home(user) / "sub" / "b.txt", Bytes(20));
        WriteFile(server.Home(user) / "sub" / "deeper dir" / "c.txt", Bytes(30));
        Connected c(server.Host(), user, "p");
        EXPECT_EQ(c.ftp.GetSize(), 0) << c.ftp.Status;
        EXPECT_EQ(c.ftp.TotalSize, total);
        EXPECT_EQ(c.ftp.FileCount, 3);
        EXPECT_EQ(c.ftp.DirCount, 2);
        std::string folder;
        EXPECT_EQ(c.ftp.CurrentDirectory(folder), 0);
        EXPECT_EQ(folder, "/");  // the walk came back
    }
}

// A disk file with one piece record for the upload to fill in.
struct PieceTarget {
    PieceTarget() {
        file = disk.NewUniteFile("movie.avi", "/tmp/movie.avi", 300'000, "");
        piece = disk.NewZibFile(file, 0, "movie.avi00.ZIB", 0);
    }
    void Aim(FTPCONTROLER& ftp) {
        ftp.Disk = &disk;
        ftp.UniteFile = file;
        ftp.ZibFile = piece;
    }
    ZIBDISK disk;
    UNITEFILE* file = nullptr;
    ZIBFILE* piece = nullptr;
};

TEST(FtpControler, UploadStreamsARangeAndSetsThePieceSizeFromTheServer) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    TempDir local;
    const std::string data = Bytes(300'000);
    WriteFile(local.Path() / "movie.avi", data);
    Connected c(server.Host(), "u", "p");
    PieceTarget target;
    target.Aim(c.ftp);
    RecordingRow row;
    c.ftp.Row = &row;
    c.ftp.Base = 1000;
    c.ftp.DoneBefore = 7;
    c.ftp.JobSize = 300'000;
    bool flaggedWhileSending = true;
    c.ftp.BetweenChunks = [&] {
        flaggedWhileSending = flaggedWhileSending && target.file->Uploading;
    };

    EXPECT_EQ(c.ftp.Upload((local.Path() / "movie.avi").string(), 1000, 200'000, "movie.avi00.ZIB"),
              0)
        << c.ftp.Status;

    EXPECT_EQ(ReadFile(server.Home("u") / "movie.avi00.ZIB"), data.substr(1000, 200'000));
    EXPECT_EQ(target.piece->Size, 200'000);
    EXPECT_EQ(c.ftp.RemoteName, "movie.avi00.ZIB");
    EXPECT_TRUE(flaggedWhileSending);
    EXPECT_FALSE(target.file->Uploading);
    EXPECT_FALSE(c.ftp.Sending);
    EXPECT_EQ(c.ftp.Position, 201'000);
    EXPECT_EQ(row.Text(TransferRow::Progress), "201007byte  /  300000byte");
    EXPECT_EQ(row.Text(TransferRow::Rate), "0.00 KB/s");  // all within the first second
    EXPECT_FALSE(c.ftp.IsConnected());  // the size was asked on a connection of its own
}

TEST(FtpControler, UploadCutByAQuotaGivesThePieceWhatTheServerKept) {
    struct Case {
        QuotaMode mode;
        int64_t pieceSize;
    };
    for (const Case& c :
         {Case{QuotaMode::KeepWhatFits, 100'000}, Case{QuotaMode::DeleteOverQuota, -1}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ScriptedFtpServer server(
            {AccountSpec{.user = "u", .password = "p", .quota = 100'000, .mode = c.mode}});
        TempDir local;
        WriteFile(local.Path() / "movie.avi", Bytes(300'000));
        Connected connected(server.Host(), "u", "p");
        PieceTarget target;
        target.Aim(connected.ftp);

        EXPECT_EQ(
            connected.ftp.Upload((local.Path() / "movie.avi").string(), 0, -1, "movie.avi00.ZIB"),
            -1);

        EXPECT_TRUE(connected.ftp.Status.starts_with("Upload Error :  ")) << connected.ftp.Status;
        EXPECT_NE(connected.ftp.Status.find("552"), std::string::npos) << connected.ftp.Status;
        EXPECT_EQ(target.piece->Size, c.pieceSize);
        const fs::path kept = server.Home("u") / "movie.avi00.ZIB";
        EXPECT_EQ(fs::exists(kept) ? static_cast<int64_t>(fs::file_size(kept)) : -1, c.pieceSize);
        EXPECT_FALSE(target.file->Uploading);
    }
}

TEST(FtpControler, DownloadsIntoAStreamOrANewFileButNeverOverAnExistingOne) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    const std::string data = Bytes(200'000);
    WriteFile(server.Home("u") / "piece.ZIB", data);
    TempDir local;
    Connected c(server.Host(), "u", "p");
    RecordingRow row;
    c.ftp.Row = &row;
    c.ftp.Base = 50;
    c.ftp.JobSize = 200'050;

    std::stringstream joined;
    joined << "head";
    EXPECT_EQ(c.ftp.Download(joined, "piece.ZIB"), 0) << c.ftp.Status;
    EXPECT_EQ(joined.str(), "head" + data);
    EXPECT_EQ(row.Text(TransferRow::Progress), "200050byte  /  200050byte");
    EXPECT_FALSE(c.ftp.Receiving);

    const fs::path fresh = local.Path() / "fresh.bin";
    EXPECT_EQ(c.ftp.DownloadFile(fresh.string(), "piece.ZIB"), 0) << c.ftp.Status;
    EXPECT_EQ(ReadFile(fresh), data);

    const fs::path existing = local.Path() / "existing.bin";
    WriteFile(existing, "mine");
    EXPECT_EQ(c.ftp.DownloadFile(existing.string(), "piece.ZIB"), -1);
    EXPECT_TRUE(c.ftp.Status.starts_with("Download Error :  ")) << c.ftp.Status;
    EXPECT_EQ(ReadFile(existing), "mine");

    const fs::path missing = local.Path() / "missing.bin";
    EXPECT_EQ(c.ftp.DownloadFile(missing.string(), "no-such-file"), -1);
    EXPECT_TRUE(c.ftp.Status.starts_with("Download Error :  ")) << c.ftp.Status;
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(c.ftp.IsConnected());
}

// Runs the transfer, cancels it from another thread once data flows, and returns how long
// the transfer took to give up after the cancel.
std::chrono::steady_clock::duration CancelOnceFlowing(FTPCONTROLER& ftp,
                                                      const std::function<void()>& transfer) {
    std::promise<void> flowing;
    bool signalled = false;
    ftp.BetweenChunks = [&] {
        if (!signalled) flowing.set_value();
        signalled = true;
        std::this_thread::sleep_for(20ms);  // slow enough to be caught in the middle
    };
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
        flowing.get_future().wait();
        cancelledAt = std::chrono::steady_clock::now();
        ftp.RequestCancel();
    });
    transfer();
    const auto returnedAt = std::chrono::steady_clock::now();
    if (!signalled) flowing.set_value();  // no data flowed: the failures show elsewhere
    canceller.join();
    ftp.BetweenChunks = nullptr;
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
    ASSERT_TRUE(c.ftp.IsConnected()) << c.ftp.Status;
    std::ostringstream whole;
    EXPECT_EQ(c.ftp.Download(whole, "big.bin"), 0) << c.ftp.Status;  // still in step
    EXPECT_TRUE(whole.str() == data);

    PieceTarget target;
    target.Aim(c.ftp);
    EXPECT_LT(
        CancelOnceFlowing(
            c.ftp, [&] { c.ftp.Upload((local.Path() / "big.bin").string(), 0, -1, "up.ZIB"); }),
        1s);
    const int64_t kept = static_cast<int64_t>(fs::file_size(server.Home("u") / "up.ZIB"));
    EXPECT_LT(kept, static_cast<int64_t>(data.size()));
    EXPECT_EQ(target.piece->Size, kept);
    EXPECT_EQ(c.ftp.Connect(), 0) << c.ftp.Status;
}

TEST(FtpControler, ASilentServerEndsInAnErrorWithinTheTimeOut) {
    ScriptedFtpServer server({AccountSpec{.user = "slow", .password = "p", .replyDelay = 5}});
    ZIB account = test::Account(server.Host(), "slow", "p");
    FTPCONTROLER ftp;
    ftp.Account = &account;
    ftp.Timeout = 500ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftp.Connect(), -1);  // the first reply after the log-in never comes in time
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_NE(ftp.Status.find("Timeout"), std::string::npos) << ftp.Status;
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
    ASSERT_EQ(ftp.CurrentDirectory(start), 0) << ftp.Status;
    EXPECT_EQ(ftp.MakeDirectory("work dir"), 0) << ftp.Status;
    EXPECT_EQ(ftp.ChangeDirectory("work dir"), 0) << ftp.Status;
    EXPECT_EQ(ftp.MakeDirectory("inner"), 0) << ftp.Status;
    std::string inside;
    EXPECT_EQ(ftp.CurrentDirectory(inside), 0);
    EXPECT_TRUE(inside.ends_with("/work dir")) << inside;

    PieceTarget target;
    target.Aim(ftp);
    EXPECT_EQ(ftp.Upload((local.Path() / "source.bin").string(), 0, -1, "piece 1.ZIB"), 0)
        << ftp.Status;
    // The size is asked in the log-in folder, where this piece is not.
    EXPECT_EQ(target.piece->Size, -1);
    ASSERT_EQ(ftp.Connect(), 0) << ftp.Status;
    EXPECT_EQ(ftp.ChangeDirectory("work dir"), 0) << ftp.Status;
    EXPECT_EQ(ReadFile(home / "work dir" / "piece 1.ZIB"), data);
    EXPECT_EQ(ftp.Size("piece 1.ZIB"), 150'000);
    EXPECT_EQ(ftp.Size("absent"), -1);
    EXPECT_EQ(Names(ftp), (std::vector<std::string>{"inner", "piece 1.ZIB"}));

    std::ostringstream back;
    EXPECT_EQ(ftp.Download(back, "piece 1.ZIB"), 0) << ftp.Status;
    EXPECT_TRUE(back.str() == data);
    EXPECT_EQ(ftp.Rename("piece 1.ZIB", "inner/moved.ZIB"), 0) << ftp.Status;
    EXPECT_EQ(ftp.Rename("absent", "other"), -1);
    EXPECT_TRUE(ftp.Status.starts_with("Rename Error :  ")) << ftp.Status;

    EXPECT_EQ(ftp.ChangeToParentDirectory(), 0) << ftp.Status;
    ftp.DirCount = ftp.FileCount = 0;
    ftp.TotalSize = 0;
    EXPECT_EQ(ftp.GetSize(), 0) << ftp.Status;
    EXPECT_EQ(ftp.TotalSize, 150'000);
    EXPECT_EQ(ftp.FileCount, 1);
    EXPECT_EQ(ftp.DirCount, 2);

    EXPECT_EQ(ftp.ChangeDirectory("absent"), -1);
    EXPECT_TRUE(ftp.Status.starts_with("ChangeDirectory Error :  ")) << ftp.Status;
    EXPECT_EQ(ftp.DeleteFile("absent"), -1);
    EXPECT_TRUE(ftp.Status.starts_with("DeleteDirectory Error :  ")) << ftp.Status;
    EXPECT_EQ(ftp.DeleteTree("absent"), -1);
    EXPECT_EQ(ftp.Status, "디렉토리를 변경할수 없습니다.");

    EXPECT_EQ(ftp.DeleteTree("work dir"), 0);
    EXPECT_EQ(ftp.Status, kOk);
    EXPECT_FALSE(fs::exists(home / "work dir"));
    std::string end;
    EXPECT_EQ(ftp.CurrentDirectory(end), 0);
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

}  // namespace
}  // namespace tessra
