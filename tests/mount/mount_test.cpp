// tessra-cli mount end to end: the real program mounts a disk whose accounts are on the
// scripted FTP server, and the tests use the folder with plain system calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <thread>
#include <unordered_set>

#include "read_runs.h"
#include "support/cli_process.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

namespace tessra::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kFuseMagic = 0x65735546;

// Runs tessra-cli with extra environment, both outputs appended to log; its process id.
pid_t StartCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& log) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = StartProgram(TESSRA_CLI, args, env, out, out);
    close(out);
    return pid;
}

// The exit code, or -1 when the process has not ended within the wait.
int WaitFor(pid_t pid, std::chrono::seconds wait) {
    if (pid <= 0) return -1;
    const auto end = Clock::now() + wait;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return -1;
}

bool IsMounted(const fs::path& dir) {
    struct statfs st {};
    return statfs(dir.c_str(), &st) == 0 && st.f_type == kFuseMagic;
}

std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(count, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    return data;
}

// Bytes at offset through a file of the mount; errno as a negative count on failure.
struct Got {
    std::string data;
    int error = 0;
};
Got ReadAt(const fs::path& path, off_t offset, size_t length) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return {"", errno};
    std::string data(length, '\0');
    const ssize_t n = pread(fd, data.data(), length, offset);
    const int error = n < 0 ? errno : 0;
    close(fd);
    data.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return {data, error};
}

// errno of writing data as a new file (0 when it worked).
int WriteNew(const fs::path& path, const std::string& data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return errno;
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            const int error = errno;
            close(fd);
            return error;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 ? 0 : errno;
}

// errno of writing data at offset into an existing file of the mount (0 when it worked).
int PatchAt(const fs::path& path, off_t offset, const std::string& data) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return errno;
    const ssize_t n = pwrite(fd, data.data(), data.size(), offset);
    const int error = n != static_cast<ssize_t>(data.size()) ? errno : 0;
    return close(fd) == 0 ? error : errno;
}

// touch as coreutils does it: an open for writing that changes nothing, a time, a close.
int Touch(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0644);
    if (fd < 0) return errno;
    const int error = futimens(fd, nullptr) == 0 ? 0 : errno;
    return close(fd) == 0 ? error : errno;
}

// A shell command's exit code, run in folder with the clock at UTC.
int Shell(const fs::path& folder, const std::string& command) {
    const std::string line = "cd '" + folder.string() + "' && TZ=UTC; export TZ; " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The names in a server's home that start with prefix.
std::vector<std::string> PiecesOf(const fs::path& home, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home))
        if (entry.path().filename().string().starts_with(prefix))
            names.push_back(entry.path().filename().string());
    return names;
}

class MountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0)
            << "/dev/fuse is needed (" << std::strerror(errno)
            << "): install fuse3, load the module (modprobe fuse), run as root or give access";
        fs::create_directories(mountPoint_);
        fs::create_directories(dir_ / "out");
    }

    void TearDown() override {
        if (pid_ > 0 && IsMounted(mountPoint_)) Unmount();
        // Never kill(-1): that would reach every process.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            WaitFor(pid_, std::chrono::seconds(10));
        }
    }

    // tessra-cli to its end; its exit code, its output in log_.
    int Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return WaitFor(StartCli(args, env, log_), std::chrono::seconds(120));
    }

    // A disk on the server's accounts (password "pw", trust 0), each registered with quota.
    void NewDisk(const ScriptedFtpServer& server, const std::vector<std::string>& users,
                 const std::string& quota = "10MB") {
        ASSERT_EQ(Cli({"new", disk_}), 0);
        for (const std::string& user : users)
            ASSERT_EQ(Cli({"account-add", disk_, server.Host(), user, quota, "0"},
                          {"TESSRA_FTP_PASSWORD=pw"}),
                      0)
                << Log();
    }

    void Put(const std::string& name, const std::string& data, const std::string& folder = "") {
        WriteFile(dir_ / "in" / name, data);
        std::vector<std::string> args{"put", disk_, (dir_ / "in" / name).string()};
        if (!folder.empty()) args.push_back(folder);
        ASSERT_EQ(Cli(args), 0) << Log();
    }

    // The disk's file at path as tessra-cli get fetches it.
    std::string Get(const std::string& path) {
        const fs::path local = dir_ / "out" / fs::path(path).filename();
        fs::remove(local);
        EXPECT_EQ(Cli({"get", disk_, path, (dir_ / "out").string()}), 0) << Log();
        return ReadFile(local);
    }

    void Mount(const std::vector<std::string>& extra = {}, std::vector<std::string> env = {}) {
        std::vector<std::string> args{"mount", disk_, mountPoint_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
        pid_ = StartCli(args, env, log_);
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!IsMounted(mountPoint_)) {
            int status = 0;
            ASSERT_NE(waitpid(pid_, &status, WNOHANG), pid_) << "the mount ended: " << Log();
            ASSERT_LT(Clock::now(), end) << "no mount after 30 s: " << Log();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // fusermount3 -u, then the mount's exit code once it has finished.
    int Unmount() {
        const std::string command = "fusermount3 -u " + mountPoint_.string();
        EXPECT_EQ(std::system(command.c_str()), 0);
        const int exit = WaitFor(pid_, std::chrono::seconds(120));
        pid_ = -1;
        return exit;
    }

    std::string Log() const { return ReadFile(log_); }

    TempDir scratch_;
    const fs::path& dir_ = scratch_.Path();
    const std::string disk_ = (dir_ / "test.TSD").string();
    const fs::path mountPoint_ = dir_ / "mnt";
    const fs::path log_ = dir_ / "cli.log";
    pid_t pid_ = -1;
};

// 300 reads of one open file at random offsets, of up to longest bytes, every other one of up to
// shortest: each gives the file's bytes there.
void ReadAtRandom(const fs::path& file, const std::string& data, unsigned seed, size_t longest,
                  size_t shortest) {
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::mt19937 gen(seed);
    for (int i = 0; i < 300; ++i) {
        const off_t offset = static_cast<off_t>(gen() % data.size());
        const size_t length = 1 + gen() % (i % 2 ? shortest : longest);
        std::string buffer(length, '\0');
        const ssize_t n = pread(fd, buffer.data(), length, offset);
        ASSERT_EQ(n, static_cast<ssize_t>(std::min(length, data.size() - offset))) << offset;
        buffer.resize(static_cast<size_t>(n));
        ASSERT_TRUE(buffer == data.substr(offset, n)) << offset << " " << length;
    }
    close(fd);
}

// Pieces of 3000 and 5000 bytes and the rest: reads at and across their boundaries.
TEST_F(MountTest, ReadsAreByteIdenticalAtEveryOffset) {
    ScriptedFtpServer server({{"a", "pw", 3000, QuotaMode::KeepWhatFits},
                              {"b", "pw", 5000, QuotaMode::KeepWhatFits},
                              {"c", "pw"}});
    NewDisk(server, {"a", "b", "c"});
    const std::string data = RandomBytes(20000, 1);
    Put("data.bin", data);
    Put("empty.bin", "");
    Mount();
    const fs::path file = mountPoint_ / "data.bin";
    EXPECT_EQ(fs::file_size(file), data.size());
    EXPECT_EQ(fs::file_size(mountPoint_ / "empty.bin"), 0u);
    EXPECT_EQ(ReadFile(mountPoint_ / "empty.bin"), "");

    struct Case {
        off_t offset;
        size_t length;
    } cases[] = {
        {0, 1},        {0, 3000},  {2999, 2},  {2999, 5002},
        {3000, 5000},  {7999, 1},  {7999, 2},  {8000, 4096},
        {1234, 15000}, {0, 20000}, {19999, 1}, {19000, 4096} /* over the end */,
        {20000, 10},
    };
    for (const Case& c : cases) {
        const Got got = ReadAt(file, c.offset, c.length);
        EXPECT_EQ(got.error, 0) << c.offset;
        const size_t expected = std::min(c.length, data.size() - static_cast<size_t>(c.offset));
        EXPECT_TRUE(got.data == data.substr(c.offset, expected))
            << "offset " << c.offset << " length " << c.length;
    }
    // Every offset of one open file, in an order that jumps back and forth.
    ReadAtRandom(file, data, 2, 9000, 9000);
    EXPECT_TRUE(ReadFile(file) == data);

    // A piece changed on its server (same size) is refused once it is read whole.
    const fs::path piece = server.Home("b") / "data.bin10.ZIB";
    ASSERT_TRUE(fs::exists(piece));
    std::string stored = ReadFile(piece);
    stored[100] ^= 1;
    WriteFile(piece, stored);
    EXPECT_EQ(ReadAt(file, 3000, 5000).error, EIO);
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_NE(Log().find("조각 내용이 다릅니다"), std::string::npos) << Log();
}

// errno of reading the whole file in order in blocks of 128 KiB, with the bytes read.
// advice POSIX_FADV_RANDOM turns the kernel's read-ahead off: the reads come one by one, in order.
Got ReadThrough(const fs::path& path, int advice = POSIX_FADV_NORMAL) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return {"", errno};
    posix_fadvise(fd, 0, 0, advice);
    Got got;
    std::string block(128 << 10, '\0');
    for (ssize_t n; (n = read(fd, block.data(), block.size())) != 0;) {
        if (n < 0) {
            got.error = errno;
            break;
        }
        got.data.append(block, 0, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

// Reads in order go on with one transfer: the bytes stay right across pieces, after a jump
// back behind it and a jump on beyond it, and a changed piece read whole is refused as well.
TEST_F(MountTest, ReadAheadKeepsTheBytesAndTheChecks) {
    ScriptedFtpServer server({{"a", "pw", kRunPieceSizes[0], QuotaMode::KeepWhatFits},
                              {"b", "pw", kRunPieceSizes[1], QuotaMode::KeepWhatFits},
                              {"c", "pw"}});
    NewDisk(server, {"a", "b", "c"});
    const std::string data = RandomBytes(kRunFileSize, 9);
    Put("big.bin", data);
    Mount();
    const fs::path file = mountPoint_ / "big.bin";
    const Got whole = ReadThrough(file);
    EXPECT_EQ(whole.error, 0);
    EXPECT_TRUE(whole.data == data);

    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const ReadRun& run : kReadRuns) {
        // The mount, not the page cache, gives every byte.
        ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        for (int64_t at = run.From; at < run.To; at += kRunBlock) {
            const int64_t length = BytesOfRunRead(at, std::min(kRunBlock, run.To - at));
            std::string buffer(static_cast<size_t>(length), '\0');
            ASSERT_EQ(pread(fd, buffer.data(), buffer.size(), at), static_cast<ssize_t>(length))
                << at;
            ASSERT_TRUE(buffer == data.substr(static_cast<size_t>(at), buffer.size())) << at;
        }
    }
    close(fd);
    // Mounted again after the change: a transfer the reads above left open may hold the old
    // bytes in its sockets' buffers, and would rightly give them.
    EXPECT_EQ(Unmount(), 0) << Log();

    // b's piece, changed on its server (same size), read whole: its bytes go on as they come,
    // and the read that reaches its end fails. Read in order: reads the kernel sends further
    // apart than the reader's gap are served as random ones, which no piece hash can check.
    const fs::path piece = server.Home("b") / "big.bin10.ZIB";
    ASSERT_TRUE(fs::exists(piece));
    std::string stored = ReadFile(piece);
    stored[700000] ^= 1;
    WriteFile(piece, stored);
    Mount();
    const Got changed = ReadThrough(file, POSIX_FADV_RANDOM);
    EXPECT_EQ(changed.error, EIO) << Log();
    ASSERT_LT(changed.data.size(), data.size());
    const auto differing =
        std::inner_product(changed.data.begin(), changed.data.end(), data.begin(), 0, std::plus<>(),
                           std::not_equal_to<>());
    EXPECT_LE(differing, 1) << "only the changed byte, given before the piece's end";
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_NE(Log().find("조각 내용이 다릅니다"), std::string::npos) << Log();
}

// A file closed with its transfer open on a server that has stopped answering is let go
// within the time-out, and the mount ends.
TEST_F(MountTest, ClosingWhileReadAheadWaitsOnAStoppedServer) {
    AccountSpec slow{"slow", "pw"};
    slow.rateLimit = 20000;
    ScriptedFtpServer server({{"a", "pw", 150000, QuotaMode::KeepWhatFits}, slow});
    NewDisk(server, {"a", "slow"});
    const std::string data = RandomBytes(210000, 10);
    Put("data.bin", data);  // 60000 bytes on the slow account
    Mount({"--read-only"}, {"TESSRA_FTP_TIMEOUT=3"});
    const int fd = open((mountPoint_ / "data.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The kernel asks for just what is read.
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM), 0);
    std::string buffer(65536, '\0');
    for (off_t at : {0, 65536}) {  // in order: the read-ahead starts, on into the slow piece
        ASSERT_EQ(pread(fd, buffer.data(), buffer.size(), at), 65536);
        EXPECT_TRUE(buffer == data.substr(at, 65536)) << at;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.Freeze();
    close(fd);
    const auto start = Clock::now();
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << Log();
}

// Copied in, replaced, read back through the mount, then fetched with get after the unmount.
TEST_F(MountTest, WrittenFilesAreOnTheDiskAfterTheUnmount) {
    ScriptedFtpServer server({{"a", "pw", 6000, QuotaMode::KeepWhatFits}, {"b", "pw"}});
    NewDisk(server, {"a", "b"});
    Put("old.bin", RandomBytes(9000, 3));
    Mount();
    const std::string fresh = RandomBytes(25000, 4);
    const std::string replacing = RandomBytes(7000, 5);
    ASSERT_EQ(mkdir((mountPoint_ / "docs").c_str(), 0755), 0);
    EXPECT_EQ(WriteNew(mountPoint_ / "docs" / "new.bin", fresh), 0);
    EXPECT_EQ(WriteNew(mountPoint_ / "old.bin", replacing), 0);
    EXPECT_TRUE(ReadFile(mountPoint_ / "docs" / "new.bin") == fresh);
    // A write in place keeps the rest of the file.
    {
        const int fd = open((mountPoint_ / "docs" / "new.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "XYZ", 3, 10), 3);
        ASSERT_EQ(close(fd), 0);
    }
    std::string edited = fresh;
    edited.replace(10, 3, "XYZ");
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_TRUE(Get("docs/new.bin") == edited);
    EXPECT_TRUE(Get("old.bin") == replacing);
    EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "tessra" / "spool")) << "the spool is emptied";
}

// An account that is not chrooted keeps its pieces in its home ("/" is the machine's): the
// mount reads them there and stores what is written there too.
TEST_F(MountTest, PiecesInTheAccountsFolderAreReadAndWrittenThere) {
    VsftpdServer server("", VsftpdLayout::NotChrooted);
    ASSERT_EQ(Cli({"new", disk_}), 0);
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), server.User(), "10MB", "0"},
                  {"TESSRA_FTP_PASSWORD=" + server.Password()}),
              0)
        << Log();
    const std::string kept = RandomBytes(300000, 7);
    Put("kept.bin", kept);
    Mount();
    EXPECT_TRUE(ReadFile(mountPoint_ / "kept.bin") == kept);
    const std::string fresh = RandomBytes(20000, 8);
    EXPECT_EQ(WriteNew(mountPoint_ / "new.bin", fresh), 0);
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_TRUE(Get("new.bin") == fresh);
    size_t pieces = 0;
    for (const auto& entry : fs::directory_iterator(server.Home()))
        pieces += entry.path().extension() == ".ZIB";
    EXPECT_EQ(pieces, 2u);
}

TEST_F(MountTest, FolderCommandsFollowTheDiskRules) {
    ScriptedFtpServer server({AccountSpec{"a", "pw"}});
    NewDisk(server, {"a"});
    Put("f.txt", "hello");
    ASSERT_EQ(Cli({"mkdir", disk_, "full"}), 0);
    Put("g.txt", "in full", "full");
    Mount();
    const fs::path m = mountPoint_;
    const std::string longest(255, 'n'), tooLong(256, 'n');
    struct Case {
        const char* what;
        std::function<int()> call;
        int error;  // 0: it works
    } cases[] = {
        {"open below a file", [&] { return open((m / "f.txt" / "x").c_str(), O_RDONLY); }, ENOTDIR},
        {"create below a file",
         [&] { return open((m / "f.txt" / "x").c_str(), O_WRONLY | O_CREAT, 0644); }, ENOTDIR},
        {"mkdir below a file", [&] { return mkdir((m / "f.txt" / "x").c_str(), 0755); }, ENOTDIR},
        {"name too long", [&] { return open((m / tooLong).c_str(), O_WRONLY | O_CREAT, 0644); },
         ENAMETOOLONG},
        {"folder name too long", [&] { return mkdir((m / tooLong).c_str(), 0755); }, ENAMETOOLONG},
        {"longest name", [&] { return WriteNew(m / longest, "x") == 0 ? 0 : -1; }, 0},
        {"truncate a closed file", [&] { return truncate((m / "f.txt").c_str(), 4); }, 0},
        {"mkdir", [&] { return mkdir((m / "a").c_str(), 0755); }, 0},
        {"mkdir taken", [&] { return mkdir((m / "a").c_str(), 0755); }, EEXIST},
        {"mkdir bad name", [&] { return mkdir((m / "x\\y").c_str(), 0755); }, EINVAL},
        {"mkdir no parent", [&] { return mkdir((m / "no" / "b").c_str(), 0755); }, ENOENT},
        {"rename folder", [&] { return rename((m / "a").c_str(), (m / "b").c_str()); }, 0},
        {"rename file onto folder",
         [&] { return rename((m / "f.txt").c_str(), (m / "b").c_str()); }, EISDIR},
        {"rename folder onto file",
         [&] { return rename((m / "b").c_str(), (m / "f.txt").c_str()); }, ENOTDIR},
        {"rename into itself", [&] { return rename((m / "b").c_str(), (m / "b" / "c").c_str()); },
         EINVAL},
        {"rename bad name", [&] { return rename((m / "f.txt").c_str(), (m / "b\\c").c_str()); },
         EINVAL},
        {"move file", [&] { return rename((m / "f.txt").c_str(), (m / "b" / "h.txt").c_str()); },
         0},
        {"rmdir not empty", [&] { return rmdir((m / "full").c_str()); }, ENOTEMPTY},
        {"unlink missing", [&] { return unlink((m / "nothing").c_str()); }, ENOENT},
        {"unlink folder", [&] { return unlink((m / "b").c_str()); }, EISDIR},
        {"unlink", [&] { return unlink((m / "full" / "g.txt").c_str()); }, 0},
        {"rmdir", [&] { return rmdir((m / "full").c_str()); }, 0},
    };
    for (const Case& c : cases) {
        errno = 0;
        const int result = c.call();
        EXPECT_EQ(result == 0 ? 0 : errno, c.error) << c.what;
    }
    EXPECT_EQ(ReadFile(m / "b" / "h.txt"), "hell");
    EXPECT_FALSE(fs::exists(server.Home("a") / "g.txt00.ZIB")) << "unlink deletes the piece";
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_EQ(Get("b/h.txt"), "hell");
    EXPECT_NE(Cli({"ls", disk_, "full"}), 0) << "the folder is gone";
}

TEST_F(MountTest, RefusedWrites) {
    ScriptedFtpServer server({AccountSpec{"a", "pw"}});
    struct Case {
        const char* what;
        std::string quota;
        std::vector<std::string> options;
        int error;
    } cases[] = {
        {"no account has room", "1KB", {}, ENOSPC},
        {"read-only mount", "10MB", {"--read-only"}, EROFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(disk_);
        NewDisk(server, {"a"}, c.quota);
        Mount(c.options);
        EXPECT_EQ(WriteNew(mountPoint_ / "x.bin", RandomBytes(5000, 6)), c.error);
        if (c.error == ENOSPC) {
            // Longer than the accounts could ever hold: too big a file, not a full disk.
            const fs::path cut = mountPoint_ / "cut.bin";
            ASSERT_EQ(WriteNew(cut, ""), 0);
            EXPECT_EQ(truncate(cut.c_str(), off_t{1} << 40), -1);
            EXPECT_EQ(errno, EFBIG);
            const int fd = open(cut.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(ftruncate(fd, off_t{1} << 40), -1);
            EXPECT_EQ(errno, EFBIG);
            close(fd);
            EXPECT_EQ(fs::file_size(cut), 0u);
        }
        if (c.error == EROFS) {
            EXPECT_EQ(mkdir((mountPoint_ / "d").c_str(), 0755), -1);
            EXPECT_EQ(errno, EROFS);
        }
        EXPECT_EQ(Unmount(), 0) << Log();
        if (c.error == EROFS) {
            EXPECT_NE(Cli({"pieces", disk_, "x.bin"}), 0) << "nothing stored";
        }
    }
}

// A server that stops answering mid-read ends the read in EIO within the time-out.
TEST_F(MountTest, AStoppedServerGivesEio) {
    ScriptedFtpServer server({{"a", "pw", 3000, QuotaMode::KeepWhatFits}, {"b", "pw"}});
    NewDisk(server, {"a", "b"});
    const std::string data = RandomBytes(4'000'000, 7);
    Put("data.bin", data);
    Mount({}, {"TESSRA_FTP_TIMEOUT=2"});
    const int fd = open((mountPoint_ / "data.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // No read-ahead of the system's: it could fetch the later bytes before the stop.
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM), 0);
    std::string buffer(100, '\0');
    ASSERT_EQ(pread(fd, buffer.data(), 100, 0), 100);
    server.Freeze();
    const auto start = Clock::now();
    buffer.assign(4096, '\0');
    // Far beyond what the open transfer may hold in the sockets' buffers already.
    EXPECT_EQ(pread(fd, buffer.data(), 4096, 3'000'000), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    close(fd);
    EXPECT_EQ(Unmount(), 0) << Log();
}

// Files closed just before the end are stored before the program exits; a second signal
// cancels them and says so.
// Whether any 16-byte string of data lies in a file of the homes.
bool HomesHoldAPartOf(const ScriptedFtpServer& server, const std::vector<std::string>& users,
                      const std::string& data) {
    std::vector<std::string> stored;
    std::unordered_set<std::string_view> windows;
    for (const std::string& user : users)
        for (const auto& entry : fs::recursive_directory_iterator(server.Home(user)))
            if (entry.is_regular_file()) stored.push_back(ReadFile(entry.path()));
    for (const std::string& bytes : stored)
        for (size_t at = 0; at + 16 <= bytes.size(); ++at)
            windows.insert(std::string_view(bytes).substr(at, 16));
    for (size_t at = 0; at + 16 <= data.size(); ++at)
        if (windows.contains(std::string_view(data).substr(at, 16))) return true;
    return false;
}

// A sealed file over three pieces read at random offsets and lengths, each read opening only
// the chunks it touches; a changed chunk gives EIO, the chunks around it still read.
TEST_F(MountTest, ASealedFileReadsAtEveryOffset) {
    ScriptedFtpServer server({{"a", "pw", 100'000, QuotaMode::KeepWhatFits},
                              {"b", "pw", 150'000, QuotaMode::KeepWhatFits},
                              {"c", "pw"}});
    NewDisk(server, {"a", "b", "c"});
    ASSERT_EQ(Cli({"seal", disk_, "on"}), 0) << Log();
    const std::string data = RandomBytes(400'000, 44);
    Put("data.bin", data);
    for (const char* user : {"a", "b", "c"}) ASSERT_FALSE(fs::is_empty(server.Home(user)));
    Mount();
    const fs::path file = mountPoint_ / "data.bin";
    EXPECT_EQ(fs::file_size(file), data.size());
    EXPECT_TRUE(ReadThrough(file).data == data);
    ReadAtRandom(file, data, 7, 200'000, 4096);

    // b's piece holds sealed bytes from 100000 on: its byte 20000 is in chunk 1.
    std::vector<fs::path> pieces;
    for (const auto& entry : fs::directory_iterator(server.Home("b"))) pieces.push_back(entry);
    ASSERT_EQ(pieces.size(), 1u);
    std::string stored = ReadFile(pieces[0]);
    stored[20'000] ^= 1;
    WriteFile(pieces[0], stored);
    const int64_t chunk = 64 << 10;
    EXPECT_EQ(ReadAt(file, chunk + 100, 4096).error, EIO);
    EXPECT_EQ(ReadAt(file, 2 * chunk - 1, 2).error, EIO);
    EXPECT_TRUE(ReadAt(file, 0, chunk).data == data.substr(0, chunk));
    EXPECT_TRUE(ReadAt(file, 2 * chunk, 4096).data == data.substr(2 * chunk, 4096));
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_NE(Log().find("sealed chunk 1"), std::string::npos) << Log();
}

// On a sealed disk, a file written through the mount is stored sealed: no 16 bytes of it and
// nothing of its name on the servers; it reads back through the mount and through get.
TEST_F(MountTest, FilesWrittenToASealedDiskAreStoredSealed) {
    ScriptedFtpServer server({{"a", "pw", 90'000, QuotaMode::KeepWhatFits}, {"b", "pw"}});
    NewDisk(server, {"a", "b"});
    ASSERT_EQ(Cli({"seal", disk_, "on"}), 0) << Log();
    const std::string data = RandomBytes(250'000, 45);
    Mount();
    ASSERT_EQ(WriteNew(mountPoint_ / "written.bin", data), 0);
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_FALSE(HomesHoldAPartOf(server, {"a", "b"}, data));
    for (const char* user : {"a", "b"})
        for (const auto& entry : fs::directory_iterator(server.Home(user)))
            EXPECT_EQ(entry.path().filename().string().find("written"), std::string::npos);
    EXPECT_TRUE(Get("written.bin") == data);
    Mount();
    EXPECT_TRUE(ReadFile(mountPoint_ / "written.bin") == data);
    EXPECT_EQ(Unmount(), 0) << Log();
}

struct PendingEnd {
    const char* what;
    int signals;  // 0: fusermount3 -u
    bool stored;
    size_t size;  // more than the socket buffers hold, to be cancelled
};
void PrintTo(const PendingEnd& c, std::ostream* out) {
    *out << c.what;
}

// One way of ending a test, so that they run side by side.
class MountEnding : public MountTest, public ::testing::WithParamInterface<PendingEnd> {};

TEST_P(MountEnding, EndingWithUploadsPending) {
    const PendingEnd& c = GetParam();
    ScriptedFtpServer server({{"slow",
                               "pw",
                               -1,
                               QuotaMode::None,
                               false,
                               -1,
                               false,
                               0,
                               "",
                               {},
                               "",
                               false,
                               false,
                               0,
                               false,
                               -1,
                               200000}});
    fs::remove(disk_);
    fs::remove(log_);
    NewDisk(server, {"slow"}, "100MB");
    Mount();
    const std::string data = RandomBytes(c.size, 8);
    ASSERT_EQ(WriteNew(mountPoint_ / "late.bin", data), 0);
    int exit;
    if (c.signals == 0) {
        exit = Unmount();
    } else {
        ASSERT_GT(pid_, 0);
        kill(pid_, SIGTERM);
        if (c.signals > 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            kill(pid_, SIGTERM);
        }
        exit = WaitFor(pid_, std::chrono::seconds(60));
        pid_ = -1;
    }
    EXPECT_EQ(exit, 0) << Log();
    if (c.stored) {
        EXPECT_TRUE(Get("late.bin") == data) << Log();
    } else {
        EXPECT_NE(Log().find("cancel"), std::string::npos) << Log();
        EXPECT_NE(Cli({"verify", disk_, "late.bin"}), 0) << "not stored whole";
    }
    EXPECT_FALSE(fs::exists(dir_ / ".test.TSD.lock")) << "the lock is released";
}

INSTANTIATE_TEST_SUITE_P(MountTest, MountEnding,
                         ::testing::Values(PendingEnd{"Unmount", 0, true, 600000},
                                           PendingEnd{"Sigterm", 1, true, 600000},
                                           PendingEnd{"SigtermTwice", 2, false, 16000000}),
                         [](const auto& info) { return std::string(info.param.what); });

AccountSpec SlowAccount(const std::string& user, int64_t bytesPerSecond) {
    AccountSpec account{user, "pw"};
    account.rateLimit = bytesPerSecond;
    return account;
}

// Writes through closes and reopens, some while an earlier version is being stored: every
// write stays, through the mount and on the disk after it. An unchanged close while a version
// is stored (touch) drops nothing.
TEST_F(MountTest, NoWriteIsLostAcrossCloseAndReopen) {
    ScriptedFtpServer server({SlowAccount("slow", 400000)});
    NewDisk(server, {"slow"}, "100MB");
    std::string model = RandomBytes(600000, 11);
    Put("f.bin", model);
    Mount();
    const fs::path f = mountPoint_ / "f.bin";
    ASSERT_EQ(PatchAt(f, 0, "first"), 0);
    model.replace(0, 5, "first");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // its store runs
    ASSERT_EQ(Touch(f), 0);
    ASSERT_EQ(PatchAt(f, 5000, "second"), 0);
    model.replace(5000, 6, "second");
    EXPECT_TRUE(ReadFile(f) == model);

    // Writes, cuts and reads at random, each through an open of its own.
    std::mt19937 gen(12);
    for (int i = 0; i < 60; ++i) {
        const int fd = open(f.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
        const size_t at = gen() % (model.size() + 1000);
        switch (gen() % 3) {
            case 0: {
                const std::string data = RandomBytes(1 + gen() % 20000, i);
                ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
                          static_cast<ssize_t>(data.size()));
                if (model.size() < at + data.size()) model.resize(at + data.size(), '\0');
                model.replace(at, data.size(), data);
                break;
            }
            case 1: {
                const size_t size = gen() % 700000;
                ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
                model.resize(size, '\0');
                break;
            }
            default: {
                std::string buffer(30000, '\0');
                const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
                ASSERT_GE(n, 0);
                buffer.resize(static_cast<size_t>(n));
                ASSERT_TRUE(buffer == model.substr(std::min(at, model.size()), buffer.size()))
                    << i << " at " << at;
            }
        }
        ASSERT_EQ(close(fd), 0);
        if (gen() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(gen() % 600));
        ASSERT_EQ(fs::file_size(f), model.size()) << i;
    }
    EXPECT_TRUE(ReadFile(f) == model);
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_TRUE(Get("f.bin") == model);
    EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "tessra" / "spool")) << "the spool is emptied";
}

// With --writeback small writes gather in the kernel's pages: a page written in part through a
// write-only handle is read first, appends go to the end the kernel knows, and a shared mapping's
// writes reach the file; all of it is what is stored.
TEST_F(MountTest, SmallWritesGatherInPages) {
    ScriptedFtpServer server({AccountSpec{"a", "pw"}});
    NewDisk(server, {"a"});
    std::string model = RandomBytes(100000, 30);
    Put("f.bin", model);
    Mount({"--writeback"});
    const fs::path f = mountPoint_ / "f.bin";
    std::mt19937 gen(31);
    int fd = open(f.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 500; ++i) {
        const size_t at = gen() % (model.size() + 5000);
        const std::string data = RandomBytes(1 + gen() % 7, 100 + i);
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(data.size()));
        if (model.size() < at + data.size()) model.resize(at + data.size(), '\0');
        model.replace(at, data.size(), data);
    }
    ASSERT_EQ(close(fd), 0);
    fd = open(f.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    for (const std::string piece : {"one", "two", "three"}) {
        ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        model += piece;
    }
    ASSERT_EQ(close(fd), 0);
    fd = open(f.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* mapped = mmap(nullptr, model.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    for (size_t at : {size_t{0}, size_t{4095}, size_t{50001}, model.size() - 1}) {
        static_cast<char*>(mapped)[at] = 'M';
        model[at] = 'M';
    }
    ASSERT_EQ(munmap(mapped, model.size()), 0);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(fs::file_size(f), model.size());
    EXPECT_TRUE(ReadFile(f) == model);
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_TRUE(Get("f.bin") == model);
}

// With --allow-other the machine's other users use the folder as its modes allow: they read,
// and may not write; without it they may not even look.
TEST_F(MountTest, OtherUsersAsTheModesAllow) {
    if (getuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    ScriptedFtpServer server({AccountSpec{"a", "pw"}});
    NewDisk(server, {"a"});
    Put("f.bin", "shared");
    // errno of each step as the user nobody: reading the file, then writing a new one.
    auto asNobody = [&]() -> std::pair<int, int> {
        int report[2];
        if (pipe(report) != 0) return {-1, -1};
        const pid_t pid = fork();
        if (pid == 0) {
            int errors[2] = {0, 0};
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
            errors[0] = ReadAt(mountPoint_ / "f.bin", 0, 6).error;
            errors[1] = WriteNew(mountPoint_ / "theirs.bin", "x");
            if (write(report[1], errors, sizeof errors) != sizeof errors) _exit(1);
            _exit(0);
        }
        close(report[1]);
        int errors[2] = {-1, -1};
        if (read(report[0], errors, sizeof errors) != sizeof errors) errors[0] = errors[1] = -1;
        close(report[0]);
        waitpid(pid, nullptr, 0);
        return {errors[0], errors[1]};
    };
    // The scratch folder is the test's own: let nobody reach the mount point.
    for (fs::path p = mountPoint_; p != p.root_path(); p = p.parent_path()) {
        if (p == fs::temp_directory_path()) break;
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    }
    Mount();
    EXPECT_EQ(asNobody(), std::make_pair(EACCES, EACCES));
    EXPECT_EQ(Unmount(), 0) << Log();
    Mount({"--allow-other"});
    EXPECT_EQ(asNobody(), std::make_pair(0, EACCES));
    EXPECT_EQ(ReadFile(mountPoint_ / "f.bin"), "shared");
    EXPECT_EQ(Unmount(), 0) << Log();
}

// A name can be renamed or unlinked whatever its file is doing: a store under way follows the
// rename, or stops on unlink and takes what it sent with it.
TEST_F(MountTest, RenameAndUnlinkAtAnyTime) {
    ScriptedFtpServer server({SlowAccount("slow", 400000)});
    NewDisk(server, {"slow"}, "100MB");
    Put("old.bin", RandomBytes(300000, 20));
    Mount();
    const fs::path m = mountPoint_;
    const std::string a = RandomBytes(600000, 21), c = RandomBytes(600000, 22);
    const std::string d = RandomBytes(100000, 23);
    const auto storing = [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); };

    ASSERT_EQ(WriteNew(m / "a.bin", a), 0);
    storing();
    EXPECT_EQ(rename((m / "a.bin").c_str(), (m / "b.bin").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(WriteNew(m / "c.bin", c), 0);
    storing();
    EXPECT_EQ(unlink((m / "c.bin").c_str()), 0) << std::strerror(errno);
    EXPECT_FALSE(fs::exists(m / "c.bin"));
    // A temporary file over a stored one as soon as it is closed, as sed -i does.
    ASSERT_EQ(WriteNew(m / ".old.tmp", d), 0);
    EXPECT_EQ(rename((m / ".old.tmp").c_str(), (m / "old.bin").c_str()), 0);
    // Unlinked while open: still read whole through its handle.
    ASSERT_EQ(WriteNew(m / "e.bin", d), 0);
    const int reader = open((m / "e.bin").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(unlink((m / "e.bin").c_str()), 0);
    storing();
    std::string buffer(d.size(), '\0');
    EXPECT_EQ(pread(reader, buffer.data(), buffer.size(), 0), static_cast<ssize_t>(d.size()));
    EXPECT_TRUE(buffer == d);
    close(reader);
    // Renamed while open for writing, and written on.
    const int writer = open((m / "g.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "abc", 3), 3);
    EXPECT_EQ(rename((m / "g.bin").c_str(), (m / "h.bin").c_str()), 0);
    ASSERT_EQ(write(writer, "def", 3), 3);
    ASSERT_EQ(close(writer), 0);

    EXPECT_TRUE(ReadFile(m / "b.bin") == a);
    EXPECT_TRUE(ReadFile(m / "old.bin") == d);
    EXPECT_EQ(ReadFile(m / "h.bin"), "abcdef");
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_TRUE(Get("b.bin") == a);
    EXPECT_TRUE(Get("old.bin") == d);
    EXPECT_EQ(Get("h.bin"), "abcdef");
    fs::remove(log_);
    ASSERT_EQ(Cli({"ls", disk_}), 0);
    for (const char* gone : {"a.bin", "c.bin", "e.bin", "g.bin", ".old.tmp", ".fuse_hidden"}) {
        EXPECT_EQ(Log().find(gone), std::string::npos) << gone << " is listed: " << Log();
        EXPECT_TRUE(PiecesOf(server.Home("slow"), gone).empty()) << gone << " left pieces";
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "tessra" / "spool")) << "the spool is emptied";
}

// The tools people run work in the folder, and the times they set are kept across mounts.
TEST_F(MountTest, ToolsWorkInTheFolder) {
    ScriptedFtpServer server({AccountSpec{"a", "pw"}});
    NewDisk(server, {"a"}, "100MB");
    const fs::path tree = dir_ / "tree";
    for (int i = 0; i < 5; ++i)
        WriteFile(tree / ("sub" + std::to_string(i % 2)) / std::to_string(i),
                  RandomBytes(3000 * i, 40 + i));
    Mount();
    const std::string git = "git -c user.name=t -c user.email=t@t ";
    struct Case {
        const char* what;
        const char* program;
        std::string command;
    } cases[] = {
        {"sed -i", "sed",
         "printf 'one\\ntwo\\n' > s.txt && sed -i 's/two/three/' s.txt && sed -i 's/one/zero/' "
         "s.txt && [ \"$(cat s.txt)\" = \"$(printf 'zero\\nthree')\" ]"},
        {"sqlite3", "sqlite3",
         "sqlite3 db 'create table t(x); insert into t values (1), (2);' && sqlite3 db 'insert "
         "into t values (3);' && [ \"$(sqlite3 db 'select sum(x) from t')\" = 6 ] && [ ! -e "
         "db-journal ]"},
        {"git", "git",
         "git init -q repo && cd repo && echo hi > a && git add a && " + git +
             "commit -qm one && echo more >> a && " + git +
             "commit -qam two && [ -z \"$(git status --porcelain)\" ] && [ \"$(git log "
             "--oneline | wc -l)\" = 2 ]"},
        {"times", "touch",
         "touch -d '2001-02-03 04:05:06' t.txt && [ \"$(stat -c %Y t.txt)\" = 981173106 ] && "
         "echo x > src.txt && touch -d '2002-01-01 00:00:00.5' src.txt && cp -p src.txt cp.txt "
         "&& [ \"$(stat -c %.1Y cp.txt)\" = 1009843200.5 ]"},
        {"rsync -a twice", "rsync",
         "rsync -a '" + tree.string() + "/' copy/ && rsync -a --stats '" + tree.string() +
             "/' copy/ | grep -q 'files transferred: 0' && diff -r '" + tree.string() + "' copy"},
    };
    for (const Case& c : cases) {
        if (!OnPath(c.program)) {
            std::printf("%s is not installed: the case '%s' is left out\n", c.program, c.what);
            continue;
        }
        EXPECT_EQ(Shell(mountPoint_, c.command), 0) << c.what << ": " << Log();
    }
    EXPECT_EQ(Unmount(), 0) << Log();
    Mount();
    EXPECT_EQ(Shell(mountPoint_,
                    "[ \"$(stat -c %Y t.txt)\" = 981173106 ] && [ \"$(stat -c %.1Y cp.txt)\" = "
                    "1009843200.5 ]"),
              0)
        << "times are kept";
    if (OnPath("git")) {
        EXPECT_EQ(Shell(mountPoint_ / "repo", "[ -z \"$(git status --porcelain)\" ]"), 0);
    }
    if (OnPath("rsync")) {
        EXPECT_EQ(Shell(mountPoint_, "rsync -a --stats '" + tree.string() +
                                         "/' copy/ | grep -q 'files transferred: 0'"),
                  0);
    }
    EXPECT_EQ(Unmount(), 0) << Log();
}

// A store that fails is tried again later; meanwhile the file stays as written.
TEST_F(MountTest, AFailedStoreIsRetriedAndTheFileStays) {
    ScriptedFtpServer server({SlowAccount("a", 400000)});
    NewDisk(server, {"a"}, "100MB");
    Mount({}, {"TESSRA_FTP_TIMEOUT=3"});
    const fs::path f = mountPoint_ / "new.bin";
    const std::string data = RandomBytes(1200000, 31);
    ASSERT_EQ(WriteNew(f, data), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    server.Kill();
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Log().find("stored again") == std::string::npos && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(Log().find("stored again"), std::string::npos) << "its store failed: " << Log();
    EXPECT_EQ(fs::file_size(f), data.size());
    EXPECT_TRUE(ReadFile(f) == data) << "read from the spool";
    // fsync tells whether the bytes left the machine.
    const int fd = open(f.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "synced", 6, 0), 6);
    std::string synced = data;
    synced.replace(0, 6, "synced");
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(errno, EIO);
    server.Restart();
    EXPECT_EQ(fsync(fd), 0) << std::strerror(errno);
    EXPECT_TRUE(Get("new.bin") == synced) << "stored while the file is open";
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_TRUE(Get("new.bin") == synced);
}

// Three accounts at redundancy 1, one of whose servers dies while a closed file is stored:
// the store goes on with the other two, the file whole at the disk's redundancy.
TEST_F(MountTest, AStoreGoesOnWithoutADeadAccount) {
    ScriptedFtpServer a({SlowAccount("a", 1000000)}), b({SlowAccount("b", 1000000)}),
        c({SlowAccount("c", 1000000)});
    ASSERT_EQ(Cli({"new", disk_}), 0);
    for (const auto* server : {&a, &b, &c})
        ASSERT_EQ(Cli({"account-add", disk_, server->Host(),
                       server == &a   ? "a"
                       : server == &b ? "b"
                                      : "c",
                       "100MB", "0"},
                      {"TESSRA_FTP_PASSWORD=pw"}),
                  0)
            << Log();
    ASSERT_EQ(Cli({"redundancy", disk_, "1"}), 0) << Log();
    Mount({}, {"TESSRA_FTP_TIMEOUT=3"});
    const std::string data = RandomBytes(6000000, 40);
    ASSERT_EQ(WriteNew(mountPoint_ / "six.bin", data), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its store runs
    c.Kill();
    EXPECT_EQ(Unmount(), 0) << Log();
    fs::remove(log_);
    ASSERT_EQ(Cli({"pieces", disk_, "six.bin"}), 0) << Log();
    const std::string pieces = Log();
    EXPECT_NE(pieces.find("\ta\t"), std::string::npos) << pieces;
    EXPECT_NE(pieces.find("\tb\t"), std::string::npos) << pieces;
    EXPECT_EQ(pieces.find("\tc\t"), std::string::npos) << pieces;
    EXPECT_NE(pieces.find("P0"), std::string::npos) << "with its parity: " << pieces;
    EXPECT_TRUE(Get("six.bin") == data);
}

// Rewritten, replaced by a rename and unlinked again and again, a file gives its old pieces' room
// back: the room shown stays what the accounts have free, and the next write still fits.
TEST_F(MountTest, RewritesGiveTheirRoomBack) {
    ScriptedFtpServer server({AccountSpec{"a", "pw"}});
    NewDisk(server, {"a"}, "3MB");
    Mount();
    const fs::path f = mountPoint_ / "f.bin";
    auto room = [&] {
        struct statvfs st {};
        statvfs(mountPoint_.c_str(), &st);
        return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    };
    const int64_t start = room();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::string data = RandomBytes(1000000, 70 + i);
        const fs::path written = i % 3 == 1 ? mountPoint_ / "next.tmp" : f;
        const int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()))
            << std::strerror(errno);
        ASSERT_EQ(fsync(fd), 0) << "stored: " << Log();
        ASSERT_EQ(close(fd), 0);
        if (written != f) {
            ASSERT_EQ(rename(written.c_str(), f.c_str()), 0);
        }
        if (i % 3 == 2) {
            ASSERT_EQ(unlink(f.c_str()), 0);
        }
        const int64_t expected = i % 3 == 2 ? start : start - 1000000;
        // A close reaches the mount a moment after it returns: until then the spool counts too.
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (room() < expected - 8192 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NEAR(static_cast<double>(room()), static_cast<double>(expected), 8192.0);
    }
    EXPECT_EQ(Unmount(), 0) << Log();
}

// kill -9 at random moments of a copy-in, then the next mount: every file whose close returned
// 0 is there with its bytes (stored again from the spool, and said so), never gone silently.
TEST_F(MountTest, KilledAtRandomMomentsOfACopyIn) {
    ScriptedFtpServer server({SlowAccount("slow", 4000000)});
    NewDisk(server, {"slow"}, "100MB");
    std::map<std::string, std::string> closed;  // name: bytes
    std::mt19937 gen(60);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Mount();
        std::atomic<bool> stop = false;
        std::map<std::string, std::string> written;
        std::thread copy([&, round] {
            for (int i = 0; !stop; ++i) {
                const std::string name = "r" + std::to_string(round) + "-" + std::to_string(i);
                const std::string data = RandomBytes(20000 + 997 * i, 1000 * round + i);
                if (WriteNew(mountPoint_ / name, data) != 0) return;
                written[name] = data;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + gen() % 1200));
        kill(pid_, SIGKILL);
        WaitFor(pid_, std::chrono::seconds(10));
        pid_ = -1;
        stop = true;
        copy.join();
        std::system(("fusermount3 -u -z " + mountPoint_.string()).c_str());
        closed.merge(written);
    }
    ASSERT_GT(closed.size(), 3u);
    fs::remove(log_);
    Mount();
    for (const auto& [name, data] : closed)
        EXPECT_TRUE(ReadFile(mountPoint_ / name) == data) << name;
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_NE(Log().find(": recovered from the spool"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("복구됨"), std::string::npos) << "nothing beside: " << Log();
    EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "tessra" / "spool")) << "the spool is emptied";
    // What the pieces now hold.
    fs::remove(log_);
    Mount({"--read-only"});
    for (const auto& [name, data] : closed)
        EXPECT_TRUE(ReadFile(mountPoint_ / name) == data) << name;
    EXPECT_EQ(Unmount(), 0) << Log();
}

// cp -r of a tree of many small files, the mount killed while they are stored and while their
// spool empties: the next mount stores the rest in their folders, the spool is left empty, and
// every file is there whole, read back from its pieces.
TEST_F(MountTest, ACopiedTreeOutlivesAKillMidway) {
    ScriptedFtpServer server({SlowAccount("a", 200000), SlowAccount("b", 200000)});
    NewDisk(server, {"a", "b"}, "100MB");
    std::map<std::string, std::string> files;  // path below the tree: bytes
    for (int i = 0; i < 120; ++i) {
        const std::string path = (i % 3 == 0 ? "" : "sub/") + std::to_string(i) + ".bin";
        files[path] = RandomBytes(10000 + 7 * i, 200 + i);
        fs::create_directories((dir_ / "in" / "tree" / path).parent_path());
        WriteFile(dir_ / "in" / "tree" / path, files[path]);
    }
    const fs::path spool = dir_ / "cache" / "tessra" / "spool";
    const auto spooled = [&] {
        return std::distance(fs::directory_iterator(spool), fs::directory_iterator());
    };
    const auto stored = [&] {
        return PiecesOf(server.Home("a"), "").size() + PiecesOf(server.Home("b"), "").size();
    };
    const std::vector<std::string> rounds{"stored", "emptied"};
    for (const std::string& round : rounds) {
        SCOPED_TRACE(round);
        Mount();
        const size_t before = stored();
        ASSERT_EQ(Shell(dir_ / "in", "cp -r tree '" + (mountPoint_ / round).string() + "'"), 0);
        const auto full = spooled();
        const auto end = Clock::now() + std::chrono::seconds(20);
        // A third of them on the servers, or the first entry gone.
        while ((round == "stored" ? stored() < before + 40 : spooled() == full) &&
               Clock::now() < end)
            std::this_thread::yield();
        kill(pid_, SIGKILL);
        WaitFor(pid_, std::chrono::seconds(10));
        pid_ = -1;
        std::system(("fusermount3 -u -z " + mountPoint_.string()).c_str());
    }
    fs::remove(log_);
    Mount();
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_EQ(Log().find("복구됨"), std::string::npos) << "nothing beside: " << Log();
    EXPECT_TRUE(fs::is_empty(spool)) << "the spool is emptied";
    Mount({"--read-only"});
    for (const std::string& round : rounds)
        for (const auto& [path, data] : files)
            EXPECT_TRUE(ReadFile(mountPoint_ / round / path) == data) << round << "/" << path;
    EXPECT_EQ(Unmount(), 0) << Log();
}

// A mount killed with files closed and open: the next one finds them in the spool's journal and
// stores them, beside the disk's file where the disk changed meanwhile, and says so.
TEST_F(MountTest, AKilledMountsSpoolIsStoredByTheNext) {
    ScriptedFtpServer server({SlowAccount("slow", 300000)});
    NewDisk(server, {"slow"}, "100MB");
    std::string changed = RandomBytes(1000, 50);
    Put("changed.bin", changed);
    Mount();
    const fs::path m = mountPoint_;
    const std::string closed = RandomBytes(900000, 51), written = RandomBytes(5000, 52);
    ASSERT_EQ(WriteNew(m / "closed.bin", closed), 0);
    ASSERT_EQ(PatchAt(m / "changed.bin", 0, "edited"), 0);  // waits behind closed.bin
    changed.replace(0, 6, "edited");
    const int fd = open((m / "open.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, written.data(), written.size()), static_cast<ssize_t>(written.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // closed.bin is stored
    kill(pid_, SIGKILL);
    WaitFor(pid_, std::chrono::seconds(10));
    pid_ = -1;
    close(fd);
    std::system(("fusermount3 -u -z " + m.string()).c_str());
    // Meanwhile the disk's changed.bin is replaced.
    ASSERT_EQ(Cli({"rm", disk_, "changed.bin"}), 0) << Log();
    Put("changed.bin", "new on the disk");

    fs::remove(log_);
    Mount();
    EXPECT_EQ(Unmount(), 0) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("closed.bin: recovered"), std::string::npos) << log;
    EXPECT_NE(log.find("open.bin: recovered"), std::string::npos) << log;
    const size_t from = log.find("changed.bin (복구됨 ");
    ASSERT_NE(from, std::string::npos) << log;
    const std::string recovered = log.substr(from, log.find(')', from) + 1 - from);
    EXPECT_TRUE(Get("closed.bin") == closed);
    EXPECT_TRUE(Get("open.bin") == written);
    EXPECT_EQ(Get("changed.bin"), "new on the disk");
    EXPECT_TRUE(Get(recovered) == changed) << recovered;
    EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "tessra" / "spool")) << "the spool is emptied";
}

// df shows the room one file can use at the disk's redundancy: on three accounts of equal room,
// all three at redundancy 0, two (data beside one parity) at 1, one at 2.
TEST_F(MountTest, TheRoomShownIsWhatAFileCanUse) {
    ScriptedFtpServer server(
        {AccountSpec{"a", "pw"}, AccountSpec{"b", "pw"}, AccountSpec{"c", "pw"}});
    NewDisk(server, {"a", "b", "c"});
    int64_t each = 0;
    for (int redundancy : {0, 1, 2}) {
        ASSERT_EQ(Cli({"redundancy", disk_, std::to_string(redundancy)}), 0) << Log();
        Mount();
        struct statvfs st {};
        ASSERT_EQ(statvfs(mountPoint_.c_str(), &st), 0);
        const int64_t room = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
        if (redundancy == 0) each = room / 3;
        EXPECT_NEAR(static_cast<double>(room), static_cast<double>(each * (3 - redundancy)), 8192.0)
            << redundancy;
        EXPECT_EQ(Unmount(), 0) << Log();
    }
}

}  // namespace
}  // namespace tessra::test
