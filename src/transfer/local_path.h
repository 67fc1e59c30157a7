#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "model/datetime.h"

namespace tessra {

// folder + "/" + name, without doubling the slash of "/".
std::string JoinLocal(const std::string& folder, const std::string& name);

// Whether a name from a disk file or a server listing may become part of a local path:
// nothing that leaves the chosen folder ("/", NUL, ".", "..") and not empty.
bool IsSafeName(const std::string& name);

// The "에러 - ..." status of an entry whose name is refused.
std::string UnsafeNameStatus(const std::string& name);

// Why the local file cannot continue an upload (a re-upload) of a file recorded with
// recordedSize and made at madeAt: it no longer has that size, or it was changed after the
// upload began (to the second). Empty when it may continue: its bytes then join those
// already stored.
std::string SourceChange(int64_t recordedSize, TDateTime madeAt, const std::string& localPath);

// A local file's size and modification time (nanoseconds since 1970), as lstat tells them.
struct LocalStamp {
    int64_t Size = 0;
    int64_t Time = 0;
};
// False when the path cannot be stat'ed or is no regular file.
bool StampOf(const std::string& path, LocalStamp& stamp);
// Gives a local file the modification time (nanoseconds since 1970); false when it cannot.
bool SetModifiedTime(const std::string& path, int64_t time);

// Free bytes for an unprivileged user on the file system that holds path (or its nearest
// existing parent). When it cannot be told, no limit: creating the file will tell.
int64_t FreeBytes(const std::string& path);

// Empty local files in the temporary folder for parity shards on their way, gone with this
// object.
class ScratchFiles {
  public:
    explicit ScratchFiles(int count);
    ~ScratchFiles();
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    const std::string& Path(int index) const { return paths_[static_cast<size_t>(index)]; }

  private:
    std::vector<std::string> paths_;
};

// A download's local file, written under a hidden temporary name beside its path and renamed
// over it only when complete: a failed or cancelled download never leaves a truncated file
// where a good one was. The temporary file goes unless Place succeeded.
class PartFile {
  public:
    explicit PartFile(std::string path);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Each false with error set.
    bool Open(std::string& error);
    bool Place(std::string& error);
    std::ofstream& Out() { return out_; }
    // The temporary file, for writers of their own (pieces written at their places).
    const std::string& Path() const { return part_; }

  private:
    std::string path_;
    std::string part_;
    std::ofstream out_;
    bool placed_ = false;
};

}  // namespace tessra
