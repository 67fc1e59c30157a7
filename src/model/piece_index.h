#pragma once

// What the pieces of a disk's files, parity pieces too, take on each account record: how many,
// their bytes and their names. A big disk holds millions of pieces; a job asks this for every
// account it uses, so it is kept as pieces come and go rather than gathered by a walk.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessra {

struct UNITEFILE;

class PieceIndex {
  public:
    struct Holdings {
        size_t Pieces = 0;
        int64_t Bytes = 0;  // what they hold, negative sizes as none; saturated
    };

    // A name as the index keeps it: a hash of its lower case. Two names that share one are
    // both taken for used, never the other way round.
    static uint64_t NameKey(std::string_view name);

    void Add(int32_t zibIndex, std::string_view name, int64_t size);
    void Remove(int32_t zibIndex, std::string_view name, int64_t size);
    void Resize(int32_t zibIndex, int64_t from, int64_t to);
    // Every piece and parity piece of file.
    void AddFile(const UNITEFILE& file);
    void RemoveFile(const UNITEFILE& file);

    Holdings On(int32_t zibIndex) const;
    bool Named(int32_t zibIndex, uint64_t key) const;
    // Whether every name of a piece on the account at zibIndex is among keys.
    bool AllNamedIn(int32_t zibIndex, const std::unordered_set<uint64_t>& keys) const;

  private:
    // The name keys of the pieces, one entry a piece: one flat table (linear probing, a
    // removal shifts back what follows), a million keys without a million allocations.
    class NameKeys {
      public:
        void Add(uint64_t key);
        void Remove(uint64_t key);
        bool Has(uint64_t key) const { return !slots_.empty() && slots_[Find(key)] != kFree; }
        template <typename Visit>
        bool All(const Visit& visit) const {
            for (const uint64_t slot : slots_)
                if (slot != kFree && !visit(slot)) return false;
            return true;
        }

      private:
        static constexpr uint64_t kFree = 0;  // a key of 0 is kept as 1: taken, never missed
        static uint64_t Stored(uint64_t key) { return key == kFree ? 1 : key; }
        size_t Home(uint64_t stored) const;
        size_t Find(uint64_t key) const;  // its first slot, or the free one ending its run
        void Grow();
        std::vector<uint64_t> slots_;  // a power of two of them, at most half in use
        size_t used_ = 0;
    };
    __extension__ typedef __int128 Sum;  // exact, so that a removal undoes an add
    struct Account {
        size_t Pieces = 0;
        Sum Bytes = 0;
        NameKeys Names;
    };
    std::unordered_map<int32_t, Account> accounts_;
};

}  // namespace tessra
