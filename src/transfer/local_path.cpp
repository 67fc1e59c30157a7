#include "transfer/local_path.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <limits>

namespace tessra {

std::string JoinLocal(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool IsSafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string UnsafeNameStatus(const std::string& name) {
    return "에러 - 허용되지 않는 이름입니다 (" + name + ")";
}

int64_t FreeBytes(const std::string& path) {
    std::error_code ec;
    std::filesystem::path probe = std::filesystem::absolute(path, ec);
    while (!std::filesystem::exists(probe, ec) && probe.has_relative_path())
        probe = probe.parent_path();
    struct statvfs fs {};
    if (statvfs(probe.c_str(), &fs) != 0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace tessra
