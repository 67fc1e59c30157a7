#pragma once

// How a file stored with parity is cut into shards, where its shards go, and the one place that
// computes shards from others: parity when a file is stored, lost pieces when it is read.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/ftp_controler.h"
#include "storage/erasure.h"
#include "storage/survey.h"

namespace tessra {

// Files below this are stored whole on one account, with whole copies as their parity.
constexpr int64_t kSmallestSplitFile = 256 * 1024;
// More data shards save little room and cost a log-in each.
constexpr int kMostDataShards = 8;

// k data shards, each a range of the file of ShardSize bytes (the last may be shorter), and
// parity shards of ShardSize bytes.
struct ShardLayout {
    int DataShards = 1;
    int64_t ShardSize = 0;
    int64_t FileSize = 0;

    int64_t Begin(int shard) const { return shard * ShardSize; }
    // The bytes a data shard holds of the file.
    int64_t Length(int shard) const;
};

ShardLayout LayoutFor(int64_t fileSize, int dataShards);

// Where a file's shards go: data shards on the first DataShards accounts, parity shards on the
// others, each an account (by its place in the survey's Eligible) that holds no other shard.
struct Placement {
    ShardLayout Layout;
    std::vector<size_t> Accounts;  // empty: too few accounts have room for redundancy parity shards
};

// As many data shards as accounts with room allow (most trusted first), at most kMostDataShards;
// small files one data shard.
Placement PlaceShards(const std::vector<AccountRoom>& eligible, int64_t fileSize, int redundancy);

// A shard's bytes: Length bytes at Offset of the local file at Path; up to the shard size it
// reads as zeros.
struct ShardPlace {
    std::string Path;
    int64_t Offset = 0;
    int64_t Length = 0;
};

// Computes every shard that is not present from present ones and writes it at its place, chunk
// by chunk (places: data shards, then parity shards). Each data shard it computes is hashed
// beside as it is written: sha256s gets its SHA-256 at its index, empty for the others. Returns
// why it could not; empty when done.
std::string FillShards(const ErasureCode& code, int64_t shardSize,
                       const std::vector<ShardPlace>& places, const std::vector<bool>& present,
                       std::vector<std::string>& sha256s);

// A running CRC-64 (crc: that of the bytes before, 0 at the start): enough to tell whether two
// reads of a range gave the same bytes, at a small part of what a hash costs.
uint64_t Crc64(uint64_t crc, const char* bytes, int64_t size);

// One parity shard of a local source, made a chunk at a time as it is read: it is sent while it
// is made, and a send that starts over starts a new stream.
class ParityStream {
  public:
    // The shard from byte from on, of the bytes source gives (throws as it does); code must
    // outlive the stream.
    ParityStream(const ErasureCode& code, const ShardLayout& layout,
                 const FTPCONTROLER::SourceFrom& source, int parity, int64_t from);
    // The next at most size bytes of the shard into buffer, fewer only at its end; 0 at its end
    // or once the file cannot be read as far as the layout says.
    int64_t Read(char* buffer, int64_t size);
    // The CRC of what was read of each data shard so far.
    const std::vector<uint64_t>& DataCrcs() const { return crcs_; }

  private:
    const ErasureCode& code_;
    ShardLayout layout_;
    int parity_;
    std::vector<FTPCONTROLER::UploadSource> shards_;  // each data shard's bytes from at_ on
    bool short_ = false;                              // the source ended before the layout says
    int64_t at_ = 0;
    std::vector<std::vector<uint8_t>> data_;  // the chunk of each data shard
    std::vector<uint64_t> crcs_;
};

}  // namespace tessra
