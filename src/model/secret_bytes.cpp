/*
 * Holds a secret's bytes in a libsodium allocation that one object owns alone. Guarded supplies
 * the memory; a copy gets a region of its own, while a move hands over the pointer and leaves the
 * source null and empty. Free runs on destruction and before a move assignment takes over new
 * memory.
 */
#include "model/secret_bytes.h"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace tessra {
namespace {

unsigned char* Guarded(size_t size) {
    // sodium_init gives 1 when already started, so only a negative result is a failure.
    static const bool started = sodium_init() >= 0;
    if (!started) throw std::runtime_error("libsodium cannot start");
    // sodium_malloc of 0 bytes still gives a region of its own, which keeps Data() valid.
    auto* data = static_cast<unsigned char*>(sodium_malloc(size));
    if (!data) throw std::bad_alloc();
    return data;
}

}  // namespace

SecretBytes::SecretBytes(std::string_view bytes)
    : data_(Guarded(bytes.size())), size_(bytes.size()) {
    if (size_ > 0) std::copy(bytes.begin(), bytes.end(), data_);
}

SecretBytes SecretBytes::OfSize(size_t size) {
    SecretBytes secret;
    secret.data_ = Guarded(size);
    secret.size_ = size;
    // sodium_malloc fills new memory with a nonzero pattern, so the zeros must be written.
    sodium_memzero(secret.data_, size);
    return secret;
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.View()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // The copy is complete before the move frees the old bytes: a failed allocation leaves this
    // object unchanged.
    if (this != &other) *this = SecretBytes(other);
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    Free();
}

std::string_view SecretBytes::View() const {
    return data_ ? std::string_view(reinterpret_cast<const char*>(data_), size_)
                 : std::string_view();
}

void SecretBytes::Wipe() {
    if (data_) sodium_memzero(data_, size_);
    // data_ stays set, so Free can still release the region.
    size_ = 0;
}

void SecretBytes::Free() {
    // sodium_free zeroes the region before it unlocks and unmaps it.
    if (data_) sodium_free(data_);
    data_ = nullptr;
    size_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || sodium_memcmp(a.data_, b.data_, a.size_) == 0);
}

void WipeString(std::string& text) {
    // Must precede clear(), after which size() is 0 and nothing would be overwritten.
    sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace tessra
