/*
 * Seals a file's plain bytes into authenticated chunks, opens them again, and stores the disk key
 * either as it is or wrapped under a passphrase. FileSeal derives one key per file and does the
 * work on single chunks; the readers and writers around it only turn byte ranges into whole
 * chunks. SealingReader makes sealed bytes on demand, UnsealingWriter opens one ordered stream,
 * and StreamingUnsealer opens several pieces at once, sharing its part buffers, count and first
 * fault under one mutex. Its sinks must be destroyed before its Finish is called, since their
 * destructors hand over the last bytes. The classes keep references to the FileSeal, which must
 * outlive them.
 */
#include "storage/seal.h"

#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <thread>

#include "model/sha256.h"
#include "storage/recovery.h"

namespace tessra {
namespace {

// The nonce length AES-GCM takes by default, so no call has to set it.
constexpr size_t kNonceBytes = 12;
// Part of every file key's derivation: changing a letter makes all files sealed so far unreadable.
constexpr char kFileKeyContext[] = "tessra sealed file key";

// May be called again and again: sodium_init returns 1 when the library is already up, and only a
// negative result is a failure.
void InitSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

// Lowest byte first whatever the machine's own order, so nonces and associated data come out the
// same everywhere: 258 becomes 02 01 and six zero bytes.
void PutNumber(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// EVP_CIPHER_CTX_free also clears the key schedule in the context, on the throwing paths too.
struct FreeContext {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, FreeContext>;

Context NewContext() {
    Context context(EVP_CIPHER_CTX_new());
    if (!context) throw std::bad_alloc();
    return context;
}

// Eight bytes of index, then four zero bytes. The nonces repeat from file to file, which GCM
// allows only because the keys differ; other content must therefore never be sealed under a seal
// id already used with the same disk key.
std::string ChunkNonce(int64_t index) {
    std::string nonce;
    PutNumber(nonce, static_cast<uint64_t>(index));
    nonce.resize(kNonceBytes, '\0');
    return nonce;
}

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// libsodium and OpenSSL take the key as a bare pointer and read kSealKeyBytes from it, so a
// shorter key has to be stopped here.
void CheckKeySize(const SecretBytes& key) {
    if (key.Size() != kSealKeyBytes)
        throw SealError(SealFault::Key, "a disk key has " + std::to_string(kSealKeyBytes) +
                                            " bytes, not " + std::to_string(key.Size()));
}

std::string ChunkWhere(int64_t index) {
    return "sealed chunk " + std::to_string(index);
}

}  // namespace

SecretBytes NewSealKey() {
    InitSodium();
    SecretBytes key = SecretBytes::OfSize(kSealKeyBytes);
    randombytes_buf(key.Data(), key.Size());
    return key;
}

std::string NewSealId() {
    InitSodium();
    std::string id(kSealIdBytes, '\0');
    randombytes_buf(id.data(), id.size());
    return id;
}

// Keeps the key bytes unwrapped, with no salt and no cost; OpenSealKey hands such a key back
// without looking at the passphrase.
StoredSealKey StoreSealKey(const SecretBytes& key) {
    CheckKeySize(key);
    return {std::string(key.View()), {}, 0, 0};
}

// The stored bytes are the nonce, then the sealed key with its tag: 24 + 32 + 16 = 72 bytes. Salt
// and cost are stored beside them because OpenSealKey must repeat the same derivation.
StoredSealKey WrapSealKey(const SecretBytes& key, std::string_view passphrase, uint64_t opsLimit,
                          uint64_t memLimit) {
    CheckKeySize(key);
    const RecoveryKey derived = MakeRecoveryKey(passphrase, {opsLimit, memLimit});
    // Only a reference: derived has to stay in scope until the encryption is done.
    const SecretBytes& wrapping = derived.Key;
    // Bytes holds just the nonce at first; the sealed key is appended once the nonce has been
    // used.
    StoredSealKey stored{std::string(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, '\0'),
                         derived.Salt, opsLimit, memLimit};
    randombytes_buf(stored.Bytes.data(), stored.Bytes.size());
    std::string sealed(kSealKeyBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data()),
                                               nullptr, key.Data(), kSealKeyBytes, nullptr, 0,
                                               nullptr, Bytes(stored.Bytes), wrapping.Data());
    stored.Bytes += sealed;
    return stored;
}

SecretBytes OpenSealKey(const StoredSealKey& stored, std::string_view passphrase) {
    if (!stored.Wrapped()) {
        SecretBytes key(stored.Bytes);
        CheckKeySize(key);
        return key;
    }
    constexpr size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // Checked before the derivation, so that a damaged length costs no Argon2id run and the
    // decryption below cannot read past the end.
    if (stored.Bytes.size() != nonce + kSealKeyBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        throw SealError(SealFault::Key, "the disk key is damaged");
    const SecretBytes wrapping =
        DerivePassphraseKey(passphrase, stored.Salt, stored.OpsLimit, stored.MemLimit);
    SecretBytes key = SecretBytes::OfSize(kSealKeyBytes);
    const std::string_view sealed = std::string_view(stored.Bytes).substr(nonce);
    // Passes the whole of stored.Bytes as the nonce pointer, of which the first 24 bytes are read.
    // The tag fails alike for a wrong passphrase, salt or cost and for changed bytes.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(key.Data(), nullptr, nullptr, Bytes(sealed),
                                                   sealed.size(), nullptr, 0, Bytes(stored.Bytes),
                                                   wrapping.Data()) != 0)
        throw SealError(SealFault::Key, "wrong passphrase for the disk key");
    return key;
}

// The file key is a BLAKE2b hash keyed with the disk key, over the context text and the seal id.
// The plain size does not enter the key; it acts through the chunk count and the last-chunk mark.
FileSeal::FileSeal(const SecretBytes& diskKey, std::string_view sealId, int64_t plainSize)
    : fileKey_(SecretBytes::OfSize(kSealKeyBytes)), sealId_(sealId), plainSize_(plainSize) {
    CheckKeySize(diskKey);
    if (sealId.size() != kSealIdBytes) throw SealError(SealFault::Key, "bad seal id");
    crypto_generichash_state state;
    crypto_generichash_init(&state, diskKey.Data(), kSealKeyBytes, kSealKeyBytes);
    // sizeof counts the closing zero byte too, so 23 bytes are hashed. That byte belongs to the
    // format.
    crypto_generichash_update(&state, Bytes(kFileKeyContext), sizeof kFileKeyContext);
    crypto_generichash_update(&state, Bytes(sealId), sealId.size());
    crypto_generichash_final(&state, fileKey_.Data(), kSealKeyBytes);
    // The state was set up from the disk key, so it is wiped as key material.
    sodium_memzero(&state, sizeof state);
}

// With chunks of 10 bytes and a plain size of 25, indexes 0, 1 and 2 give 10, 10 and 5. Past the
// last chunk the result is zero or negative, so callers holding an index from outside compare it
// with Chunks() first.
int64_t FileSeal::PlainLength(int64_t index) const {
    return std::min(kSealChunk, plainSize_ - index * kSealChunk);
}

// Seal id, index and last-chunk mark, 24 + 8 + 1 = 33 bytes. SealChunk and OpenChunk must build
// the same bytes, or no chunk opens. The mark is what makes a file cut at a chunk boundary fail
// under a smaller plain size.
std::string FileSeal::AssociatedData(int64_t index) const {
    std::string data = sealId_;
    PutNumber(data, static_cast<uint64_t>(index));
    data.push_back(index + 1 == Chunks() ? 1 : 0);
    return data;
}

// out needs room for plain.size() + kSealTag bytes. The associated data goes in first, with a null
// output, and the tag can be fetched only after the final call. Each call has its own context, so
// threads can share one FileSeal.
void FileSeal::SealChunk(int64_t index, std::string_view plain, char* out) const {
    const Context context = NewContext();
    const std::string nonce = ChunkNonce(index), data = AssociatedData(index);
    auto* sealed = reinterpret_cast<unsigned char*>(out);
    int length = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, fileKey_.Data(),
                           Bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(data),
                          static_cast<int>(data.size())) != 1 ||
        EVP_EncryptUpdate(context.get(), sealed, &length, Bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), sealed + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kSealTag, sealed + plain.size()) !=
            1)
        throw std::runtime_error("AES-256-GCM failed");
}

// GCM writes plain bytes to out before the tag is checked in the final call, so out means nothing
// until this returns.
void FileSeal::OpenChunk(int64_t index, std::string_view sealed, char* out) const {
    // The index is tested first because PlainLength has no sensible answer past the end.
    if (index >= Chunks() || static_cast<int64_t>(sealed.size()) != PlainLength(index) + kSealTag)
        throw SealError(SealFault::Length, ChunkWhere(index) + " is cut short or grown");
    const Context context = NewContext();
    const std::string nonce = ChunkNonce(index), data = AssociatedData(index);
    const size_t plain = sealed.size() - kSealTag;
    auto* opened = reinterpret_cast<unsigned char*>(out);
    // The tag is only read from it.
    void* tag = const_cast<char*>(sealed.data() + plain);
    int length = 0;
    const bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, fileKey_.Data(),
                                       Bytes(nonce)) == 1 &&
                    EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(data),
                                      static_cast<int>(data.size())) == 1 &&
                    EVP_DecryptUpdate(context.get(), opened, &length, Bytes(sealed),
                                      static_cast<int>(plain)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kSealTag, tag) == 1 &&
                    EVP_DecryptFinal_ex(context.get(), opened + length, &length) == 1;
    if (!ok) {
        sodium_memzero(out, plain);  // never half-opened bytes
        throw SealError(SealFault::Chunk, ChunkWhere(index) +
                                              " does not open: changed, moved, from another "
                                              "file or sealed under another key");
    }
}

// sealedBegin may lie inside a chunk. Sealing is deterministic for a given key, index and content,
// so a reader started midway gives the same bytes as one that began at 0, as long as the source is
// unchanged.
SealingReader::SealingReader(const FileSeal& seal, PlainSource source, int64_t sealedBegin)
    : seal_(seal), source_(std::move(source)), at_(sealedBegin) {}

// Seals the whole chunk that at_ lies in, even if only its tail is wanted, since the tag covers
// all of it.
void SealingReader::Fill() {
    chunk_ = at_ / kSealedChunk;
    const int64_t length = seal_.PlainLength(chunk_);
    plain_.resize(static_cast<size_t>(length));
    // The source may return less than asked for; only a read of nothing, or a negative one, counts
    // as its end.
    for (int64_t got = 0; got < length;) {
        const int64_t read = source_(chunk_ * kSealChunk + got, plain_.data() + got, length - got);
        if (read <= 0)
            throw SealError(SealFault::Length, "the source is shorter than the file it seals");
        got += read;
    }
    sealed_.resize(static_cast<size_t>(length + kSealTag));
    seal_.SealChunk(chunk_, plain_, sealed_.data());
    sodium_memzero(plain_.data(), plain_.size());
}

// Stops at the end of the current chunk, so a short result is not the end of the file; only 0 is,
// for a positive size.
int64_t SealingReader::Read(char* buffer, int64_t size) {
    if (at_ >= SealedSize(seal_.PlainSize()) || size <= 0) return 0;
    // chunk_ starts at -1, which no offset matches, so the first read fills the buffer.
    if (at_ / kSealedChunk != chunk_) Fill();
    const int64_t into = at_ - chunk_ * kSealedChunk;
    const int64_t part = std::min(size, static_cast<int64_t>(sealed_.size()) - into);
    std::memcpy(buffer, sealed_.data() + into, static_cast<size_t>(part));
    at_ += part;
    return part;
}

// Opening needs a whole chunk, so the start has to be a multiple of kSealedChunk.
UnsealingWriter::UnsealingWriter(const FileSeal& seal, int64_t sealedBegin, PlainSink sink)
    : seal_(seal), sink_(std::move(sink)), chunk_(sealedBegin / kSealedChunk) {
    if (sealedBegin % kSealedChunk != 0)
        throw SealError(SealFault::Length, "sealed bytes start inside a chunk");
}

// Takes sealed bytes in portions of any size. They gather in pending_ until the chunk is whole,
// and the sink sees its plain bytes only after the tag has matched.
void UnsealingWriter::Write(std::string_view sealed) {
    while (!sealed.empty()) {
        if (chunk_ >= seal_.Chunks())
            throw SealError(SealFault::Length, "more sealed bytes than the file has");
        const size_t whole = static_cast<size_t>(seal_.PlainLength(chunk_) + kSealTag);
        const size_t part = std::min(whole - pending_.size(), sealed.size());
        pending_.append(sealed.substr(0, part));
        sealed.remove_prefix(part);
        // Running out inside a chunk is no fault here: the next Write goes on from it, and Finish
        // reports it if none comes.
        if (pending_.size() < whole) return;
        plain_.resize(whole - kSealTag);
        seal_.OpenChunk(chunk_, pending_, plain_.data());
        sink_(chunk_ * kSealChunk, plain_);
        sodium_memzero(plain_.data(), plain_.size());
        pending_.clear();
        ++chunk_;
    }
}

void UnsealingWriter::Finish() {
    if (!pending_.empty() || chunk_ < seal_.Chunks())
        throw SealError(SealFault::Length, ChunkWhere(chunk_) + " is missing or cut short");
}

// A piece's sealed bytes in order: its whole chunks go to an opener thread of its own, a few at
// a time, so that receiving does not wait for opening and writing; the parts of chunks it holds
// only in part go to the unsealer. Once the sink went, all it took is written.
class StreamingUnsealer::Sink : public std::streambuf {
  public:
    // held_ and at_ start equal, as nothing is gathered yet. The opener thread uses this object at
    // once, so it must stay at one address.
    Sink(StreamingUnsealer& owner, int64_t sealedBegin)
        : owner_(owner), at_(sealedBegin), held_(sealedBegin), opener_([this] { OpenAll(); }) {}
    // The leftover bytes are handed over first, then closed_ lets the opener empty its queue and
    // end. The join keeps the members alive until then, and after it nothing of this piece is
    // still on its way.
    ~Sink() override {
        if (!bytes_.empty()) owner_.AddPart(held_ / kSealedChunk, held_ % kSealedChunk, bytes_);
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        opener_.join();
    }

  protected:
    // Splits the write at chunk ends. A chunk this piece holds whole goes to the opener thread;
    // one that the piece began inside goes to AddPart. Faults do not show in the result: size is
    // returned either way, and the owner's Finish throws them.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        for (std::streamsize left = size; left > 0;) {
            const int64_t chunk = at_ / kSealedChunk;
            // A chunk past the file's end is given the length of a bare tag, so surplus bytes
            // still get handed on and are refused there as a length fault.
            const int64_t end =
                chunk * kSealedChunk +
                (chunk < owner_.seal_.Chunks() ? owner_.seal_.PlainLength(chunk) : 0) + kSealTag;
            // At least one byte, so that the loop moves on even when at_ is already past the end
            // of a short last chunk.
            const int64_t part = std::min<int64_t>(left, std::max<int64_t>(end - at_, 1));
            // A whole chunk in the write goes without gathering.
            if (bytes_.empty() && at_ == chunk * kSealedChunk && part == end - at_) {
                std::string sealed = FreeBuffer();
                sealed.assign(data, static_cast<size_t>(part));
                HandOn(chunk, std::move(sealed));
                data += part;
                left -= part;
                at_ += part;
                continue;
            }
            if (bytes_.empty()) held_ = at_;
            bytes_.append(data, static_cast<size_t>(part));
            data += part;
            left -= part;
            at_ += part;
            if (at_ < end) continue;
            // True when the piece has held this chunk from its first byte, merely spread over
            // several writes.
            if (held_ == chunk * kSealedChunk) {
                HandOn(chunk, std::move(bytes_));
                bytes_ = FreeBuffer();
            } else {
                owner_.AddPart(chunk, held_ % kSealedChunk, bytes_);
            }
            // A buffer from FreeBuffer still has its old sealed bytes; clearing it keeps the
            // allocation and drops the content.
            bytes_.clear();
        }
        return size;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        xsputn(&one, 1);
        return c;
    }
    // Writes start where the piece does: a seek there is the one it takes.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // An offset of 0 from the current place is how tellp asks for the position.
        if (dir == std::ios_base::cur && off == 0) return at_;
        return dir == std::ios_base::beg && off == at_ ? pos_type(at_) : pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

  private:
    // Chunks waiting for the opener: enough to ride out a slow write, few enough to bound memory.
    // The opener is woken for several at a time, not once a chunk.
    static constexpr size_t kWaiting = 8;
    // With 8 places the opener wakes at 4 chunks. Up to three can lie waiting until more come or
    // the sink closes.
    static constexpr size_t kWake = kWaiting / 2;

    struct Sealed {
        int64_t Chunk = 0;
        std::string Bytes;
    };

    // Waits while the opener has its fill.
    void HandOn(int64_t chunk, std::string sealed) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() < kWaiting; });
        waiting_.push_back({chunk, std::move(sealed)});
        // Notifying at exactly this count is enough: above it the opener has been woken already,
        // and it tests the queue again before it sleeps.
        if (waiting_.size() == kWake) changed_.notify_all();
    }
    // One the opener is done with, so that chunks do not allocate.
    std::string FreeBuffer() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return {};
        std::string buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    void OpenAll() {
        std::string plain;
        for (;;) {
            Sealed next;
            {
                std::unique_lock lock(mutex_);
                // closed_ lets the last few chunks through, fewer than kWake though they are; the
                // loop ends only once the queue is empty.
                changed_.wait(lock, [&] { return waiting_.size() >= kWake || closed_; });
                if (waiting_.empty()) break;
                next = std::move(waiting_.front());
                waiting_.pop_front();
                // Only a full queue can have the lane waiting, so it is woken just when the count
                // falls from 8 to 7.
                if (waiting_.size() + 1 == kWaiting) changed_.notify_all();
            }
            // Runs without the sink's lock, so the lane can queue further chunks during the
            // decryption and the write.
            owner_.Open(next.Chunk, next.Bytes, plain);
            std::lock_guard lock(mutex_);
            free_.push_back(std::move(next.Bytes));
        }
        sodium_memzero(plain.data(), plain.size());
    }

    StreamingUnsealer& owner_;
    int64_t at_;    // the sealed offset of the next byte
    int64_t held_;  // of bytes_[0]
    std::string bytes_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    std::deque<Sealed> waiting_;
    std::vector<std::string> free_;
    bool closed_ = false;
    std::thread opener_;  // last: it starts once all above is there
};

StreamingUnsealer::StreamingUnsealer(const FileSeal& seal, int fd) : seal_(seal), fd_(fd) {}

std::unique_ptr<std::streambuf> StreamingUnsealer::PieceSink(int64_t sealedBegin) {
    return std::make_unique<Sink>(*this, sealedBegin);
}

// Later faults are dropped, as they often only follow from the first.
void StreamingUnsealer::Keep(std::exception_ptr fault) {
    std::lock_guard lock(mutex_);
    if (!fault_) fault_ = std::move(fault);
}

bool StreamingUnsealer::Failed() {
    std::lock_guard lock(mutex_);
    return fault_ != nullptr;
}

// Runs on the opener threads and, through AddPart, on the lanes. It catches everything, because an
// exception leaving a thread would end the program. It takes mutex_ itself, so a caller must not
// hold it.
void StreamingUnsealer::Open(int64_t chunk, std::string_view sealed, std::string& plain) {
    if (Failed()) return;
    try {
        if (chunk >= seal_.Chunks())
            throw SealError(SealFault::Length, "more sealed bytes than the file has");
        plain.resize(static_cast<size_t>(seal_.PlainLength(chunk)));
        seal_.OpenChunk(chunk, sealed, plain.data());
        const off_t at = static_cast<off_t>(chunk * kSealChunk);
        // pwrite carries its own offset, so threads sharing fd_ do not disturb each other's
        // position; the loop finishes short writes.
        for (size_t done = 0; done < plain.size();) {
            const ssize_t n = pwrite(fd_, plain.data() + done, plain.size() - done,
                                     at + static_cast<off_t>(done));
            if (n < 0) throw std::runtime_error(std::strerror(errno));
            done += static_cast<size_t>(n);
        }
        std::lock_guard lock(mutex_);
        // Counted only after the last byte is written, so a full count in Finish means that every
        // write was accepted.
        ++opened_;
    } catch (...) {
        Keep(std::current_exception());
    }
}

// Collects a chunk cut by piece ends. With a sealed chunk of 100 bytes, one piece brings 60 at
// offset 0 and another 40 at offset 60; whichever comes second makes Came 100 and opens the chunk
// on its own thread.
void StreamingUnsealer::AddPart(int64_t chunk, int64_t offset, std::string_view bytes) {
    std::string whole;
    {
        std::lock_guard lock(mutex_);
        if (fault_) return;
        // Length 0 for a chunk past the end makes the test below refuse whatever comes for it.
        const int64_t length = chunk < seal_.Chunks() ? seal_.PlainLength(chunk) + kSealTag : 0;
        if (offset + static_cast<int64_t>(bytes.size()) > length) {
            fault_ = std::make_exception_ptr(
                SealError(SealFault::Length, "more sealed bytes than the file has"));
            return;
        }
        Part& part = parts_[chunk];
        // The length is the same for each part of a chunk, so later calls leave the bytes already
        // there in place.
        part.Bytes.resize(static_cast<size_t>(length));
        std::memcpy(part.Bytes.data() + offset, bytes.data(), bytes.size());
        // Counts bytes, not places, so the parts of a chunk must not overlap.
        part.Came += static_cast<int64_t>(bytes.size());
        if (part.Came < length) return;
        whole = std::move(part.Bytes);
        parts_.erase(chunk);
    }
    // Outside the lock on purpose: Open locks mutex_ again, which would deadlock, and other lanes
    // need not wait for the decryption.
    std::string plain;
    Open(chunk, whole, plain);
    sodium_memzero(plain.data(), plain.size());
}

void StreamingUnsealer::Finish() {
    std::lock_guard lock(mutex_);
    // Comes before the count, since a fault leaves chunks unopened and would otherwise be reported
    // as missing bytes.
    if (fault_) std::rethrow_exception(fault_);
    if (opened_ < seal_.Chunks())
        throw SealError(SealFault::Length, std::to_string(seal_.Chunks() - opened_) +
                                               " sealed chunks are missing or cut short");
}

// With chunks of 10, a tag of 2 and a plain size of 25, the range [5, 23) touches chunks 0 to 2:
// sealed bytes [0, 31) are fetched, 25 plain bytes opened, and 18 returned from offset 5. An end
// past the file is clamped, and an empty range fetches nothing.
std::string ReadPlainRange(const FileSeal& seal, int64_t begin, int64_t end,
                           const SealedFetch& fetch) {
    end = std::min(end, seal.PlainSize());
    if (begin >= end) return {};
    const int64_t first = begin / kSealChunk, last = (end - 1) / kSealChunk;
    const std::string sealed = fetch(
        first * kSealedChunk, std::min(SealedSize(seal.PlainSize()), (last + 1) * kSealedChunk));
    std::string plain;
    UnsealingWriter writer(seal, first * kSealedChunk,
                           [&](int64_t, std::string_view bytes) { plain.append(bytes); });
    writer.Write(sealed);
    // Replaces the writer's Finish, which would demand every chunk up to the file's end. A fetch
    // that came back short leaves plain too short here.
    if (static_cast<int64_t>(plain.size()) !=
        (std::min(seal.PlainSize(), (last + 1) * kSealChunk) - first * kSealChunk))
        throw SealError(SealFault::Length, ChunkWhere(last) + " is cut short");
    return plain.substr(static_cast<size_t>(begin - first * kSealChunk),
                        static_cast<size_t>(end - begin));
}

// Cannot be run again after stopping midway: the chunks already written have replaced sealed
// bytes. The file must not be in use elsewhere meanwhile.
std::string UnsealInPlace(const std::string& path, const FileSeal& seal) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!file || ec) throw std::runtime_error("cannot open " + path);
    if (static_cast<int64_t>(size) != SealedSize(seal.PlainSize()))
        throw SealError(SealFault::Length, "the sealed file has " + std::to_string(size) +
                                               " bytes, not " +
                                               std::to_string(SealedSize(seal.PlainSize())));
    std::string sealed(kSealedChunk, '\0');
    std::string plain(kSealChunk, '\0');
    Sha256Hasher hash;
    for (int64_t chunk = 0; chunk < seal.Chunks(); ++chunk) {
        const int64_t length = seal.PlainLength(chunk);
        sealed.resize(static_cast<size_t>(length + kSealTag));
        // Chunk 1, with chunks of 10 and a tag of 2, is read from 12 to 23 and written from 10 to
        // 19, so chunk 2 at 24 is untouched. The two seeks are also what a file stream requires
        // between reading and writing.
        file.seekg(chunk * kSealedChunk);
        file.read(sealed.data(), static_cast<std::streamsize>(sealed.size()));
        if (file.gcount() != static_cast<std::streamsize>(sealed.size()))
            throw std::runtime_error("cannot read " + path);
        seal.OpenChunk(chunk, sealed, plain.data());
        // plain keeps its full size throughout, so the last, shorter chunk must be hashed and
        // written by length.
        hash.Update(plain.data(), static_cast<size_t>(length));
        file.seekp(chunk * kSealChunk);
        file.write(plain.data(), length);
        if (!file) throw std::runtime_error("cannot write " + path);
    }
    sodium_memzero(plain.data(), plain.size());
    // Closing flushes what the stream still buffers; it has to come before the cut, or a late
    // write could land after it.
    file.close();
    std::filesystem::resize_file(path, static_cast<uintmax_t>(seal.PlainSize()), ec);
    if (ec) throw std::runtime_error("cannot cut " + path + ": " + ec.message());
    return hash.Final();
}

}  // namespace tessra
