// Encoding and rebuilding speed of the parity code on one core: k = 4 data shards, 1 parity shard,
// counted in file bytes (the data shards) per second. The shards are far larger than the caches,
// walked a chunk at a time as a transfer lane hands them over, so memory is read as it would be.
#include "storage/erasure.h"

#include <chrono>
#include <cstdio>
#include <vector>

using namespace tessra;

namespace {

constexpr int kData = 4;
constexpr int kParity = 1;
constexpr size_t kChunk = 1 << 20;           // per shard and step
constexpr size_t kShard = size_t{64} << 20;  // 256 MiB of file in all
constexpr int kPasses = 8;

template <typename Step>
double GigabytesPerSecond(Step step) {
    for (size_t at = 0; at < kShard; at += kChunk) step(at);  // page the buffers in
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass)
        for (size_t at = 0; at < kShard; at += kChunk) step(at);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(kData) * kShard * kPasses / seconds / 1e9;
}

}  // namespace

int main() {
    std::vector<std::vector<uint8_t>> shards(kData + kParity, std::vector<uint8_t>(kShard));
    for (size_t i = 0; i < shards.size(); ++i)
        for (size_t b = 0; b < kShard; ++b) shards[i][b] = static_cast<uint8_t>(b * 7 + i * 13);
    const ErasureCode code(kData, kParity);
    const double encode = GigabytesPerSecond([&](size_t at) {
        std::vector<const uint8_t*> data;
        for (int i = 0; i < kData; ++i) data.push_back(shards[i].data() + at);
        code.Encode(data, {shards[kData].data() + at}, kChunk);
    });

    // The first data shard lost: rebuilt from the other three and the parity.
    const ErasureRebuild rebuild(code, {false, true, true, true, true});
    std::vector<uint8_t> lost(kShard);
    const double rebuilt = GigabytesPerSecond([&](size_t at) {
        std::vector<const uint8_t*> sources;
        for (int s : rebuild.Sources()) sources.push_back(shards[s].data() + at);
        rebuild.Run(sources, {lost.data() + at}, kChunk);
    });
    const bool same = lost == shards[0];

    std::printf(
        "k=%d n=%d, %zu MiB of file: encode %.2f GB/s, rebuild of one data shard %.2f GB/s%s\n",
        kData, kParity, kData * kShard >> 20, encode, rebuilt,
        same ? "" : " (REBUILT BYTES DIFFER)");
    return same && encode >= 2.0 && rebuilt >= 2.0 ? 0 : 1;
}
