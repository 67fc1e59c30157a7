#include "model/side_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "model/disk.h"
#include "model/sha256.h"
#include "support/test_files.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Two accounts; "a.bin" in two pieces and "b.bin" in one, every piece and file hashed.
void FillHashedDisk(ZIBDISK& disk) {
    // The accounts come first because the pieces below refer to them by index, 0 and 1.
    for (const char* host : {"one", "two"}) {
        ZIB* zib = disk.AddZib();
        zib->Host = host;
        zib->User = "user";
    }
    UNITEFILE* a = disk.NewUniteFile("a.bin", "", 30, "", disk.Root());
    // Every hash is made from a different text, so one attached to the wrong piece or file shows
    // up as "?" in HashesOf.
    disk.NewZibFile(a, 0, "a.bin00.ZIB", 10)->SetSha256(Sha256Of("a0"));
    disk.NewZibFile(a, 1, "a.bin10.ZIB", 20)->SetSha256(Sha256Of("a1"));
    a->Sha256 = Sha256Of("a");
    // This file goes into a subfolder so that loading has to restore hashes below the root as
    // well.
    UNITEFILE* b = disk.NewUniteFile("b.bin", "", 5, "", disk.NewDirectory("sub", disk.Root()));
    disk.NewZibFile(b, 1, "b.bin10.ZIB", 5)->SetSha256(Sha256Of("b0"));
    b->Sha256 = Sha256Of("b");
}

// As another program would: other, loaded from the disk file at path, moves sub/b.bin into the
// root and writes the disk file alone, its side file left as it was.
void MoveAsAnotherProgram(const std::string& path, ZIBDISK& other) {
    other.Load(path);
    other.MoveUniteFile(other.FindUniteFile("b.bin", other.FindDirectory("sub", other.Root())),
                        other.Root());
    WriteFile(path, other.FileImage());
}

// "name=:==;" per file in name order: "-" for a missing hash, "=" for the one FillHashedDisk
// gave, "?" for another.
std::string HashesOf(const ZIBDISK& disk) {
    const std::map<std::string, std::string> expected = {{"a.bin", Sha256Of("a")},
                                                         {"b.bin", Sha256Of("b")},
                                                         {"a.bin00.ZIB", Sha256Of("a0")},
                                                         {"a.bin10.ZIB", Sha256Of("a1")},
                                                         {"b.bin10.ZIB", Sha256Of("b0")}};
    // An unknown name that carries a hash also gives "?", so a renamed piece cannot pass as
    // correct.
    auto mark = [&](const std::string& name, const std::string& hash) {
        if (hash.empty()) return std::string("-");
        auto found = expected.find(name);
        return std::string(found != expected.end() && found->second == hash ? "=" : "?");
    };
    // Sorted by name, so the result does not depend on the disk's file order. Two files of the
    // same name in different folders would overwrite each other here, so test disks need distinct
    // names.
    std::map<std::string, std::string> byName;
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE* file = disk.GetUniteFile(i);
        std::string& line = byName[file->Name];
        // The file's own mark stands before the colon and those of its pieces after it, in list
        // order: "a.bin=:==" is a file with its hash and both piece hashes.
        line = file->Name + mark(file->Name, file->Sha256) + ":";
        for (const auto& piece : file->Zibs) line += mark(piece->Name(), piece->Sha256());
    }
    std::string out;
    for (const auto& [name, line] : byName) out += line + ";";
    return out;
}

// Runs sql on the side file of the disk file at path.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(SideFilePath(path).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

std::string Hex(const std::string& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

class SideFile : public ::testing::Test {
  protected:
    std::string PathOf(const std::string& name) const { return (scratch_.Path() / name).string(); }
    TempDir scratch_;
};

TEST_F(SideFile, HashesFollowTheDiskFileAndItsCopies) {
    ZIBDISK disk;
    FillHashedDisk(disk);
    const std::string path = PathOf("disk.TSD");
    disk.Save(path);
    EXPECT_EQ(SideFilePath(path), PathOf("disk.TSX"));
    struct stat info {};
    ASSERT_EQ(stat(PathOf("disk.TSX").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(path), disk.FileImage()) << "the disk file itself is unchanged";
    EXPECT_EQ(ReadFile(PathOf("disk.TSX")).substr(68, 4), "Tsra")
        << "the application id its MIME type matches by content";

    ZIBDISK loaded;
    loaded.Load(path);
    EXPECT_EQ(HashesOf(loaded), "a.bin=:==;b.bin=:=;");
    EXPECT_EQ(loaded.SideFileNotice, "");

    disk.SaveCopy(PathOf("copy.TSD"), ReadOnlyCopy, "pw");
    fs::remove(PathOf("disk.TSX"));
    ZIBDISK copy;
    copy.Load(PathOf("copy.TSD"));
    EXPECT_EQ(HashesOf(copy), "a.bin=:==;b.bin=:=;") << "the copy carries its own side file";
    EXPECT_EQ(copy.SideFileNotice, "");

    ZIBDISK bare;
    bare.Load(path);
    EXPECT_EQ(HashesOf(bare), "a.bin-:--;b.bin-:-;") << "without its side file, as before";
    EXPECT_EQ(bare.SideFileNotice, "");

    // Nothing left to hold: an old side file would only go stale.
    copy.Save(PathOf("copy.TSD"));
    EXPECT_TRUE(fs::exists(PathOf("copy.TSX")));
    ZIBDISK plain;
    plain.Save(PathOf("copy.TSD"));
    EXPECT_FALSE(fs::exists(PathOf("copy.TSX")));
}

// The recovery key lives in the side file alone: a disk without hashes gets one for it, the
// disk file never holds it, and a distribution copy goes without it.
TEST_F(SideFile, TheRecoveryKeyStaysBesideTheDiskButNotWithItsCopies) {
    ZIBDISK disk;
    disk.Recovery = {SecretBytes(std::string(32, 'k')), std::string(16, 's'), 2, 65536, 7};
    const std::string path = PathOf("disk.TSD");
    disk.Save(path);
    ASSERT_TRUE(fs::exists(PathOf("disk.TSX")));
    EXPECT_EQ(ReadFile(path).find(std::string(32, 'k')), std::string::npos);

    ZIBDISK loaded;
    loaded.Load(path);
    EXPECT_EQ(loaded.Recovery.Key, disk.Recovery.Key);
    EXPECT_EQ(loaded.Recovery.Salt, disk.Recovery.Salt);
    EXPECT_EQ(loaded.Recovery.OpsLimit, 2u);
    EXPECT_EQ(loaded.Recovery.MemLimit, 65536u);
    EXPECT_EQ(loaded.Recovery.Generation, 7);

    loaded.SaveCopy(PathOf("copy.TSD"), WritableCopy, "pw");
    EXPECT_FALSE(fs::exists(PathOf("copy.TSX")));
    loaded.Initialize();
    EXPECT_FALSE(loaded.Recovery.Set()) << "a new disk has no key";
}

// The setting alone makes a side file; a build or program without side files sees a plain disk.
// The disk's redundancy, an account's piece folder, connection limit and what it held when it
// was full, a file's source time.
TEST_F(SideFile, SettingsBeyondTheDiskFileLiveInTheSideFileOnly) {
    const std::string path = PathOf("disk.TSD");
    auto settings = [](const ZIBDISK& disk) {
        const UNITEFILE* a = disk.FindUniteFile("a.bin", disk.Root());
        return std::to_string(disk.Redundancy) + " " + disk.GetZib(0)->PieceFolder() + " " +
               std::to_string(disk.GetZib(0)->MostConnections) + " " +
               disk.GetZib(1)->PieceFolder() + " " + std::to_string(disk.GetZib(1)->HeldWhenFull) +
               " " + std::to_string(a ? a->SourceTime : -1);
    };
    ZIBDISK disk;
    FillHashedDisk(disk);
    const std::string plain = disk.FileImage();
    disk.Redundancy = 2;
    disk.GetZib(0)->Folder = "/home/user";
    disk.GetZib(0)->MostConnections = 2;
    disk.GetZib(1)->HeldWhenFull = 3'000'000;
    disk.FindUniteFile("a.bin", disk.Root())->SourceTime = 1'700'000'000'123'456'789;
    const std::string expected = "2 /home/user 2 / 3000000 1700000000123456789";
    disk.Save(path);
    EXPECT_EQ(ReadFile(path), plain) << "the disk file does not carry them";
    ZIBDISK loaded;
    loaded.Load(path);
    EXPECT_EQ(settings(loaded), expected);
    disk.SaveCopy(PathOf("copy.TSD"), WritableCopy, "pw");
    ZIBDISK copy;
    copy.Load(PathOf("copy.TSD"));
    EXPECT_EQ(settings(copy), expected);

    // Another program moved a file: the settings are matched again by their keys; a file whose
    // size changed loses the time it no longer has.
    ZIBDISK other;
    MoveAsAnotherProgram(path, other);
    ZIBDISK moved;
    moved.Load(path);
    EXPECT_EQ(settings(moved), expected);
    other.FindUniteFile("a.bin", other.Root())->Size = 31;
    WriteFile(path, other.FileImage());
    ZIBDISK resized;
    resized.Load(path);
    EXPECT_EQ(settings(resized), "2 /home/user 2 / 3000000 0");

    fs::remove(SideFilePath(path));
    ZIBDISK bare;
    bare.Load(path);
    EXPECT_EQ(settings(bare), "0 / 0 / 0 0");
}

// A sealed disk: the setting, the disk key and each sealed file's id live in the side file, and
// travel with distribution copies. The disk file records every piece of a sealed file with a
// size no piece has, so that a program without the side file (the original) finds every piece
// of it wrong and refuses it, never joins sealed bytes; with the side file the sizes come back.
TEST_F(SideFile, ASealedDiskKeepsItsKeyAndMarksItsSealedFiles) {
    const std::string path = PathOf("disk.TSD");
    ZIBDISK disk;
    FillHashedDisk(disk);
    disk.Sealed = true;
    disk.SealKey = {std::string(56, 'w'), std::string(16, 's'), 2, 65536};
    const std::string id(24, 'i');
    disk.FindUniteFile("a.bin", disk.Root())->SetSealId(id);
    disk.Save(path);
    const std::string image = ReadFile(path);
    EXPECT_EQ(image.find(std::string(56, 'w')), std::string::npos);
    EXPECT_EQ(image.find(id), std::string::npos);

    auto sealing = [](const ZIBDISK& loaded) {
        const UNITEFILE* a = loaded.FindUniteFile("a.bin", loaded.Root());
        const UNITEFILE* b =
            loaded.FindUniteFile("b.bin", loaded.FindDirectory("sub", loaded.Root()));
        return std::string(loaded.Sealed ? "on " : "off ") + loaded.SealKey.Bytes.substr(0, 2) +
               loaded.SealKey.Salt.substr(0, 1) + " " + a->SealId().substr(0, 1) + " " +
               std::to_string(a->Zibs[0]->Size) + "+" + std::to_string(a->Zibs[1]->Size) + " " +
               (b->Sealed() ? "sealed " : "plain ") + std::to_string(b->Zibs[0]->Size);
    };
    ZIBDISK loaded;
    loaded.Load(path);
    EXPECT_EQ(sealing(loaded), "on wws i 10+20 plain 5");
    EXPECT_EQ(HashesOf(loaded), "a.bin=:==;b.bin=:=;");
    EXPECT_EQ(loaded.SealKey.OpsLimit, 2u);
    EXPECT_EQ(loaded.SealKey.MemLimit, 65536u);
    EXPECT_EQ(loaded.SideFileNotice, "");

    disk.SaveCopy(PathOf("copy.TSD"), ReadOnlyCopy, "pw");
    ZIBDISK copy;
    copy.Load(PathOf("copy.TSD"));
    EXPECT_EQ(sealing(copy), "on wws i 10+20 plain 5") << "a copy's users read sealed files";

    // Another program moved a file: the sealed one is found again, sealed still.
    ZIBDISK other;
    MoveAsAnotherProgram(path, other);
    ZIBDISK moved;
    moved.Load(path);
    EXPECT_TRUE(moved.FindUniteFile("a.bin", moved.Root())->Sealed());
    EXPECT_EQ(moved.FindUniteFile("a.bin", moved.Root())->Zibs[1]->Size, 20);

    fs::remove(SideFilePath(path));
    ZIBDISK bare;
    bare.Load(path);
    const UNITEFILE* a = bare.FindUniteFile("a.bin", bare.Root());
    EXPECT_FALSE(a->Sealed());
    EXPECT_EQ(a->Zibs[0]->Size, kLargestDiskFileNumber);
    EXPECT_EQ(a->Zibs[1]->Size, kLargestDiskFileNumber);
    EXPECT_EQ(bare.FindUniteFile("b.bin", bare.Root())->Zibs[0]->Size, 5) << "plain as before";
    EXPECT_FALSE(bare.Sealed);
}

TEST_F(SideFile, AStaleSideFileIsMatchedAgainAndADamagedOneLeftOut) {
    const std::string path = PathOf("disk.TSD");
    struct Case {
        const char* what;
        // Changes the disk (as another program would) or the side file after a save.
        std::function<void()> change;
        const char* hashes;
        const char* notice;
    } cases[] = {
        {"a record removed, a piece renamed, by a program without side files",
         [&] {
             ZIBDISK other;
             other.Load(path);
             other.DetachUniteFile(
                 other.FindUniteFile("b.bin", other.FindDirectory("sub", other.Root())));
             other.FindUniteFile("a.bin", other.Root())->Zibs[1]->SetName("renamed.ZIB");
             WriteFile(path, other.FileImage());
         },
         "a.bin-:=-;", "1 of 3 piece hashes matched again"},
        {"a file moved to another folder: its pieces and bytes are the same",
         [&] {
             ZIBDISK other;
             other.Load(path);
             UNITEFILE* a = other.FindUniteFile("a.bin", other.Root());
             other.MoveUniteFile(a, other.FindDirectory("sub", other.Root()));
             WriteFile(path, other.FileImage());
         },
         "a.bin=:==;b.bin=:=;", "3 of 3 piece hashes matched again"},
        {"rows in another order than the disk file's, as earlier versions wrote them",
         [&] {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(SideFilePath(path).c_str(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db,
                                    "CREATE TABLE turned AS SELECT * FROM pieces ORDER BY rowid "
                                    "DESC; DELETE FROM pieces; INSERT INTO pieces SELECT * FROM "
                                    "turned; DROP TABLE turned",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         "a.bin=:==;b.bin=:=;", ""},
        {"garbage", [&] { WriteFile(SideFilePath(path), "not a database at all"); },
         "a.bin-:--;b.bin-:-;", "is damaged"},
        {"a row of the wrong kinds among good ones",
         [&] { Sql(path, "UPDATE pieces SET size = 'twenty' WHERE size = 20"); },
         "a.bin-:=-;b.bin=:=;", "1 of its entries could not be used"},
        {"a parity row naming an account the disk does not have",
         [&] {
             Sql(path, "INSERT INTO parity SELECT file, x'" + Hex("elsewhere") +
                           "', user, 'p.ZIB', "
                           "10, 0, sha256 FROM pieces WHERE size = 10");
         },
         "a.bin=:==;b.bin=:=;", "1 of its entries could not be used"},
        {"a view", [&] { Sql(path, "CREATE VIEW seen AS SELECT * FROM pieces"); },
         "a.bin-:--;b.bin-:-;", "is damaged"},
        {"a trigger",
         [&] { Sql(path, "CREATE TRIGGER t AFTER INSERT ON files BEGIN DELETE FROM files; END"); },
         "a.bin-:--;b.bin-:-;", "is damaged"},
        {"a value longer than any of a side file",
         [&] {
             Sql(path,
                 "UPDATE pieces SET sha256 = zeroblob(2000000) WHERE rowid = "
                 "(SELECT min(rowid) FROM pieces)");
         },
         "a.bin-:--;b.bin-:-;", "is damaged"},
        {"a link to a side file",
         [&] {
             fs::rename(SideFilePath(path), PathOf("elsewhere.TSX"));
             fs::create_symlink(PathOf("elsewhere.TSX"), SideFilePath(path));
         },
         "a.bin-:--;b.bin-:-;", "is damaged"},
        {"cut short",
         [&] {
             const std::string side = ReadFile(SideFilePath(path));
             WriteFile(SideFilePath(path), side.substr(0, side.size() / 2));
         },
         "a.bin-:--;b.bin-:-;", "is damaged"},
    };
    for (const Case& c : cases) {
        ZIBDISK disk;
        FillHashedDisk(disk);
        disk.Save(path);
        c.change();
        ZIBDISK loaded;
        ASSERT_NO_THROW(loaded.Load(path)) << c.what;
        EXPECT_EQ(HashesOf(loaded), c.hashes) << c.what;
        if (*c.notice)
            EXPECT_NE(loaded.SideFileNotice.find(c.notice), std::string::npos)
                << c.what << ": " << loaded.SideFileNotice;
        else
            EXPECT_EQ(loaded.SideFileNotice, "") << c.what;
        // What could not be read whole is kept aside, and the next save does not replace it.
        const std::string kept = SideFilePath(path) + ".damaged";
        const bool damaged = loaded.SideFileNotice.find("damaged") != std::string::npos;
        EXPECT_EQ(fs::is_symlink(kept) || fs::exists(kept), damaged) << c.what;
        loaded.Save(path);
        EXPECT_EQ(fs::is_symlink(kept) || fs::exists(kept), damaged) << c.what;
        fs::remove(kept);
        fs::remove(PathOf("elsewhere.TSX"));
    }
}

// The side file is put in place before its disk file: a crash between the two leaves the
// earlier disk file beside rows of the later one, which still give every unchanged file its
// hashes and time, without a word, and never a time to a file whose pieces changed.
TEST_F(SideFile, ACrashBetweenTheSideFileAndItsDiskFileLeavesBothUsable) {
    const std::string path = PathOf("disk.TSD");
    ZIBDISK disk;
    FillHashedDisk(disk);
    UNITEFILE* a = disk.FindUniteFile("a.bin", disk.Root());
    UNITEFILE* b = disk.FindUniteFile("b.bin", disk.FindDirectory("sub", disk.Root()));
    a->SourceTime = 111;
    b->SourceTime = 222;
    disk.Save(path);
    const std::string earlier = ReadFile(path);

    // b.bin stored again (other pieces, the same size, a newer source), c.bin added.
    b->Zibs[0]->SetName("b.bin11.ZIB");
    b->SourceTime = 333;
    UNITEFILE* c = disk.NewUniteFile("c.bin", "", 7, "", disk.Root());
    disk.NewZibFile(c, 0, "c.bin00.ZIB", 7)->SetSha256(Sha256Of("c0"));
    c->SourceTime = 444;
    disk.Save(path);
    const std::string later = ReadFile(path);
    WriteFile(path, earlier);  // killed before the disk file was put in place

    ZIBDISK loaded;
    loaded.Load(path);
    EXPECT_EQ(loaded.SideFileNotice, "");
    EXPECT_EQ(HashesOf(loaded), "a.bin=:==;b.bin-:-;");
    EXPECT_EQ(loaded.FindUniteFile("a.bin", loaded.Root())->SourceTime, 111);
    EXPECT_EQ(loaded.FindUniteFile("b.bin", loaded.FindDirectory("sub", loaded.Root()))->SourceTime,
              0)
        << "the newer source's time would pass the old pieces off as the new file";

    // Both put in place: the later pair holds everything.
    WriteFile(path, later);
    ZIBDISK whole;
    whole.Load(path);
    EXPECT_EQ(whole.SideFileNotice, "");
    EXPECT_EQ(whole.FindUniteFile("c.bin", whole.Root())->SourceTime, 444);
    EXPECT_EQ(whole.FindUniteFile("c.bin", whole.Root())->Zibs[0]->Sha256(), Sha256Of("c0"));
}

// A save changes the side file that the last load or save left in place, in the rows of the
// files that changed; what another program changed is written whole again. Every state in
// between reads back as the records stood.
TEST_F(SideFile, ASaveChangesTheSideFileInPlace) {
    const std::string path = PathOf("disk.TSD");
    const std::string side = SideFilePath(path);
    auto inode = [](const std::string& of) {
        struct stat info {};
        EXPECT_EQ(stat(of.c_str(), &info), 0);
        return info.st_ino;
    };
    // "name:time:piece hashes;" of every file, in name order.
    auto state = [](const ZIBDISK& disk) {
        std::map<std::string, std::string> byName;
        for (int32_t i = 0; i < disk.FileCount(); ++i) {
            const UNITEFILE* file = disk.GetUniteFile(i);
            std::string line =
                file->Name + ":" + std::to_string(file->SourceTime) + ":" +
                (file->Sha256.empty() ? "-" : Hex(std::string(file->Sha256.View())).substr(0, 4));
            for (const auto& piece : file->Zibs)
                line += "," + (piece->Sha256().empty() ? "-" : Hex(piece->Sha256()).substr(0, 4));
            byName[file->Name] = line;
        }
        std::string out;
        for (const auto& [name, line] : byName) out += line + ";";
        return out;
    };
    ZIBDISK disk;
    FillHashedDisk(disk);
    disk.Save(path);
    const auto first = inode(side);
    DIRECTORY* sub = disk.FindDirectory("sub", disk.Root());
    struct Step {
        const char* what;
        bool diskFileChanges;  // else the disk file is not written at all
        std::function<void()> change;
    } steps[] = {
        {"a file added", true,
         [&] {
             UNITEFILE* c = disk.NewUniteFile("c.bin", "", 7, "", sub);
             disk.NewZibFile(c, 0, "c.bin00.ZIB", 7)->SetSha256(Sha256Of("c0"));
             c->SourceTime = 5;
         }},
        {"a time and a hash changed", false,
         [&] {
             disk.FindUniteFile("a.bin", disk.Root())->SourceTime = 6;
             disk.FindUniteFile("c.bin", sub)->Zibs[0]->SetSha256(Sha256Of("c1"));
         }},
        {"a file removed", true, [&] { disk.DetachUniteFile(disk.FindUniteFile("b.bin", sub)); }},
        {"a file moved, its rows with it", true,
         [&] { disk.MoveUniteFile(disk.FindUniteFile("c.bin", sub), disk.Root()); }},
        {"a hash dropped, a file added where the removed one was", true,
         [&] {
             UNITEFILE* a = disk.FindUniteFile("a.bin", disk.Root());
             a->Zibs[1]->SetSha256({});
             a->Sha256 = std::string_view();
             UNITEFILE* b = disk.NewUniteFile("b.bin", "", 5, "", sub);
             disk.NewZibFile(b, 1, "b.bin11.ZIB", 5)->SetSha256(Sha256Of("b1"));
         }},
        {"nothing", false, [] {}},
    };
    for (const Step& step : steps) {
        step.change();
        const auto diskFile = inode(path);
        disk.Save(path);
        EXPECT_EQ(inode(path) != diskFile, step.diskFileChanges) << step.what;
        EXPECT_EQ(inode(side), first) << step.what << ": written in place";
        EXPECT_FALSE(fs::exists(side + "-wal")) << step.what << ": one file at rest";
        ZIBDISK loaded;
        loaded.Load(path);
        EXPECT_EQ(state(loaded), state(disk)) << step.what;
        EXPECT_EQ(loaded.SideFileNotice, "") << step.what;
    }

    // Read back and saved: in place too. Then another program writes the disk file: the
    // side file is matched again on load and written whole at the next save.
    ZIBDISK loaded;
    loaded.Load(path);
    loaded.FindUniteFile("a.bin", loaded.Root())->SourceTime = 7;
    loaded.Save(path);
    EXPECT_EQ(inode(side), first);
    ZIBDISK other;
    other.Load(path);
    other.NewDirectory("new", other.Root());
    WriteFile(path, other.FileImage());
    ZIBDISK again;
    again.Load(path);
    EXPECT_NE(again.SideFileNotice, "");
    again.Save(path);
    EXPECT_NE(inode(side), first) << "written whole";
    ZIBDISK last;
    last.Load(path);
    EXPECT_EQ(state(last), state(loaded));
    EXPECT_EQ(last.SideFileNotice, "");

    // Once many files were written in place, the save after a load writes it whole again.
    for (int i = 0; i < 1100; ++i) {
        UNITEFILE* file = last.NewUniteFile("m" + std::to_string(i), "", 1, "", last.Root());
        last.NewZibFile(file, 0, "m" + std::to_string(i) + "00.ZIB", 1)->SetSha256(Sha256Of("m"));
    }
    last.Save(path);
    const auto many = inode(side);
    ZIBDISK reread;
    reread.Load(path);
    EXPECT_EQ(state(reread), state(last));
    reread.FindUniteFile("a.bin", reread.Root())->SourceTime = 8;
    reread.Save(path);
    EXPECT_NE(inode(side), many);
    ZIBDISK compacted;
    compacted.Load(path);
    EXPECT_EQ(state(compacted), state(reread));
}

}  // namespace
}  // namespace tessra
