/*
 * Builds the version line in a per-thread string, valid until that thread's next call.
 */
#include "startup/version.h"

#include <string>

namespace tessra {

const char* VersionLine(const char* program) {
    static thread_local std::string line;
    line = std::string(program) + " " + TESSRA_VERSION;
    return line.c_str();
}

}  // namespace tessra
