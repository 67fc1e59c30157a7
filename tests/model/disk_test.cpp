/*
 * Exercises the in-memory disk model: folders, files, accounts, pieces, the piece index, name
 * search and text helpers. Every test builds its own objects and shares nothing with the others,
 * so they can run in any order. Files are checked in two orders, the disk-wide one and the one
 * inside a folder, and two small helpers turn each into a list of names to compare. Pointers
 * returned by the disk are used directly, since the disk owns what it creates.
 */
#include "model/disk.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "model/disk_tools.h"

namespace tessra {
namespace {

std::vector<std::string> AllFileNames(const ZIBDISK& disk) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < disk.FileCount(); ++i) names.push_back(disk.GetUniteFile(i)->Name);
    return names;
}

// Here the index is a position within the folder, not within the whole disk as in AllFileNames.
std::vector<std::string> FileNames(const ZIBDISK& disk, DIRECTORY* folder) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < folder->FileCount(); ++i)
        names.push_back(disk.GetUniteFileName(i, folder));
    return names;
}

TEST(Disk, NewDiskHasOnlyAnEmptyRoot) {
    ZIBDISK disk;
    EXPECT_EQ(disk.Root()->Name, "Root");
    EXPECT_EQ(disk.Root()->Path, "");
    EXPECT_EQ(disk.Current, disk.Root());
    EXPECT_EQ(disk.Label, "ZibDisk");
    EXPECT_EQ(disk.Permission, Admin);
    EXPECT_EQ(disk.Kind, NormalDisk);
    EXPECT_EQ(disk.ServerCount(), 0);
    EXPECT_EQ(disk.DirectoryCount(), 0);
    EXPECT_EQ(disk.FileCount(), 0);
    EXPECT_GT(disk.MakeDate.Value, 0);
}

TEST(Disk, PathsAreFixedAtCreation) {
    ZIBDISK disk;
    DIRECTORY* a = disk.NewDirectory("A");
    DIRECTORY* b = disk.NewDirectory("B", a);
    UNITEFILE* f = disk.NewUniteFile("f.txt", "/tmp/f.txt", 10, "", a);
    // A path is the parent's path, the parent's name and a backslash: "" + "Root" + "\\" for a,
    // then "Root\\" + "A" + "\\" for b.
    EXPECT_EQ(a->Path, "Root\\");
    EXPECT_EQ(b->Path, "Root\\A\\");
    EXPECT_EQ(f->Path, "Root\\A\\");
    EXPECT_EQ(disk.DirectoryCount(), 2);

    // Neither renaming the old parent nor moving b rewrites b's stored path, so Path can disagree
    // with Parent and must not be used to find the folder.
    a->Name = "Renamed";
    EXPECT_EQ(disk.MoveDirectory(b, disk.Root()), 0);
    EXPECT_EQ(b->Path, "Root\\A\\");
    EXPECT_EQ(b->Parent, disk.Root());
    EXPECT_EQ(disk.IndexOfDirectory(b, disk.Root()), 1);
    EXPECT_EQ(disk.IndexOfDirectory(b, a), -1);
    EXPECT_EQ(disk.MoveDirectory(nullptr, disk.Root()), -1);
}

TEST(Disk, FileNamesAreUniquePerFolder) {
    ZIBDISK disk;
    DIRECTORY* other = disk.NewDirectory("other");
    ASSERT_NE(disk.NewUniteFile("a.txt", "", 1, ""), nullptr);
    // A refused duplicate returns null and leaves both the disk's count and the folder's at 1.
    EXPECT_EQ(disk.NewUniteFile("a.txt", "", 2, ""), nullptr);
    EXPECT_EQ(disk.FileCount(), 1);
    EXPECT_EQ(disk.Root()->FileCount(), 1);
    UNITEFILE* upper = disk.NewUniteFile("A.txt", "", 3, "");  // names are case-sensitive
    EXPECT_EQ(disk.FindUniteFile("A.txt"), upper);
    EXPECT_NE(disk.NewUniteFile("a.txt", "", 4, "", other), nullptr);
    EXPECT_EQ(disk.FileCount(), 3);
    // Size 1 shows that the refused file of size 2 did not overwrite the first one.
    EXPECT_EQ(disk.FindUniteFile("a.txt")->Size, 1);
    EXPECT_EQ(disk.FindUniteFile("a.txt", other)->Size, 4);
    EXPECT_EQ(disk.FindUniteFile("missing"), nullptr);
    // The count itself is one past the last index and gives null.
    EXPECT_EQ(disk.GetUniteFile(disk.FileCount()), nullptr);
}

TEST(Disk, MovingAFileKeepsTheDiskWideOrder) {
    ZIBDISK disk;
    DIRECTORY* target = disk.NewDirectory("target");
    disk.NewUniteFile("t0", "", 0, "", target);
    for (const char* name : {"a", "b", "c"}) disk.NewUniteFile(name, "", 0, "");

    // The moved file goes to the end of the target's list, after t0, while its place in the
    // disk-wide list stays between a and c.
    EXPECT_EQ(disk.MoveUniteFile(disk.FindUniteFile("b"), target), 0);
    EXPECT_EQ(FileNames(disk, disk.Root()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(FileNames(disk, target), (std::vector<std::string>{"t0", "b"}));
    EXPECT_EQ(AllFileNames(disk), (std::vector<std::string>{"t0", "a", "b", "c"}));
    EXPECT_EQ(disk.FindUniteFile("b", target)->Directory, target);
    EXPECT_EQ(disk.FindUniteFile("b", target)->Path, "Root\\");
}

TEST(Disk, CountDirectoryTotalsEveryLevel) {
    ZIBDISK disk;
    DIRECTORY* f = disk.NewDirectory("F");
    disk.NewUniteFile("one", "", 100, "", f);
    disk.NewUniteFile("two", "", 200, "", f);
    DIRECTORY* s = disk.NewDirectory("S", f);
    disk.NewUniteFile("three", "", 50, "", s);
    DIRECTORY* t = disk.NewDirectory("T", s);

    // One call on F fills in the folders below it too. A folder does not count itself: F has S and
    // T, three files and 100 + 200 + 50 = 350 bytes.
    disk.CountDirectory(f);
    struct {
        DIRECTORY* folder;
        int32_t dirs, files;
        int64_t size;
    } expected[] = {{f, 2, 3, 350}, {s, 1, 1, 50}, {t, 0, 0, 0}};
    for (const auto& e : expected) {
        EXPECT_EQ(e.folder->ChildDirectoryCount, e.dirs) << e.folder->Name;
        EXPECT_EQ(e.folder->UniteFileCount, e.files) << e.folder->Name;
        EXPECT_EQ(e.folder->Size, e.size) << e.folder->Name;
    }
}

TEST(Disk, AccountsAndPieces) {
    ZIBDISK disk;
    EXPECT_EQ(disk.DeleteZib(0), -1);
    // The quotas add up to 5000000000, more than 32 bits can hold, so the sum has to be made in 64
    // bits.
    disk.AddZib()->Quota = 3000000000;
    disk.AddZib()->Quota = 2000000000;
    disk.SumQuota();
    EXPECT_EQ(disk.TotalQuota, 5000000000);
    EXPECT_EQ(disk.DeleteZib(disk.ServerCount()), -1);
    EXPECT_EQ(disk.DeleteZib(0), 0);
    // Deleting index 0 shifts the later account down, so an index kept across a deletion names
    // another account.
    EXPECT_EQ(disk.GetZib(0)->Quota, 2000000000);
    EXPECT_EQ(disk.DeleteZib(0), 0);
    EXPECT_EQ(disk.ServerCount(), 0);
    EXPECT_EQ(disk.GetZib(0), nullptr);
    ZIB* again = disk.AddZib();
    EXPECT_EQ(disk.GetZib(0), again);
    EXPECT_EQ(disk.ServerCount(), 1);

    UNITEFILE* file = disk.NewUniteFile("big", "", 5000000000, "");
    disk.NewZibFile(file, 0, "big00.ZIB", 3000000000);
    disk.NewZibFile(file, 0, "big01.ZIB", 1500000000);
    EXPECT_EQ(file->ZibCount(), 2);
    EXPECT_EQ(disk.GetZibFile(file, 1)->Name(), "big01.ZIB");
    EXPECT_EQ(disk.GetZibFile(file, 2), nullptr);
    // The sum of the piece sizes, 3000000000 + 1500000000, not the file's own size of 5000000000.
    EXPECT_EQ(disk.UploadedSize(file), 4500000000);
}

// Jobs keep pointers to pieces while the list around them grows and shrinks.
TEST(Disk, PiecesStayPutAsTheirListChanges) {
    ZIBDISK disk;
    UNITEFILE* file = disk.NewUniteFile("f", "", 0, "");
    std::vector<ZIBFILE*> made;
    // More than the record heap's largest block holds.
    for (int i = 0; i < 40; ++i) made.push_back(disk.NewZibFile(file, 0, std::to_string(i), 1));
    // Last, middle and first, in falling order, so that each index still matches the piece's
    // number when its turn comes.
    for (size_t at : {39, 20, 0}) {
        // The returned owner lasts only for this statement, so the raw pointer in made has to be
        // erased next.
        EXPECT_EQ(disk.DetachZibFile(file, made[at]).get(), made[at]);
        made.erase(made.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // A null piece is simply not found, and the list compared below is unchanged by it.
    EXPECT_EQ(disk.DetachZibFile(file, nullptr), nullptr);
    std::vector<ZIBFILE*> listed;
    for (const auto& piece : file->Zibs) listed.push_back(piece.get());
    EXPECT_EQ(listed, made);
    EXPECT_EQ(file->Zibs.front()->Name(), "1");
    EXPECT_EQ(file->Zibs.back()->Name(), "38");
    EXPECT_EQ(disk.UploadedSize(file), 37);
}

// A piece's name and hash share one block: either is set without the other changing.
TEST(Disk, PieceNameAndHashAreSetApart) {
    const std::string longName(300, 'n');
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once. Hashes are raw bytes and may hold zeros.
    const std::string hash("\0\x01hash", 6);
    // The cases run on one piece, so each starts from what the last one left: the name grows to
    // 300 bytes and shrinks again, the hash comes and goes.
    const struct {
        std::string name, sha256;
    } cases[] = {{"a.ZIB", ""}, {"", hash}, {longName, hash}, {"", ""}};
    ZIBFILE piece;
    for (const auto& c : cases) {
        piece.SetName(c.name);
        piece.SetSha256(c.sha256);
        // Taken before the rename below, the copy must keep the old name and hash.
        const ZIBFILE copy = piece;
        piece.SetName(c.name + "2");
        EXPECT_EQ(piece.Sha256(), c.sha256) << c.name;
        EXPECT_EQ(piece.Name(), c.name + "2");
        // The name must end in a zero byte of its own, or c_str() would run on into whatever
        // follows it.
        EXPECT_STREQ(piece.Name().c_str(), (c.name + "2").c_str());
        EXPECT_EQ(copy.Name(), c.name);
        EXPECT_EQ(copy.Sha256(), c.sha256);
    }
}

// What few files have shares one block: each part is set without the others changing.
TEST(Disk, FileAboutAndParityAreSetApart) {
    ZIBDISK disk;
    UNITEFILE* file = disk.NewUniteFile("f", "", 0, "about");
    file->SetParity({{1, "f.P0", 5, 0, ""}});
    file->SetAbout("");
    EXPECT_EQ(file->About(), "");
    ASSERT_EQ(file->Parity().size(), 1u);
    EXPECT_EQ(file->Parity()[0].Name, "f.P0");
    file->SetAbout("again");
    file->SetParity({});
    EXPECT_EQ(file->About(), "again");
    EXPECT_TRUE(file->Parity().empty());
}

// The piece index's table of names under many adds and removes in a random order (names
// borne by several pieces too, so that runs of the table grow and shrink), against a map.
TEST(Disk, ThePieceIndexKeepsEveryNameThroughAddsAndRemoves) {
    PieceIndex index;
    std::map<std::string, int> held;
    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(7);
    int64_t bytes = 0;
    size_t pieces = 0;
    auto agree = [&] {
        EXPECT_EQ(index.On(3).Pieces, pieces);
        EXPECT_EQ(index.On(3).Bytes, bytes);
        for (const auto& [name, count] : held) {
            // Names whose count fell to 0 stay in the map, so this also checks that removed names
            // are gone.
            ASSERT_EQ(index.Named(3, PieceIndex::NameKey(name)), count > 0) << name;
            EXPECT_FALSE(index.Named(4, PieceIndex::NameKey(name)));
        }
    };
    for (int round = 0; round < 20'000; ++round) {
        const std::string name = "F" + std::to_string(random() % 5000) + "00.ZIB";
        // Adds about two times in three, and whenever the name is not held, so Remove is only
        // called for a piece that was added.
        if (random() % 3 != 0 || held[name] == 0) {
            index.Add(3, name, 10);
            ++held[name];
            ++pieces;
            bytes += 10;
        } else {
            index.Remove(3, name, 10);
            --held[name];
            --pieces;
            bytes -= 10;
        }
        if (round % 5000 == 4999) agree();
    }
    // Removes everything left, leaving zero counts in the map for the last agree() to look up.
    for (auto& [name, count] : held)
        for (; count > 0; --count) index.Remove(3, name, 10);
    pieces = 0;
    bytes = 0;
    agree();
    EXPECT_EQ(PieceIndex::NameKey("F100.ZIB"), PieceIndex::NameKey("f100.zib"));
}

TEST(Disk, ClearAndInitializeStartOver) {
    ZIBDISK disk;
    disk.AddZib();
    disk.Current = disk.NewDirectory("x");
    disk.NewUniteFile("f", "", 0, "");
    // Clear and Initialize leave TotalQuota alone, as the last check shows; it changes when it is
    // assigned or summed again.
    disk.TotalQuota = 7;
    disk.Clear();
    disk.Initialize();
    EXPECT_EQ(disk.ServerCount(), 0);
    EXPECT_EQ(disk.FileCount(), 0);
    EXPECT_EQ(disk.DirectoryCount(), 0);
    EXPECT_EQ(disk.Current, disk.Root());
    EXPECT_EQ(disk.Root()->ChildCount(), 0);
    EXPECT_EQ(disk.TotalQuota, 7);
}

TEST(Disk, FindUniteFilesComparesDecodedNamesFoldingOnlyAToZ) {
    ZIBDISK disk;
    disk.Initialize();
    const std::string cp949Report = "\xba\xb8\xb0\xed\xbc\xad.hwp";  // 보고서.hwp
    // Split in two because a hex escape takes every hex digit after it: "\x8cc" would be read as
    // one number.
    const std::string cp949Ttom =
        "\x8c"
        "c.txt";  // 똠.txt
    DIRECTORY* sub = disk.NewDirectory("sub", disk.Root());
    // UTF-8 and CP949 names sit side by side and one file is in a subfolder, so a search has to
    // decode each name and look in every folder.
    for (const std::string& name : {std::string("report.txt"), std::string("REPORT.DOC"),
                                    std::string("보고서 2024.txt"), cp949Report, cp949Ttom})
        disk.NewUniteFile(name, "", 1, "", name == "REPORT.DOC" ? sub : disk.Root());
    const struct {
        const char* text;
        std::vector<std::string> found;
    } finds[] = {
        {"Report", {"report.txt", "REPORT.DOC"}},
        {"", {}},
        {"보고서", {"보고서 2024.txt", cp949Report}},
        {"c", {"REPORT.DOC"}},  // never the trail byte of 똠
        {"똠", {cp949Ttom}},
    };
    for (const auto& find : finds) {
        std::vector<std::string> names;
        for (const UNITEFILE* file : FindUniteFiles(disk, find.text)) names.push_back(file->Name);
        EXPECT_EQ(names, find.found) << find.text;
    }
}

TEST(Disk, TextHelpers) {
    struct {
        int64_t bytes;
        const char* text;
    } sizes[] = {{-5, "0KB"},   {0, "0KB"},    {1023, "0KB"},       {1024, "1KB"},
                 {1536, "1KB"}, {2047, "1KB"}, {1048576, "1024KB"}, {5000000000, "4882812KB"}};
    // Kilobytes are rounded down and negative sizes count as 0: 5000000000 / 1024 is 4882812.5,
    // shown as 4882812KB.
    for (const auto& s : sizes) EXPECT_EQ(SizeText(s.bytes), s.text) << s.bytes;

    const char* names[] = {"완전히믿음", "믿음", "잘모르겠다", "못믿음", "절대안믿음"};
    for (int32_t trust = 0; trust < 5; ++trust) EXPECT_EQ(TrustName(trust), names[trust]);
    // Values on either side of 0 to 4 share one fallback text instead of reading outside the
    // names.
    EXPECT_EQ(TrustName(5), "장난하냐?");
    EXPECT_EQ(TrustName(-1), "장난하냐?");
}

}  // namespace
}  // namespace tessra
