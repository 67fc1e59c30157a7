#pragma once

// Keys and passphrases in libsodium's guarded memory: locked in RAM so that they are never
// swapped out, left out of core dumps, behind guard pages, and wiped when let go.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessra {

class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::string_view bytes);
    // A buffer of size zero bytes, to be written through Data().
    static SecretBytes OfSize(size_t size);
    SecretBytes(const SecretBytes& other);
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    unsigned char* Data() { return data_; }
    const unsigned char* Data() const { return data_; }
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    std::string_view View() const;
    // Zeroes the bytes and empties it; the memory stays its own until it goes.
    void Wipe();

    // In constant time.
    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

  private:
    void Free();

    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// Zeroes text in place and empties it, for a secret that came as a string (typed, from the
// environment) once it is held in SecretBytes.
void WipeString(std::string& text);

}  // namespace tessra
