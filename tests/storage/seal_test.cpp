// Sealed content: what is sealed opens to the same bytes from any offset, and any change to the
// sealed bytes, their order, their length or their file is refused, never opened to garbage.
#include "storage/seal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "storage/piece_names.h"
#include "support/test_files.h"

namespace tessra {
namespace {

using test::Bytes;

// The sealed bytes of plain, read from sealedBegin in reads of step bytes.
std::string Sealed(const FileSeal& seal, const std::string& plain, int64_t sealedBegin = 0,
                   int64_t step = 5000) {
    SealingReader reader(
        seal,
        [&plain](int64_t offset, char* buffer, int64_t size) {
            const int64_t part =
                std::min<int64_t>(size, static_cast<int64_t>(plain.size()) - offset);
            std::memcpy(buffer, plain.data() + offset, static_cast<size_t>(part));
            return part;
        },
        sealedBegin);
    std::string sealed, buffer(static_cast<size_t>(step), '\0');
    for (int64_t got; (got = reader.Read(buffer.data(), step)) > 0;)
        sealed.append(buffer.data(), static_cast<size_t>(got));
    return sealed;
}

// The plain bytes of a whole sealed file, written in parts of step bytes.
std::string Opened(const FileSeal& seal, const std::string& sealed, size_t step = 7777) {
    std::string plain(static_cast<size_t>(seal.PlainSize()), '\0');
    UnsealingWriter writer(seal, 0, [&plain](int64_t offset, std::string_view bytes) {
        plain.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    });
    for (size_t at = 0; at < sealed.size(); at += step) writer.Write(sealed.substr(at, step));
    writer.Finish();
    return plain;
}

// A file of size random bytes sealed under a key of its own.
struct SealedBytes {
    explicit SealedBytes(int64_t size)
        : plain(Bytes(static_cast<size_t>(size))),
          seal(key, NewSealId(), size),
          sealed(Sealed(seal, plain)) {}
    const SecretBytes key = NewSealKey();
    const std::string plain;
    const FileSeal seal;
    const std::string sealed;
};

TEST(Seal, SizesFollowThePlainSizeAlone) {
    const std::vector<std::pair<int64_t, int64_t>> sizes = {
        {0, 0},
        {1, 1 + kSealTag},
        {kSealChunk, kSealChunk + kSealTag},
        {kSealChunk + 1, kSealChunk + 1 + 2 * kSealTag},
        {int64_t{5} << 30, (int64_t{5} << 30) + (int64_t{5} << 30) / kSealChunk * kSealTag},
    };
    for (const auto& [plain, sealed] : sizes) EXPECT_EQ(SealedSize(plain), sealed) << plain;
}

TEST(Seal, OpensWhatItSealedFromAnyOffsetAndRange) {
    const SecretBytes key = NewSealKey();
    for (const size_t size : {size_t{1}, size_t{kSealChunk}, size_t{3 * kSealChunk + 1234}}) {
        const std::string plain = Bytes(size);
        const FileSeal seal(key, NewSealId(), static_cast<int64_t>(size));
        const std::string sealed = Sealed(seal, plain);
        ASSERT_EQ(static_cast<int64_t>(sealed.size()), SealedSize(static_cast<int64_t>(size)));
        EXPECT_EQ(Opened(seal, sealed), plain);
        // No 16 bytes of the plain file are in the sealed ones.
        for (size_t at = 0; at + 16 <= size; at += 997)
            EXPECT_EQ(sealed.find(plain.substr(at, 16)), std::string::npos) << at;
        // A lane that starts inside a chunk gets the same sealed bytes from there.
        for (const int64_t begin : {int64_t{0}, int64_t{17}, kSealedChunk, kSealedChunk + 3}) {
            if (begin >= static_cast<int64_t>(sealed.size())) continue;
            EXPECT_EQ(Sealed(seal, plain, begin, 4096), sealed.substr(begin)) << begin;
        }
        std::mt19937 random(static_cast<unsigned>(size));
        for (int i = 0; i < 20; ++i) {
            const int64_t begin = static_cast<int64_t>(random() % size);
            const int64_t end = begin + 1 + static_cast<int64_t>(random() % 9000);
            int64_t fetched = 0;
            const std::string range =
                ReadPlainRange(seal, begin, end, [&](int64_t sealedBegin, int64_t sealedEnd) {
                    fetched += sealedEnd - sealedBegin;
                    return sealed.substr(sealedBegin, sealedEnd - sealedBegin);
                });
            EXPECT_EQ(range, plain.substr(begin, end - begin)) << begin;
            EXPECT_LE(fetched, 2 * kSealedChunk);  // only the chunks the range touches
        }
    }
}

TEST(Seal, RefusesChangedMovedCutAndForeignChunksWithTheirReason) {
    const SecretBytes key = NewSealKey();
    const int64_t size = 3 * kSealChunk + 100;
    const std::string plain = Bytes(static_cast<size_t>(size));
    const std::string id = NewSealId();
    const FileSeal seal(key, id, size);
    const std::string sealed = Sealed(seal, plain);
    const std::string other = Sealed(FileSeal(key, NewSealId(), size), plain);
    const std::string otherKey = Sealed(FileSeal(NewSealKey(), id, size), plain);
    auto chunk = [](const std::string& bytes, int64_t i) {
        return bytes.substr(i * kSealedChunk, kSealedChunk);
    };
    struct Case {
        const char* what;
        std::string bytes;
        SealFault fault;
    };
    std::string changed = sealed;
    changed[kSealedChunk + 5] ^= 1;
    std::string tagChanged = sealed;
    tagChanged[kSealedChunk - 1] ^= 0x80;
    const std::string reordered =
        chunk(sealed, 1) + chunk(sealed, 0) + sealed.substr(2 * kSealedChunk);
    const std::string swapped =
        chunk(sealed, 0) + chunk(other, 1) + sealed.substr(2 * kSealedChunk);
    const std::string wrongKey = otherKey;
    const std::string cutAtChunk = sealed.substr(0, 3 * kSealedChunk);
    const std::string cutInside = sealed.substr(0, sealed.size() - 1);
    const std::string grown = sealed + "x";
    // The last chunk moved to the place of another whole one: its final mark does not fit.
    const std::string lastMoved =
        chunk(sealed, 0) + chunk(sealed, 1) + sealed.substr(3 * kSealedChunk) + chunk(sealed, 2);
    const std::vector<Case> cases = {
        {"a changed byte", changed, SealFault::Chunk},
        {"a changed tag", tagChanged, SealFault::Chunk},
        {"two chunks reordered", reordered, SealFault::Chunk},
        {"a chunk of another file", swapped, SealFault::Chunk},
        {"another disk key", wrongKey, SealFault::Chunk},
        {"cut at a chunk's end", cutAtChunk, SealFault::Length},
        {"cut inside a chunk", cutInside, SealFault::Length},
        {"grown", grown, SealFault::Length},
        {"the last chunk moved", lastMoved, SealFault::Chunk},
    };
    for (const Case& c : cases) {
        try {
            Opened(seal, c.bytes);
            ADD_FAILURE() << c.what << " opened";
        } catch (const SealError& error) {
            EXPECT_EQ(error.Fault(), c.fault) << c.what << ": " << error.what();
        }
    }
}

TEST(Seal, UnsealsAPartFileInPlaceOrLeavesItWhenRefused) {
    test::TempDir dir;
    const SealedBytes file(2 * kSealChunk + 9);
    const auto& [key, plain, seal, sealed] = file;
    const auto part = dir.Path() / ".file.part";
    test::WriteFile(part, sealed);
    UnsealInPlace(part.string(), seal);
    EXPECT_EQ(test::ReadFile(part), plain);

    test::WriteFile(part, sealed.substr(0, sealed.size() - kSealTag));
    EXPECT_THROW(UnsealInPlace(part.string(), seal), SealError);
    EXPECT_EQ(test::ReadFile(part), sealed.substr(0, sealed.size() - kSealTag));  // untouched
}

// The pieces of a sealed file, cut where given, each written at once on a thread of its own in
// writes of step bytes, into a file through a streaming unsealer; what Finish threw, if anything.
std::optional<SealFault> StreamInto(const std::filesystem::path& path, const FileSeal& seal,
                                    const std::string& sealed, std::vector<int64_t> cuts,
                                    size_t leftOut = SIZE_MAX, int64_t step = 3000) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    StreamingUnsealer unsealer(seal, fd);
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(static_cast<int64_t>(sealed.size()));
    std::vector<std::thread> lanes;
    for (size_t i = cuts.size() - 1; i-- > 0;) {  // the last piece first
        if (i == leftOut) continue;
        lanes.emplace_back([&, i] {
            const std::unique_ptr<std::streambuf> sink = unsealer.PieceSink(cuts[i]);
            std::ostream out(sink.get());
            out.seekp(cuts[i]);
            for (int64_t at = cuts[i]; at < cuts[i + 1]; at += step)
                out.write(sealed.data() + at, std::min<int64_t>(step, cuts[i + 1] - at));
            EXPECT_TRUE(out.flush());
        });
    }
    for (std::thread& lane : lanes) lane.join();
    close(fd);
    try {
        unsealer.Finish();
        return std::nullopt;
    } catch (const SealError& e) {
        return e.Fault();
    }
}

// Pieces cut anywhere, a chunk over three of them, open in any order at once; a changed chunk
// and a piece that never came are refused.
TEST(Seal, StreamingOpensPiecesCutAnywhereAsTheyCome) {
    test::TempDir dir;
    const SealedBytes file(5 * kSealChunk + 123);
    const auto& [key, plain, seal, sealed] = file;
    const auto path = dir.Path() / "plain";
    const std::vector<std::vector<int64_t>> cutsOf = {
        {},
        {kSealedChunk, 3 * kSealedChunk},
        {30'000, 100'000, 140'000, 150'000, 4 * kSealedChunk + 1},
    };
    // Small writes, and writes that hold whole chunks.
    for (const int64_t step : {int64_t{3000}, int64_t{1} << 20})
        for (const std::vector<int64_t>& cuts : cutsOf) {
            EXPECT_EQ(StreamInto(path, seal, sealed, cuts, SIZE_MAX, step), std::nullopt)
                << cuts.size() << " " << step;
            EXPECT_TRUE(test::ReadFile(path) == plain) << cuts.size() << " " << step;
        }
    std::string changed = sealed;
    changed[kSealedChunk + 5] ^= 1;
    EXPECT_EQ(StreamInto(path, seal, changed, cutsOf[2]), SealFault::Chunk);
    changed = sealed;
    changed[3 * kSealedChunk + 5] ^= 1;  // a whole chunk of one write
    EXPECT_EQ(StreamInto(path, seal, changed, {}, SIZE_MAX, int64_t{1} << 20), SealFault::Chunk);
    EXPECT_EQ(StreamInto(path, seal, sealed, cutsOf[2], 3), SealFault::Length);
    const std::string empty;
    EXPECT_EQ(StreamInto(path, FileSeal(key, NewSealId(), 0), empty, {}), std::nullopt);
}

// A sealed file's pieces are named by its seal id alone: the same for the same file, another for
// another, and nothing of the file's name, which the names never see.
TEST(Seal, PieceNamesSayNothingOfTheFile) {
    const std::string id = NewSealId();
    const std::string name = PieceName(SealedPieceBase(id), 1, 0);
    EXPECT_EQ(name, PieceName(SealedPieceBase(id), 1, 0));
    EXPECT_NE(SealedPieceBase(id), SealedPieceBase(NewSealId()));
    EXPECT_EQ(name.size(), 24 + std::string("10.ZIB").size());
    EXPECT_EQ(name.substr(0, 24).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(name.substr(24), "10.ZIB");
}

TEST(Seal, DiskKeyOpensOnlyWithItsPassphrase) {
    const SecretBytes key = NewSealKey();
    EXPECT_EQ(OpenSealKey(StoreSealKey(key), "").View(), key.View());
    const StoredSealKey wrapped =
        WrapSealKey(key, "correct horse", crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    EXPECT_EQ(wrapped.Bytes.find(key.View()), std::string::npos);
    EXPECT_EQ(OpenSealKey(wrapped, "correct horse").View(), key.View());
    for (const char* wrong : {"correct hors", "", "correct horse "}) {
        try {
            OpenSealKey(wrapped, wrong);
            ADD_FAILURE() << "'" << wrong << "' opened the key";
        } catch (const SealError& error) {
            EXPECT_EQ(error.Fault(), SealFault::Key);
        }
    }
    // Guarded memory holds any length; a key of another is refused, never read past its end.
    const SecretBytes shortKey(key.View().substr(1));
    EXPECT_THROW(FileSeal(shortKey, NewSealId(), 1), SealError);
    EXPECT_THROW(StoreSealKey(shortKey), SealError);
    EXPECT_THROW(OpenSealKey(StoredSealKey{std::string(shortKey.View()), {}, 0, 0}, ""), SealError);
    EXPECT_THROW(WrapSealKey(shortKey, "p", crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
                 SealError);
}

}  // namespace
}  // namespace tessra
