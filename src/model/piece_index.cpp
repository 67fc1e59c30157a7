/*
 * Keeps a running total per account of pieces, bytes and hashed names, so that questions about an
 * account need no walk over the files. Files are added and removed piece by piece, and each piece
 * updates all three totals together. An account's entry appears with its first piece and goes with
 * its last, so a missing entry means no pieces. Nothing here locks; callers must keep changes and
 * queries apart.
 */
#include "model/piece_index.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "model/disk.h"

namespace tessra {

// Only A-Z are folded. The result of std::hash may differ between runs, so keys must not be saved.
uint64_t PieceIndex::NameKey(std::string_view name) {
    // Lowered on the stack: a million names are keyed when the index is built.
    char buffer[256];
    std::string heap;
    char* lowered = buffer;
    // A name of 256 bytes still fits the buffer, since the view carries its length and needs no
    // terminator; 257 bytes go to the heap.
    if (name.size() > sizeof buffer) {
        heap.resize(name.size());
        lowered = heap.data();
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::hash<std::string_view>{}(std::string_view(lowered, name.size()));
}

size_t PieceIndex::NameKeys::Home(uint64_t stored) const {
    // Fibonacci hashing spreads keys over the table whatever bits they differ in.
    return static_cast<size_t>((stored * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
}

// Needs a table that is not empty and has a free slot, or the search would not end.
size_t PieceIndex::NameKeys::Find(uint64_t key) const {
    const uint64_t stored = Stored(key);
    size_t i = Home(stored);
    while (slots_[i] != kFree && slots_[i] != stored) i = (i + 1) & (slots_.size() - 1);
    return i;
}

void PieceIndex::NameKeys::Grow() {
    std::vector<uint64_t> old(std::max<size_t>(16, slots_.size() * 2), kFree);
    old.swap(slots_);
    // Add counts each key again. The doubled table has room for them all, so this does not grow
    // again: a ninth key in 16 slots (18 > 16) makes 32.
    used_ = 0;
    for (const uint64_t slot : old)
        if (slot != kFree) Add(slot);
}

void PieceIndex::NameKeys::Add(uint64_t key) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    const uint64_t stored = Stored(key);
    // Pieces of one name each take a slot of their own.
    size_t i = Home(stored);
    while (slots_[i] != kFree) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = stored;
    ++used_;
}

// Takes out one entry, so a name shared by two pieces stays known until both are removed.
void PieceIndex::NameKeys::Remove(uint64_t key) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    size_t hole = Find(key);
    if (slots_[hole] == kFree) return;
    --used_;
    // What follows in the run moves back into the hole unless that would put it before its
    // home, so that every key stays reachable from its home without a free slot between.
    for (size_t next = (hole + 1) & mask; slots_[next] != kFree; next = (next + 1) & mask) {
        const size_t home = Home(slots_[next]);
        // The second form is for a run that wraps past the end. With 16 slots, hole 14 and next 1,
        // a key whose home is 15 stays, while one whose home is 14 moves into the hole.
        const bool stays = hole <= next ? hole < home && home <= next : hole < home || home <= next;
        if (stays) continue;
        slots_[hole] = slots_[next];
        hole = next;
    }
    slots_[hole] = kFree;
}

void PieceIndex::Add(int32_t zibIndex, std::string_view name, int64_t size) {
    Account& account = accounts_[zibIndex];
    ++account.Pieces;
    account.Bytes += std::max<int64_t>(0, size);
    account.Names.Add(NameKey(name));
}

// Name and size must be those the piece was counted with, or the totals drift.
void PieceIndex::Remove(int32_t zibIndex, std::string_view name, int64_t size) {
    auto found = accounts_.find(zibIndex);
    if (found == accounts_.end()) return;
    Account& account = found->second;
    --account.Pieces;
    account.Bytes -= std::max<int64_t>(0, size);
    account.Names.Remove(NameKey(name));
    if (account.Pieces == 0) accounts_.erase(found);
}

void PieceIndex::Resize(int32_t zibIndex, int64_t from, int64_t to) {
    auto found = accounts_.find(zibIndex);
    if (found == accounts_.end()) return;
    // Each side is clamped as in Add: from -1 to 100 adds 100 and takes off nothing.
    found->second.Bytes += std::max<int64_t>(0, to);
    found->second.Bytes -= std::max<int64_t>(0, from);
}

void PieceIndex::AddFile(const UNITEFILE& file) {
    for (const auto& piece : file.Zibs) Add(piece->ZibIndex, piece->Name(), piece->Size);
    for (const ParityPiece& piece : file.Parity()) Add(piece.ZibIndex, piece.Name, piece.Size);
}

void PieceIndex::RemoveFile(const UNITEFILE& file) {
    for (const auto& piece : file.Zibs) Remove(piece->ZibIndex, piece->Name(), piece->Size);
    for (const ParityPiece& piece : file.Parity()) Remove(piece.ZibIndex, piece.Name, piece.Size);
}

PieceIndex::Holdings PieceIndex::On(int32_t zibIndex) const {
    auto found = accounts_.find(zibIndex);
    if (found == accounts_.end()) return {};
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    const auto bytes = found->second.Bytes;
    // The exact sum can pass what 64 bits hold; only the answer is capped, so later removals still
    // subtract correctly.
    return {found->second.Pieces, bytes > kMost ? kMost : static_cast<int64_t>(bytes)};
}

bool PieceIndex::Named(int32_t zibIndex, uint64_t key) const {
    auto found = accounts_.find(zibIndex);
    return found != accounts_.end() && found->second.Names.Has(key);
}

bool PieceIndex::AllNamedIn(int32_t zibIndex, const std::unordered_set<uint64_t>& keys) const {
    auto found = accounts_.find(zibIndex);
    if (found == accounts_.end()) return true;
    return found->second.Names.All([&keys](uint64_t key) { return keys.count(key) > 0; });
}

}  // namespace tessra
