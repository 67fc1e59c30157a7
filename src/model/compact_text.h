#pragma once

// Texts of file and piece records: a big disk holds millions of them, most short and many
// empty, where a std::string takes 32 bytes before its bytes. Each kind is one pointer, null
// when empty, to the bytes with their length (a pair keeps two texts behind it); they read
// like a const std::string and are replaced whole, never changed in place.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace tessra {

// What the kinds offer for reading, on top of View().
template <typename Kind>
class TextReading {
  public:
    size_t size() const { return Self().View().size(); }
    bool empty() const { return Self().View().empty(); }
    const char* data() const { return Self().View().data(); }
    // Always followed by a NUL.
    const char* c_str() const { return Self().View().data(); }
    std::string str() const { return std::string(Self().View()); }
    operator std::string_view() const { return Self().View(); }
    operator std::string() const { return str(); }

  private:
    const Kind& Self() const { return static_cast<const Kind&>(*this); }
};

class CompactText;
class SharedText;
class TextPart;

template <typename T>
concept IsRecordText =
    std::same_as<T, CompactText> || std::same_as<T, SharedText> || std::same_as<T, TextPart>;

// Either side a record text, the other anything that reads as text.
template <typename A, typename B>
concept RecordTextPair = (IsRecordText<A> || IsRecordText<B>)&&std::convertible_to<
    const A&, std::string_view>&& std::convertible_to<const B&, std::string_view>;

template <typename A, typename B>
requires RecordTextPair<A, B>
bool operator==(const A& a, const B& b) {
    return std::string_view(a) == std::string_view(b);
}

template <typename A, typename B>
requires RecordTextPair<A, B> std::strong_ordering operator<=>(const A& a, const B& b) {
    return std::string_view(a) <=> std::string_view(b);
}

template <typename A, typename B>
requires RecordTextPair<A, B> std::string operator+(const A& a, const B& b) {
    return std::string(std::string_view(a)).append(std::string_view(b));
}

template <typename T>
requires IsRecordText<T> std::ostream& operator<<(std::ostream& out, const T& text) {
    return out << std::string_view(text);
}

// A text of its own: its length and bytes in one allocation.
class CompactText : public TextReading<CompactText> {
  public:
    CompactText() = default;
    explicit CompactText(std::string_view text) : bytes_(Make(text)) {}
    CompactText(const CompactText& other) : bytes_(Make(other.View())) {}
    CompactText(CompactText&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
    ~CompactText() { Free(bytes_); }

    CompactText& operator=(const CompactText& other) { return *this = other.View(); }
    CompactText& operator=(CompactText&& other) noexcept;
    CompactText& operator=(std::string_view text);
    CompactText& operator=(const std::string& text) { return *this = std::string_view(text); }
    CompactText& operator=(const char* text) { return *this = std::string_view(text); }

    std::string_view View() const;
    void clear() { *this = std::string_view(); }

  private:
    static char* Make(std::string_view text);
    static void Free(char* bytes);

    char* bytes_ = nullptr;  // a length of 1 or 5 bytes, the bytes, a NUL
};

// One of the texts of a CompactTextPair, valid until the pair changes.
class TextPart : public TextReading<TextPart> {
  public:
    explicit TextPart(std::string_view text) : text_(text) {}
    std::string_view View() const { return text_; }

  private:
    std::string_view text_;
};

// Two texts of a record in one allocation, each kept as a CompactText keeps its one: a record
// that has two texts, where most have the first alone, spends one pointer on both.
class CompactTextPair {
  public:
    CompactTextPair() = default;
    CompactTextPair(const CompactTextPair& other) : bytes_(Make(other.First(), other.Second())) {}
    CompactTextPair(CompactTextPair&& other) noexcept : bytes_(other.bytes_) {
        other.bytes_ = nullptr;
    }
    ~CompactTextPair() { Free(bytes_); }
    CompactTextPair& operator=(const CompactTextPair& other) {
        Replace(other.First(), other.Second());
        return *this;
    }
    CompactTextPair& operator=(CompactTextPair&& other) noexcept;

    TextPart First() const;
    TextPart Second() const;
    void SetFirst(std::string_view text) { Replace(text, Second()); }
    void SetSecond(std::string_view text) { Replace(First(), text); }

  private:
    static char* Make(std::string_view first, std::string_view second);
    static void Free(char* bytes);
    void Replace(std::string_view first, std::string_view second);

    char* bytes_ = nullptr;  // null when both are empty
};

// A text that copies of a record share: the path that every file of a folder holds.
class SharedText : public TextReading<SharedText> {
  public:
    SharedText() = default;
    explicit SharedText(std::string_view text) : block_(Make(text)) {}
    SharedText(const SharedText& other) noexcept : block_(Share(other.block_)) {}
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    ~SharedText() { Release(block_); }

    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    SharedText& operator=(std::string_view text);
    SharedText& operator=(const std::string& text) { return *this = std::string_view(text); }
    SharedText& operator=(const char* text) { return *this = std::string_view(text); }

    std::string_view View() const;
    void clear() { *this = std::string_view(); }

  private:
    struct Block;
    static Block* Make(std::string_view text);
    static Block* Share(Block* block);
    static void Release(Block* block);

    Block* block_ = nullptr;
};

}  // namespace tessra
