#include "model/compact_text.h"

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "model/record_heap.h"

namespace tessra {
namespace {

// A length below this takes one byte; longer ones the mark and 4 bytes after it.
constexpr unsigned char kLongMark = 0xFF;

// The lengths are kept in 4 bytes.
void CheckLength(std::string_view text) {
    if (text.size() > UINT32_MAX) throw std::length_error("a text of 4 GiB or more");
}

size_t HeadSize(std::string_view text) {
    return text.size() < kLongMark ? 1 : 5;
}

// What Encode takes for text: its length, its bytes, a NUL.
size_t EncodedSize(std::string_view text) {
    return HeadSize(text) + text.size() + 1;
}

// Writes text at bytes; where the next byte goes.
char* Encode(char* bytes, std::string_view text) {
    CheckLength(text);
    const size_t head = HeadSize(text);
    if (head == 1) {
        bytes[0] = static_cast<char>(text.size());
    } else {
        bytes[0] = static_cast<char>(kLongMark);
        const auto length = static_cast<uint32_t>(text.size());
        std::memcpy(bytes + 1, &length, sizeof length);
    }
    // An empty view may have no bytes at all to copy from.
    if (!text.empty()) std::memcpy(bytes + head, text.data(), text.size());
    bytes[head + text.size()] = '\0';
    return bytes + head + text.size() + 1;
}

// The text Encode wrote at bytes; empty for none.
std::string_view Decode(const char* bytes) {
    if (!bytes) return std::string_view("", 0);
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first != kLongMark) return std::string_view(bytes + 1, first);
    uint32_t length = 0;
    std::memcpy(&length, bytes + 1, sizeof length);
    return std::string_view(bytes + 5, length);
}

// Where the text after the one Encode wrote at bytes starts.
const char* After(const char* bytes) {
    const std::string_view text = Decode(bytes);
    return text.data() + text.size() + 1;
}

}  // namespace

char* CompactText::Make(std::string_view text) {
    if (text.empty()) return nullptr;
    CheckLength(text);
    char* bytes = static_cast<char*>(AllocateRecordMemory(EncodedSize(text)));
    Encode(bytes, text);
    return bytes;
}

void CompactText::Free(char* bytes) {
    if (bytes) FreeRecordMemory(bytes, EncodedSize(Decode(bytes)));
}

std::string_view CompactText::View() const {
    return Decode(bytes_);
}

CompactText& CompactText::operator=(CompactText&& other) noexcept {
    if (this != &other) {
        Free(bytes_);
        bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
}

CompactText& CompactText::operator=(std::string_view text) {
    // Made before the old bytes go: text may be a view of them.
    char* made = Make(text);
    Free(bytes_);
    bytes_ = made;
    return *this;
}

char* CompactTextPair::Make(std::string_view first, std::string_view second) {
    if (first.empty() && second.empty()) return nullptr;
    CheckLength(first);
    CheckLength(second);
    char* bytes =
        static_cast<char*>(AllocateRecordMemory(EncodedSize(first) + EncodedSize(second)));
    Encode(Encode(bytes, first), second);
    return bytes;
}

void CompactTextPair::Free(char* bytes) {
    if (bytes) FreeRecordMemory(bytes, static_cast<size_t>(After(After(bytes)) - bytes));
}

TextPart CompactTextPair::First() const {
    return TextPart(Decode(bytes_));
}

TextPart CompactTextPair::Second() const {
    return TextPart(bytes_ ? Decode(After(bytes_)) : std::string_view("", 0));
}

CompactTextPair& CompactTextPair::operator=(CompactTextPair&& other) noexcept {
    if (this != &other) {
        Free(bytes_);
        bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
}

void CompactTextPair::Replace(std::string_view first, std::string_view second) {
    // Made before the old bytes go: the texts may be views of them.
    char* made = Make(first, second);
    Free(bytes_);
    bytes_ = made;
}

// Followed by Size bytes and a NUL.
struct SharedText::Block {
    std::atomic<uint32_t> Holders;
    uint32_t Size;

    char* Bytes() { return reinterpret_cast<char*>(this + 1); }
};

SharedText::Block* SharedText::Make(std::string_view text) {
    if (text.empty()) return nullptr;
    CheckLength(text);
    auto* block = new (AllocateRecordMemory(sizeof(Block) + text.size() + 1))
        Block{1, static_cast<uint32_t>(text.size())};
    std::memcpy(block->Bytes(), text.data(), text.size());
    block->Bytes()[text.size()] = '\0';
    return block;
}

SharedText::Block* SharedText::Share(Block* block) {
    if (block) block->Holders.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void SharedText::Release(Block* block) {
    if (!block || block->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const size_t size = sizeof(Block) + block->Size + 1;
    block->~Block();
    FreeRecordMemory(block, size);
}

std::string_view SharedText::View() const {
    return block_ ? std::string_view(block_->Bytes(), block_->Size) : std::string_view("", 0);
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    Block* shared = Share(other.block_);
    Release(block_);
    block_ = shared;
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this != &other) {
        Release(block_);
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

SharedText& SharedText::operator=(std::string_view text) {
    Block* made = Make(text);
    Release(block_);
    block_ = made;
    return *this;
}

}  // namespace tessra
