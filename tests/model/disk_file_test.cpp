/*
 * Checks that a disk's records survive the trip to a disk file and back, that broken files and
 * failed saves leave the old state alone, and that a lock file keeps other processes off. Expected
 * bytes are built by hand from kHead and Text, or read back by FourByteReader, a small parser that
 * shares no code with the class under test. Every fixture test works in its own TempDir, where the
 * .TSD file, its optional .TSX side file, temporary files and lock files lie next to each other.
 * Tests that need overlap start threads and join them before they judge the result.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "model/disk.h"
#include "model/disk_file_lock.h"
#include "model/sha256.h"
#include "support/test_files.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The two NULs belong to the 19-byte head. They are appended as characters because a string built
// from a literal would stop at the first NUL.
const std::string kHead = std::string("ventOraQ Tessra!!") + '\0' + '\0';
const std::string kAm = "\xbf\xc0\xc0\xfc";  // 오전 in CP949
const std::string kPm = "\xbf\xc0\xc8\xc4";  // 오후 in CP949

// A text is its length in bytes, one blank, then the bytes with nothing after them: "kim" becomes
// "3 kim" and an empty text becomes "0 ". The next field follows directly, which is why the
// expected files below look run together.
std::string Text(const std::string& s) {
    return std::to_string(s.size()) + " " + s;
}

// Reads a disk file as the original program does, every number into 4 bytes: false when a
// number does not fit or the fields do not add up.
class FourByteReader {
  public:
    explicit FourByteReader(std::string bytes) : in_(std::move(bytes)) {}

    // Walks the fields in file order, since the format has no tags: one field read too many or too
    // few shifts everything after it, and the walk then ends in a bad number or at the wrong
    // position.
    bool Reads() {
        if (in_.compare(0, kHead.size(), kHead) != 0) return false;
        pos_ = kHead.size();
        Number();
        for (int i = 0; i < 7; ++i) Text();  // label, about, three passwords, spare, made
        // A failed Number() gives 0 and clears ok_, so a damaged count ends the loop at once.
        for (int32_t n = Number(); ok_ && n > 0; --n) {
            for (int i = 0; i < 4; ++i) Text();  // host, user, password, registered
            Number();                            // quota
            Number();                            // trust
        }
        Folder();
        // The blank after the last number is already skipped by Number(), so a whole file ends
        // exactly at its size, and leftover bytes count as an error.
        return ok_ && pos_ == in_.size();
    }

  private:
    // Skips white space on both sides of an optional minus and digits. Once ok_ is false it
    // returns 0, whatever it parsed.
    int32_t Number() {
        while (pos_ < in_.size() && std::isspace(static_cast<unsigned char>(in_[pos_]))) ++pos_;
        const size_t start = pos_;
        if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) ++pos_;
        // strtoll reports overflow through errno and does not clear it on success, so an older
        // error would otherwise be taken for this number's.
        errno = 0;
        const long long value = std::strtoll(in_.substr(start, pos_ - start).c_str(), nullptr, 10);
        // No digits, or a value outside the signed 32-bit range, fails the read: 3000000000 is
        // refused, while -1294967296, the same 32 bits read as signed, passes.
        if (pos_ == start || errno != 0 || value < INT32_MIN || value > INT32_MAX) ok_ = false;
        while (pos_ < in_.size() && std::isspace(static_cast<unsigned char>(in_[pos_]))) ++pos_;
        return ok_ ? static_cast<int32_t>(value) : 0;
    }

    // Number() also swallows blanks that belong to the text. For "6  write" it stops at the w;
    // searching for the first blank from the old position finds the separator again, and the six
    // bytes after it are " write".
    void Text() {
        const size_t before = pos_;
        const int32_t length = Number();
        // The length's trailing blank was one separator: step back to just after it.
        pos_ = in_.find(' ', before) + 1 + static_cast<size_t>(length);
        // A negative length wraps when it is cast to size_t, so the sign is checked on its own and
        // not left to the position.
        if (length < 0 || pos_ > in_.size()) ok_ = false;
    }

    // Both counts stand before the contents, and the subfolders, each with its whole subtree, come
    // before the folder's own files. Swapping the two loops would read folder fields as file
    // fields.
    void Folder() {
        for (int i = 0; i < 5; ++i) Text();  // name, path, about, made, changed
        const int32_t children = Number();
        const int32_t files = Number();
        for (int32_t i = 0; ok_ && i < children; ++i) Folder();
        for (int32_t i = 0; ok_ && i < files; ++i) {
            for (int j = 0; j < 6; ++j) Text();  // name, path, source, about, made, changed
            Number();                            // size
            for (int32_t n = Number(); ok_ && n > 0; --n) {
                Text();
                Number();  // piece size
                Number();  // account index
            }
        }
    }

    std::string in_;
    // Offset of the next unread byte.
    size_t pos_ = 0;
    // Goes from true to false and never back, so a single bad field decides the result of Reads().
    bool ok_ = true;
};

class DiskFile : public ::testing::Test {
  protected:
    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    TempDir scratch_;
    // Refers into scratch_, which must stay declared above it because members are initialised in
    // the order of declaration.
    const fs::path& dir_ = scratch_.Path();
};

// After the head come the number 0, the label, five empty texts (about, three passwords, spare),
// the date and an account count of 0. The root folder follows with empty path and about, two
// dates, and counts of 0 subfolders and 0 files.
TEST_F(DiskFile, NewDiskIsWrittenAsTheWorkedExample) {
    ZIBDISK disk;
    const std::string path = PathOf("new.TSD");
    disk.Save(path);
    const DIRECTORY* root = disk.Root();
    std::string expected = kHead + "0 " + "7 ZibDisk" + "0 0 0 0 0 " +
                           Text(disk.MakeDate.ToText()) + "0 " + "4 Root" + "0 0 " +
                           Text(root->MakeDate.ToText()) + Text(root->ChangeDate.ToText()) + "0 0 ";
    EXPECT_EQ(ReadFile(path), expected);

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);  // it holds passwords
}

TEST_F(DiskFile, SaveAndLoadGiveBackEveryField) {
    ZIBDISK disk;
    disk.Kind = WritableCopy;
    disk.Label.clear();
    for (int i = 0; i < 100; ++i) disk.Label += "한";  // 300 bytes of Korean
    // Texts that begin with blanks, tabs or line breaks are the hard case: a reader that skips
    // white space after the length would lose their first bytes. The passwords below start with
    // such characters for the same reason.
    disk.About = "  leading blanks\r\nand a line break\n";
    disk.MasterPassword = "\tmaster";
    disk.WritePassword = " write";
    disk.ReadPassword = "\nread";
    disk.SpareText = "spare";
    disk.MakeDate = TDateTime::FromParts(2003, 5, 12);  // midnight

    for (int32_t trust : {4, 0}) {
        ZIB* zib = disk.AddZib();
        zib->Host = "127.0.0.1:2121";
        zib->User = "user" + std::to_string(trust);
        zib->Password = "pw ";
        zib->Trust = trust;
        // The two quotas take different paths: 3000000000 fits 32 unsigned bits and goes into the
        // disk file as a negative number, while 4294967301 needs more than 32 bits and can come
        // back whole only with the side file.
        zib->Quota = trust == 4 ? 3000000000 : (int64_t{1} << 32) + 5;
        zib->RegisterDate = TDateTime::FromParts(2004, 1, 2, 23, 59, 58);
    }
    DIRECTORY* docs = disk.NewDirectory("docs");
    DIRECTORY* deep = disk.NewDirectory("deep", docs);
    disk.NewDirectory("empty");
    deep->About = "below docs";
    // The size lies above the signed and below the unsigned 32-bit limit, and its two pieces,
    // 2999999999 and 1, add up to it on different accounts. huge.iso below, at 21474836480 bytes,
    // is past both limits.
    UNITEFILE* big = disk.NewUniteFile("big.bin", "/home/u/big.bin", 3000000000, "big one", deep);
    disk.NewZibFile(big, 1, "big.bin00.ZIB", 2999999999);
    disk.NewZibFile(big, 0, "big.bin10.ZIB", 1);
    UNITEFILE* huge = disk.NewUniteFile("huge.iso", "/x", int64_t{5} << 32, "", docs);
    disk.NewZibFile(huge, 0, "huge.iso00.ZIB", int64_t{5} << 32);
    disk.NewUniteFile(" spaced name ", "", 0, "", nullptr);

    const std::string path = PathOf("full.TSD");
    disk.Save(path);
    const std::string bytes = ReadFile(path);
    EXPECT_NE(bytes.find("300 " + disk.Label), std::string::npos);
    // 3000000000 - 4294967296 = -1294967296, the form in which a signed 4-byte reader can take the
    // number.
    EXPECT_NE(bytes.find("-1294967296 "), std::string::npos);
    // Quotas and sizes of 4 GiB and more are the largest a 4-byte reader takes; the side file
    // keeps them whole.
    EXPECT_TRUE(FourByteReader(bytes).Reads());
    EXPECT_EQ(bytes.find("21474836480"), std::string::npos);
    ASSERT_TRUE(fs::exists(PathOf("full.TSX")));
    // A date at midnight is written without a time, as a text of 10 bytes.
    EXPECT_NE(bytes.find(Text("2003-05-12")), std::string::npos);

    ZIBDISK loaded;
    loaded.Load(path);
    EXPECT_EQ(loaded.Kind, WritableCopy);
    EXPECT_EQ(loaded.Label, disk.Label);
    EXPECT_EQ(loaded.About, disk.About);
    EXPECT_EQ(loaded.MasterPassword, "\tmaster");
    EXPECT_EQ(loaded.WritePassword, " write");
    EXPECT_EQ(loaded.ReadPassword, "\nread");
    EXPECT_EQ(loaded.SpareText, "spare");
    EXPECT_EQ(loaded.MakeDate, disk.MakeDate);
    EXPECT_EQ(loaded.Permission, Admin);
    ASSERT_EQ(loaded.ServerCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const ZIB* a = disk.GetZib(i);
        const ZIB* b = loaded.GetZib(i);
        EXPECT_EQ(b->Host, a->Host);
        EXPECT_EQ(b->User, a->User);
        EXPECT_EQ(b->Password, a->Password);
        EXPECT_EQ(b->Trust, a->Trust);
        EXPECT_EQ(b->Quota, a->Quota);
        EXPECT_EQ(b->RegisterDate, a->RegisterDate);
    }
    // The root is not counted: docs, deep and empty make three.
    EXPECT_EQ(loaded.DirectoryCount(), 3);
    EXPECT_EQ(loaded.FileCount(), 3);
    EXPECT_EQ(loaded.GetDirectoryName(0, loaded.Root()), "docs");
    EXPECT_EQ(loaded.GetDirectoryName(1, loaded.Root()), "empty");
    DIRECTORY* loadedDeep = loaded.FindDirectory("deep", loaded.FindDirectory("docs"));
    ASSERT_NE(loadedDeep, nullptr);
    // Path names the folders above and leaves out the folder's own name.
    EXPECT_EQ(loadedDeep->Path, "Root\\docs\\");
    EXPECT_EQ(loadedDeep->About, "below docs");
    EXPECT_EQ(loadedDeep->MakeDate.ToText(), deep->MakeDate.ToText());
    // Depth first, a folder's subfolders before its own files.
    EXPECT_EQ(loaded.GetUniteFile(0)->Name, "big.bin");
    EXPECT_EQ(loaded.GetUniteFile(1)->Name, "huge.iso");
    EXPECT_EQ(loaded.GetUniteFile(2)->Name, " spaced name ");
    const UNITEFILE* lb = loaded.GetUniteFile(0);
    EXPECT_EQ(lb->Size, 3000000000);
    EXPECT_EQ(lb->SourceFile, "/home/u/big.bin");
    EXPECT_EQ(lb->About(), "big one");
    EXPECT_EQ(lb->Directory, loadedDeep);
    ASSERT_EQ(lb->ZibCount(), 2);
    EXPECT_EQ(lb->Zibs[0]->Name(), "big.bin00.ZIB");
    EXPECT_EQ(lb->Zibs[0]->Size, 2999999999);
    EXPECT_EQ(lb->Zibs[0]->ZibIndex, 1);
    EXPECT_EQ(loaded.GetUniteFile(1)->Size, int64_t{5} << 32);
    EXPECT_EQ(loaded.GetUniteFile(1)->Zibs[0]->Size, int64_t{5} << 32);

    // Saving what was just loaded must give the same bytes, so a field that is lost or altered on
    // the way in shows up here even if no line above compares it.
    const std::string again = PathOf("again.TSD");
    loaded.Save(again);
    EXPECT_EQ(ReadFile(again), bytes);

    // Without its side file the disk reads as the original program reads it.
    fs::remove(PathOf("again.TSX"));
    ZIBDISK bare;
    bare.Load(again);
    // The real quota was 4294967301. The disk file alone can give back no more than the largest
    // unsigned 32-bit number.
    EXPECT_EQ(bare.GetZib(1)->Quota, 4294967295);
    EXPECT_EQ(bare.GetUniteFile(1)->Size, 4294967295);
}

// As the original program wrote it: CP949 texts, Korean half-day marks.
std::string OriginalDiskFile() {
    const std::string label = "\xc7\xd1\xb1\xdb\xb5\xf0\xbd\xba\xc5\xa9";  // 한글디스크
    const std::string folder = "\xc0\xda\xb7\xe1";                         // 자료
    const std::string file = "\xba\xb8\xb0\xed\xbc\xad.hwp";               // 보고서.hwp
    // The fields follow the order that FourByteReader reads: one account with its quota in
    // negative form, then Root with one subfolder and no files, then that folder with no
    // subfolders and one file of 5000 bytes in pieces of 3000 and 2000.
    return kHead + "0 " + Text(label) + Text("\xbb\xe7\xc1\xf8") + "0 0 0 0 " +
           Text("2003-05-12 " + kPm + " 3:04:05") + "1 " + Text("ftp.example.org") + Text("kim") +
           Text("secret") + Text("2003-05-12 " + kAm + " 9:00:00") + "-1294967296 1 " + "4 Root" +
           "0 0 " + Text("2003-05-12 " + kPm + " 3:04:05") + Text("2003-05-12") + "1 0 " +
           Text(folder) + Text("Root\\") + "0 " + Text("2003-05-13 " + kAm + " 12:10:00") +
           Text("2003-05-13 " + kPm + " 12:00:00") + "0 1 " + Text(file) +
           Text("Root\\" + folder + "\\") + Text("C:\\" + file) + "0 " +
           Text("2003-05-14 " + kPm + " 11:59:59") + Text("2003-05-14 " + kPm + " 11:59:59") +
           "5000 2 " + Text(file + "00.ZIB") + "3000 0 " + Text(file + "01.ZIB") + "2000 0 ";
}

// The resave can match only if load and save keep the CP949 bytes, the half-day marks and the
// negative quota as they came, so nothing may be converted to UTF-8 or to another date form on the
// way.
TEST_F(DiskFile, OriginalFileLoadsAndResavesByteIdentical) {
    const std::string path = PathOf("original.TSD");
    WriteFile(path, OriginalDiskFile());
    // Checks the hand-made sample itself first, so that a slip in its lengths is not blamed on
    // Load.
    ASSERT_TRUE(FourByteReader(OriginalDiskFile()).Reads());

    ZIBDISK disk;
    disk.Load(path);
    EXPECT_EQ(disk.Label, "\xc7\xd1\xb1\xdb\xb5\xf0\xbd\xba\xc5\xa9");
    // The afternoon mark adds twelve hours, 3:04:05 becoming 15:04:05. In the folder's date
    // further down, 12:10:00 with the morning mark is ten minutes past midnight, not past noon.
    EXPECT_EQ(disk.MakeDate, TDateTime::FromParts(2003, 5, 12, 15, 4, 5));
    // -1294967296 + 4294967296 = 3000000000: a negative quota is read as its unsigned 32-bit
    // value.
    EXPECT_EQ(disk.GetZib(0)->Quota, 3000000000);
    EXPECT_EQ(disk.GetZib(0)->RegisterDate, TDateTime::FromParts(2003, 5, 12, 9, 0, 0));
    UNITEFILE* file = disk.GetUniteFile(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Directory->Name, "\xc0\xda\xb7\xe1");
    EXPECT_EQ(file->ZibCount(), 2);
    EXPECT_EQ(disk.UploadedSize(file), 5000);
    EXPECT_EQ(file->Directory->MakeDate, TDateTime::FromParts(2003, 5, 13, 0, 10, 0));

    const std::string resaved = PathOf("resaved.TSD");
    disk.Save(resaved);
    EXPECT_EQ(ReadFile(resaved), OriginalDiskFile());
}

// The disk file is read through a window of 1 MiB: numbers and texts cross its edges, texts
// are longer than it, and the side file must still find the disk file it was written with.
TEST_F(DiskFile, BigDiskFilesLoadAndResaveByteIdentical) {
    ZIBDISK disk;
    disk.AddZib()->Host = "ftp.example.org";
    // One text of 3145732 bytes spans several windows. The NUL near its end shows that texts are
    // measured by their length and not by a terminator.
    disk.About = std::string(3 << 20, 'a') + '\0' + "end";
    for (int f = 0; f < 2; ++f) {
        DIRECTORY* folder = disk.NewDirectory("folder" + std::to_string(f));
        // Name lengths run from 2 bytes at i = 0 (the digit and a NUL) to 304 at i = 1199 (299
        // times n, four digits and a NUL). The changing lengths move the field borders to many
        // different offsets against the window's edge.
        for (int i = 0; i < 5000; ++i) {
            // Names on both sides of 255 bytes, the longest with a one-byte length.
            const std::string name = std::string(static_cast<size_t>(i % 300), 'n') +
                                     std::to_string(i) + std::string(1, '\0');
            const std::string about = i == 4000 ? std::string((1 << 20) + 7, 'b') : "";
            UNITEFILE* file = disk.NewUniteFile(name, "/src/" + name, 30 + i, about, folder);
            // Piece names are unique on their account.
            const std::string piece = name + std::to_string(f);
            for (int p = 0; p < 2; ++p)
                disk.NewZibFile(file, 0, piece + std::to_string(p) + ".ZIB", 15 + i)
                    ->SetSha256(Sha256Of(piece + std::to_string(p)));
            file->Sha256 = Sha256Of(name);
            // Only every thousandth file gets a parity record, so the side file holds files with
            // and without one.
            if (i % 1000 == 0) file->SetParity({{0, piece + ".P0", 15 + i, 0, Sha256Of(name)}});
        }
    }
    const std::string path = PathOf("big.TSD");
    disk.Save(path);
    ASSERT_GT(fs::file_size(path), size_t{8} << 20);

    ZIBDISK loaded;
    loaded.Load(path);
    EXPECT_EQ(loaded.SideFileNotice, "");
    // Compared whole, not printed: they are megabytes.
    EXPECT_TRUE(loaded.About == disk.About);
    EXPECT_EQ(loaded.FileCount(), 10000);
    // Files are counted folder by folder, so number 9000 is i = 4000 of the second folder, the one
    // with the about text longer than the window and with a parity record.
    EXPECT_EQ(loaded.GetUniteFile(9000)->About().size(), size_t{(1 << 20) + 7});
    EXPECT_TRUE(loaded.FileImage() == ReadFile(path));
    // Hashed in parts, as the window does to tell a change.
    EXPECT_EQ(loaded.FileImageSha256(), Sha256Of(ReadFile(path)));
    loaded.Save(PathOf("again.TSD"));
    EXPECT_TRUE(ReadFile(PathOf("again.TSX")) == ReadFile(PathOf("big.TSX")));
    EXPECT_EQ(loaded.GetUniteFile(9000)->Parity().size(), 1u);

    // Damage found half-way through the rows leaves no record with what was read before it.
    std::string side = ReadFile(PathOf("big.TSX"));
    // A page three quarters in, zeroed; its size is in the database's head.
    const size_t pageSize =
        static_cast<unsigned char>(side[16]) << 8 | static_cast<unsigned char>(side[17]);
    // The division comes first and rounds down to whole pages, so the zeroed stretch starts on a
    // page border. With 4096-byte pages and 8 MiB it would be page 1536 of 2048, still inside the
    // file.
    const size_t page = side.size() / pageSize * 3 / 4;
    side.replace(page * pageSize, pageSize, pageSize, '\0');
    WriteFile(PathOf("big.TSX"), side);
    ZIBDISK damaged;
    // A damaged side file does not make Load throw: the records still come from the intact disk
    // file, and the trouble is told in SideFileNotice.
    damaged.Load(path);
    EXPECT_NE(damaged.SideFileNotice.find("is damaged"), std::string::npos);
    int hashed = 0;
    for (int32_t i = 0; i < damaged.FileCount(); ++i) {
        const UNITEFILE& file = *damaged.GetUniteFile(i);
        // Counts a file if any of its own hash, its parity or its first piece's hash is set. A
        // single one would mean that rows read before the damaged page had been kept.
        hashed += !file.Sha256.empty() || !file.Parity().empty() || !file.Zibs[0]->Sha256().empty();
    }
    EXPECT_EQ(hashed, 0);
}

TEST_F(DiskFile, DamagedFilesAreRefusedAndTheDiskStays) {
    const std::string good = OriginalDiskFile();
    // The account count 1 followed by the 15-byte host name. Cutting here and going on 2 bytes
    // later replaces just the count and leaves the rest of the file whole.
    const size_t accountsAt = good.find("1 15 ftp");
    ASSERT_NE(accountsAt, std::string::npos);
    // The sample ends in "2000 0 ", 7 bytes, so cutting 10 also takes 3 bytes of the last piece's
    // name, while cutting 2 takes only its final number. The bad date stands where the seventh
    // text belongs, after one number and six empty texts.
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"not a disk file", "PK\x03\x04 something else", "not a Tessra disk file"},
        {"empty", "", "not a Tessra disk file"},
        {"head only", kHead, "cut short"},
        {"cut inside a text", good.substr(0, good.size() - 10), "longer than the file"},
        {"cut before a count", good.substr(0, good.size() - 2), "cut short"},
        {"negative count", good.substr(0, accountsAt) + "-1 " + good.substr(accountsAt + 2),
         "count -1"},
        {"absurd count", good.substr(0, accountsAt) + "2000000000 " + good.substr(accountsAt + 2),
         "count 2000000000 is more than the file can hold"},
        {"not a number", good.substr(0, accountsAt) + "x " + good.substr(accountsAt + 2),
         "expected a number"},
        {"bad date", kHead + "0 0 0 0 0 0 0 " + Text("2003-13-45"),
         "'2003-13-45' is not a valid date and time"},
    };
    for (const auto& c : cases) {
        const std::string path = PathOf("damaged.TSD");
        WriteFile(path, c.bytes);
        ZIBDISK disk;
        disk.Label = "kept";
        disk.AddZib()->Host = "kept-host";
        DIRECTORY* current = disk.NewDirectory("kept-folder");
        // Current points into the folder tree. Finding the same pointer after the failed load
        // shows that the old records were left in place and not rebuilt from a copy.
        disk.Current = current;
        try {
            disk.Load(path);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const DiskFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
        EXPECT_EQ(disk.Label, "kept") << c.what;
        EXPECT_EQ(disk.ServerCount(), 1) << c.what;
        EXPECT_EQ(disk.Current, current) << c.what;
        EXPECT_EQ(disk.DirectoryCount(), 1) << c.what;
    }

    ZIBDISK disk;
    EXPECT_THROW(disk.Load(PathOf("missing.TSD")), DiskFileError);
}

// Whether saving to path throws DiskFileError while files may grow to at most limit bytes.
// Root ignores folder modes, but not this limit: the write then fails with EFBIG.
bool SaveFailsBeyond(const ZIBDISK& disk, const std::string& path, rlim_t limit) {
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    struct rlimit small = saved;
    small.rlim_cur = limit;
    // The default action of SIGXFSZ ends the process. Only with the signal ignored does the write
    // come back with an error that Save can turn into an exception.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    bool threw = false;
    try {
        disk.Save(path);
    } catch (const DiskFileError&) {
        threw = true;
    }
    // The limit applies to the whole process, so it is lifted before the old signal handler
    // returns and before the caller writes any other file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    return threw;
}

TEST_F(DiskFile, FailedSaveLeavesTheOldFile) {
    ZIBDISK disk;
    EXPECT_THROW(disk.Save(PathOf("no-such-dir/disk.TSD")), DiskFileError);

    const std::string path = PathOf("disk.TSD");
    disk.Label = "first";
    disk.Save(path);
    const std::string first = ReadFile(path);
    ASSERT_FALSE(first.empty());

    // The label alone is longer than the 512 bytes allowed below, so the write breaks off inside
    // it.
    disk.Label = std::string(1000, 'x');
    for (int i = 0; i < 50; ++i) disk.NewUniteFile("file" + std::to_string(i), "", i, "");
    // The new bytes stop part way, well past the length of the old file.
    EXPECT_TRUE(SaveFailsBeyond(disk, path, 512));
    EXPECT_EQ(ReadFile(path), first);
    ZIBDISK loaded;
    loaded.Load(path);
    EXPECT_EQ(loaded.Label, "first");

    fs::create_directory(PathOf("blocker"));
    // Renaming over a folder fails after the temporary file was written.
    EXPECT_THROW(disk.Save(PathOf("blocker")), DiskFileError);
    EXPECT_TRUE(fs::is_empty(PathOf("blocker")));
    // The two entries are disk.TSD and blocker. This disk has no hashes and no sizes beyond 32
    // bits, so no side file is expected either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
        << "no temporary file left behind";

    disk.Save(path);
    loaded.Load(path);
    EXPECT_EQ(loaded.FileCount(), 50) << "the same save works without the limit";
}

// Others wait for the disk lock only while a save reads the records, not while it writes,
// syncs and renames the disk file and its side file: on a big hashed disk most of the save.
TEST_F(DiskFile, TheSaveHoldsTheDiskLockOnlyToReadTheRecords) {
    // 50 folders of 1000 files with 3 hashed pieces each make 150000 pieces, enough for the
    // writing to take a measurable time next to the reading of the records.
    ZIBDISK disk;
    disk.AddZib()->Host = "ftp.example.org";
    for (int f = 0; f < 50; ++f) {
        DIRECTORY* folder = disk.NewDirectory("folder" + std::to_string(f), disk.Root());
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "file" + std::to_string(i) + ".dat";
            UNITEFILE* file = disk.NewUniteFile(name, "/home/user/" + name, 3000000, "", folder);
            for (int p = 0; p < 3; ++p)
                disk.NewZibFile(file, p, name + std::to_string(p), 1000000)
                    ->SetSha256(Sha256Of(name + std::to_string(p)));
            file->Sha256 = Sha256Of(name);
        }
    }
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> saving = true;
    // Written by the prober alone and read only after join(), so it needs no atomic.
    Clock::duration longestWait{};
    std::thread prober([&] {
        while (saving) {
            const auto asked = Clock::now();
            { auto lock = disk.Lock(); }
            longestWait = std::max(longestWait, Clock::now() - asked);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto start = Clock::now();
    disk.Save(PathOf("disk.TSD"));
    const auto save = Clock::now() - start;
    saving = false;
    prober.join();
    // Without a side file the timing below would say nothing about the part of the save that
    // writes it.
    ASSERT_TRUE(fs::exists(PathOf("disk.TSX")));
    // The bound is a share of the save's own time, so it holds on slow and fast machines alike: a
    // save of 2 s allows waits below 1 s.
    EXPECT_LT(longestWait, save / 2)
        << "of a save of " << std::chrono::duration<double>(save).count() << " s";
}

// Saves that overlap (the window's, a job's) never leave an image older than the newest.
TEST_F(DiskFile, OverlappingSavesLeaveTheNewestImage) {
    ZIBDISK disk;
    for (int i = 0; i < 200; ++i) disk.NewUniteFile("file" + std::to_string(i), "", i, "");
    const std::string path = PathOf("disk.TSD");
    std::atomic<int> next = 0;
    std::vector<std::thread> savers;
    for (int t = 0; t < 4; ++t)
        savers.emplace_back([&] {
            // The shared counter hands each number from 0 to 399 to exactly one thread, and each
            // thread stops at its first number of 400 or more.
            for (int n = next++; n < 400; n = next++) {
                {
                    // Label and Touch change under one lock, so a save in another thread reads the
                    // records either before both or after both.
                    auto lock = disk.Lock();
                    disk.Label = std::to_string(n);
                    disk.Touch();
                }
                disk.Save(path);
            }
        });
    for (std::thread& saver : savers) saver.join();
    // Which thread sets the last label is left to chance, so the file is compared with the disk as
    // it now stands and not with the label 399.
    EXPECT_EQ(ReadFile(path), disk.FileImage());
}

TEST_F(DiskFile, OnlyTheGapFreeStartOfThePiecesIsWritten) {
    ZIBDISK disk;
    disk.AddZib();
    // A piece is stored with name, size and account but no offset, so its place is the sum of the
    // sizes before it. Writing the third piece would show 5000 bytes stored in a row, though the
    // range after the first 3000 is not known to be there.
    UNITEFILE* file = disk.NewUniteFile("big.bin", "", 7000, "", disk.Root());
    disk.NewZibFile(file, 0, "big.bin00.ZIB", 3000);
    disk.NewZibFile(file, 0, "big.bin01.ZIB", 0);  // its upload has not been answered yet
    // A parallel lane stored a later range first: after the gap it cannot be placed.
    disk.NewZibFile(file, 0, "big.bin02.ZIB", 2000);
    const std::string path = PathOf("disk.TSD");
    disk.Save(path);
    ZIBDISK loaded;
    loaded.Load(path);
    const UNITEFILE* back = loaded.FindUniteFile("big.bin", loaded.Root());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->ZibCount(), 1);
    EXPECT_EQ(back->Zibs[0]->Name(), "big.bin00.ZIB");
    EXPECT_EQ(loaded.UploadedSize(back), 3000) << "the reload shows an unfinished file";
}

TEST_F(DiskFile, SaveRemovesTemporaryFilesThatAKilledSaveLeft) {
    const std::string path = PathOf("disk.TSD");
    // The temporary names are the disk file's name with a dot in front and six characters behind.
    // The lock file's name has only four behind, which tells the two apart.
    const std::string stale = PathOf(".disk.TSD.a1B2c3");
    const std::string recent = PathOf(".disk.TSD.x9Y8z7");
    const std::string other = PathOf(".disk.TSD.lock");
    for (const std::string& name : {stale, recent, other}) std::ofstream(name) << "half";
    // The lock file is made just as old as the stale one, so only its name can spare it, while the
    // recent file has the right name and is spared by its age alone.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(1));
    ZIBDISK disk;
    disk.Save(path);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(recent)) << "a save of another process may be writing it";
    EXPECT_TRUE(fs::exists(other)) << "not a temporary file's name";
}

// Each copy is loaded again to see what it really holds: the given password lands in the field
// that fits the kind, and the other two, the master password among them, are empty. The disk's
// image is compared after each copy, since SaveCopy must not leave the copy's kind or passwords in
// the disk itself.
TEST_F(DiskFile, DistributionCopiesHoldOnlyTheirOwnPasswordAndLeaveTheDiskAsItWas) {
    ZIBDISK disk;
    disk.MasterPassword = "master";
    disk.WritePassword = "writer";
    disk.ReadPassword = "reader";
    disk.AddZib()->Password = "ftp";
    disk.NewDirectory("photos", disk.Root());
    const std::string before = disk.FileImage();
    struct {
        int32_t kind;
        const char* password;
        const char* read;
        const char* write;
    } cases[] = {
        {ReadOnlyCopy, "given", "given", ""},
        {WritableCopy, "given", "", "given"},
        {WritableCopy, "", "", ""},
    };
    for (const auto& c : cases) {
        const std::string path = PathOf("copy.TSD");
        disk.SaveCopy(path, c.kind, c.password);
        ZIBDISK copy;
        copy.Load(path);
        EXPECT_EQ(copy.Kind, c.kind);
        EXPECT_EQ(copy.MasterPassword, "");
        EXPECT_EQ(copy.ReadPassword, c.read);
        EXPECT_EQ(copy.WritePassword, c.write);
        EXPECT_EQ(copy.GetZib(0)->Password, "ftp") << "the accounts go with the copy";
        EXPECT_NE(copy.FindDirectory("photos", copy.Root()), nullptr);
        EXPECT_EQ(disk.FileImage(), before);
    }
    EXPECT_THROW(disk.SaveCopy(PathOf("no-such-dir/copy.TSD"), ReadOnlyCopy, "x"), DiskFileError);
    // NormalDisk is no kind for a copy and is refused, even with a path that can be written.
    EXPECT_THROW(disk.SaveCopy(PathOf("copy.TSD"), NormalDisk, "x"), DiskFileError);
    EXPECT_EQ(disk.FileImage(), before);
    EXPECT_EQ(disk.Kind, NormalDisk);
}

}  // namespace
// A process that has ended: its id is free (until the system gives it again).
pid_t EndedProcess() {
    const pid_t child = fork();
    // _exit skips the exit handlers and the buffered output that the child inherited, which would
    // otherwise run or be printed twice.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child stays as a zombie whose id still answers as existing,
    // so it would look alive to the lock.
    waitpid(child, nullptr, 0);
    return child;
}

// The last byte is held back and stays zero, because a name that is cut to fit need not come with
// a terminator.
std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(DiskFile, TheLockKeepsOtherProgramsOffUntilItsProcessEnds) {
    const std::string disk = PathOf("d.TSD");
    const std::string lockFile = (dir_ / ".d.TSD.lock").string();
    EXPECT_EQ(LockFileOf(disk), lockFile);
    {
        DiskFileLock first(disk);
        ASSERT_TRUE(first.Locked());
        // The temporary lock is gone at the end of this statement, and its refused attempt must
        // not take away the file that first still holds.
        EXPECT_FALSE(DiskFileLock(disk).Locked());  // this process lives
    }
    EXPECT_FALSE(fs::exists(lockFile));  // released

    struct Case {
        const char* name;
        std::string content;
        bool takenOver;
    };
    const std::string ended = std::to_string(EndedProcess());
    // A lock file holds the process id, the program and the host, one a line, and may have more
    // lines after them. It is taken over only when the host is this one and the process has ended;
    // an id from another host cannot be checked here, so that lock stays.
    const Case cases[] = {
        {"ended here", ended + "\ntessra\n" + HostName() + "\n", true},
        {"ended, written by Qt", ended + "\ntessra\n" + HostName() + "\nid\nboot\n", true},
        {"living here", std::to_string(getpid()) + "\ntessra\n" + HostName() + "\n", false},
        {"on another host", ended + "\ntessra\nelsewhere.invalid\n", false},
        {"unreadable", "not a lock", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(lockFile, c.content);
        {
            DiskFileLock lock(disk);
            EXPECT_EQ(lock.Locked(), c.takenOver);
        }
        // Checked after the inner block, when the lock has been released: a lock that was taken
        // over has removed its file, and one that was refused has left it.
        EXPECT_EQ(fs::exists(lockFile), !c.takenOver);  // a lock not taken is left as it was
        if (!c.takenOver) {
            EXPECT_EQ(ReadFile(lockFile), c.content);
        }
        fs::remove(lockFile);
    }
}

}  // namespace tessra
