#include "model/piece_index.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "model/disk.h"

namespace tessra {

uint64_t PieceIndex::NameKey(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::hash<std::string>{}(lowered);
}

void PieceIndex::Add(int32_t zibIndex, std::string_view name, int64_t size) {
    Account& account = accounts_[zibIndex];
    ++account.Pieces;
    account.Bytes += std::max<int64_t>(0, size);
    ++account.Names[NameKey(name)];
}

void PieceIndex::Remove(int32_t zibIndex, std::string_view name, int64_t size) {
    auto found = accounts_.find(zibIndex);
    if (found == accounts_.end()) return;
    Account& account = found->second;
    --account.Pieces;
    account.Bytes -= std::max<int64_t>(0, size);
    auto named = account.Names.find(NameKey(name));
    if (named != account.Names.end() && --named->second == 0) account.Names.erase(named);
    if (account.Pieces == 0) accounts_.erase(found);
}

void PieceIndex::Resize(int32_t zibIndex, int64_t from, int64_t to) {
    auto found = accounts_.find(zibIndex);
    if (found == accounts_.end()) return;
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
    return {found->second.Pieces, bytes > kMost ? kMost : static_cast<int64_t>(bytes)};
}

bool PieceIndex::Named(int32_t zibIndex, uint64_t key) const {
    auto found = accounts_.find(zibIndex);
    return found != accounts_.end() && found->second.Names.count(key) > 0;
}

bool PieceIndex::AllNamedIn(int32_t zibIndex, const std::unordered_set<uint64_t>& keys) const {
    auto found = accounts_.find(zibIndex);
    if (found == accounts_.end()) return true;
    return std::all_of(found->second.Names.begin(), found->second.Names.end(),
                       [&keys](const auto& named) { return keys.count(named.first) > 0; });
}

}  // namespace tessra
