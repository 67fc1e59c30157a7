// Deleting, checking and cleaning pieces on the servers that hold them.
#include "storage/pieces.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ftp/ftp_controler.h"
#include "ftp/server_account.h"
#include "model/disk.h"
#include "model/disk_tools.h"
#include "model/sha256.h"
#include "storage/cleaner.h"
#include "storage/piece_io.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

namespace tessra {
namespace {

using test::AccountSpec;
using test::Bytes;
using test::ScriptedFtpServer;
using test::WriteFile;

// Runs deletes, checks, writes and cleaning of pieces against scripted FTP servers, and judges
// them both by the disk's records and by the files left in the users' home folders. ServedDisk
// supplies a disk with two accounts and puts pieces of known sizes in their homes; StrayDisk adds
// files that no piece names. A piece finds its server through its account index, so the order of
// kUsers, the order of the AddZib calls and the i % 2 in AddFile must agree: 0 is a, 1 is b, and
// an account a test adds to a ServedDisk is 2.
const char* const kUsers[] = {"a", "b"};

// A disk whose two accounts are users of one scripted server; the pieces of its files
// are written straight into their homes.
struct ServedDisk {
    ServedDisk()
        : server({AccountSpec{.user = "a", .password = "p", .listDots = true},
                  AccountSpec{.user = "b", .password = "p"}}) {
        // The accounts must be added in the order of kUsers, since Stored later uses a piece's
        // account index to look up the user.
        for (const char* user : kUsers) {
            ZIB* zib = disk.AddZib();
            zib->Host = server.Host();
            zib->User = user;
            zib->Password = "p";
        }
    }

    // Pieces alternate between the accounts, as an upload over two accounts leaves them.
    UNITEFILE* AddFile(const std::string& name, DIRECTORY* folder = nullptr, int pieces = 2) {
        UNITEFILE* file = disk.NewUniteFile(name, "/tmp/" + name, 0, "", folder);
        for (int i = 0; i < pieces; ++i) {
            // The name holds the account index and then the piece number: for "f0", piece 1 is
            // "f011.ZIB" on b and piece 2 is "f002.ZIB" on a. Sizes grow by one byte per piece, so
            // pieces of one file can be told apart by size.
            const std::string pieceName = name + std::to_string(i % 2) + std::to_string(i) + ".ZIB";
            WriteFile(server.Home(kUsers[i % 2]) / pieceName, Bytes(100 + i));
            disk.NewZibFile(file, i % 2, pieceName, 100 + i);
            // The file starts at size 0 and grows with its pieces, so three pieces give 100 + 101
            // + 102 = 303 bytes. CheckUniteFile calls a file whole only when its size and its
            // pieces agree.
            file->Size += 100 + i;
        }
        return file;
    }

    // Works only for pieces on accounts 0 and 1; a piece with a higher index would read past the
    // end of kUsers.
    std::filesystem::path Stored(const ZIBFILE& piece) const {
        return server.Home(kUsers[piece.ZibIndex]) / piece.Name().str();
    }

    // Call this before a delete and keep the result: the paths come from the piece records, which
    // go with the file.
    std::vector<std::filesystem::path> StoredPieces(const UNITEFILE& file) const {
        std::vector<std::filesystem::path> paths;
        for (const auto& piece : file.Zibs) paths.push_back(Stored(*piece));
        return paths;
    }

    // Must be declared before anything that asks it for a host or a home, as members are built in
    // order of declaration.
    ScriptedFtpServer server;
    ZIBDISK disk;
};

bool AnyExists(const std::vector<std::filesystem::path>& paths) {
    return std::any_of(paths.begin(), paths.end(),
                       [](const auto& p) { return std::filesystem::exists(p); });
}

std::vector<std::string> AllFileNames(const ZIBDISK& disk) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < disk.FileCount(); ++i) names.push_back(disk.GetUniteFile(i)->Name);
    return names;
}

TEST(PieceOps, DeleteUniteFileRemovesTheFileAndDeletesItsPieces) {
    ServedDisk served;
    std::map<std::string, std::vector<std::filesystem::path>> stored;
    for (const std::string name : {"f0", "f1", "f2", "f3", "f4"})
        stored[name] = served.StoredPieces(*served.AddFile(name));

    for (const std::string name : {"f2", "f0", "f4"}) {  // a middle, the first, the last
        EXPECT_EQ(DeleteUniteFile(served.disk, name), Removal::Done) << name;
        EXPECT_FALSE(AnyExists(stored[name])) << name;
    }
    // The survivors must also keep their order, so this fails if a delete from the middle or the
    // front shuffles the list.
    EXPECT_EQ(AllFileNames(served.disk), (std::vector<std::string>{"f1", "f3"}));
    EXPECT_EQ(served.disk.Root()->FileCount(), 2);
    // Piece 0 of f1 lies on account a and piece 1 of f3 on account b, so a survivor is looked for
    // on both accounts.
    EXPECT_TRUE(std::filesystem::exists(stored["f1"][0]) &&
                std::filesystem::exists(stored["f3"][1]));
    EXPECT_EQ(DeleteUniteFile(served.disk, "absent"), Removal::NotFound);

    // A file a job holds stays, with its pieces, until the job lets go.
    {
        // The hold lasts as long as this object, so the braces decide when the file is free; the
        // same delete succeeds right after them.
        RecordHolds job(served.disk);
        job.Add(served.disk.FindUniteFile("f1"));
        EXPECT_EQ(DeleteUniteFile(served.disk, "f1"), Removal::InUse);
        EXPECT_TRUE(std::filesystem::exists(stored["f1"][0]));
    }
    EXPECT_EQ(DeleteUniteFile(served.disk, "f1"), Removal::Done);
}

TEST(PieceOps, DeleteDirectoryDeletesEverythingBelowOnTheServers) {
    ServedDisk served;
    ZIBDISK& disk = served.disk;
    DIRECTORY* doomed = disk.NewDirectory("doomed");
    DIRECTORY* left = disk.NewDirectory("left", doomed);
    DIRECTORY* right = disk.NewDirectory("right", doomed);
    std::vector<std::filesystem::path> below;
    // Two pieces for each of x, y, z and l and three for r make 11 paths, spread over the folder
    // itself and both of its subfolders.
    for (UNITEFILE* file :
         {served.AddFile("x", doomed), served.AddFile("y", doomed), served.AddFile("z", doomed),
          served.AddFile("l", left), served.AddFile("r", right, 3)}) {
        auto pieces = served.StoredPieces(*file);
        below.insert(below.end(), pieces.begin(), pieces.end());
    }
    UNITEFILE* outside = served.AddFile("outside");
    // The current folder lies inside the tree to be deleted, so the delete has to move it; it is
    // expected at the root afterwards.
    disk.Current = right;

    {
        RecordHolds job(disk);
        // One held file blocks its own folder and also the folder above it. The count of 3
        // afterwards shows that a refused delete has not taken part of the tree away.
        job.Add(disk.FindUniteFile("l", left));
        EXPECT_EQ(DeleteDirectory(disk, doomed), Removal::InUse);
        EXPECT_EQ(DeleteDirectory(disk, left), Removal::InUse);
        EXPECT_EQ(disk.DirectoryCount(), 3);
    }
    EXPECT_EQ(DeleteDirectory(disk, doomed), Removal::Done);

    EXPECT_FALSE(AnyExists(below));
    EXPECT_EQ(AllFileNames(disk), std::vector<std::string>{"outside"});
    // The root is not counted: doomed, left and right made 3, and without them the count is 0.
    EXPECT_EQ(disk.DirectoryCount(), 0);
    EXPECT_EQ(disk.Root()->ChildCount(), 0);
    EXPECT_EQ(disk.Current, disk.Root());
    EXPECT_TRUE(std::filesystem::exists(served.Stored(*outside->Zibs[0])));
    EXPECT_EQ(DeleteDirectory(disk, nullptr), Removal::NotFound);
    EXPECT_EQ(DeleteDirectory(disk, disk.Root()), Removal::NotFound);
}

TEST(PieceOps, DeleteZibFileDropsThePieceEvenWhenItsServerIsGone) {
    ZIBDISK disk;
    ZIB* gone = disk.AddZib();
    // Nothing listens on this port, so a connection to it is refused; the piece's record must go
    // all the same.
    gone->Host = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    UNITEFILE* file = disk.NewUniteFile("f", "/tmp/f", 10, "");
    ZIBFILE* piece = disk.NewZibFile(file, 0, "f00.ZIB", 10);
    DeleteZibFile(disk, file, piece);
    EXPECT_EQ(file->ZibCount(), 0);
}

TEST(PieceOps, CheckTellsForEachPieceWhyItFails) {
    ServedDisk served;
    ZIBDISK& disk = served.disk;
    // This account gets index 2, after a and b, and the piece "unreachable99.ZIB" below is placed
    // on it.
    ZIB* gone = disk.AddZib();
    gone->Host = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());

    UNITEFILE* shortened = served.AddFile("short", nullptr, 3);
    // Piece 1 is recorded with 101 bytes and now has 100 on the server, which the expected reason
    // gives as found/recorded, "100/101".
    WriteFile(served.Stored(*shortened->Zibs[1]), Bytes(shortened->Zibs[1]->Size - 1));
    UNITEFILE* lost = served.AddFile("lost", nullptr, 2);
    std::filesystem::remove(served.Stored(*lost->Zibs[0]));
    UNITEFILE* unreachable = served.AddFile("unreachable");
    disk.NewZibFile(unreachable, 2, "unreachable99.ZIB", 5);
    UNITEFILE* unknown = served.AddFile("unknown");
    // The disk has accounts 0 to 2, so index 7 belongs to none and the check must report that
    // instead of trying a server.
    disk.NewZibFile(unknown, 7, "unknown99.ZIB", 5);
    UNITEFILE* cut = served.AddFile("cut", nullptr, 2);
    // The pieces add up to 201 bytes while the file now claims 1201. Both pieces pass on their
    // own, so only the comparison with the file's size can show that the end is missing.
    cut->Size += 1000;  // an upload that stopped before the end

    struct Case {
        UNITEFILE* file;
        std::vector<std::string> reasons;  // per piece, "" for one that passes
        bool whole;
    };
    const Case cases[] = {
        {served.AddFile("whole", nullptr, 3), {"", "", ""}, true},
        {served.AddFile("empty", nullptr, 0), {}, true},
        {shortened, {"", "크기 다름 100/101", ""}, false},
        {lost, {"서버에 없음", ""}, false},
        {unreachable, {"", "", "Connection refused"}, false},
        {unknown, {"", "", "계정없음"}, false},
        {cut, {"", ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file->Name);
        const FileCheck check = CheckUniteFile(disk, *c.file);
        EXPECT_EQ(check.Whole(), c.whole);
        // The file needs a reason whenever it is not whole, also for "cut", where no single piece
        // has one to give.
        EXPECT_EQ(check.Reason().empty(), c.whole);
        ASSERT_EQ(check.Pieces.size(), c.reasons.size());
        for (size_t i = 0; i < c.reasons.size(); ++i) {
            // This line decides the pieces that pass: the comparison of the start of the reason
            // below holds for any text when the expected one is empty.
            EXPECT_EQ(check.Pieces[i].Ok, c.reasons[i].empty()) << i;
            EXPECT_TRUE(check.Pieces[i].Reason.starts_with(c.reasons[i]))
                << i << ": " << check.Pieces[i].Reason;
        }
    }
}

// Parity pieces live in no disk file, yet they are pieces like the others: the cleaner keeps them,
// their account stays in use, and they go with their file.
TEST(PieceOps, ParityPiecesAreKeptByTheCleanerAndDeletedWithTheirFile) {
    ServedDisk served;
    ZIBDISK& disk = served.disk;
    // With the data piece on a, the parity piece is the only thing on b. So AccountInUse for
    // account 1 depends on the parity alone, both while the file exists and after it is deleted.
    UNITEFILE* file = served.AddFile("p", nullptr, 1);  // its one piece on account a
    const auto parity = served.server.Home("b") / "p.parity10.ZIB";
    WriteFile(parity, Bytes(100));
    // The leading 1 is the account index, which has to match the home of b that the file was
    // written to above.
    file->SetParity({{1, "p.parity10.ZIB", 100, 0, ""}});
    const auto data = served.StoredPieces(*file);

    FTPCONTROLER ftp;
    const CleanResult cleaned = CleanAccount(disk, ftp, 1);
    ASSERT_TRUE(cleaned.Cleaned) << cleaned.Reason;
    // The parity file is all that b holds, so a cleaner that looked only at data pieces would
    // delete it and report 1.
    EXPECT_EQ(cleaned.Deleted, 0);
    EXPECT_TRUE(std::filesystem::exists(parity));
    EXPECT_TRUE(AccountInUse(disk, 1));

    EXPECT_EQ(DeleteUniteFile(disk, "p"), Removal::Done);
    EXPECT_FALSE(std::filesystem::exists(parity));
    EXPECT_FALSE(AnyExists(data));
    EXPECT_FALSE(AccountInUse(disk, 1));
}

// A file of three pieces beside a stray file, a stray ".ZIB" and a stray folder on account a.
struct StrayDisk : ServedDisk {
    StrayDisk() {
        // Pieces 0 and 2 go to account a, among the strays, and piece 1 goes to b.
        pieces = StoredPieces(*AddFile("keep", nullptr, 3));
        WriteFile(home / "stray.bin", Bytes(5));
        WriteFile(home / "old.ZIB", Bytes(5));
        WriteFile(home / "folder" / "inside.bin", Bytes(5));
    }
    std::vector<std::filesystem::path> pieces;
    // Usable in the constructor's body although declared last: the base with its server is built
    // first, then the members, then the body runs.
    const std::filesystem::path home = server.Home("a");
};

// A store the server refuses before any data, so that it cannot tell what it kept, is tried
// again from the piece's start under the same name; the outcome keeps the server's reply.
TEST(PieceWrites, AStoreThatMayPassIsTriedAgainUntilTheTriesRunOut) {
    // FTP replies from 400 to 499 are for passing failures and those from 500 for lasting ones, so
    // 425 is tried again and 553 is not. Two refusals therefore take 3 stores, a lasting 425 takes
    // the first store plus kRetries more, and 553 takes a single one.
    const struct Case {
        const char* what;
        std::string reply;
        int64_t refusals;  // -1: every try
        Fault kind;
        int code;
        int64_t stores;
    } cases[] = {
        {"refused twice", "425 Can't open data connection.", 2, Fault::None, 0, 3},
        {"refused every time", "425 Can't open data connection.", -1, Fault::Transient, 425,
         1 + RetryGate::kRetries},
        {"refused for good", "553 Could not create file.", -1, Fault::Refused, 553, 1},
    };
    const std::string bytes = Bytes(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server({AccountSpec{
            .user = "u", .password = "p", .storReply = c.reply, .storReplyCount = c.refusals}});
        ZIB account;
        account.Host = server.Host();
        account.User = "u";
        account.Password = "p";
        ConnectionPool pool;
        ConnectionLease lease = pool.Use(account, 0);
        PlainRetries retries;
        const PieceWrite write =
            WritePiece(lease, "f00.ZIB", PieceSource::Memory(bytes), -1, retries);
        EXPECT_EQ(write.Result.Kind, c.kind) << OutcomeText(write.Result);
        EXPECT_EQ(write.Result.Code, c.code);
        const auto commands = server.Commands("u");
        // Counted in the server's own record of commands, so it shows the stores that were really
        // sent, whatever the outcome says.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "STOR"), c.stores);
        if (c.kind == Fault::None) {
            EXPECT_EQ(write.Kept, 5000);
            EXPECT_EQ(write.Sha256, Sha256Of(bytes));
            EXPECT_EQ(test::ReadFile(server.Home("u") / "f00.ZIB"), bytes);
        } else {
            // A failed write reports -1 for the bytes kept, not 0, and leaves no file behind under
            // the piece's name.
            EXPECT_EQ(write.Kept, -1);
            EXPECT_TRUE(std::filesystem::is_empty(server.Home("u")));
        }
    }
}

TEST(Cleaner, KeepsEveryPieceAndDeletesWhatNoPieceNames) {
    StrayDisk served;
    ZIBDISK& disk = served.disk;
    const auto& pieces = served.pieces;
    const auto& home = served.home;
    WriteFile(served.server.Home("b") / "other account.bin", Bytes(5));
    // A second record of the same server account keeps the first one's pieces too.
    *disk.AddZib() = *disk.GetZib(0);

    FTPCONTROLER ftp;
    // No piece is recorded under index 2; those in this home are under index 0. The cleaner has to
    // see that both records mean the same server account, or it would delete pieces 0 and 2 of
    // "keep" as strays.
    const CleanResult result = CleanAccount(disk, ftp, 2);
    EXPECT_TRUE(result.Cleaned) << result.Reason;
    // stray.bin, old.ZIB and the folder; a folder counts once, whatever is in it.
    EXPECT_EQ(result.Deleted, 3);
    EXPECT_EQ(result.Failed, 0);
    for (const auto& piece : pieces) EXPECT_TRUE(std::filesystem::exists(piece)) << piece;
    EXPECT_FALSE(std::filesystem::exists(home / "stray.bin"));
    EXPECT_FALSE(std::filesystem::exists(home / "old.ZIB"));
    EXPECT_FALSE(std::filesystem::exists(home / "folder"));
    EXPECT_TRUE(std::filesystem::exists(served.server.Home("b") / "other account.bin"));

    // When the log-in fails, the cleaner must delete nothing and say why, so the stray file put on
    // b here has to survive.
    disk.GetZib(1)->Password = "wrong";
    WriteFile(served.server.Home("b") / "stray.bin", Bytes(5));
    const CleanResult refused = CleanAccount(disk, ftp, 1);
    EXPECT_FALSE(refused.Cleaned);
    EXPECT_NE(refused.Reason, "");
    EXPECT_TRUE(std::filesystem::exists(served.server.Home("b") / "stray.bin"));
}

TEST(Cleaner, ListsTheStraysFirstAndThenDeletesExactlyThose) {
    StrayDisk served;  // account a lists "." and ".." too
    ZIBDISK& disk = served.disk;
    const auto& pieces = served.pieces;
    const auto& home = served.home;
    WriteFile(home / "folder" / "sub" / "deeper.bin", Bytes(5));
    WriteFile(home / "later.bin", Bytes(5));

    FTPCONTROLER ftp;
    StrayListing strays = ListStrays(disk, ftp, 0);
    ASSERT_TRUE(strays.Listed) << strays.Reason;
    // The sort by name makes the entries line up with the table below, whatever order the server
    // lists them in, and the erase by position further down depends on it.
    std::sort(strays.Entries.begin(), strays.Entries.end(),
              [](const auto& x, const auto& y) { return x.Name < y.Name; });
    // Items is -1 for a plain file. The "." and ".." that account a lists must neither show up as
    // strays nor add to the folder's 2 items. PieceName tells only that a name has the form of a
    // piece's, as old.ZIB does without belonging to any.
    const struct {
        const char* name;
        bool folder;
        int32_t items;
        bool pieceName;
    } expected[] = {{"folder", true, 2, false},
                    {"later.bin", false, -1, false},
                    {"old.ZIB", false, -1, true},
                    {"stray.bin", false, -1, false}};
    ASSERT_EQ(strays.Entries.size(), std::size(expected));
    for (size_t i = 0; i < strays.Entries.size(); ++i) {
        EXPECT_EQ(strays.Entries[i].Name, expected[i].name);
        EXPECT_EQ(strays.Entries[i].IsFolder, expected[i].folder);
        EXPECT_EQ(strays.Entries[i].Items, expected[i].items);
        EXPECT_EQ(strays.Entries[i].PieceName, expected[i].pieceName);
    }
    EXPECT_TRUE(std::filesystem::exists(home / "stray.bin"));  // listing deletes nothing

    // Only what was listed goes, and nothing a piece has come to use since.
    strays.Entries.erase(strays.Entries.begin() + 1);
    // stray.bin is still in the list passed on but now belongs to a piece, so the delete has to
    // compare the list with the disk's current records. Of the three entries given, only the
    // folder and old.ZIB go, hence 2.
    disk.NewZibFile(disk.FindUniteFile("keep"), 0, "stray.bin", 5);
    WriteFile(home / "new.bin", Bytes(5));
    const CleanResult result = DeleteStrays(disk, ftp, strays.Entries);
    EXPECT_TRUE(result.Cleaned) << result.Reason;
    EXPECT_EQ(result.Deleted, 2);
    EXPECT_FALSE(std::filesystem::exists(home / "folder"));
    EXPECT_FALSE(std::filesystem::exists(home / "old.ZIB"));
    for (const char* kept : {"stray.bin", "later.bin", "new.bin"})
        EXPECT_TRUE(std::filesystem::exists(home / kept)) << kept;
    for (const auto& piece : pieces) EXPECT_TRUE(std::filesystem::exists(piece)) << piece;

    disk.GetZib(1)->Password = "wrong";
    const StrayListing refused = ListStrays(disk, ftp, 1);
    EXPECT_FALSE(refused.Listed);
    EXPECT_NE(refused.Reason, "");
}

TEST(Cleaner, SameServerAccountComparesHostsAsServersDo) {
    // Host names ignore case and a missing port means 21, but user names keep their case, so "me"
    // and "Me" are two accounts. The scheme in front of a host does not count.
    struct Case {
        const char* a;
        const char* b;
        const char* userB;
        bool same;
    } cases[] = {
        {"Ftp.Example.org", "ftp.example.org:21", "me", true},
        {"ftp.example.org", "ftp.example.org:2121", "me", false},
        {"ftp.example.org", "ftp.example.org", "Me", false},
        {"localhost:2121", "127.0.0.1:2121", "me", true},  // names of one address
        {"127.0.0.1:2121", "ftpes://127.0.0.1:2121", "me", true},
        {"127.0.0.1", "127.0.0.2", "me", false},
        // IPv4 written as IPv6, and the other numeric forms of one address
        {"[::ffff:127.0.0.1]:2121", "127.0.0.1:2121", "me", true},
        {"[0:0:0:0:0:FFFF:7f00:1]:2121", "LOCALHOST:2121", "me", true},
        {"127.1:2121", "127.0.0.1:2121", "me", true},
        {"2130706433:2121", "127.0.0.1:2121", "me", true},
        {"[::ffff:127.0.0.2]:2121", "127.0.0.1:2121", "me", false},
        {"[::ffff:127.0.0.1]:2121", "127.0.0.1:2122", "me", false},
    };
    // The passwords differ in every case, "p" against "q", so they must play no part in the
    // comparison. The numeric hosts are forms of one address: 2130706433 is 127 * 2^24 + 1, and
    // 7f00:1 holds the bytes 127, 0, 0, 1.
    for (const Case& c : cases)
        EXPECT_EQ(
            SameServerAccount(test::Account(c.a, "me", "p"), test::Account(c.b, c.userB, "q")),
            c.same)
            << c.a << " / " << c.b << " " << c.userB;
}

}  // namespace
}  // namespace tessra
