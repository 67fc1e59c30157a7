/*
 * Manages one heap block that holds a small header and then the pieces themselves. push_back grows
 * it through reserve, which moves the pieces into a bigger block and passes the old one to Free,
 * as move assignment and the destructor do.
 */
#include "model/piece_list.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "model/disk.h"
#include "model/record_heap.h"

namespace tessra {

PieceList& PieceList::operator=(PieceList&& other) noexcept {
    if (this != &other) {
        Free();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

PieceList::~PieceList() {
    Free();
}

void PieceList::Free() {
    if (!block_) return;
    std::destroy(begin(), end());
    // Sized by Room, not Count: the record heap must get back the size it was asked for.
    FreeRecordMemory(block_, BlockSize(block_->Room));
    block_ = nullptr;
}

void PieceList::reserve(size_t count) {
    if (count <= (block_ ? block_->Room : 0)) return;
    if (count > std::numeric_limits<uint32_t>::max()) throw std::length_error("too many pieces");
    const auto count32 = static_cast<uint32_t>(count);
    auto* grown = new (AllocateRecordMemory(BlockSize(count))) Block{0, count32};
    auto* items = reinterpret_cast<Piece*>(grown + 1);
    std::uninitialized_move(begin(), end(), items);
    // Read before Free, while size() still looks at the old block.
    grown->Count = static_cast<uint32_t>(size());
    Free();
    block_ = grown;
}

void PieceList::push_back(Piece piece) {
    // Room doubles from 1: 1, 2, 4, 8. A list reserved for exactly 3 goes to 6 on its fourth
    // piece.
    if (size() == (block_ ? block_->Room : 0)) reserve(std::max<size_t>(1, 2 * size()));
    std::construct_at(end(), std::move(piece));
    ++block_->Count;
}

PieceList::Piece* PieceList::erase(const Piece* at) {
    Piece* const position = begin() + (at - begin());
    std::move(position + 1, end(), position);
    std::destroy_at(end() - 1);
    --block_->Count;
    return position;
}

}  // namespace tessra
