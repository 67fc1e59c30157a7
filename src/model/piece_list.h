#pragma once

// The pieces of a file. A big disk holds millions of files: the list is one pointer, null
// while it is empty, to a block of the record heap with its length, its room and the pieces.
// Each piece stays an allocation of its own, so that jobs keep pointers to it across changes
// of the list.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace tessra {

struct ZIBFILE;

class PieceList {
  public:
    using Piece = std::unique_ptr<ZIBFILE>;
    using value_type = Piece;

    PieceList() = default;
    PieceList(PieceList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    PieceList& operator=(PieceList&& other) noexcept;
    ~PieceList();

    size_t size() const { return block_ ? block_->Count : 0; }
    bool empty() const { return size() == 0; }
    Piece* begin() { return Items(); }
    Piece* end() { return Items() + size(); }
    const Piece* begin() const { return Items(); }
    const Piece* end() const { return Items() + size(); }
    Piece& operator[](size_t index) { return Items()[index]; }
    const Piece& operator[](size_t index) const { return Items()[index]; }
    Piece& front() { return *begin(); }
    const Piece& front() const { return *begin(); }
    Piece& back() { return end()[-1]; }
    const Piece& back() const { return end()[-1]; }

    // Room for count pieces in all, and no more: a loaded file takes what it has.
    void reserve(size_t count);
    void push_back(Piece piece);
    // Keeps the order of the others; the position after it.
    Piece* erase(const Piece* at);

  private:
    // Followed by Room pieces, the first Count of them in use.
    struct Block {
        uint32_t Count;
        uint32_t Room;
    };

    Piece* Items() const { return block_ ? reinterpret_cast<Piece*>(block_ + 1) : nullptr; }
    static size_t BlockSize(size_t room) { return sizeof(Block) + room * sizeof(Piece); }
    void Free();

    Block* block_ = nullptr;
};

}  // namespace tessra
