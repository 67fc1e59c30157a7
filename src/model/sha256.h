#pragma once

// SHA-256 of pieces, files and disk files: 32 raw bytes, empty where none is known.

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace tessra {

class Sha256Hasher {
  public:
    Sha256Hasher();
    void Update(const void* bytes, size_t size);
    // The digest of everything given; the hasher starts afresh afterwards.
    std::string Final();

  private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// A hasher on a thread of its own, so that the bytes keep moving while they are hashed:
// Update copies them into a bounded queue (waiting only while it is full) and returns.
class Sha256Pipe {
  public:
    Sha256Pipe();
    ~Sha256Pipe();
    Sha256Pipe(const Sha256Pipe&) = delete;
    Sha256Pipe& operator=(const Sha256Pipe&) = delete;
    void Update(const void* bytes, size_t size);
    // Without a copy: a buffer of at least size bytes to fill (one already hashed when there
    // is one), then handed back with Take to hash its first size bytes.
    std::vector<char> Spare(size_t size);
    void Take(std::vector<char>&& buffer, size_t size);
    // Waits for what is queued; the pipe starts afresh afterwards.
    std::string Final();

  private:
    struct Chunk {
        std::vector<char> Buffer;
        size_t Size;  // the bytes of Buffer to hash
    };
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> queue_;
    std::vector<std::vector<char>> spare_;  // buffers hashed, to be filled again
    size_t queued_ = 0;                     // bytes in queue_
    bool busy_ = false;                     // the thread is hashing a buffer taken off queue_
    bool stop_ = false;
    Sha256Hasher hash_;  // the thread's while busy_, else the caller's under mutex_
    std::thread worker_;
};

// Hashes what is written through it on the way to target (none: only hashed), so that bytes
// are checked as they arrive.
class Sha256Buffer : public std::streambuf {
  public:
    explicit Sha256Buffer(std::streambuf* target = nullptr) : target_(target) {}
    std::string Final() { return hash_.Final(); }
    int64_t Count() const { return count_; }

  protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override { return target_ ? target_->pubsync() : 0; }

  private:
    std::streambuf* target_;
    Sha256Pipe hash_;
    int64_t count_ = 0;
};

std::string Sha256Of(const std::string& bytes);
// Of length bytes of a local file from offset; false, with the system's words in error, when
// they cannot all be read.
bool Sha256OfFile(const std::string& path, int64_t offset, int64_t length, std::string& digest,
                  std::string& error);
// Lower-case hexadecimal, as sha256sum prints it.
std::string HexOf(const std::string& bytes);

}  // namespace tessra
