#pragma once

#include <cstdint>
#include <string>

namespace tessra {

// folder + "/" + name, without doubling the slash of "/".
std::string JoinLocal(const std::string& folder, const std::string& name);

// Whether a name from a disk file or a server listing may become part of a local path:
// nothing that leaves the chosen folder ("/", NUL, ".", "..") and not empty.
bool IsSafeName(const std::string& name);

// The "에러 - ..." status of an entry whose name is refused.
std::string UnsafeNameStatus(const std::string& name);

// Free bytes for an unprivileged user on the file system that holds path (or its nearest
// existing parent). When it cannot be told, no limit: creating the file will tell.
int64_t FreeBytes(const std::string& path);

}  // namespace tessra
