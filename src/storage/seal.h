#pragma once

// The content of a sealed file: its plain bytes cut into chunks of kSealChunk (the last one
// shorter), each sealed with AES-256-GCM under a key of its own file, derived from the disk key
// and the file's random seal id. A chunk's nonce is its index; its associated data are the seal
// id, the index and whether it is the last chunk, so that a chunk changed, moved to another
// place, taken from another file or left out at the end does not open. The sealed size is a
// function of the plain size alone, and a plain range needs only the chunks it touches.
//
// AES-256-GCM rather than XChaCha20-Poly1305: bench/seal_cipher.cpp measured it 2.7 times as
// fast on 64 KiB chunks here. Its 96-bit nonce is safe as a counter because every file has a
// key of its own.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "model/disk.h"
#include "model/secret_bytes.h"

namespace tessra {

inline constexpr int64_t kSealedChunk = kSealChunk + kSealTag;
inline constexpr size_t kSealKeyBytes = 32;
inline constexpr size_t kSealIdBytes = 24;

// Why sealed bytes were refused; the message says where.
enum class SealFault {
    Length,  // more or fewer sealed bytes than the plain size gives: cut short or grown
    Chunk,   // a chunk does not open: changed, moved, from another file, or another key
    Key,     // the passphrase does not open the disk key
};

class SealError : public std::runtime_error {
  public:
    SealError(SealFault fault, const std::string& what) : std::runtime_error(what), fault_(fault) {}
    SealFault Fault() const { return fault_; }

  private:
    SealFault fault_;
};

// A new random disk key, in guarded memory.
SecretBytes NewSealKey();

// A new random seal id for a file.
std::string NewSealId();

// The disk key as the side file keeps it (model/disk.h).
StoredSealKey StoreSealKey(const SecretBytes& key);
StoredSealKey WrapSealKey(const SecretBytes& key, std::string_view passphrase, uint64_t opsLimit,
                          uint64_t memLimit);
// Throws SealError (Key) when the passphrase is wrong or the stored key was changed.
SecretBytes OpenSealKey(const StoredSealKey& stored, std::string_view passphrase);

// One file's chunks under its own key.
class FileSeal {
  public:
    // Throws SealError (Key) unless diskKey has kSealKeyBytes.
    FileSeal(const SecretBytes& diskKey, std::string_view sealId, int64_t plainSize);

    int64_t PlainSize() const { return plainSize_; }
    int64_t Chunks() const { return ChunkCount(plainSize_); }
    // The plain length of chunk index.
    int64_t PlainLength(int64_t index) const;
    // plain is the whole chunk index; out gets its sealed bytes.
    void SealChunk(int64_t index, std::string_view plain, char* out) const;
    // sealed is the whole sealed chunk index; out gets its plain bytes. Throws SealError.
    void OpenChunk(int64_t index, std::string_view sealed, char* out) const;

  private:
    std::string AssociatedData(int64_t index) const;

    SecretBytes fileKey_;
    std::string sealId_;
    int64_t plainSize_;
};

// Reads the plain source from an offset into a buffer; returns the bytes read (fewer at its end).
using PlainSource = std::function<int64_t(int64_t offset, char* buffer, int64_t size)>;

// The sealed bytes of a file from any sealed offset on, made chunk by chunk from its plain
// source as they are asked for: what an upload lane or a parity lane sends.
class SealingReader {
  public:
    SealingReader(const FileSeal& seal, PlainSource source, int64_t sealedBegin);
    // Up to size sealed bytes; 0 at the end. Throws SealError (Length) when the source ends
    // before its plain size.
    int64_t Read(char* buffer, int64_t size);

  private:
    void Fill();

    const FileSeal& seal_;
    PlainSource source_;
    int64_t at_;  // sealed offset of the next byte handed out
    int64_t chunk_ = -1;
    std::string plain_;
    std::string sealed_;
};

// Takes a file's sealed bytes in order from a chunk's start and hands on the plain bytes, each
// chunk once it opened: what a download writes.
class UnsealingWriter {
  public:
    using PlainSink = std::function<void(int64_t plainOffset, std::string_view plain)>;
    UnsealingWriter(const FileSeal& seal, int64_t sealedBegin, PlainSink sink);
    // Throws SealError (Chunk, or Length when more comes than the file has).
    void Write(std::string_view sealed);
    // Throws SealError (Length) unless every chunk to the file's end came whole.
    void Finish();

  private:
    const FileSeal& seal_;
    PlainSink sink_;
    int64_t chunk_;
    std::string pending_;
    std::string plain_;
};

// Opens a sealed file's chunks as its pieces come, over several lanes at once, and writes each
// chunk's plain bytes at their place in the file fd: a chunk inside one piece once it came (on
// a thread beside its lane's), one cut by a piece's end once all its parts came. What a download
// without parity writes, so that no pass over the file follows the transfer. The first fault is
// kept (Finish throws it), and the chunks after it are let go unopened.
class StreamingUnsealer {
  public:
    StreamingUnsealer(const FileSeal& seal, int fd);
    // Where the piece whose sealed bytes begin at sealedBegin is written, in order, by one
    // lane; the part of a chunk it holds last is handed on when it goes.
    std::unique_ptr<std::streambuf> PieceSink(int64_t sealedBegin);
    // Once every sink went: throws the first fault, or SealError (Length) unless every chunk
    // opened.
    void Finish();

  private:
    class Sink;
    // A whole sealed chunk opened and written; plain is the caller's buffer.
    void Open(int64_t chunk, std::string_view sealed, std::string& plain);
    // Bytes of a chunk from offset within it, of a piece that holds only a part of it.
    void AddPart(int64_t chunk, int64_t offset, std::string_view bytes);
    void Keep(std::exception_ptr fault);
    bool Failed();

    const FileSeal& seal_;
    const int fd_;
    std::mutex mutex_;  // guards all that follows
    struct Part {
        std::string Bytes;  // the whole sealed chunk, as far as its parts came
        int64_t Came = 0;
    };
    std::map<int64_t, Part> parts_;
    int64_t opened_ = 0;
    std::exception_ptr fault_;
};

// The plain range [begin, end) of a sealed file whose sealed bytes fetch gives for a sealed
// range: only the chunks it touches are fetched and opened (the mount's reads).
using SealedFetch = std::function<std::string(int64_t sealedBegin, int64_t sealedEnd)>;
std::string ReadPlainRange(const FileSeal& seal, int64_t begin, int64_t end,
                           const SealedFetch& fetch);

// Turns the whole sealed file at path (a download's part file) into its plain bytes where it
// lies, chunk by chunk (the plain bytes never pass the sealed ones still to be read), then cuts it
// to the plain size; returns the SHA-256 of the plain bytes. Throws SealError before writing
// anything when its size is not the sealed size, and at the first chunk that does not open (the
// part file is then no file to keep).
std::string UnsealInPlace(const std::string& path, const FileSeal& seal);

}  // namespace tessra
