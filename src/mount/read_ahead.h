#pragma once

// Fetches a file's bytes from a position on into a ring of kCapacity bytes while reads take
// them out, so that the network, the hashing and the reads overlap: one thread receives,
// another gives the bytes to the pieces' check, and a read takes bytes once they have passed
// it. It holds no more than kCapacity bytes, and lets a byte go once reads have passed it
// by kKept.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mount/piece_map.h"
#include "mount/piece_stream.h"
#include "mount/piece_verifier.h"

namespace tessra {

class ReadAhead {
  public:
    static constexpr int64_t kCapacity = 4 << 20;
    // What a read keeps of the bytes before its end: the kernel may send reads that follow
    // each other at once, and they may come in another order.
    static constexpr int64_t kKept = 512 << 10;
    // What the receiving thread asks of the stream at once.
    static constexpr int64_t kFetch = 256 << 10;

    // Goes on with stream from the file's byte from on; the ring starts with held, the
    // bytes from there already fetched and checked (at most kCapacity). sizes: the sizes of
    // the file's pieces in order; verifier: given every byte after the held ones.
    ReadAhead(std::unique_ptr<PieceStream> stream, const std::vector<int64_t>& sizes,
              PieceVerifier& verifier, int64_t from, std::span<const char> held);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Whether a read from offset is served here: no byte before it has been let go, and the
    // ring reaches it without a read taking bytes out (or holds it, after a failure).
    bool Covers(int64_t offset);
    // size bytes from offset (which it covers, within the file) into out, waiting for them;
    // -1 when the server failed or a piece is not what was recorded, with the reason in
    // Failure(). One caller at a time.
    int64_t Read(char* out, int64_t offset, int64_t size);
    // Ends the threads, cutting a transfer under way; the stream, for reads elsewhere.
    std::unique_ptr<PieceStream> Stop();
    std::string Failure();

  private:
    void Receive();
    // The span's bytes, at position in the file, from the stream into the ring; false on
    // failure.
    bool Fetch(int64_t position, const PieceSpan& span);
    void Check();
    // Gives the verifier the ring's bytes from position to end; where it got to, short of
    // end at a piece that differs.
    int64_t Verify(int64_t position, int64_t end);
    void Fail(const std::string& reason);  // under mutex_

    std::unique_ptr<PieceStream> stream_;  // the receiving thread's while it runs
    const std::vector<int64_t>& sizes_;
    const int64_t fileSize_;
    PieceVerifier& verifier_;  // the checking thread's while it runs
    std::vector<char> ring_;   // the byte at position p is at p % kCapacity
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_; start_ <= checked_ <= fetched_:
    int64_t start_;    // bytes before it are let go
    int64_t checked_;  // bytes before it went to the verifier
    int64_t fetched_;  // bytes before it are in the ring
    bool stopping_ = false;
    bool failed_ = false;
    std::string failure_;
    std::thread receiver_;
    std::thread checker_;
};

}  // namespace tessra
