// Parity shards: any lost set of at most n shards comes back byte for byte.
#include "storage/erasure.h"

#include <gtest/gtest.h>

#include <random>

namespace tessra {
namespace {

struct LossCase {
    int k;
    int n;
    std::vector<int> lost;  // shard indices, data first then parity
    bool recoverable;
};

std::vector<std::vector<uint8_t>> EncodedShards(const ErasureCode& code, size_t length) {
    std::mt19937 random(static_cast<unsigned>(code.DataShards() * 31 + code.ParityShards()));
    std::vector<std::vector<uint8_t>> shards(code.DataShards() + code.ParityShards(),
                                             std::vector<uint8_t>(length));
    std::vector<const uint8_t*> data;
    std::vector<uint8_t*> parity;
    for (int i = 0; i < code.DataShards(); ++i) {
        for (auto& b : shards[i]) b = static_cast<uint8_t>(random());
        data.push_back(shards[i].data());
    }
    for (int p = 0; p < code.ParityShards(); ++p)
        parity.push_back(shards[code.DataShards() + p].data());
    code.Encode(data, parity, length);
    return shards;
}

TEST(Erasure, RebuildsEveryLostSetOfAtMostNShards) {
    const std::vector<LossCase> cases = {
        {1, 1, {0}, true},           // a whole copy
        {4, 1, {0}, true},           // first data shard
        {4, 1, {3}, true},           // last data shard
        {4, 1, {4}, true},           // the parity itself
        {4, 1, {1, 2}, false},       // more than n
        {3, 2, {0, 2}, true},        // two data shards
        {3, 2, {1, 4}, true},        // data and parity
        {3, 2, {3, 4}, true},        // both parity shards
        {3, 2, {0, 1, 2}, false},    // more than n
        {5, 3, {0, 2, 4}, true},     // three data shards
        {5, 3, {1, 5, 7}, true},     // mixed
        {2, 3, {0, 1, 2}, true},     // more parity than data
        {10, 3, {9, 10, 12}, true},  // many shards
        {4, 0, {}, true},            // no parity, nothing lost
        {4, 0, {1}, false},          // no parity, one lost
    };
    for (const size_t length : {size_t{1}, size_t{1000}, size_t{65537}}) {
        for (const LossCase& c : cases) {
            SCOPED_TRACE("k=" + std::to_string(c.k) + " n=" + std::to_string(c.n) +
                         " length=" + std::to_string(length));
            const ErasureCode code(c.k, c.n);
            const auto original = EncodedShards(code, length);
            std::vector<bool> present(c.k + c.n, true);
            for (int i : c.lost) present[i] = false;
            const ErasureRebuild rebuild(code, present);
            ASSERT_EQ(rebuild.Possible(), c.recoverable);
            if (!c.recoverable) continue;
            ASSERT_EQ(rebuild.Lost(), c.lost);

            std::vector<const uint8_t*> sources;
            for (int s : rebuild.Sources()) {
                ASSERT_TRUE(present[s]);
                sources.push_back(original[s].data());
            }
            std::vector<std::vector<uint8_t>> rebuilt(c.lost.size(),
                                                      std::vector<uint8_t>(length, 0xAA));
            std::vector<uint8_t*> outputs;
            for (auto& r : rebuilt) outputs.push_back(r.data());
            rebuild.Run(sources, outputs, length);
            for (size_t l = 0; l < c.lost.size(); ++l)
                EXPECT_EQ(rebuilt[l], original[c.lost[l]]) << "shard " << c.lost[l];
        }
    }
}

TEST(Erasure, ParityOfOneDataShardIsAPlainCopy) {
    const ErasureCode code(1, 3);
    const auto shards = EncodedShards(code, 4096);
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(shards[p], shards[0]) << p;
}

TEST(Erasure, RefusesShardCountsOutsideTheField) {
    EXPECT_THROW(ErasureCode(0, 1), std::invalid_argument);
    EXPECT_THROW(ErasureCode(200, 56), std::invalid_argument);
    EXPECT_THROW(ErasureCode(4, -1), std::invalid_argument);
}

}  // namespace
}  // namespace tessra
