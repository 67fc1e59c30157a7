// The rules every front end shares: records held by jobs, folder moves, names, paths, access.
#include <gtest/gtest.h>

#include "model/access.h"
#include "model/disk.h"
#include "model/disk_paths.h"
#include "model/disk_tools.h"
#include "model/text.h"
#include "support/test_files.h"

namespace tessra {
namespace {

const std::string kDocsCp949 = "\xb9\xae\xbc\xad";  // 문서 in CP949

// Compares addresses without reading the record, so it can be asked about a file that has left the
// disk.
bool Listed(const ZIBDISK& disk, const UNITEFILE* file) {
    for (int32_t i = 0; i < disk.FileCount(); ++i)
        if (disk.GetUniteFile(i) == file) return true;
    return false;
}

// Root/A/B/deep.bin, Root/A/a.bin, Root/S/s.bin, with Current deep inside A.
class HeldRecords : public ::testing::Test {
  protected:
    // Root is not counted among the folders, so each test starts with 3 folders, 3 files and 2
    // accounts, the second one there to show that a hold on one leaves the other free.
    void SetUp() override {
        disk_.AddZib()->User = "first";
        disk_.AddZib()->User = "second";
        a_ = disk_.NewDirectory("A", disk_.Root());
        b_ = disk_.NewDirectory("B", a_);
        s_ = disk_.NewDirectory("S", disk_.Root());
        deep_ = disk_.NewUniteFile("deep.bin", "", 10, "", b_);
        aFile_ = disk_.NewUniteFile("a.bin", "", 20, "", a_);
        sFile_ = disk_.NewUniteFile("s.bin", "", 30, "", s_);
        disk_.Current = b_;
    }

    // disk_ owns the records and the pointers below just look at them; a record that is detached
    // and then destroyed leaves its pointer dangling.
    ZIBDISK disk_;
    DIRECTORY *a_, *b_, *s_;
    UNITEFILE *deep_, *aFile_, *sFile_;
};

TEST_F(HeldRecords, AHeldFileKeepsItAndEveryFolderAboveIt) {
    disk_.Hold(deep_);
    // Holds are counted, so it takes two Release calls to free the file.
    disk_.Hold(deep_);  // a second job on the same file
    // A refusal is a null result with nothing changed. deep.bin lies in B and B in A, so both
    // folders are refused because of the file, not because of a hold of their own.
    EXPECT_EQ(disk_.DetachUniteFile(deep_), nullptr);
    EXPECT_EQ(disk_.DetachDirectory(b_), nullptr);
    EXPECT_EQ(disk_.DetachDirectory(a_), nullptr);
    EXPECT_TRUE(disk_.InUse(a_));
    EXPECT_FALSE(disk_.InUse(s_));
    EXPECT_EQ(disk_.DirectoryCount(), 3);
    EXPECT_EQ(disk_.FileCount(), 3);
    EXPECT_EQ(disk_.Current, b_);
    EXPECT_EQ(deep_->Directory, b_);

    // The sibling goes, with its file.
    std::unique_ptr<DIRECTORY> sibling = disk_.DetachDirectory(s_);
    ASSERT_NE(sibling, nullptr);
    EXPECT_EQ(sibling.get(), s_);
    // S and s.bin have gone, 3 - 1 of each. sibling owns them now, which keeps s_ and sFile_ valid
    // until the test ends.
    EXPECT_EQ(disk_.DirectoryCount(), 2);
    EXPECT_EQ(disk_.FileCount(), 2);
    EXPECT_FALSE(Listed(disk_, sFile_));

    disk_.Release(deep_);
    EXPECT_TRUE(disk_.IsHeld(deep_)) << "one of two holds is left";
    EXPECT_EQ(disk_.DetachDirectory(a_), nullptr);
    disk_.Release(deep_);
    EXPECT_FALSE(disk_.AnyHeld());

    // A held folder keeps the folders above it too.
    disk_.Hold(b_);
    EXPECT_EQ(disk_.DetachDirectory(a_), nullptr);
    disk_.Release(b_);

    std::unique_ptr<DIRECTORY> detached = disk_.DetachDirectory(a_);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(disk_.DirectoryCount(), 0) << "A and B";
    EXPECT_EQ(disk_.FileCount(), 0) << "deep.bin and a.bin";
    EXPECT_FALSE(Listed(disk_, deep_));
    EXPECT_FALSE(Listed(disk_, aFile_));
    // Current may not point into a tree the disk no longer owns, so it falls back to Root.
    EXPECT_EQ(disk_.Current, disk_.Root()) << "Current was inside A";
    EXPECT_EQ(disk_.Root()->ChildCount(), 0);
    EXPECT_EQ(detached->Children[0]->Files[0].get(), deep_) << "handed over whole";

    // Root is empty and nothing is held by now, so it is refused for being Root.
    EXPECT_EQ(disk_.DetachDirectory(disk_.Root()), nullptr);
}

TEST_F(HeldRecords, DetachingAFolderBesideCurrentKeepsCurrent) {
    disk_.Current = s_;
    // The returned owner is dropped at the end of the statement, so B and deep.bin are destroyed;
    // b_ and deep_ must not be used below. The same goes for aFile_ after its own line.
    ASSERT_NE(disk_.DetachDirectory(b_), nullptr);
    EXPECT_EQ(disk_.Current, s_);
    EXPECT_EQ(disk_.DirectoryCount(), 2);
    EXPECT_EQ(disk_.FileCount(), 2);
    ASSERT_NE(disk_.DetachUniteFile(aFile_), nullptr);
    EXPECT_EQ(disk_.FileCount(), 1);
    EXPECT_EQ(a_->FileCount(), 0);
}

TEST_F(HeldRecords, RecordHoldsReleaseWhenTheyEnd) {
    ZIB* account = disk_.GetZib(0);
    {
        // The inner block sets when the holds end: everything added to holds is released by its
        // destructor, with no Release call in the test.
        RecordHolds holds(disk_);
        holds.Add(deep_);
        holds.Add(account);
        EXPECT_EQ(disk_.DetachUniteFile(deep_), nullptr);
        // -1 means refused and leaves the indexes alone, so account 0 is still found at 0
        // afterwards.
        EXPECT_EQ(disk_.DeleteZib(0), -1);
        EXPECT_EQ(RemoveAccount(disk_, 0), -1);
        EXPECT_EQ(disk_.ServerCount(), 2);
        EXPECT_EQ(disk_.GetZib(0), account);
        // An account nobody holds still goes.
        EXPECT_EQ(RemoveAccount(disk_, 1), 0);
    }
    EXPECT_FALSE(disk_.AnyHeld());
    EXPECT_EQ(RemoveAccount(disk_, 0), 0);
    EXPECT_EQ(disk_.ServerCount(), 0);
    EXPECT_NE(disk_.DetachUniteFile(deep_), nullptr);
}

TEST_F(HeldRecords, ClearAndLoadWaitForTheJobs) {
    test::TempDir scratch;
    const std::string path = (scratch.Path() / "other.TSD").string();
    {
        // A valid file to load, so that the hold is the one reason left for Load to fail.
        ZIBDISK other;
        other.Label = "other";
        other.Save(path);
    }
    disk_.Label = "mine";
    const DIRECTORY* root = disk_.Root();

    // One record of each sort is held in turn: a file, a folder, an account. The casts give the
    // list a single type, and Hold takes any of them by its address.
    for (const void* record : {static_cast<const void*>(deep_), static_cast<const void*>(s_),
                               static_cast<const void*>(disk_.GetZib(1))}) {
        disk_.Hold(record);
        EXPECT_THROW(disk_.Clear(), DiskFileError);
        EXPECT_THROW(disk_.Initialize(), DiskFileError);
        EXPECT_THROW(disk_.Load(path), DiskFileError);
        EXPECT_EQ(disk_.Label, "mine");
        EXPECT_EQ(disk_.Root(), root);
        EXPECT_EQ(disk_.Current, b_);
        EXPECT_EQ(disk_.ServerCount(), 2);
        EXPECT_EQ(disk_.DirectoryCount(), 3);
        EXPECT_EQ(disk_.FileCount(), 3);
        EXPECT_EQ(deep_->Directory, b_);
        EXPECT_EQ(b_->Files[0].get(), deep_);
        disk_.Release(record);
    }

    disk_.Load(path);
    EXPECT_EQ(disk_.Label, "other");
    EXPECT_EQ(disk_.FileCount(), 0);
    disk_.Clear();
    EXPECT_EQ(disk_.ServerCount(), 0);
    EXPECT_EQ(disk_.Current, disk_.Root());
}

// A name too long for a folder entry is cut on a character's edge (UTF-8, or CP949 for other
// bytes) and marked by its whole stem, so that long names that begin alike stay apart.
TEST(DiskRules, NamesTooLongForAFolderEntryAreCutToFit) {
    std::string korean;
    for (int i = 0; i < 85; ++i) korean += "가";
    std::string cp949;
    for (int i = 0; i < 127; ++i) cp949 += "\xb0\xa1";
    const std::string tail = "00.ZIB";
    EXPECT_EQ(FitName(std::string(249, 'a'), tail), std::string(249, 'a') + tail);
    for (const std::string& stem : {std::string(255, 'a'), korean, "x" + cp949}) {
        const std::string fitted = FitName(stem, tail);
        EXPECT_LE(fitted.size(), kLongestName);
        EXPECT_GE(fitted.size(), kLongestName - 2);
        EXPECT_TRUE(fitted.ends_with(tail));
        const std::string kept = fitted.substr(0, fitted.size() - tail.size() - 9);
        EXPECT_TRUE(stem.starts_with(kept));
        EXPECT_EQ(fitted[kept.size()], '~');
        if (stem == korean) {
            EXPECT_TRUE(IsValidUtf8(kept));
        }
        EXPECT_NE(FitName(stem + "b", tail), FitName(stem + "c", tail));
    }
    EXPECT_EQ(FitName("x" + cp949, tail).size() % 2, 0u) << "no pair cut in two";
}

TEST(DiskRules, AFolderNeverMovesBelowItself) {
    ZIBDISK disk;
    DIRECTORY* a = disk.NewDirectory("A", disk.Root());
    DIRECTORY* b = disk.NewDirectory("B", a);
    DIRECTORY* c = disk.NewDirectory("C", b);
    DIRECTORY* d = disk.NewDirectory("D", disk.Root());
    // Itself, one and two levels below itself, Root, and no target. A move into the own subtree
    // would cut it off from Root and close it into a ring, which a walk up the parents would not
    // leave.
    struct {
        DIRECTORY* folder;
        DIRECTORY* target;
    } refused[] = {
        {a, a}, {a, b}, {a, c}, {b, c}, {disk.Root(), d}, {disk.Root(), disk.Root()}, {a, nullptr}};
    for (const auto& r : refused) {
        EXPECT_EQ(disk.MoveDirectory(r.folder, r.target), -1)
            << r.folder->Name << " into " << (r.target ? r.target->Name : "nothing");
        EXPECT_EQ(a->Parent, disk.Root());
        EXPECT_EQ(b->Parent, a);
        EXPECT_EQ(c->Parent, b);
        EXPECT_EQ(disk.Root()->ChildCount(), 2);
        EXPECT_EQ(a->ChildCount(), 1);
        EXPECT_EQ(b->ChildCount(), 1);
        EXPECT_EQ(disk.Root()->Parent, nullptr);
    }

    // Sideways and upwards are fine.
    EXPECT_EQ(disk.MoveDirectory(b, d), 0);
    EXPECT_EQ(b->Parent, d);
    EXPECT_EQ(a->ChildCount(), 0);
    EXPECT_EQ(d->Children[0].get(), b);
    EXPECT_EQ(c->Parent, b) << "the subtree moves along";
    EXPECT_EQ(disk.MoveDirectory(c, disk.Root()), 0);
    EXPECT_EQ(c->Parent, disk.Root());
    EXPECT_EQ(disk.Root()->ChildCount(), 3);
    EXPECT_EQ(disk.DirectoryCount(), 4);
}

// The rule both front ends move by: each refusal leaves the disk as it was.
TEST(DiskRules, MovesGoWhereTheRuleAllows) {
    ZIBDISK disk;
    DIRECTORY* a = disk.NewDirectory("A", disk.Root());
    DIRECTORY* b = disk.NewDirectory("B", a);
    DIRECTORY* d = disk.NewDirectory("D", disk.Root());
    DIRECTORY* korean = disk.NewDirectory(kDocsCp949, d);
    UNITEFILE* top = disk.NewUniteFile("top.bin", "", 1, "", disk.Root());
    // The same name as the file in Root, allowed in another folder; it makes the move of top into
    // D clash.
    UNITEFILE* inD = disk.NewUniteFile("top.bin", "", 1, "", d);
    // UTF-8 here and CP949 in D: the bytes differ but both show as the same word, so a check by
    // bytes would let the move through.
    DIRECTORY* shownAlike = disk.NewDirectory("문서", b);
    struct {
        const char* what;
        // Holds a file or a folder, with the other pointer null.
        DiskEntry entry;
        DIRECTORY* target;
        MoveCheck expected;
    } refused[] = {
        {"Root", {nullptr, disk.Root()}, d, MoveCheck::Root},
        {"a folder into itself", {nullptr, a}, a, MoveCheck::IntoItself},
        {"a folder below itself", {nullptr, a}, b, MoveCheck::IntoItself},
        {"a file onto a name the target holds", {top, nullptr}, d, MoveCheck::Taken},
        {"a file into its own folder", {inD, nullptr}, d, MoveCheck::Taken},
        {"a folder onto a name that shows alike", {nullptr, shownAlike}, d, MoveCheck::Taken},
        {"a folder into its own folder", {nullptr, korean}, d, MoveCheck::Taken},
    };
    for (const auto& r : refused) {
        // CheckMove asks and MoveEntry acts; both must give the same reason, or a front end could
        // offer a move that is then refused.
        EXPECT_EQ(CheckMove(disk, r.entry, *r.target), r.expected) << r.what;
        EXPECT_EQ(MoveEntry(disk, r.entry, *r.target), r.expected) << r.what;
        EXPECT_EQ(a->Parent, disk.Root()) << r.what;
        EXPECT_EQ(b->Parent, a) << r.what;
        EXPECT_EQ(shownAlike->Parent, b) << r.what;
        EXPECT_EQ(top->Directory, disk.Root()) << r.what;
        EXPECT_EQ(inD->Directory, d) << r.what;
    }

    // Sideways, upwards and downwards into another branch are fine.
    const struct {
        // The order counts: B goes into D first, so top then lands below D, which holds a top.bin
        // of its own; a clash is looked for in the target folder alone. The CP949 folder can go to
        // Root because the one that shows alike is inside B.
        DiskEntry entry;
        DIRECTORY* target;
    } allowed[] = {{{nullptr, b}, d}, {{top, nullptr}, b}, {{nullptr, korean}, disk.Root()}};
    for (const auto& m : allowed) ASSERT_EQ(MoveEntry(disk, m.entry, *m.target), MoveCheck::Ok);
    EXPECT_EQ(b->Parent, d);
    EXPECT_EQ(shownAlike->Parent, b) << "the subtree moves along";
    EXPECT_EQ(top->Directory, b);
    EXPECT_EQ(korean->Parent, disk.Root());
    EXPECT_EQ(a->ChildCount(), 0);
}

TEST(DiskRules, NameChecks) {
    ZIBDISK disk;
    DIRECTORY* docs = disk.NewDirectory("docs", disk.Root());
    UNITEFILE* file = disk.NewUniteFile("a.txt", "", 1, "", disk.Root());
    DIRECTORY* korean = disk.NewDirectory(kDocsCp949, disk.Root());
    disk.NewUniteFile("inside", "", 1, "", docs);
    disk.NewUniteFile("사진", "", 1, "", disk.Root());
    struct {
        // A string, not a pointer, because one name has a zero byte in the middle; it is built
        // with its length 3.
        std::string name;
        // The entry being renamed, or null for a new name. Its own name does not count as taken:
        // "docs" is Ok when docs asks and Taken when the file does. An invalid name such as ".."
        // is refused with or without it.
        const void* self;
        NameCheck expected;
    } cases[] = {
        {"", nullptr, NameCheck::Invalid},
        {".", nullptr, NameCheck::Invalid},
        {"..", nullptr, NameCheck::Invalid},
        {"a/b", nullptr, NameCheck::Invalid},
        {"a\\b", nullptr, NameCheck::Invalid},
        {"\\", nullptr, NameCheck::Invalid},
        {std::string("a\0b", 3), nullptr, NameCheck::Invalid},
        {"a\tb", nullptr, NameCheck::Invalid},
        {"line\n", nullptr, NameCheck::Invalid},
        {"a\x7f", nullptr, NameCheck::Invalid},
        {"..", file, NameCheck::Invalid},
        {"a.txt", nullptr, NameCheck::Taken},
        {"docs", nullptr, NameCheck::Taken},
        {"docs", file, NameCheck::Taken},  // renaming the file to the folder's name
        {"a.txt", file, NameCheck::Ok},
        {"docs", docs, NameCheck::Ok},
        {kDocsCp949, nullptr, NameCheck::Taken},
        {"문서", nullptr, NameCheck::Taken},  // shows as the CP949 folder does
        {"문서", korean, NameCheck::Ok},
        {"\xbb\xe7\xc1\xf8", nullptr, NameCheck::Taken},  // 사진 in CP949
        {"inside", nullptr, NameCheck::Ok},               // only the folder's own entries count
        {"A.TXT", nullptr, NameCheck::Ok},
        {"...", nullptr, NameCheck::Ok},
        {" spaced name ", nullptr, NameCheck::Ok},
        {"보고서.hwp", nullptr, NameCheck::Ok},
        {"\xba\xb8\xb0\xed\xbc\xad.hwp", nullptr, NameCheck::Ok},  // 보고서.hwp in CP949
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckName(disk, *disk.Root(), c.name, c.self), c.expected)
            << "'" << c.name << "'" << (c.self ? " renaming itself" : "");
}

TEST(DiskRules, PathsFindEntriesAsStoredAndAsShown) {
    ZIBDISK disk;
    DIRECTORY* docs = disk.NewDirectory("docs", disk.Root());
    DIRECTORY* deep = disk.NewDirectory("deep", docs);
    UNITEFILE* report = disk.NewUniteFile("report.txt", "", 1, "", deep);
    UNITEFILE* top = disk.NewUniteFile("top.txt", "", 1, "", disk.Root());
    DIRECTORY* korean = disk.NewDirectory(kDocsCp949, disk.Root());
    UNITEFILE* note = disk.NewUniteFile("\xba\xb8\xb0\xed\xbc\xad.hwp", "", 1, "", korean);
    struct {
        // Paths start below Root, so "Root" itself finds nothing, while an empty path or a lone
        // slash means Root. Extra slashes are skipped, case counts, and a name matches in its
        // stored bytes or as it is shown.
        std::string path;
        UNITEFILE* file;
        DIRECTORY* folder;
    } cases[] = {
        {"", nullptr, disk.Root()},
        {"/", nullptr, disk.Root()},
        {"docs", nullptr, docs},
        {"docs/deep", nullptr, deep},
        {"docs/deep/report.txt", report, nullptr},
        {"/docs//deep///report.txt", report, nullptr},
        {"docs/deep/", nullptr, deep},
        {"top.txt", top, nullptr},
        {"docs/missing/report.txt", nullptr, nullptr},
        {"docs/deep/missing.txt", nullptr, nullptr},
        {"top.txt/report.txt", nullptr, nullptr},  // a file is no folder
        {"Docs", nullptr, nullptr},
        {"Root", nullptr, nullptr},
        {"문서", nullptr, korean},
        {kDocsCp949, nullptr, korean},
        {"문서/보고서.hwp", note, nullptr},
    };
    for (const auto& c : cases) {
        DiskEntry entry = EntryAt(disk, c.path);
        EXPECT_EQ(entry.File, c.file) << "'" << c.path << "'";
        EXPECT_EQ(entry.Folder, c.folder) << "'" << c.path << "'";
        EXPECT_EQ(static_cast<bool>(entry), c.file || c.folder) << "'" << c.path << "'";
        // FolderAt gives null for a path that ends at a file, not the folder around it.
        EXPECT_EQ(FolderAt(disk, c.path), c.folder) << "'" << c.path << "'";
    }
}

TEST(DiskRules, AccessLevelsAllowTheirCommands) {
    struct {
        DiskCommand command;
        const char* name;
        int32_t least;
    } commands[] = {
        {DiskCommand::OpenDisk, "OpenDisk", Guest},
        {DiskCommand::About, "About", Guest},
        {DiskCommand::BrowseDisk, "BrowseDisk", Read},
        {DiskCommand::Download, "Download", Read},
        {DiskCommand::Properties, "Properties", Read},
        {DiskCommand::MountDisk, "MountDisk", Read},
        {DiskCommand::Upload, "Upload", Write},
        {DiskCommand::NewFolder, "NewFolder", Write},
        {DiskCommand::Delete, "Delete", Write},
        {DiskCommand::Move, "Move", Write},
        {DiskCommand::PieceList, "PieceList", Write},
        {DiskCommand::EditProperties, "EditProperties", Write},
        {DiskCommand::MountWritable, "MountWritable", Write},
        {DiskCommand::DistributionCopy, "DistributionCopy", Admin},
        {DiskCommand::Settings, "Settings", Admin},
        {DiskCommand::AccountTools, "AccountTools", Admin},
        {DiskCommand::EditAccount, "EditAccount", Admin},
    };
    ZIBDISK disk;
    for (int32_t level : {Guest, Read, Write, Admin}) {
        disk.Permission = level;
        for (const auto& c : commands) {
            EXPECT_EQ(RequiredLevel(c.command), c.least) << c.name;
            EXPECT_EQ(Allows(disk, c.command), level >= c.least)
                << c.name << " at " << LevelName(level);
        }
    }

    // The log-in needs a password of the disk's kind to log in with, at any level.
    struct {
        int32_t kind;
        const char* readPassword;
        const char* writePassword;
        bool allowed;
    } logins[] = {
        {NormalDisk, "", "", true},     {WritableCopy, "", "", false},
        {WritableCopy, "r", "", false}, {WritableCopy, "", "w", true},
        {ReadOnlyCopy, "", "", false},  {ReadOnlyCopy, "", "w", false},
        {ReadOnlyCopy, "r", "", true},
    };
    for (const auto& l : logins) {
        ZIBDISK copy;
        copy.Kind = l.kind;
        copy.ReadPassword = l.readPassword;
        copy.WritePassword = l.writePassword;
        for (int32_t level : {Guest, Admin}) {
            copy.Permission = level;
            EXPECT_EQ(Allows(copy, DiskCommand::LogIn), l.allowed)
                << "kind " << l.kind << " read '" << l.readPassword << "' write '"
                << l.writePassword << "' at " << LevelName(level);
        }
    }
}

// Every row of the log-in: normal disks by their passwords, copies by the one of their kind.
TEST(DiskRules, LogInReachesTheLevelOfThePasswordTyped) {
    // The same word is typed in UTF-8 below, so a password stored in CP949 has to match by what it
    // shows, not by its bytes.
    const std::string hangulCp949 = "\xc7\xd1\xb1\xdb";  // 한글 in CP949
    struct {
        int32_t kind;
        // Plain pointers: the strings behind them, hangulCp949 included, have to live as long as
        // the table.
        const char *master, *write, *read, *typed;
        // The level before the attempt matters for a wrong text: the row typed "M" stays at Read
        // on a normal disk, while a writable copy drops from Write to Guest.
        int32_t before;
        // Level, Closes, Wrong. On a normal disk the highest password that fits decides, and an
        // empty one fits any text typed: "anything" gives Admin with no master password and Write
        // with no write password. On a copy the passwords of the other kinds count for nothing. An
        // empty text against a set password closes at Guest and is wrong, but on a read-only copy
        // without a read password it gives Read.
        LoginResult expected;
    } cases[] = {
        {NormalDisk, "", "w", "r", "anything", Guest, {Admin, true, false}},
        {NormalDisk, "m", "w", "r", "m", Guest, {Admin, true, false}},
        {NormalDisk, "m", "", "r", "anything", Guest, {Write, true, false}},
        {NormalDisk, "m", "w", "r", "w", Guest, {Write, true, false}},
        {NormalDisk, "m", "w", "", "x", Guest, {Read, true, false}},
        {NormalDisk, "m", "w", "r", "r", Guest, {Read, true, false}},
        {NormalDisk, "m", "w", "r", "M", Read, {Read, false, true}},  // case counts
        {NormalDisk, "m", "w", "r", "", Admin, {Guest, true, true}},
        {NormalDisk, hangulCp949.c_str(), "w", "r", "한글", Guest, {Admin, true, false}},
        {NormalDisk, "한글", "w", "r", "한글", Guest, {Admin, true, false}},
        {ReadOnlyCopy, "", "", "r", "r", Guest, {Read, true, false}},
        {ReadOnlyCopy, "m", "w", "r", "m", Guest, {Guest, false, true}},
        {ReadOnlyCopy, "", "", "r", "", Read, {Guest, true, true}},
        {ReadOnlyCopy, "", "", "", "", Guest, {Read, true, false}},
        {ReadOnlyCopy, "", "", hangulCp949.c_str(), "한글", Guest, {Read, true, false}},
        {WritableCopy, "", "w", "", "w", Guest, {Write, true, false}},
        {WritableCopy, "m", "w", "r", "r", Write, {Guest, false, true}},
        {WritableCopy, "", "w", "", "", Write, {Guest, true, true}},
    };
    for (const auto& c : cases) {
        ZIBDISK disk;
        disk.Kind = c.kind;
        disk.MasterPassword = c.master;
        disk.WritePassword = c.write;
        disk.ReadPassword = c.read;
        const LoginResult got = CheckLogin(disk, c.typed, c.before);
        const std::string what = "kind " + std::to_string(c.kind) + " typed '" + c.typed + "'";
        EXPECT_EQ(got.Level, c.expected.Level) << what;
        EXPECT_EQ(got.Closes, c.expected.Closes) << what;
        EXPECT_EQ(got.Wrong, c.expected.Wrong) << what;
    }
}

}  // namespace
}  // namespace tessra
