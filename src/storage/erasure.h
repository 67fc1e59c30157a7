#pragma once

// Reed-Solomon parity over the data shards of one file: k data shards and n parity shards of
// equal length, any n of which may be lost and rebuilt from the rest.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessra {

class ErasureCode {
  public:
    // 1 <= dataShards, 0 <= parityShards, dataShards + parityShards <= 255. Over one data
    // shard the parity shards are copies of it.
    ErasureCode(int dataShards, int parityShards);

    int DataShards() const { return dataShards_; }
    int ParityShards() const { return parityShards_; }

    // Writes length bytes of every parity shard from length bytes of every data shard.
    void Encode(const std::vector<const uint8_t*>& data, const std::vector<uint8_t*>& parity,
                size_t length) const;
    // Writes length bytes of the parity shard (from 0) alone.
    void EncodeOne(int parity, const std::vector<const uint8_t*>& data, uint8_t* out,
                   size_t length) const;

    // The coefficients of one shard (data or parity, by index from 0 over k + n) as a combination
    // of the data shards: a row of the code's matrix.
    const uint8_t* Row(int shard) const {
        return &matrix_[static_cast<size_t>(shard) * dataShards_];
    }

  private:
    int dataShards_;
    int parityShards_;
    std::vector<uint8_t> matrix_;  // (k + n) rows of k: the identity, then the Cauchy rows
    std::vector<uint8_t> tables_;  // the parity rows expanded for ec_encode_data
};

// Rebuilds the lost shards of a code from any k of the others. Prepared once for one set of lost
// shards, then run over the shards chunk by chunk.
class ErasureRebuild {
  public:
    // present[i] tells whether shard i (data shards first, then parity) can be read; every absent
    // one is rebuilt. Possible() is false when fewer than k are present.
    ErasureRebuild(const ErasureCode& code, const std::vector<bool>& present);

    bool Possible() const { return possible_; }
    // The shards read for the rebuild, k of the present ones.
    const std::vector<int>& Sources() const { return sources_; }
    // The shards rebuilt, in the order their outputs are passed to Run.
    const std::vector<int>& Lost() const { return lost_; }

    // sources: length bytes of each shard of Sources(), in that order; lost: room for length bytes
    // of each shard of Lost(), in that order.
    void Run(const std::vector<const uint8_t*>& sources, const std::vector<uint8_t*>& lost,
             size_t length) const;

  private:
    int dataShards_;
    bool possible_ = false;
    std::vector<int> sources_;
    std::vector<int> lost_;
    std::vector<uint8_t> tables_;
};

}  // namespace tessra
