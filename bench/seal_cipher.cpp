// The two AEADs a sealed disk could use, on one core, in 64 KiB chunks as the seal cuts a file:
// XChaCha20-Poly1305 (libsodium) against AES-256-GCM (OpenSSL), sealing and opening, in GiB/s.
#include <openssl/evp.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kChunk = 64 << 10;
// A multiple of kChunk, so one pass is exactly 16384 calls, all over the same buffers.
constexpr size_t kTotal = size_t{1} << 30;  // one GiB a pass
constexpr size_t kTag = 16;

// The step must work through kTotal bytes each time it is called. It runs twice and only the
// second run is timed; a second run of 0.5 s gives 2.00.
template <typename Step>
double GibPerSecond(Step step) {
    step();  // warm
    const auto start = std::chrono::steady_clock::now();
    step();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(kTotal) / seconds / (1 << 30);
}

// Shared by both ciphers: each seal pass leaves its last chunk in sealed for the open passes to
// read, so sealing has to come first.
struct Buffers {
    std::vector<unsigned char> plain = std::vector<unsigned char>(kChunk, 0x5a);
    std::vector<unsigned char> sealed = std::vector<unsigned char>(kChunk + kTag);
    std::vector<unsigned char> opened = std::vector<unsigned char>(kChunk);
    unsigned char key[32] = {1};
    // XChaCha20 takes all 24 bytes; GCM reads the first 12, its default nonce length in OpenSSL.
    unsigned char nonce[24] = {2};
    unsigned char ad[16] = {3};
};

bool Sodium(Buffers& b, double& seal, double& open) {
    bool ok = true;
    seal = GibPerSecond([&] {
        for (size_t at = 0; at < kTotal; at += kChunk)
            crypto_aead_xchacha20poly1305_ietf_encrypt(b.sealed.data(), nullptr, b.plain.data(),
                                                       kChunk, b.ad, sizeof b.ad, nullptr, b.nonce,
                                                       b.key);
    });
    open = GibPerSecond([&] {
        // &= does not short-circuit, so a failed chunk is remembered while the pass still opens
        // the full GiB.
        for (size_t at = 0; at < kTotal; at += kChunk)
            ok &= crypto_aead_xchacha20poly1305_ietf_decrypt(b.opened.data(), nullptr, nullptr,
                                                             b.sealed.data(), b.sealed.size(), b.ad,
                                                             sizeof b.ad, b.nonce, b.key) == 0;
    });
    return ok;
}

bool Gcm(Buffers& b, double& seal, double& open) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool ok = true;
    int n = 0;
    seal = GibPerSecond([&] {
        for (size_t at = 0; at < kTotal; at += kChunk) {
            EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, b.key, b.nonce);
            // A null output marks the input as associated data; it must go in before the text.
            EVP_EncryptUpdate(ctx, nullptr, &n, b.ad, sizeof b.ad);
            EVP_EncryptUpdate(ctx, b.sealed.data(), &n, b.plain.data(), kChunk);
            // GCM adds no bytes here, but this call completes the tag, which can be read only
            // afterwards.
            EVP_EncryptFinal_ex(ctx, b.sealed.data() + n, &n);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, b.sealed.data() + kChunk);
        }
    });
    open = GibPerSecond([&] {
        for (size_t at = 0; at < kTotal; at += kChunk) {
            EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, b.key, b.nonce);
            EVP_DecryptUpdate(ctx, nullptr, &n, b.ad, sizeof b.ad);
            EVP_DecryptUpdate(ctx, b.opened.data(), &n, b.sealed.data(), kChunk);
            // The expected tag has to be in place before the final call, which does the comparison
            // and returns 1 only on a match.
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, b.sealed.data() + kChunk);
            ok &= EVP_DecryptFinal_ex(ctx, b.opened.data() + n, &n) == 1;
        }
    });
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

int main() {
    if (sodium_init() < 0) return 1;
    Buffers b;
    double sodiumSeal = 0, sodiumOpen = 0, gcmSeal = 0, gcmOpen = 0;
    // If a sodium chunk fails to open, Gcm is skipped and its figures print as 0.00.
    const bool ok = Sodium(b, sodiumSeal, sodiumOpen) && Gcm(b, gcmSeal, gcmOpen);
    std::printf(
        "64 KiB chunks, one core, GiB/s: XChaCha20-Poly1305 seal %.2f open %.2f, "
        "AES-256-GCM seal %.2f open %.2f%s\n",
        sodiumSeal, sodiumOpen, gcmSeal, gcmOpen, ok ? "" : " (A CHUNK DID NOT OPEN)");
    return ok ? 0 : 1;
}
