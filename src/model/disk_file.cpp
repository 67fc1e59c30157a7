// The ".TSD" disk file: a 19-byte head, then the disk's fields in a fixed order as numbers
// ("123 "), length-prefixed texts ("5 hello") and date-time texts.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "model/disk.h"
#include "model/sha256.h"
#include "model/side_file.h"

namespace tessra {
namespace {

const std::string kMagic = "ventOraQ";
const std::string kHead = kMagic + " Tessra!!" + std::string(2, '\0');

// Folders nested deeper than any real disk would be mean a damaged file; stopping there
// keeps the recursive reader and writer off the end of the stack.
constexpr int kMaxDepth = 2000;

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

class Writer {
  public:
    explicit Writer(const ZIBDISK::ImageSink& flush) : flush_(flush) {}

    void Head() { out_ += kHead; }

    // The low 4 bytes, as the format has always kept them; a size or quota too large for
    // them is written as the largest they hold (its whole value goes to the side file).
    void Number(int64_t value) {
        value = std::min(value, kLargestDiskFileNumber);
        Digits(static_cast<int32_t>(static_cast<uint32_t>(value)));
        out_ += ' ';
    }

    void Text(std::string_view text) {
        Digits(static_cast<int64_t>(text.size()));
        out_ += ' ';
        out_ += text;
    }

    // Records made together share their dates: the text of the last one is kept.
    void Date(const TDateTime& value) {
        if (value.Value != lastDate_.Value || lastDateText_.empty()) {
            lastDate_ = value;
            lastDateText_ = value.ToText();
        }
        Text(lastDateText_);
    }
    void Folder(const DIRECTORY& folder) {
        Text(folder.Name);
        Text(folder.Path);
        Text(folder.About);
        Date(folder.MakeDate);
        Date(folder.ChangeDate);
        Number(folder.ChildCount());
        Number(folder.FileCount());
        for (const auto& child : folder.Children) Folder(*child);
        for (const auto& file : folder.Files) File(*file);
    }

    void File(const UNITEFILE& file) {
        Text(file.Name);
        Text(file.Path);
        Text(file.SourceFile);
        Text(file.About());
        Date(file.MakeDate);
        Date(file.ChangeDate);
        Number(file.Size);
        const size_t sent = SentPieceCount(file);
        Number(static_cast<int64_t>(sent));
        for (size_t i = 0; i < sent; ++i) {
            Text(file.Zibs[i]->Name());
            // Sealed: a size no piece has, so that the original refuses the file (side_file.h).
            Number(file.Sealed() ? kLargestDiskFileNumber : file.Zibs[i]->Size);
            Number(file.Zibs[i]->ZibIndex);
        }
        if (flush_ && out_.size() >= kFlushAt) Flush();
    }

    // What is not flushed yet.
    std::string Rest() && {
        if (flush_) Flush();
        return std::move(out_);
    }

  private:
    static constexpr size_t kFlushAt = 1 << 20;

    void Digits(int64_t value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
    }

    void Flush() {
        flush_(out_);
        out_.clear();
    }

    const ZIBDISK::ImageSink& flush_;
    std::string out_;
    TDateTime lastDate_;
    std::string lastDateText_;
};

bool IsWhite(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Temporary files that a save killed half-way left behind: ".NAME.XXXXXX" beside the disk
// file, untouched for a while (a save under way is never that old).
void RemoveStaleTemporaries(const std::filesystem::path& dir, const std::string& prefix) {
    namespace fs = std::filesystem;
    constexpr auto kStale = std::chrono::minutes(10);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            !it->is_regular_file(ec))
            continue;
        const auto written = it->last_write_time(ec);
        if (!ec && fs::file_time_type::clock::now() - written > kStale) fs::remove(it->path(), ec);
    }
}

// A file replaced whole or not at all: written under a temporary name beside it (mode 0600),
// which takes its place on Commit after Sync, or is removed when it is not committed. Temporary
// files that killed saves left go first.
class ReplacingFile {
  public:
    explicit ReplacingFile(const std::string& path) : path_(path) {
        std::filesystem::path target(path);
        std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
        const std::string prefix = "." + target.filename().string() + ".";
        RemoveStaleTemporaries(dir, prefix);
        temporary_ = (dir / (prefix + "XXXXXX")).string();
        fd_ = mkstemp(temporary_.data());
        if (fd_ < 0) throw DiskFileError(SystemError("cannot write the disk file", path));
        if (fchmod(fd_, 0600) != 0) {
            DiskFileError error(SystemError("cannot protect the disk file", path));
            close(fd_);
            unlink(temporary_.c_str());
            throw error;
        }
    }
    ~ReplacingFile() {
        if (fd_ >= 0) close(fd_);
        if (!committed_) unlink(temporary_.c_str());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Where others may write the bytes instead.
    const std::string& TemporaryPath() const { return temporary_; }

    void Write(std::string_view bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail("cannot write the disk file");
            done += static_cast<size_t>(n);
        }
    }

    // Puts the bytes on the disk.
    void Sync() {
        if (fsync(fd_) != 0) Fail("cannot write the disk file");
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) Fail("cannot write the disk file");
    }
    void Commit() {
        if (rename(temporary_.c_str(), path_.c_str()) != 0) Fail("cannot replace the disk file");
        committed_ = true;
    }

  private:
    [[noreturn]] void Fail(const char* what) const {
        throw DiskFileError(SystemError(what, path_));
    }

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

// A disk file read from its start through a window of bytes: a big disk's file is never in
// memory whole beside its records. What it read can be hashed on the way.
class DiskFileInput {
  public:
    DiskFileInput(const std::string& path, bool hashed)
        : path_(path), window_(kWindow, '\0'), hashed_(hashed) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw DiskFileError(SystemError("cannot open", path));
        struct stat st {};
        if (fstat(fd_, &st) == 0 && st.st_size > 0) size_ = static_cast<size_t>(st.st_size);
    }
    ~DiskFileInput() { close(fd_); }
    DiskFileInput(const DiskFileInput&) = delete;
    DiskFileInput& operator=(const DiskFileInput&) = delete;

    // Where the next byte stands in the file.
    size_t Position() const { return base_ + at_; }
    // The bytes left: as far as the file's size tells until its end was read.
    size_t Left() const {
        return (ended_ ? base_ + end_ : std::max(size_, base_ + end_)) - Position();
    }

    // At least n bytes from the position on, fewer only where the file ends first; valid until
    // the next call.
    std::string_view Ahead(size_t n) {
        if (end_ - at_ < n) Fill(n);
        return std::string_view(window_.data() + at_, end_ - at_);
    }
    // Never past the end.
    void Skip(size_t n) { at_ += std::min(n, Ahead(n).size()); }

    // The hash of the whole file (what is left of it is read first); empty when not hashed.
    std::string Sha256() {
        if (!hashed_) return "";
        for (at_ = end_; !ended_; at_ = end_) Fill(window_.size());
        return hash_.Final();
    }

  private:
    static constexpr size_t kWindow = 1 << 20;

    // Keeps the bytes from the position, at the window's start, and reads on after them.
    void Fill(size_t n) {
        if (at_ > 0) std::memmove(window_.data(), window_.data() + at_, end_ - at_);
        base_ += at_;
        end_ -= at_;
        at_ = 0;
        if (window_.size() < n) window_.resize(std::max(n, 2 * window_.size()));
        while (end_ < n && !ended_) {
            const ssize_t got = read(fd_, window_.data() + end_, window_.size() - end_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw DiskFileError(SystemError("cannot read", path_));
            if (got == 0) ended_ = true;
            if (hashed_) hash_.Update(window_.data() + end_, static_cast<size_t>(got));
            end_ += static_cast<size_t>(got);
        }
    }

    std::string path_;
    int fd_ = -1;
    size_t size_ = 0;
    std::string window_;
    size_t base_ = 0;  // where window_ starts in the file
    size_t at_ = 0;    // the position in window_
    size_t end_ = 0;   // how much of window_ holds bytes read
    bool ended_ = false;
    bool hashed_;
    Sha256Hasher hash_;
};

// Which file lies at path, and as it was last changed: another once it is replaced or
// written to. Empty when there is none.
std::string IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

// The pieces before the first one still being sent (size 0). Parallel uploads store later
// ranges before earlier ones end: recording a later range after a gap would join the bytes in
// the wrong place, and a re-upload continues from the end of what is recorded.
size_t SentPieceCount(const UNITEFILE& file) {
    size_t sent = 0;
    while (sent < file.Zibs.size() && file.Zibs[sent]->Size != 0) ++sent;
    return sent;
}

std::vector<const ZIBFILE*> SentPieces(const UNITEFILE& file) {
    std::vector<const ZIBFILE*> sent;
    for (size_t i = 0; i < SentPieceCount(file); ++i) sent.push_back(file.Zibs[i].get());
    return sent;
}

// Reads a whole disk file into a fresh disk, refusing anything that does not add up.
class DiskFileReader {
  public:
    DiskFileReader(DiskFileInput& in, ZIBDISK& disk) : in_(in), disk_(disk) {}

    void Read() {
        Head();
        disk_.Kind = Int32();
        disk_.Label = Text();
        disk_.About = Text();
        disk_.MasterPassword = Text();
        disk_.WritePassword = Text();
        disk_.ReadPassword = Text();
        disk_.SpareText = Text();
        disk_.MakeDate = Date();
        for (int32_t n = Count(); n > 0; --n) {
            ZIB* zib = disk_.AddZib();
            zib->Host = Text();
            zib->User = Text();
            zib->Password = Text();
            zib->RegisterDate = Date();
            zib->Quota = Int64();
            zib->Trust = Int32();
        }
        Folder(*disk_.Root(), 0);
        disk_.Current = disk_.Root();
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw DiskFileError(what + " at byte " + std::to_string(in_.Position()));
    }

    // How many bytes from the position on keep to the rule, reading on as far as they do.
    template <typename Rule>
    size_t Run(Rule keeps) {
        size_t length = 0;
        for (std::string_view ahead = in_.Ahead(64); length < ahead.size();) {
            if (!keeps(ahead[length], length)) return length;
            if (++length == ahead.size()) ahead = in_.Ahead(length + 64);
        }
        return length;
    }

    void SkipWhite() {
        for (size_t white; (white = Run([](char c, size_t) { return IsWhite(c); })) > 0;)
            in_.Skip(white);
    }

    void Head() {
        if (in_.Ahead(kMagic.size()).substr(0, kMagic.size()) != kMagic)
            throw DiskFileError("not a Tessra disk file");
        in_.Skip(kMagic.size());
        SkipWhite();
        in_.Skip(Run([](char c, size_t) { return !IsWhite(c) && c != '\0'; }));
        if (in_.Left() < 2) Fail("the disk file is cut short");
        in_.Skip(2);
    }

    int64_t RawNumber() {
        SkipWhite();
        const size_t length =
            Run([](char c, size_t at) { return (c >= '0' && c <= '9') || (at == 0 && c == '-'); });
        const std::string_view digits = in_.Ahead(length).substr(0, length);
        int64_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + length, value);
        if (ec != std::errc() || end != digits.data() + length)
            Fail(in_.Left() == 0 ? "the disk file is cut short" : "expected a number");
        in_.Skip(length);
        return value;
    }

    int64_t Number() {
        int64_t value = RawNumber();
        SkipWhite();
        return value;
    }

    int32_t Int32() {
        int64_t value = Number();
        if (value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max())
            Fail("number " + std::to_string(value) + " out of range");
        return static_cast<int32_t>(value);
    }

    // Sizes below 2^32 come as their low 4 bytes, read back unsigned.
    int64_t Int64() {
        int64_t value = Number();
        if (value < 0) {
            if (value < std::numeric_limits<int32_t>::min())
                Fail("number " + std::to_string(value) + " out of range");
            value += int64_t{1} << 32;
        }
        return value;
    }

    // Every record takes at least two bytes, so a count beyond half the rest is a lie.
    int32_t Count() {
        int32_t count = Int32();
        if (count < 0 || static_cast<size_t>(count) > in_.Left() / 2)
            Fail("count " + std::to_string(count) + " is more than the file can hold");
        return count;
    }

    // Valid until the next read.
    std::string_view TextView() {
        int64_t length = RawNumber();
        if (length < 0 || static_cast<uint64_t>(length) + 1 > in_.Left())
            Fail("text of " + std::to_string(length) + " bytes is longer than the file");
        in_.Skip(1);  // the one separating byte
        const auto size = static_cast<size_t>(length);
        const std::string_view text = in_.Ahead(size);
        if (text.size() < size) Fail("the disk file is cut short");
        in_.Skip(size);
        return text.substr(0, size);
    }

    std::string Text() { return std::string(TextView()); }

    // Records made together share their dates: the last one read is not read again.
    TDateTime Date() {
        const std::string_view text = TextView();
        if (text == lastDateText_) return lastDate_;
        try {
            lastDate_ = TDateTime::FromText(std::string(text));
        } catch (const DateConvertError& e) {
            Fail(e.what());
        }
        lastDateText_ = text;
        return lastDate_;
    }

    void Folder(DIRECTORY& folder, int depth) {
        if (depth > kMaxDepth) Fail("folders are nested too deeply");
        folder.Name = Text();
        folder.Path = Text();
        folder.About = Text();
        folder.MakeDate = Date();
        folder.ChangeDate = Date();
        int32_t children = Count();
        int32_t files = Count();
        for (int32_t i = 0; i < children; ++i) Folder(*disk_.NewDirectory("", &folder), depth + 1);
        for (int32_t i = 0; i < files; ++i) File(folder);
    }

    // Appended directly: the stored names are taken as they stand, without a look-up.
    void File(DIRECTORY& folder) {
        auto file = std::make_unique<UNITEFILE>();
        file->Name = TextView();
        file->Path = SharedPath(TextView());
        file->SourceFile = TextView();
        file->SetAbout(TextView());
        file->MakeDate = Date();
        file->ChangeDate = Date();
        file->Size = Int64();
        UNITEFILE* record = file.get();
        disk_.AppendFile(std::move(file), &folder);
        const int32_t pieces = Count();
        record->Zibs.reserve(static_cast<size_t>(pieces));
        for (int32_t n = pieces; n > 0; --n) {
            ZIBFILE* piece = disk_.NewZibFile(record, 0, "", 0);
            piece->SetName(TextView());
            piece->Size = Int64();
            piece->ZibIndex = Int32();
        }
    }

    // The files of a folder follow each other, with one path.
    const SharedText& SharedPath(std::string_view path) {
        if (path != lastPath_) lastPath_ = path;
        return lastPath_;
    }

    DiskFileInput& in_;
    ZIBDISK& disk_;
    std::string lastDateText_;
    TDateTime lastDate_;
    SharedText lastPath_;
};

std::string ZIBDISK::Image(const Head& head, const ImageSink& flush) const {
    Writer out(flush);
    auto lock = Lock();
    out.Head();
    out.Number(head.Kind);
    out.Text(Label);
    out.Text(About);
    out.Text(head.MasterPassword);
    out.Text(head.WritePassword);
    out.Text(head.ReadPassword);
    out.Text(SpareText);
    out.Date(MakeDate);
    out.Number(ServerCount());
    for (const auto& zib : zibs_) {
        out.Text(zib->Host);
        out.Text(zib->User);
        out.Text(zib->Password);
        out.Date(zib->RegisterDate);
        out.Number(zib->Quota);
        out.Number(zib->Trust);
    }
    out.Folder(*root_);
    return std::move(out).Rest();
}

std::string ZIBDISK::FileImage() const {
    auto lock = Lock();
    return Image({Kind, MasterPassword, WritePassword, ReadPassword});
}

std::string ZIBDISK::FileImageSha256() const {
    Sha256Hasher hasher;
    auto lock = Lock();
    Image({Kind, MasterPassword, WritePassword, ReadPassword},
          [&hasher](std::string_view part) { hasher.Update(part.data(), part.size()); });
    return hasher.Final();
}

void ZIBDISK::Save(const std::string& path) const {
    Write(path, {Kind, MasterPassword, WritePassword, ReadPassword}, true);
}

void ZIBDISK::SaveCopy(const std::string& path, int32_t kind, const std::string& password) const {
    if (kind != ReadOnlyCopy && kind != WritableCopy)
        throw DiskFileError("a distribution copy is read-only or writable");
    const bool readOnly = kind == ReadOnlyCopy;
    Write(path, {kind, "", readOnly ? "" : password, readOnly ? password : ""}, false);
}

// The side file, then the disk file (or, when there is nothing to hold, the disk file, then
// the removal of its side file). The side file names the disk file it was written for and
// the one it replaces, so that a crash between the two leaves the earlier disk file beside
// rows that still fit it: a file stored just before the crash keeps its hashes and times.
// The side file that the last Load or Save left is changed in place, in the rows that
// changed; a new one, or one that changed otherwise, is written whole.
// Both are made in memory under the disk lock; they are written, synced and put in place
// without it, so that the window, the jobs and the mount wait only for the records' reading.
void ZIBDISK::Write(const std::string& path, const Head& head, bool withRecoveryKey) const {
    // One save at a time: changes written in place go in the order they were made.
    std::lock_guard writing(writing_);
    const std::string sidePath = SideFilePath(path);
    WrittenFile before;
    std::shared_ptr<SideFileState> last;
    {
        std::lock_guard replacing(replacing_);
        if (const auto known = written_.find(path); known != written_.end()) before = known->second;
        // Gone until this save has written the side file: after a failure the next writes it
        // whole.
        if (const auto kept = sideStates_.find(sidePath); kept != sideStates_.end()) {
            last = std::move(kept->second);
            sideStates_.erase(kept);
        }
    }
    // A distribution copy's side file is its own, always written whole.
    if (last && (!withRecoveryKey || !SideFileHolds(sidePath, *last))) last.reset();
    // In the parts the writer hands over: one string would be copied as it grows.
    std::vector<std::string> image;
    std::optional<SideFileImage> side;
    {
        auto lock = Lock();
        image.push_back(Image(head, [&image](std::string_view part) { image.emplace_back(part); }));
        if (NeedsSideFile(*this, withRecoveryKey))
            side = MakeSideFile(*this, withRecoveryKey, std::move(last));
    }
    Sha256Hasher hash;
    for (const std::string& part : image) hash.Update(part.data(), part.size());
    const std::string generation = hash.Final();
    // The very bytes of the file there, as this disk last read or wrote it: not written again.
    const bool sameDiskFile = generation == before.Sha256 && !before.Identity.empty() &&
                              before.Identity == IdentityOf(path);
    std::optional<ReplacingFile> sideFile;
    if (side && side->InPlace()) {
        if (!sameDiskFile || !side->Unchanged())
            side->UpdateInPlace(sidePath, generation, before.Sha256);
    } else if (side) {
        sideFile.emplace(sidePath);
        side->WriteTo(sideFile->TemporaryPath(), generation, before.Sha256);
        sideFile->Sync();
    }
    std::optional<ReplacingFile> diskFile;
    if (!sameDiskFile) {
        diskFile.emplace(path);
        for (const std::string& part : image) diskFile->Write(part);
        diskFile->Sync();
    }
    image.clear();
    if (sideFile) {
        // A log left beside a side file by a change cut short belongs to that file alone: SQLite
        // would replay it into the new one.
        std::error_code ignored;
        std::filesystem::remove(sidePath + "-wal", ignored);
        std::filesystem::remove(sidePath + "-shm", ignored);
        sideFile->Commit();
    }
    if (diskFile) diskFile->Commit();
    std::lock_guard replacing(replacing_);
    written_[path] = {generation, IdentityOf(path)};
    if (side) {
        if (withRecoveryKey)
            if (std::shared_ptr<SideFileState> state = side->State(generation))
                sideStates_[sidePath] = std::move(state);
        return;
    }
    std::error_code ec;
    if (!std::filesystem::remove(sidePath, ec) && ec)
        throw DiskFileError("cannot remove the side file '" + sidePath + "': " + ec.message());
}

bool ZIBDISK::Load(const std::string& path, const GoOnWithoutSideFile& goOn) {
    ZIBDISK fresh;
    const std::string sidePath = SideFilePath(path);
    std::error_code ec;
    const bool side = std::filesystem::exists(sidePath, ec);
    // Hashed also without a side file: the next save's side file names it as the one it follows.
    DiskFileInput in(path, true);
    DiskFileReader(in, fresh).Read();
    const std::string generation = in.Sha256();
    std::string notice;
    std::string damage;
    bool unread = false;
    std::shared_ptr<SideFileState> state;
    try {
        if (side) {
            SideFileApplied applied = ApplySideFile(sidePath, generation, fresh);
            notice = std::move(applied.Changed);
            damage = std::move(applied.Damage);
            state = std::move(applied.State);
        }
    } catch (const std::exception& e) {
        damage = e.what();
        unread = true;
    }
    // A side file that cannot be read whole is never replaced by the next save unseen: it is
    // kept aside, and the disk goes on with what could be read.
    if (!damage.empty() && goOn && !goOn(damage)) return false;
    auto lock = Lock();
    RefuseWhileHeld();
    if (!damage.empty()) {
        std::string kept;
        try {
            kept = "kept as '" + KeepDamagedSideFile(sidePath) + "'";
        } catch (const SideFileError& e) {
            kept = e.what();
        }
        notice = "the side file '" + sidePath + "' is damaged (" + damage + "): " + kept +
                 (unread ? "; the disk opens without its hashes and sizes of 4 GiB and more"
                         : "; the disk opens with what could be read of it");
    }
    TakeContentOf(fresh);
    SideFileNotice = notice;
    Touch();
    std::lock_guard replacing(replacing_);
    written_[path] = {generation, IdentityOf(path)};
    if (state)
        sideStates_[sidePath] = std::move(state);
    else
        sideStates_.erase(sidePath);
    return true;
}

}  // namespace tessra
