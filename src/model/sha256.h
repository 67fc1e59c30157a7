#pragma once

// SHA-256 of pieces, files and disk files: 32 raw bytes, empty where none is known.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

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

std::string Sha256Of(const std::string& bytes);
// Of length bytes of a local file from offset; false, with the system's words in error, when
// they cannot all be read.
bool Sha256OfFile(const std::string& path, int64_t offset, int64_t length, std::string& digest,
                  std::string& error);
// Lower-case hexadecimal, as sha256sum prints it.
std::string HexOf(const std::string& bytes);

}  // namespace tessra
