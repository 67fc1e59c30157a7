/*
 * Cuts a file into equal data shards, picks accounts for them and computes parity or lost shards
 * chunk by chunk. PlaceShards settles the layout; FillShards then works on local files, while
 * ParityStream makes one parity shard as it is read. Both treat the bytes between a data shard's
 * real end and the shard size as zeros, and they must agree on this, or a rebuilt shard would
 * differ from the one stored.
 */
#include "storage/shards.h"

#include <isa-l/crc64.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "model/sha256.h"

namespace tessra {
namespace {

// The bytes held in memory per shard at a time while FillShards runs.
constexpr int64_t kChunk = 1 << 20;

}  // namespace

int64_t ShardLayout::Length(int shard) const {
    // The clamp covers shards that start past the end of the file. 5 bytes in 4 shards give a
    // ShardSize of (5 + 3) / 4 = 2 and starts at 0, 2, 4 and 6, so the lengths are 2, 2, 1 and 0.
    return std::clamp<int64_t>(FileSize - Begin(shard), 0, ShardSize);
}

ShardLayout LayoutFor(int64_t fileSize, int dataShards) {
    return {dataShards, (fileSize + dataShards - 1) / dataShards, fileSize};
}

// Tries the largest shard count first and takes the first for which enough accounts have room,
// keeping their order in eligible. With redundancy 1, rooms of 500, 500, 400 and 100 MB and a 600
// MB file, k = 3 needs four accounts with 200 MB and finds three; k = 2 needs three with 300 MB
// and gets them. When eligible has no more accounts than redundancy, a file large enough to split
// skips the loop and gets no accounts.
Placement PlaceShards(const std::vector<AccountRoom>& eligible, int64_t fileSize, int redundancy) {
    const int most =
        fileSize < kSmallestSplitFile
            ? 1
            : std::min<int>(kMostDataShards, static_cast<int>(eligible.size()) - redundancy);
    // Fewer, larger shards fit where more would not: a shard needs an account with its room.
    for (int k = most; k >= 1; --k) {
        const ShardLayout layout = LayoutFor(fileSize, k);
        std::vector<size_t> accounts;
        for (size_t i = 0; i < eligible.size() && accounts.size() < size_t(k + redundancy); ++i)
            if (eligible[i].Room >= layout.ShardSize) accounts.push_back(i);
        if (accounts.size() == size_t(k + redundancy)) return {layout, accounts};
    }
    return {LayoutFor(fileSize, 1), {}};
}

std::string FillShards(const ErasureCode& code, int64_t shardSize,
                       const std::vector<ShardPlace>& places, const std::vector<bool>& present,
                       std::vector<std::string>& sha256s) {
    const ErasureRebuild rebuild(code, present);
    if (!rebuild.Possible()) return "too few shards left to rebuild from";
    std::vector<std::unique_ptr<std::ifstream>> inputs;
    for (int s : rebuild.Sources()) {
        inputs.push_back(std::make_unique<std::ifstream>(places[s].Path, std::ios::binary));
        if (!*inputs.back()) return places[s].Path + ": " + std::strerror(errno);
    }
    std::vector<std::unique_ptr<std::fstream>> outputs;
    std::vector<std::unique_ptr<Sha256Pipe>> hashes;
    for (int s : rebuild.Lost()) {
        // Opening for reading as well keeps what the file already holds; out alone would truncate
        // it. The file must therefore exist beforehand.
        outputs.push_back(std::make_unique<std::fstream>(
            places[s].Path, std::ios::binary | std::ios::in | std::ios::out));
        if (!*outputs.back()) return places[s].Path + ": " + std::strerror(errno);
        hashes.push_back(s < code.DataShards() ? std::make_unique<Sha256Pipe>() : nullptr);
    }
    std::vector<std::vector<uint8_t>> in(inputs.size(), std::vector<uint8_t>(kChunk));
    std::vector<std::vector<uint8_t>> out(outputs.size(), std::vector<uint8_t>(kChunk));
    std::vector<const uint8_t*> sources;
    for (const auto& buffer : in) sources.push_back(buffer.data());
    std::vector<uint8_t*> targets;
    for (auto& buffer : out) targets.push_back(buffer.data());

    for (int64_t at = 0; at < shardSize; at += kChunk) {
        const int64_t length = std::min(kChunk, shardSize - at);
        for (size_t i = 0; i < inputs.size(); ++i) {
            const ShardPlace& place = places[rebuild.Sources()[i]];
            const int64_t real = std::clamp<int64_t>(place.Length - at, 0, length);
            // The buffer still holds the previous chunk, so the part past the real bytes has to be
            // zeroed before the code reads it.
            std::fill(in[i].begin() + real, in[i].begin() + length, uint8_t{0});
            if (real == 0) continue;
            inputs[i]->seekg(place.Offset + at);
            inputs[i]->read(reinterpret_cast<char*>(in[i].data()), real);
            if (inputs[i]->gcount() != real) return place.Path + ": shorter than its shard";
        }
        rebuild.Run(sources, targets, static_cast<size_t>(length));
        for (size_t i = 0; i < outputs.size(); ++i) {
            const ShardPlace& place = places[rebuild.Lost()[i]];
            // Padding is computed but not written, so a short last data shard does not run past
            // its Length in the file.
            const int64_t real = std::clamp<int64_t>(place.Length - at, 0, length);
            if (real == 0) continue;
            outputs[i]->seekp(place.Offset + at);
            outputs[i]->write(reinterpret_cast<const char*>(out[i].data()), real);
            if (!*outputs[i]) return place.Path + ": " + std::strerror(errno);
            if (hashes[i]) hashes[i]->Update(out[i].data(), static_cast<size_t>(real));
        }
    }
    for (auto& output : outputs) {
        // Buffered bytes may fail to reach the file as late as here; the stream's destructor would
        // not report it.
        output->flush();
        if (!*output) return "cannot write a rebuilt shard";
    }
    // Filled in after the last write succeeded: an earlier return leaves sha256s untouched, though
    // targets may be partly written.
    sha256s.assign(places.size(), "");
    for (size_t i = 0; i < hashes.size(); ++i)
        if (hashes[i]) sha256s[rebuild.Lost()[i]] = hashes[i]->Final();
    return "";
}

// Passing each result in as the next crc gives the value of the joined bytes. A negative size
// would become a huge count.
uint64_t Crc64(uint64_t crc, const char* bytes, int64_t size) {
    return crc64_ecma_refl(crc, reinterpret_cast<const unsigned char*>(bytes),
                           static_cast<uint64_t>(size));
}

ParityStream::ParityStream(const ErasureCode& code, const ShardLayout& layout,
                           const FTPCONTROLER::SourceFrom& source, int parity, int64_t from)
    : code_(code),
      layout_(layout),
      parity_(parity),
      at_(from),
      data_(static_cast<size_t>(layout.DataShards)),
      crcs_(static_cast<size_t>(layout.DataShards), 0) {
    // A shard with no bytes at from on gets no source; Read finds real to be 0 there and never
    // calls it. The CRCs start at 0 here, so they cover the bytes from from on, not those before
    // it.
    for (int i = 0; i < layout.DataShards; ++i)
        shards_.push_back(layout.Length(i) > from ? source(layout.Begin(i) + from) : nullptr);
}

int64_t ParityStream::Read(char* buffer, int64_t size) {
    const int64_t length = std::min(size, layout_.ShardSize - at_);
    if (length <= 0 || short_) return 0;
    std::vector<const uint8_t*> sources;
    for (int i = 0; i < layout_.DataShards; ++i) {
        std::vector<uint8_t>& chunk = data_[static_cast<size_t>(i)];
        if (chunk.size() < static_cast<size_t>(length)) chunk.resize(static_cast<size_t>(length));
        const int64_t real = std::clamp<int64_t>(layout_.Length(i) - at_, 0, length);
        std::fill(chunk.begin() + real, chunk.begin() + length, uint8_t{0});
        if (real > 0) {
            int64_t got = 0;
            // A source may hand over fewer bytes than asked, so it is called until the chunk is
            // full or it gives none.
            while (got < real) {
                const int64_t part = shards_[static_cast<size_t>(i)](
                    reinterpret_cast<char*>(chunk.data()) + got, real - got);
                if (part <= 0) break;
                got += part;
            }
            if (got != real) {
                short_ = true;  // a source shorter than the layout
                return 0;
            }
            // Just the real bytes count, without the zeros, so the value can be compared with a
            // CRC over the same range of the file.
            crcs_[static_cast<size_t>(i)] = Crc64(
                crcs_[static_cast<size_t>(i)], reinterpret_cast<const char*>(chunk.data()), real);
        }
        sources.push_back(chunk.data());
    }
    code_.EncodeOne(parity_, sources, reinterpret_cast<uint8_t*>(buffer),
                    static_cast<size_t>(length));
    // Moves on by the same length for each shard, which keeps the sources, read in sequence, in
    // step with at_.
    at_ += length;
    return length;
}

}  // namespace tessra
