// Deleting and checking pieces on the servers that hold them.
#include <gtest/gtest.h>

#include "model/disk.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

namespace tessra {
namespace {

using test::AccountSpec;
using test::Bytes;
using test::ScriptedFtpServer;
using test::WriteFile;

// The position of a user here is also its account index on the disk, because the constructor adds
// the accounts in this order. AddFile relies on that when it picks a home and an account with the
// same i % 2.
const char* const kUsers[] = {"a", "b"};

// A disk whose two accounts are users of one scripted server; the pieces of its files
// are written straight into their homes.
struct ServedDisk {
    ServedDisk()
        : server({AccountSpec{.user = "a", .password = "p"},
                  AccountSpec{.user = "b", .password = "p"}}) {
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
            // The name ends in the account index and the piece number, so file "r" with three
            // pieces gets r00.ZIB, r11.ZIB and r02.ZIB.
            const std::string pieceName = name + std::to_string(i % 2) + std::to_string(i) + ".ZIB";
            // The stored bytes and the record below get the same size, so a fresh file passes
            // CheckUniteFile until a test changes something.
            WriteFile(server.Home(kUsers[i % 2]) / pieceName, Bytes(100 + i));
            disk.NewZibFile(file, i % 2, pieceName, 100 + i);
        }
        return file;
    }

    std::filesystem::path Stored(const ZIBFILE& piece) const {
        return server.Home(kUsers[piece.ZibIndex]) / piece.Name;
    }

    // Call this before deleting anything: the paths are worked out from the piece records, which
    // disappear with the file.
    std::vector<std::filesystem::path> StoredPieces(const UNITEFILE& file) const {
        std::vector<std::filesystem::path> paths;
        for (const auto& piece : file.Zibs) paths.push_back(Stored(*piece));
        return paths;
    }

    // Members are destroyed in reverse order, so the server outlives the disk that refers to it.
    ScriptedFtpServer server;
    ZIBDISK disk;
};

// False for an empty list too, so a caller must have collected paths for the answer to mean
// anything.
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
        EXPECT_EQ(served.disk.DeleteUniteFile(name), 0) << name;
        EXPECT_FALSE(AnyExists(stored[name])) << name;
    }
    // The survivors keep their order, and the folder's own list shrinks along with the disk-wide
    // one.
    EXPECT_EQ(AllFileNames(served.disk), (std::vector<std::string>{"f1", "f3"}));
    EXPECT_EQ(served.disk.Root()->FileCount(), 2);
    // One piece is checked on each account, f1's first on "a" and f3's second on "b", so deletion
    // did not reach the neighbours on either.
    EXPECT_TRUE(std::filesystem::exists(stored["f1"][0]) &&
                std::filesystem::exists(stored["f3"][1]));
    EXPECT_EQ(served.disk.DeleteUniteFile("absent"), -1);
}

TEST(PieceOps, DeleteDirectoryDeletesEverythingBelowOnTheServers) {
    ServedDisk served;
    ZIBDISK& disk = served.disk;
    DIRECTORY* doomed = disk.NewDirectory("doomed");
    DIRECTORY* left = disk.NewDirectory("left", doomed);
    DIRECTORY* right = disk.NewDirectory("right", doomed);
    // Collects 11 paths: two pieces for each of x, y, z and l, and three for r. They cover the
    // folder itself and both of its subfolders.
    std::vector<std::filesystem::path> below;
    for (UNITEFILE* file :
         {served.AddFile("x", doomed), served.AddFile("y", doomed), served.AddFile("z", doomed),
          served.AddFile("l", left), served.AddFile("r", right, 3)}) {
        auto pieces = served.StoredPieces(*file);
        below.insert(below.end(), pieces.begin(), pieces.end());
    }
    UNITEFILE* outside = served.AddFile("outside");
    // The current folder lies inside the tree being deleted, so DeleteDirectory has to move it
    // back to the root or it would dangle.
    disk.Current = right;

    EXPECT_EQ(disk.DeleteDirectory(doomed), 0);

    EXPECT_FALSE(AnyExists(below));
    EXPECT_EQ(AllFileNames(disk), std::vector<std::string>{"outside"});
    EXPECT_EQ(disk.DirectoryCount(), 0);
    EXPECT_EQ(disk.Root()->ChildCount(), 0);
    EXPECT_EQ(disk.Current, disk.Root());
    EXPECT_TRUE(std::filesystem::exists(served.Stored(*outside->Zibs[0])));
    EXPECT_EQ(disk.DeleteDirectory(nullptr), -1);
}

TEST(PieceOps, DeleteZibFileDropsThePieceEvenWhenItsServerIsGone) {
    ZIBDISK disk;
    ZIB* gone = disk.AddZib();
    // This test starts no server on that port, so the connection is expected to fail.
    gone->Host = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    UNITEFILE* file = disk.NewUniteFile("f", "/tmp/f", 10, "");
    ZIBFILE* piece = disk.NewZibFile(file, 0, "f00.ZIB", 10);
    // Success here means the record is gone. Failing to reach the server does not keep the piece
    // in the list.
    EXPECT_EQ(disk.DeleteZibFile(file, piece), 0);
    EXPECT_EQ(file->ZibCount(), 0);
}

TEST(PieceOps, CheckUniteFileComparesEveryPieceWithTheServer) {
    ServedDisk served;
    ZIBDISK& disk = served.disk;
    // This becomes account 2, after the two that ServedDisk added; the unreachable piece below
    // refers to it by that index.
    ZIB* gone = disk.AddZib();
    gone->Host = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());

    UNITEFILE* whole = served.AddFile("whole", nullptr, 3);
    UNITEFILE* shortened = served.AddFile("short", nullptr, 3);
    // Piece 1 is recorded with 101 bytes and now has 100 on the server. It is the middle one of
    // three, so checking only the first or last piece would miss it.
    WriteFile(served.Stored(*shortened->Zibs[1]), Bytes(shortened->Zibs[1]->Size - 1));
    UNITEFILE* unreachable = served.AddFile("unreachable");
    // The file's other two pieces are intact, so the result hangs on this one: a piece that cannot
    // be looked up counts as failed and is not skipped.
    disk.NewZibFile(unreachable, 2, "unreachable99.ZIB", 5);
    UNITEFILE* empty = served.AddFile("empty", nullptr, 0);

    EXPECT_TRUE(disk.CheckUniteFile(whole));
    EXPECT_FALSE(disk.CheckUniteFile(shortened));
    EXPECT_FALSE(disk.CheckUniteFile(unreachable));
    // With no pieces there is nothing to contradict, so the check succeeds.
    EXPECT_TRUE(disk.CheckUniteFile(empty));
}

}  // namespace
}  // namespace tessra
