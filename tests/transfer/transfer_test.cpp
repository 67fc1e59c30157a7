// Transfer jobs end to end against the scripted FTP server on loopback.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "model/disk_paths.h"
#include "model/disk_tools.h"
#include "model/sha256.h"
#include "storage/piece_names.h"
#include "storage/pieces.h"
#include "storage/survey.h"
#include "support/ftp_servers.h"
#include "support/recording_view.h"
#include "support/test_files.h"
#include "transfer/local_path.h"
#include "transfer/progress_keeper.h"
#include "transfer/repair.h"
#include "transfer/transmit.h"

namespace tessra::test {
namespace {

namespace fs = std::filesystem;

// Runs uploads and downloads against FTP servers that the tests start, then compares three things:
// what the job wrote to its row, what the disk records, and what lies in the servers' home
// folders. The Transfer fixture holds the disk, the view and the manager; Start adds a job, lets a
// hook change it and then resumes it, and results are read after WaitAll. Hooks run on the thread
// that writes the row, which lets a test cancel, pause or break a server at a chosen moment.
// Faults adds a short time-out and a clock that starts at the fault. Source data comes from seeds,
// so it can be made again for a comparison.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    // Keeps the low byte of each number. The generator's sequence is fixed by the C++ standard, so
    // the same seed and size give the same bytes on every run, and tests rebuild the expected
    // content from the seed instead of keeping it.
    for (char& c : data) c = static_cast<char>(gen());
    return data;
}

// Polls for up to five seconds.
bool WaitUntil(const std::function<bool()>& condition) {
    // The steady clock does not jump when the system time is set, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        // The deadline is looked at after the condition has failed, so a condition that came true
        // during the last sleep still counts, and one that is true at the start returns without
        // sleeping.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the tests compare of a stored piece: the index of its account on the disk, its name on the
// server and its size. Tests compare whole vectors of these, so the order of the pieces counts
// too.
struct Piece {
    int32_t account;
    std::string name;
    int64_t size;
    // Compares the three members in turn; comparing two vectors of pieces needs it.
    bool operator==(const Piece&) const = default;
};

// GoogleTest prints values through this operator when a comparison fails; without it a failure
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Piece& p) {
    return out << "{" << p.account << ", " << p.name << ", " << p.size << "}";
}

class Transfer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Sources go to "local" and downloads to "out". Keeping them apart lets a test check that
        // a failed download left nothing in "out".
        fs::create_directories(dir_ / "local");
        fs::create_directories(dir_ / "out");
    }
    // Ends the manager while the disk, the view and the job map still exist. The manager was built
    // on the first two, so they have to outlive it.
    void TearDown() override { manager_.reset(); }

    // Registers an account of the server on the disk.
    ZIB* Register(const ScriptedFtpServer& server, const std::string& user, int32_t trust,
                  int64_t quota) {
        // The order of these calls decides the index that pieces carry as their account: the first
        // account registered is 0. The record stays on the disk, so a test may change its quota,
        // host or password later through the returned pointer.
        ZIB* zib = disk_.AddZib();
        zib->Host = server.Host();
        zib->User = user;
        zib->Password = "pw";
        zib->Trust = trust;
        // This is the room the client believes in. The server enforces the quota of its own
        // AccountSpec, and several tests set the two apart on purpose.
        zib->Quota = quota;
        return zib;
    }

    TRANSMITMANAGER& Manager() {
        // Made at the first call and kept until TearDown, so the jobs of a test share one manager,
        // and a setting such as ParallelPieces holds for the jobs added after it.
        if (!manager_) manager_ = std::make_unique<TRANSMITMANAGER>(disk_, view_);
        return *manager_;
    }

    using Hook = std::function<void(TRANSMIT&, RecordedRow&)>;

    // Adds and starts a job; returns its row.
    std::shared_ptr<RecordedRow> Start(TransferRequest request, Hook beforeResume = nullptr) {
        // Add only creates the job and its row. Nothing runs before Resume below, which leaves
        // time to install hooks.
        std::shared_ptr<TRANSMIT> job = Manager().Add(std::move(request));
        // Set before the hook runs, so a hook can put its own time-out in place of it.
        job->Connections.Timeout = std::chrono::seconds(5);
        // The cast is unchecked. It holds because the manager writes to view_, whose AddRow makes
        // nothing but RecordedRow objects.
        auto row = std::static_pointer_cast<RecordedRow>(job->Row);
        // Has to come before Resume: OnColumn is read on the writing thread without a lock, so
        // setting it on a running job would be a data race.
        if (beforeResume) beforeResume(*job, *row);
        // Holds the job for the rest of the test, so its Result and the references captured by
        // hooks stay valid after it has ended.
        jobs_[row.get()] = job;
        job->Resume();
        return row;
    }

    // The outcome of the job that row belongs to.
    JobResult Result(const std::shared_ptr<RecordedRow>& row) {
        // at() throws for a row that Start did not return, such as that of a job added directly
        // through the manager.
        return jobs_.at(row.get())->Result();
    }

    // Stores the file in the disk's root under its local name. The local file must exist already,
    // and the call returns while the job is still going.
    std::shared_ptr<RecordedRow> UploadFile(const std::string& name, Hook hook = nullptr) {
        return Start(FileUpload{(dir_ / "local" / name).string(), disk_.Root(), name}, hook);
    }

    std::shared_ptr<RecordedRow> DownloadFile(UNITEFILE* file, const fs::path& target,
                                              Hook hook = nullptr) {
        return Start(DiskFileDownload{file, target.string()}, hook);
    }

    std::vector<Piece> Pieces(const std::string& name, DIRECTORY* folder = nullptr) {
        std::vector<Piece> pieces;
        // The name must be registered in that folder, as the record is used without a check for
        // null. Parity pieces are not part of the list; StoredPieces gives those as well.
        UNITEFILE* file = disk_.FindUniteFile(name, folder ? folder : disk_.Root());
        for (const auto& p : file->Zibs) pieces.push_back({p->ZibIndex, p->Name(), p->Size});
        return pieces;
    }

    // A local folder of count files of size random bytes, named in order f00, f01, ...
    struct LocalFolder {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Files;  // name, bytes
    };
    LocalFolder WriteFolder(const std::string& name, int count, size_t size, int seed) {
        LocalFolder folder{name, {}};
        for (int i = 0; i < count; ++i) {
            char file[16];
            std::snprintf(file, sizeof file, "f%02d", i);
            folder.Files.emplace_back(file, RandomBytes(size, seed + i));
            WriteFile(dir_ / "local" / name / file, folder.Files.back().second);
        }
        return folder;
    }

    // Puts the local folder into the disk's root and waits for the job to end.
    std::shared_ptr<RecordedRow> PutFolder(const LocalFolder& folder) {
        auto row = Start(FolderUpload{(dir_ / "local" / folder.Name).string(), disk_.Root()});
        Manager().WaitAll();
        return row;
    }

    // Gets the disk's folder of that name back into out and compares each file with its source.
    std::shared_ptr<RecordedRow> GetFolderBack(const LocalFolder& folder) {
        auto row = Start(DiskFolderDownload{disk_.FindDirectory(folder.Name, disk_.Root()),
                                            (dir_ / "out").string()});
        Manager().WaitAll();
        EXPECT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
        for (const auto& [file, bytes] : folder.Files)
            EXPECT_TRUE(ReadFile(dir_ / "out" / folder.Name / file) == bytes) << file;
        return row;
    }

    // Uploads a local file of that content and waits for the job to end.
    std::shared_ptr<RecordedRow> Put(const std::string& name, const std::string& data) {
        // Overwrites an earlier local file of that name.
        WriteFile(dir_ / "local" / name, data);
        auto row = UploadFile(name);
        // Waits for all jobs of the manager, not just this one, so Put does not suit a test that
        // keeps another job paused.
        Manager().WaitAll();
        return row;
    }

    TempDir scratch_;
    // Refers to the path inside scratch_, so scratch_ has to be declared before it.
    const fs::path& dir_ = scratch_.Path();
    ZIBDISK disk_;
    RecordingView view_;
    std::unique_ptr<TRANSMITMANAGER> manager_;
    // Keyed by the row's address, since a row is what the tests hold on to.
    std::map<const RecordedRow*, std::shared_ptr<TRANSMIT>> jobs_;
};

// A big account: its piece folder holds more of this disk's pieces than a listing is usually
// allowed (which stops a server that lists for ever); it still takes files and gives them back.
TEST_F(Transfer, AnAccountHoldingManyOfTheDisksPiecesStillTakesFiles) {
    // A home of its own in memory: making the many files costs no disk writes, and empty
    // ones no memory beyond their entries.
    VsftpdServer server("", VsftpdLayout::Chrooted, "", 64 << 20);
    ZIB* zib = disk_.AddZib();
    zib->Host = server.Host();
    zib->User = server.User();
    zib->Password = server.Password();
    zib->Quota = int64_t{1} << 40;
    const int32_t count = static_cast<int32_t>(kListingEntries) + 20'000;
    UNITEFILE* many = disk_.NewUniteFile("many", "", count, "", disk_.Root());
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(i) + ".ZIB";
        disk_.NewZibFile(many, 0, name, 0);
        std::ofstream{server.Home() / name};
    }
    // The listing alone is what may take long on a loaded machine.
    const auto patient = [](TRANSMIT& job, RecordedRow&) {
        job.Connections.Timeout = std::chrono::seconds(60);
    };
    const std::string data = RandomBytes(100'000, 3);
    WriteFile(dir_ / "local" / "new.bin", data);
    auto up = UploadFile("new.bin", patient);
    Manager().WaitAll();
    EXPECT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    auto down = DownloadFile(disk_.FindUniteFile("new.bin"), dir_ / "out" / "new.bin", patient);
    Manager().WaitAll();
    EXPECT_EQ(Result(down).outcome, JobResult::Done) << Result(down).text;
    EXPECT_TRUE(ReadFile(dir_ / "out" / "new.bin") == data);
}

// A big piece folder is listed once: later jobs take its room from what that listing found
// beside the disk's pieces and the records, and ask each new name, until the survey grows old
// or the server says it is full.
TEST_F(Transfer, ABigFoldersSurveyIsTrustedUntilItAgesOrTheServerIsFull) {
    ScriptedFtpServer server({AccountSpec{"u", "pw", 2'000'000, QuotaMode::KeepWhatFits}});
    ZIB* zib = Register(server, "u", 0, 10'000'000);
    const int32_t count = static_cast<int32_t>(kNamesListedUpTo) + 1;
    UNITEFILE* many = disk_.NewUniteFile("many", "", count, "", disk_.Root());
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(i) + ".ZIB";
        disk_.NewZibFile(many, 0, name, 1);
        std::ofstream(server.Home("u") / name) << 'x';
    }
    WriteFile(server.Home("u") / "site.html", std::string(500'000, 'h'));
    const auto listings = [&] {
        const auto commands = server.Commands("u");
        return std::count_if(commands.begin(), commands.end(), [](const std::string& verb) {
            return verb == "LIST" || verb == "MLSD" || verb == "NLST";
        });
    };
    ASSERT_EQ(Result(Put("a.bin", RandomBytes(100'000, 1))).outcome, JobResult::Done);
    EXPECT_EQ(zib->Surveyed.OthersHeld, 500'000);
    EXPECT_GT(zib->Surveyed.Entries, count);
    const auto listed = listings();
    EXPECT_GT(listed, 0);
    // A piece named as one that is there but was never listed is not stored over.
    std::ofstream(server.Home("u") / PieceName("b.bin", 0, 0)) << "not ours";
    ASSERT_EQ(Result(Put("b.bin", RandomBytes(100'000, 2))).outcome, JobResult::Done);
    EXPECT_EQ(listings(), listed) << "the survey was trusted";
    EXPECT_EQ(ReadFile(server.Home("u") / PieceName("b.bin", 0, 0)), "not ours");

    // Old: listed again, and what others put there meanwhile counts.
    zib->Surveyed.At -= kSurveyTrusted;
    WriteFile(server.Home("u") / "photos.zip", std::string(1'000'000, 'p'));
    ASSERT_EQ(Result(Put("c.bin", RandomBytes(100'000, 3))).outcome, JobResult::Done);
    EXPECT_GT(listings(), listed);
    EXPECT_EQ(zib->Surveyed.OthersHeld,
              1'500'000 + static_cast<int64_t>(std::string("not ours").size()));

    // Full beyond what the survey thought: it is forgotten for the next job.
    const auto full = Put("d.bin", RandomBytes(600'000, 4));
    EXPECT_NE(Result(full).outcome, JobResult::Done);
    EXPECT_EQ(zib->Surveyed.At, 0);
}

// Pieces of one file go to two accounts at once; the fast one, done with its part, takes over
// some of the slow one's: once the row shows bytes moving it never says "서버접속중" again.
TEST_F(Transfer, ARowMovingBytesDoesNotGoBackToConnecting) {
    ScriptedFtpServer fast({AccountSpec{"fast", "pw"}});
    ScriptedFtpServer slow({AccountSpec{.user = "slow", .password = "pw", .rateLimit = 1 << 20}});
    Register(fast, "fast", 0, 10'000'000);
    Register(slow, "slow", 0, 10'000'000);
    WriteFile(dir_ / "local" / "two.bin", RandomBytes(6 << 20, 3));
    std::mutex mutex;
    bool moved = false;
    std::vector<std::string> afterMoving;
    auto row = UploadFile("two.bin", [&](TRANSMIT&, RecordedRow& recorded) {
        recorded.OnColumn = [&](TransferRow::Column column, const std::string& text) {
            std::lock_guard lock(mutex);
            if (column == TransferRow::Progress) {
                const auto amounts = recorded.Snapshot().amounts;
                moved = moved || (amounts && amounts->Done > 0);
            } else if (column == TransferRow::Status && moved) {
                afterMoving.push_back(text);
            }
        };
    });
    Manager().WaitAll();
    ASSERT_EQ(row->Text(TransferRow::Status), "작업완료");
    ASSERT_GE(Pieces("two.bin").size(), 3u);  // a range was taken over
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(afterMoving.begin(), afterMoving.end(), "서버접속중"), 0)
        << ::testing::PrintToString(afterMoving);
}

TEST_F(Transfer, PiecesGoToTheMostTrustedAccountsAndComeBackWhole) {
    // The registered quotas are generous: where a piece ends is the servers' doing.
    ScriptedFtpServer server({{"cutting", "pw", 3000, QuotaMode::KeepWhatFits},
                              {"deleting", "pw", 4000, QuotaMode::DeleteOverQuota},
                              {"endless", "pw"}});
    // The order here differs from the server's list: "deleting" gets index 0, "cutting" 1 and
    // "endless" 2. The first piece is expected on account 1, which shows that trust decides and
    // not the index.
    Register(server, "deleting", 1, 1000000);
    Register(server, "cutting", 0, 1000000);
    Register(server, "endless", 1, 1000000);

    const std::string data = RandomBytes(10000, 1);
    auto row = Put("big.bin", data);
    EXPECT_EQ(row->Text(TransferRow::Status), "작업완료");
    EXPECT_EQ(row->Image(), ImageDone);
    EXPECT_EQ(row->Caption(), (dir_ / "local" / "big.bin").string());
    EXPECT_EQ(row->Text(TransferRow::Destination), "Root\\big.bin");
    auto statuses = row->Statuses();
    EXPECT_EQ(statuses.front(), "계정추출중");
    // The first two statuses are fixed in order. The uploading status may come anywhere later, so
    // it is searched for.
    EXPECT_EQ(statuses.at(1), "파일업로드시작");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "업로드중"), statuses.end());
    EXPECT_EQ(row->Text(TransferRow::Progress), "10000byte  /  10000byte");
    // The trust-0 account first, then the trust-1 accounts in disk order; empty pieces gone.
    EXPECT_EQ(Pieces("big.bin"),
              (std::vector<Piece>{{1, "big.bin00.ZIB", 3000}, {2, "big.bin20.ZIB", 7000}}));
    // "cutting" keeps 3000 of the 10000 bytes and "deleting" keeps none, so the other 7000 end up
    // on "endless". In a piece name the account index comes first and then a number counted from
    // 0, which makes these big.bin00 on account 0's pattern, or big.bin20 on account 2.
    EXPECT_EQ(ReadFile(server.Home("cutting") / "big.bin00.ZIB"), data.substr(0, 3000));
    // A second piece tried on the full account would carry a name like this one; no empty file may
    // stay behind.
    EXPECT_FALSE(fs::exists(server.Home("cutting") / "big.bin01.ZIB"));
    EXPECT_TRUE(fs::is_empty(server.Home("deleting")));
    // Room set aside for a running upload has to be given back at its end, or later uploads would
    // find too little.
    EXPECT_EQ(disk_.ReservedSize, 0);

    UNITEFILE* file = disk_.FindUniteFile("big.bin");
    EXPECT_EQ(file->Size, 10000);
    EXPECT_FALSE(disk_.IsUploading(file));
    auto down = DownloadFile(file, dir_ / "out" / "big.bin");
    Manager().WaitAll();
    EXPECT_EQ(down->Text(TransferRow::Status), "작업완료");
    auto downStatuses = down->Statuses();
    // With two pieces the count runs from 0/2 to 1/2. The row is searched for these texts without
    // asking for their order.
    for (const char* expected : {"계정얻기", "서버접속중", "0/2 다운로드중", "1/2 다운로드중"})
        EXPECT_NE(std::find(downStatuses.begin(), downStatuses.end(), expected), downStatuses.end())
            << expected;
    EXPECT_EQ(ReadFile(dir_ / "out" / "big.bin"), data);
}

// Full file systems and quotas answer in many ways. Each refusal once bytes went, of which the
// server kept fewer, means the account is full at what it kept: the rest goes to the next
// account, and later jobs no longer survey room there. A refusal before any byte fails the file
// with the server's words.
TEST_F(Transfer, EveryNoRoomReplyFillsTheAccountAndTheRestGoesOn) {
    struct Case {
        const char* what;
        QuotaMode mode;
        const char* quotaReply;
        std::vector<Piece> pieces;
        int64_t heldWhenFull;
    } cases[] = {
        {"a full file system (vsftpd)",
         QuotaMode::KeepWhatFits,
         "451 Failure writing to local file.",
         {{0, "f.bin00.ZIB", 3000}, {1, "f.bin10.ZIB", 7000}},
         3000},
        {"a full file system (proftpd)",
         QuotaMode::KeepWhatFits,
         "452 No space left on device",
         {{0, "f.bin00.ZIB", 3000}, {1, "f.bin10.ZIB", 7000}},
         3000},
        {"a full file system (pure-ftpd)",
         QuotaMode::KeepWhatFits,
         "451 Transfer aborted",
         {{0, "f.bin00.ZIB", 3000}, {1, "f.bin10.ZIB", 7000}},
         3000},
        // What the account held before counts: it is full at that and the new piece.
        {"a quota that deletes the upload",
         QuotaMode::DeleteOverQuota,
         "",
         {{1, "f.bin10.ZIB", 10000}},
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        disk_.Initialize();
        ScriptedFtpServer server({{.user = "full",
                                   .password = "pw",
                                   .quota = 3000,
                                   .mode = c.mode,
                                   .quotaReply = c.quotaReply},
                                  {"roomy", "pw"}});
        if (c.mode == QuotaMode::DeleteOverQuota)
            WriteFile(server.Home("full") / "old.txt", std::string(1000, 'x'));
        Register(server, "full", 0, 1000000);
        Register(server, "roomy", 0, 1000000);
        const std::string data = RandomBytes(10000, 60);
        auto row = Put("f.bin", data);
        ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
        EXPECT_EQ(Pieces("f.bin"), c.pieces);
        EXPECT_EQ(disk_.GetZib(0)->HeldWhenFull, c.heldWhenFull);
        auto down = DownloadFile(disk_.FindUniteFile("f.bin"), dir_ / "out" / "f.bin");
        Manager().WaitAll();
        EXPECT_EQ(ReadFile(dir_ / "out" / "f.bin"), data);
        fs::remove(dir_ / "out" / "f.bin");

        // The next job sends nothing to the full account, though its quota says it has room.
        const size_t before = server.Commands("full").size();
        auto next = Put("g.bin", RandomBytes(500, 61));
        EXPECT_EQ(Result(next).outcome, JobResult::Done) << Result(next).text;
        const auto commands = server.Commands("full");
        EXPECT_EQ(std::count(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end(),
                             "STOR"),
                  0);
        EXPECT_EQ(Pieces("g.bin").at(0).account, 1);
    }

    disk_.Initialize();
    ScriptedFtpServer refusing(
        {{.user = "u", .password = "pw", .storReply = "553 Could not create file."}, {"v", "pw"}});
    Register(refusing, "u", 0, 1000000);
    Register(refusing, "v", 0, 1000000);
    auto row = Put("r.bin", RandomBytes(5000, 62));
    EXPECT_EQ(Result(row).outcome, JobResult::Failed);
    EXPECT_NE(Result(row).text.find("553 Could not create file."), std::string::npos)
        << Result(row).text;
    EXPECT_EQ(disk_.FindUniteFile("r.bin"), nullptr);
    EXPECT_EQ(disk_.GetZib(0)->HeldWhenFull, 0);
}

// A store the server turns away for now, before any data, is sent again from the piece's start
// under the name it was recorded with.
TEST_F(Transfer, AStoreTurnedAwayForNowIsSentAgainUnderItsName) {
    ScriptedFtpServer server({{.user = "u",
                               .password = "pw",
                               .storReply = "425 Can't open data connection.",
                               .storReplyCount = 1}});
    Register(server, "u", 0, 1000000);
    const std::string data = RandomBytes(5000, 64);
    auto row = Put("r.bin", data);
    ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
    EXPECT_EQ(Pieces("r.bin"), (std::vector<Piece>{{0, "r.bin00.ZIB", 5000}}));
    EXPECT_EQ(ReadFile(server.Home("u") / "r.bin00.ZIB"), data);
    const auto commands = server.Commands("u");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "STOR"), 2);
}

// A real server on a full file system: vsftpd answers 451 and keeps what it wrote.
TEST_F(Transfer, AFullFileSystemUnderARealServerFillsItsAccountAtWhatItKept) {
    VsftpdServer small("", VsftpdLayout::Chrooted, "", 3 << 20);
    ScriptedFtpServer roomy({AccountSpec{"roomy", "pw"}});
    ZIB* zib = disk_.AddZib();
    zib->Host = small.Host();
    zib->User = small.User();
    zib->Password = small.Password();
    zib->Quota = int64_t{1} << 30;
    Register(roomy, "roomy", 0, int64_t{1} << 30);
    Manager().ParallelPieces = 1;  // the full account first, then the next
    const std::string data = RandomBytes(6 << 20, 63);
    auto row = Put("big.bin", data);
    ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
    const std::vector<Piece> pieces = Pieces("big.bin");
    ASSERT_EQ(pieces.size(), 2u) << ::testing::PrintToString(pieces);
    EXPECT_EQ(pieces[0].account, 0);
    EXPECT_GT(pieces[0].size, 1 << 20);
    EXPECT_EQ(ReadFile(small.Home() / pieces[0].name), data.substr(0, pieces[0].size));
    EXPECT_EQ(disk_.GetZib(0)->HeldWhenFull, pieces[0].size);
    auto down = DownloadFile(disk_.FindUniteFile("big.bin"), dir_ / "out" / "big.bin");
    Manager().WaitAll();
    EXPECT_EQ(ReadFile(dir_ / "out" / "big.bin"), data);

    auto next = Put("small.bin", RandomBytes(100'000, 64));
    EXPECT_EQ(Result(next).outcome, JobResult::Done) << Result(next).text;
    EXPECT_EQ(Pieces("small.bin"), (std::vector<Piece>{{1, "small.bin00.ZIB", 100'000}}));
}

TEST_F(Transfer, APieceNeverCarriesMoreThanTheRoomFound) {
    ScriptedFtpServer server({{"small", "pw"}, {"large", "pw"}});
    Register(server, "small", 0, 4000);
    Register(server, "large", 0, 100000);
    // This file is no piece on record, yet it takes room: 4000 - 1000 leaves 3000. An even half of
    // the 9000 bytes would be 4500, so the small account's piece ends at 3000 and the other
    // account takes 6000.
    WriteFile(server.Home("small") / "old.txt", std::string(1000, 'x'));

    const std::string data = RandomBytes(9000, 2);
    auto row = Put("a.dat", data);
    EXPECT_EQ(row->Text(TransferRow::Status), "작업완료");
    EXPECT_EQ(Pieces("a.dat"),
              (std::vector<Piece>{{0, "a.dat00.ZIB", 3000}, {1, "a.dat10.ZIB", 6000}}));

    auto down = DownloadFile(disk_.FindUniteFile("a.dat"), dir_ / "out" / "a.dat");
    Manager().WaitAll();
    EXPECT_EQ(ReadFile(dir_ / "out" / "a.dat"), data);
}

TEST_F(Transfer, EligibilityAndPieceNames) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    WriteFile(server.Home("u") / "used.bin", std::string(100, 'u'));
    // Has the very name the uploader would try first for a.txt on account 0, with content that
    // must survive.
    WriteFile(server.Home("u") / "a.txt00.ZIB", "someone else's");
    // 100 bytes of used.bin and the 14 characters of the other file, so that c.room below is
    // exactly what is left.
    const int64_t used = 100 + 14;
    // The file has 1000 bytes in both cases, so its size alone would fit in either. The cases pin
    // the limit for using an account: 1024 free bytes are refused and 1025 are enough.
    struct Case {
        int64_t room;
        const char* status;
    } cases[] = {{1024, "에러 - 공간부족"}, {1025, "작업완료"}};
    for (const auto& c : cases) {
        // Drops the account and records of the case before, so the account registered next has
        // index 0 again. The failed first case stored nothing on the server, which keeps the used
        // size right for the second.
        disk_.Clear();
        disk_.Initialize();
        Register(server, "u", 0, used + c.room);
        auto row = Put("a.txt", std::string(1000, 'a'));
        EXPECT_EQ(row->Text(TransferRow::Status), c.status) << c.room;
    }
    // The name already on the server is passed over.
    EXPECT_EQ(Pieces("a.txt"), (std::vector<Piece>{{0, "a.txt01.ZIB", 1000}}));
    EXPECT_EQ(ReadFile(server.Home("u") / "a.txt00.ZIB"), "someone else's");
}

TEST_F(Transfer, ZeroByteFileAndFolderTree) {
    // "u" keeps 2500 bytes in total while it is registered for far more, so the tree cannot fit
    // there and part of it has to go to "v".
    ScriptedFtpServer server({{"u", "pw", 2500, QuotaMode::KeepWhatFits}, {"v", "pw"}});
    Register(server, "u", 0, 1000000);
    Register(server, "v", 2, 1000000);

    auto empty = Put("empty", "");
    EXPECT_EQ(empty->Text(TransferRow::Status), "작업완료");
    // An empty file is registered with no piece at all, so there is nothing to send or fetch for
    // it.
    EXPECT_TRUE(Pieces("empty").empty());

    const fs::path tree = dir_ / "local" / "tree";
    const std::map<std::string, std::string> files = {
        {"top.txt", RandomBytes(2000, 3)},
        {"sub/one.bin", RandomBytes(1500, 4)},
        {"sub/deeper/two.bin", RandomBytes(700, 5)},
        {"sub/deeper/nothing", ""},
    };
    for (const auto& [path, data] : files) WriteFile(tree / path, data);
    // A folder without files, which a walk that looks at files alone would lose.
    fs::create_directories(tree / "hollow");
    const FolderUpload uploadTree{tree.string(), disk_.Root()};
    auto up = Start(uploadTree);
    Manager().WaitAll();
    EXPECT_EQ(up->Text(TransferRow::Status), "작업완료");
    EXPECT_EQ(up->Image(), ImageDone);
    EXPECT_EQ(up->Text(TransferRow::Destination), "Root");
    DIRECTORY* diskTree = disk_.FindDirectory("tree", disk_.Root());
    ASSERT_NE(diskTree, nullptr);
    // The totals read below are worked out by this call.
    disk_.CountDirectory(diskTree);
    EXPECT_EQ(diskTree->UniteFileCount, 4);
    // Counts folders at any depth: sub, deeper and hollow. The size below is 2000 + 1500 + 700 + 0
    // = 4200.
    EXPECT_EQ(diskTree->ChildDirectoryCount, 3);
    EXPECT_EQ(diskTree->Size, 4200);
    DIRECTORY* deeper = disk_.FindDirectory("deeper", disk_.FindDirectory("sub", diskTree));
    EXPECT_EQ(disk_.GetUniteFileName(0, deeper), "nothing");  // sent in name order
    EXPECT_EQ(disk_.GetUniteFileName(1, deeper), "two.bin");
    EXPECT_EQ(disk_.ReservedSize, 0);

    auto down = Start(DiskFolderDownload{diskTree, (dir_ / "out").string()});
    Manager().WaitAll();
    EXPECT_EQ(down->Text(TransferRow::Status), "작업완료");
    EXPECT_EQ(down->Caption(), "Root\\");
    for (const auto& [path, data] : files)
        EXPECT_EQ(ReadFile(dir_ / "out" / "tree" / path), data) << path;
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "tree" / "hollow"));

    // The same tree again: the disk folder is reused, its files replaced, old pieces deleted.
    auto again = Start(uploadTree);
    Manager().WaitAll();
    EXPECT_EQ(again->Text(TransferRow::Status), "작업완료");
    // Counted again, as the files were replaced since the last count.
    disk_.CountDirectory(diskTree);
    EXPECT_EQ(diskTree->UniteFileCount, 4);
    // The tree folder and the three below it. A second upload that made a new folder instead of
    // reusing the old one would raise this.
    EXPECT_EQ(disk_.DirectoryCount(), 4);
    size_t pieces = 0;
    // Adds up the pieces of all files on the disk, "empty" from the start of the test included, to
    // compare with the number of files in the two homes. An old piece left after its file was
    // replaced would make the servers' number larger.
    for (int32_t i = 0; i < disk_.FileCount(); ++i) pieces += disk_.GetUniteFile(i)->Zibs.size();
    size_t remote = 0;
    for (const char* user : {"u", "v"})
        remote += std::distance(fs::directory_iterator(server.Home(user)), {});
    EXPECT_EQ(remote, pieces) << "no piece left behind on the servers";
}

TEST_F(Transfer, RefusalsEndWithTheirStatusAndTheErrorImage) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    // No accounts at all.
    auto none = Put("x.bin", "data");
    EXPECT_EQ(none->Text(TransferRow::Status), "에러 - 등록된계정가없음");
    EXPECT_EQ(none->Image(), ImageError);

    // Not enough room on the only account.
    Register(server, "u", 0, 2000);
    auto full = Put("big.bin", std::string(5000, 'b'));
    EXPECT_EQ(full->Text(TransferRow::Status), "에러 - 공간부족");
    EXPECT_EQ(full->Image(), ImageError);
    EXPECT_EQ(disk_.FindUniteFile("big.bin"), nullptr) << "nothing stored, nothing registered";

    auto ok = Put("ok.bin", std::string(1500, 'o'));
    ASSERT_EQ(ok->Text(TransferRow::Status), "작업완료");
    UNITEFILE* file = disk_.FindUniteFile("ok.bin");
    // Each case damages one thing, and mendIt puts that same thing back, so the cases do not build
    // on each other. The lambdas capture by reference and act on the live server and disk.
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        const char* status;
    } cases[] = {
        {"a piece one byte short",
         [&] { fs::resize_file(server.Home("u") / "ok.bin00.ZIB", 1499); },
         [&] { WriteFile(server.Home("u") / "ok.bin00.ZIB", std::string(1500, 'o')); },
         "에러 - 업로드된 파일이 잘못되었습니다."},
        {"an unreachable account", [&] { disk_.GetZib(0)->Host = "127.0.0.1:1"; },
         [&] { disk_.GetZib(0)->Host = server.Host(); }, "에러 - 업로드된 파일이 잘못되었습니다."},
        {"a file being uploaded", [&] { disk_.MarkUploading(file, true); },
         [&] { disk_.MarkUploading(file, false); }, "에러 - 다운로드중인파일입니다"},
    };
    // A file already at the target shows whether a failed download touches it before it is sure of
    // the new content.
    WriteFile(dir_ / "out" / "ok.bin", "precious");
    for (const auto& c : cases) {
        c.breakIt();
        auto row = DownloadFile(file, dir_ / "out" / "ok.bin");
        Manager().WaitAll();
        EXPECT_EQ(row->Text(TransferRow::Status), c.status) << c.what;
        EXPECT_EQ(row->Image(), ImageError) << c.what;
        EXPECT_EQ(ReadFile(dir_ / "out" / "ok.bin"), "precious") << c.what;
        // Runs even when a check above failed, because EXPECT does not leave the test.
        c.mendIt();
    }
    // Succeeds only if the failed tries left the record and the pieces usable.
    auto row = DownloadFile(file, dir_ / "out" / "ok.bin");
    Manager().WaitAll();
    EXPECT_EQ(row->Text(TransferRow::Status), "작업완료");
}

TEST_F(Transfer, ReuploadSendsOnlyTheMissingBytes) {
    ScriptedFtpServer server({{"first", "pw", 3000, QuotaMode::KeepWhatFits}, {"second", "pw"}});
    Register(server, "first", 0, 1000000);
    const std::string data = RandomBytes(5000, 6);
    auto row = Put("r.bin", data);
    EXPECT_EQ(row->Text(TransferRow::Status), "에러 - 서버정보오류");
    EXPECT_EQ(Result(row).outcome, JobResult::Failed);
    EXPECT_EQ(Pieces("r.bin"), (std::vector<Piece>{{0, "r.bin00.ZIB", 3000}}));

    // Pieces that do not cover the file are no file to take out.
    UNITEFILE* file = disk_.FindUniteFile("r.bin");
    EXPECT_FALSE(CheckUniteFile(disk_, *file).Whole());
    auto partial = DownloadFile(file, dir_ / "out" / "r.bin");
    Manager().WaitAll();
    EXPECT_EQ(Result(partial).outcome, JobResult::Failed);
    EXPECT_EQ(Result(partial).text, "에러 - 업로드된 파일이 잘못되었습니다.");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "r.bin"));

    Register(server, "second", 0, 1000000);
    auto again = Start(FileUpload{(dir_ / "local" / "r.bin").string(), disk_.Root(), "r.bin"});
    Manager().WaitAll();
    EXPECT_EQ(again->Text(TransferRow::Status), "작업완료");
    EXPECT_EQ(again->Caption(), (dir_ / "local" / "r.bin").string());
    // The first account, full at what it held, is no longer surveyed: the second comes first.
    EXPECT_EQ(Pieces("r.bin"),
              (std::vector<Piece>{{0, "r.bin00.ZIB", 3000}, {1, "r.bin00.ZIB", 2000}}));
    EXPECT_EQ(ReadFile(server.Home("second") / "r.bin00.ZIB"), data.substr(3000));
    auto whole = DownloadFile(file, dir_ / "out" / "r.bin");
    Manager().WaitAll();
    EXPECT_EQ(Result(whole).outcome, JobResult::Done);
    EXPECT_EQ(ReadFile(dir_ / "out" / "r.bin"), data);
}

TEST_F(Transfer, CancelAndPause) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    // So large that room plays no part in this test.
    Register(server, "u", 0, int64_t{1} << 40);
    const std::string data = RandomBytes(8 << 20, 7);
    WriteFile(dir_ / "local" / "c.bin", data);

    // Cancel as soon as data flows: the row goes, so does the reservation and the piece.
    auto cancelled = UploadFile("c.bin", [](TRANSMIT& job, RecordedRow& row) {
        // The reference to the job stays valid because jobs_ keeps the job for the whole test.
        row.OnColumn = [&job](TransferRow::Column column, const std::string&) {
            if (column == TransferRow::Progress) job.Cancel();
        };
    });
    Manager().WaitAll();
    EXPECT_TRUE(cancelled->Deleted());
    EXPECT_EQ(cancelled->Text(TransferRow::Status), "사용자에의해 종료");
    EXPECT_EQ(disk_.ReservedSize, 0);
    UNITEFILE* file = disk_.FindUniteFile("c.bin");
    // What was sent before the cancel stays on record as a partial file, smaller than the source.
    EXPECT_LT(disk_.UploadedSize(file), static_cast<int64_t>(data.size()));
    for (const auto& piece : file->Zibs) EXPECT_GT(piece->Size, 0);

    // Pause at the first progress, restart from here: the rest arrives whole.
    std::atomic<TRANSMIT*> paused = nullptr;
    // Removes the partial file, so the next upload starts at byte 0 instead of going on from it.
    DeleteUniteFile(disk_, "c.bin");
    auto resumed = UploadFile("c.bin", [&paused](TRANSMIT& job, RecordedRow& row) {
        row.OnColumn = [&job, &paused](TransferRow::Column column, const std::string&) {
            // The pointer doubles as a flag: without the test for it the restarted job would pause
            // again at its next progress. It is atomic because the hook writes it on one thread
            // while the test polls it on another.
            if (column == TransferRow::Progress && !paused) {
                paused = &job;
                job.Pause();
            }
        };
    });
    while (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Pause is a request made in the middle of a transfer. The wait gives the job time to come to
    // rest before its status is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(resumed->Text(TransferRow::Status), "일시정지");
    // A paused job is still one of the manager's jobs.
    EXPECT_EQ(Manager().Count(), 1);
    paused.load()->Restart();
    Manager().WaitAll();
    EXPECT_EQ(resumed->Text(TransferRow::Status), "작업완료");
    // Once going again, the row says what the job does, not "재시작".
    const auto statuses = resumed->Statuses();
    // Searches from the back for the last restart status. On a reverse iterator std::prev moves
    // towards the end of the list, so it yields the status that was written right after the
    // restart.
    const auto restarted = std::find(statuses.rbegin(), statuses.rend(), "재시작");
    ASSERT_NE(restarted, statuses.rend());
    EXPECT_EQ(*std::prev(restarted), "업로드중");
    auto down = DownloadFile(disk_.FindUniteFile("c.bin"), dir_ / "out" / "c.bin");
    Manager().WaitAll();
    EXPECT_EQ(ReadFile(dir_ / "out" / "c.bin"), data);

    // A job paused before it connects ends at once on cancel, without any FTP work.
    std::atomic<TRANSMIT*> waiting = nullptr;
    WriteFile(dir_ / "local" / "p.bin", "paused");
    auto early = UploadFile("p.bin", [&waiting](TRANSMIT& job, RecordedRow& row) {
        row.OnColumn = [&job, &waiting](TransferRow::Column column, const std::string& text) {
            if (column == TransferRow::Status && text == "서버접속중" && !waiting) {
                // Pauses before it publishes the pointer, so the Cancel on the test's thread is
                // sure to meet a job that was already told to pause.
                job.Pause();
                waiting = &job;
            }
        };
    });
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waiting.load()->Cancel();
    Manager().WaitAll();
    EXPECT_TRUE(early->Deleted());
    EXPECT_EQ(disk_.FindUniteFile("p.bin"), nullptr) << "nothing stored, nothing registered";
    EXPECT_FALSE(fs::exists(server.Home("u") / "p.bin00.ZIB"));
    EXPECT_EQ(disk_.ReservedSize, 0);

    // Cancel a download during a piece: the row goes, and the file it was to replace stays
    // as it was, without a partial file beside it.
    WriteFile(dir_ / "out" / "c2.bin", "old");
    auto cancelledDown = DownloadFile(
        disk_.FindUniteFile("c.bin"), dir_ / "out" / "c2.bin", [](TRANSMIT& job, RecordedRow& row) {
            row.OnColumn = [&job](TransferRow::Column column, const std::string&) {
                if (column == TransferRow::Progress) job.Cancel();
            };
        });
    Manager().WaitAll();
    EXPECT_TRUE(cancelledDown->Deleted());
    EXPECT_EQ(ReadFile(dir_ / "out" / "c2.bin"), "old");
    // The partial content goes to a hidden name beside the target. It has to be gone after the
    // cancel as well.
    EXPECT_FALSE(fs::exists(dir_ / "out" / ".c2.bin.part"));
}

// A view may answer any status by cancelling the job, on whichever thread wrote it: no lock
// of the job is held across a row write, so the job ends cancelled instead of deadlocking.
TEST_F(Transfer, AViewMayCancelTheJobFromInsideAnyStatus) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, int64_t{1} << 40);
    WriteFile(dir_ / "local" / "v.bin", RandomBytes(4 << 20, 9));
    // SIGALRM ends the process by default. alarm(0) at the end of the test takes the timer back,
    // or it would strike a later test.
    alarm(60);  // a deadlock ends the program instead of hanging it
    for (const std::string status : {"계정추출중", "업로드중", "일시정지", "재시작", "대기중"}) {
        SCOPED_TRACE(status);
        // These two statuses appear only after someone pauses the job, so the hook has to cause
        // them. The others come up by themselves or through the pause below.
        const bool pauseAtProgress = status == "일시정지" || status == "재시작";
        std::atomic<TRANSMIT*> paused = nullptr;
        // The hook refers to variables of this loop round. WaitAll ends the job before the round
        // does, so the references do not dangle.
        auto row = UploadFile("v.bin", [&](TRANSMIT& job, RecordedRow& row) {
            row.OnColumn = [&](TransferRow::Column column, const std::string& text) {
                if (column == TransferRow::Status && text == status) job.Cancel();
                if (column == TransferRow::Progress && pauseAtProgress && !paused) {
                    job.Pause();
                    paused = &job;
                }
            };
            if (status == "대기중") job.Pause();  // a paused job waits in the queue
        });
        if (status == "재시작") {
            while (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Restart is called from the test's thread, so the status it causes is answered from
            // outside the job's own code path.
            paused.load()->Restart();
        }
        Manager().WaitAll();
        EXPECT_TRUE(row->Deleted());
        EXPECT_EQ(Result(row).outcome, JobResult::Cancelled);
        // A cancelled upload may leave a partial file. It is deleted so that the next round begins
        // anew.
        DeleteUniteFile(disk_, "v.bin");
    }
    alarm(0);
}

TEST_F(Transfer, AddingAJobNeverWaitsForAnotherJobsSurvey) {
    ScriptedFtpServer server(
        {AccountSpec{"slow", "pw", -1, QuotaMode::None, false, -1, false, 0.2}});
    // The delay of 0.2 seconds before each reply makes the log-in and the survey take long enough
    // to be caught in the middle.
    Register(server, "slow", 0, 1000000);
    WriteFile(dir_ / "local" / "s.bin", "slow");
    std::atomic<bool> surveying = false;
    UploadFile("s.bin", [&surveying](TRANSMIT&, RecordedRow& row) {
        row.OnColumn = [&surveying](TransferRow::Column column, const std::string& text) {
            if (column == TransferRow::Status && text == "계정추출중") surveying = true;
        };
    });
    while (!surveying) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside the slow log-in

    // With one lock for both, Add would wait for the whole survey (well over a second).
    ZIB nowhere;
    // Nothing is expected to listen on port 1, so this job fails quickly once it is resumed. Here
    // only the time Add takes matters.
    nowhere.Host = "127.0.0.1:1";
    const auto start = std::chrono::steady_clock::now();
    auto other =
        Manager().Add(ServerFileDownload{nowhere, "/", "x", (dir_ / "out" / "x").string()});
    // The bound lies far below the length of the survey and well above what making a job costs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(Manager().Count(), 2);

    // The slow job is the only one running, as the second has not been resumed yet. Cancelling it
    // keeps the test short.
    Manager().Running().front()->Cancel();
    other->Resume();
    Manager().WaitAll();
    EXPECT_EQ(other->Result().outcome, JobResult::Failed);
}

TEST_F(Transfer, CancelledFolderDownloadFetchesNothingMore) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, int64_t{1} << 40);
    DIRECTORY* folder = disk_.NewDirectory("f");
    const int count = TRANSMITMANAGER::kDefaultFilesAtOnce + 2;
    for (int i = 1; i <= count; ++i) {
        const std::string name = std::to_string(i) + ".bin";
        Put(name, RandomBytes(2 << 20, i));
        disk_.MoveUniteFile(disk_.FindUniteFile(name), folder);
    }
    std::atomic<int> files = 0;  // files of the folder start on several threads at once
    auto row = Start(DiskFolderDownload{folder, (dir_ / "out").string()}, [&files](TRANSMIT& job,
                                                                                   RecordedRow& r) {
        r.OnColumn = [&job, &files](TransferRow::Column column, const std::string& text) {
            if (column == TransferRow::Status && text == "계정얻기" && ++files == 2) job.Cancel();
        };
    });
    Manager().WaitAll();
    EXPECT_TRUE(row->Deleted());
    EXPECT_EQ(Result(row).outcome, JobResult::Cancelled);
    // The files that had begun stop; no other begins; none is left half written.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "f" / (std::to_string(count) + ".bin")));
    for (const auto& entry : fs::directory_iterator(dir_ / "out" / "f")) {
        const int i = std::stoi(entry.path().stem().string());
        EXPECT_TRUE(ReadFile(entry.path()) == RandomBytes(2 << 20, i)) << entry.path();
    }
}

TEST_F(Transfer, NamesFromTheDiskNeverLeaveTheChosenFolder) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, 1000000);
    Put("fine.txt", "fine");
    DIRECTORY* folder = disk_.NewDirectory("f");
    disk_.MoveUniteFile(disk_.FindUniteFile("fine.txt"), folder);
    // Sets the name on the record directly, the way a disk file from elsewhere could carry it.
    // Joined to out/f it would lead to out/escaped.txt, the path checked below.
    disk_.FindUniteFile("fine.txt", folder)->Name = "../escaped.txt";

    auto row = Start(DiskFolderDownload{folder, (dir_ / "out").string()});
    Manager().WaitAll();
    // The row names the refused file, so the user can tell which one stopped the job.
    EXPECT_EQ(row->Text(TransferRow::Status), UnsafeNameStatus("../escaped.txt"));
    EXPECT_EQ(row->Image(), ImageError);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "escaped.txt"));

    for (const char* name : {"", ".", "..", "a/b", "/abs"}) EXPECT_FALSE(IsSafeName(name)) << name;
    // The explicit length is needed: built from the bare literal, the string would end at the zero
    // byte and hold just "a".
    EXPECT_FALSE(IsSafeName(std::string("a\0b", 3)));
    // Only "." and ".." have a meaning in a path. Three dots are an ordinary name, and so is a
    // name with a backslash on this platform.
    EXPECT_TRUE(IsSafeName("..."));
    EXPECT_TRUE(IsSafeName("a\\b"));
}

TEST_F(Transfer, ServerFileAndFolderDownloads) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    ZIB* zib = Register(server, "u", 0, 1000000);
    const fs::path home = server.Home("u");
    WriteFile(home / "pub" / "report.txt", "report");
    WriteFile(home / "pub" / "my docs" / "a b.txt", "ab");
    WriteFile(home / "pub" / "my docs" / "inner" / "deep.txt", "deep");
    WriteFile(home / "pub" / "my docs" / "kept.txt", "server");
    // Sits where the folder download would put the server's file of the same name, with other
    // content to tell the two apart.
    WriteFile(dir_ / "out" / "my docs" / "kept.txt", "local");

    auto file = Start(
        ServerFileDownload{*zib, "/pub/", "report.txt", (dir_ / "out" / "report.txt").string()});
    const ServerFolderDownload myDocs{*zib, "/pub/", "my docs", (dir_ / "out").string()};
    auto folder = Start(myDocs);
    Manager().WaitAll();
    EXPECT_EQ(Result(file).outcome, JobResult::Done);
    EXPECT_EQ(file->Text(TransferRow::Status), "작업완료");
    EXPECT_EQ(file->Caption(), server.Host() + "-u/pub/report.txt");
    EXPECT_EQ(ReadFile(dir_ / "out" / "report.txt"), "report");
    // The file that was there already stays, and the job says that it was not fetched.
    EXPECT_EQ(Result(folder).outcome, JobResult::Failed);
    // Only the start is compared; the rest of the text depends on which file was left out.
    EXPECT_TRUE(Result(folder).text.starts_with("에러 - Download Error :  "))
        << Result(folder).text;
    EXPECT_EQ(folder->Image(), ImageError);
    // The walk goes on past the file it could not fetch, so the other files arrive although the
    // job counts as failed.
    EXPECT_EQ(ReadFile(dir_ / "out" / "my docs" / "a b.txt"), "ab");
    EXPECT_EQ(ReadFile(dir_ / "out" / "my docs" / "inner" / "deep.txt"), "deep");
    EXPECT_EQ(ReadFile(dir_ / "out" / "my docs" / "kept.txt"), "local");

    // A copy of the request, so the account on the disk keeps its host.
    ServerFolderDownload unreachableFolder = myDocs;
    unreachableFolder.Account.Host = "127.0.0.1:1";
    auto unreachable = Start(unreachableFolder);
    Manager().WaitAll();
    EXPECT_EQ(unreachable->Text(TransferRow::Status), "에러 - 서버를 열수 없습니다.");
}

TEST_F(Transfer, RecordsAJobUsesStayUntilItEnds) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, int64_t{1} << 40);
    DIRECTORY* folder = disk_.NewDirectory("f");
    const std::string data = RandomBytes(4 << 20, 9);
    Put("held.bin", data);
    disk_.MoveUniteFile(disk_.FindUniteFile("held.bin"), folder);
    UNITEFILE* held = disk_.FindUniteFile("held.bin", folder);
    const fs::path saved = dir_ / "disk.TSD";
    // Saved while held.bin is the only file on the disk. The load at the end of the test relies on
    // that.
    disk_.Save(saved.string());
    WriteFile(dir_ / "local" / "new.bin", RandomBytes(4 << 20, 10));

    // Both jobs stop at their first chunk while the user tries to take their records away.
    auto pauseAtFirstChunk = [](TRANSMIT& job, RecordedRow& row) {
        // The lambda carries its own flag and is copied into each row, so the two jobs pause
        // independently. It has to be mutable to change that flag.
        row.OnColumn = [&job, paused = false](TransferRow::Column column,
                                              const std::string&) mutable {
            if (column == TransferRow::Progress && !paused) {
                paused = true;
                job.Pause();
            }
        };
    };
    auto down = DownloadFile(held, dir_ / "out" / "held.bin", pauseAtFirstChunk);
    auto up = Start(FileUpload{(dir_ / "local" / "new.bin").string(), folder, "new.bin"},
                    pauseAtFirstChunk);
    // Both jobs must be at rest at the same time: a job that had already ended would no longer
    // hold its records, and the refusals below would not come.
    while (down->Text(TransferRow::Status) != "일시정지" ||
           up->Text(TransferRow::Status) != "일시정지")
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    EXPECT_EQ(DeleteUniteFile(disk_, "held.bin", folder), Removal::InUse);
    EXPECT_EQ(DeleteUniteFile(disk_, "new.bin", folder), Removal::InUse);
    EXPECT_EQ(DeleteDirectory(disk_, folder), Removal::InUse);
    // -1 stands for a refusal, as the account is in use by both jobs.
    EXPECT_EQ(RemoveAccount(disk_, 0), -1);
    // Loading or clearing would replace the records that the paused jobs still point to, so both
    // throw and leave the disk as it is.
    EXPECT_THROW(disk_.Load(saved.string()), DiskFileError);
    EXPECT_THROW(disk_.Clear(), DiskFileError);
    // The same address as before, so the refused calls did not rebuild the record.
    EXPECT_EQ(disk_.FindUniteFile("held.bin", folder), held);

    Manager().CancelAllAndWait();
    EXPECT_EQ(Result(down).outcome, JobResult::Cancelled);
    EXPECT_EQ(Result(up).outcome, JobResult::Cancelled);
    EXPECT_EQ(DeleteDirectory(disk_, folder), Removal::Done);
    // The same calls work once the jobs have ended. The saved state knows held.bin but not
    // new.bin, hence one file.
    EXPECT_NO_THROW(disk_.Load(saved.string()));
    EXPECT_EQ(disk_.FileCount(), 1);
}

TEST_F(Transfer, AServerFolderThatCannotBeEnteredIsNeverTakenForAnother) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "pw", .refuseCwd = {"locked"}}});
    // A copy of the record, so the requests do not depend on the disk's own.
    const ZIB account = *Register(server, "u", 0, 1000000);
    const fs::path home = server.Home("u");
    // Has the name of the file in the locked folder. If a refused change of folder were ignored,
    // the session would still be in the root and would fetch this one without any error.
    WriteFile(home / "report.txt", "the root's own");
    WriteFile(home / "locked" / "report.txt", "locked away");
    WriteFile(home / "pub" / "open.txt", "open");
    // The server refuses by the folder's name at any depth, so this one is closed as well as the
    // one in the root.
    WriteFile(home / "pub" / "locked" / "secret.txt", "secret");
    WriteFile(home / "pub" / "more" / "deep.txt", "deep");

    auto file = Start(ServerFileDownload{account, "/locked/", "report.txt",
                                         (dir_ / "out" / "report.txt").string()});
    auto folder = Start(ServerFolderDownload{account, "/", "pub", (dir_ / "out").string()});
    Manager().WaitAll();

    EXPECT_EQ(Result(file).outcome, JobResult::Failed);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "report.txt"));
    // The folder download goes round the locked folder and says so.
    EXPECT_EQ(Result(folder).outcome, JobResult::Failed);
    // The text names the path that was left out, and the folders beside it are still fetched.
    EXPECT_NE(Result(folder).text.find("/pub/locked"), std::string::npos) << Result(folder).text;
    EXPECT_EQ(ReadFile(dir_ / "out" / "pub" / "open.txt"), "open");
    EXPECT_EQ(ReadFile(dir_ / "out" / "pub" / "more" / "deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "pub" / "secret.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "pub" / "locked" / "secret.txt"));
}

TEST_F(Transfer, AccountsServedAwkwardlyStillStoreWholeFiles) {
    // One logs in to a sub-folder, one refuses SIZE (a survey then takes sizes from LIST).
    ScriptedFtpServer server({AccountSpec{.user = "sub", .password = "pw", .loginFolder = "inbox"},
                              AccountSpec{.user = "nosize", .password = "pw", .refuseSize = true}});
    // Takes 1000 of the account's 3000 bytes, and SIZE will not tell how much. If these bytes were
    // missed, the upload of 6500 below would wrongly seem to fit in 4000 + 3000.
    WriteFile(server.Home("nosize") / "used.bin", std::string(1000, 'u'));
    Register(server, "sub", 0, 4000);
    Register(server, "nosize", 1, 3000);

    auto tooBig = Put("big.bin", RandomBytes(6500, 11));  // 4000 + 2000 of room
    EXPECT_EQ(tooBig->Text(TransferRow::Status), "에러 - 공간부족");

    // An even half of 5500 is 2750, more than the 2000 free on "nosize". That account is filled
    // with 2000 and "sub" takes the other 3500.
    const std::string data = RandomBytes(5500, 12);
    auto row = Put("a.bin", data);
    EXPECT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
    // Both accounts are needed, so they take even shares as far as their room allows.
    EXPECT_EQ(Pieces("a.bin"),
              (std::vector<Piece>{{0, "a.bin00.ZIB", 3500}, {1, "a.bin10.ZIB", 2000}}));
    EXPECT_TRUE(fs::exists(server.Home("sub") / "a.bin00.ZIB"));  // in "/", not the log-in folder
    EXPECT_TRUE(CheckUniteFile(disk_, *disk_.FindUniteFile("a.bin")).Whole());
    auto down = DownloadFile(disk_.FindUniteFile("a.bin"), dir_ / "out" / "a.bin");
    Manager().WaitAll();
    EXPECT_EQ(Result(down).outcome, JobResult::Done) << Result(down).text;
    EXPECT_EQ(ReadFile(dir_ / "out" / "a.bin"), data);
}

TEST_F(Transfer, LocalFoldersThatCannotBeReadEndTheJobNotTheProgram) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, 1000000);

    // This folder does not exist, so the walk fails at its first step, and the error has to become
    // the job's result.
    auto missing = Start(FolderUpload{(dir_ / "local" / "absent").string(), disk_.Root()});
    Manager().WaitAll();
    EXPECT_EQ(Result(missing).outcome, JobResult::Failed);
    EXPECT_TRUE(Result(missing).text.starts_with("에러 - ")) << Result(missing).text;

    // A FIFO would block the job for good, a dangling link cannot be read: both are passed by.
    const fs::path tree = dir_ / "local" / "odd";
    WriteFile(tree / "plain.txt", "plain");
    // Opening a FIFO to read waits until someone writes to it, which nobody does here.
    ASSERT_EQ(mkfifo((tree / "pipe").c_str(), 0600), 0);
    // The link points to a name inside the folder that was never made.
    fs::create_symlink(tree / "nowhere", tree / "dangling");
    auto odd = Start(FolderUpload{tree.string(), disk_.Root()});
    Manager().WaitAll();
    EXPECT_EQ(Result(odd).outcome, JobResult::Done) << Result(odd).text;
    DIRECTORY* uploaded = disk_.FindDirectory("odd", disk_.Root());
    ASSERT_NE(uploaded, nullptr);
    // Just plain.txt. The job still counts as done, so entries that are no regular files are no
    // failure.
    EXPECT_EQ(uploaded->FileCount(), 1);
}

TEST_F(Transfer, AFolderOfSmallFilesCostsTheSameFewCommandsAFile) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, int64_t{1} << 30);
    // Commands the server saw for a folder of that many files going up, then coming back.
    auto commandsFor = [&](const std::string& name, int files) {
        for (int i = 0; i < files; ++i)
            WriteFile(dir_ / "local" / name / ("f" + std::to_string(i)), RandomBytes(3000, i));
        // The log holds the commands from the server's start on, so a phase is measured as the
        // difference of two lengths.
        const size_t start = server.Commands("u").size();
        auto up = Start(FolderUpload{(dir_ / "local" / name).string(), disk_.Root()});
        Manager().WaitAll();
        EXPECT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
        const size_t uploaded = server.Commands("u").size();
        auto down = Start(
            DiskFolderDownload{disk_.FindDirectory(name, disk_.Root()), (dir_ / "out").string()});
        Manager().WaitAll();
        EXPECT_EQ(Result(down).outcome, JobResult::Done) << Result(down).text;
        return std::make_pair(uploaded - start, server.Commands("u").size() - uploaded);
    };
    const auto [tenUp, tenDown] = commandsFor("ten", 10);
    const auto [thirtyUp, thirtyDown] = commandsFor("thirty", 30);
    // A log-in a connection and a survey per job; then each file going up costs a data
    // connection, STOR and a SIZE, and coming back a data connection and RETR (the sizes
    // come from one listing).
    EXPECT_LE(static_cast<double>(thirtyUp - tenUp) / 20, 3.5) << tenUp << " " << thirtyUp;
    // Taking the run of ten from the run of thirty cancels what a job costs once, such as log-ins
    // and the survey. What is left is the price of 20 more files; 2.5 leaves some slack above two
    // commands a file.
    EXPECT_LE(static_cast<double>(thirtyDown - tenDown) / 20, 2.5) << tenDown << " " << thirtyDown;
    EXPECT_TRUE(ReadFile(dir_ / "out" / "thirty" / "f29") == RandomBytes(3000, 29));
    // SYST marks a log-in here. Four jobs have run, two up and two down, and each may open no more
    // connections than the number of files it moves at once.
    const auto commands = server.Commands("u");
    EXPECT_LE(std::count(commands.begin(), commands.end(), "SYST"),
              4 * TRANSMITMANAGER::kDefaultFilesAtOnce);
}

// Files of a folder move several at once: the room each account was found with is never
// exceeded, the records keep the order of the walk, and the folder comes back whole.
TEST_F(Transfer, FilesMovingAtOnceKeepTheirOrderAndTheRoom) {
    ScriptedFtpServer server({AccountSpec{"small", "pw"}, AccountSpec{"big", "pw"}});
    Register(server, "small", 0, 41000);
    Register(server, "big", 1, int64_t{1} << 30);
    const LocalFolder local = WriteFolder("many", 16, 5000, 100);
    auto up = PutFolder(local);
    ASSERT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;

    DIRECTORY* many = disk_.FindDirectory("many", disk_.Root());
    ASSERT_NE(many, nullptr);
    std::vector<std::string> names;
    int64_t onSmall = 0;
    for (const auto& file : many->Files) {
        names.push_back(file->Name);
        for (const auto& piece : file->Zibs) onSmall += piece->ZibIndex == 0 ? piece->Size : 0;
    }
    std::vector<std::string> expected;
    for (const auto& file : local.Files) expected.push_back(file.first);
    EXPECT_EQ(names, expected);
    EXPECT_LE(onSmall, 41000);
    EXPECT_GT(onSmall, 0);
    GetFolderBack(local);
}

// Files chosen together are one job with one survey: new ones and one that replaces a file of
// its name go up, and come back together.
TEST_F(Transfer, FilesChosenTogetherMoveAsOneJob) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, int64_t{1} << 30);
    Put("b.bin", "old content");
    std::vector<FileUpload> uploads;
    std::vector<DiskFileDownload> downloads;
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"}) {
        WriteFile(dir_ / "local" / name, RandomBytes(70000, name[0]));
        uploads.push_back(
            {(dir_ / "local" / name).string(), disk_.Root(), name, std::string(name) == "b.bin"});
    }
    const size_t before = server.Commands("u").size();
    auto up = Start(TogetherUpload(uploads));
    Manager().WaitAll();
    ASSERT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    const auto commands = server.Commands("u");
    EXPECT_EQ(
        std::count(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end(), "SYST"),
        TRANSMITMANAGER::kDefaultFilesAtOnce);  // a log-in a connection; the replaced
                                                // pieces go over the job's own

    for (const FileUpload& upload : uploads)
        downloads.push_back(
            {disk_.FindUniteFile(upload.DiskName), (dir_ / "out" / upload.DiskName).string()});
    auto down = Start(TogetherDownload(downloads));
    Manager().WaitAll();
    EXPECT_EQ(Result(down).outcome, JobResult::Done) << Result(down).text;
    // Once connected the row says it downloads, not that it connects.
    const std::vector<std::string> statuses = down->Statuses();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], "다운로드중");
    for (const FileUpload& upload : uploads)
        EXPECT_TRUE(ReadFile(dir_ / "out" / upload.DiskName) ==
                    RandomBytes(70000, upload.DiskName[0]))
            << upload.DiskName;
}

// Accounts of one trust share a big file, and the faster ones take over from the slower: the
// account ten times slower holds far less than an equal part.
TEST_F(Transfer, EqualAccountsShareAFileByTheirSpeed) {
    ScriptedFtpServer server(
        {AccountSpec{.user = "slow", .password = "pw", .rateLimit = 1 << 20},
         AccountSpec{.user = "fast1", .password = "pw", .rateLimit = 10 << 20},
         AccountSpec{.user = "fast2", .password = "pw", .rateLimit = 10 << 20}});
    for (const char* user : {"slow", "fast1", "fast2"}) Register(server, user, 0, int64_t{1} << 30);
    // The three limits add up to 21 MiB a second, so the slow account's part by speed is 36 / 21,
    // about 1.7 MiB. The bounds below lie between that and an even third of 12 MiB.
    const std::string data = RandomBytes(36 << 20, 77);
    WriteFile(dir_ / "local" / "big.bin", data);
    auto up = UploadFile("big.bin", [](TRANSMIT& job, RecordedRow&) {
        // Takes the place of the five seconds that Start has set, so that a slow, throttled
        // account does not count as dead.
        job.Connections.Timeout = std::chrono::seconds(30);
    });
    Manager().WaitAll();
    ASSERT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    std::map<int32_t, int64_t> held;
    // Summed per account, because an account that takes over from a slower one may hold several
    // pieces.
    for (const Piece& piece : Pieces("big.bin")) held[piece.account] += piece.size;
    // An equal part is 12 MiB, a part by speed under 2.
    EXPECT_LT(held[0], 6 << 20);
    // The counterpart of the bound above: 36 - 6 leaves at least 30 MiB for the fast two.
    EXPECT_GT(held[1] + held[2], 30 << 20);
    EXPECT_EQ(disk_.FindUniteFile("big.bin")->Sha256, Sha256Of(data));

    auto down = DownloadFile(disk_.FindUniteFile("big.bin"), dir_ / "out" / "big.bin");
    Manager().WaitAll();
    EXPECT_EQ(Result(down).outcome, JobResult::Done) << Result(down).text;
    EXPECT_TRUE(ReadFile(dir_ / "out" / "big.bin") == data);

    // The file's end changed while its first bytes are sent: the file is hashed as its pieces
    // hold it, not as it was first read.
    WriteFile(dir_ / "local" / "changed.bin", data);
    std::string changed = data;
    // Replaces the last 1000 bytes by as many x's. The size stays the same, so only the content
    // can tell the two versions apart.
    changed.replace(changed.size() - 1000, 1000, 1000, 'x');
    auto again = UploadFile("changed.bin", [&](TRANSMIT&, RecordedRow& row) {
        row.OnColumn = [&, done = false](TransferRow::Column column,
                                         const std::string& text) mutable {
            // The text starts with the number of bytes moved, and stoll stops reading at the first
            // character that is no digit. The change is made once, after 4 of the 36 MiB, long
            // before the end of the file is sent.
            if (done || column != TransferRow::Progress || std::stoll(text) < (4 << 20)) return;
            // Opened for reading and writing, so the content stays; opening for writing alone
            // would empty the file. The stream closes at the end of the hook, so the change is in
            // place before the job goes on.
            std::fstream source(dir_ / "local" / "changed.bin", std::ios::in | std::ios::out);
            source.seekp(static_cast<std::streamoff>(changed.size() - 1000));
            source.write(changed.data() + changed.size() - 1000, 1000);
            done = true;
        };
    });
    Manager().WaitAll();
    ASSERT_EQ(Result(again).outcome, JobResult::Done) << Result(again).text;
    EXPECT_EQ(disk_.FindUniteFile("changed.bin")->Sha256, Sha256Of(changed));
}

TEST_F(Transfer, PassiveByDefaultActiveWhereTheServerRefusesIt) {
    ScriptedFtpServer server(
        {AccountSpec{.user = "open", .password = "pw"},
         AccountSpec{.user = "strict", .password = "pw", .refusePassive = true}});
    // Holds 10000 of the 25000 bytes, which sends the other 15000 to the account that refuses
    // passive mode. One file so exercises both ways.
    Register(server, "open", 0, 10000);
    Register(server, "strict", 1, int64_t{1} << 30);
    const std::string data = RandomBytes(25000, 13);
    auto up = Put("p.bin", data);
    EXPECT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    auto down = DownloadFile(disk_.FindUniteFile("p.bin"), dir_ / "out" / "p.bin");
    Manager().WaitAll();
    EXPECT_TRUE(ReadFile(dir_ / "out" / "p.bin") == data);

    const auto count = [&](const std::string& user, const std::string& command) {
        const auto commands = server.Commands(user);
        return std::count(commands.begin(), commands.end(), command);
    };
    // Either command asks for an active connection, so both are counted.
    const auto active = [&](const std::string& user) {
        return count(user, "EPRT") + count(user, "PORT");
    };
    // At least one data connection for the upload and one for the download.
    EXPECT_GE(count("open", "EPSV"), 2);
    EXPECT_EQ(active("open"), 0);
    // Refused once; the account's later connections go active at once.
    EXPECT_EQ(count("strict", "EPSV"), 1);
    // The client tries EPSV, then PASV, then goes active. The download is a later job, so exactly
    // one refusal of each shows that the answer is remembered beyond the job.
    EXPECT_EQ(count("strict", "PASV"), 1);
    EXPECT_GE(active("strict"), 2);

    // Applies outside any one job, so it is switched back right after the wait; otherwise later
    // tests would run in active mode too.
    ForceActiveMode(true);
    auto forced = DownloadFile(disk_.FindUniteFile("p.bin"), dir_ / "out" / "forced.bin");
    Manager().WaitAll();
    ForceActiveMode(false);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "forced.bin") == data);
    // Was 0 before, so the setting alone brought this about on a server that accepts passive mode.
    EXPECT_GE(active("open"), 1);
}

TEST_F(Transfer, CutTransfersAreTakenUpAndTheFileStaysWhole) {
    ScriptedFtpServer server(
        {AccountSpec{.user = "u", .password = "pw", .dropAfterBytes = 4000, .dropCount = 3}});
    Register(server, "u", 0, int64_t{1} << 30);
    // Cut uploads keep what the server holds; the next piece goes on from there.
    const std::string sent = RandomBytes(10000, 15);
    auto up = Put("cut.bin", sent);
    EXPECT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    EXPECT_EQ(Pieces("cut.bin"), (std::vector<Piece>{{0, "cut.bin00.ZIB", 4000},
                                                     {0, "cut.bin01.ZIB", 4000},
                                                     {0, "cut.bin02.ZIB", 2000}}));

    // The cut download of a larger piece goes on where it was cut.
    const std::string data = RandomBytes(10000, 14);
    WriteFile(server.Home("u") / "whole00.ZIB", data);
    UNITEFILE* whole = disk_.NewUniteFile("whole", "/nowhere/whole", 10000, "", disk_.Root());
    disk_.NewZibFile(whole, 0, "whole00.ZIB", 10000);
    auto down = DownloadFile(whole, dir_ / "out" / "cut.bin");
    Manager().WaitAll();
    EXPECT_EQ(Result(down).outcome, JobResult::Done) << Result(down).text;
    EXPECT_TRUE(ReadFile(dir_ / "out" / "cut.bin") == data);
    const auto commands = server.Commands("u");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR"), 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "REST"), 1);
}

TEST_F(Transfer, AConnectionDroppedMidFolderIsMadeAgain) {
    // The slow first account fills while the second one's idle connection is dropped.
    ScriptedFtpServer server({AccountSpec{.user = "slow",
                                          .password = "pw",
                                          .quota = 3500,
                                          .mode = QuotaMode::KeepWhatFits,
                                          .replyDelay = 0.2},
                              AccountSpec{.user = "idle", .password = "pw", .idleTimeout = 0.5}});
    Register(server, "slow", 0, 3500);
    Register(server, "idle", 1, int64_t{1} << 30);
    // The files one after the other, as the count below follows.
    Manager().FilesAtOnce = Manager().MostFilesAtOnce = 1;
    for (int i = 0; i < 6; ++i)
        WriteFile(dir_ / "local" / "six" / ("f" + std::to_string(i)), RandomBytes(1000, 20 + i));
    auto up = Start(FolderUpload{(dir_ / "local" / "six").string(), disk_.Root()});
    Manager().WaitAll();
    EXPECT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    auto down = Start(
        DiskFolderDownload{disk_.FindDirectory("six", disk_.Root()), (dir_ / "out").string()});
    Manager().WaitAll();
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(ReadFile(dir_ / "out" / "six" / ("f" + std::to_string(i))) ==
                    RandomBytes(1000, 20 + i));
    const auto commands = server.Commands("idle");
    // The survey; the fourth file, whose pieces go to both accounts at once; the fifth, as the
    // idle account waited for the slow one's piece meanwhile; the download.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "SYST"), 4);
}

TEST_F(Transfer, SeveralJobsAtOnce) {
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}, {"c", "pw"}});
    Register(server, "a", 0, 300000);
    Register(server, "b", 0, 300000);
    Register(server, "c", 1, 300000);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 4; ++i) {
        std::string name = "f" + std::to_string(i);
        // The sizes add up to 600006 bytes, just over the 600000 of the two accounts with trust 0,
        // so the four jobs compete for room and need the third account as well.
        files[name] = RandomBytes(150000 + i, 10 + i);
        WriteFile(dir_ / "local" / name, files[name]);
    }
    std::vector<std::shared_ptr<RecordedRow>> rows;
    // Starts the four uploads without waiting in between, so they plan their room at the same
    // time.
    for (const auto& [name, data] : files) rows.push_back(UploadFile(name));
    Manager().WaitAll();
    for (const auto& row : rows) EXPECT_EQ(row->Text(TransferRow::Status), "작업완료");
    // Four jobs have added to this sum and taken from it; a lost update would leave it other than
    // 0.
    EXPECT_EQ(disk_.ReservedSize, 0);

    rows.clear();
    for (const auto& [name, data] : files)
        rows.push_back(DownloadFile(disk_.FindUniteFile(name), dir_ / "out" / name));
    Manager().WaitAll();
    for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(dir_ / "out" / name), data) << name;
}

// Pieces of one file on several accounts, two of them on the same account apart.
TEST_F(Transfer, PiecesComeFromSeveralAccountsAtOnceAndLandInTheirPlaces) {
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}, {"c", "pw"}});
    const std::string data = RandomBytes(300000, 30);
    UNITEFILE* file = disk_.NewUniteFile("p.bin", "/nowhere/p.bin", 300000, "", disk_.Root());
    // The pieces in file order: they begin at 0, 1000, 121000 and 171000 and end at 300000. The
    // sizes differ widely, so they finish in another order than they are listed.
    const struct {
        const char* user;
        const char* name;
        int64_t size;
    } pieces[] = {{"a", "p00.ZIB", 1000},
                  {"b", "p10.ZIB", 120000},
                  {"a", "p01.ZIB", 50000},
                  {"c", "p20.ZIB", 129000}};
    std::map<std::string, int32_t> index;
    int64_t at = 0;
    for (const auto& piece : pieces) {
        if (!index.count(piece.user)) {
            // Taken before the account is added, so the count is the index it will get: a is 0, b
            // is 1 and c is 2. The second piece on "a" reuses its index.
            index[piece.user] = disk_.ServerCount();
            Register(server, piece.user, 0, 1000000);
        }
        WriteFile(server.Home(piece.user) / piece.name, data.substr(at, piece.size));
        // The hash is recorded per piece, which is what exposes the changed piece at the end of
        // the test.
        disk_.NewZibFile(file, index[piece.user], piece.name, piece.size)
            ->SetSha256(Sha256Of(data.substr(at, piece.size)));
        at += piece.size;
    }
    // Runs the same download with pieces in parallel and then one by one; both have to give the
    // same file.
    for (int lanes : {4, 1}) {
        Manager().ParallelPieces = lanes;
        const fs::path target = dir_ / "out" / ("p" + std::to_string(lanes));
        auto row = DownloadFile(file, target);
        Manager().WaitAll();
        EXPECT_EQ(Result(row).outcome, JobResult::Done) << lanes << " " << Result(row).text;
        EXPECT_TRUE(ReadFile(target) == data) << lanes;
        EXPECT_EQ(row->Text(TransferRow::Progress), "300000byte  /  300000byte") << lanes;
        auto statuses = row->Statuses();
        for (const char* expected :
             {"0/4 다운로드중", "1/4 다운로드중", "2/4 다운로드중", "3/4 다운로드중"})
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), expected), statuses.end())
                << lanes << " " << expected;
    }
    // One connection per account: a's two pieces came one after the other on one log-in.
    const auto commands = server.Commands("a");
    // Two pieces on this account, fetched in two downloads.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR"), 4);

    // A piece changed on its server, its size kept, fails its lane and the whole file.
    std::string changed = data.substr(171000);
    // Turning over all bits of a byte is sure to change it, whatever it was.
    changed[64000] = static_cast<char>(~changed[64000]);
    WriteFile(server.Home("c") / "p20.ZIB", changed);
    Manager().ParallelPieces = 4;
    const fs::path target = dir_ / "out" / "p4";
    auto row = DownloadFile(file, target);
    Manager().WaitAll();
    EXPECT_EQ(Result(row).outcome, JobResult::Failed);
    // Pieces are counted from 0 in this text, so the fourth is number 3.
    EXPECT_EQ(Result(row).text, "에러 - 조각 내용이 다릅니다 (3번 조각)");
    EXPECT_TRUE(ReadFile(target) == data) << "the file downloaded before stays";
}

// The three accounts send even shares at once; what a server kept short of its share is sent
// as a follow-up piece, listed where its bytes belong.
TEST_F(Transfer, APieceCutShortInAParallelUploadGetsItsFollowUpInFileOrder) {
    // Each even share of 10000 is 3333 or 3334. With the quota, b is 833 short: a has 4000 - 3333
    // = 667 left and takes that much, and c takes 166. Listed by place in the file, c's follow-up
    // f21 stands before its first piece f20. With the dropped connection b itself can go on and
    // sends the missing 1833.
    struct Case {
        const char* what;
        AccountSpec b;
        std::vector<Piece> pieces;
    } cases[] = {
        {"quota",
         {.user = "b", .password = "pw", .quota = 2500, .mode = QuotaMode::KeepWhatFits},
         {{0, "f00.ZIB", 3333},
          {1, "f10.ZIB", 2500},
          {0, "f01.ZIB", 667},
          {2, "f21.ZIB", 166},
          {2, "f20.ZIB", 3334}}},
        {"dropped connection",
         {.user = "b", .password = "pw", .dropAfterBytes = 1500, .dropCount = 1},
         {{0, "f00.ZIB", 3333}, {1, "f10.ZIB", 1500}, {1, "f11.ZIB", 1833}, {2, "f20.ZIB", 3334}}},
    };
    const std::string data = RandomBytes(10000, 31);
    for (const Case& c : cases) {
        // The disk is emptied and a new server started, so account indexes and piece names begin
        // from 0 in each case.
        disk_.Clear();
        disk_.Initialize();
        ScriptedFtpServer server({{"a", "pw"}, c.b, {"c", "pw"}});
        Register(server, "a", 0, 4000);
        Register(server, "b", 0, 4000);
        Register(server, "c", 1, 100000);
        auto up = Put("f", data);
        EXPECT_EQ(Result(up).outcome, JobResult::Done) << c.what << " " << Result(up).text;
        EXPECT_EQ(Pieces("f"), c.pieces) << c.what;
        EXPECT_EQ(disk_.ReservedSize, 0);
        for (const char* user : {"a", "b", "c"}) {
            // Names are compared as sets in both directions: a stored file nobody recorded and a
            // recorded piece that is missing both show.
            std::set<std::string> named, stored;
            for (const Piece& piece : c.pieces)
                if (piece.account == user[0] - 'a') named.insert(piece.name);
            for (const auto& entry : fs::directory_iterator(server.Home(user)))
                stored.insert(entry.path().filename().string());
            EXPECT_EQ(stored, named) << c.what << " " << user;
        }
        auto down = DownloadFile(disk_.FindUniteFile("f"), dir_ / "out" / "f");
        Manager().WaitAll();
        EXPECT_TRUE(ReadFile(dir_ / "out" / "f") == data) << c.what;
        // The next case downloads to the same path, and its check must not pass on this content.
        fs::remove(dir_ / "out" / "f");
    }
}

TEST_F(Transfer, CancelDuringParallelPiecesKeepsOnlyTheWholeStart) {
    // Slow enough that the cancel comes while every account sends.
    std::vector<AccountSpec> logins;
    for (const char* user : {"a", "b", "c"})
        logins.push_back({.user = user, .password = "pw", .rateLimit = 50000});
    ScriptedFtpServer server(logins);
    for (const char* user : {"a", "b", "c"}) Register(server, user, 0, 100000);
    // 80000 bytes for each account, more than the 50000 each may send in the first second.
    const std::string data = RandomBytes(240000, 32);
    WriteFile(dir_ / "local" / "c.bin", data);
    // Each account sends its first 50000 bytes at once, then waits: cancelled with bytes on
    // every account, so the later pieces lie beyond a gap.
    auto cancelled = UploadFile("c.bin", [](TRANSMIT& job, RecordedRow& row) {
        row.OnColumn = [&job](TransferRow::Column column, const std::string& text) {
            // Two accounts alone could have sent 100000 bytes at this stage, so 120000 means that
            // the third has sent some as well.
            if (column == TransferRow::Progress && std::stoll(text) >= 120000) job.Cancel();
        };
    });
    Manager().WaitAll();
    EXPECT_TRUE(cancelled->Deleted());
    EXPECT_EQ(Result(cancelled).outcome, JobResult::Cancelled);
    EXPECT_EQ(disk_.ReservedSize, 0);
    // No empty piece, and the pieces left hold the file's start without a gap: a reupload
    // goes on from their end.
    // Not registered at all when the cancel came before any byte of the start was kept.
    UNITEFILE* file = disk_.FindUniteFile("c.bin");
    std::set<std::string> named, stored;
    // Nothing is looped over when the file was not registered. Both sets must then be empty, as
    // the comparison below demands.
    for (int32_t i = 0; file && i < file->ZibCount(); ++i) {
        EXPECT_GT(file->Zibs[i]->Size, 0) << file->Zibs[i]->Name();
        named.insert(file->Zibs[i]->Name());
    }
    for (const char* user : {"a", "b", "c"})
        for (const auto& entry : fs::directory_iterator(server.Home(user)))
            stored.insert(entry.path().filename().string());
    // Pieces that lay beyond a gap have to be gone from the servers as well as from the record.
    EXPECT_EQ(stored, named);
    if (file) {
        EXPECT_LT(disk_.UploadedSize(file), static_cast<int64_t>(data.size()));
    }

    // Shows that the kept start can be used: whether it is empty or not, the same request has to
    // complete the file.
    auto again = Start(FileUpload{(dir_ / "local" / "c.bin").string(), disk_.Root(), "c.bin"});
    Manager().WaitAll();
    EXPECT_EQ(Result(again).outcome, JobResult::Done) << Result(again).text;
    auto down = DownloadFile(disk_.FindUniteFile("c.bin"), dir_ / "out" / "c.bin");
    Manager().WaitAll();
    EXPECT_TRUE(ReadFile(dir_ / "out" / "c.bin") == data);
}

// Jobs wait in order; a paused waiting job lets the next one go first, a cancelled one ends
// without any FTP work.
TEST_F(Transfer, TheQueueStartsJobsInOrderAndNeverRunsMoreThanItsLimit) {
    // The small delay keeps a job running long enough for the test to look at the ones that wait
    // behind it.
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "pw", .replyDelay = 0.05}});
    const ZIB account = Account(server.Host(), "u", "pw");
    Manager().SetMaxRunning(2);
    // Guards order, running and most, since the hooks of two running jobs write them from
    // different threads.
    std::mutex mutex;
    std::vector<int> order;
    int running = 0, most = 0;
    std::vector<std::shared_ptr<TRANSMIT>> jobs;
    std::vector<std::shared_ptr<RecordedRow>> rows;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "s" + std::to_string(i);
        WriteFile(server.Home("u") / name, name);
        jobs.push_back(
            Manager().Add(ServerFileDownload{account, "/", name, (dir_ / "out" / name).string()}));
        rows.push_back(std::static_pointer_cast<RecordedRow>(jobs.back()->Row));
        // The flag belongs to one row, so a job that writes the connecting status more than once
        // is still counted once.
        rows.back()->OnColumn = [&, i, started = false](TransferRow::Column column,
                                                        const std::string& text) mutable {
            if (column != TransferRow::Status) return;
            std::lock_guard lock(mutex);
            if (!started && text == "서버접속중") {
                started = true;
                order.push_back(i);
                // Records the highest number of jobs seen between their first connection and their
                // end. The limit of 2 is checked against it at the end.
                most = std::max(most, ++running);
            }
            if (text == "작업완료") --running;
        };
    }
    // Resumed in the order 0 to 4 with two places to fill, so 0 and 1 run and the other three
    // wait.
    for (auto& job : jobs) job->Resume();
    for (int i = 2; i < 5; ++i) EXPECT_EQ(rows[i]->Text(TransferRow::Status), "대기중") << i;
    // Takes job 2 out of the line without ending it, so job 3 is the next to start.
    jobs[2]->Pause();
    EXPECT_EQ(rows[2]->Text(TransferRow::Status), "일시정지");
    jobs[4]->Cancel();
    // The row may be deleted by another thread after Cancel has returned, so this is waited for.
    EXPECT_TRUE(WaitUntil([&] { return rows[4]->Deleted(); }));
    EXPECT_EQ(jobs[4]->Result().outcome, JobResult::Cancelled);
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        // Jobs 0, 1 and 3 have started; 2 is paused and 4 was cancelled.
        return order.size() == 3;
    }));
    EXPECT_EQ(rows[2]->Text(TransferRow::Status), "일시정지");
    // Job 2 goes back into the line and is the last to start, which gives the order 0 and 1, then
    // 3, then 2.
    jobs[2]->Restart();
    Manager().WaitAll();
    // The first two start at once, so either may write first.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(std::set<int>(order.begin(), order.begin() + 2), (std::set<int>{0, 1}));
    EXPECT_EQ(order[2], 3);
    EXPECT_EQ(order[3], 2);
    EXPECT_EQ(most, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(jobs[i]->Result().outcome, JobResult::Done) << i;
    const auto commands = server.Commands("u");
    // One for each finished job. The cancelled one did not ask for its file.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR"), 4);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "s4"));
}

// Faults: servers that die or fall silent mid-piece, a full local disk, an unreadable source.
// Each job ends failed within about one time-out, and what the disk records afterwards is
// what the servers hold.
class Faults : public Transfer {
  protected:
    // Put in place of the five seconds of Start, so a silent server is noticed quickly.
    static constexpr std::chrono::seconds kTimeout{2};
    // What ending a job may take beyond one time-out: less than a second one.
    static constexpr std::chrono::milliseconds kMargin{1500};

    // Starts the job with the short time-out; fault runs once, on the job's thread, when
    // a column change first meets when.
    std::shared_ptr<RecordedRow> StartFaulty(
        TransferRequest request, std::function<bool(TransferRow::Column, const std::string&)> when,
        std::function<void()> fault) {
        // Forgets the fault of an earlier job, so this one can have its own.
        faultAt_.reset();
        // Copies when and fault into the hook, because the job goes on using them after this call
        // has returned.
        return Start(std::move(request), [=, this](TRANSMIT& job, RecordedRow& row) {
            job.Connections.Timeout = kTimeout;
            row.OnColumn = [=, this](TransferRow::Column column, const std::string& text) {
                // An earlier fault is looked for first, so when is not asked again after it.
                // Conditions that count their calls rely on this.
                if (faultAt_ || !when(column, text)) return;
                // Noted before the fault runs, so the time that the fault itself takes counts
                // towards the limit.
                faultAt_ = std::chrono::steady_clock::now();
                fault();
            };
        });
    }

    // Waits for the jobs; how long the last one took to end after its fault.
    std::chrono::steady_clock::duration EndAfterFault() {
        Manager().WaitAll();
        EXPECT_TRUE(faultAt_.has_value()) << "the fault never happened";
        // Read after WaitAll, when the hook no longer writes it. Without a fault the result is
        // zero, and the check above has already failed the test.
        return faultAt_ ? std::chrono::steady_clock::now() - *faultAt_
                        : std::chrono::steady_clock::duration{};
    }

    // Every piece the disk records is on its server, of its size, holding its part of the
    // source; every file whose pieces cover it downloads byte-identical to its source.
    void ExpectRecordsTrue(const std::function<fs::path(int32_t)>& homeOf) {
        for (int32_t i = 0; i < disk_.FileCount(); ++i) {
            UNITEFILE* file = disk_.GetUniteFile(i);
            // The local source has to be as it was when it was uploaded. A test that changes a
            // source cannot use this check for it.
            const std::string source = ReadFile(file->SourceFile.str());
            // Pieces are listed in file order, so the sum of the sizes so far is where the next
            // one begins.
            int64_t offset = 0;
            for (const auto& piece : file->Zibs) {
                const fs::path onServer = homeOf(piece->ZibIndex) / piece->Name().str();
                EXPECT_TRUE(ReadFile(onServer) == source.substr(offset, piece->Size)) << onServer;
                offset += piece->Size;
            }
            // A partial upload is checked piece by piece only, as it cannot be downloaded.
            if (offset != file->Size) continue;
            // A folder of its own, so the tests that expect "out" to be empty are not disturbed.
            const fs::path copy = dir_ / "check" / file->Name.str();
            fs::create_directories(copy.parent_path());
            // A copy from an earlier call could otherwise hide a download that wrote nothing.
            fs::remove(copy);
            auto row = DownloadFile(file, copy);
            Manager().WaitAll();
            EXPECT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
            EXPECT_TRUE(ReadFile(copy) == source) << file->Name;
        }
    }

    // Empty until the fault of the current job has happened; it is both the flag and the start of
    // the clock.
    std::optional<std::chrono::steady_clock::time_point> faultAt_;
};

struct MidPieceFault {
    const char* name;
    bool upload;
    void (ScriptedFtpServer::*fault)();
};
void PrintTo(const MidPieceFault& c, std::ostream* out) {
    *out << c.name;
}

// One case a test, so that they run side by side.
class MidPieceFaults : public Faults, public ::testing::WithParamInterface<MidPieceFault> {};

TEST_P(MidPieceFaults, AServerKilledOrSilentMidPieceEndsTheJobWithinATimeOut) {
    const MidPieceFault& c = GetParam();
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "pw", .rateLimit = 4 << 20}});
    Register(server, "u", 0, int64_t{1} << 40);
    const auto home = [&](int32_t) { return server.Home("u"); };
    const std::string data = RandomBytes(12 << 20, 40);
    WriteFile(dir_ / "local" / c.name, data);
    if (!c.upload) {
        auto whole = UploadFile(c.name);
        Manager().WaitAll();
        ASSERT_EQ(Result(whole).outcome, JobResult::Done) << Result(whole).text;
    }
    const fs::path target = dir_ / "out" / c.name;
    TransferRequest request = FileUpload{(dir_ / "local" / c.name).string(), disk_.Root(), c.name};
    if (!c.upload) request = DiskFileDownload{disk_.FindUniteFile(c.name), target.string()};
    // The fault comes once a megabyte has moved: the throttled server (which sends in
    // bursts) is then still far from the end, whatever the socket buffers hold.
    auto row = StartFaulty(
        request,
        [&](TransferRow::Column column, const std::string& text) {
            return column == TransferRow::Progress && std::atoll(text.c_str()) >= (1 << 20);
        },
        [&] { (server.*c.fault)(); });
    const auto took = EndAfterFault();
    EXPECT_EQ(Result(row).outcome, JobResult::Failed);
    EXPECT_LT(took, kTimeout + kMargin) << Result(row).text;
    if (c.upload) {  // the only account, left out
        EXPECT_EQ(row->Text(TransferRow::Status),
                  "에러 - 네트워크연결실패 (" + server.Host() + "-u: 응답 없음)");
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));  // no file, no temporary file
    server.Kill();
    server.Restart();
    ExpectRecordsTrue(home);
    if (c.upload) {  // the upload goes on from what the disk records
        auto again = UploadFile(c.name);
        Manager().WaitAll();
        EXPECT_EQ(Result(again).outcome, JobResult::Done) << Result(again).text;
        ExpectRecordsTrue(home);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MidPieceFaults,
    ::testing::Values(MidPieceFault{"KilledUp", true, &ScriptedFtpServer::Kill},
                      MidPieceFault{"SilentUp", true, &ScriptedFtpServer::Freeze},
                      MidPieceFault{"KilledDown", false, &ScriptedFtpServer::Kill},
                      MidPieceFault{"SilentDown", false, &ScriptedFtpServer::Freeze}),
    [](const auto& info) { return std::string(info.param.name); });

// Over TLS the waits are OpenSSL's: they too end within the time-out.
TEST_F(Faults, AnFtpsServerFallenSilentMidPieceEndsTheJobWithinATimeOut) {
    const std::string data = RandomBytes(32 << 20, 43);  // more than the socket buffers hold
    WriteFile(dir_ / "local" / "tls.bin", data);
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        // One server for each direction, as the one before it was left frozen.
        VsftpdServer server("127.0.0.1");
        TrustCertificates(server.Certificate().string());
        disk_.Initialize();
        ZIB* zib = disk_.AddZib();
        // The scheme asks for TLS on the ordinary control port, started by a command after
        // connecting.
        zib->Host = "ftpes://" + server.Host();
        zib->User = server.User();
        zib->Password = server.Password();
        zib->Quota = int64_t{1} << 30;
        TransferRequest request =
            FileUpload{(dir_ / "local" / "tls.bin").string(), disk_.Root(), "tls.bin"};
        if (!upload) {
            auto whole = UploadFile("tls.bin");
            Manager().WaitAll();
            ASSERT_EQ(Result(whole).outcome, JobResult::Done) << Result(whole).text;
            // The upload is a single piece, so the file in the home must equal the whole source.
            EXPECT_TRUE(ReadFile(server.Home() / Pieces("tls.bin").at(0).name) == data);
            request = DiskFileDownload{disk_.FindUniteFile("tls.bin"),
                                       (dir_ / "out" / "tls.bin").string()};
        }
        int moves = 0;
        auto row = StartFaulty(
            request,
            [&](TransferRow::Column column, const std::string&) {
                // Strikes at the fifth progress write, when the transfer is under way. The counter
                // goes up only for progress, as && stops at any other column.
                return column == TransferRow::Progress && ++moves == 5;
            },
            [&] { server.Freeze(); });
        const auto took = EndAfterFault();
        EXPECT_EQ(Result(row).outcome, JobResult::Failed);
        EXPECT_LT(took, kTimeout + kMargin) << Result(row).text;
        EXPECT_TRUE(fs::is_empty(dir_ / "out"));
        TrustCertificates("");
    }
}

// One of four accounts falls silent mid-job: what it did not keep goes to the others, it is
// left out for the rest of the job, and the job succeeds naming it; over parallel lanes, for
// the files of a folder moving at once, and for a file with parity.
TEST_F(Faults, AnAccountFallenSilentIsLeftOutAndTheOthersHoldTheFile) {
    struct Case {
        const char* what;
        int32_t redundancy;
        bool folder;
    } cases[] = {
        {"a file over parallel lanes", 0, false},
        {"a folder's files at once", 0, true},
        {"a file with parity", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<ScriptedFtpServer>> servers;
        disk_.Initialize();
        disk_.Redundancy = c.redundancy;
        for (int i = 0; i < 4; ++i) {
            const std::string user = "u" + std::to_string(i);
            servers.push_back(std::make_unique<ScriptedFtpServer>(
                std::vector<AccountSpec>{{.user = user, .password = "pw", .rateLimit = 4 << 20}}));
            Register(*servers.back(), user, 0, int64_t{1} << 30);
        }
        const fs::path local = dir_ / "local" / "silent";
        fs::remove_all(local);
        fs::create_directories(local);
        for (int f = 0; f < (c.folder ? 4 : 1); ++f)
            WriteFile(local / ("f" + std::to_string(f) + ".bin"),
                      RandomBytes(c.folder ? 6 << 20 : 24 << 20, 80 + f));
        TransferRequest request = FileUpload{(local / "f0.bin").string(), disk_.Root(), "f0.bin"};
        if (c.folder) request = FolderUpload{local.string(), disk_.Root()};
        // The first: the files of a folder move one lane each, on the first account.
        ScriptedFtpServer& silent = *servers[0];
        auto row = StartFaulty(
            request,
            [&](TransferRow::Column column, const std::string& text) {
                return column == TransferRow::Progress && std::atoll(text.c_str()) >= (1 << 20);
            },
            [&] { silent.Freeze(); });
        EndAfterFault();
        const std::string named = silent.Host() + "-u0: 응답 없음";
        EXPECT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
        EXPECT_EQ(Result(row).notices, std::vector<std::string>{named});
        EXPECT_EQ(row->Text(TransferRow::Status), "작업완료 (" + named + ")");
        // What it kept before is still its own, and comes back once it answers again.
        silent.Kill();
        silent.Restart();
        EXPECT_EQ(disk_.FileCount(), c.folder ? 4 : 1);
        ExpectRecordsTrue(
            [&](int32_t zib) { return servers[zib]->Home("u" + std::to_string(zib)); });
        for (int32_t i = 0; i < disk_.FileCount(); ++i) {
            const UNITEFILE* file = disk_.GetUniteFile(i);
            EXPECT_EQ(disk_.UploadedSize(file), file->Size) << file->Name;
            EXPECT_EQ(file->Parity().empty(), c.redundancy == 0) << file->Name;
        }
    }
}

TEST_F(Faults, AControlConnectionDroppedBetweenPiecesIsMadeAgain) {
    // The first account keeps less than it is registered for; the second piece goes to the
    // second account, whose connection, made for the first, the restart has dropped.
    ScriptedFtpServer server(
        {AccountSpec{
             .user = "a", .password = "pw", .quota = 150000, .mode = QuotaMode::KeepWhatFits},
         AccountSpec{"b", "pw"}});
    // Registered for far more than the 150000 bytes it keeps, so the client learns of the limit
    // only when the first piece is cut.
    Register(server, "a", 0, int64_t{1} << 30);
    Register(server, "b", 1, int64_t{1} << 30);
    Manager().ParallelPieces = 1;  // the pieces one after the other
    const std::string data = RandomBytes(400000, 41);
    WriteFile(dir_ / "local" / "two.bin", data);
    const fs::path target = dir_ / "out" / "two.bin";
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TransferRequest request =
            FileUpload{(dir_ / "local" / "two.bin").string(), disk_.Root(), "two.bin"};
        if (!upload) request = DiskFileDownload{disk_.FindUniteFile("two.bin"), target.string()};
        // Counts the connecting statuses. The first belongs to the first piece and the second to
        // the piece on the other account, which is the moment between the pieces.
        int connecting = 0;
        auto row = StartFaulty(
            request,
            [&](TransferRow::Column column, const std::string& text) {
                return column == TransferRow::Status && text == "서버접속중" && ++connecting == 2;
            },
            [&] {
                // The restart is complete before the hook returns, so the job goes on against a
                // running server whose older connections are gone.
                server.Kill();
                server.Restart();
            });
        // The duration is not used here, since the job is meant to succeed. The call waits, and
        // checks that the restart did happen.
        EndAfterFault();
        EXPECT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
        // Checked after the download too: 150000 and 250000 make up the 400000 bytes, and fetching
        // must not change them.
        EXPECT_EQ(Pieces("two.bin"),
                  (std::vector<Piece>{{0, "two.bin00.ZIB", 150000}, {1, "two.bin10.ZIB", 250000}}));
    }
    EXPECT_TRUE(ReadFile(target) == data);
    ExpectRecordsTrue([&](int32_t account) { return server.Home(account == 0 ? "a" : "b"); });
}

TEST_F(Faults, AFullLocalDiskFailsTheDownloadAndKeepsTheOlderFile) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, int64_t{1} << 30);
    auto up = Put("big.bin", RandomBytes(1 << 20, 42));
    ASSERT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    WriteFile(dir_ / "out" / "big.bin", "older");

    // No file of this process may grow past 256 KiB while the download runs.
    rlimit before{};
    // The old limit is read first, so it can be put back after the download.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The signal would end the process by default. When it is ignored, the write fails with an
    // error that the job can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // a plain EFBIG instead
    rlimit small = before;
    // Only the soft limit is lowered. A process may raise that again up to the hard one, so it can
    // be restored without special rights.
    small.rlim_cur = 256 << 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto down = DownloadFile(disk_.FindUniteFile("big.bin"), dir_ / "out" / "big.bin");
    Manager().WaitAll();
    // Put back before the checks, as the limit holds for the whole process and the downloads below
    // have to write a full megabyte. The FTP server is a process of its own, started earlier, and
    // is not touched by it.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(Result(down).outcome, JobResult::Failed);
    EXPECT_NE(Result(down).text.find("Cannot write the local file"), std::string::npos)
        << Result(down).text;
    EXPECT_EQ(ReadFile(dir_ / "out" / "big.bin"), "older");
    // The directory iterator lists hidden names too, so a partial file left beside the target
    // would make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
    ExpectRecordsTrue([&](int32_t) { return server.Home("u"); });
}

// Reads files as the unprivileged user "nobody" on the threads started meanwhile: root reads
// a file of mode 000 all the same.
class ReadingAsNobody {
  public:
    ReadingAsNobody() : root_(geteuid() == 0) {
        // On Linux this changes the identity used for file access on the calling thread alone, and
        // a new thread takes it over from the one that starts it. Jobs started while this object
        // lives so read as the other user.
        if (root_) setfsuid(65534);
    }
    ~ReadingAsNobody() {
        if (root_) setfsuid(0);
    }

  private:
    // Whether the constructor changed anything. Without root the file modes bind the process
    // anyway, and there is nothing to restore.
    bool root_;
};

TEST_F(Faults, AnUnreadableSourceFileMidFolderFailsTheJobWithItsReason) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, int64_t{1} << 30);
    const fs::path folder = dir_ / "local" / "mixed";
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        WriteFile(folder / name, RandomBytes(70000, name[0]));
    // Takes away all rights to the file in the middle, so one file lies before it and one after it
    // in name order.
    fs::permissions(folder / "b.bin", fs::perms::none);
    // The scratch folder is made for its owner alone. Without these rights the other user could
    // not reach the folder at all, and the job would fail for the wrong reason.
    for (const fs::path& path : {dir_, dir_ / "local", folder})
        fs::permissions(path,
                        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec,
                        fs::perm_options::add);
    std::shared_ptr<RecordedRow> up;
    {
        // Has to be in place before Start, because the threads get their identity when they are
        // made. The scope ends it at once, so the test's own thread can go on writing as before.
        ReadingAsNobody nobody;
        up = Start(FolderUpload{folder.string(), disk_.Root()});
    }
    Manager().WaitAll();
    EXPECT_EQ(Result(up).outcome, JobResult::Failed);
    EXPECT_EQ(Result(up).text, "에러 - Permission denied");
    EXPECT_NE(disk_.FindUniteFile("a.bin", disk_.FindDirectory("mixed", disk_.Root())), nullptr);
    // Gives the right back, so the check below can read each source it needs.
    fs::permissions(folder / "b.bin", fs::perms::owner_read);
    ExpectRecordsTrue([&](int32_t) { return server.Home("u"); });
}

// ---- Nothing stored is lost ----

TEST_F(Transfer, AReplacedFileKeepsItsPiecesUntilItsSuccessorIsWhole) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    // 600000 of the 1000000 bytes will be taken by the first upload, leaving 400000, too little
    // for a second copy.
    ZIB* account = Register(server, "u", 0, 1000000);
    const std::string data = RandomBytes(600000, 40);
    WriteFile(dir_ / "local" / "tree" / "f.bin", data);
    const FolderUpload tree{(dir_ / "local" / "tree").string(), disk_.Root()};
    auto first = Start(tree);
    Manager().WaitAll();
    ASSERT_EQ(Result(first).outcome, JobResult::Done) << Result(first).text;
    DIRECTORY* folder = disk_.FindDirectory("tree", disk_.Root());
    // Taken before the second try, to compare names and sizes with afterwards.
    const std::vector<Piece> stored = Pieces("f.bin", folder);

    // The same folder again, with room for one copy only: the stored one stays as it was.
    auto again = Start(tree);
    Manager().WaitAll();
    EXPECT_EQ(Result(again).outcome, JobResult::Failed);
    EXPECT_EQ(Result(again).text, "에러 - 공간부족 (f.bin)");
    // If the old pieces were deleted first to make room, the file would be lost here.
    EXPECT_EQ(Pieces("f.bin", folder), stored);
    EXPECT_TRUE(CheckUniteFile(disk_, *disk_.FindUniteFile("f.bin", folder)).Whole());

    // With room for both, the successor takes the file's place and the old pieces go.
    account->Quota = 2000000;
    // New content of the same size, so the final comparison shows which version came back.
    WriteFile(dir_ / "local" / "tree" / "f.bin", RandomBytes(600000, 41));
    auto replaced = Start(tree);
    Manager().WaitAll();
    ASSERT_EQ(Result(replaced).outcome, JobResult::Done) << Result(replaced).text;
    // Looked up again, since the successor may be another record than the one replaced.
    UNITEFILE* file = disk_.FindUniteFile("f.bin", folder);
    EXPECT_TRUE(CheckUniteFile(disk_, *file).Whole());
    // Counts what is in the home against the new file's pieces; a leftover of the old version
    // would make it larger.
    EXPECT_EQ(std::distance(fs::directory_iterator(server.Home("u")), {}), file->ZibCount())
        << "the old pieces are gone";
    auto down = DownloadFile(file, dir_ / "out" / "f.bin");
    Manager().WaitAll();
    EXPECT_EQ(ReadFile(dir_ / "out" / "f.bin"), ReadFile(dir_ / "local" / "tree" / "f.bin"));
}

// A kill at any moment of a replace leaves at worst strays: the first write of the disk that
// no longer names the old pieces finds them still on the server, even where the keeper would
// not write again so soon (a slow write), and they are gone once the job ends.
TEST_F(Transfer, AReplacedFilesOldPiecesGoOnlyOnceTheDiskIsWrittenWithoutThem) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, 2000000);
    ASSERT_EQ(Result(Put("f.bin", RandomBytes(600000, 42))).outcome, JobResult::Done);
    std::vector<std::string> old;
    for (const Piece& piece : Pieces("f.bin")) old.push_back(piece.name);

    struct Write {
        bool NamesOld;
        bool OldOnServer;
    };
    std::vector<Write> writes;
    ProgressKeeper keeper(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<std::string> named;
            {
                auto lock = disk_.Lock();
                for (const auto& piece : disk_.FindUniteFile("f.bin", disk_.Root())->Zibs)
                    named.push_back(piece->Name());
            }
            const bool onServer = std::all_of(old.begin(), old.end(), [&](const auto& name) {
                return fs::exists(server.Home("u") / name);
            });
            writes.push_back({named == old, onServer});
        },
        std::chrono::milliseconds(0));
    Manager().Keeper = &keeper;
    WriteFile(dir_ / "local" / "f.bin", RandomBytes(600000, 43));
    auto row = Start(FileUpload{(dir_ / "local" / "f.bin").string(), disk_.Root(), "f.bin", true});
    Manager().WaitAll();
    Manager().Keeper = nullptr;
    ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
    const auto replaced = std::find_if(writes.begin(), writes.end(),
                                       [](const Write& write) { return !write.NamesOld; });
    ASSERT_NE(replaced, writes.end());
    EXPECT_TRUE(replaced->OldOnServer)
        << "the old pieces went before a write recorded their removal";
    for (const std::string& name : old) EXPECT_FALSE(fs::exists(server.Home("u") / name)) << name;
}

TEST_F(Transfer, PieceNamesNeverMeetPiecesTheListingHidesOrThatDifferOnlyInCase) {
    ScriptedFtpServer server({AccountSpec{.user = "u", .password = "pw", .hideDots = true}});
    Register(server, "u", 0, 1000000);
    // Each in a job of its own: no claim of one run protects the other.
    const struct {
        const char* folder;
        const char* name;
    } files[] = {{"a", ".bashrc"}, {"b", ".bashrc"}, {"c", "Report.doc"}, {"d", "report.doc"}};
    std::set<std::string> names;
    for (size_t i = 0; i < std::size(files); ++i) {
        WriteFile(dir_ / "local" / files[i].folder / files[i].name, RandomBytes(5000, 50 + i));
        auto row = Start(FolderUpload{(dir_ / "local" / files[i].folder).string(), disk_.Root()});
        Manager().WaitAll();
        ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
        for (const Piece& piece :
             Pieces(files[i].name, disk_.FindDirectory(files[i].folder, disk_.Root()))) {
            std::string lowered = piece.name;
            // Lowered before they are compared: on a server that ignores case, Report.doc00.ZIB
            // and report.doc00.ZIB would be one file, and the later upload would overwrite the
            // earlier.
            std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
            // insert reports false for a name that is already there. One set serves the four jobs,
            // so a clash between two of them shows.
            EXPECT_TRUE(names.insert(lowered).second) << piece.name;
        }
    }
    for (const auto& f : files) {
        DIRECTORY* folder = disk_.FindDirectory(f.folder, disk_.Root());
        auto row = Start(DiskFolderDownload{folder, (dir_ / "out").string()});
        Manager().WaitAll();
        // Had two files shared a piece name, the earlier one would come back with the later one's
        // content.
        EXPECT_EQ(ReadFile(dir_ / "out" / f.folder / f.name),
                  ReadFile(dir_ / "local" / f.folder / f.name))
            << f.folder << "/" << f.name;
    }
}

// The disk keeps its pieces' counts, bytes and names per account as they change rather than
// walking every file for each job: after each change below, what it answers is what a walk of
// its records finds, for every name it ever held, in either case.
TEST_F(Transfer, TheDisksPieceIndexAgreesWithAWalkOfItsRecordsAfterEveryChange) {
    ScriptedFtpServer server({{"spare", "pw"}, {"a", "pw"}, {"b", "pw"}, {"c", "pw"}});
    Register(server, "spare", 4, 100);  // never has room: removed at the end, the others move
    for (const char* user : {"a", "b", "c"}) Register(server, user, 0, 400'000);
    std::set<std::string> everHeld;
    auto agree = [&](const std::string& after) {
        SCOPED_TRACE("after " + after);
        auto lock = disk_.Lock();
        for (int32_t account = 0; account < disk_.ServerCount(); ++account) {
            size_t pieces = 0;
            int64_t bytes = 0;
            std::set<std::string> names;
            auto walked = [&](int32_t on, const std::string& name, int64_t size) {
                if (on != account) return;
                ++pieces;
                bytes += size;
                names.insert(name);
                everHeld.insert(name);
            };
            for (int32_t i = 0; i < disk_.FileCount(); ++i) {
                const UNITEFILE& file = *disk_.GetUniteFile(i);
                for (const auto& piece : file.Zibs)
                    walked(piece->ZibIndex, piece->Name(), piece->Size);
                for (const ParityPiece& piece : file.Parity())
                    walked(piece.ZibIndex, piece.Name, piece.Size);
            }
            const PieceIndex::Holdings held = disk_.PiecesOn({account});
            EXPECT_EQ(held.Pieces, pieces) << "account " << account;
            EXPECT_EQ(held.Bytes, bytes) << "account " << account;
            for (const std::string& name : everHeld) {
                std::string upper = name;
                std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                EXPECT_EQ(disk_.PieceNamed({account}, name), names.count(name) > 0)
                    << "account " << account << ": " << name;
                EXPECT_EQ(disk_.PieceNamed({account}, upper), names.count(name) > 0) << upper;
            }
        }
    };
    auto put = [&](const std::string& name, size_t size, unsigned seed, bool replace = false) {
        WriteFile(dir_ / "local" / name, RandomBytes(size, seed));
        auto row = Start(FileUpload{(dir_ / "local" / name).string(), disk_.Root(), name, replace});
        Manager().WaitAll();
        ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
    };
    auto file = [&](const std::string& name, DIRECTORY* folder = nullptr) {
        return disk_.FindUniteFile(name, folder ? folder : disk_.Root());
    };
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"nothing yet", [] {}},
        {"a put over two accounts", [&] { put("one.bin", 600'000, 60); }},
        {"a put with parity",
         [&] {
             disk_.Redundancy = 1;
             put("parity.bin", 100'000, 61);
             disk_.Redundancy = 0;
             ASSERT_FALSE(file("parity.bin")->Parity().empty());
         }},
        {"a replace", [&] { put("one.bin", 300'000, 62, true); }},
        {"a rename and a move",
         [&] {
             DIRECTORY* folder = disk_.NewDirectory("moved", disk_.Root());
             auto lock = disk_.Lock();
             file("one.bin")->Name = "renamed.bin";
             ASSERT_EQ(disk_.MoveUniteFile(file("renamed.bin"), folder), 0);
         }},
        {"a repair from parity",
         [&] {
             UNITEFILE* lost = file("parity.bin");
             const ZIBFILE& piece = *lost->Zibs[0];
             fs::remove(server.Home(disk_.GetZib(piece.ZibIndex)->User) /
                        std::string(piece.Name()));
             disk_.Redundancy = 1;
             RepairRun run(Manager(), {lost}, RepairChoice::NotWhole);
             RepairOutcome repaired;
             run.Run([&](const RepairOutcome& outcome) { repaired = outcome; });
             disk_.Redundancy = 0;
             ASSERT_TRUE(repaired.Whole) << repaired.Text << " " << repaired.Why;
         }},
        {"a file deleted", [&] { ASSERT_EQ(DeleteUniteFile(disk_, "parity.bin"), Removal::Done); }},
        {"a folder deleted",
         [&] {
             ASSERT_EQ(DeleteDirectory(disk_, disk_.FindDirectory("moved", disk_.Root())),
                       Removal::Done);
         }},
        {"an account removed",
         [&] {
             put("last.bin", 500'000, 63);
             ASSERT_EQ(RemoveAccount(disk_, 0), 0);
         }},
        {"a load",
         [&] {
             disk_.Save((dir_ / "disk.zib").string());
             ASSERT_TRUE(disk_.Load((dir_ / "disk.zib").string()));
         }},
    };
    for (const auto& [what, change] : changes) {
        change();
        agree(what);
    }
    EXPECT_GT(everHeld.size(), 6u);
}

TEST_F(Transfer, AFolderJobFailsNamingAFileNotStoredWholeAndTheWalkGoesOn) {
    // A name the server refuses is no full account.
    const std::string refusedName = "refused.bin";
    ScriptedFtpServer server(
        {AccountSpec{.user = "u", .password = "pw", .refuseStore = {refusedName}}});
    WriteFile(dir_ / "local" / "t" / "a.bin", RandomBytes(3000, 60));
    WriteFile(dir_ / "local" / "t" / refusedName, RandomBytes(3000, 61));
    WriteFile(dir_ / "local" / "t" / "z.bin", RandomBytes(3000, 62));
    const FolderUpload tree{(dir_ / "local" / "t").string(), disk_.Root()};

    // No account answers: the job fails with the server's reason, registering nothing.
    ZIB* account = Register(server, "u", 0, 1000000);
    account->Password = "wrong";
    auto refused = Start(tree);
    Manager().WaitAll();
    EXPECT_EQ(Result(refused).outcome, JobResult::Failed);
    // Files move several at once: the one that failed first is named.
    const std::set<std::string> named = {"에러 - Password가 잘못되었습니다 (a.bin)",
                                         "에러 - Password가 잘못되었습니다 (" + refusedName + ")",
                                         "에러 - Password가 잘못되었습니다 (z.bin)"};
    EXPECT_EQ(named.count(Result(refused).text), 1u) << Result(refused).text;
    DIRECTORY* folder = disk_.FindDirectory("t", disk_.Root());
    EXPECT_EQ(folder->FileCount(), 0);

    account->Password = "pw";
    auto row = Start(tree);
    Manager().WaitAll();
    EXPECT_EQ(Result(row).outcome, JobResult::Failed);
    EXPECT_NE(Result(row).text.find("(" + refusedName + ")"), std::string::npos)
        << Result(row).text;
    EXPECT_EQ(Result(row).text.find("공간부족"), std::string::npos) << Result(row).text;
    EXPECT_EQ(disk_.FindUniteFile(refusedName, folder), nullptr);
    for (const char* name : {"a.bin", "z.bin"})
        EXPECT_TRUE(CheckUniteFile(disk_, *disk_.FindUniteFile(name, folder)).Whole()) << name;
}

TEST_F(Transfer, AReuploadContinuesOnlyTheUnchangedSource) {
    ScriptedFtpServer server({{"first", "pw", 3000, QuotaMode::KeepWhatFits}, {"second", "pw"}});
    Register(server, "first", 0, 1000000);
    const std::string data = RandomBytes(5000, 70);
    Put("r.bin", data);
    UNITEFILE* file = disk_.FindUniteFile("r.bin");
    ASSERT_EQ(disk_.UploadedSize(file), 3000);
    Register(server, "second", 0, 1000000);

    const fs::path source = dir_ / "local" / "r.bin";
    // The time the source had when the upload began, used below to set a later time or to hide a
    // change.
    const auto then = fs::last_write_time(source);
    // Three ways to change a source whose first 3000 bytes are stored. The shrunk one still has
    // those bytes unchanged, so it is the size of 4000 instead of 5000 that gives it away.
    const struct {
        const char* what;
        std::string content;
        fs::file_time_type written;
        const char* status;
    } changes[] = {
        {"edited", RandomBytes(5000, 71), then + std::chrono::seconds(10),
         "에러 - 원본파일이 업로드를 시작한 뒤에 바뀌었습니다"},
        {"shrunk", data.substr(0, 4000), then + std::chrono::seconds(10),
         "에러 - 원본파일이 바뀌었습니다 (크기 4000"},
        // Its time put back: only the hashes of the stored part tell.
        {"edited in place", "X" + data.substr(1), then,
         "에러 - 원본파일이 바뀌었습니다 (이미 올린 부분의 내용이 다릅니다)"},
    };
    for (const auto& c : changes) {
        WriteFile(source, c.content);
        // Has to follow the write, which would set the time to now.
        fs::last_write_time(source, c.written);
        auto row = UploadFile("r.bin");
        Manager().WaitAll();
        // rfind with position 0 looks for a match at the very start only, so 0 means that the text
        // begins with the expected words.
        EXPECT_EQ(Result(row).text.rfind(c.status, 0), 0u) << c.what << ": " << Result(row).text;
        EXPECT_EQ(file->Size, 5000) << c.what;
        // The refused upload leaves the stored part alone, so the next case starts from the same
        // state.
        EXPECT_EQ(disk_.UploadedSize(file), 3000) << c.what;
    }
}

TEST_F(Transfer, TwoRecordsOfOneServerAccountShareItsConnectionAndRoom) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    Register(server, "u", 0, 300000);
    ZIB* alias = Register(server, "u", 0, 300000);
    // Another spelling of the same server and port, with the same user, so the two records lead to
    // one home.
    alias->Host = "localhost:" + std::to_string(server.Port());
    const std::string data = RandomBytes(250000, 80);
    auto row = Put("s.bin", data);
    ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
    // Pieces on both records would mean two connections to one account, and names chosen without
    // knowing of each other.
    for (const Piece& piece : Pieces("s.bin")) EXPECT_EQ(piece.account, 0) << piece.name;
    // Its room is counted once: a second file that needs the alias's room too does not fit.
    auto second = Put("t.bin", RandomBytes(100000, 81));
    // The first file leaves 50000 of 300000 bytes. The 100000 would fit if the second record's
    // quota counted as room of its own.
    EXPECT_EQ(Result(second).text, "에러 - 공간부족");
    auto down = DownloadFile(disk_.FindUniteFile("s.bin"), dir_ / "out" / "s.bin");
    Manager().WaitAll();
    EXPECT_TRUE(ReadFile(dir_ / "out" / "s.bin") == data);
}

// A disk file written elsewhere may hold one account twice, its address spelt as IPv6: the two
// records never hold two shards of one file.
TEST_F(Transfer, AnIpv4AddressWrittenAsIpv6IsOneAccountForPlacement) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}, AccountSpec{"v", "pw"}});
    Register(server, "u", 0, 10'000'000);
    Register(server, "u", 0, 10'000'000)->Host =
        "[::ffff:127.0.0.1]:" + std::to_string(server.Port());
    Register(server, "v", 0, 10'000'000);
    disk_.Redundancy = 1;
    const std::string data = RandomBytes(600000, 82);
    auto row = Put("r.bin", data);
    ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
    for (const char* user : {"u", "v"}) {
        const auto files =
            std::distance(fs::directory_iterator(server.Home(user)), fs::directory_iterator());
        EXPECT_EQ(files, 1) << user;
    }
    auto down = DownloadFile(disk_.FindUniteFile("r.bin"), dir_ / "out" / "r.bin");
    Manager().WaitAll();
    EXPECT_TRUE(ReadFile(dir_ / "out" / "r.bin") == data);
}

// Every piece of a file, data and parity, as (account, name).
std::vector<std::pair<int32_t, std::string>> StoredPieces(const UNITEFILE& file) {
    std::vector<std::pair<int32_t, std::string>> pieces;
    for (const auto& piece : file.Zibs) pieces.emplace_back(piece->ZibIndex, piece->Name());
    // Parity follows the data pieces in the list; callers treat the two alike.
    for (const ParityPiece& piece : file.Parity()) pieces.emplace_back(piece.ZibIndex, piece.Name);
    return pieces;
}

// Files stored with redundancy N come back byte-identical whichever N accounts lose their
// pieces, refuse the log-in or hang; a data piece changed in place is rebuilt, never delivered.
TEST_F(Transfer, FilesWithParitySurviveTheLossOfAnyNAccounts) {
    const std::vector<std::string> users = {"a", "b", "c", "d"};
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}, {"c", "pw"}, {"d", "pw"}});
    for (const std::string& user : users) Register(server, user, 0, 10'000'000);
    auto homeOf = [&](int32_t account) { return server.Home(users[account]); };
    // Used in place of the real server for an account that should hang: the client connects, but
    // the exchange stops at the USER command.
    HostileFtpServer hanging({"--silent", "USER"});

    // Three ways to lose an account: its pieces are missing, it refuses the log-in, or it does not
    // answer.
    enum How { PiecesGone, LogInFails, Hangs };
    struct Loss {
        std::vector<int32_t> accounts;
        How how;
    };
    const struct Case {
        int32_t redundancy;
        std::vector<Loss> losses;
    } cases[] = {
        {1,
         {{{0}, PiecesGone},
          {{1}, PiecesGone},
          {{2}, PiecesGone},
          {{3}, PiecesGone},
          {{2}, LogInFails},
          {{0}, Hangs}}},
        {2,
         {{{0, 1}, PiecesGone},
          {{0, 3}, PiecesGone},
          {{1, 2}, PiecesGone},
          {{2, 3}, PiecesGone},
          {{3}, PiecesGone},
          {{0, 1}, LogInFails},
          {{1, 2}, Hangs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("redundancy " + std::to_string(c.redundancy));
        disk_.Redundancy = c.redundancy;
        // Part of the file names, so the files of the second round do not replace those of the
        // first. "big1" is needed again after the loop.
        const std::string tag = std::to_string(c.redundancy);
        const std::map<std::string, std::string> files = {
            {"big" + tag, RandomBytes(700'000, 90 + c.redundancy)},
            {"small" + tag, RandomBytes(5000, 95 + c.redundancy)}};
        for (const auto& [name, data] : files) {
            auto row = Put(name, data);
            ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
            const UNITEFILE& file = *disk_.FindUniteFile(name);
            ASSERT_EQ(file.Parity().size(), static_cast<size_t>(c.redundancy)) << name;
            std::set<int32_t> accounts;
            int64_t stored = 0;
            for (const auto& [account, piece] : StoredPieces(file)) {
                // An account may hold one shard of a file at most. With two on one, losing that
                // account would cost two shards, more than a redundancy of 1 can make up for.
                EXPECT_TRUE(accounts.insert(account).second) << name << ": two shards on one";
                stored += static_cast<int64_t>(fs::file_size(homeOf(account) / piece));
            }
            if (name == "big1") {
                // Over four accounts a redundancy of 1 gives three data shards and one parity
                // shard, 4/3 or about 133 percent of the file. The 136 leave a little for
                // rounding.
                EXPECT_LE(stored, static_cast<int64_t>(data.size()) * 136 / 100);
            }
        }

        for (const Loss& loss : c.losses) {
            // Remembers each rename, so the pieces can be put back before the next loss.
            std::vector<std::pair<fs::path, fs::path>> moved;
            for (int32_t account : loss.accounts) {
                if (loss.how == LogInFails) disk_.GetZib(account)->Password = "wrong";
                if (loss.how == Hangs) disk_.GetZib(account)->Host = hanging.Host();
                for (const auto& [name, data] : files)
                    for (const auto& [holder, piece] : StoredPieces(*disk_.FindUniteFile(name)))
                        if (holder == account && loss.how == PiecesGone) {
                            // Renamed within the home rather than deleted, so the same bytes serve
                            // the later cases.
                            moved.emplace_back(homeOf(account) / piece,
                                               homeOf(account) / (piece + ".away"));
                            fs::rename(moved.back().first, moved.back().second);
                        }
            }
            for (const auto& [name, data] : files) {
                const fs::path target = dir_ / "out" / name;
                auto down = DownloadFile(disk_.FindUniteFile(name), target);
                Manager().WaitAll();
                EXPECT_EQ(Result(down).outcome, JobResult::Done)
                    << name << " lost " << loss.accounts.front() << ": " << Result(down).text;
                EXPECT_TRUE(ReadFile(target) == data) << name << " lost " << loss.accounts.front();
                const UNITEFILE& file = *disk_.FindUniteFile(name);
                // Only a missing data piece makes rebuilding necessary. When just the parity is
                // gone, the data pieces are enough, and the row must not speak of a repair.
                const bool dataLost =
                    std::any_of(file.Zibs.begin(), file.Zibs.end(), [&](const auto& piece) {
                        return std::count(loss.accounts.begin(), loss.accounts.end(),
                                          piece->ZibIndex) > 0;
                    });
                const auto statuses = down->Statuses();
                EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "복구중") > 0, dataLost)
                    << name << " lost " << loss.accounts.front();
                // The next loss downloads to the same path and has to write it anew.
                fs::remove(target);
            }
            for (int32_t account : loss.accounts) {
                // Puts back both fields whichever was changed; setting the right value again does
                // no harm.
                disk_.GetZib(account)->Password = "pw";
                disk_.GetZib(account)->Host = server.Host();
            }
            for (const auto& [from, to] : moved) fs::rename(to, from);
        }
    }

    // Same size, other bytes: only the recorded hash tells; the piece is rebuilt instead.
    const UNITEFILE& big = *disk_.FindUniteFile("big1");
    const fs::path changed = homeOf(big.Zibs[1]->ZibIndex) / big.Zibs[1]->Name().str();
    std::string bytes = ReadFile(changed);
    // XOR with a value other than 0 is sure to change the byte, and the size stays the same.
    bytes[bytes.size() / 2] ^= 0x5A;
    WriteFile(changed, bytes);
    auto down = DownloadFile(disk_.FindUniteFile("big1"), dir_ / "out" / "big1");
    Manager().WaitAll();
    EXPECT_EQ(Result(down).outcome, JobResult::Done) << Result(down).text;
    const auto statuses = down->Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "복구중"), statuses.end());
    EXPECT_TRUE(ReadFile(dir_ / "out" / "big1") == ReadFile(dir_ / "local" / "big1"));

    // Deleting a file deletes its parity pieces with it.
    const auto pieces = StoredPieces(big);
    ASSERT_EQ(DeleteUniteFile(disk_, "big1"), Removal::Done);
    for (const auto& [account, piece] : pieces)
        EXPECT_FALSE(fs::exists(homeOf(account) / piece)) << piece;
}

// A file with parity is stored with every shard whole or not at all, its parity made as it is
// sent: a parity shard its account keeps only part of fails the file, and so does a cancel, and
// nothing is left of it. The file's hash is read beside the shards and must be of what they hold.
TEST_F(Transfer, AFileWithParityIsStoredWithEveryShardOrNotAtAll) {
    // Three data shards of 200'000 bytes on a, b and c, the parity on the one d account in use.
    const std::string data = RandomBytes(600'000, 120);
    // The cases differ in the account for the parity and in how the job should end. In the second
    // the server cuts each transfer after 100000 bytes, half a shard, so trying again does not
    // help.
    const struct Case {
        const char* what;
        AccountSpec parityAccount;
        JobResult::Outcome outcome;
    } cases[] = {
        {"whole", {"d1", "pw"}, JobResult::Done},
        {"cut mid-way, the part kept",
         {.user = "d2", .password = "pw", .dropAfterBytes = 100'000},
         JobResult::Failed},
        {"cut at the quota",
         {.user = "d3", .password = "pw", .quota = 100'000, .mode = QuotaMode::KeepWhatFits},
         JobResult::Failed},
        {"cancelled while it goes",
         {.user = "d4", .password = "pw", .rateLimit = 100'000},
         JobResult::Cancelled},
    };
    std::vector<AccountSpec> logins = {{"a", "pw"}, {"b", "pw"}, {"c", "pw"}};
    for (const Case& c : cases) logins.push_back(c.parityAccount);
    ScriptedFtpServer server(logins);
    std::vector<ZIB*> accounts;
    // Starts with no room on any account. The quotas set below then decide which ones take part,
    // with a, b and c at index 0 to 2 and the parity accounts from 3 on.
    for (const AccountSpec& login : logins) accounts.push_back(Register(server, login.user, 0, 0));
    for (int i = 0; i < 3; ++i) accounts[i]->Quota = 10'000'000;
    disk_.Redundancy = 1;
    // The other parity accounts have no room: this one takes the parity.
    auto parityOn = [&](size_t i) {
        // Gives room to one parity account at a time, so exactly four accounts are in use for
        // three data shards and one parity shard.
        for (size_t j = 0; j < std::size(cases); ++j)
            accounts[3 + j]->Quota = i == j ? 10'000'000 : 0;
    };
    // Looks into the homes themselves, so a shard that was sent but not recorded is found as well.
    auto nothingStored = [&] {
        for (const AccountSpec& login : logins)
            if (!fs::is_empty(server.Home(login.user))) return false;
        return true;
    };

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        parityOn(i);
        WriteFile(dir_ / "local" / "p.bin", data);
        auto row = UploadFile("p.bin", [&c](TRANSMIT& job, RecordedRow& row) {
            if (c.outcome != JobResult::Cancelled) return;
            // Past what the data shards hold: the parity is on its way.
            row.OnColumn = [&job](TransferRow::Column column, const std::string& text) {
                // The data shards make 600000 bytes, so at 650000 at least 50000 bytes of parity
                // have been sent. The whole is 800000, so the job is not finished yet.
                if (column == TransferRow::Progress && std::stoll(text) >= 650'000) job.Cancel();
            };
        });
        Manager().WaitAll();
        ASSERT_EQ(Result(row).outcome, c.outcome) << Result(row).text;
        EXPECT_EQ(disk_.ReservedSize, 0);
        UNITEFILE* file = disk_.FindUniteFile("p.bin");
        if (c.outcome != JobResult::Done) {
            EXPECT_EQ(file, nullptr);
            EXPECT_TRUE(nothingStored());
            continue;
        }
        ASSERT_EQ(file->Parity().size(), 1u);
        // The parity accounts follow the three data accounts, so case i uses index 3 + i.
        EXPECT_EQ(file->Parity()[0].ZibIndex, 3 + static_cast<int32_t>(i));
        EXPECT_EQ(file->Sha256, Sha256Of(data));
        // Empties the servers for the next case, which expects to find nothing but its own shards.
        ASSERT_EQ(DeleteUniteFile(disk_, "p.bin"), Removal::Done);
        ASSERT_TRUE(nothingStored());
    }

    // Changed after the hashing read, before accounts slow to answer read the end of the file: e
    // for its data shard (in the place of c's), and f for the parity, or d1, quick, before the
    // change. Parity made of other bytes than the data pieces hold fails the file; made of the
    // same, the pieces hold what was sent, and the file gets no hash.
    ScriptedFtpServer slow({{.user = "e", .password = "pw", .replyDelay = 0.25},
                            {.user = "f", .password = "pw", .replyDelay = 0.25}});
    Register(slow, "e", 0, 10'000'000);
    ZIB* f = Register(slow, "f", 1, 0);
    // Leaves a and b with e as the third data account. The slow replies of e make it read the end
    // of the source later than the others.
    accounts[2]->Quota = 0;
    parityOn(0);
    accounts[3]->Trust = 1;  // after e
    std::string changed = data;
    changed.replace(changed.size() - 1000, 1000, 1000, 'x');
    for (const bool slowParity : {false, true}) {
        SCOPED_TRACE(slowParity ? "parity made after the change" : "parity made before it");
        // Exactly one of d1 and f has room, which decides whether the parity is made before the
        // source changes or after it.
        accounts[3]->Quota = slowParity ? 0 : 10'000'000;
        f->Quota = slowParity ? 10'000'000 : 0;
        WriteFile(dir_ / "local" / "p.bin", data);
        auto row = UploadFile("p.bin");
        // Once the quick accounts hold their shards (d1 the parity, or a and b), and time for the
        // hashing read beside the lanes; e and f are far from sending.
        auto holdsShard = [&](const fs::path& home) {
            std::error_code ec;
            // 200000 is the size of a full shard, so a shard still on its way does not count.
            for (const auto& entry : fs::directory_iterator(home, ec))
                if (entry.file_size(ec) == 200'000) return true;
            return false;
        };
        // Fixes the order of events: the quick accounts have read the old bytes before the source
        // is changed.
        ASSERT_TRUE(WaitUntil([&] {
            return slowParity ? holdsShard(server.Home("a")) && holdsShard(server.Home("b"))
                              : holdsShard(server.Home("d1"));
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::fstream source(dir_ / "local" / "p.bin", std::ios::in | std::ios::out);
        source.seekp(static_cast<std::streamoff>(changed.size() - 1000));
        source.write(changed.data() + changed.size() - 1000, 1000);
        // Writes the buffered bytes out now. Otherwise the change could reach the file after the
        // slow accounts had read it.
        source.close();
        Manager().WaitAll();
        if (!slowParity) {
            // The parity was made from the old end and the data shard of e from the new one. A
            // later rebuild from the two would give wrong bytes, so the job stores nothing.
            EXPECT_EQ(Result(row).outcome, JobResult::Failed);
            EXPECT_EQ(disk_.FindUniteFile("p.bin"), nullptr);
            EXPECT_TRUE(nothingStored() && fs::is_empty(slow.Home("e")));
            continue;
        }
        ASSERT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
        EXPECT_EQ(disk_.FindUniteFile("p.bin")->Sha256, "");
        auto down = DownloadFile(disk_.FindUniteFile("p.bin"), dir_ / "out" / "changed.bin");
        Manager().WaitAll();
        // Here both slow accounts read the changed end, so the data and the parity agree, and the
        // download gives the changed version.
        EXPECT_TRUE(ReadFile(dir_ / "out" / "changed.bin") == changed);
    }
}

// A big file goes to an account over two connections at once, a piece or more each, and comes
// back over two; an account known to allow one connection takes it as one piece over one.
TEST_F(Transfer, ABigFileMovesOverTwoConnectionsToAnAccountThatAllowsThem) {
    const int64_t size = int64_t{130} << 20;
    const std::string bytes = RandomBytes(static_cast<size_t>(size), 41);
    WriteFile(dir_ / "local" / "big.bin", bytes);
    for (const int32_t most : {0, 1}) {
        SCOPED_TRACE(most);
        ScriptedFtpServer server({AccountSpec{"u", "pw"}});
        disk_.Initialize();
        Register(server, "u", 0, int64_t{1} << 40)->MostConnections = most;
        auto up = UploadFile("big.bin");
        Manager().WaitAll();
        ASSERT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
        const size_t streams = most == 1 ? 1 : 2;
        const auto sent = server.Commands("u");
        EXPECT_EQ(static_cast<size_t>(std::count(sent.begin(), sent.end(), "SYST")), streams);
        UNITEFILE* file = disk_.FindUniteFile("big.bin");
        ASSERT_NE(file, nullptr);
        // Each stream's range is a piece of its own, and what a stream takes over from the
        // other after its first range is one more.
        if (most == 1)
            EXPECT_EQ(file->Zibs.size(), 1u);
        else
            EXPECT_GE(file->Zibs.size(), 2u);
        EXPECT_EQ(file->Sha256, Sha256Of(bytes));

        fs::remove(dir_ / "out" / "big.bin");
        auto down = DownloadFile(file, dir_ / "out" / "big.bin");
        Manager().WaitAll();
        ASSERT_EQ(Result(down).outcome, JobResult::Done) << Result(down).text;
        const auto both = server.Commands("u");
        EXPECT_EQ(static_cast<size_t>(std::count(both.begin(), both.end(), "SYST")), 2 * streams);
        EXPECT_TRUE(ReadFile(dir_ / "out" / "big.bin") == bytes);
    }
}

// Over a link whose round trips bound each connection, more files move at once while that
// moves more a second; an account that refuses a fourth log-in is held to three, and the
// folder still goes up and comes back whole.
TEST_F(Transfer, FilesAtOnceGrowWithTheRateUpToWhatAnAccountAllows) {
    ScriptedFtpServer server(
        {AccountSpec{.user = "open", .password = "pw", .replyDelay = 0.03},
         AccountSpec{.user = "three", .password = "pw", .replyDelay = 0.03, .maxLogins = 3}});
    Register(server, "open", 0, int64_t{1} << 30);
    Register(server, "three", 0, int64_t{1} << 30);
    const LocalFolder local = WriteFolder("many", 200, 20000, 500);
    auto up = PutFolder(local);
    ASSERT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    const auto opened = server.Commands("open");
    EXPECT_GE(std::count(opened.begin(), opened.end(), "SYST"),
              2 * TRANSMITMANAGER::kDefaultFilesAtOnce);
    EXPECT_EQ(disk_.GetZib(1)->MostConnections, 3);
    int64_t onLimited = 0;
    for (const auto& file : disk_.FindDirectory("many", disk_.Root())->Files)
        for (const auto& piece : file->Zibs) onLimited += piece->ZibIndex == 1 ? 1 : 0;
    EXPECT_GT(onLimited, 0);
    GetFolderBack(local);
}

// Hosting servers allow an address two connections, fewer than files move at once: a folder
// still goes up and comes back whole, the account keeps its limit, the row tells it once, and
// the next job opens no more connections than that.
TEST_F(Transfer, AnAccountThatAllowsTwoConnectionsStillMovesAFolderFourFilesAtOnce) {
    const LocalFolder local = WriteFolder("site", 8, 200000, 300);
    // Puts the folder and gets it back, calling between() between the two.
    const auto putAndGet = [&](
                               const std::string& host, const std::string& user,
                               const std::string& password,
                               const std::function<void()>& between = [] {}) {
        SCOPED_TRACE(host);
        disk_.Initialize();
        ZIB* zib = disk_.AddZib();
        zib->Host = host;
        zib->User = user;
        zib->Password = password;
        zib->Quota = int64_t{1} << 30;
        const std::string notice = host + "-" + user + ": 연결 2개까지";
        auto up = PutFolder(local);
        ASSERT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
        EXPECT_EQ(zib->MostConnections, 2);
        const std::vector<std::string> said = up->Statuses();
        EXPECT_EQ(std::count(said.begin(), said.end(), notice), 1);

        between();
        fs::remove_all(dir_ / "out" / "site");
        const std::vector<std::string> later = GetFolderBack(local)->Statuses();
        EXPECT_EQ(std::count(later.begin(), later.end(), notice), 0);  // known, so never refused
    };
    {
        VsftpdServer server;
        server.AddConfig("max_per_ip=2\n");
        putAndGet(server.Host(), server.User(), server.Password());
        // Allowed three now, a job still opens the two the account is known to allow.
        server.AddConfig("max_per_ip=3\n");
        fs::create_directories(dir_ / "out" / "again");
        auto again = Start(DiskFolderDownload{disk_.FindDirectory("site", disk_.Root()),
                                              (dir_ / "out" / "again").string()});
        Manager().WaitAll();
        EXPECT_EQ(Result(again).outcome, JobResult::Done) << Result(again).text;
        const std::vector<std::string> log = server.Log();
        EXPECT_LE(std::count_if(log.begin(), log.end(),
                                [](const std::string& line) {
                                    return line.find("OK LOGIN") != std::string::npos;
                                }),
                  2);
    }
    {
        PureFtpdServer server({"-C", "2"});
        putAndGet(server.Host(), server.User(), server.Password());
    }
    {
        ProftpdServer server("MaxClientsPerHost 2\n");
        std::vector<std::string> upload;
        putAndGet(server.Host(), server.User(), server.Password(),
                  [&] { upload = server.LogInReplies(); });
        // The upload was refused; the download, which knew the limit, was not.
        EXPECT_NE(std::find(upload.begin(), upload.end(), "PASS 530"), upload.end());
        const std::vector<std::string> replies = server.LogInReplies();
        ASSERT_GT(replies.size(), upload.size());
        EXPECT_EQ(std::count(replies.begin() + upload.size(), replies.end(), "PASS 530"), 0);
    }
}

// A limit of the address, not the account: two accounts of one server that allows one
// connection take turns with it, each closing the other's once that one is idle, whether
// files move at once or the pieces of one big file.
TEST_F(Transfer, AccountsOfAServerThatAllowsOneConnectionTakeTurns) {
    ProftpdServer server("MaxClientsPerHost 1\n");
    for (const std::string& user : {server.User(), server.SecondUser()}) {
        ZIB* zib = disk_.AddZib();
        zib->Host = server.Host();
        zib->User = user;
        zib->Password = server.Password();
        zib->Quota = 5000000;  // the big file needs both
    }
    const std::string big = RandomBytes(8 << 20, 401);
    WriteFile(dir_ / "local" / "big.bin", big);
    auto whole = UploadFile("big.bin");
    Manager().WaitAll();
    ASSERT_EQ(Result(whole).outcome, JobResult::Done) << Result(whole).text;
    std::set<int32_t> holders;
    for (const Piece& piece : Pieces("big.bin")) holders.insert(piece.account);
    EXPECT_EQ(holders, (std::set<int32_t>{0, 1}));
    auto back =
        DownloadFile(disk_.FindUniteFile("big.bin", disk_.Root()), dir_ / "out" / "big.bin");
    Manager().WaitAll();
    ASSERT_EQ(Result(back).outcome, JobResult::Done) << Result(back).text;
    EXPECT_TRUE(ReadFile(dir_ / "out" / "big.bin") == big);

    const LocalFolder local = WriteFolder("site", 6, 200000, 400);
    auto up = PutFolder(local);
    ASSERT_EQ(Result(up).outcome, JobResult::Done) << Result(up).text;
    // Where each file went follows the two accounts' measured speed (a sanitizer's build may
    // measure one far slower): what holds is that every file is whole on one of them.
    for (const auto& file : disk_.FindDirectory("site", disk_.Root())->Files) {
        EXPECT_EQ(disk_.UploadedSize(file.get()), file->Size) << file->Name.str();
        for (const auto& piece : file->Zibs) EXPECT_LT(piece->ZibIndex, 2);
    }
    GetFolderBack(local);
}

// The small files of a folder moving at once spread over the accounts of the most trusted level
// with room, each file whole on one of them and none over its room; an account more trusted
// still, with room for them all, takes every one.
TEST_F(Transfer, TheSmallFilesOfAFolderSpreadOverTheMostTrustedAccounts) {
    ScriptedFtpServer server({{.user = "a", .password = "pw", .replyDelay = 0.02},
                              {.user = "b", .password = "pw", .replyDelay = 0.02},
                              {.user = "c", .password = "pw", .replyDelay = 0.02},
                              {.user = "t", .password = "pw", .replyDelay = 0.02}});
    const std::vector<int64_t> rooms{100'000, 100'000, 10'000};
    for (size_t k = 0; k < rooms.size(); ++k)
        Register(server, std::string(1, static_cast<char>('a' + k)), 1, rooms[k]);
    const int count = 30;
    const int64_t size = 2000;
    // Bytes each account holds of the folder put.
    const auto heldOf = [&](const LocalFolder& folder) {
        auto row = PutFolder(folder);
        EXPECT_EQ(Result(row).outcome, JobResult::Done) << Result(row).text;
        std::map<int32_t, int64_t> held;
        DIRECTORY* stored = disk_.FindDirectory(folder.Name, disk_.Root());
        for (const auto& file : folder.Files) {
            const std::vector<Piece> pieces = Pieces(file.first, stored);
            EXPECT_EQ(pieces.size(), 1u) << file.first;
            for (const Piece& piece : pieces) held[piece.account] += piece.size;
        }
        return held;
    };

    const LocalFolder site = WriteFolder("site", count, size, 0);
    const std::map<int32_t, int64_t> spread = heldOf(site);
    EXPECT_EQ(spread.size(), 3u);
    for (const auto& [account, bytes] : spread) EXPECT_LE(bytes, rooms.at(account)) << account;

    // Most trusted first, even where the others have room and nothing queued.
    Register(server, "t", 0, 100'000);
    EXPECT_EQ(heldOf(WriteFolder("trusted", count, size, 0)),
              (std::map<int32_t, int64_t>{{3, count * size}}));
    GetFolderBack(site);
}

}  // namespace
}  // namespace tessra::test
