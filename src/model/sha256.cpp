/*
 * Computes SHA-256 over bytes in memory, a range of a file, or a stream as it is written.
 * Sha256Hasher holds the OpenSSL context; Sha256Pipe queues chunks for its worker, Run, which
 * hashes them in order and leaves the emptied buffers for Spare to hand out again. One mutex
 * guards the queue and its counters, and one condition variable serves the worker, a full Take and
 * a waiting Final. Sha256Buffer feeds such a pipe from a streambuf.
 */
#include "model/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace tessra {

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

void Sha256Hasher::Update(const void* bytes, size_t size) {
    EVP_DigestUpdate(context_.get(), bytes, size);
}

std::string Sha256Hasher::Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

namespace {

// A few of a transfer's largest chunks: the thread hashes them while the next ones move.
constexpr size_t kPipeBytes = 4 << 20;

}  // namespace

// worker_ is the last member declared, so all that Run uses exists before the thread starts.
Sha256Pipe::Sha256Pipe() : worker_([this] { Run(); }) {}

Sha256Pipe::~Sha256Pipe() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void Sha256Pipe::Update(const void* bytes, size_t size) {
    if (size == 0) return;
    std::vector<char> buffer = Spare(size);
    std::memcpy(buffer.data(), bytes, size);
    Take(std::move(buffer), size);
}

std::vector<char> Sha256Pipe::Spare(size_t size) {
    std::vector<char> buffer;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Buffers only grow, so one may be longer than asked; Take is therefore told the size to hash.
    if (buffer.size() < size) buffer.resize(size);
    return buffer;
}

void Sha256Pipe::Take(std::vector<char>&& buffer, size_t size) {
    std::unique_lock lock(mutex_);
    // With 3 MiB queued, 1 MiB more fits but 2 MiB waits. A chunk above the limit is let in once
    // nothing is queued, or it would wait forever.
    changed_.wait(lock, [&] { return queued_ == 0 || queued_ + size <= kPipeBytes; });
    queued_ += size;
    queue_.push_back({std::move(buffer), size});
    lock.unlock();
    changed_.notify_all();
}

std::string Sha256Pipe::Final() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last chunk may be off it and still being hashed.
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    return hash_.Final();
}

void Sha256Pipe::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Reached only with nothing left, so chunks queued before the stop are still hashed.
        if (queue_.empty()) return;  // stopped
        Chunk chunk = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        hash_.Update(chunk.Buffer.data(), chunk.Size);
        lock.lock();
        busy_ = false;
        // Subtracted only after hashing, so the chunk in work still counts against the limit.
        queued_ -= chunk.Size;
        spare_.push_back(std::move(chunk.Buffer));
        changed_.notify_all();
    }
}

std::streamsize Sha256Buffer::xsputn(const char* bytes, std::streamsize count) {
    // Only what the target accepted is hashed and counted, so the digest matches the bytes passed
    // on after a short write.
    const std::streamsize written = target_ ? target_->sputn(bytes, count) : count;
    if (written > 0) {
        hash_.Update(bytes, static_cast<size_t>(written));
        count_ += written;
    }
    return written;
}

Sha256Buffer::int_type Sha256Buffer::overflow(int_type c) {
    // No character to write; not_eof reports success, as returning eof would mean failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::string Sha256Of(const std::string& bytes) {
    Sha256Hasher hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Final();
}

bool Sha256OfFile(const std::string& path, int64_t offset, int64_t length, std::string& digest,
                  std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(offset)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    Sha256Hasher hash;
    std::vector<char> chunk(1 << 20);
    for (int64_t left = length; left > 0;) {
        in.read(chunk.data(), std::min<std::streamsize>(left, chunk.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            error = path + ": shorter than expected";
            return false;
        }
        hash.Update(chunk.data(), static_cast<size_t>(got));
        left -= got;
    }
    // Set only once all bytes are read; on failure the caller's digest is unchanged.
    digest = hash.Final();
    return true;
}

std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        // High half first: 0x3f gives "3", then "f".
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

}  // namespace tessra
