/*
 * Joins and checks local names, reads and sets file times, measures free space, and owns temporary
 * files through two classes. PartFile picks its name when constructed, then Open, writing and
 * Place follow in that order; its destructor removes the file unless the rename succeeded.
 * ScratchFiles creates its files at once and removes them at its end.
 */
#include "transfer/local_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "model/text.h"

namespace tessra {

std::string JoinLocal(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool IsSafeName(const std::string& name) {
    // The length 2 is given because a plain literal would end at the NUL and leave only the slash
    // to look for.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string UnsafeNameStatus(const std::string& name) {
    return "에러 - 허용되지 않는 이름입니다 (" + name + ")";
}

std::string SourceChange(int64_t recordedSize, TDateTime madeAt, const std::string& localPath) {
    struct stat info {};
    if (stat(localPath.c_str(), &info) != 0) return "에러 - " + std::string(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return "에러 - 일반 파일이 아닙니다 (" + localPath + ")";
    if (info.st_size != recordedSize)
        return "에러 - 원본파일이 바뀌었습니다 (크기 " + std::to_string(info.st_size) +
               ", 기록된 크기 " + std::to_string(recordedSize) + ")";
    // The disk file keeps whole seconds.
    constexpr double kSecond = 1.0 / 86400;
    // Values are in days. Half a second absorbs rounding without hiding a whole second: for a file
    // made at 12:00:00, a change at 12:00:00.9 counts as 12:00:00 and passes, one at 12:00:01 is
    // refused.
    if (TDateTime::FromTimeT(info.st_mtim.tv_sec).Value > madeAt.Value + kSecond / 2)
        return "에러 - 원본파일이 업로드를 시작한 뒤에 바뀌었습니다 (" + localPath + ")";
    return "";
}

bool StampOf(const std::string& path, LocalStamp& stamp) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link is refused even when it leads to a regular
    // file; stamp is then left as it was.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    stamp.Size = info.st_size;
    stamp.Time = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return true;
}

bool SetModifiedTime(const std::string& path, int64_t time) {
    // The first entry leaves the access time alone; the second splits the nanoseconds,
    // 2'000'000'005 into 2 s and 5 ns.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(time / 1'000'000'000), time % 1'000'000'000}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

int64_t FreeBytes(const std::string& path) {
    std::error_code ec;
    std::filesystem::path probe = std::filesystem::absolute(path, ec);
    // Climbs to what exists: for /data/new/a with only /data there, /data is measured. The root
    // has no relative part, which ends the loop.
    while (!std::filesystem::exists(probe, ec) && probe.has_relative_path())
        probe = probe.parent_path();
    struct statvfs fs {};
    if (statvfs(probe.c_str(), &fs) != 0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

namespace {

std::string PartNameFor(const std::filesystem::path& path) {
    const std::string stem = "." + path.filename().string();
    // Kept in the target's own folder, since a rename cannot cross file systems. Suffixes run
    // .part, .part2, .part3 until a name is free.
    std::filesystem::path part = path.parent_path() / FitName(stem, ".part");
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(part, ec); ++n)
        part = path.parent_path() / FitName(stem, ".part" + std::to_string(n));
    return part.string();
}

}  // namespace

PartFile::PartFile(std::string path) : path_(std::move(path)), part_(PartNameFor(path_)) {}

PartFile::~PartFile() {
    if (placed_) return;
    out_.close();
    std::error_code ec;
    std::filesystem::remove(part_, ec);
}

bool PartFile::Open(std::string& error) {
    // Cleared so that an older error is not reported if the stream fails without setting errno.
    errno = 0;
    out_.open(part_, std::ios::binary | std::ios::trunc);
    if (out_) return true;
    error = errno ? std::strerror(errno) : part_;
    return false;
}

bool PartFile::Place(std::string& error) {
    out_.close();
    // Checked after close, which flushes the last bytes and may fail itself. Closing a stream that
    // is not open fails too, so Open must have succeeded even when the pieces are written through
    // Path.
    if (!out_) {
        error = "cannot write " + part_;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(part_, path_, ec);
    if (ec) error = ec.message();
    placed_ = !ec;
    return placed_;
}

ScratchFiles::ScratchFiles(int count) {
    // Shared by all objects of the process; with the process id it keeps names of concurrent jobs
    // apart.
    static std::atomic<uint64_t> made = 0;
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    for (int i = 0; i < count; ++i) {
        paths_.push_back(
            (folder / ("tessra-shard-" + std::to_string(getpid()) + "-" + std::to_string(made++)))
                .string());
        std::ofstream(paths_.back(), std::ios::binary | std::ios::trunc);
    }
}

ScratchFiles::~ScratchFiles() {
    std::error_code ec;
    for (const std::string& path : paths_) std::filesystem::remove(path, ec);
}

}  // namespace tessra
