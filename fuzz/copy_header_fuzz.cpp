// Reads any bytes as a recovery copy's header: refused with RecoveryError, or read into a
// header that is written back as the same bytes.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string copy(reinterpret_cast<const char*>(data), size);
    tessra::CopyHeader header;
    try {
        header = tessra::ReadCopyHeader(copy);
    } catch (const tessra::RecoveryError&) {
        return 0;
    }
    const std::string bytes = tessra::CopyHeaderBytes(header);
    if (copy.compare(0, bytes.size(), bytes) != 0) abort();
    return 0;
}
