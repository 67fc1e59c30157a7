#pragma once

// What both programs answer to --version.

namespace tessra {

// "NAME VERSION", as the build was configured.
const char* VersionLine(const char* program);

}  // namespace tessra
