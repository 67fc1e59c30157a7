#include "transfer/upload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "ftp/server_account.h"
#include "model/sha256.h"
#include "model/text.h"
#include "storage/piece_io.h"
#include "storage/piece_names.h"
#include "storage/pieces.h"
#include "storage/seal.h"
#include "storage/shards.h"
#include "transfer/local_path.h"
#include "transfer/transmit.h"

namespace tessra {
namespace {

namespace fs = std::filesystem;

// The first piece name of the attempts that is not taken.
std::string FreeName(const std::string& target, size_t position,
                     const std::function<bool(const std::string&)>& taken) {
    for (int attempt = 0;; ++attempt) {
        std::string name = PieceName(target, position, attempt);
        if (!taken(name)) return name;
    }
}

// Size and modification time of a readable local file; failed with the system's message.
Outcome OpenForReading(const std::string& path, LocalStamp& stamp) {
    const auto failed = [](std::string words) {
        return Outcome::Failed(Fault::LocalIo, Operation::LocalFile, std::move(words));
    };
    std::error_code ec;
    // A FIFO or a device would block the job.
    if (!fs::is_regular_file(path, ec)) return failed("일반 파일이 아닙니다 (" + path + ")");
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return failed(std::strerror(errno));
    const int64_t size = static_cast<int64_t>(in.tellg());
    // Through a link, the time of what it names.
    if (!StampOf(fs::canonical(path, ec).string(), stamp)) stamp.Time = 0;
    stamp.Size = size;
    return Outcome::Done();
}

bool IsFolder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !entry.is_symlink(ec);  // no walking into link loops
}

// Only regular files are read: a FIFO, a socket or a device would block the job.
bool IsFile(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec);
}

// The entries of a local folder in name order, read whole so that no iterator can throw
// mid-walk.
std::vector<fs::directory_entry> LocalEntries(const std::string& folder, std::error_code& ec) {
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

int64_t LocalTreeSize(const std::string& folder) {
    int64_t total = 0;
    std::error_code ec;
    for (const auto& entry : LocalEntries(folder, ec)) {
        if (IsFolder(entry))
            total += LocalTreeSize(entry.path().string());
        else if (IsFile(entry))
            total += static_cast<int64_t>(entry.file_size(ec));
    }
    return total;
}

const char* const kNoSealKey = "에러 - 봉인된 파일의 열쇠가 열리지 않았습니다";

std::string InUseStatus(const std::string& name) {
    return "에러 - 다른 작업이 쓰고 있는 파일입니다 (" + name + ")";
}

// How many of rest bytes each account takes: the accounts used (places in rooms), each as much
// as the others as far as its room allows, so that the accounts sent to at once finish
// together.
std::vector<int64_t> ShareOut(const std::vector<int64_t>& rooms, std::vector<size_t> used,
                              int64_t rest) {
    std::stable_sort(used.begin(), used.end(),
                     [&rooms](size_t a, size_t b) { return rooms[a] < rooms[b]; });
    std::vector<int64_t> shares(rooms.size(), 0);
    for (size_t i = 0; i < used.size(); ++i) {
        const int64_t others = static_cast<int64_t>(used.size() - i);
        shares[used[i]] = std::min(rooms[used[i]], others == 1 ? rest : rest / others);
        rest -= shares[used[i]];
    }
    return shares;
}

// A file of this size or more is worth a piece on each of several accounts.
constexpr int64_t kSpreadFrom = 4 << 20;
// An account's share of this size or more goes over kStreamsPerAccount connections, a piece
// each.
constexpr int64_t kStreamsFrom = 64 << 20;

// How much of rest bytes each account takes at first (Amounts). A file worth it spreads over up
// to lanes accounts of the most trusted level with room, which are equals (Equals); else, and
// where they have too little room together, it goes to the first accounts (in survey order)
// whose room covers it.
struct Shares {
    std::vector<int64_t> Amounts;
    bool Equals = false;
    std::vector<size_t> Streams{};  // connections each account sends its share over, for equals
};

Shares FirstShares(const std::vector<AccountRoom>& eligible, int64_t rest, size_t lanes) {
    std::vector<int64_t> rooms;
    for (const AccountRoom& account : eligible) rooms.push_back(account.Room);
    std::vector<size_t> used;
    int64_t covered = 0;
    if (rest >= kSpreadFrom) {
        for (size_t k = 0; k < rooms.size() && used.size() < lanes; ++k) {
            if (rooms[k] <= 0) continue;
            if (!used.empty() && eligible[k].Account.Trust != eligible[used[0]].Account.Trust)
                break;
            used.push_back(k);
            covered += rooms[k];
        }
        if (covered >= rest) {
            Shares shares{ShareOut(rooms, used, rest), true, std::vector<size_t>(rooms.size(), 1)};
            for (size_t k : used)
                if (lanes > 1 && shares.Amounts[k] >= kStreamsFrom &&
                    AllowsStreams(eligible[k].Account))
                    shares.Streams[k] = kStreamsPerAccount;
            return shares;
        }
    }
    used.clear();
    covered = 0;
    for (size_t k = 0; k < rooms.size() && covered < rest; ++k) {
        if (rooms[k] <= 0) continue;
        used.push_back(k);
        covered += rooms[k];
    }
    return {ShareOut(rooms, used, rest), false};
}

// The ranges of a file its lanes send at once, and the ranges no lane holds yet. Equals start
// on half their shares, so that all are measured while there is still much to share. A lane
// that sent its range whole shares the work anew: a range its lane cannot send by the time all
// could end together is cut, and the lane takes its own part of what no lane holds. Cuts fall
// on multiples of kGrain from the file's start. From the lanes' threads.
class Spread {
  public:
    using Clock = std::chrono::steady_clock;
    struct Stretch {
        Stretch(size_t account, size_t slot, int64_t begin, int64_t end, double laneSpeed)
            : Account(account), Slot(slot), Range(begin, end, true), LaneSpeed(laneSpeed) {}
        const size_t Account;  // its place in the survey
        const size_t Slot;     // its connection to the account
        MovableEnd Range;
        const Clock::time_point Start = Clock::now();
        const double LaneSpeed;  // of its lane's stretch before, until it has its own
        bool Left = false;       // its lane went on to another or stopped
    };
    // The smallest range worth a piece of its own, and the grain of every cut.
    static constexpr int64_t kGrain = 1 << 20;
    // A lane takes over no less than it sends in this time, which pays for the piece's start.
    static constexpr double kLeastSeconds = 0.5;
    static constexpr double kOutrun = 2;

    // The lanes' first ranges from offset, one for each connection of each account with a
    // share (its place in the survey); the shares cover the rest of the file.
    Spread(int64_t offset, const Shares& shares) {
        int64_t begin = offset;
        for (size_t k = 0; k < shares.Amounts.size(); ++k) {
            const size_t streams = shares.Streams.empty() ? 1 : shares.Streams[k];
            for (size_t s = 0; s < streams; ++s) {
                const int64_t share =
                    shares.Amounts[k] / static_cast<int64_t>(streams) +
                    (s + 1 == streams ? shares.Amounts[k] % static_cast<int64_t>(streams) : 0);
                if (share <= 0) continue;
                const int64_t end = shares.Equals ? AlignUp(begin + share / 2) : begin + share;
                stretches_.push_back(
                    std::make_unique<Stretch>(k, s, begin, std::min(end, begin + share), 0));
                if (end < begin + share) unheld_.emplace_back(end, begin + share);
                begin += share;
            }
        }
    }

    size_t Count() const {
        std::lock_guard lock(mutex_);
        return stretches_.size();
    }
    Stretch& At(size_t i) {
        std::lock_guard lock(mutex_);
        return *stretches_[i];
    }

    // The next stretch for the account of done, which was sent whole, at most room bytes; null
    // when there is nothing left worth it.
    Stretch* TakeOver(Stretch& done, int64_t room) {
        std::lock_guard lock(mutex_);
        done.Left = true;
        if (room < kGrain) return nullptr;
        // Sent whole, its bytes reached the server: its own speed is plain.
        const double own =
            static_cast<double>(done.Range.End() - done.Range.Begin()) /
            std::max(1e-3, std::chrono::duration<double>(Clock::now() - done.Start).count());
        const double together = TimeToEndTogether(own);
        // A new piece costs a few round trips and a new connection's slow start: a lane that
        // others outrun twice over leaves the rest to them, who send it sooner.
        for (const auto& stretch : stretches_)
            if (!stretch->Left && Speed(*stretch, own) > kOutrun * own) return nullptr;
        for (const auto& stretch : stretches_) {
            if (stretch->Left) continue;
            // What the system holds for the server goes first.
            const auto keep =
                static_cast<int64_t>(Speed(*stretch, own) * together) - stretch->Range.Queued();
            const int64_t end = stretch->Range.End();
            const int64_t cut = stretch->Range.Cut(keep, kGrain, kGrain);
            if (cut >= 0) unheld_.emplace_back(cut, end);
        }
        std::sort(unheld_.begin(), unheld_.end());
        if (unheld_.empty()) return nullptr;
        auto& [begin, end] = unheld_.front();
        const auto wanted = static_cast<int64_t>(own * std::max(together, kLeastSeconds));
        int64_t until = AlignUp(begin + std::max(wanted, kGrain));
        if (end - until < kGrain) until = end;  // no crumb left behind
        until = std::min(until, begin + room);
        stretches_.push_back(std::make_unique<Stretch>(done.Account, done.Slot, begin, until, own));
        if (until == end)
            unheld_.erase(unheld_.begin());
        else
            begin = until;
        return stretches_.back().get();
    }

    // The lane of stretch stopped at reached, short of its end or for good: the rest is for
    // the others.
    void Leave(Stretch& stretch, int64_t reached) {
        std::lock_guard lock(mutex_);
        stretch.Left = true;
        if (reached < stretch.Range.End()) unheld_.emplace_back(reached, stretch.Range.End());
    }

    // What no lane sent, in file order; once every lane left.
    std::vector<std::pair<int64_t, int64_t>> Unsent() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<int64_t, int64_t>> unsent = unheld_;
        std::sort(unsent.begin(), unsent.end());
        return unsent;
    }

  private:
    static int64_t AlignUp(int64_t position) { return (position + kGrain - 1) / kGrain * kGrain; }

    // Bytes a second the stretch's lane sends; until that is known, the lane's speed before,
    // else that of a lane just measured.
    static double Speed(const Stretch& stretch, double prior) {
        const double speed = stretch.Range.Speed();
        if (speed > 0) return speed;
        return stretch.LaneSpeed > 0 ? stretch.LaneSpeed : prior;
    }

    // Seconds from now in which the lanes, this one of speed own among them, could send all
    // that is left if they shared it by their speeds.
    double TimeToEndTogether(double own) const {
        double bytes = 0;
        double speeds = own;
        for (const auto& range : unheld_) bytes += static_cast<double>(range.second - range.first);
        for (const auto& stretch : stretches_) {
            if (stretch->Left) continue;
            bytes += static_cast<double>(stretch->Range.Left() + stretch->Range.Queued());
            speeds += Speed(*stretch, own);
        }
        return bytes / speeds;
    }

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Stretch>> stretches_;
    std::vector<std::pair<int64_t, int64_t>> unheld_;
};

}  // namespace

// What a file's pieces are made of, read from its local source: its plain bytes, or the sealed
// bytes made from them as they are read. The plain bytes read once in order from the start are
// hashed on the way, so that a sealed file sent on one lane needs no second read for its hash.
class StoredBytes {
  public:
    // seal: null for a file stored in the clear.
    StoredBytes(std::string localPath, std::shared_ptr<const FileSeal> seal)
        : localPath_(std::move(localPath)), seal_(std::move(seal)) {}

    bool Sealed() const { return seal_ != nullptr; }
    const std::shared_ptr<const FileSeal>& Seal() const { return seal_; }
    const std::string& LocalPath() const { return localPath_; }

    // The stored bytes from offset on, a stream of its own; throws when the source cannot be
    // read (a sealed one ending before its plain size too).
    FTPCONTROLER::UploadSource From(int64_t offset) const {
        auto file = std::make_shared<std::ifstream>(localPath_, std::ios::binary);
        if (!*file) throw std::runtime_error("Cannot read the local file " + localPath_);
        if (!seal_) {
            file->seekg(offset);
            return [this, file, at = offset](char* buffer, int64_t size) mutable -> int64_t {
                file->read(buffer, size);
                const int64_t got = file->gcount();
                Hashed(at, buffer, got);
                at += got;
                return got;
            };
        }
        // Each chunk's plain bytes are read from its start by the stream that seals it.
        const PlainSource plain = [this, file, crc = uint64_t{0}](int64_t at, char* buffer,
                                                                  int64_t size) mutable {
            file->clear();
            file->seekg(at);
            file->read(buffer, size);
            const int64_t got = file->gcount();
            Hashed(at, buffer, got);
            if (at % kSealChunk == 0) crc = 0;
            crc = Crc64(crc, buffer, got);
            if (got > 0 && ((at + got) % kSealChunk == 0 || at + got == seal_->PlainSize()))
                ChunkRead((at + got - 1) / kSealChunk, crc);
            return got;
        };
        auto reader = std::make_shared<SealingReader>(*seal_, plain, offset);
        // Whole buffers: a transfer takes a short read for the end.
        return [reader, seal = seal_](char* buffer, int64_t size) {
            int64_t got = 0;
            for (int64_t part; got < size && (part = reader->Read(buffer + got, size - got)) > 0;)
                got += part;
            return got;
        };
    }
    FTPCONTROLER::SourceFrom Source() const {
        return [this](int64_t offset) { return From(offset); };
    }

    // The CRC-64 of each sealed chunk's plain bytes, in order; empty unless every chunk was
    // read, and read alike by each stream that read it (one cut by a piece's end is read twice).
    std::vector<uint64_t> ChunkCrcs() const {
        std::lock_guard lock(mutex_);
        std::vector<uint64_t> crcs;
        if (crcsSpoilt_ || static_cast<int64_t>(chunkCrcs_.size()) != seal_->Chunks()) return crcs;
        for (const auto& [chunk, crc] : chunkCrcs_) crcs.push_back(crc);
        return crcs;
    }
    // The plain size of each sealed chunk, in order.
    std::vector<int64_t> ChunkSizes() const {
        std::vector<int64_t> sizes;
        for (int64_t chunk = 0; chunk < seal_->Chunks(); ++chunk)
            sizes.push_back(seal_->PlainLength(chunk));
        return sizes;
    }

    // The hash of the plain bytes, once each was read exactly once, in order; else empty.
    std::string PlainHash() {
        std::lock_guard lock(mutex_);
        const int64_t size = seal_ ? seal_->PlainSize() : -1;
        if (spoilt_ || (size >= 0 && reached_ != size)) return "";
        return hash_.Final();
    }

  private:
    void ChunkRead(int64_t chunk, uint64_t crc) const {
        std::lock_guard lock(mutex_);
        const auto [known, added] = chunkCrcs_.emplace(chunk, crc);
        if (!added && known->second != crc) crcsSpoilt_ = true;
    }
    void Hashed(int64_t at, const char* bytes, int64_t size) const {
        std::lock_guard lock(mutex_);
        if (at != reached_) spoilt_ = true;
        if (spoilt_ || size <= 0) return;
        hash_.Update(bytes, static_cast<size_t>(size));
        reached_ += size;
    }

    const std::string localPath_;
    const std::shared_ptr<const FileSeal> seal_;
    // What the streams read, from their threads.
    mutable std::mutex mutex_;
    mutable Sha256Hasher hash_;
    mutable int64_t reached_ = 0;
    mutable bool spoilt_ = false;
    mutable std::map<int64_t, uint64_t> chunkCrcs_;
    mutable bool crcsSpoilt_ = false;
};

namespace {

// The source read over the ranges of the file's pieces, each range checked against the hash
// its piece was sent with (a piece without one is taken as it stands).
struct SourceReading {
    bool Matches = false;
    std::string Sha256;  // of everything read, of the plain bytes
};

SourceReading ReadAgainstPieces(const ZIBDISK& disk, const UNITEFILE& file, StoredBytes& bytes) {
    std::vector<std::pair<int64_t, std::string>> pieces;  // size, hash
    {
        auto lock = disk.Lock();
        for (const auto& piece : file.Zibs) pieces.emplace_back(piece->Size, piece->Sha256());
    }
    try {
        const FTPCONTROLER::UploadSource in = bytes.From(0);
        Sha256Hasher range;
        std::vector<char> chunk(1 << 20);
        for (const auto& [size, sha256] : pieces) {
            for (int64_t left = size; left > 0;) {
                const int64_t got =
                    in(chunk.data(), std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
                if (got <= 0) return {};
                range.Update(chunk.data(), static_cast<size_t>(got));
                left -= got;
            }
            if (range.Final() != sha256 && !sha256.empty()) return {};
        }
    } catch (const std::exception&) {
        return {};
    }
    return {true, bytes.PlainHash()};
}

}  // namespace

// The hash of a file stored whole. A file of one piece in the clear has that piece's hash; the
// pieces of others went in parallel ranges, whose hashes cannot be joined, and those of a sealed
// file hold its sealed bytes: their source is read once more. A source that changed meanwhile
// gets none (empty), and so does a sealed file without seal.
std::string WholeFileHash(const ZIBDISK& disk, const UNITEFILE& file, const std::string& localPath,
                          std::shared_ptr<const FileSeal> seal) {
    {
        auto lock = disk.Lock();
        if (file.Sealed() && !seal) return "";
        if (!file.Sealed() && file.Zibs.size() == 1 && file.Zibs.front()->Size == file.Size)
            return file.Zibs.front()->Sha256();
    }
    StoredBytes bytes(localPath, file.Sealed() ? std::move(seal) : nullptr);
    return ReadAgainstPieces(disk, file, bytes).Sha256;
}

namespace {

// The source from begin as a lane sends it, with the CRC of what it gave in crc.
FTPCONTROLER::UploadSource ReadCounting(const FTPCONTROLER::SourceFrom& source, int64_t begin,
                                        uint64_t& crc) {
    FTPCONTROLER::UploadSource from = source(begin);
    crc = 0;
    return [from = std::move(from), &crc](char* buffer, int64_t size) -> int64_t {
        const int64_t got = from(buffer, size);
        crc = Crc64(crc, buffer, got);
        return got;
    };
}

// The source read once beside the lanes that send its ranges, so that its hash is known when
// they end rather than a read later. Each range's CRC is held against that of the bytes sent
// of it: a source that changed meanwhile gets no hash.
class SourceHashing {
  public:
    SourceHashing(const std::string& localPath, const std::vector<int64_t>& sizes)
        : thread_(
              [this, localPath, sizes](std::stop_token stop) { Read(localPath, sizes, stop); }) {}

    // The source's hash once read; empty when a range did not read as it was sent.
    std::string Matching(const std::vector<uint64_t>& sent) {
        thread_.join();
        return ranges_ == sent ? whole_ : "";
    }

  private:
    void Read(const std::string& localPath, const std::vector<int64_t>& sizes,
              const std::stop_token& stop) {
        std::ifstream in(localPath, std::ios::binary);
        Sha256Hasher whole;
        std::vector<char> chunk(1 << 20);
        for (const int64_t size : sizes) {
            uint64_t crc = 0;
            for (int64_t left = size; left > 0;) {
                in.read(chunk.data(), std::min<std::streamsize>(left, chunk.size()));
                const std::streamsize got = in.gcount();
                if (got <= 0 || stop.stop_requested()) return;
                whole.Update(chunk.data(), static_cast<size_t>(got));
                crc = Crc64(crc, chunk.data(), got);
                left -= got;
            }
            ranges_.push_back(crc);
        }
        whole_ = whole.Final();
    }

    std::string whole_;  // empty until read whole
    std::vector<uint64_t> ranges_;
    std::jthread thread_;  // asked to stop and joined first when the upload ends early
};

// The CRC-64 of each block of a file as its lanes read it to send, to hold against a hashing
// read of the whole. A block read out of order is spoilt; one read again from its start counts
// anew, as the bytes sent before were not kept.
class BlockCrcs {
  public:
    static constexpr int64_t kBlock = Spread::kGrain;

    explicit BlockCrcs(int64_t size)
        : size_(size), blocks_(static_cast<size_t>((size + kBlock - 1) / kBlock)) {}

    // The sizes of the blocks in file order.
    std::vector<int64_t> Sizes() const {
        std::vector<int64_t> sizes(blocks_.size(), kBlock);
        if (!sizes.empty()) sizes.back() = size_ - kBlock * static_cast<int64_t>(sizes.size() - 1);
        return sizes;
    }

    // From the lanes' threads.
    void Add(int64_t position, const char* bytes, int64_t size) {
        std::lock_guard lock(mutex_);
        while (size > 0) {
            Block& block = blocks_[static_cast<size_t>(position / kBlock)];
            const int64_t into = position % kBlock;
            const int64_t part = std::min(size, kBlock - into);
            if (into == 0) block = {};
            if (block.Read == into) {
                block.Crc = Crc64(block.Crc, bytes, part);
                block.Read += part;
            } else {
                block.Read = -1;
            }
            position += part;
            bytes += part;
            size -= part;
        }
    }

    // Each block's CRC; empty when any was not read whole, once each.
    std::vector<uint64_t> Crcs() const {
        std::lock_guard lock(mutex_);
        const std::vector<int64_t> sizes = Sizes();
        std::vector<uint64_t> crcs;
        for (size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].Read != sizes[i]) return {};
            crcs.push_back(blocks_[i].Crc);
        }
        return crcs;
    }

  private:
    struct Block {
        uint64_t Crc = 0;
        int64_t Read = 0;  // -1: spoilt
    };

    const int64_t size_;
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
};

std::string FolderPath(const ZIBDISK& disk, const DIRECTORY& folder) {
    auto lock = disk.Lock();
    return folder.Path + folder.Name;
}

}  // namespace

// Where the pieces a piece step sends are recorded as they go.
class PieceBook {
  public:
    virtual ~PieceBook() = default;
    // A new empty piece for the range from begin, before its bytes are sent.
    virtual ZIBFILE* Add(int32_t zibIndex, const std::string& name, int64_t begin) = 0;
    // The server kept bytes of the piece, whose hash is sha256.
    virtual void Stored(ZIBFILE* piece, int64_t bytes, const std::string& sha256) = 0;
    virtual void Remove(const ZIBFILE* piece) = 0;
};

// Where the pieces of one upload go in the file's piece list, and the one place that records
// them on the disk: the disk file joins pieces in list order, so a piece sent later for an
// earlier range is placed before the pieces of the later ranges. Every call runs under the
// disk lock.
class PieceRecords : public PieceBook {
  public:
    PieceRecords(ZIBDISK& disk, UNITEFILE* file) : disk_(disk), file_(file) {
        auto lock = disk_.Lock();
        before_ = file_->Zibs.size();
        begin_ = disk_.UploadedSize(file_);
    }

    ZIBFILE* Add(int32_t zibIndex, const std::string& name, int64_t begin) override {
        auto lock = disk_.Lock();
        size_t position = before_;
        auto next = starts_.lower_bound(begin);
        if (next != starts_.begin()) position = IndexOf(std::prev(next)->second) + 1;
        ZIBFILE* piece = disk_.NewZibFile(file_, zibIndex, name, 0);
        auto& zibs = file_->Zibs;
        std::rotate(zibs.begin() + static_cast<std::ptrdiff_t>(position), zibs.end() - 1,
                    zibs.end());
        starts_[begin] = piece;
        return piece;
    }

    void Stored(ZIBFILE* piece, int64_t bytes, const std::string& sha256) override {
        auto lock = disk_.Lock();
        disk_.SetPieceSize(file_, piece, bytes);
        piece->SetSha256(sha256);
    }

    void Remove(const ZIBFILE* piece) override {
        auto lock = disk_.Lock();
        std::erase_if(starts_, [piece](const auto& entry) { return entry.second == piece; });
        disk_.DetachZibFile(file_, piece);
    }

    // Every piece this upload added.
    std::vector<const ZIBFILE*> Added() const {
        auto lock = disk_.Lock();
        std::vector<const ZIBFILE*> added;
        for (const auto& entry : starts_) added.push_back(entry.second);
        return added;
    }

    // The pieces after the first gap: the list cannot say where they belong.
    std::vector<const ZIBFILE*> AfterGap() const {
        auto lock = disk_.Lock();
        std::vector<const ZIBFILE*> stray;
        int64_t reached = begin_;
        for (const auto& [begin, piece] : starts_) {
            if (begin == reached && stray.empty())
                reached += piece->Size;
            else
                stray.push_back(piece);
        }
        return stray;
    }

  private:
    size_t IndexOf(const ZIBFILE* piece) const {
        for (size_t i = 0; i < file_->Zibs.size(); ++i)
            if (file_->Zibs[i].get() == piece) return i;
        return file_->Zibs.size();
    }

    ZIBDISK& disk_;
    UNITEFILE* file_;
    size_t before_;  // pieces of an earlier run
    int64_t begin_;  // the bytes they hold
    std::map<int64_t, ZIBFILE*> starts_;
};

// The parity pieces of one parity shard as they are sent: recorded on the file only once
// every shard of it is stored.
class ParityRecords : public PieceBook {
  public:
    explicit ParityRecords(int32_t shard) : shard_(shard) {}

    ZIBFILE* Add(int32_t zibIndex, const std::string& name, int64_t) override {
        std::lock_guard lock(mutex_);
        pieces_.push_back(std::make_unique<ZIBFILE>());
        pieces_.back()->ZibIndex = zibIndex;
        pieces_.back()->SetName(name);
        return pieces_.back().get();
    }
    void Stored(ZIBFILE* piece, int64_t bytes, const std::string& sha256) override {
        std::lock_guard lock(mutex_);
        piece->Size = bytes;
        piece->SetSha256(sha256);
    }
    void Remove(const ZIBFILE* piece) override {
        std::lock_guard lock(mutex_);
        std::erase_if(pieces_, [piece](const auto& p) { return p.get() == piece; });
    }

    std::vector<ParityPiece> Pieces() const {
        std::lock_guard lock(mutex_);
        std::vector<ParityPiece> pieces;
        for (const auto& p : pieces_)
            pieces.push_back({p->ZibIndex, p->Name(), p->Size, shard_, p->Sha256()});
        return pieces;
    }

  private:
    int32_t shard_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ZIBFILE>> pieces_;
};

// Reserved bytes of the disk, released exactly once whatever way the upload ends.
class Reservation {
  public:
    Reservation(UploadRun& run, int64_t bytes) : run_(run), bytes_(bytes) {}
    ~Reservation() { run_.Reserve(-bytes_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    UploadRun& run_;
    int64_t bytes_;
};

// The bytes of a placement's parity shards.
static int64_t ParityBytes(const Placement& placement) {
    if (placement.Accounts.empty()) return 0;
    return (static_cast<int64_t>(placement.Accounts.size()) - placement.Layout.DataShards) *
           placement.Layout.ShardSize;
}

// The piece result of a step that stopped the file (its Flow is always Stop).
SentPiece Stopped(Flow) {
    return {PieceResult::Stop};
}

// The server was silent for the whole time-out, or the job's connections used it up.
static bool Unanswered(const FTPCONTROLER& ftp) {
    return ftp.Last().Kind == Fault::TimedOut || ftp.TimeLeft() <= std::chrono::milliseconds(0);
}

// What the files of one job share.
struct UploadRun::Shared {
    // The accounts and room the survey found; Room shrinks as the job stores pieces.
    tessra::Survey Survey;
    mutable std::mutex RoomMutex;  // guards the accounts' Room, Held and Closed; a leaf lock
    // By place in the survey: the account takes no more in this job (full or left out).
    std::vector<char> Closed;
    // By place in the survey: the bytes of the files on their way there, the pieces it is sent
    // now, and the bytes a second it took of this job's pieces (0 until one went).
    std::vector<int64_t> Queued;
    std::vector<int32_t> Sending;
    std::vector<double> Rate;
    size_t LeftOut = 0;  // of them, how many were left out
    int64_t OthersSentAtSurvey = 0;
    int64_t Reserved = 0;      // this job's part of the disk's ReservedSize; under the survey lock
    std::mutex ListingsMutex;  // guards the two maps against the lanes; a leaf lock
    std::map<const ZIB*, RootNames> Listings;
    // Held while an account is listed, so that the files and lanes that need it wait for the
    // one listing.
    std::map<const ZIB*, std::shared_ptr<std::mutex>> Listing;
    bool Walking = false;  // a folder upload
    bool Sealing = false;  // new files are sealed, under Key
    std::shared_ptr<const SecretBytes> Key;
};

// Lets the files of a folder that move at once make their records in the order of the walk:
// file i waits until every earlier one made its record or was passed over, which each does
// before it sends anything.
class UploadRun::RecordTurn {
  public:
    class Order {
      public:
        void Wait(size_t index) {
            std::unique_lock lock(mutex_);
            turned_.wait(lock, [&] { return next_ == index; });
        }
        void Pass() {
            std::lock_guard lock(mutex_);
            ++next_;
            turned_.notify_all();
        }

      private:
        std::mutex mutex_;
        std::condition_variable turned_;
        size_t next_ = 0;
    };

    RecordTurn(Order& order, size_t index) : order_(order) { order_.Wait(index); }
    ~RecordTurn() { Pass(); }
    RecordTurn(const RecordTurn&) = delete;
    RecordTurn& operator=(const RecordTurn&) = delete;
    void Pass() {
        if (!passed_) order_.Pass();
        passed_ = true;
    }

  private:
    Order& order_;
    bool passed_ = false;
};

UploadRun::UploadRun(JobContext& job)
    : job_(job), own_(std::make_unique<Shared>()), shared_(*own_) {}

UploadRun::UploadRun(JobContext& job, Shared& shared) : job_(job), shared_(shared) {}

UploadRun::~UploadRun() = default;

struct UploadRun::Target {
    UNITEFILE* File;
    std::string Name;
    std::string LocalPath;
    std::string PieceBase;
    PieceBook& Pieces;
    // Where a piece's bytes from begin come from, when the connection is not to read them from
    // LocalPath itself.
    std::function<FTPCONTROLER::UploadSource(int64_t begin)> Read = nullptr;
    // Told of what the connection reads from LocalPath.
    FTPCONTROLER::ReadWatch Watch = nullptr;
    // The bytes sent in place of LocalPath's own (a sealed file's).
    FTPCONTROLER::SourceFrom From = nullptr;
};

Flow UploadRun::Survey() {
    job_.Control.SetStatus("계정추출중");
    if (job_.Disk.ServerCount() == 0) return job_.Fail("에러 - 등록된계정가없음");
    {
        auto lock = job_.Disk.Lock();
        shared_.Sealing = job_.Disk.Sealed;
    }
    // A sealed disk takes no file in the clear.
    shared_.Key = job_.Manager.SealKey();
    if (shared_.Sealing && !shared_.Key) return job_.Fail(kNoSealKey);
    // One upload at a time measures the accounts, so that it sees what the others reserved.
    auto surveying = job_.Manager.SurveyLock();
    shared_.Survey = SurveyAccounts(job_.Disk, job_.Connections, job_.Holds);
    // A cancel stops the survey's listings: the accounts it left out were not found wanting.
    if (job_.Cancelled()) return job_.Control.StopCancelled();
    shared_.Closed.assign(shared_.Survey.Eligible.size(), false);
    shared_.Queued.assign(shared_.Survey.Eligible.size(), 0);
    shared_.Sending.assign(shared_.Survey.Eligible.size(), 0);
    shared_.Rate.assign(shared_.Survey.Eligible.size(), 0);
    // What the others had sent was counted as used on the servers, yet is reserved too.
    shared_.OthersSentAtSurvey += job_.Manager.SentByOthers(job_.Progress);
    return Flow::Continue;
}

// The one survey of the job, less what the job has stored since, less what the other uploads
// reserve now.
int64_t UploadRun::RoomNow() const {
    auto lock = job_.Manager.SurveyLock();
    return RoomNowLocked();
}

int64_t UploadRun::RoomNowLocked() const {
    int64_t room = shared_.OthersSentAtSurvey - (job_.Disk.ReservedSize - shared_.Reserved);
    for (const AccountRoom& account : EligibleNow()) room += std::max<int64_t>(account.Room, 0);
    return room;
}

bool UploadRun::ReserveIfRoom(int64_t bytes) {
    auto lock = job_.Manager.SurveyLock();
    if (bytes > RoomNowLocked()) return false;
    job_.Disk.ReservedSize += bytes;
    shared_.Reserved += bytes;
    return true;
}

void UploadRun::Reserve(int64_t bytes) {
    auto lock = job_.Manager.SurveyLock();
    job_.Disk.ReservedSize += bytes;
    shared_.Reserved += bytes;
}

std::vector<AccountRoom> UploadRun::EligibleNow() const {
    std::lock_guard lock(shared_.RoomMutex);
    return shared_.Survey.Eligible;
}

int64_t UploadRun::ClaimRoom(size_t k, int64_t bytes) {
    std::lock_guard lock(shared_.RoomMutex);
    if (shared_.Closed[k]) return 0;
    int64_t& room = shared_.Survey.Eligible[k].Room;
    const int64_t claimed = std::clamp<int64_t>(bytes, 0, std::max<int64_t>(room, 0));
    room -= claimed;
    return claimed;
}

void UploadRun::ReturnRoom(size_t k, int64_t bytes) {
    std::lock_guard lock(shared_.RoomMutex);
    if (!shared_.Closed[k]) shared_.Survey.Eligible[k].Room += bytes;
}

// Bytes go to the most trusted level with room left, as in FirstShares; among its accounts
// that hold them whole, to the one that would be done first. An account not measured yet
// counts as fast as the fastest one that is, so that each soon is.
std::optional<size_t> UploadRun::QueueOnSoonest(int64_t bytes) {
    std::lock_guard lock(shared_.RoomMutex);
    const std::vector<AccountRoom>& eligible = shared_.Survey.Eligible;
    double fastest = 1;
    for (const double rate : shared_.Rate) fastest = std::max(fastest, rate);
    std::optional<size_t> soonest;
    std::optional<int32_t> level;
    double best = 0;
    for (size_t k = 0; k < eligible.size(); ++k) {
        if (shared_.Closed[k] || eligible[k].Room <= 0) continue;
        if (!level) level = eligible[k].Account.Trust;
        if (eligible[k].Account.Trust != *level) break;
        // Files queued there and not sending yet have not claimed their room.
        if (eligible[k].Room < shared_.Queued[k] + bytes) continue;
        const double rate = shared_.Rate[k] > 0 ? shared_.Rate[k] : fastest;
        const double done = static_cast<double>(shared_.Queued[k] + bytes) / rate;
        if (!soonest || done < best) {
            soonest = k;
            best = done;
        }
    }
    if (soonest) shared_.Queued[*soonest] += bytes;
    return soonest;
}

void UploadRun::Unqueue(size_t k, int64_t bytes) {
    std::lock_guard lock(shared_.RoomMutex);
    shared_.Queued[k] -= bytes;
}

// The pieces sent beside it went meanwhile too: the account took about as much of each.
void UploadRun::Measured(size_t k, int32_t together, int64_t kept,
                         std::chrono::steady_clock::duration took) {
    std::lock_guard lock(shared_.RoomMutex);
    --shared_.Sending[k];
    if (kept <= 0) return;
    const double seconds = std::max(1e-3, std::chrono::duration<double>(took).count());
    const double rate = static_cast<double>(kept) * together / seconds;
    double& known = shared_.Rate[k];
    known = known > 0 ? (known + rate) / 2 : rate;
}

size_t UploadRun::LeftOutCount() const {
    std::lock_guard lock(shared_.RoomMutex);
    return shared_.LeftOut;
}

void UploadRun::Close(size_t k) {
    std::lock_guard lock(shared_.RoomMutex);
    shared_.Closed[k] = true;
    shared_.Survey.Eligible[k].Room = 0;
}

// What it held at the survey and what this job stored there since; what other jobs stored
// meanwhile is not counted, which only makes its room look smaller.
void UploadRun::Full(size_t k) {
    Close(k);
    int64_t held;
    {
        std::lock_guard lock(shared_.RoomMutex);
        held = shared_.Survey.Eligible[k].Held;
    }
    auto lock = job_.Disk.Lock();
    const AccountRoom& account = shared_.Survey.Eligible[k];
    ZIB* zib = job_.Disk.GetZib(job_.Disk.IndexOfZib(account.Zib));
    if (!zib) return;
    // What the last listing found is no longer so: the next job lists the folder again.
    zib->Surveyed = {};
    if (held > 0) zib->HeldWhenFull = held;
    job_.Disk.Touch();
}

void UploadRun::LeaveOut(size_t k) {
    Close(k);
    {
        std::lock_guard lock(shared_.RoomMutex);
        ++shared_.LeftOut;
    }
    const ZIB& account = shared_.Survey.Eligible[k].Account;
    // Its silence spent the time-out that the job's connections share: the others get theirs.
    if (const auto& budget = job_.Connection(account).Budget) budget->Succeeded();
    job_.Control.Notice(account.Host + "-" + account.User + ": 응답 없음");
}

void UploadRun::File(const FileUpload& request) {
    job_.Row.SetCaption(request.LocalPath);
    if (!request.Folder) return void(job_.Fail("에러 - 올릴 폴더가 없습니다"));
    if (Survey() == Flow::Stop) return;
    job_.Row.SetColumn(TransferRow::Destination,
                       FolderPath(job_.Disk, *request.Folder) + "\\" +
                           fs::path(request.LocalPath).filename().string());
    job_.Control.SetStatus("파일업로드시작");
    job_.Row.SetImage(ImageFileUpload);
    LocalStamp stamp;
    if (const Outcome opened = OpenForReading(request.LocalPath, stamp); !opened.Ok())
        return void(job_.Fail(opened));
    job_.Progress.SetJobSize(stamp.Size);
    Store({request.LocalPath, stamp.Size, stamp.Time, request.Folder, request.DiskName},
          request.Replace ? Existing::Replace : Existing::Continue);
}

void UploadRun::Folder(const FolderUpload& request) {
    const fs::path local = fs::path(request.LocalFolder).lexically_normal();
    const std::string name = (local.has_filename() ? local : local.parent_path()).filename();
    job_.Row.SetCaption(JoinLocal(request.LocalFolder, ""));
    if (!request.Folder || name.empty()) return void(job_.Fail("에러 - 올릴 폴더가 없습니다"));
    if (Survey() == Flow::Stop) return;
    job_.Row.SetColumn(TransferRow::Destination, FolderPath(job_.Disk, *request.Folder));
    job_.Control.SetStatus("디렉토리업로드시작");
    job_.Row.SetImage(ImageFolderUpload);
    DIRECTORY* folder;
    {
        auto lock = job_.Disk.Lock();
        folder = job_.Disk.FindDirectory(name, request.Folder);
        if (!folder) folder = job_.Disk.NewDirectory(name, request.Folder);
        job_.Holds.Add(folder);
    }
    job_.Progress.SetJobSize(LocalTreeSize(request.LocalFolder));
    RecordHolds folders(job_.Disk);
    std::vector<QueuedFile> files;
    if (Walk(request.LocalFolder, folder, folders, files) == Flow::Stop && job_.Cancelled()) return;
    StoreAll(files);
}

void UploadRun::Files(const FilesUpload& request) {
    const std::string localFolder = fs::path(request.Files.front().LocalPath).parent_path();
    job_.Row.SetCaption(JoinLocal(localFolder, ""));
    if (Survey() == Flow::Stop) return;
    job_.Row.SetColumn(TransferRow::Destination,
                       FolderPath(job_.Disk, *request.Files.front().Folder));
    job_.Control.SetStatus("파일업로드시작");
    job_.Row.SetImage(ImageFileUpload);
    std::vector<QueuedFile> files;
    int64_t total = 0;
    for (const FileUpload& file : request.Files) {
        std::error_code ec;
        const auto size = fs::file_size(file.LocalPath, ec);
        if (!ec) total += static_cast<int64_t>(size);
        files.push_back({file.LocalPath, file.Folder, file.DiskName,
                         file.Replace ? Existing::Replace : Existing::Continue});
    }
    job_.Progress.SetJobSize(total);
    StoreAll(files);
}

void UploadRun::StoreAll(const std::vector<QueuedFile>& files) {
    shared_.Walking = true;
    RecordTurn::Order order;
    std::vector<std::string> paths;
    for (const QueuedFile& file : files) paths.push_back(file.LocalPath);
    RunFiles(job_, paths, true, [&](size_t i, JobContext& own) {
        RecordTurn turn(order, i);
        UploadRun(own, shared_).StoreQueued(files[i], turn);
        return Flow::Continue;
    });
}

// A local folder that cannot be listed fails the job, and the walk goes on with the others.
Flow UploadRun::Walk(const std::string& localFolder, DIRECTORY* diskFolder, RecordHolds& holds,
                     std::vector<QueuedFile>& files) {
    std::error_code ec;
    const std::vector<fs::directory_entry> entries = LocalEntries(localFolder, ec);
    if (ec) return job_.Fail("에러 - " + localFolder + ": " + ec.message());
    for (const auto& entry : entries) {
        if (IsFolder(entry)) {
            const std::string name = entry.path().filename().string();
            DIRECTORY* sub;
            {
                auto lock = job_.Disk.Lock();
                sub = job_.Disk.FindDirectory(name, diskFolder);
                if (!sub) sub = job_.Disk.NewDirectory(name, diskFolder);
                holds.Add(sub);
            }
            Walk(entry.path().string(), sub, holds, files);
        } else if (IsFile(entry)) {
            // A file of the same name is replaced once this one is whole.
            files.push_back({entry.path().string(), diskFolder, entry.path().filename().string(),
                             Existing::Replace});
        }
        if (job_.Cancelled()) return job_.Control.StopCancelled();
    }
    return Flow::Continue;
}

// A file that fails fails the job, and the others go on.
void UploadRun::StoreQueued(const QueuedFile& file, RecordTurn& turn) {
    LocalStamp stamp;
    if (const Outcome opened = OpenForReading(file.LocalPath, stamp); !opened.Ok())
        return void(job_.Fail(opened));
    Store({file.LocalPath, stamp.Size, stamp.Time, file.Folder, file.Name}, file.IfExisting, &turn);
    job_.Progress.FinishFile(stamp.Size);
}

std::string UploadRun::Naming(const std::string& name) const {
    return shared_.Walking ? " (" + name + ")" : "";
}

void UploadRun::Store(const Source& source, Existing existing, RecordTurn* turn) {
    RecordHolds holding(job_.Disk);
    UNITEFILE* current;
    bool inUse;
    {
        auto lock = job_.Disk.Lock();
        current = job_.Disk.FindUniteFile(source.Name, source.Folder);
        inUse = current && job_.Disk.IsHeld(current);
        if (current && !inUse) holding.Add(current);
    }
    if (inUse) return void(job_.Fail(InUseStatus(source.Name)));
    if (!current) return StoreNew(source, turn);
    if (turn) turn->Pass();
    if (existing == Existing::Continue) return Continue(source, current);
    Replace(source, current, holding);
}

// Registered before its pieces go, so that what is stored lasts as it is stored; a file none
// of whose bytes were stored is not registered (it would block the next put of its name).
void UploadRun::StoreNew(const Source& source, RecordTurn* turn) {
    RecordHolds sending(job_.Disk);
    UNITEFILE* file;
    {
        auto lock = job_.Disk.Lock();
        file =
            job_.Disk.NewUniteFile(source.Name, source.LocalPath, source.Size, "", source.Folder);
        if (file) {
            file->SourceTime = source.Time;
            SealIfSealing(file);
            sending.Add(file);
        }
    }
    if (turn) turn->Pass();
    if (!file)  // a folder upload put it there meanwhile
        return void(job_.Fail("에러 - 이미 있는 이름입니다 (" + source.Name + ")"));
    SendWhole(source, file, file->StoredSize(), source.Name);
    {
        auto lock = job_.Disk.Lock();
        sending.ReleaseAll();
        if (source.Size > 0 && job_.Disk.UploadedSize(file) == 0) job_.Disk.DetachUniteFile(file);
    }
    if (job_.Manager.Keeper) job_.Manager.Keeper->FileStored();
}

// A re-upload: only the unchanged source may continue the pieces already stored.
void UploadRun::Continue(const Source& source, UNITEFILE* file) {
    int64_t recorded;
    int64_t stored;
    TDateTime made;
    std::string pieceBase;
    {
        auto lock = job_.Disk.Lock();
        recorded = file->Size;
        stored = file->StoredSize();
        made = file->MakeDate;
        pieceBase = fs::path(file->SourceFile).filename().string();
    }
    if (const std::string change = SourceChange(recorded, made, source.LocalPath); !change.empty())
        return void(job_.Fail(change));
    std::optional<StoredBytes> bytes = BytesOf(file, source.LocalPath);
    if (!bytes) return;
    // The bytes already stored must be the source's own: else the file would join two versions.
    if (!ReadAgainstPieces(job_.Disk, *file, *bytes).Matches)
        return void(job_.Fail("에러 - 원본파일이 바뀌었습니다 (이미 올린 부분의 내용이 다릅니다)"));
    {
        auto lock = job_.Disk.Lock();
        file->SourceTime = source.Time;
    }
    SendWhole(source, file, stored - job_.Disk.UploadedSize(file), pieceBase);
    if (job_.Manager.Keeper) job_.Manager.Keeper->FileStored();
}

// The successor is stored as a record of its own outside the disk; only when it is whole does
// it take the old file's place, and only then do the old pieces go. Otherwise its pieces go
// and the old file stays exactly as it was.
void UploadRun::Replace(const Source& source, UNITEFILE* current, RecordHolds& holding) {
    std::unique_ptr<UNITEFILE> record =
        job_.Disk.MakeUniteFile(source.Name, source.LocalPath, source.Size, "", source.Folder);
    record->SourceTime = source.Time;
    SealIfSealing(record.get());
    const bool whole =
        SendWhole(source, record.get(), record->StoredSize(), source.Name) == FileSent::Whole;
    bool replaced = false;
    if (whole) {
        auto lock = job_.Disk.Lock();
        holding.ReleaseAll();
        replaced = job_.Disk.ReplaceUniteFile(current, record);
    }
    if (whole && !replaced) job_.Fail(InUseStatus(source.Name));
    // record is now the replaced file, or the successor that could not replace it, which no
    // lasting record names.
    const std::vector<PieceCopy> pieces = CopyStoredPieces(job_.Disk, *record);
    // A write that failed leaves the old pieces to the cleaner: the disk file may name them.
    if (replaced && job_.Manager.Keeper && !job_.Manager.Keeper->FileReplaced()) return;
    DeletePieces(pieces);
}

// Over the job's own connections: a server may allow no log-in beyond those.
void UploadRun::DeletePieces(const std::vector<PieceCopy>& pieces) {
    const std::vector<PieceCopy> left =
        DeleteRemotePieces(pieces, job_.Connections, job_.Worker ? job_.Worker->Slot : 0);
    for (const PieceCopy& piece : left)
        job_.Control.Notice(piece.Account.Host + "-" + piece.Account.User + ": " + piece.Name +
                            " 지우지 못함");
}

std::optional<StoredBytes> UploadRun::BytesOf(const UNITEFILE* file, const std::string& localPath) {
    std::string sealId;
    int64_t size;
    {
        auto lock = job_.Disk.Lock();
        sealId = file->SealId();
        size = file->Size;
    }
    if (sealId.empty()) return std::optional<StoredBytes>(std::in_place, localPath, nullptr);
    // A file sealed before, continued on a disk that no longer seals, still needs the key.
    const std::shared_ptr<const SecretBytes> key =
        shared_.Key ? shared_.Key : job_.Manager.SealKey();
    if (!key) {
        job_.Fail(kNoSealKey);
        return std::nullopt;
    }
    return std::optional<StoredBytes>(std::in_place, localPath,
                                      std::make_shared<const FileSeal>(*key, sealId, size));
}

void UploadRun::SealIfSealing(UNITEFILE* file) const {
    if (!shared_.Sealing) return;
    auto lock = job_.Disk.Lock();
    file->SetSealId(NewSealId());
    job_.Disk.Touch();
}

// Sends what the file lacks (needed bytes); the job fails naming the file when it is not
// stored whole.
FileSent UploadRun::SendWhole(const Source& source, UNITEFILE* file, int64_t needed,
                              const std::string& plainBase) {
    std::optional<StoredBytes> bytes = BytesOf(file, source.LocalPath);
    if (!bytes) return FileSent::Short;
    int64_t size;
    std::string pieceBase;
    {
        auto lock = job_.Disk.Lock();
        size = file->StoredSize();
        pieceBase = file->Sealed() ? SealedPieceBase(file->SealId()) : plainBase;
    }
    // A re-upload goes on as the file began; parity is made over a whole file only, and where
    // the room left is too little for it, the file goes without (verify tells).
    Placement placement = needed == size ? ParityPlacement(size) : Placement{};
    const int64_t parityBytes = ParityBytes(placement);
    if (!placement.Accounts.empty() && ReserveIfRoom(needed + parityBytes)) {
        needed += parityBytes;
    } else if (placement = {}; !ReserveIfRoom(needed)) {
        const tessra::Survey& survey = shared_.Survey;
        const bool unreached = survey.Eligible.empty() && !survey.FirstFailure.empty();
        job_.Fail(Outcome::Failed(unreached ? Fault::Unreachable : Fault::NoRoom, Operation::Upload,
                                  unreached ? survey.FirstFailure : ""),
                  (unreached ? "에러 - " + survey.FirstFailure : "에러 - 공간부족") +
                      Naming(source.Name));
        return FileSent::Short;
    }
    const Reservation reserved(*this, needed);
    if (job_.Cancelled()) return FileSent::Stopped;
    size_t leftOut = LeftOutCount();
    FileSent sent = placement.Accounts.empty() ? SendFile(file, *bytes, source.LocalPath, pieceBase)
                                               : SendWithParity(file, *bytes, pieceBase, placement);
    // An account left out meanwhile took a shard with it, and the file's other shards went
    // too: the shards are placed again on the accounts left, or the file goes without parity
    // where they are too few for it.
    std::list<Reservation> more;
    int64_t reservedParity = parityBytes;
    while (sent == FileSent::Short && !placement.Accounts.empty() && LeftOutCount() > leftOut) {
        leftOut = LeftOutCount();
        placement = ParityPlacement(size);
        if (const int64_t extra = ParityBytes(placement) - reservedParity; extra > 0) {
            if (ReserveIfRoom(extra)) {
                more.emplace_back(*this, extra);
                reservedParity += extra;
            } else {
                placement = {};
            }
        }
        sent = placement.Accounts.empty() ? SendFile(file, *bytes, source.LocalPath, pieceBase)
                                          : SendWithParity(file, *bytes, pieceBase, placement);
    }
    if (sent == FileSent::Short) {
        TDateTime made;
        {
            auto lock = job_.Disk.Lock();
            made = file->MakeDate;
        }
        const std::string change = SourceChange(source.Size, made, source.LocalPath);
        // Accounts left out are named after the job's last status.
        const char* why = LeftOutCount() > 0 ? "에러 - 네트워크연결실패" : "에러 - 서버정보오류";
        job_.Fail(change.empty() ? why + Naming(source.Name) : change);
    }
    return sent;
}

// The accounts take consecutive ranges of the rest of the file, each at most its room, and
// send them at once (FirstShares), sharing what is left by their speeds (Spread); what they
// leave (a server that kept less) is then sent piece after piece on whatever room is left.
FileSent UploadRun::SendFile(UNITEFILE* file, StoredBytes& bytes, const std::string& localPath,
                             const std::string& pieceBase) {
    int64_t size;
    std::string name;
    {
        auto lock = job_.Disk.Lock();
        size = file->StoredSize();
        name = file->Name;
    }
    PieceRecords pieces(job_.Disk, file);
    Target target{file, name, localPath, pieceBase, pieces};
    if (bytes.Sealed()) target.From = bytes.Source();
    int64_t offset = job_.Disk.UploadedSize(file);
    job_.Progress.SetBase(offset);
    // A file moving beside others has one lane: it stays on the first accounts.
    const size_t lanes =
        job_.Worker ? 1 : static_cast<size_t>(std::max(1, job_.Manager.ParallelPieces.load()));
    Spread spread(offset, FirstShares(EligibleNow(), size - offset, lanes));
    const bool spreads = spread.Count() > 1 && lanes > 1;
    // Its pieces' hashes cannot be joined into the file's: the file is read once more for
    // it beside the lanes, held against what they read.
    std::optional<BlockCrcs> sentBlocks;
    std::optional<SourceHashing> hashing;
    // A sealed file's lanes send sealed bytes: its plain chunks are held against the read.
    if (spreads && offset == 0 && bytes.Sealed()) {
        hashing.emplace(localPath, bytes.ChunkSizes());
    } else if (spreads && offset == 0) {
        sentBlocks.emplace(size);
        hashing.emplace(localPath, sentBlocks->Sizes());
        target.Watch = [&sentBlocks](int64_t position, const char* bytes, int64_t size) {
            sentBlocks->Add(position, bytes, size);
        };
    }
    std::vector<std::pair<int64_t, int64_t>> left;
    job_.Disk.MarkUploading(file, true);
    job_.Progress.SetSending(true);
    Flow next = Flow::Continue;
    if (spreads) {
        const auto send = [&](size_t i, Lane& lane) {
            for (Spread::Stretch* stretch = &spread.At(i); stretch;) {
                const SpanEnd end = SendSpan(target, stretch->Range, stretch->Account,
                                             stretch->Account, lane, stretch->Slot);
                const int64_t room = EligibleNow()[stretch->Account].Room;
                if (end.Next == Flow::Stop || end.Reached < stretch->Range.End()) {
                    spread.Leave(*stretch, end.Reached);
                    break;
                }
                stretch = spread.TakeOver(*stretch, room);
            }
        };
        next = RunLanes(job_, spread.Count(), send, kStreamsPerAccount);
        left = spread.Unsent();
        offset = job_.Disk.UploadedSize(file);
        job_.Progress.SetBase(offset);
    } else if (offset < size) {
        left.emplace_back(offset, size);
    }
    // A span that falls short (every account full) leaves a gap the later ones cannot close.
    bool fellShort = false;
    for (size_t i = 0; next == Flow::Continue && !fellShort && i < left.size(); ++i) {
        next = RunLanes(job_, 1, [&](size_t, Lane& lane) {
            SpanEnd end{Flow::Continue, left[i].first};
            // A file on one lane goes whole to the account that would be done with it first, so
            // that the files of a folder moving at once spread over the accounts; what it does
            // not take goes on as below.
            const int64_t bytes = left[i].second - left[i].first;
            if (const std::optional<size_t> k = spreads ? std::nullopt : QueueOnSoonest(bytes)) {
                MovableEnd range(left[i].first, left[i].second);
                end = SendSpan(target, range, *k, *k, lane, OwnSlot());
                Unqueue(*k, bytes);
            }
            if (end.Next == Flow::Continue && end.Reached < left[i].second) {
                MovableEnd range(end.Reached, left[i].second);
                end =
                    SendSpan(target, range, 0, shared_.Survey.Eligible.size() - 1, lane, OwnSlot());
            }
            fellShort = end.Reached < left[i].second;
        });
        offset = job_.Disk.UploadedSize(file);
        job_.Progress.SetBase(offset);
    }
    job_.Progress.SetSending(false);
    job_.Disk.MarkUploading(file, false);
    for (const ZIBFILE* piece : pieces.AfterGap())
        DeletePieces({DetachPiece(job_.Disk, file, piece)});
    if (next == Flow::Stop) return FileSent::Stopped;
    if (job_.Disk.UploadedSize(file) != size) return FileSent::Short;
    std::string sha256 = bytes.Sealed() ? bytes.PlainHash() : "";
    if (const std::vector<uint64_t> sent = sentBlocks ? sentBlocks->Crcs()
                                           : hashing  ? bytes.ChunkCrcs()
                                                      : std::vector<uint64_t>();
        !sent.empty())
        sha256 = hashing->Matching(sent);
    // Else (a block sent in parts, or changed meanwhile) read against the pieces' own hashes.
    if (sha256.empty()) sha256 = WholeFileHash(job_.Disk, *file, localPath, bytes.Seal());
    auto lock = job_.Disk.Lock();
    file->Sha256 = sha256;
    job_.Disk.Touch();
    return FileSent::Whole;
}

// The disk's redundancy where the accounts allow it, else as much as they allow: a file with
// fewer parity shards than the disk asks for is reported by verify and mended by repair.
Placement UploadRun::ParityPlacement(int64_t size) const {
    int32_t redundancy;
    {
        auto lock = job_.Disk.Lock();
        redundancy = job_.Disk.Redundancy;
    }
    if (size == 0) return {};
    for (int n = redundancy; n > 0; --n) {
        Placement placement = PlaceShards(EligibleNow(), size, n);
        if (!placement.Accounts.empty()) return placement;
    }
    return {};
}

// Data shards are ordinary pieces, one range of the file each, sent at once, each to its own
// account; each parity shard is made from the file as its lane sends it, and the file is hashed
// meanwhile. A shard its account does not take whole fails the file, and everything sent for it
// goes: a file is stored with its parity or not at all.
FileSent UploadRun::SendWithParity(UNITEFILE* file, StoredBytes& bytes,
                                   const std::string& pieceBase, const Placement& placement) {
    const ShardLayout& layout = placement.Layout;
    const int k = layout.DataShards;
    const int n = static_cast<int>(placement.Accounts.size()) - k;
    std::string name;
    {
        auto lock = job_.Disk.Lock();
        name = file->Name;
    }
    const ErasureCode code(k, n);
    const std::string& localPath = bytes.LocalPath();
    const FTPCONTROLER::SourceFrom source = bytes.Source();
    PieceRecords pieces(job_.Disk, file);
    std::vector<std::unique_ptr<ParityRecords>> parity;
    std::vector<Target> targets;
    std::vector<std::pair<int64_t, int64_t>> spans;
    std::vector<int64_t> lengths;
    // What each data lane sent and each parity lane made its shard of, to hold against each other
    // and the hashing read: a source that changes meanwhile may give each of them other bytes.
    std::vector<uint64_t> sentCrcs(k);
    std::vector<std::shared_ptr<ParityStream>> made(n);
    for (int i = 0; i < k; ++i) {
        targets.push_back({file, name, localPath, pieceBase, pieces});
        targets.back().Read = [&source, &crc = sentCrcs[i]](int64_t begin) {
            return ReadCounting(source, begin, crc);
        };
        spans.push_back({layout.Begin(i), layout.Begin(i) + layout.Length(i)});
        lengths.push_back(layout.Length(i));
    }
    for (int p = 0; p < n; ++p) {
        parity.push_back(std::make_unique<ParityRecords>(p));
        targets.push_back({file, name, localPath, pieceBase, *parity.back()});
        targets.back().Read = [&code, &layout, &source, p, &stream = made[p]](int64_t begin) {
            stream = std::make_shared<ParityStream>(code, layout, source, p, begin);
            return FTPCONTROLER::UploadSource(
                [stream](char* buffer, int64_t size) { return stream->Read(buffer, size); });
        };
        spans.push_back({0, layout.ShardSize});
    }
    // One data shard is the whole file, whose hash its piece has, unless it is sealed; a sealed
    // file's plain bytes are hashed as its one data lane seals them, or read again.
    std::optional<SourceHashing> hashing;
    if (k > 1 && !bytes.Sealed()) hashing.emplace(localPath, lengths);
    job_.Progress.SetBase(0);
    job_.Disk.MarkUploading(file, true);
    job_.Progress.SetSending(true);
    std::vector<char> whole(k + n, false);  // not vector<bool>: the lanes write at once
    const Flow next = RunLanes(job_, k + n, [&](size_t s, Lane& lane) {
        const size_t account = placement.Accounts[s];
        MovableEnd range(spans[s].first, spans[s].second);
        whole[s] =
            SendSpan(targets[s], range, account, account, lane, OwnSlot()).Reached == range.End();
    });
    job_.Progress.SetSending(false);
    job_.Disk.MarkUploading(file, false);

    std::vector<ParityPiece> stored;
    for (const auto& shard : parity)
        for (const ParityPiece& piece : shard->Pieces()) stored.push_back(piece);
    const std::vector<const ZIBFILE*> data = pieces.Added();
    // A shard its account kept in two parts is no longer one piece a loss takes whole.
    const bool onePieceEach =
        data.size() == static_cast<size_t>(k) && stored.size() == static_cast<size_t>(n);
    // Parity made of other bytes than the data pieces hold is no parity of them.
    const bool sameBytes = std::all_of(made.begin(), made.end(), [&](const auto& stream) {
        return stream && stream->DataCrcs() == sentCrcs;
    });
    if (next == Flow::Stop || !onePieceEach || !sameBytes ||
        std::find(whole.begin(), whole.end(), false) != whole.end()) {
        for (const ZIBFILE* piece : data) DeletePieces({DetachPiece(job_.Disk, file, piece)});
        DeletePieces(CopyParityPieces(job_.Disk, stored));
        return next == Flow::Stop ? FileSent::Stopped : FileSent::Short;
    }
    std::string hashed = hashing           ? hashing->Matching(sentCrcs)
                         : !bytes.Sealed() ? data.front()->Sha256()
                                           : bytes.PlainHash();
    auto lock = job_.Disk.Lock();
    job_.Disk.SetParity(file, stored);
    lock.unlock();
    if (hashed.empty() && bytes.Sealed())
        hashed = WholeFileHash(job_.Disk, *file, localPath, bytes.Seal());
    lock.lock();
    file->Sha256 = hashed;
    job_.Disk.Touch();
    return FileSent::Whole;
}

UploadRun::SpanEnd UploadRun::SendSpan(const Target& target, MovableEnd& range, size_t first,
                                       size_t last, Lane& lane, size_t slot) {
    int64_t reached = range.Begin();
    size_t k = first;
    int retries = 0;
    while (reached < range.End() && k <= last && k < shared_.Survey.Eligible.size()) {
        // Files that move at once each take the room they may fill before they send.
        const int64_t limit = ClaimRoom(k, range.End() - reached);
        if (limit <= 0) {  // this job filled what the survey found free
            ++k;
            continue;
        }
        const SentPiece sent = SendPiece(target, k, reached, limit, range, lane, slot);
        ReturnRoom(k, limit - sent.Bytes);
        if (sent.Result == PieceResult::Stop) return {Flow::Stop, reached};
        reached += sent.Bytes;
        if (job_.Cancelled()) return {job_.Control.StopCancelled(), reached};
        switch (sent.Result) {
            case PieceResult::Stored:
                retries = 0;
                continue;
            case PieceResult::TryAgain:
                if (retries < JobControl::kRetries) {
                    const ZIB& account = shared_.Survey.Eligible[k].Account;
                    if (!WaitBeforeRetry(job_.Control, retries++, job_.Connection(account)))
                        return {job_.Control.StopCancelled(), reached};
                    continue;
                }
                [[fallthrough]];  // it kept failing
            case PieceResult::Lost:
                LeaveOut(k);
                break;
            case PieceResult::Full:
                Full(k);
                break;
            default:
                Close(k);
        }
        // What the account did not keep goes to the next.
        ++k;
        retries = 0;
    }
    return {Flow::Continue, reached};
}

// Held while an account's listing is made or changed.
std::shared_ptr<std::mutex> UploadRun::ListingLock(const ZIB* account) {
    std::lock_guard lock(shared_.ListingsMutex);
    auto& mutex = shared_.Listing[account];
    if (!mutex) mutex = std::make_shared<std::mutex>();
    return mutex;
}

namespace {

// Without regard to case: a server that ignores case holds one file for both names.
std::shared_ptr<const std::set<std::string>> ListedNames(const std::vector<ListingEntry>& entries) {
    auto names = std::make_shared<std::set<std::string>>();
    for (const ListingEntry& entry : entries) names->insert(AsciiLower(entry.Name));
    return names;
}

}  // namespace

// The piece folder is listed once per account and job, and the names the disk's pieces use there
// are gathered once; the names taken since are claimed in the manager.
Outcome UploadRun::ListRoot(FTPCONTROLER& ftp, const AccountRoom& account, RootNames& names) {
    bool listed;
    const std::shared_ptr<std::mutex> listing = ListingLock(account.Zib);
    std::lock_guard once(*listing);
    {
        std::lock_guard lock(shared_.ListingsMutex);
        auto found = shared_.Listings.find(account.Zib);
        listed = found != shared_.Listings.end();
        if (listed) names = found->second;
    }
    if (EnterPieceFolder(ftp) != 0) return ftp.Last();
    if (listed) return Outcome::Done();
    auto pieces = std::make_shared<DiskPieceNames>(job_.Disk, account.Account);
    // A big folder whose survey is still trusted is not listed for names: each new name is
    // asked for instead, a round trip a piece rather than the whole folder a job.
    if (account.Account.Surveyed.Entries > kNamesListedUpTo &&
        StillTrue(account.Account.Surveyed, SurveyClock())) {
        names.Listed = std::make_shared<std::set<std::string>>();
        names.Pieces = std::move(pieces);
        names.AskEachName = true;
        std::lock_guard lock(shared_.ListingsMutex);
        shared_.Listings.emplace(account.Zib, names);
        return Outcome::Done();
    }
    ftp.AllowListing(ListingAllowance(pieces->Count()));
    std::vector<ListingEntry> entries;
    if (ftp.ListEntries(entries) != 0) return ftp.Last();
    names.Listed = ListedNames(entries);
    names.Pieces = std::move(pieces);
    // A listing that shows every piece the disk keeps there can be trusted for the rest.
    names.AskEachName = !names.Pieces->AllPiecesIn(*names.Listed);
    names.Untold = names.Pieces->NoPieces();
    std::lock_guard lock(shared_.ListingsMutex);
    shared_.Listings.emplace(account.Zib, names);
    return Outcome::Done();
}

// Where the disk kept no piece, the listing is trusted once it shows the first piece stored:
// one listing more an account, instead of a SIZE for every name of the job.
void UploadRun::TellByStoredPiece(FTPCONTROLER& ftp, const AccountRoom& account,
                                  const std::string& name) {
    const std::shared_ptr<std::mutex> listing = ListingLock(account.Zib);
    std::lock_guard once(*listing);
    {
        std::lock_guard lock(shared_.ListingsMutex);
        if (!shared_.Listings.at(account.Zib).Untold) return;
    }
    std::vector<ListingEntry> entries;
    if (ftp.ListEntries(entries) != 0) return;  // the next piece tries again
    auto listed = ListedNames(entries);
    std::lock_guard lock(shared_.ListingsMutex);
    RootNames& names = shared_.Listings.at(account.Zib);
    names.Untold = false;
    names.AskEachName = listed->count(AsciiLower(name)) == 0;
    if (!names.AskEachName) names.Listed = std::move(listed);
}

// A name is free when no piece of the disk uses it on the server account, the listing does not
// show it, no job of this run took it, and, where the listing may leave it out (a dot file,
// which many servers do not list, or any name on a server that hides files), the server does
// not answer its size either: no upload replaces a file that is there.
std::string UploadRun::FreePieceName(FTPCONTROLER& ftp, const AccountRoom& account,
                                     const RootNames& names, const std::string& base,
                                     size_t position) {
    return FreeName(base, position, [&](const std::string& name) {
        return names.Pieces->Contains(name) || names.Listed->count(AsciiLower(name)) > 0 ||
               ((names.AskEachName || name.starts_with(".")) && ftp.Size(name) >= 0) ||
               !job_.Manager.ClaimPieceName(account.Account, name);
    });
}

SentPiece UploadRun::SendPiece(const Target& target, size_t k, int64_t begin, int64_t limit,
                               MovableEnd& range, Lane& lane, size_t slot) {
    const AccountRoom& account = shared_.Survey.Eligible[k];
    // A lane that starts while others move bytes leaves the row saying what they do.
    if (!job_.Progress.OthersMoving(lane)) job_.Control.SetStatus("서버접속중");
    job_.Control.PassGate();
    if (job_.Cancelled()) return Stopped(job_.Control.StopCancelled());
    ConnectionLease lease = job_.Connections.Use(account.Account, slot);
    if (!ConnectWithRetries(job_.Control, lease)) {
        if (job_.Cancelled()) return Stopped(job_.Control.StopCancelled());
        // Silent, or refusing connections try after try: a dead server.
        if (Unanswered(*lease) || lease->Last().Kind == Fault::Transient)
            return {PieceResult::Lost};
        return Stopped(
            job_.Fail(lease->Last(), "에러 - 네트워크연결실패 (" + lease->Status() + ")"));
    }
    FTPCONTROLER& ftp = *lease;
    RootNames names;
    if (const Outcome listed = ListRoot(ftp, account, names); !listed.Ok()) {
        if (Unanswered(ftp)) return {PieceResult::Lost};
        // The connection may have gone since its last answer: the same account again.
        if (listed.Kind != Fault::Transient) return Stopped(job_.Fail(listed));
        return {PieceResult::TryAgain};
    }
    // Timed from here: the log-in and the listing are paid once per connection and account.
    const auto start = std::chrono::steady_clock::now();
    int32_t together;
    {
        std::lock_guard lock(shared_.RoomMutex);
        together = ++shared_.Sending[k];
    }
    const std::string name = FreePieceName(ftp, account, names, target.PieceBase, k);
    ZIBFILE* piece = target.Pieces.Add(job_.Disk.IndexOfZib(account.Zib), name, begin);
    job_.Control.SetStatus("업로드중");
    PieceSource source{target.LocalPath, begin, &range, target.Watch, nullptr, target.From};
    if (target.Read) source = {{}, 0, nullptr, nullptr, [&] { return target.Read(begin); }};
    const PieceWrite sent = WritePiece(lease, name, source, limit, job_.Control, &lane);
    Measured(k, together, sent.Kept, std::chrono::steady_clock::now() - start);
    // A refused log-in on a try again may have moved the lease to another connection.
    FTPCONTROLER& stored = *lease;
    if (sent.Kept > 0) {
        lane.Keep(sent.Kept);
        target.Pieces.Stored(piece, sent.Kept, sent.Sha256);
        {
            std::lock_guard lock(shared_.RoomMutex);
            shared_.Survey.Eligible[k].Held += sent.Kept;
        }
        if (job_.Manager.Keeper) job_.Manager.Keeper->PieceStored();
        if (names.Untold) TellByStoredPiece(stored, account, name);
        return {sent.Result.Kind == Fault::NoRoom ? PieceResult::Full : PieceResult::Stored,
                sent.Kept};
    }
    lane.Drop();
    // An empty piece would fail every later check: it never stays registered.
    target.Pieces.Remove(piece);
    if (sent.Result.Kind == Fault::Cancelled) return Stopped(job_.Control.StopCancelled());
    // A server that stopped answering is not taken for a full account.
    if (Unanswered(stored)) return {PieceResult::Lost};
    // Tried again and again without the server telling what it kept.
    const bool failing =
        sent.Kept < 0 && (sent.Result.Kind == Fault::Transient || !stored.IsConnected());
    const bool cutAtQuota = sent.Kept == 0 && sent.Result.Kind == Fault::Transient;
    if (stored.IsConnected()) stored.DeleteFile(name);
    if (failing) return {PieceResult::Lost};
    // Only the server's word that it has no room (or a refusal once bytes went) means full.
    if (sent.Result.Kind == Fault::NoRoom) return {PieceResult::Full};
    // One cut at a quota it does not name, one that claims more than it was sent, and one
    // that took an upload whole and kept none of it are not used again in this job either.
    if (cutAtQuota || sent.Result.Ok() || sent.Result.Kind == Fault::Untrusted)
        return {PieceResult::Closed};
    // Any other refusal is this file's failure, with the server's reason.
    return Stopped(
        job_.Fail(sent.Result, "에러 - " + OutcomeText(sent.Result) + Naming(target.Name)));
}

}  // namespace tessra
