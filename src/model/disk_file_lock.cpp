#include "model/disk_file_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tessra {
namespace {

namespace fs = std::filesystem;

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string ProgramName() {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).filename().string();
}

std::string Content() {
    return std::to_string(getpid()) + '\n' + ProgramName() + '\n' + HostName() + '\n';
}

// O_EXCL: fails with EEXIST when the file exists. 0, or the system's error.
int WriteNew(const fs::path& path, const std::string& content) {
    // Its owner's alone, as the disk file is: another user's program cannot read it and takes
    // the disk file as held.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const int error = written ? 0 : (errno != 0 ? errno : EIO);
    close(fd);
    if (!written) unlink(path.c_str());
    return error;
}

// Made whole under a name of its own, then linked to the lock's name, which fails when the
// lock exists: nobody reads a half-written lock. File systems without hard links (FAT, some
// network shares) get it written in place. 0, EEXIST when another holds the lock, or the
// system's error.
int Create(const fs::path& lock) {
    const std::string content = Content();
    const fs::path draft = lock.string() + "." + std::to_string(getpid());
    std::error_code ignored;
    fs::remove(draft, ignored);
    if (WriteNew(draft, content) == 0) {
        const int error = link(draft.c_str(), lock.c_str()) == 0 ? 0 : errno;
        fs::remove(draft, ignored);
        if (error == 0 || error == EEXIST) return error;
    }
    return WriteNew(lock, content);
}

// Held by a process of this host that has ended.
bool Stale(const fs::path& lock) {
    std::ifstream in(lock);
    long pid = 0;
    std::string program, host;
    if (!(in >> pid) || pid <= 0 || !std::getline(in >> std::ws, program) ||
        !std::getline(in, host))
        return false;
    return host == HostName() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// As Create, taking over the lock of a process that has ended.
int TryCreate(const fs::path& lock) {
    const int error = Create(lock);
    if (error != EEXIST || !Stale(lock)) return error;
    std::error_code ignored;
    fs::remove(lock, ignored);
    return Create(lock);
}

constexpr std::chrono::milliseconds kLongestPause{200};

}  // namespace

std::string LockFileOf(const std::string& diskFile) {
    const fs::path path = fs::absolute(diskFile);
    return (path.parent_path() / ("." + path.filename().string() + ".lock")).string();
}

DiskFileLock::DiskFileLock(std::string diskFile, std::chrono::milliseconds wait)
    : diskFile_(std::move(diskFile)) {
    const fs::path lock = LockFileOf(diskFile_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (auto pause = std::chrono::milliseconds(20);; pause = std::min(pause * 2, kLongestPause)) {
        // Told by the error, not by looking again: a holder may let go in between.
        const int error = TryCreate(lock);
        locked_ = error == 0;
        if (locked_) return;
        if (error != EEXIST) {  // nobody holds it: it cannot be made
            failure_ = std::strerror(error);
            return;
        }
        if (std::chrono::steady_clock::now() + pause > deadline) return;
        std::this_thread::sleep_for(pause);
    }
}

DiskFileLock::~DiskFileLock() {
    std::error_code ignored;
    if (locked_) fs::remove(LockFileOf(diskFile_), ignored);
}

}  // namespace tessra
