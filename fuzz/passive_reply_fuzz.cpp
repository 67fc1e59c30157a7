// Reads any bytes as an EPSV and as a PASV reply: each names a port of 1..65535 or is refused
// with ServerFault.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp/ftp_session.h"

namespace {

template <typename Parse>
void Check(Parse parse, const std::string& reply) {
    try {
        if (parse(reply) == 0) abort();
    } catch (const tessra::ServerFault&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    Check(tessra::ExtendedPassivePort, reply);
    Check(tessra::PassivePort, reply);
    return 0;
}
